/*
 * Shows one track from two sources: the track handed over by navigation and the one looked up by
 * m_trackId. show() picks between them for each provider value and passes the choice to
 * setShown(), which is where m_shown and the fact rows change together. The text getters and the
 * actions work from m_shown, so they follow whichever source is on screen. Both inputs must be set
 * before attaching, when the lookup starts.
 */
#include "features/library/presentation/track_details_page_model.h"

#include "core/state/state.h"
#include "features/tracks/application/server_base_url.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"
#include "l10n/track_l10n.h"

namespace velorune {

// isLast is tied to the key "identifier", not to the position, so it holds only while
// trackFactRows() appends that row last.
TrackDetailsPageModel::TrackDetailsPageModel(QObject* parent)
    : ViewModel(parent)
    , m_facts({{"key", [](const TrackFactRow& r) { return QVariant(r.key); }},
               {"icon", [](const TrackFactRow& r) { return QVariant(r.icon); }},
               {"label", [](const TrackFactRow& r) { return QVariant(r.label); }},
               {"value", [](const TrackFactRow& r) { return QVariant(r.value); }},
               {"action", [](const TrackFactRow& r) { return QVariant(r.action); }},
               {"isLast", [](const TrackFactRow& r) { return QVariant(r.key == QLatin1String("identifier")); }}},
              this)
    , m_actions(this)
{
}

TrackDetailsPageModel::~TrackDetailsPageModel() = default;

void TrackDetailsPageModel::setTrackId(const QString& id)
{
    if (id == m_trackId)
        return;
    m_trackId = id;
    Q_EMIT trackIdChanged();
}

QVariant TrackDetailsPageModel::initialTrack() const
{
    return m_initial ? QVariant::fromValue(*m_initial) : QVariant();
}

void TrackDetailsPageModel::setInitialTrack(const QVariant& track)
{
    // Requires exactly the type Track; a QVariant holding a string, or an empty one, clears the
    // earlier initial track.
    if (track.metaType() == QMetaType::fromType<Track>())
        m_initial = track.value<Track>();
    else
        m_initial.reset();
    Q_EMIT trackIdChanged();
}

QString TrackDetailsPageModel::title() const
{
    return m_shown ? TrackL10n::localizedTitle(*m_shown) : QString();
}

QString TrackDetailsPageModel::artist() const
{
    return m_shown ? TrackL10n::localizedArtist(*m_shown) : QString();
}

QString TrackDetailsPageModel::album() const
{
    // hasAlbumName() is tested before the optional album is dereferenced; keep that order.
    return m_shown && hasAlbumName(*m_shown) ? m_shown->album->trimmed() : QString();
}

bool TrackDetailsPageModel::hasArtist() const
{
    return m_shown && hasArtistName(*m_shown);
}

QString TrackDetailsPageModel::placeholderText() const
{
    return m_shown ? trackArtworkPlaceholderText(*m_shown, AppLocalizations::of()) : QString();
}

QString TrackDetailsPageModel::placeholderInitial() const
{
    return trackArtworkPlaceholderInitial(placeholderText());
}

int TrackDetailsPageModel::placeholderTone() const
{
    return trackArtworkPlaceholderTone(placeholderText());
}

void TrackDetailsPageModel::onAttached()
{
    m_actions.attach(container());
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& base) {
        if (base != m_serverBaseUrl) {
            m_serverBaseUrl = base;
            Q_EMIT serverBaseUrlChanged();
        }
    });
    Q_EMIT serverBaseUrlChanged();
    show(ref().watch(trackByIdProvider(m_trackId), [this](const AsyncValue<Track>& next) { show(next); }));
}

void TrackDetailsPageModel::show(const AsyncValue<Track>& value)
{
    // A value can be present while a reload is still running, so it counts as the answer only once
    // loading has ended.
    if (const Track* track = value.value(); track && !value.isLoading()) {
        m_state.assign(value);
        setShown(*track);
        return;
    }
    // Still loading or failed: the passed track stands in for the server's.
    if (m_initial) {
        // Reports data even when the lookup is loading or has failed, so the page keeps the passed
        // track instead of a spinner or an error.
        m_state.setData();
        setShown(*m_initial);
        return;
    }
    m_state.assign(value);
    // With no passed track the real state is shown, yet a track carried by a loading or failed
    // value still fills the page.
    if (const Track* previous = value.value())
        setShown(*previous);
}

void TrackDetailsPageModel::setShown(std::optional<Track> track)
{
    m_shown = std::move(track);
    // The rows are replaced before trackChanged, so handlers find facts and m_shown describing the
    // same track.
    m_facts.replace(m_shown ? trackFactRows(*m_shown, AppLocalizations::of()) : QList<TrackFactRow>());
    Q_EMIT trackChanged();
}

void TrackDetailsPageModel::runAction(const QString& action)
{
    // "information" is dropped because this page already is the track's information.
    if (!isAttached() || !m_shown || action == QLatin1String("information"))
        return;
    m_actions.run(action, *m_shown);
}

void TrackDetailsPageModel::openFact(int row)
{
    // The bounds test must come first, as at() needs a valid row. Row 0, the title, has an empty
    // action and does nothing; row 1 runs viewArtist if the track has an artist name.
    if (row < 0 || row >= m_facts.size() || m_facts.at(row).action.isEmpty())
        return;
    runAction(m_facts.at(row).action);
}

void TrackDetailsPageModel::retry()
{
    // Uses the same id as the watch made on attaching, so it is that lookup which is invalidated.
    if (isAttached())
        ref().invalidate(trackByIdProvider(m_trackId));
}

} // namespace velorune
