/*
 * Carries out the user's actions on tracks, from playing and queueing to playlists, metadata,
 * downloads and speaker pushes. A typical action copies the workflow into its coroutine frame,
 * reads a service from the container, awaits it and reports through the host. The host is called
 * only while the shown token holds, and playback checks that the container still lives before it
 * opens the player page. Play and queue actions let a failure reach the caller, while single
 * playlist edits, metadata, downloads and pushes turn it into a message.
 */
#include "features/tracks/application/track_workflow.h"

#include "core/diagnostics/diag_log.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/provider_graph.h"
#include "core/state/state.h"
#include "core/util/text_codec.h"
#include "features/collections/application/collections_controller.h"
#include "features/output_devices/domain/xiaoai_bridge_exception.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/application/track_queue_player.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/tracks/data/tracks_api.h"
#include "l10n/app_localizations.h"
#include "l10n/media_library_strings.h"

#include <QJsonObject>

#include <algorithm>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("tracks");
const QString kXiaoAiPage = QStringLiteral("/plugins/xiaoai");

void logFallback(const std::exception_ptr& error)
{
    DiagLog::warn(kModule, QStringLiteral("fallback_after_error"), {.error = DiagLog::errorText(error)});
}

// Lets free text such as an artist name stand as exactly one step of a route, so that a slash in
// it cannot split the path.
QString pathSegment(const QString& text)
{
    // "." and ".." would be read as path steps.
    if (text == QLatin1String("."))
        return QStringLiteral("%2E");
    if (text == QLatin1String(".."))
        return QStringLiteral("%2E%2E");
    // URI component encoding leaves dots as they are, which is why the two dot names are handled
    // first. "AC/DC" becomes "AC%2FDC".
    return encodeUriComponent(text);
}

QString playlistSubtitle(qsizetype count)
{
    return MediaLibraryStrings().trackCount(count);
}

// Rethrows the stored exception to get its type back: a bridge exception supplies its own text,
// anything else the general diagnostic text. The pointer must not be null, so call it with what a
// catch block captured.
QString failureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const XiaoAiBridgeException& bridge) {
        return bridge.toString();
    } catch (...) {
        return DiagLog::errorText(std::current_exception());
    }
}

} // namespace

// Keeps plain pointers to the container and the host and owns neither. The weak handle to the
// container's implementation and the shown token tell later whether those pointers may still be
// used.
TrackWorkflow::TrackWorkflow(ProviderContainer& container, TrackWorkflowHost& host, LivenessToken shown)
    : m_container(&container)
    , m_containerLife(container.impl())
    , m_host(&host)
    , m_shown(std::move(shown))
{
}

// The raw pointer cannot show whether the container still exists, but the weak handle can. A
// container that was disposed while something else keeps its implementation alive counts as gone
// too, hence the second test.
bool TrackWorkflow::containerGone() const
{
    const std::shared_ptr<detail::ContainerImpl> life = m_containerLife.lock();
    return !life || life->isDisposed();
}

// Drops the text silently once the page is no longer shown, so callers can report after an await
// without testing the token themselves.
void TrackWorkflow::showMessage(const QString& text) const
{
    if (m_shown)
        m_host->showMessage({text});
}

void TrackWorkflow::open(const QString& location, const QVariant& extra) const
{
    if (m_shown)
        m_host->open(location, extra);
}

// Gives 0 when there is no container or router to ask. Two such zeros would compare equal, so
// openPlayerFrom tests the container separately instead of relying on the count.
quint64 TrackWorkflow::navigations() const
{
    if (containerGone())
        return 0;
    const std::shared_ptr<AppRouter> router = m_container->read(routerProvider);
    return router ? router->navigations() : 0;
}

// Compares navigation counts and not page addresses: a tap noted at 7 opens the player only if the
// count is still 7 when the play returns.
void TrackWorkflow::openPlayerFrom(quint64 tappedAt) const
{
    // The queue is written before a play returns; a person who went to
    // another page meanwhile stays there, also one who came back already
    // (Escape from the player page a first tap of a double-click opened).
    if (containerGone() || navigations() != tappedAt)
        return;
    open(QStringLiteral("/player"));
}

// Playing -------------------------------------------------------------------

QCoro::Task<void> TrackWorkflow::playNow(Track track) const
{
    // A member coroutine holds only the this pointer across a suspension. The copy in the frame
    // keeps the members usable if the caller's workflow is destroyed meanwhile, so code after an
    // await must go through self. The other coroutines here do the same.
    const TrackWorkflow self = *this;
    // Must be taken before the first await, because it stands for the page on which the person
    // tapped.
    const quint64 tappedAt = self.navigations();
    const std::shared_ptr<TrackQueuePlayer> player = self.m_container->read(trackQueuePlayerProvider);
    // A failed select throws out of the co_await below, so the player page is not opened for a
    // track that did not start.
    auto task = player->select(track);
    co_await task;
    self.openPlayerFrom(tappedAt);
}

QCoro::Task<void> TrackWorkflow::playTracks(QList<Track> tracks, int initialIndex) const
{
    const TrackWorkflow self = *this;
    const quint64 tappedAt = self.navigations();
    // An empty list has to leave before the clamp: its upper bound would be -1, below the lower
    // bound 0, which std::clamp does not allow. With 5 tracks, index 9 starts at 4 and index -1 at
    // 0.
    if (tracks.isEmpty())
        co_return;
    // A start outside the list plays its nearest end.
    const int start = std::clamp(initialIndex, 0, int(tracks.size()) - 1);
    const std::shared_ptr<TrackQueuePlayer> player = self.m_container->read(trackQueuePlayerProvider);
    auto task = player->setQueue(tracks, start);
    co_await task;
    self.openPlayerFrom(tappedAt);
}

QCoro::Task<void> TrackWorkflow::playTrackIds(QStringList ids, QString startId, QList<Track> knownTracks) const
{
    const TrackWorkflow self = *this;
    const quint64 tappedAt = self.navigations();
    // Blank ids are dropped and the others trimmed, in their given order and with duplicates kept:
    // " 7 ", "", "9" becomes "7", "9".
    QStringList normalized;
    for (const QString& id : ids) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty())
            normalized.append(trimmed);
    }
    // startId is compared as given with the trimmed ids, so it has to arrive trimmed. Without a
    // match nothing is played and the current queue stays as it is.
    if (normalized.isEmpty() || !normalized.contains(startId))
        co_return;
    const std::shared_ptr<TrackQueuePlayer> player = self.m_container->read(trackQueuePlayerProvider);
    auto task = player->setQueueTrackIds(normalized, startId, knownTracks);
    co_await task;
    self.openPlayerFrom(tappedAt);
}

// Plays the whole query around the tapped track. The ids come from the server or, if that fails,
// from what the page shows and the downloads hold; either way the tapped track ends up in the
// queue and is the one that starts.
QCoro::Task<void> TrackWorkflow::playFullLibrary(Track tapped, QList<Track> visible, QString libraryId,
                                                 QString order, QString query, QString sort) const
{
    const TrackWorkflow self = *this;
    const quint64 tappedAt = self.navigations();
    QStringList ids;
    // Tells a failed fetch from a successful but empty answer. Only the failure leads to the
    // offline choice; an empty answer goes on to the step that puts the tapped track in front.
    bool fetched = false;
    try {
        const std::shared_ptr<TracksApi> api = self.m_container->read(tracksApiProvider);
        auto task = api->fetchTrackIds(libraryId, query, sort, order);
        ids = co_await task;
        fetched = true;
    } catch (...) {
        logFallback(std::current_exception());
    }
    // The fetch may outlast the container, and both paths below read from it, so this test has to
    // come before them.
    if (self.containerGone())
        co_return;
    if (!fetched) {
        // What can be played without the server: the tapped track and the
        // visible ones stored offline whole.
        const AsyncValue<OfflineDownloadsState> read = self.m_container->read(offlineDownloadsProvider);
        // While no download state is loaded, an empty one stands in, and the fallback then keeps
        // only the tapped track.
        const OfflineDownloadsState downloads = read.value() ? *read.value() : OfflineDownloadsState{};
        ids.clear();
        // Walking the visible list keeps the page's order. With A, B and C visible, B tapped and
        // only C fully downloaded, the queue is B, C.
        for (const Track& track : visible) {
            const OfflineDownloadTask* task = downloads.taskFor(track.id);
            if (track.id == tapped.id || (task && task->status() == OfflineDownloadStatus::completed))
                ids.append(track.id);
        }
    }
    // The initial id must be part of the queue. If the server's list or the visible tracks lack
    // it, it goes to the front: 5, 8 with 3 tapped becomes 3, 5, 8.
    if (ids.isEmpty() || !ids.contains(tapped.id)) {
        ids.removeAll(tapped.id);
        ids.prepend(tapped.id);
    }
    // Hands over the tracks already at hand beside the bare ids. The tapped one comes first and
    // appears a second time if it is also visible.
    QList<Track> known{tapped};
    known.append(visible);
    const std::shared_ptr<TrackQueuePlayer> player = self.m_container->read(trackQueuePlayerProvider);
    auto task = player->setQueueTrackIds(ids, tapped.id, known);
    co_await task;
    if (self.containerGone())
        co_return;
    self.openPlayerFrom(tappedAt);
}

QCoro::Task<void> TrackWorkflow::addToQueue(Track track) const
{
    const TrackWorkflow self = *this;
    const std::shared_ptr<TrackQueuePlayer> player = self.m_container->read(trackQueuePlayerProvider);
    // With nothing current there is no queue to add to in the person's eyes, so the track is
    // played at once; playNow may then open the player page, and no queue message is shown.
    if (!player->currentTrack()) {
        auto play = self.playNow(track);
        co_await play;
        co_return;
    }
    auto task = player->addToQueue(track);
    const bool appended = co_await task;
    const MediaLibraryStrings texts;
    self.showMessage(appended ? texts.addedToQueue() : texts.alreadyInQueue());
}

QCoro::Task<void> TrackWorkflow::playNext(Track track) const
{
    const TrackWorkflow self = *this;
    const std::shared_ptr<TrackQueuePlayer> player = self.m_container->read(trackQueuePlayerProvider);
    // Same rule as in addToQueue: without a current track, "next" means now.
    if (!player->currentTrack()) {
        auto play = self.playNow(track);
        co_await play;
        co_return;
    }
    auto task = player->playNext(track);
    const bool moved = co_await task;
    const MediaLibraryStrings texts;
    self.showMessage(moved ? texts.queuedNext() : texts.alreadyPlaying());
}

QCoro::Task<TrackBatchResult> TrackWorkflow::addTracksToQueue(QList<Track> tracks) const
{
    const TrackWorkflow self = *this;
    const std::shared_ptr<TrackQueuePlayer> player = self.m_container->read(trackQueuePlayerProvider);
    // Talks to the player directly, without the check for a current track and without a message
    // per track. A track queued already counts as skipped, one that throws as failed, and the rest
    // still run; the caller gets the counts to report.
    auto run = runTrackBatchSequentially<Track>(tracks, [player](Track track) -> QCoro::Task<bool> {
        auto task = player->addToQueue(track);
        co_return co_await task;
    });
    const TrackBatchResult result = co_await run;
    co_return result;
}

// Playlists and favourites ---------------------------------------------------

QCoro::Task<void> TrackWorkflow::showPlaylistPicker(Track track) const
{
    const TrackWorkflow self = *this;
    // The copy stays fixed while the sheet is open. The chosen index refers to it, so a playlist
    // added or removed meanwhile cannot make the index point at another one.
    const QList<Playlist> playlists = self.m_container->read(playlistsProvider);
    QList<PlaylistSheetEntry> entries;
    for (const Playlist& playlist : playlists)
        entries.append({playlist.id, playlist.name, playlistSubtitle(playlist.trackIds.size()),
                        playlist.trackIds.contains(track.id)});
    if (!self.m_shown)
        co_return;
    auto sheet = self.m_host->choosePlaylist(entries, true);
    const std::optional<PlaylistSheetChoice> choice = co_await sheet;
    // The page may have closed while the sheet was open, or the sheet may have ended without a
    // choice; both leave the playlists untouched.
    if (!self.m_shown || !choice)
        co_return;
    if (choice->newPlaylist) {
        auto create = self.createPlaylistAndAdd(track);
        co_await create;
    } else if (choice->index >= 0 && choice->index < playlists.size()) {
        auto add = self.addTrackToPlaylist(track, playlists.at(choice->index));
        co_await add;
    }
}

QCoro::Task<void> TrackWorkflow::addTrackToPlaylist(Track track, Playlist playlist) const
{
    const TrackWorkflow self = *this;
    const MediaLibraryStrings texts;
    // Failures end here as a log entry and a message, so awaiting this method does not tell the
    // caller whether the track was added.
    try {
        const std::shared_ptr<CollectionsController> collections =
            self.m_container->read(collectionsControllerProvider.notifier());
        auto task = collections->addTrackToPlaylist(playlist.id, track.id);
        const bool added = co_await task;
        self.showMessage(added ? texts.trackAddedToPlaylist() : texts.trackAlreadyInPlaylist());
    } catch (...) {
        logFallback(std::current_exception());
        self.showMessage(texts.playlistUpdateFailed());
    }
}

// Folds three cases into nullopt: the page is not shown, the prompt was cancelled, or the text is
// blank. Callers thus need one test, and a name they do get is trimmed and not empty.
QCoro::Task<std::optional<QString>> TrackWorkflow::promptPlaylistName() const
{
    const TrackWorkflow self = *this;
    if (!self.m_shown)
        co_return std::nullopt;
    auto prompt = self.m_host->askPlaylistName();
    const std::optional<QString> text = co_await prompt;
    if (!text || text->trimmed().isEmpty())
        co_return std::nullopt;
    co_return text->trimmed();
}

QCoro::Task<void> TrackWorkflow::createPlaylistAndAdd(Track track) const
{
    const TrackWorkflow self = *this;
    auto prompt = self.promptPlaylistName();
    const std::optional<QString> name = co_await prompt;
    // Tested again after the prompt, so that no playlist is created for a page that closed while
    // the name was being typed.
    if (!name || !self.m_shown)
        co_return;
    try {
        const std::shared_ptr<CollectionsController> collections =
            self.m_container->read(collectionsControllerProvider.notifier());
        auto create = collections->createPlaylist(*name);
        const Playlist playlist = co_await create;
        // addTrackToPlaylist handles its own errors, so a failed add shows its message and the new
        // playlist is still opened. The catch below serves mainly a failed creation.
        auto add = self.addTrackToPlaylist(track, playlist);
        co_await add;
        self.open(QStringLiteral("/collections/") + pathSegment(playlist.id));
    } catch (...) {
        logFallback(std::current_exception());
        self.showMessage(MediaLibraryStrings().playlistUpdateFailed());
    }
}

// The result keeps two outcomes apart: an empty track list gives a result of zeros, while nullopt
// means that no playlist was chosen or the page had closed, and nothing was run.
QCoro::Task<std::optional<TrackBatchResult>> TrackWorkflow::showPlaylistPickerForTracks(QList<Track> tracks) const
{
    const TrackWorkflow self = *this;
    if (tracks.isEmpty())
        co_return TrackBatchResult{};
    const QList<Playlist> playlists = self.m_container->read(playlistsProvider);
    QList<PlaylistSheetEntry> entries;
    // The last field, which marks playlists holding the track in the single-track picker, stays
    // false for a selection of several.
    for (const Playlist& playlist : playlists)
        entries.append({playlist.id, playlist.name, playlistSubtitle(playlist.trackIds.size()), false});
    if (!self.m_shown)
        co_return std::nullopt;
    auto sheet = self.m_host->choosePlaylist(entries, false);
    const std::optional<PlaylistSheetChoice> choice = co_await sheet;
    // A request for a new playlist counts as no choice here, and the index is checked against the
    // copied list before it is used.
    if (!self.m_shown || !choice || choice->newPlaylist || choice->index < 0 || choice->index >= playlists.size())
        co_return std::nullopt;
    const QString playlistId = playlists.at(choice->index).id;
    const std::shared_ptr<CollectionsController> collections =
        self.m_container->read(collectionsControllerProvider.notifier());
    // Calls the controller and not the workflow's own addTrackToPlaylist, which would catch the
    // errors the batch has to count and show a message for each track. A track already in the
    // playlist counts as skipped.
    auto run = runTrackBatchSequentially<Track>(tracks, [collections, playlistId](Track track) -> QCoro::Task<bool> {
        auto task = collections->addTrackToPlaylist(playlistId, track.id);
        co_return co_await task;
    });
    const TrackBatchResult result = co_await run;
    co_return result;
}

// Follows the same steps as createPlaylistAndAdd without a track: prompt, create, then open the
// page of the new playlist.
QCoro::Task<void> TrackWorkflow::createPlaylist() const
{
    const TrackWorkflow self = *this;
    auto prompt = self.promptPlaylistName();
    const std::optional<QString> name = co_await prompt;
    if (!name || !self.m_shown)
        co_return;
    try {
        const std::shared_ptr<CollectionsController> collections =
            self.m_container->read(collectionsControllerProvider.notifier());
        auto create = collections->createPlaylist(*name);
        const Playlist playlist = co_await create;
        self.open(QStringLiteral("/collections/") + pathSegment(playlist.id));
    } catch (...) {
        logFallback(std::current_exception());
        self.showMessage(MediaLibraryStrings().playlistUpdateFailed());
    }
}

// False has two meanings: the controller answered that nothing was removed, which stays silent, or
// the call threw, which is logged and shown as a message.
QCoro::Task<bool> TrackWorkflow::removeTrackFromPlaylist(QString playlistId, Track track) const
{
    const TrackWorkflow self = *this;
    try {
        const std::shared_ptr<CollectionsController> collections =
            self.m_container->read(collectionsControllerProvider.notifier());
        auto task = collections->removeTrackFromPlaylist(playlistId, track.id);
        const bool removed = co_await task;
        co_return removed;
    } catch (...) {
        logFallback(std::current_exception());
    }
    // Reached only after a caught failure, since the try block returns on success.
    self.showMessage(MediaLibraryStrings().playlistUpdateFailed());
    co_return false;
}

QCoro::Task<void> TrackWorkflow::toggleFavorite(Track track) const
{
    const TrackWorkflow self = *this;
    try {
        // The direction is decided by the state at the time of the call, not by the caller.
        // Reading it inside the try means that a failure here is reported like a failed change.
        const bool favorite = self.m_container->read(isFavoriteTrackProvider(track.id));
        const std::shared_ptr<CollectionsController> collections =
            self.m_container->read(collectionsControllerProvider.notifier());
        auto task = favorite ? collections->removeFavoriteTrack(track.id) : collections->addFavoriteTrack(track.id);
        co_await task;
    } catch (...) {
        logFallback(std::current_exception());
        self.showMessage(MediaLibraryStrings().playlistUpdateFailed());
    }
}

// Metadata and pages ---------------------------------------------------------

QCoro::Task<void> TrackWorkflow::editMetadata(Track track) const
{
    const TrackWorkflow self = *this;
    if (!self.m_shown)
        co_return;
    // An untitled track starts with an empty title: the placeholder text is
    // never written back as the title.
    const QString title =
        track.title.trimmed().isEmpty() || track.title == Track::untitled ? QString() : track.title;
    // Missing values become empty fields, and the genres are joined into one text: "Rock" and
    // "Pop" are edited as "Rock, Pop" and sent back as that single string.
    TrackMetadataFields prefill{title, track.artist.value_or(QString()), track.album.value_or(QString()),
                                track.genres.join(QStringLiteral(", "))};
    auto dialog = self.m_host->editMetadata(prefill);
    const std::optional<TrackMetadataFields> edited = co_await dialog;
    if (!edited || !self.m_shown)
        co_return;
    // These three fields are sent even when empty, so clearing the artist sends an empty text,
    // whereas a cleared title is left out of the request.
    QJsonObject fields{{QStringLiteral("artist"), edited->artist.trimmed()},
                       {QStringLiteral("album"), edited->album.trimmed()},
                       {QStringLiteral("genre"), edited->genre.trimmed()}};
    // An empty title is no change (the server keeps its title).
    if (!edited->title.trimmed().isEmpty())
        fields.insert(QStringLiteral("title"), edited->title.trimmed());
    try {
        const std::shared_ptr<TracksApi> api = self.m_container->read(tracksApiProvider);
        auto task = api->updateMetadata(track.id, fields);
        co_await task;
        // Both lists are invalidated only after the update has returned; done earlier, a reload
        // could still fetch the old fields. A failed update skips this and leaves the lists alone.
        self.m_container->invalidate(tracksProvider);
        self.m_container->invalidate(paginatedTracksProvider);
        self.showMessage(QStringLiteral("歌曲信息已保存"));
    } catch (...) {
        logFallback(std::current_exception());
        self.showMessage(QStringLiteral("保存歌曲信息失败"));
    }
}

// Sends the whole track along as extra data beside the id in the path, as showInformation does;
// showLyrics passes the id alone.
void TrackWorkflow::scrapeMetadata(const Track& track) const
{
    open(QStringLiteral("/tracks/") + pathSegment(track.id) + QStringLiteral("/scrape"), QVariant::fromValue(track));
}

void TrackWorkflow::showLyrics(const Track& track) const
{
    open(QStringLiteral("/library-lyrics/") + pathSegment(track.id));
}

void TrackWorkflow::showInformation(const Track& track) const
{
    open(QStringLiteral("/tracks/") + pathSegment(track.id) + QStringLiteral("/details"), QVariant::fromValue(track));
}

// A missing or blank artist does nothing, because the route would otherwise end without a name.
// viewAlbum treats the album the same way.
void TrackWorkflow::viewArtist(const Track& track) const
{
    const QString artist = track.artist.value_or(QString()).trimmed();
    if (!artist.isEmpty())
        open(QStringLiteral("/artists/") + pathSegment(artist));
}

void TrackWorkflow::viewAlbum(const Track& track) const
{
    const QString album = track.album.value_or(QString()).trimmed();
    if (!album.isEmpty())
        open(QStringLiteral("/albums/") + pathSegment(album));
}

// Downloads and speakers -----------------------------------------------------

QCoro::Task<void> TrackWorkflow::downloadTrack(Track track) const
{
    const TrackWorkflow self = *this;
    try {
        // A track stored or on its way is left as it is, and the person
        // is told so: a second press used to pass without a word.
        const std::optional<OfflineDownloadTask> existing = self.m_container->read(offlineDownloadTaskProvider(track.id));
        const AppLocalizations& l10n = AppLocalizations::of();
        if (existing && existing->status() == OfflineDownloadStatus::completed) {
            self.showMessage(l10n.text(u"tracks.downloadStored").arg(track.title));
            co_return;
        }
        // No task, or one in a status not tested here or above, falls through to a new download
        // call.
        if (existing && (existing->status() == OfflineDownloadStatus::downloading
                         || existing->status() == OfflineDownloadStatus::queued)) {
            self.showMessage(l10n.text(u"tracks.downloadRunning").arg(track.title));
            co_return;
        }
        const std::shared_ptr<OfflineDownloadsController> downloads =
            self.m_container->read(offlineDownloadsProvider.notifier());
        auto task = downloads->downloadTrack(track);
        co_await task;
        // Shown only once the controller's task has returned without throwing; a failure goes to
        // the catch and its message instead.
        self.showMessage(l10n.text(u"tracks.downloadStarted").arg(track.title));
    } catch (...) {
        logFallback(std::current_exception());
        self.showMessage(QStringLiteral("Download failed."));
    }
}

// Shared by both push actions. The message adds the reason from failureText and carries the plugin
// page, so the person can go from the error to the settings. It is dropped when the page is no
// longer shown.
void TrackWorkflow::showPushFailure(const std::exception_ptr& error) const
{
    if (m_shown)
        m_host->showMessage({QStringLiteral("推送到小爱音箱失败：") + failureText(error), QStringLiteral("检查配置"),
                             kXiaoAiPage, 0, true});
}

QCoro::Task<void> TrackWorkflow::pushTrackToXiaoAi(Track track) const
{
    const TrackWorkflow self = *this;
    try {
        const std::shared_ptr<XiaoAiActions> actions = self.m_container->read(xiaoAiActionsProvider);
        auto task = actions->pushTrack(track);
        co_await task;
    } catch (...) {
        self.showPushFailure(std::current_exception());
        // Leaves here so that the success message cannot follow a failure. That message stands
        // outside the try, so an error while showing it is not reported as a failed push.
        co_return;
    }
    if (self.m_shown)
        self.m_host->showMessage({QStringLiteral("已将《") + track.title + QStringLiteral("》推送到小爱音箱播放"),
                                  QStringLiteral("打开控制"), kXiaoAiPage, 3000, false});
}

QCoro::Task<void> TrackWorkflow::pushTracksToXiaoAi(QList<Track> tracks) const
{
    const TrackWorkflow self = *this;
    // Without this an empty selection would be pushed and then reported as 0 songs.
    if (tracks.isEmpty())
        co_return;
    try {
        const std::shared_ptr<XiaoAiActions> actions = self.m_container->read(xiaoAiActionsProvider);
        auto task = actions->pushTracks(tracks, std::nullopt);
        co_await task;
    } catch (...) {
        self.showPushFailure(std::current_exception());
        co_return;
    }
    // The number is the size of the list handed over, not a count answered by the speaker: a push
    // of 12 tracks that does not throw reports 12.
    if (self.m_shown)
        self.m_host->showMessage({QStringLiteral("已将 ") + QString::number(tracks.size())
                                      + QStringLiteral(" 首歌曲推送到小爱音箱队列"),
                                  QStringLiteral("打开控制"), kXiaoAiPage, 3000, false});
}

} // namespace velorune
