/*
 * Presents the user's playlists as cards by joining two watched sources, the collections state and
 * the preview tracks. Each update stores its part in m_playlists or m_previews and calls rebuild,
 * which computes all cards anew and passes on only the differences to m_rows. A third watch drives
 * just the server-unavailable flag. Opening, playing and creating go through ui(), which picks the
 * embedding page's screen part or the model's own.
 */
#include "features/collections/presentation/playlist_library_model.h"

#include "core/async/detached.h"
#include "core/state/state.h"
#include "core/util/text_codec.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/server_base_url.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/media_library_strings.h"

#include <QHash>

namespace velorune {

QList<Track> playlistPreviewTracks(const Playlist& playlist, const QList<Track>& previewTracks)
{
    // Indexed by id so that the playlist's order decides the result: ids [c, a, x] with preview
    // tracks [a, c] give [c, a].
    QHash<QString, Track> byId;
    for (const Track& track : previewTracks)
        byId.insert(track.id, track);
    QList<Track> previews;
    for (const QString& id : playlist.trackIds) {
        const auto found = byId.constFind(id);
        if (found != byId.constEnd())
            previews.append(*found);
    }
    return previews;
}

// Decides in rebuild whether a card is redrawn. Previews count as equal when their ids match in
// order, so a preview track whose other data changed does not trigger a redraw; the only preview
// data the roles expose is the first track's id.
bool PlaylistCardRow::operator==(const PlaylistCardRow& other) const
{
    if (!(playlist == other.playlist) || countText != other.countText || previews.size() != other.previews.size())
        return false;
    for (qsizetype i = 0; i < previews.size(); ++i) {
        if (previews.at(i).id != other.previews.at(i).id)
            return false;
    }
    return true;
}

QString playlistLocation(const QString& playlistId)
{
    // Encoding keeps an id with reserved characters within one path segment: "a/b" becomes
    // "/collections/a%2Fb".
    return QStringLiteral("/collections/") + encodeUriComponent(playlistId);
}

PlaylistLibraryModel::PlaylistLibraryModel(QObject* parent)
    : ViewModel(parent)
    , m_previewState(this)
    , m_rows({{"playlistId", [](const PlaylistCardRow& r) { return QVariant(r.playlist.id); }},
              {"name", [](const PlaylistCardRow& r) { return QVariant(r.playlist.name); }},
              {"countText", [](const PlaylistCardRow& r) { return QVariant(r.countText); }},
              {"previewTrackId",
               [](const PlaylistCardRow& r) { return QVariant(r.previews.isEmpty() ? QString() : r.previews.first().id); }},
              {"hasTracks", [](const PlaylistCardRow& r) { return QVariant(!r.playlist.trackIds.isEmpty()); }}},
             this)
    , m_ownUi(this)
{
    // The count texts follow the language.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &PlaylistLibraryModel::rebuild);
}

PlaylistLibraryModel::~PlaylistLibraryModel() = default;

TrackWorkflowUi* PlaylistLibraryModel::ui()
{
    // The QPointer turns null when the embedding page's object is destroyed, and the model then
    // falls back to its own. Call this on each use rather than keeping the result.
    return m_externalUi ? m_externalUi.data() : &m_ownUi;
}

void PlaylistLibraryModel::setUi(TrackWorkflowUi* ui)
{
    if (ui == m_externalUi)
        return;
    // The object is not owned here. Setting null returns the model to its own screen part.
    m_externalUi = ui;
    Q_EMIT uiChanged();
}

void PlaylistLibraryModel::onAttached()
{
    m_ownUi.setContainer(&container());
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& base) {
        if (base != m_serverBaseUrl) {
            m_serverBaseUrl = base;
            Q_EMIT serverBaseUrlChanged();
        }
    });
    Q_EMIT serverBaseUrlChanged();

    const auto showState = [this](const AsyncValue<CollectionsState>& state) {
        const QString phase = state.hasError() ? QStringLiteral("error")
            : state.value()                    ? QStringLiteral("data")
                                               : QStringLiteral("loading");
        // On an error the cards are emptied even if the state still carries a value.
        m_playlists = state.value() && !state.hasError() ? state.value()->playlists : QList<Playlist>();
        // The phase is announced before rebuild runs, so a handler of phaseChanged still sees the
        // previous rows.
        if (phase != m_phase) {
            m_phase = phase;
            Q_EMIT phaseChanged();
        }
        rebuild();
    };
    showState(ref().watch(collectionsControllerProvider, showState));

    const auto showPreviews = [this](const AsyncValue<QList<Track>>& value) {
        m_previewState.assign(value);
        // While no value is there, the last previews are kept, so covers do not vanish during a
        // reload.
        if (const QList<Track>* previews = value.value())
            m_previews = *previews;
        rebuild();
    };
    showPreviews(ref().watch(playlistPreviewTracksProvider, showPreviews));

    const auto showServer = [this](const AsyncValue<QList<Track>>& value) {
        if (value.hasError() != m_serverUnavailable) {
            m_serverUnavailable = value.hasError();
            Q_EMIT serverUnavailableChanged();
        }
    };
    showServer(ref().watch(playlistPreviewServerTracksProvider, showServer));
}

void PlaylistLibraryModel::rebuild()
{
    // Created on every call because rebuild is also the slot for language changes, and the count
    // texts have to come out in the new language.
    const MediaLibraryStrings texts;
    QList<PlaylistCardRow> rows;
    rows.reserve(m_playlists.size());
    for (const Playlist& playlist : std::as_const(m_playlists))
        rows.append({playlist, playlistPreviewTracks(playlist, m_previews), texts.trackCount(playlist.trackIds.size())});
    // Same playlists in the same order: only the changed cards are redrawn,
    // so the list keeps its delegates and scroll position.
    bool sameIds = rows.size() == m_rows.size();
    // The size test above must hold first, as it keeps the index within m_rows. Going from [p1,
    // p2] to [p2, p1] fails at index 0 and leads to a full replacement; a mere rename passes.
    for (qsizetype i = 0; sameIds && i < rows.size(); ++i)
        sameIds = rows.at(i).playlist.id == m_rows.at(int(i)).playlist.id;
    if (!sameIds) {
        m_rows.replace(rows);
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // A new preview list that touches one playlist's cover leaves the other cards' delegates
        // alone.
        if (!(rows.at(i) == m_rows.at(int(i))))
            m_rows.set(int(i), rows.at(i));
    }
}

void PlaylistLibraryModel::open(int row)
{
    if (!isAttached() || row < 0 || row >= m_rows.size())
        return;
    ui()->open(playlistLocation(m_rows.at(row).playlist.id), QVariant());
}

void PlaylistLibraryModel::play(int row)
{
    if (!isAttached() || row < 0 || row >= m_rows.size())
        return;
    const PlaylistCardRow& card = m_rows.at(row);
    // first() below needs at least one id.
    if (card.playlist.trackIds.isEmpty())
        return;
    // The whole id list is played, while the previews passed along may cover only some of those
    // ids.
    runDetached(ui()->workflow().playTrackIds(card.playlist.trackIds, card.playlist.trackIds.first(), card.previews),
                QStringLiteral("play playlist"));
}

void PlaylistLibraryModel::createPlaylist()
{
    if (isAttached())
        runDetached(ui()->workflow().createPlaylist(), QStringLiteral("create playlist"));
}

void PlaylistLibraryModel::retryPreviews()
{
    // Renews only the server's preview load; the playlists themselves are not fetched again.
    if (isAttached())
        ref().invalidate(playlistPreviewServerTracksProvider);
}

} // namespace velorune
