/*
 * Turns the library's track list into one row per album or artist. Each value from tracksProvider
 * reaches show(), which groups the tracks by m_type, prepares the texts and location of every
 * group and replaces the rows of m_groups in one go. The remaining roles are computed from a row's
 * first track by the lambdas given to the constructor. m_type is read when a value arrives, so it
 * has to be set before attaching.
 */
#include "features/library/presentation/library_groups_page_model.h"

#include "core/state/state.h"
#include "features/tracks/application/server_base_url.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"
#include "l10n/media_library_strings.h"

namespace velorune {

namespace {

// Needs a group with at least one track, because QList::first() may not be called on an empty
// list; the trackId role relies on the same rule.
QString placeholderTextOf(const LibraryGroupRow& row)
{
    return trackArtworkPlaceholderText(row.group.tracks.first(), AppLocalizations::of());
}

} // namespace

// The strings are the role names that delegates bind to, so renaming one here means changing the
// QML that uses it.
LibraryGroupsPageModel::LibraryGroupsPageModel(QObject* parent)
    : ViewModel(parent)
    , m_groups({{"name", [](const LibraryGroupRow& r) { return QVariant(r.group.name); }},
                {"subtitle", [](const LibraryGroupRow& r) { return QVariant(r.subtitle); }},
                {"tileSubtitle", [](const LibraryGroupRow& r) { return QVariant(r.tileSubtitle); }},
                {"location", [](const LibraryGroupRow& r) { return QVariant(r.location); }},
                {"trackId", [](const LibraryGroupRow& r) { return QVariant(r.group.tracks.first().id); }},
                {"placeholderText", [](const LibraryGroupRow& r) { return QVariant(placeholderTextOf(r)); }},
                {"placeholderInitial",
                 [](const LibraryGroupRow& r) {
                     return QVariant(trackArtworkPlaceholderInitial(placeholderTextOf(r)));
                 }},
                {"placeholderTone",
                 [](const LibraryGroupRow& r) {
                     return QVariant(trackArtworkPlaceholderTone(placeholderTextOf(r)));
                 }}},
               this)
{
}

LibraryGroupsPageModel::~LibraryGroupsPageModel() = default;

QString LibraryGroupsPageModel::type() const
{
    return m_type == TrackGroupType::album ? QStringLiteral("album") : QStringLiteral("artist");
}

void LibraryGroupsPageModel::setType(const QString& type)
{
    const TrackGroupType next = type == QLatin1String("artist") ? TrackGroupType::artist : TrackGroupType::album;
    if (next == m_type)
        return;
    m_type = next;
    Q_EMIT typeChanged();
}

void LibraryGroupsPageModel::onAttached()
{
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& base) {
        if (base != m_serverBaseUrl) {
            m_serverBaseUrl = base;
            Q_EMIT serverBaseUrlChanged();
        }
    });
    Q_EMIT serverBaseUrlChanged();
    show(ref().watch(tracksProvider, [this](const AsyncValue<TrackList>& next) { show(next); }));
}

void LibraryGroupsPageModel::show(const AsyncValue<TrackList>& value)
{
    m_state.assign(value);
    const TrackList* library = value.value();
    // A loading or failed value that carries no tracks leaves the previous rows in place.
    if (!library)
        return;
    const MediaLibraryStrings texts;
    QList<LibraryGroupRow> rows;
    // Bound by non-const reference so that each group, with its track list, can be moved into its
    // row instead of copied.
    for (TrackGroup& group : groupTracks(library->tracks, m_type)) {
        LibraryGroupRow row;
        row.subtitle = groupListSubtitle(group, m_type, texts);
        row.tileSubtitle = texts.trackCount(group.tracks.size());
        row.location = groupLocation(m_type, group.name);
        // Must follow the lines above, which still read the group: for 12 tracks tileSubtitle is
        // built from 12, a count the moved-from list no longer reliably holds.
        row.group = std::move(group);
        rows.append(std::move(row));
    }
    m_groups.replace(std::move(rows));
}

void LibraryGroupsPageModel::retry()
{
    // ref() is used only while attached; a retry before that does nothing.
    if (isAttached())
        ref().invalidate(tracksProvider);
}

} // namespace velorune
