/*
 * Drives the import page: it loads the plug-ins, gets a playlist from a link or a picked file,
 * shows a preview and commits the matched songs. Both sources end in showResult, which stores the
 * whole result that the commit later reads. Public calls start detached coroutines, which run only
 * while the model is attached. Each one takes a liveness token before its first wait and checks it
 * before touching members again, because the page may close meanwhile. One flag keeps link and
 * file imports apart, another keeps commits from overlapping.
 */
#include "features/playlist_import/presentation/playlist_import_page_model.h"

#include "core/async/detached.h"
#include "core/platform/file_picker.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/collections/application/collections_controller.h"
#include "features/collections/presentation/playlist_library_model.h"
#include "features/offline/data/offline_work.h"

#include <QFile>

namespace velorune {

QString playlistImportedMessage(qsizetype count, const QString& playlistName)
{
    // The name goes in last, so a playlist called "%1" is shown as it is and not replaced by the
    // count.
    return QStringLiteral("已导入 %1 首歌曲到「%2」。").arg(count).arg(playlistName);
}

QString playlistImportChooseTargetMessage()
{
    return QStringLiteral("请选择要加入的歌单。");
}

namespace {

// A playlist made on this device carries an id of ours until the server
// has confirmed it.
bool isLocalPlaylistId(const QString& id)
{
    return id.startsWith(QLatin1String("playlist_"));
}

// The file as text, read off the event loop: bytes that are not UTF-8
// become replacement characters; a file over the limit is refused unread.
QCoro::Task<QString> readPickedFile(PickedFile file)
{
    // Shared by the worker and the coroutine, so the text has an owner whichever of them ends
    // first.
    auto content = std::make_shared<QString>();
    auto reading = runOffLoop([file, content] {
        QFile input(file.path);
        if (!input.open(QIODevice::ReadOnly))
            throw FormatError(QStringLiteral("Could not read %1: %2").arg(file.name, input.errorString()));
        const auto tooLarge = [&file] {
            return FormatError(QStringLiteral("「%1」太大：歌单文件不能超过 %2 MB。")
                                   .arg(file.name)
                                   .arg(PlaylistImportPageModel::kMaxFileBytes / (1024 * 1024)));
        };
        // Refuses a file already known to be too large before any of it is loaded into memory.
        if (input.size() > PlaylistImportPageModel::kMaxFileBytes)
            throw tooLarge();
        // A file that grows while it is read is held to the limit too.
        const QByteArray bytes = input.read(PlaylistImportPageModel::kMaxFileBytes + 1);
        // One byte more than the limit was requested: a file of exactly the limit passes, while a
        // longer one shows itself by that extra byte, without being read to its end.
        if (bytes.size() > PlaylistImportPageModel::kMaxFileBytes)
            throw tooLarge();
        *content = QString::fromUtf8(bytes);
    });
    // The text is touched here only after the worker has finished with it, so it needs no lock.
    co_await reading;
    co_return *content;
}

} // namespace

// Each role is a name and a function that reads it from the record. The songs' track ids are no
// role; the commit takes them from the stored result.
PlaylistImportPageModel::PlaylistImportPageModel(QObject* parent)
    : ViewModel(parent)
    , m_plugins({{"pluginId", [](const PlaylistImportProvider& p) { return QVariant(p.id); }},
                 {"displayName", [](const PlaylistImportProvider& p) { return QVariant(p.displayName); }}},
                this)
    , m_songs({{"title", [](const PlaylistImportSong& s) { return QVariant(s.title); }},
               {"artist", [](const PlaylistImportSong& s) { return QVariant(s.artist); }},
               {"matched", [](const PlaylistImportSong& s) { return QVariant(s.matched); }}},
              this)
    , m_targets({{"playlistId", [](const Playlist& p) { return QVariant(p.id); }},
                 {"name", [](const Playlist& p) { return QVariant(p.name); }}},
                this)
{
}

PlaylistImportPageModel::~PlaylistImportPageModel() = default;

void PlaylistImportPageModel::setLinkText(const QString& text)
{
    if (text == m_linkText)
        return;
    m_linkText = text;
    Q_EMIT linkTextChanged();
}

void PlaylistImportPageModel::setPlaylistName(const QString& name)
{
    if (name == m_playlistName)
        return;
    m_playlistName = name;
    Q_EMIT playlistNameChanged();
}

void PlaylistImportPageModel::setAddToExisting(bool add)
{
    if (add == m_addToExisting)
        return;
    m_addToExisting = add;
    Q_EMIT changed();
}

// The target is remembered by id and its row looked up anew, so a reordered playlist list keeps
// the choice. A target no longer listed gives -1.
int PlaylistImportPageModel::targetIndex() const
{
    if (!m_targetPlaylistId)
        return -1;
    for (int row = 0; row < m_targets.size(); ++row) {
        if (m_targets.at(row).id == *m_targetPlaylistId)
            return row;
    }
    return -1;
}

void PlaylistImportPageModel::onAttached()
{
    const auto showTargets = [this](const QList<Playlist>& playlists) {
        m_targets.replace(playlists);
        Q_EMIT changed();
    };
    // The same function fills the list now and refills it whenever the playlists change.
    showTargets(ref().watch(playlistsProvider, showTargets));
    loadProviders();
}

void PlaylistImportPageModel::choosePlugin(int index)
{
    // -1 is allowed and means no plug-in, in which case fetching a link does nothing.
    if (index < -1 || index >= m_plugins.size() || index == m_selectedPlugin)
        return;
    m_selectedPlugin = index;
    Q_EMIT changed();
}

void PlaylistImportPageModel::chooseTarget(int index)
{
    if (index < 0 || index >= m_targets.size())
        return;
    m_targetPlaylistId = m_targets.at(index).id;
    Q_EMIT changed();
}

void PlaylistImportPageModel::holdFailure(const std::exception_ptr& failure)
{
    // Only the text changes; a result fetched earlier stays and can still be committed.
    m_errorText = playlistImportErrorText(failure);
    Q_EMIT changed();
}

void PlaylistImportPageModel::loadProviders()
{
    if (isAttached())
        runDetached(loadProvidersTask(), QStringLiteral("load import plug-ins"));
}

// A failure leaves the plug-ins and the selection as they were and sets only the error text.
QCoro::Task<void> PlaylistImportPageModel::loadProvidersTask()
{
    const LivenessToken alive = liveness();
    m_loadingPlugins = true;
    Q_EMIT changed();
    try {
        auto loading = ref().read(playlistImportApiProvider)->providers();
        const QList<PlaylistImportProvider> plugins = co_await loading;
        // Checked right after the wait: if the model is gone, even clearing the loading flag would
        // touch freed memory.
        if (!alive)
            co_return;
        m_plugins.replace(plugins);
        // The first plug-in is preselected, so a link can be fetched without choosing one.
        m_selectedPlugin = plugins.isEmpty() ? -1 : 0;
        m_errorText.clear();
    } catch (...) {
        if (!alive)
            co_return;
        m_errorText = playlistImportErrorText(std::current_exception());
    }
    m_loadingPlugins = false;
    Q_EMIT changed();
}

void PlaylistImportPageModel::fetchLink()
{
    if (isAttached())
        runDetached(fetchLinkTask(), QStringLiteral("fetch import link"));
}

QCoro::Task<void> PlaylistImportPageModel::fetchLinkTask()
{
    const QString link = trimText(m_linkText);
    // Tested before the flag is set, so leaving here needs no clean-up. The index is checked
    // against the list because it is used to read from it below.
    if (m_busy || m_selectedPlugin < 0 || m_selectedPlugin >= m_plugins.size() || link.isEmpty())
        co_return;
    const LivenessToken alive = liveness();
    // Copied before the wait, as the plug-in list can be replaced while the request runs.
    const QString pluginId = m_plugins.at(m_selectedPlugin).id;
    m_busy = true;
    Q_EMIT changed();
    try {
        auto fetching = ref().read(playlistImportApiProvider)->fetch(pluginId, link);
        const PlaylistImportResult result = co_await fetching;
        if (!alive)
            co_return;
        showResult(result);
    } catch (...) {
        if (!alive)
            co_return;
        holdFailure(std::current_exception());
    }
    // Reached after success and failure alike; otherwise one failed request would block every
    // later import.
    m_busy = false;
    Q_EMIT changed();
}

QStringList PlaylistImportPageModel::fileNameFilters()
{
    return {QStringLiteral("歌单文件 (*.json *.m3u *.m3u8)"), QStringLiteral("所有文件 (*)")};
}

void PlaylistImportPageModel::pickFile()
{
    if (isAttached())
        runDetached(pickFileTask(), QStringLiteral("import playlist file"));
}

QCoro::Task<void> PlaylistImportPageModel::pickFileTask()
{
    if (m_busy)
        co_return;
    const LivenessToken alive = liveness();
    auto picking = ref().read(filePickerProvider)->pickFile(fileNameFilters());
    const std::optional<PickedFile> file = co_await picking;
    // The busy flag is not set while the picker is open, so a link fetch may have started
    // meanwhile; hence the second test. A cancelled pick ends without a message.
    if (!alive || !file || m_busy)
        co_return;
    m_busy = true;
    Q_EMIT changed();
    try {
        auto reading = readPickedFile(*file);
        const QString content = co_await reading;
        // Needed between the two steps as well, because the next one reads a provider through the
        // model.
        if (!alive)
            co_return;
        // The file's name goes along as the playlist name for the server to work with.
        auto parsing = ref().read(playlistImportApiProvider)->parse(content, file->name);
        const PlaylistImportResult result = co_await parsing;
        if (!alive)
            co_return;
        showResult(result);
    } catch (...) {
        if (!alive)
            co_return;
        holdFailure(std::current_exception());
    }
    m_busy = false;
    Q_EMIT changed();
}

void PlaylistImportPageModel::showResult(const PlaylistImportResult& result)
{
    m_result = result;
    // The list gets only the first songs; the commit works on the full result, so songs beyond the
    // preview are imported too.
    m_songs.replace(result.songs.mid(0, kPreviewSongs));
    setPlaylistName(result.name.isEmpty() ? QStringLiteral("导入的歌单") : result.name);
    m_errorText.clear();
    // Every new result starts out as a new playlist, so a target chosen for an earlier import
    // cannot receive this one unnoticed.
    m_addToExisting = false;
    m_targetPlaylistId.reset();
    Q_EMIT changed();
}

void PlaylistImportPageModel::commit()
{
    if (isAttached())
        runDetached(commitTask(), QStringLiteral("commit playlist import"));
}

QCoro::Task<void> PlaylistImportPageModel::commitTask()
{
    if (!m_result || m_committing)
        co_return;
    // Taken before the first wait, so a result that arrives during the commit does not change what
    // is sent or counted.
    const QStringList trackIds = m_result->matchedTrackIds();
    if (trackIds.isEmpty())
        co_return;
    // Asked before the committing flag goes up, so the user can choose a target and try again at
    // once.
    if (m_addToExisting && (!m_targetPlaylistId || m_targetPlaylistId->isEmpty())) {
        Q_EMIT message(playlistImportChooseTargetMessage());
        co_return;
    }
    const LivenessToken alive = liveness();
    m_committing = true;
    Q_EMIT changed();
    const QString typed = trimText(m_playlistName);
    // A name of blanks only falls back to the one that came with the result.
    const QString name = typed.isEmpty() ? m_result->name : typed;
    // Held as shared pointers, so the controller and the api can be used across the waits without
    // going through the model.
    const std::shared_ptr<CollectionsController> collections = ref().read(collectionsControllerProvider.notifier());
    const std::shared_ptr<PlaylistImportApi> api = ref().read(playlistImportApiProvider);
    std::optional<QString> target;
    if (m_addToExisting) {
        // The state shows our id for a playlist made here; the server knows
        // it by its own, which it has only once the creation went out.
        const QString shown = *m_targetPlaylistId;
        // "playlist_7" with no known server id needs a sync first; "42", or a local id already
        // mapped, goes straight on.
        if (!collections->playlistIds().serverIdByLocalId.contains(shown) && isLocalPlaylistId(shown)) {
            auto syncing = collections->sync();
            co_await syncing;
            if (!alive)
                co_return;
        }
        // The id table is read again here, after the sync that may have filled it in.
        target = collections->playlistIds().serverId(shown);
    }
    // Stays empty when the request fails, which skips the sync and the navigation but still lets
    // the flag be cleared below.
    std::optional<PlaylistImportCommit> answer;
    try {
        auto committing = api->commit(name, target, trackIds);
        answer = co_await committing;
    } catch (...) {
        if (!alive)
            co_return;
        Q_EMIT message(playlistImportErrorText(std::current_exception()));
    }
    // Liveness is not tested before this sync: the songs are on the server by now, so the
    // collections are refreshed even if the page has closed. Only the message and the navigation
    // need the model.
    if (answer) {
        auto syncing = collections->sync();
        co_await syncing;
        if (!alive)
            co_return;
        Q_EMIT message(playlistImportedMessage(trackIds.size(), answer->playlistName));
        // The reverse of the lookup above: the server's id is turned into the one the app shows,
        // after the sync has brought the playlist in.
        const QString shownId = collections->playlistIds().localId(answer->playlistId);
        if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
            router->go(playlistLocation(shownId));
    }
    // Tested once more because showing the message or changing the route may have closed the page.
    if (!alive)
        co_return;
    m_committing = false;
    Q_EMIT changed();
}

} // namespace velorune
