/*
 * Narrows the whole library to one album's or artist's tracks and feeds the page from that match.
 * Attaching subscribes to tracksProvider, and both the current value and later ones pass through
 * show(), which refills m_tracks and the subtitle. The header getters compute from row 0 of
 * m_tracks when read, so one tracksChanged covers them all. show() reads m_name and m_type but the
 * setters don't filter again, so both must be set before attaching.
 */
#include "features/library/presentation/library_group_page_model.h"

#include "core/state/state.h"
#include "features/tracks/application/server_base_url.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"
#include "l10n/media_library_strings.h"

namespace velorune {

LibraryGroupPageModel::LibraryGroupPageModel(QObject* parent)
    : ViewModel(parent)
    , m_tracks(this)
    , m_actions(this)
{
}

LibraryGroupPageModel::~LibraryGroupPageModel() = default;

void LibraryGroupPageModel::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
}

QString LibraryGroupPageModel::type() const
{
    return m_type == TrackGroupType::album ? QStringLiteral("album") : QStringLiteral("artist");
}

void LibraryGroupPageModel::setType(const QString& type)
{
    // The comparison is exact: "artist" selects artists and any other text, even "Artist", selects
    // albums.
    const TrackGroupType next = type == QLatin1String("artist") ? TrackGroupType::artist : TrackGroupType::album;
    if (next == m_type)
        return;
    m_type = next;
    // The type has no signal of its own; its property is declared with nameChanged.
    Q_EMIT nameChanged();
}

QString LibraryGroupPageModel::artworkTrackId() const
{
    return m_tracks.isEmpty() ? QString() : m_tracks.at(0).id;
}

QString LibraryGroupPageModel::placeholderText() const
{
    return m_tracks.isEmpty() ? QString() : trackArtworkPlaceholderText(m_tracks.at(0), AppLocalizations::of());
}

QString LibraryGroupPageModel::placeholderInitial() const
{
    return trackArtworkPlaceholderInitial(placeholderText());
}

int LibraryGroupPageModel::placeholderTone() const
{
    return trackArtworkPlaceholderTone(placeholderText());
}

void LibraryGroupPageModel::onAttached()
{
    m_actions.attach(container());
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& base) {
        if (base != m_serverBaseUrl) {
            m_serverBaseUrl = base;
            Q_EMIT serverBaseUrlChanged();
        }
    });
    // Emitted unconditionally, since the assignment above doesn't go through the comparing
    // callback.
    Q_EMIT serverBaseUrlChanged();
    show(ref().watch(tracksProvider, [this](const AsyncValue<TrackList>& next) { show(next); }));
}

void LibraryGroupPageModel::show(const AsyncValue<TrackList>& value)
{
    m_state.assign(value);
    const TrackList* library = value.value();
    // Without a value only m_state changes; the rows and subtitle of the last successful load
    // stay.
    if (!library)
        return;
    const QList<Track> matched = tracksOfGroup(library->tracks, m_name, m_type);
    m_subtitle = groupDetailSubtitle(matched, m_type, MediaLibraryStrings());
    m_tracks.showList(matched, m_name);
    // Comes last because the bindings it wakes read both m_subtitle and m_tracks.
    Q_EMIT tracksChanged();
}

void LibraryGroupPageModel::playAll()
{
    play(0);
}

void LibraryGroupPageModel::play(int row)
{
    // With three tracks rows 0 to 2 pass; with none even playAll()'s row 0 is refused.
    if (!isAttached() || row < 0 || row >= m_tracks.size())
        return;
    m_actions.playTracks(m_tracks.rows(), row);
}

void LibraryGroupPageModel::runAction(int row, const QString& action)
{
    if (!isAttached() || row < 0 || row >= m_tracks.size())
        return;
    m_actions.run(action, m_tracks.at(row));
}

void LibraryGroupPageModel::retry()
{
    if (isAttached())
        ref().invalidate(tracksProvider);
}

} // namespace velorune
