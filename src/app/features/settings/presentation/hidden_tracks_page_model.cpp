/*
 * Lists the hidden tracks and restores one or all of them. The list comes from a watched provider,
 * and show turns each of its values into a phase ("loading", "error", "empty" or "list") and rows.
 * Restoring does not edit the rows: it calls the tracks API and invalidates the hidden track
 * lists, and the reload arrives through show. One busy flag covers both kinds of restore, so only
 * one runs at a time.
 */
#include "features/settings/presentation/hidden_tracks_page_model.h"

#include "core/async/detached.h"
#include "core/network/api_error.h"
#include "core/state/state.h"
#include "core/util/text_parse.h"
#include "features/settings/application/account_settings.h"
#include "features/tracks/application/server_base_url.h"
#include "features/tracks/data/tracks_api.h"
#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"

namespace velorune {
namespace {

// The subtitle is the artist, else the album, else a fixed "unknown artist" text; blank values
// count as missing.
HiddenTrackRow rowOf(const Track& track)
{
    HiddenTrackRow row;
    row.track = track;
    if (track.artist && !isBlank(*track.artist))
        row.subtitle = *track.artist;
    else if (track.album && !isBlank(*track.album))
        row.subtitle = *track.album;
    else
        row.subtitle = QStringLiteral("未知艺术家");
    // The text must be set first, since the initial and the tone are both derived from it.
    row.placeholderText = trackArtworkPlaceholderText(track, AppLocalizations::of());
    row.placeholderInitial = trackArtworkPlaceholderInitial(row.placeholderText);
    row.placeholderTone = trackArtworkPlaceholderTone(row.placeholderText);
    return row;
}

} // namespace

HiddenTracksPageModel::HiddenTracksPageModel(QObject* parent)
    : ViewModel(parent)
    , m_rows({{"trackId", [](const HiddenTrackRow& r) { return QVariant(r.track.id); }},
              {"title", [](const HiddenTrackRow& r) { return QVariant(r.track.title); }},
              {"subtitle", [](const HiddenTrackRow& r) { return QVariant(r.subtitle); }},
              {"placeholderText", [](const HiddenTrackRow& r) { return QVariant(r.placeholderText); }},
              {"placeholderInitial", [](const HiddenTrackRow& r) { return QVariant(r.placeholderInitial); }},
              {"placeholderTone", [](const HiddenTrackRow& r) { return QVariant(r.placeholderTone); }}},
             this)
{
}

HiddenTracksPageModel::~HiddenTracksPageModel() = default;

void HiddenTracksPageModel::onAttached()
{
    // The call returns the present address and the callback handles later changes, so both paths
    // have to store it.
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& base) {
        m_serverBaseUrl = base;
        Q_EMIT changed();
    });
    show(ref().watch(hiddenTrackDetailsProvider, [this](const AsyncValue<QList<Track>>& next) { show(next); }));
}

// A first load shows "loading", while a failure shows the error even if older rows exist; those
// rows are not cleared.
void HiddenTracksPageModel::show(const AsyncValue<QList<Track>>& value)
{
    if (value.isLoading() && value.hasValue()) {
        // Reloading after a restore: the list stays until the new one is in.
        return;
    }
    if (value.isLoading()) {
        m_phase = QStringLiteral("loading");
    } else if (value.hasError()) {
        m_phase = QStringLiteral("error");
        m_errorText = settingsErrorText(value.error());
    } else if (const QList<Track>* tracks = value.value()) {
        QList<HiddenTrackRow> rows;
        for (const Track& track : *tracks)
            rows.append(rowOf(track));
        m_rows.replace(std::move(rows));
        // Asked of the model after replace, because the local list has been moved from.
        m_phase = m_rows.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
    }
    Q_EMIT changed();
}

// Only invalidates the provider; the new result comes back through the watch set up in onAttached.
void HiddenTracksPageModel::retry()
{
    if (isAttached())
        ref().invalidate(hiddenTrackDetailsProvider);
}

void HiddenTracksPageModel::restore(int row)
{
    if (!isAttached() || m_busy || row < 0 || row >= m_rows.size())
        return;
    // The track is copied into the task, so it stays valid when a reload replaces the rows.
    runDetached(restoreTask(m_rows.at(row).track), QStringLiteral("restore hidden track"));
}

QCoro::Task<void> HiddenTracksPageModel::restoreTask(Track track)
{
    const LivenessToken alive = liveness();
    // Taken while the page is certain to exist, because the lists are invalidated below even if it
    // has closed in the meantime.
    ProviderContainer& owner = container();
    m_busy = true;
    Q_EMIT changed();
    try {
        auto restoring = owner.read(tracksApiProvider)->restoreHiddenTrack(track.id);
        co_await restoring;
        // Must follow the await: a reload started earlier could still contain the track.
        invalidateHiddenTrackLists(owner);
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("已恢复《") + track.title + QStringLiteral("》"));
    } catch (...) {
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("恢复歌曲失败：") + settingsErrorText(std::current_exception()));
    }
    // The flag belongs to the page, so it is cleared only if the page is still there.
    if (!alive)
        co_return;
    m_busy = false;
    Q_EMIT changed();
}

// Shares m_busy with restore: while a single track is being restored this does nothing, and the
// other way round.
void HiddenTracksPageModel::restoreAll()
{
    if (isAttached() && !m_busy)
        runDetached(restoreAllTask(), QStringLiteral("restore all hidden tracks"));
}

QCoro::Task<void> HiddenTracksPageModel::restoreAllTask()
{
    const LivenessToken alive = liveness();
    ProviderContainer& owner = container();
    m_busy = true;
    Q_EMIT changed();
    try {
        auto restoring = owner.read(tracksApiProvider)->restoreAllHiddenTracks();
        co_await restoring;
        invalidateHiddenTrackLists(owner);
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("已恢复全部隐藏歌曲"));
    } catch (...) {
        // Tracks restored before the failure stay restored: the lists load
        // again, so the page shows only those still hidden.
        invalidateHiddenTrackLists(owner);
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("恢复全部歌曲失败：") + settingsErrorText(std::current_exception()));
    }
    if (!alive)
        co_return;
    m_busy = false;
    Q_EMIT changed();
}

} // namespace velorune
