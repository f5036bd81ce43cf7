// The texts of the track library in both languages.

#include "l10n/media_library_strings.h"
#include "support/test_registry.h"

#include <QTest>

#include <functional>

using namespace velorune;

namespace {

// Checks the wording of MediaLibraryStrings in both languages, text by text. Texts without
// arguments are listed twice, once in a map from name to member function and once as a row with
// the expected wording; the test joins the two by the name. Counted texts carry a small callable
// in the row instead, since their methods take numbers. Both kinds are evaluated against the
// Chinese and the English table passed explicitly, and the last test covers the constructor that
// takes the active language.
const AppLocalizations& english()
{
    return AppLocalizations::forLanguage(AppLanguage::english);
}

// Counterpart of english(); neither one touches the active language, so tests using them need no
// ScopedAppLanguage.
const AppLocalizations& chinese()
{
    return AppLocalizations::forLanguage(AppLanguage::chinese);
}

using Member = std::function<QString(const MediaLibraryStrings&)>;

// Every fixed member by its name.
const QHash<QString, Member>& members()
{
    // Built on first use and kept until the program ends. std::function lets a pointer to a const
    // member function be called with the object as its argument, so these entries and the lambdas
    // of countedTexts_data share one type. The names must match the "member" column of
    // fixedTexts_data exactly.
    static const QHash<QString, Member> table{
        {"all", &MediaLibraryStrings::all},
        {"allTracks", &MediaLibraryStrings::allTracks},
        {"favorites", &MediaLibraryStrings::favorites},
        {"downloadedTracks", &MediaLibraryStrings::downloadedTracks},
        {"albums", &MediaLibraryStrings::albums},
        {"artists", &MediaLibraryStrings::artists},
        {"playlists", &MediaLibraryStrings::playlists},
        {"searchHint", &MediaLibraryStrings::searchHint},
        {"noMatchingTracks", &MediaLibraryStrings::noMatchingTracks},
        {"tryAnotherSearch", &MediaLibraryStrings::tryAnotherSearch},
        {"noFavorites", &MediaLibraryStrings::noFavorites},
        {"noFavoritesMessage", &MediaLibraryStrings::noFavoritesMessage},
        {"noDownloadedTracks", &MediaLibraryStrings::noDownloadedTracks},
        {"noDownloadedTracksMessage", &MediaLibraryStrings::noDownloadedTracksMessage},
        {"noAlbums", &MediaLibraryStrings::noAlbums},
        {"noArtists", &MediaLibraryStrings::noArtists},
        {"yourLibrary", &MediaLibraryStrings::yourLibrary},
        {"favoritesFirst", &MediaLibraryStrings::favoritesFirst},
        {"sortTracks", &MediaLibraryStrings::sortTracks},
        {"sortByTitle", &MediaLibraryStrings::sortByTitle},
        {"sortByArtist", &MediaLibraryStrings::sortByArtist},
        {"sortByAlbum", &MediaLibraryStrings::sortByAlbum},
        {"sortByCreated", &MediaLibraryStrings::sortByCreated},
        {"sortAscending", &MediaLibraryStrings::sortAscending},
        {"sortDescending", &MediaLibraryStrings::sortDescending},
        {"selectAll", &MediaLibraryStrings::selectAll},
        {"exitSelection", &MediaLibraryStrings::exitSelection},
        {"downloadSelectedTracks", &MediaLibraryStrings::downloadSelectedTracks},
        {"deleteDownloadedTrack", &MediaLibraryStrings::deleteDownloadedTrack},
        {"moreOptions", &MediaLibraryStrings::moreOptions},
        {"playNow", &MediaLibraryStrings::playNow},
        {"playNext", &MediaLibraryStrings::playNext},
        {"addToQueue", &MediaLibraryStrings::addToQueue},
        {"addToPlaylist", &MediaLibraryStrings::addToPlaylist},
        {"viewAlbum", &MediaLibraryStrings::viewAlbum},
        {"viewArtist", &MediaLibraryStrings::viewArtist},
        {"songInformation", &MediaLibraryStrings::songInformation},
        {"addFavorite", &MediaLibraryStrings::addFavorite},
        {"removeFavorite", &MediaLibraryStrings::removeFavorite},
        {"addedToQueue", &MediaLibraryStrings::addedToQueue},
        {"alreadyInQueue", &MediaLibraryStrings::alreadyInQueue},
        {"queuedNext", &MediaLibraryStrings::queuedNext},
        {"alreadyPlaying", &MediaLibraryStrings::alreadyPlaying},
        {"playlistUpdateFailed", &MediaLibraryStrings::playlistUpdateFailed},
        {"trackAddedToPlaylist", &MediaLibraryStrings::trackAddedToPlaylist},
        {"trackAlreadyInPlaylist", &MediaLibraryStrings::trackAlreadyInPlaylist},
        {"noPlaylists", &MediaLibraryStrings::noPlaylists},
        {"newPlaylist", &MediaLibraryStrings::newPlaylist},
        {"playlistName", &MediaLibraryStrings::playlistName},
        {"create", &MediaLibraryStrings::create},
        {"cancel", &MediaLibraryStrings::cancel},
        {"playAlbum", &MediaLibraryStrings::playAlbum},
        {"playArtist", &MediaLibraryStrings::playArtist},
        {"noTracksInAlbum", &MediaLibraryStrings::noTracksInAlbum},
        {"noTracksByArtist", &MediaLibraryStrings::noTracksByArtist},
        {"unknownAlbum", &MediaLibraryStrings::unknownAlbum},
        {"title", &MediaLibraryStrings::title},
        {"genre", &MediaLibraryStrings::genre},
        {"duration", &MediaLibraryStrings::duration},
        {"fileType", &MediaLibraryStrings::fileType},
        {"averageBitrate", &MediaLibraryStrings::averageBitrate},
        {"sampleRate", &MediaLibraryStrings::sampleRate},
        {"path", &MediaLibraryStrings::path},
        {"identifier", &MediaLibraryStrings::identifier},
        {"queue", &MediaLibraryStrings::queue},
        {"clearQueue", &MediaLibraryStrings::clearQueue},
        {"removeFromQueue", &MediaLibraryStrings::removeFromQueue},
        {"emptyQueueMessage", &MediaLibraryStrings::emptyQueueMessage},
        {"playPlaylist", &MediaLibraryStrings::playPlaylist},
        {"deletePlaylist", &MediaLibraryStrings::deletePlaylist},
        {"deletePlaylistPrompt", &MediaLibraryStrings::deletePlaylistPrompt},
        {"deleteAction", &MediaLibraryStrings::deleteAction},
        {"noPlaylistTracks", &MediaLibraryStrings::noPlaylistTracks},
        {"unknownArtist", &MediaLibraryStrings::unknownArtist},
    };
    // Returning a reference is fine because the table is static; callers do not copy the whole
    // map.
    return table;
}

} // namespace

// Needed for the "text" column of countedTexts_data, which stores a callable in the test table.
Q_DECLARE_METATYPE(Member)

class MediaLibraryStringsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row names a member and gives its Chinese and then its English wording. A new text needs
    // an entry in members() as well as a row here: a row without an entry fails, but an entry
    // without a row goes unnoticed.
    void fixedTexts_data()
    {
        // The name is stored as a plain string and not as a callable, so a failed lookup can print
        // it.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        // "All" on its own and "All tracks" in the next row are separate texts, so changing one
        // must not alter the other.
        QTest::newRow("all") << QStringLiteral("all") << QStringLiteral("全部") << QStringLiteral("All");
        QTest::newRow("allTracks") << QStringLiteral("allTracks") << QStringLiteral("全部曲目") << QStringLiteral("All tracks");
        // Chinese uses the same word for this heading and for the addFavorite action, while
        // English tells them apart: "Favorites" and "Add to favorites". The two members therefore
        // cannot share one text.
        QTest::newRow("favorites") << QStringLiteral("favorites") << QStringLiteral("收藏") << QStringLiteral("Favorites");
        // English describes the state of the tracks, "Downloaded", where Chinese has the shorter
        // word for download.
        QTest::newRow("downloadedTracks") << QStringLiteral("downloadedTracks") << QStringLiteral("下载") << QStringLiteral("Downloaded");
        // The plural heading. sortByAlbum has the same Chinese word but the singular "Album" in
        // English, so the two need separate members.
        QTest::newRow("albums") << QStringLiteral("albums") << QStringLiteral("专辑") << QStringLiteral("Albums");
        // Another pair that differs in English alone: "Artists" here and "Artist" in sortByArtist.
        QTest::newRow("artists") << QStringLiteral("artists") << QStringLiteral("艺术家") << QStringLiteral("Artists");
        QTest::newRow("playlists") << QStringLiteral("playlists") << QStringLiteral("歌单") << QStringLiteral("Playlists");
        // Chinese names singers here, with a different word from the one the artists heading uses;
        // the comparison is exact, so the difference has to be kept.
        QTest::newRow("searchHint") << QStringLiteral("searchHint") << QStringLiteral("搜索曲目、歌手或专辑") << QStringLiteral("Search tracks, artists, or albums");
        QTest::newRow("noMatchingTracks") << QStringLiteral("noMatchingTracks") << QStringLiteral("没有匹配的曲目") << QStringLiteral("No matching tracks");
        // The advice mentions the favorites filter, because that filter can also be what leaves
        // the list empty.
        QTest::newRow("tryAnotherSearch") << QStringLiteral("tryAnotherSearch") << QStringLiteral("试试其他关键词，或关闭收藏筛选。") << QStringLiteral("Try another search or turn off the favorites filter.");
        // A short heading without a full stop; the row after it holds the sentence that explains
        // it. The pair for downloaded tracks is built the same way.
        QTest::newRow("noFavorites") << QStringLiteral("noFavorites") << QStringLiteral("暂无收藏") << QStringLiteral("No favorites yet");
        QTest::newRow("noFavoritesMessage") << QStringLiteral("noFavoritesMessage") << QStringLiteral("收藏的曲目会显示在这里。") << QStringLiteral("Tracks you favorite will appear here.");
        QTest::newRow("noDownloadedTracks") << QStringLiteral("noDownloadedTracks") << QStringLiteral("暂无已下载歌曲") << QStringLiteral("No downloaded tracks");
        QTest::newRow("noDownloadedTracksMessage") << QStringLiteral("noDownloadedTracksMessage") << QStringLiteral("已下载的歌曲会显示在这里。") << QStringLiteral("Downloaded songs will appear here.");
        // The languages differ in meaning as well as words: Chinese says that no track carries
        // album information, English that no albums are available. The row for artists differs in
        // the same way.
        QTest::newRow("noAlbums") << QStringLiteral("noAlbums") << QStringLiteral("还没有带专辑信息的曲目。") << QStringLiteral("No albums available yet.");
        QTest::newRow("noArtists") << QStringLiteral("noArtists") << QStringLiteral("还没有带艺术家信息的曲目。") << QStringLiteral("No artists available yet.");
        QTest::newRow("yourLibrary") << QStringLiteral("yourLibrary") << QStringLiteral("你的媒体库") << QStringLiteral("Your library");
        QTest::newRow("favoritesFirst") << QStringLiteral("favoritesFirst") << QStringLiteral("收藏曲目优先显示") << QStringLiteral("Favorites appear first");
        QTest::newRow("sortTracks") << QStringLiteral("sortTracks") << QStringLiteral("排序") << QStringLiteral("Sort");
        // Chinese says "song name" here but uses the general word for title in the "title" row;
        // English likewise has "Song title" and "Title".
        QTest::newRow("sortByTitle") << QStringLiteral("sortByTitle") << QStringLiteral("歌曲名") << QStringLiteral("Song title");
        QTest::newRow("sortByArtist") << QStringLiteral("sortByArtist") << QStringLiteral("艺术家") << QStringLiteral("Artist");
        QTest::newRow("sortByAlbum") << QStringLiteral("sortByAlbum") << QStringLiteral("专辑") << QStringLiteral("Album");
        // Chinese speaks of the creation time and English of the date added, so neither is a
        // literal translation of the other.
        QTest::newRow("sortByCreated") << QStringLiteral("sortByCreated") << QStringLiteral("创建时间") << QStringLiteral("Date added");
        QTest::newRow("sortAscending") << QStringLiteral("sortAscending") << QStringLiteral("升序") << QStringLiteral("Ascending");
        QTest::newRow("sortDescending") << QStringLiteral("sortDescending") << QStringLiteral("降序") << QStringLiteral("Descending");
        QTest::newRow("selectAll") << QStringLiteral("selectAll") << QStringLiteral("全选") << QStringLiteral("Select all");
        QTest::newRow("exitSelection") << QStringLiteral("exitSelection") << QStringLiteral("退出选择") << QStringLiteral("Exit selection");
        QTest::newRow("downloadSelectedTracks") << QStringLiteral("downloadSelectedTracks") << QStringLiteral("下载所选歌曲") << QStringLiteral("Download selected tracks");
        // Speaks of the local download, so it does not read like deletePlaylist or the bare
        // deleteAction.
        QTest::newRow("deleteDownloadedTrack") << QStringLiteral("deleteDownloadedTrack") << QStringLiteral("删除本地下载") << QStringLiteral("Delete local download");
        QTest::newRow("moreOptions") << QStringLiteral("moreOptions") << QStringLiteral("更多操作") << QStringLiteral("More options");
        // The labels of actions, from here to removeFavorite, have no full stop; the messages that
        // report an outcome do.
        QTest::newRow("playNow") << QStringLiteral("playNow") << QStringLiteral("现在播放") << QStringLiteral("Play now");
        QTest::newRow("playNext") << QStringLiteral("playNext") << QStringLiteral("下一首播放") << QStringLiteral("Play next");
        QTest::newRow("addToQueue") << QStringLiteral("addToQueue") << QStringLiteral("加入队列") << QStringLiteral("Add to queue");
        QTest::newRow("addToPlaylist") << QStringLiteral("addToPlaylist") << QStringLiteral("加入歌单") << QStringLiteral("Add to playlist");
        QTest::newRow("viewAlbum") << QStringLiteral("viewAlbum") << QStringLiteral("查看专辑") << QStringLiteral("View album");
        QTest::newRow("viewArtist") << QStringLiteral("viewArtist") << QStringLiteral("查看艺术家") << QStringLiteral("View artist");
        QTest::newRow("songInformation") << QStringLiteral("songInformation") << QStringLiteral("歌曲信息") << QStringLiteral("Song information");
        QTest::newRow("addFavorite") << QStringLiteral("addFavorite") << QStringLiteral("收藏") << QStringLiteral("Add to favorites");
        QTest::newRow("removeFavorite") << QStringLiteral("removeFavorite") << QStringLiteral("取消收藏") << QStringLiteral("Remove from favorites");
        // The outcome of addToQueue. The next row is the reply for a track that the queue already
        // holds.
        QTest::newRow("addedToQueue") << QStringLiteral("addedToQueue") << QStringLiteral("已加入播放队列。") << QStringLiteral("Added to the queue.");
        QTest::newRow("alreadyInQueue") << QStringLiteral("alreadyInQueue") << QStringLiteral("这首歌已在播放队列中。") << QStringLiteral("This track is already in the queue.");
        // Goes with playNext, as alreadyPlaying in the next row covers a track that is being
        // played at that moment.
        QTest::newRow("queuedNext") << QStringLiteral("queuedNext") << QStringLiteral("已设为下一首播放。") << QStringLiteral("Will play next.");
        QTest::newRow("alreadyPlaying") << QStringLiteral("alreadyPlaying") << QStringLiteral("这首歌正在播放。") << QStringLiteral("This track is already playing.");
        // One message serves both playlists and favorites, so the wording has to name both.
        QTest::newRow("playlistUpdateFailed") << QStringLiteral("playlistUpdateFailed") << QStringLiteral("无法更新歌单或收藏。") << QStringLiteral("Could not update the playlist or favorites.");
        QTest::newRow("trackAddedToPlaylist") << QStringLiteral("trackAddedToPlaylist") << QStringLiteral("已添加到歌单。") << QStringLiteral("Added to playlist.");
        // Says "that playlist" where the queue's message says "the queue", since there can be
        // several playlists.
        QTest::newRow("trackAlreadyInPlaylist") << QStringLiteral("trackAlreadyInPlaylist") << QStringLiteral("这首歌已在该歌单中。") << QStringLiteral("This track is already in that playlist.");
        // Chinese says that there are no custom playlists yet, English just that there are none.
        QTest::newRow("noPlaylists") << QStringLiteral("noPlaylists") << QStringLiteral("还没有自定义歌单。") << QStringLiteral("No playlists yet.");
        QTest::newRow("newPlaylist") << QStringLiteral("newPlaylist") << QStringLiteral("新建歌单") << QStringLiteral("New playlist");
        QTest::newRow("playlistName") << QStringLiteral("playlistName") << QStringLiteral("歌单名称") << QStringLiteral("Playlist name");
        QTest::newRow("create") << QStringLiteral("create") << QStringLiteral("创建") << QStringLiteral("Create");
        QTest::newRow("cancel") << QStringLiteral("cancel") << QStringLiteral("取消") << QStringLiteral("Cancel");
        QTest::newRow("playAlbum") << QStringLiteral("playAlbum") << QStringLiteral("播放专辑") << QStringLiteral("Play album");
        QTest::newRow("playArtist") << QStringLiteral("playArtist") << QStringLiteral("播放艺术家") << QStringLiteral("Play artist");
        // Three similar messages, for an album, an artist and a playlist, name what was opened.
        // They speak of playable tracks, which is narrower than saying that it holds no tracks.
        QTest::newRow("noTracksInAlbum") << QStringLiteral("noTracksInAlbum") << QStringLiteral("这个专辑中没有可播放的曲目。") << QStringLiteral("No playable tracks in this album.");
        QTest::newRow("noTracksByArtist") << QStringLiteral("noTracksByArtist") << QStringLiteral("这个艺术家没有可播放的曲目。") << QStringLiteral("No playable tracks for this artist.");
        QTest::newRow("unknownAlbum") << QStringLiteral("unknownAlbum") << QStringLiteral("未知专辑") << QStringLiteral("Unknown album");
        QTest::newRow("title") << QStringLiteral("title") << QStringLiteral("标题") << QStringLiteral("Title");
        QTest::newRow("genre") << QStringLiteral("genre") << QStringLiteral("流派") << QStringLiteral("Genre");
        QTest::newRow("duration") << QStringLiteral("duration") << QStringLiteral("时长") << QStringLiteral("Duration");
        QTest::newRow("fileType") << QStringLiteral("fileType") << QStringLiteral("文件类型") << QStringLiteral("File type");
        QTest::newRow("averageBitrate") << QStringLiteral("averageBitrate") << QStringLiteral("平均码率") << QStringLiteral("Average bitrate");
        QTest::newRow("sampleRate") << QStringLiteral("sampleRate") << QStringLiteral("采样率") << QStringLiteral("Sample rate");
        QTest::newRow("path") << QStringLiteral("path") << QStringLiteral("文件路径") << QStringLiteral("File path");
        // The member is called identifier, but what is shown is "Track ID" in both languages, with
        // the abbreviation left in Latin letters in Chinese.
        QTest::newRow("identifier") << QStringLiteral("identifier") << QStringLiteral("曲目 ID") << QStringLiteral("Track ID");
        QTest::newRow("queue") << QStringLiteral("queue") << QStringLiteral("播放队列") << QStringLiteral("Queue");
        QTest::newRow("clearQueue") << QStringLiteral("clearQueue") << QStringLiteral("清空队列") << QStringLiteral("Clear queue");
        QTest::newRow("removeFromQueue") << QStringLiteral("removeFromQueue") << QStringLiteral("从队列移除") << QStringLiteral("Remove from queue");
        // The English line is a freer wording: Chinese states that the queue is still empty,
        // English that it is waiting for a track.
        QTest::newRow("emptyQueueMessage") << QStringLiteral("emptyQueueMessage") << QStringLiteral("播放队列还是空的。") << QStringLiteral("Your queue is waiting for a track.");
        QTest::newRow("playPlaylist") << QStringLiteral("playPlaylist") << QStringLiteral("播放歌单") << QStringLiteral("Play playlist");
        QTest::newRow("deletePlaylist") << QStringLiteral("deletePlaylist") << QStringLiteral("删除歌单") << QStringLiteral("Delete playlist");
        // The question and the assurance that the songs are kept form one text, so both sentences
        // change together.
        QTest::newRow("deletePlaylistPrompt") << QStringLiteral("deletePlaylistPrompt") << QStringLiteral("确定要删除这个歌单吗？歌曲不会被删除。") << QStringLiteral("Delete this playlist? Your songs will not be deleted.");
        // The row is labelled "delete" while the member is deleteAction, since delete is a C++
        // keyword and cannot name a method. The label is for test output; the lookup uses the
        // first value after it.
        QTest::newRow("delete") << QStringLiteral("deleteAction") << QStringLiteral("删除") << QStringLiteral("Delete");
        QTest::newRow("noPlaylistTracks") << QStringLiteral("noPlaylistTracks") << QStringLiteral("这个歌单中还没有可播放的曲目。") << QStringLiteral("No playable tracks in this playlist.");
        // Chinese uses another word for artist here than in the artists heading and the sort
        // option, so a search and replace across these texts would break the row.
        QTest::newRow("unknownArtist") << QStringLiteral("unknownArtist") << QStringLiteral("未知艺人")
                                       << QStringLiteral("Unknown artist");
    }

    // Runs once per row and tries both languages, the Chinese one first; a mismatch there ends the
    // row before English is compared.
    void fixedTexts()
    {
        QFETCH(QString, member);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        // Checked first, because value() returns an empty std::function for an unknown name and
        // calling that throws std::bad_function_call instead of naming the missing member.
        QVERIFY2(members().contains(member), qPrintable(member));
        // The strings object is a temporary that lives until the end of the statement, long enough
        // for the call to return its own QString.
        QCOMPARE(members().value(member)(MediaLibraryStrings(chinese())), zh);
        QCOMPARE(members().value(member)(MediaLibraryStrings(english())), en);
    }

    // A callable in the row fixes the arguments, since these methods take one or two counts and do
    // not fit the name table used for the fixed texts.
    void countedTexts_data()
    {
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        // Wrapped in Member by hand in the rows below, because a bare lambda has a type of its own
        // that would not match the column.
        QTest::addColumn<Member>("text");
        using S = MediaLibraryStrings;
        // Zero takes the plural in English, in line with countedKey, which picks the singular for
        // exactly 1. Chinese has the same wording for each count tried here.
        QTest::newRow("no tracks") << "0 首歌曲" << "0 tracks" << Member([](const S& s) { return s.trackCount(0); });
        QTest::newRow("one track") << "1 首歌曲" << "1 track" << Member([](const S& s) { return s.trackCount(1); });
        QTest::newRow("two tracks") << "2 首歌曲" << "2 tracks" << Member([](const S& s) { return s.trackCount(2); });
        // The number is written as bare digits: 12345, not 12,345, in either language.
        QTest::newRow("no grouping") << "12345 首歌曲" << "12345 tracks"
                                     << Member([](const S& s) { return s.trackCount(12345); });
        // Albums have their own counting word in Chinese, so the text for tracks cannot be reused
        // with another noun.
        QTest::newRow("one album") << "1 张专辑" << "1 album" << Member([](const S& s) { return s.albumCount(1); });
        QTest::newRow("three albums") << "3 张专辑" << "3 albums" << Member([](const S& s) { return s.albumCount(3); });
        // The singular also has to work inside a longer line: 1 gives "1 track" before the hint
        // about dragging, and 5 in the next row gives "5 tracks".
        QTest::newRow("queue of one") << "1 首歌曲 · 拖动可排序" << "1 track · drag to reorder"
                                      << Member([](const S& s) { return s.queueSummary(1); });
        QTest::newRow("queue of five") << "5 首歌曲 · 拖动可排序" << "5 tracks · drag to reorder"
                                       << Member([](const S& s) { return s.queueSummary(5); });
        // The English wording has no noun, so it needs no separate singular.
        QTest::newRow("selected") << "已选 1 首" << "1 selected" << Member([](const S& s) { return s.selectedTracks(1); });
        // Unlike trackCount(1), which gives "1 track", this summary keeps the plural for 1. Both
        // arguments are 1, so the row does not show which of them is the total.
        QTest::newRow("selection never singular") << "1 首歌曲 · 已选 1 首" << "1 tracks · 1 selected"
                                                  << Member([](const S& s) { return s.selectionSummary(1, 1); });
        // The first argument comes before the slash and the second after it: 3 and 4 give 3/4.
        // Different numbers are used so that swapped arguments would fail.
        QTest::newRow("completed") << "已完成：3/4" << "Completed: 3/4"
                                   << Member([](const S& s) { return s.batchOperationCompleted(3, 4); });
        // Same order of arguments as batchOperationCompleted, with the wording for the download
        // queue.
        QTest::newRow("download queued") << "已加入下载队列：2/9" << "Added to download queue: 2/9"
                                         << Member([](const S& s) { return s.batchDownloadQueued(2, 9); });
        // A fragment meant to follow another text, so the separator belongs to it: a full-width
        // comma without a space in Chinese, a comma and a space in English. After "Completed: 3/4"
        // it reads "Completed: 3/4, skipped 1".
        QTest::newRow("skipped") << "，跳过 1 首" << ", skipped 1" << Member([](const S& s) { return s.batchSkipped(1); });
        QTest::newRow("failed") << "，失败 2 首" << ", failed 2" << Member([](const S& s) { return s.batchFailed(2); });
    }

    void countedTexts()
    {
        QFETCH(QString, zh);
        QFETCH(QString, en);
        QFETCH(Member, text);
        // The same callable is run on both languages, so the counts in a row cannot differ between
        // them.
        QCOMPARE(text(MediaLibraryStrings(chinese())), zh);
        QCOMPARE(text(MediaLibraryStrings(english())), en);
    }

    void followsTheActiveLanguage()
    {
        {
            // The block ends this scope before English is set below, so the two languages are
            // tried one after the other.
            ScopedAppLanguage language(AppLanguage::chinese);
            // Built without an argument, the strings object takes the active language. It is made
            // anew for each check, so nothing here depends on how an existing one reacts to a
            // change.
            QCOMPARE(MediaLibraryStrings().allTracks(), QStringLiteral("全部曲目"));
        }
        ScopedAppLanguage language(AppLanguage::english);
        QCOMPARE(MediaLibraryStrings().allTracks(), QStringLiteral("All tracks"));
        // A language the application does not speak reads English.
        QCOMPARE(MediaLibraryStrings(lookupAppLocalizations(u"en-AU")).sortByCreated(), QStringLiteral("Date added"));
    }
};

VELORUNE_TEST_CLASS(MediaLibraryStringsTest)
#include "media_library_strings_test.moc"
