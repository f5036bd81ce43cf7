#include "l10n/app_localizations.h"

#include "core/util/errors.h"
#include "l10n/app_localizations_qml.h"

#include <QLocale>

#include <atomic>
#include <initializer_list>
#include <utility>

namespace velorune {
namespace {

struct TableRow {
    QStringView key;
    QStringView text;
};

constexpr TableRow kEnglishTexts[] = {
    {L10nKey::networkRequestFailed, u"Network request failed"},
    {L10nKey::httpStatusSuffix, u" (HTTP %1)"},
    {L10nKey::untitledTrack, u"Untitled track"},
    {L10nKey::unknownArtist, u"Unknown artist"},
    {L10nKey::lyricsOverlayNotesWindows, u"Native Windows transparent lyrics overlay is available."},
    {L10nKey::lyricsOverlayNotesLinux, u"The desktop lyrics overlay is available."},
    {L10nKey::lyricsOverlayNotesAndroid,
     u"Android system lyrics overlay is available after permission is granted."},
    {L10nKey::lyricsOverlayNotesUnsupported,
     u"Lyrics overlay capabilities are not defined for this platform."},
    // The track library (MediaLibraryStrings).
    {u"mediaLibrary.all", u"All"},
    {u"mediaLibrary.allTracks", u"All tracks"},
    {u"mediaLibrary.favorites", u"Favorites"},
    {u"mediaLibrary.downloadedTracks", u"Downloaded"},
    {u"mediaLibrary.albums", u"Albums"},
    {u"mediaLibrary.artists", u"Artists"},
    {u"mediaLibrary.playlists", u"Playlists"},
    {u"mediaLibrary.searchHint", u"Search tracks, artists, or albums"},
    {u"mediaLibrary.noMatchingTracks", u"No matching tracks"},
    {u"mediaLibrary.tryAnotherSearch", u"Try another search or turn off the favorites filter."},
    {u"mediaLibrary.noFavorites", u"No favorites yet"},
    {u"mediaLibrary.noFavoritesMessage", u"Tracks you favorite will appear here."},
    {u"mediaLibrary.noDownloadedTracks", u"No downloaded tracks"},
    {u"mediaLibrary.noDownloadedTracksMessage", u"Downloaded songs will appear here."},
    {u"mediaLibrary.noAlbums", u"No albums available yet."},
    {u"mediaLibrary.noArtists", u"No artists available yet."},
    {u"mediaLibrary.yourLibrary", u"Your library"},
    {u"mediaLibrary.favoritesFirst", u"Favorites appear first"},
    {u"mediaLibrary.sortTracks", u"Sort"},
    {u"mediaLibrary.sortByTitle", u"Song title"},
    {u"mediaLibrary.sortByArtist", u"Artist"},
    {u"mediaLibrary.sortByAlbum", u"Album"},
    {u"mediaLibrary.sortByCreated", u"Date added"},
    {u"mediaLibrary.sortAscending", u"Ascending"},
    {u"mediaLibrary.sortDescending", u"Descending"},
    {u"mediaLibrary.selectAll", u"Select all"},
    {u"mediaLibrary.exitSelection", u"Exit selection"},
    {u"mediaLibrary.downloadSelectedTracks", u"Download selected tracks"},
    {u"mediaLibrary.deleteDownloadedTrack", u"Delete local download"},
    {u"mediaLibrary.moreOptions", u"More options"},
    {u"mediaLibrary.playNow", u"Play now"},
    {u"mediaLibrary.playNext", u"Play next"},
    {u"mediaLibrary.addToQueue", u"Add to queue"},
    {u"mediaLibrary.addToPlaylist", u"Add to playlist"},
    {u"mediaLibrary.viewAlbum", u"View album"},
    {u"mediaLibrary.viewArtist", u"View artist"},
    {u"mediaLibrary.songInformation", u"Song information"},
    {u"mediaLibrary.addFavorite", u"Add to favorites"},
    {u"mediaLibrary.removeFavorite", u"Remove from favorites"},
    {u"mediaLibrary.addedToQueue", u"Added to the queue."},
    {u"mediaLibrary.alreadyInQueue", u"This track is already in the queue."},
    {u"mediaLibrary.queuedNext", u"Will play next."},
    {u"mediaLibrary.alreadyPlaying", u"This track is already playing."},
    {u"mediaLibrary.playlistUpdateFailed", u"Could not update the playlist or favorites."},
    {u"mediaLibrary.trackAddedToPlaylist", u"Added to playlist."},
    {u"mediaLibrary.trackAlreadyInPlaylist", u"This track is already in that playlist."},
    {u"mediaLibrary.noPlaylists", u"No playlists yet."},
    {u"mediaLibrary.newPlaylist", u"New playlist"},
    {u"mediaLibrary.playlistName", u"Playlist name"},
    {u"mediaLibrary.create", u"Create"},
    {u"mediaLibrary.cancel", u"Cancel"},
    {u"mediaLibrary.playAlbum", u"Play album"},
    {u"mediaLibrary.playArtist", u"Play artist"},
    {u"mediaLibrary.noTracksInAlbum", u"No playable tracks in this album."},
    {u"mediaLibrary.noTracksByArtist", u"No playable tracks for this artist."},
    {u"mediaLibrary.unknownAlbum", u"Unknown album"},
    {u"mediaLibrary.title", u"Title"},
    {u"mediaLibrary.genre", u"Genre"},
    {u"mediaLibrary.duration", u"Duration"},
    {u"mediaLibrary.fileType", u"File type"},
    {u"mediaLibrary.averageBitrate", u"Average bitrate"},
    {u"mediaLibrary.sampleRate", u"Sample rate"},
    {u"mediaLibrary.path", u"File path"},
    {u"mediaLibrary.identifier", u"Track ID"},
    {u"mediaLibrary.queue", u"Queue"},
    {u"mediaLibrary.clearQueue", u"Clear queue"},
    {u"mediaLibrary.removeFromQueue", u"Remove from queue"},
    {u"mediaLibrary.emptyQueueMessage", u"Your queue is waiting for a track."},
    {u"mediaLibrary.playPlaylist", u"Play playlist"},
    {u"mediaLibrary.deletePlaylist", u"Delete playlist"},
    {u"mediaLibrary.deletePlaylistPrompt", u"Delete this playlist? Your songs will not be deleted."},
    {u"mediaLibrary.delete", u"Delete"},
    {u"mediaLibrary.noPlaylistTracks", u"No playable tracks in this playlist."},
    {u"mediaLibrary.trackCount.one", u"%1 track"},
    {u"mediaLibrary.trackCount.other", u"%1 tracks"},
    {u"mediaLibrary.albumCount.one", u"%1 album"},
    {u"mediaLibrary.albumCount.other", u"%1 albums"},
    {u"mediaLibrary.queueSummary.one", u"%1 track · drag to reorder"},
    {u"mediaLibrary.queueSummary.other", u"%1 tracks · drag to reorder"},
    {u"mediaLibrary.selectedTracks", u"%1 selected"},
    {u"mediaLibrary.selectionSummary", u"%1 tracks · %2 selected"},
    {u"mediaLibrary.batchOperationCompleted", u"Completed: %1/%2"},
    {u"mediaLibrary.batchDownloadQueued", u"Added to download queue: %1/%2"},
    {u"mediaLibrary.batchSkipped", u", skipped %1"},
    {u"mediaLibrary.batchFailed", u", failed %1"},
    // The queue panel.
    {u"queue.reorder", u"Move up or down"},
    {u"queue.moveUp", u"Move up"},
    {u"queue.moveDown", u"Move down"},
    // The player page.
    {u"player.trackDetails", u"Track details"},
    {u"player.showLyrics", u"Show lyrics"},
    // Pages, as a screen reader names them.
    {u"page.tracks", u"Tracks"},
    {u"page.discover", u"Discover"},
    {u"page.folders", u"Folders"},
};

constexpr TableRow kChineseTexts[] = {
    {L10nKey::networkRequestFailed, u"网络请求失败"},
    {L10nKey::httpStatusSuffix, u"（HTTP 状态码 %1）"},
    {L10nKey::untitledTrack, u"未命名曲目"},
    {L10nKey::unknownArtist, u"未知艺人"},
    {L10nKey::lyricsOverlayNotesWindows, u"Windows 原生透明歌词悬浮窗已可用。"},
    {L10nKey::lyricsOverlayNotesLinux, u"桌面歌词悬浮窗已可用。"},
    {L10nKey::lyricsOverlayNotesAndroid, u"授予权限后可使用 Android 系统歌词悬浮窗。"},
    {L10nKey::lyricsOverlayNotesUnsupported, u"当前平台未定义歌词悬浮窗能力。"},
    // The track library (MediaLibraryStrings).
    {u"mediaLibrary.all", u"全部"},
    {u"mediaLibrary.allTracks", u"全部曲目"},
    {u"mediaLibrary.favorites", u"收藏"},
    {u"mediaLibrary.downloadedTracks", u"下载"},
    {u"mediaLibrary.albums", u"专辑"},
    {u"mediaLibrary.artists", u"艺术家"},
    {u"mediaLibrary.playlists", u"歌单"},
    {u"mediaLibrary.searchHint", u"搜索曲目、歌手或专辑"},
    {u"mediaLibrary.noMatchingTracks", u"没有匹配的曲目"},
    {u"mediaLibrary.tryAnotherSearch", u"试试其他关键词，或关闭收藏筛选。"},
    {u"mediaLibrary.noFavorites", u"暂无收藏"},
    {u"mediaLibrary.noFavoritesMessage", u"收藏的曲目会显示在这里。"},
    {u"mediaLibrary.noDownloadedTracks", u"暂无已下载歌曲"},
    {u"mediaLibrary.noDownloadedTracksMessage", u"已下载的歌曲会显示在这里。"},
    {u"mediaLibrary.noAlbums", u"还没有带专辑信息的曲目。"},
    {u"mediaLibrary.noArtists", u"还没有带艺术家信息的曲目。"},
    {u"mediaLibrary.yourLibrary", u"你的媒体库"},
    {u"mediaLibrary.favoritesFirst", u"收藏曲目优先显示"},
    {u"mediaLibrary.sortTracks", u"排序"},
    {u"mediaLibrary.sortByTitle", u"歌曲名"},
    {u"mediaLibrary.sortByArtist", u"艺术家"},
    {u"mediaLibrary.sortByAlbum", u"专辑"},
    {u"mediaLibrary.sortByCreated", u"创建时间"},
    {u"mediaLibrary.sortAscending", u"升序"},
    {u"mediaLibrary.sortDescending", u"降序"},
    {u"mediaLibrary.selectAll", u"全选"},
    {u"mediaLibrary.exitSelection", u"退出选择"},
    {u"mediaLibrary.downloadSelectedTracks", u"下载所选歌曲"},
    {u"mediaLibrary.deleteDownloadedTrack", u"删除本地下载"},
    {u"mediaLibrary.moreOptions", u"更多操作"},
    {u"mediaLibrary.playNow", u"现在播放"},
    {u"mediaLibrary.playNext", u"下一首播放"},
    {u"mediaLibrary.addToQueue", u"加入队列"},
    {u"mediaLibrary.addToPlaylist", u"加入歌单"},
    {u"mediaLibrary.viewAlbum", u"查看专辑"},
    {u"mediaLibrary.viewArtist", u"查看艺术家"},
    {u"mediaLibrary.songInformation", u"歌曲信息"},
    {u"mediaLibrary.addFavorite", u"收藏"},
    {u"mediaLibrary.removeFavorite", u"取消收藏"},
    {u"mediaLibrary.addedToQueue", u"已加入播放队列。"},
    {u"mediaLibrary.alreadyInQueue", u"这首歌已在播放队列中。"},
    {u"mediaLibrary.queuedNext", u"已设为下一首播放。"},
    {u"mediaLibrary.alreadyPlaying", u"这首歌正在播放。"},
    {u"mediaLibrary.playlistUpdateFailed", u"无法更新歌单或收藏。"},
    {u"mediaLibrary.trackAddedToPlaylist", u"已添加到歌单。"},
    {u"mediaLibrary.trackAlreadyInPlaylist", u"这首歌已在该歌单中。"},
    {u"mediaLibrary.noPlaylists", u"还没有自定义歌单。"},
    {u"mediaLibrary.newPlaylist", u"新建歌单"},
    {u"mediaLibrary.playlistName", u"歌单名称"},
    {u"mediaLibrary.create", u"创建"},
    {u"mediaLibrary.cancel", u"取消"},
    {u"mediaLibrary.playAlbum", u"播放专辑"},
    {u"mediaLibrary.playArtist", u"播放艺术家"},
    {u"mediaLibrary.noTracksInAlbum", u"这个专辑中没有可播放的曲目。"},
    {u"mediaLibrary.noTracksByArtist", u"这个艺术家没有可播放的曲目。"},
    {u"mediaLibrary.unknownAlbum", u"未知专辑"},
    {u"mediaLibrary.title", u"标题"},
    {u"mediaLibrary.genre", u"流派"},
    {u"mediaLibrary.duration", u"时长"},
    {u"mediaLibrary.fileType", u"文件类型"},
    {u"mediaLibrary.averageBitrate", u"平均码率"},
    {u"mediaLibrary.sampleRate", u"采样率"},
    {u"mediaLibrary.path", u"文件路径"},
    {u"mediaLibrary.identifier", u"曲目 ID"},
    {u"mediaLibrary.queue", u"播放队列"},
    {u"mediaLibrary.clearQueue", u"清空队列"},
    {u"mediaLibrary.removeFromQueue", u"从队列移除"},
    {u"mediaLibrary.emptyQueueMessage", u"播放队列还是空的。"},
    {u"mediaLibrary.playPlaylist", u"播放歌单"},
    {u"mediaLibrary.deletePlaylist", u"删除歌单"},
    {u"mediaLibrary.deletePlaylistPrompt", u"确定要删除这个歌单吗？歌曲不会被删除。"},
    {u"mediaLibrary.delete", u"删除"},
    {u"mediaLibrary.noPlaylistTracks", u"这个歌单中还没有可播放的曲目。"},
    {u"mediaLibrary.trackCount.one", u"%1 首歌曲"},
    {u"mediaLibrary.trackCount.other", u"%1 首歌曲"},
    {u"mediaLibrary.albumCount.one", u"%1 张专辑"},
    {u"mediaLibrary.albumCount.other", u"%1 张专辑"},
    {u"mediaLibrary.queueSummary.one", u"%1 首歌曲 · 拖动可排序"},
    {u"mediaLibrary.queueSummary.other", u"%1 首歌曲 · 拖动可排序"},
    {u"mediaLibrary.selectedTracks", u"已选 %1 首"},
    {u"mediaLibrary.selectionSummary", u"%1 首歌曲 · 已选 %2 首"},
    {u"mediaLibrary.batchOperationCompleted", u"已完成：%1/%2"},
    {u"mediaLibrary.batchDownloadQueued", u"已加入下载队列：%1/%2"},
    {u"mediaLibrary.batchSkipped", u"，跳过 %1 首"},
    {u"mediaLibrary.batchFailed", u"，失败 %1 首"},
    // The queue panel.
    {u"queue.reorder", u"上移或下移"},
    {u"queue.moveUp", u"上移"},
    {u"queue.moveDown", u"下移"},
    // The player page.
    {u"player.trackDetails", u"曲目详情"},
    {u"player.showLyrics", u"显示歌词"},
    // Pages, as a screen reader names them.
    {u"page.tracks", u"曲库"},
    {u"page.discover", u"发现"},
    {u"page.folders", u"按目录浏览"},
};

template <std::size_t N>
QHash<QString, QString> makeTable(const TableRow (&rows)[N])
{
    QHash<QString, QString> table;
    table.reserve(qsizetype(N));
    for (const auto& row : rows)
        table.insert(row.key.toString(), row.text.toString());
    return table;
}

std::atomic<const AppLocalizations*> g_current{nullptr};
std::function<QStringList()> g_systemLanguagesSource;

QStringList systemPreferredLanguages()
{
    return g_systemLanguagesSource ? g_systemLanguagesSource() : QLocale::system().uiLanguages();
}

// Stores `next` as the active localisation; true when that changed it.
bool exchangeCurrent(const AppLocalizations* next)
{
    return g_current.exchange(next) != next;
}

} // namespace

std::optional<AppLanguage> appLanguageOfLocale(QStringView localeName)
{
    // The language subtag ends at the first separator of a BCP 47 tag or a POSIX
    // locale name. Replacing deprecated codes ("iw", "in", ...) is left out: none
    // of those replacements yields "en" or "zh".
    qsizetype end = 0;
    while (end < localeName.size()) {
        const QChar ch = localeName[end];
        if (ch == u'-' || ch == u'_' || ch == u'.' || ch == u'@')
            break;
        ++end;
    }
    const QStringView language = localeName.first(end);
    if (language.compare(u"en", Qt::CaseInsensitive) == 0)
        return AppLanguage::english;
    if (language.compare(u"zh", Qt::CaseInsensitive) == 0)
        return AppLanguage::chinese;
    return std::nullopt;
}

AppLanguage resolveAppLanguage(const QStringList& preferredLanguages)
{
    for (const QString& name : preferredLanguages) {
        if (const auto language = appLanguageOfLocale(name))
            return *language;
    }
    return AppLanguage::english;
}

AppLocalizations::AppLocalizations(AppLanguage language, QString localeName, Table texts)
    : m_language(language), m_localeName(std::move(localeName)), m_texts(std::move(texts))
{
}

bool AppLocalizations::hasText(QStringView key) const
{
    return m_texts.contains(key.toString());
}

QString AppLocalizations::text(QStringView key) const
{
    const auto it = m_texts.constFind(key.toString());
    if (it == m_texts.cend())
        throw ArgumentError(QStringLiteral("Unknown localisation key \"%1\"").arg(key));
    return *it;
}

QStringList AppLocalizations::keys() const
{
    return m_texts.keys();
}

const AppLocalizations& AppLocalizations::of()
{
    if (const auto* current = g_current.load())
        return *current;
    const auto* chosen = &forLanguage(resolveAppLanguage(systemPreferredLanguages()));
    const AppLocalizations* expected = nullptr;
    // Another thread may have chosen first; its choice stands.
    if (!g_current.compare_exchange_strong(expected, chosen))
        return *expected;
    return *chosen;
}

const AppLocalizations& AppLocalizations::forLanguage(AppLanguage language)
{
    static const AppLocalizationsEn english;
    static const AppLocalizationsZh chinese;
    return language == AppLanguage::chinese ? static_cast<const AppLocalizations&>(chinese)
                                            : static_cast<const AppLocalizations&>(english);
}

void AppLocalizations::setCurrent(AppLanguage language)
{
    if (exchangeCurrent(&forLanguage(language)))
        AppLocalizationsQml::announceLanguageChange();
}

void AppLocalizations::chooseFromSystem()
{
    setCurrent(resolveAppLanguage(systemPreferredLanguages()));
}

void AppLocalizations::setSystemLanguagesSource(std::function<QStringList()> source)
{
    g_systemLanguagesSource = std::move(source);
}

AppLocalizationsEn::AppLocalizationsEn()
    : AppLocalizations(AppLanguage::english, QStringLiteral("en"), makeTable(kEnglishTexts))
{
}

AppLocalizationsZh::AppLocalizationsZh()
    : AppLocalizations(AppLanguage::chinese, QStringLiteral("zh"), makeTable(kChineseTexts))
{
}

const AppLocalizations& lookupAppLocalizations(QStringView locale)
{
    const auto language = appLanguageOfLocale(locale);
    if (!language)
        throw ArgumentError(QStringLiteral("Unsupported locale \"%1\"").arg(locale));
    return AppLocalizations::forLanguage(*language);
}

} // namespace velorune
