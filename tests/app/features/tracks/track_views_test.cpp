// The shared track views: what a row, its artwork and its menu show of a
// track, and how the windowed track list turns pages into row changes.

#include "core/network/media_access_token.h"
#include "features/tracks/presentation/track_list_model.h"
#include "features/tracks/presentation/track_presentation.h"
#include "features/tracks/presentation/track_view_parts.h"
#include "l10n/app_localizations.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace velorune;

namespace {

// Only a null title falls back to the id. An empty or blank title is kept as given, which the
// tests of the "Untitled track" fallback depend on.
Track track(const QString& id, const QString& title = {}, std::optional<QString> artist = std::nullopt,
            std::optional<QString> album = std::nullopt)
{
    Track t;
    t.id = id;
    t.title = title.isNull() ? id : title;
    t.artist = std::move(artist);
    t.album = std::move(album);
    return t;
}

// Ids and titles follow the position, so tracksFrom(100, 100) gives t100 to t199. Windows built
// from overlapping ranges therefore share the same ids in the overlap.
QList<Track> tracksFrom(int first, int count)
{
    QList<Track> list;
    for (int i = first; i < first + count; ++i)
        list.append(track(QStringLiteral("t%1").arg(i)));
    return list;
}

QStringList labelsOf(const QList<TrackMenuEntry>& entries)
{
    QStringList labels;
    for (const TrackMenuEntry& e : entries)
        labels.append(e.label);
    return labels;
}

// Returns a pointer into the list passed in, so it is valid only while that list lives unchanged.
// With a temporary list, use the result within the same statement. A null result means the menu
// has no such entry.
const TrackMenuEntry* entryOf(const QList<TrackMenuEntry>& entries, TrackMenuAction action)
{
    for (const TrackMenuEntry& e : entries) {
        if (e.action == action)
            return &e;
    }
    return nullptr;
}

} // namespace

// Checks the functions that turn a track into text, artwork addresses and menu entries. Most are
// table tests: QTest runs a slot once for each row that the slot of the same name ending in _data
// adds. The current language and the media token are global, so init and cleanup put them back
// around each run.
class TrackPresentationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Most expected texts are English, and one test below switches to Chinese without switching
    // back, so the language is set before each run.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    // A token left behind by the media token test would add an access_token parameter to the exact
    // addresses the other tests expect.
    void cleanup() { MediaAccessToken::resetForTesting(); }

    void duration_data()
    {
        QTest::addColumn<std::optional<qint64>>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << std::optional<qint64>(0) << "0:00";
        QTest::newRow("59") << std::optional<qint64>(59) << "0:59";
        QTest::newRow("61") << std::optional<qint64>(61) << "1:01";
        // Minutes are not carried into hours: 3600 / 60 gives 60:00, and 36005 is 600 * 60 + 5, so
        // 600:05. Seconds are padded to two digits.
        QTest::newRow("an hour has no hour part") << std::optional<qint64>(3600) << "60:00";
        QTest::newRow("ten hours") << std::optional<qint64>(36005) << "600:05";
        // An unknown or negative length gives empty text, not 0:00, which is kept for a real
        // length of zero.
        QTest::newRow("none") << std::optional<qint64>() << "";
        QTest::newRow("negative") << std::optional<qint64>(-1) << "";
    }
    void duration()
    {
        QFETCH(std::optional<qint64>, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatTrackDuration(seconds), text);
    }

    void rowLines()
    {
        Track plain = track(QStringLiteral("a"), QStringLiteral("Song"));
        // With neither a duration nor genres the detail line is empty, with no stray separator.
        // The artist line does have a fallback text.
        QCOMPARE(trackDetailLine(plain), QString());
        QCOMPARE(trackArtistLine(plain, true, AppLocalizations::of()), QStringLiteral("Unknown artist"));

        Track rich = plain;
        rich.durationSeconds = 200;
        rich.genres = {QStringLiteral("Rock"), QStringLiteral("Pop")};
        rich.artist = QStringLiteral("Wren");
        rich.album = QStringLiteral("  Tides ");
        // 200 seconds are 3 * 60 + 20. The genres follow in their stored order, with the same
        // separator as the duration.
        QCOMPARE(trackDetailLine(rich), QStringLiteral("3:20 \u00B7 Rock \u00B7 Pop"));
        // The album is trimmed before it is joined on. The flag decides whether it appears at all,
        // as the next check shows.
        QCOMPARE(trackArtistLine(rich, true, AppLocalizations::of()), QStringLiteral("Wren \u00B7 Tides"));
        QCOMPARE(trackArtistLine(rich, false, AppLocalizations::of()), QStringLiteral("Wren"));

        // An album of blanks is no album.
        Track blankAlbum = rich;
        blankAlbum.album = QStringLiteral("   ");
        QVERIFY(!hasAlbumName(blankAlbum));
        QCOMPARE(trackArtistLine(blankAlbum, true, AppLocalizations::of()), QStringLiteral("Wren"));
        // With the album out, the placeholder text falls back to the title.
        QCOMPARE(trackArtworkPlaceholderText(blankAlbum, AppLocalizations::of()), QStringLiteral("Song"));
    }

    void artworkBucket_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("bucket");
        // The size times the ratio is rounded up to one of 128, 256 or 1024, with the limits
        // included: 116 gives 128, exactly 128 stays 128, 145 gives 256 and 312 gives 1024.
        QTest::newRow("58 at 2 (116)") << 58.0 << 2.0 << 128;
        QTest::newRow("128 at 1") << 128.0 << 1.0 << 128;
        QTest::newRow("58 at 2.5 (145)") << 58.0 << 2.5 << 256;
        QTest::newRow("256 at 1") << 256.0 << 1.0 << 256;
        QTest::newRow("208 at 1.5 (312)") << 208.0 << 1.5 << 1024;
        // NaN fails every ordered comparison, so it fits under no limit. The expected answer is
        // the largest bucket.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1.0 << 1024;
    }
    void artworkBucket()
    {
        QFETCH(double, size);
        QFETCH(double, ratio);
        QFETCH(int, bucket);
        QCOMPARE(trackArtworkBucket(size, ratio), bucket);
    }

    void artworkUrl_data()
    {
        QTest::addColumn<QString>("base");
        // The three bases differ only in their trailing slashes and must give the same address,
        // with a single slash before "api".
        QTest::newRow("no slash") << "http://127.0.0.1:8080";
        QTest::newRow("one slash") << "http://127.0.0.1:8080/";
        QTest::newRow("many slashes") << "http://127.0.0.1:8080///";
    }
    void artworkUrl()
    {
        QFETCH(QString, base);
        QCOMPARE(trackArtworkUrl(base, QStringLiteral("a b"), 128),
                 QStringLiteral("http://127.0.0.1:8080/api/v1/tracks/a%20b/artwork?size=128"));
        // The id stays one path segment.
        QCOMPARE(trackArtworkUrl(base, QStringLiteral("x/../y"), 256),
                 QStringLiteral("http://127.0.0.1:8080/api/v1/tracks/x%2F..%2Fy/artwork?size=256"));
    }

    // Ids that no path segment can carry name no artwork.
    void artworkUrlOfDotIds()
    {
        // Percent-encoding cannot help here: dots are unreserved characters, and a segment of one
        // or two dots is removed when a URL is normalised. An empty id would leave an empty
        // segment. The result is an empty string rather than the address of something else.
        for (const QString id : {QStringLiteral("."), QStringLiteral(".."), QString()})
            QCOMPARE(trackArtworkUrl(QStringLiteral("http://127.0.0.1:8080"), id, 128), QString());
    }

    void artworkUrlCarriesTheMediaToken()
    {
        MediaAccessToken::useServerEndpoints({QStringLiteral("http://127.0.0.1:8080")});
        // The session is bound to the same base address that the artwork call passes. The token
        // then follows the size as a second query parameter.
        MediaAccessToken::useSession(QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("tok"));
        QCOMPARE(trackArtworkUrl(QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("7"), 1024),
                 QStringLiteral("http://127.0.0.1:8080/api/v1/tracks/7/artwork?size=1024&access_token=tok"));
    }

    void placeholder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("initial");
        // The tone is the sum of the UTF-16 code units modulo 3: 97 + 98 + 99 = 294 gives 0.
        // Changing the last letter to d or e gives 295 and 296, so 1 and 2. The initial is the
        // first character in upper case.
        QTest::newRow("abc: 294 mod 3") << "abc" << 0 << "A";
        QTest::newRow("abd") << "abd" << 1 << "A";
        QTest::newRow("abe") << "abe" << 2 << "A";
        // The expected tone is worked out from the two code units, 26228 + 22825 = 49053, which is
        // 0 modulo 3. The character has no upper case and stays as it is.
        QTest::newRow("CJK") << "\u6674\u5929" << int((0x6674 + 0x5929) % 3) << "\u6674";
        // Empty text sums to 0, and a music note takes the place of the missing initial.
        QTest::newRow("empty") << "" << 0 << "\u266A";
    }
    void placeholder()
    {
        QFETCH(QString, text);
        QFETCH(int, tone);
        QFETCH(QString, initial);
        QCOMPARE(trackArtworkPlaceholderTone(text), tone);
        QCOMPARE(trackArtworkPlaceholderInitial(text), initial);
    }

    void placeholderUsesTheAlbumElseTheTitle()
    {
        // The order of choice is the trimmed album, then the title, then the localized "Untitled
        // track" when the title is blank too.
        QCOMPARE(trackArtworkPlaceholderText(track("1", "abc"), AppLocalizations::of()), QStringLiteral("abc"));
        QCOMPARE(trackArtworkPlaceholderText(track("1", "abc", std::nullopt, QStringLiteral(" Tides ")),
                                             AppLocalizations::of()),
                 QStringLiteral("Tides"));
        QCOMPARE(trackArtworkPlaceholderText(track("1", " "), AppLocalizations::of()), QStringLiteral("Untitled track"));
    }

    void snippetCleaning_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("clean");
        QTest::newRow("empty") << "" << "";
        // Time tags go completely, with or without a fraction and wherever they stand in the text.
        QTest::newRow("time tags") << "[00:12.34]hold on[1:05]" << "hold on";
        // Of an info tag only the bracket and the name go. Names match in any case, and the space
        // after the colon is dropped.
        QTest::newRow("info tags keep their value") << "[ti: Tides] [AR:Wren]" << "Tides Wren";
        // A run of breaks gives one separator, so neither "\r\n" nor the empty line between "two"
        // and "three" adds a second slash.
        QTest::newRow("line breaks") << "one\r\ntwo\n\nthree" << "one / two / three";
        QTest::newRow("blanks and tabs") << "a  \t b" << "a b";
        // Each ellipsis gets a space on both sides, and two in a row become one: "... ...c" ends
        // up as "... c".
        QTest::newRow("ellipses") << "a...b ... ...c" << "a ... b ... c";
        // The outer breaks turn into slashes as well, and together with the written ones they are
        // stripped from both ends. The slash between a and b stays.
        QTest::newRow("slashes at the ends") << "\n/ a / b /\n" << "a / b";
        // Cleaning must leave the mark tags alone, because highlightedLyricSnippet looks for them.
        QTest::newRow("marks stay") << "[00:01]the <mark>river</mark>" << "the <mark>river</mark>";
    }
    void snippetCleaning()
    {
        QFETCH(QString, raw);
        QFETCH(QString, clean);
        QCOMPARE(cleanLyricSnippet(raw), clean);
    }

    // Marked parts are highlighted; everything else is escaped, so server
    // text never becomes markup.
    void snippetHighlighting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("styled");
        // The colour has to match the one handed to highlightedLyricSnippet in the test below.
        const QString on = QStringLiteral("<b><font color=\"#112233\">");
        const QString off = QStringLiteral("</font></b>");
        QTest::newRow("plain") << "a < b" << "a &lt; b";
        QTest::newRow("one mark") << "the <mark>river</mark> flows" << "the " + on + "river" + off + " flows";
        // The tags match in any case and a marked part may span lines, with its line break kept as
        // it is.
        QTest::newRow("any case, across lines") << "<MARK>a\nb</Mark>!" << on + "a\nb" + off + "!";
        // An empty mark vanishes completely instead of leaving an empty bold and font pair in the
        // output.
        QTest::newRow("empty mark") << "x<mark></mark>y" << "xy";
        QTest::newRow("markup inside a mark") << "<mark><img src=x></mark>" << on + "&lt;img src=x&gt;" + off;
        // Without its closing tag a mark is ordinary text, so the tag itself is escaped like any
        // other markup.
        QTest::newRow("unclosed mark") << "<mark>a" << "&lt;mark&gt;a";
    }
    void snippetHighlighting()
    {
        QFETCH(QString, text);
        QFETCH(QString, styled);
        QCOMPARE(highlightedLyricSnippet(text, QStringLiteral("#112233")), styled);
    }

    void menuEntriesInOrder()
    {
        // Both artist and album are set because the two view entries are disabled without them,
        // and this test expects every entry to be enabled.
        const Track full = track("1", "Song", QStringLiteral("Wren"), QStringLiteral("Tides"));
        const QList<TrackMenuEntry> entries = trackMenuEntries(full, {}, AppLocalizations::of());
        QStringList names;
        for (const TrackMenuEntry& e : entries)
            names.append(toName(e.action));
        // This is the whole menu under default options: 14 entries, with download last and no
        // entry for deleting a download. A new action has to be added here in its place.
        QCOMPARE(names, (QStringList{"playNow", "playNext", "addToQueue", "pushToXiaoAi", "addToPlaylist", "viewAlbum",
                                     "viewArtist", "information", "toggleFavorite", "hideFromLibrary", "lyrics",
                                     "scrape", "editMetadata", "download"}));
        for (const TrackMenuEntry& e : entries)
            QVERIFY2(e.enabled, qPrintable(e.label));
        // The divider sits above the favourite entry only.
        for (const TrackMenuEntry& e : entries)
            QCOMPARE(e.dividerBefore, e.action == TrackMenuAction::toggleFavorite);
        // The fourth label is expected in Chinese even though the current language is English.
        QCOMPARE(labelsOf(entries).mid(0, 4),
                 (QStringList{"Play now", "Play next", "Add to queue", QStringLiteral("推送到小爱音箱")}));
    }

    void menuEnableRules_data()
    {
        QTest::addColumn<std::optional<QString>>("artist");
        QTest::addColumn<std::optional<QString>>("album");
        QTest::addColumn<bool>("albumEnabled");
        QTest::addColumn<bool>("artistEnabled");
        QTest::newRow("both") << std::optional<QString>("A") << std::optional<QString>("B") << true << true;
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>() << false << false;
        // Blanks, tabs included, count as no name. Each entry depends on its own field alone, so a
        // blank album leaves the artist entry usable.
        QTest::newRow("album of blanks") << std::optional<QString>("A") << std::optional<QString>("  ") << false
                                         << true;
        QTest::newRow("artist of blanks") << std::optional<QString>(" \t") << std::optional<QString>("B") << true
                                          << false;
    }
    void menuEnableRules()
    {
        QFETCH(std::optional<QString>, artist);
        QFETCH(std::optional<QString>, album);
        QFETCH(bool, albumEnabled);
        QFETCH(bool, artistEnabled);
        const auto entries = trackMenuEntries(track("1", "Song", artist, album), {}, AppLocalizations::of());
        // The pointer is used without a null check because an entry that does not apply stays in
        // the menu, only disabled. If such entries were left out instead, this line would crash.
        QCOMPARE(entryOf(entries, TrackMenuAction::viewAlbum)->enabled, albumEnabled);
        QCOMPARE(entryOf(entries, TrackMenuAction::viewArtist)->enabled, artistEnabled);
    }

    void menuDownloadEntries()
    {
        const Track t = track("1");
        // The three flags are positional. As used in these tests, the first marks a favourite, the
        // second removes the download entry and the third appends the entry that deletes a local
        // download. Swapping two of them still compiles.
        auto entries = trackMenuEntries(t, {false, true, false}, AppLocalizations::of());
        QVERIFY(!entryOf(entries, TrackMenuAction::download));
        QVERIFY(!entryOf(entries, TrackMenuAction::deleteDownload));
        entries = trackMenuEntries(t, {false, false, true}, AppLocalizations::of());
        // The third flag does not replace the download entry: both are in the menu, with the
        // delete entry last.
        QVERIFY(entryOf(entries, TrackMenuAction::download));
        QCOMPARE(entries.constLast().action, TrackMenuAction::deleteDownload);
        QCOMPARE(entries.constLast().label, QStringLiteral("Delete local download"));
    }

    void menuLabelsFollowTheLanguageAndFavourite()
    {
        const Track t = track("1");
        auto entries = trackMenuEntries(t, {true, false, false}, AppLocalizations::of());
        QCOMPARE(entryOf(entries, TrackMenuAction::toggleFavorite)->label, QStringLiteral("Remove from favorites"));
        QCOMPARE(entryOf(entries, TrackMenuAction::scrape)->label, QStringLiteral("Match metadata"));
        AppLocalizations::setCurrent(AppLanguage::chinese);
        // The entries carry finished label texts, so the list is built again after the switch. The
        // one built before it would still be in English.
        entries = trackMenuEntries(t, {false, false, false}, AppLocalizations::of());
        QCOMPARE(entryOf(entries, TrackMenuAction::playNow)->label, QStringLiteral("现在播放"));
        QCOMPARE(entryOf(entries, TrackMenuAction::lyrics)->label, QStringLiteral("歌词"));
        QCOMPARE(entryOf(entries, TrackMenuAction::scrape)->label, QStringLiteral("刮削元数据"));
        QCOMPARE(entryOf(entries, TrackMenuAction::hideFromLibrary)->label, QStringLiteral("从我的曲库隐藏"));
        QCOMPARE(entryOf(entries, TrackMenuAction::download)->label, QStringLiteral("下载"));
    }

    void menuEntriesObjectBuildsTheRows()
    {
        TrackMenuEntries menu;
        // With no properties set the object already offers the default 14 rows, and the album
        // entry is disabled for lack of an album.
        QCOMPARE(menu.rows().size(), 14);
        QVERIFY(!entryOf(menu.rows(), TrackMenuAction::viewAlbum)->enabled);
        // Properties are set by name through the meta-object. A mistyped name would compile and
        // quietly create a dynamic property, and only the row checks below would show it.
        menu.setProperty("album", QStringLiteral("Tides"));
        menu.setProperty("showDownloadButton", true);
        // The rows are read after this call, so the test does not settle whether a property change
        // alone would rebuild them.
        menu.refresh();
        QVERIFY(entryOf(menu.rows(), TrackMenuAction::viewAlbum)->enabled);
        QVERIFY(!entryOf(menu.rows(), TrackMenuAction::download));
        const int role = menu.entries()->role("available");
        QVERIFY(role > 0);
    }
};

// Feeds TrackListModel one window after another and watches its signals through spies. A reset
// makes a view drop its state, such as the scroll position, so overlapping windows of the same
// query must arrive as row inserts, removals or data changes. Only a new query or a window that
// does not join the old one may reset the model.
class TrackListModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    // Pages arriving at either end become inserts and removals there; the
    // rows already shown keep their place.
    void windowMovesByRowChanges()
    {
        TrackListModel model;
        // The spies start before the first window, so its reset is counted. The count then has to
        // stay at 1 to the end of the test.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        // The arguments are the rows, the position of the first row in the full result, and a key
        // for the query. This window covers positions 100 to 199.
        model.showWindow(tracksFrom(100, 100), 100, QStringLiteral("q"));
        QCOMPARE(resets.size(), 1);

        // The next page appended.
        model.showWindow(tracksFrom(100, 200), 100, QStringLiteral("q"));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(inserted.size(), 1);
        // The signal's arguments are the parent, the first row and the last row, the last one
        // included. Rows 100 to 199 are rows of the window, not positions in the full result.
        QCOMPARE(inserted.at(0).at(1).toInt(), 100);
        QCOMPARE(inserted.at(0).at(2).toInt(), 199);

        // The page before prepended: rows inserted at 0, the rest moves down.
        model.showWindow(tracksFrom(0, 300), 0, QStringLiteral("q"));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.at(1).at(1).toInt(), 0);
        QCOMPARE(inserted.at(1).at(2).toInt(), 99);
        QCOMPARE(model.offset(), 0);
        QCOMPARE(model.at(0).id, QStringLiteral("t0"));
        // The former row 0 now sits at row 100, because 100 rows went in above it and the offset
        // fell from 100 to 0.
        QCOMPARE(model.at(100).id, QStringLiteral("t100"));
        QCOMPARE(model.size(), 300);

        // The window slides on: the first page dropped, one appended.
        model.showWindow(tracksFrom(100, 300), 100, QStringLiteral("q"));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 0);
        QCOMPARE(removed.at(0).at(2).toInt(), 99);
        QCOMPARE(model.size(), 300);
        QCOMPARE(model.at(0).id, QStringLiteral("t100"));
        QCOMPARE(model.at(299).id, QStringLiteral("t399"));
    }

    void newQueryOrGapReplaces_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("offset");
        // The tracks and the offset are the same as before. The different key alone must force the
        // reset.
        QTest::newRow("another query") << "other" << 0 << 0;
        // Positions 500 to 599 share nothing with 0 to 99, and row inserts could not express the
        // gap between them.
        QTest::newRow("a jump past the window") << "q" << 500 << 500;
        // The offsets overlap fully but the ids start at t1000, so matching positions are not
        // enough. The ids in the overlap have to agree too.
        QTest::newRow("same offsets, other ids") << "q" << 1000 << 0;
    }
    void newQueryOrGapReplaces()
    {
        QFETCH(QString, key);
        QFETCH(int, first);
        QFETCH(int, offset);
        TrackListModel model;
        model.showWindow(tracksFrom(0, 100), 0, QStringLiteral("q"));
        // Created after the first window, so the count of 1 belongs to the second call alone.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.showWindow(tracksFrom(first, 100), offset, key);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.at(0).id, QStringLiteral("t%1").arg(first));
        QCOMPARE(model.offset(), qint64(offset));
    }

    void renewedRecordChangesItsRowOnly()
    {
        TrackListModel model;
        model.showWindow(tracksFrom(0, 3), 0, QStringLiteral("q"));
        QList<Track> next = tracksFrom(0, 3);
        // The id stays the same, so the model must see the same row with new content. One
        // dataChanged for row 1 is expected, and no reset.
        next[1].title = QStringLiteral("Renamed");
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.showWindow(next, 0, QStringLiteral("q"));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(model.data(model.index(1), model.role("title")).toString(), QStringLiteral("Renamed"));
    }

    void rolesReadTheRecord()
    {
        TrackListModel model;
        // The title is blank on purpose, so the title role has to give the localized fallback.
        Track t = track("7", "  ", QStringLiteral("Wren"), QStringLiteral("Tides"));
        t.durationSeconds = 61;
        t.genres = {QStringLiteral("Rock")};
        model.showList({t}, {});
        // Looks the role up by its name on each read, so the test does not depend on role numbers.
        const auto read = [&model](const char* role) { return model.data(model.index(0), model.role(role)); };
        QCOMPARE(read("trackId").toString(), QStringLiteral("7"));
        QCOMPARE(read("title").toString(), QStringLiteral("Untitled track"));
        QCOMPARE(read("artistLine").toString(), QStringLiteral("Wren \u00B7 Tides"));
        QCOMPARE(read("detailLine").toString(), QStringLiteral("1:01 \u00B7 Rock"));
        QCOMPARE(read("durationText").toString(), QStringLiteral("1:01"));
        // The T comes from the album "Tides". The fallback title "Untitled track" would have given
        // U.
        QCOMPARE(read("placeholderInitial").toString(), QStringLiteral("T"));
        QCOMPARE(read("hasAlbum").toBool(), true);
    }
};

VELORUNE_TEST_CLASS(TrackPresentationTest)
VELORUNE_TEST_CLASS(TrackListModelTest)
#include "track_views_test.moc"
