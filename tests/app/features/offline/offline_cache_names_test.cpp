// The names the store gives files, and that no name from an index or a
// snapshot leads any operation outside the scope directory.

#include "core/util/text_codec.h"
#include "features/offline/data/offline_cache_names.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QDir>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// The expected names contain digits of this id's key, so the tests and namesExpected have to use
// the same id.
const QString kNamesTrack = QStringLiteral("track-42");

// "#" stands for the first 8 digits of the track's key.
QString namesExpected(const QString& pattern)
{
    // replace edits in place, so it works on a copy of the pattern. For a key starting with
    // 0a1b2c3d, "Song (#).mp3" becomes "Song (0a1b2c3d).mp3". Every "#" is replaced, so a pattern
    // cannot contain one as plain text.
    return QString(pattern).replace(QLatin1Char('#'), offlineTrackKey(kNamesTrack).left(8));
}

// The entries are JSON texts already and are joined as they are.
QString namesIndexText(const QStringList& entries)
{
    return QStringLiteral("{\"entries\":[") + entries.join(QLatin1Char(',')) + QStringLiteral("],\"version\":5}");
}

// Nothing is escaped, so callers write JSON escapes themselves. In "3%3" the first 3 is the size
// in bytes and %3 is the place for extra, which therefore has to start with its own comma. All
// three values are filled in one pass, so a percent sign in one of them is not taken for a place
// marker.
QString namesEntry(const QString& trackId, const QString& fileName, const QString& extra = {})
{
    return QStringLiteral(R"({"trackId":"%1","fileName":"%2","bytes":3%3})").arg(trackId, fileName, extra);
}

} // namespace

// Two kinds of test stand here. Some call the naming and checking functions directly with tables
// of names; the others pass the same sort of names to a real store, as snapshots or as a
// hand-written index, and then look at sentinel files outside the scope directory to see whether
// an operation reached them.
class OfflineCacheNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void humanMediaFileNames_data()
    {
        QTest::addColumn<QString>("fileName"); // "-": none
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        const QString none = QStringLiteral("-");
        QTest::newRow("upper-case extension") << QStringLiteral("Song.MP3") << none << none << none
                                              << namesExpected(QStringLiteral("Song (#).mp3"));
        // A forbidden character is replaced, not dropped: the colon and the asterisk each become
        // an underscore.
        QTest::newRow("forbidden characters") << QStringLiteral("a:b*c.flac") << none << none << none
                                              << namesExpected(QStringLiteral("a_b_c (#).flac"));
        QTest::newRow("no extension in the name") << QStringLiteral("Evening Song") << none << QStringLiteral("FLAC") << none
                                                  << namesExpected(QStringLiteral("Evening Song (#).flac"));
        // A dot in first place does not start an extension, so the whole name is the stem. The dot
        // of ".ogg" is not doubled in the result.
        QTest::newRow("only dot first") << QStringLiteral(".hidden") << none << QStringLiteral(".ogg") << none
                                        << namesExpected(QStringLiteral(".hidden (#).ogg"));
        // "strm" is not kept as the extension of the media. The format takes its place, and
        // without a format the next row falls back to mp3.
        QTest::newRow("stream with format") << QStringLiteral("radio.strm") << none << none << QStringLiteral("aac")
                                            << namesExpected(QStringLiteral("radio (#).aac"));
        QTest::newRow("stream without format") << QStringLiteral("radio.strm") << none << none << none
                                               << namesExpected(QStringLiteral("radio (#).mp3"));
        QTest::newRow("title and extension") << none << QStringLiteral(" Title ") << QStringLiteral("ogg") << none
                                             << namesExpected(QStringLiteral("Title (#).ogg"));
        // A name of nothing but dots with neither extension nor format ends as the key name,
        // although a title is present.
        QTest::newRow("nothing usable") << QStringLiteral("...") << QStringLiteral("Title") << none << none
                                        << offlineTrackKey(kNamesTrack) + QStringLiteral(".media");
        // The run of space, tab and ideographic space shrinks to one space, the control character
        // disappears and the ends are trimmed.
        QTest::newRow("blanks and controls") << QStringLiteral("  Song \t\u3000 Name\u0001.flac ") << none << none << none
                                             << namesExpected(QStringLiteral("Song Name (#).flac"));
        // The slash becomes an underscore and the dots stay. Without a separator, two leading dots
        // are ordinary characters of a file name and no longer mean the parent folder.
        QTest::newRow("climbing out") << QStringLiteral("../x.media") << none << none << none
                                      << namesExpected(QStringLiteral(".._x (#).media"));
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << none << QStringLiteral("mp3") << none
                                  << namesExpected(QStringLiteral("_etc_passwd (#).mp3"));
        // Backslashes are replaced like slashes, whatever the platform, and "ini" is taken over as
        // the extension.
        QTest::newRow("backslashes") << QStringLiteral("..\\..\\win.ini") << none << none << none
                                     << namesExpected(QStringLiteral(".._.._win (#).ini"));
        // Here an extension is given, but neither the file name nor the title leaves a usable
        // stem, so the key name is used again.
        QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("..") << QStringLiteral("mp3") << none
                                   << offlineTrackKey(kNamesTrack) + QStringLiteral(".media");
        // The stem is cut to 120 characters; with 11 for the bracketed digits and 5 for ".flac"
        // the name has 136.
        QTest::newRow("200 characters") << QString(200, QLatin1Char('a')) << none << QStringLiteral("flac") << none
                                        << namesExpected(QString(120, QLatin1Char('a')) + QStringLiteral(" (#).flac"));
    }
    void humanMediaFileNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, title);
        QFETCH(QString, extension);
        QFETCH(QString, format);
        QFETCH(QString, expected);
        // "-" becomes an absent member. An empty string would stay a present but empty value,
        // which is a different case.
        const auto given = [](const QString& text) { return text == u"-" ? std::nullopt : std::optional(text); };
        OfflineTrackSnapshot snapshot;
        snapshot.fileName = given(fileName);
        snapshot.title = given(title);
        snapshot.extension = given(extension);
        snapshot.format = given(format);
        const QString name = OfflineCacheRepository::humanMediaFileName(kNamesTrack, snapshot);
        QCOMPARE(name, expected);
        // Ties the two functions together: a name the store makes must pass the check that
        // managedNames tests.
        QVERIFY(isSafeManagedOfflineFileName(name));
    }

    // Long names of wide characters stay within a file name's 255 bytes and
    // are cut between characters, never inside one.
    void longNamesFitTheFileSystem_data()
    {
        QTest::addColumn<QString>("stem");
        QString emoji;
        // One of these emoji takes two UTF-16 units and 4 bytes in UTF-8. A cut at 120 units would
        // keep 60 of them, 240 bytes; with the 16 bytes of digits and extension that makes 256,
        // one too many. A limit on characters alone is therefore not enough.
        for (int i = 0; i < 100; ++i)
            emoji += QStringLiteral("🎵");
        QTest::newRow("emoji") << emoji;
        // Three bytes each in UTF-8, so even 120 of them would need 360 bytes.
        QTest::newRow("chinese") << QString(200, QChar(0x6B4C));
        // The single letter shifts the pairs to odd positions: a cut after 120 units would keep
        // the letter, 59 emoji and half of the next one.
        QTest::newRow("emoji after one letter") << QStringLiteral("a") + emoji;
    }
    void longNamesFitTheFileSystem()
    {
        QFETCH(QString, stem);
        OfflineTrackSnapshot snapshot;
        snapshot.fileName = stem;
        snapshot.extension = QStringLiteral("flac");
        const QString name = OfflineCacheRepository::humanMediaFileName(kNamesTrack, snapshot);
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
        QVERIFY(decodeUtf8Strict(name.toUtf8()).has_value());
        // Catches a cut inside a surrogate pair: a lone half does not survive the way to UTF-8 and
        // back.
        QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
        QVERIFY(isOfflineHumanMediaFileName(name));
        // The text before the bracket must be a beginning of the stem, so shortening takes from
        // the end and changes nothing else.
        QVERIFY(stem.startsWith(name.left(name.indexOf(QStringLiteral(" (")))));

        // And such a file is really written and played.
        OfflineStoreFolder folder;
        auto store = folder.store();
        const OfflineCacheEntry entry = completeTrack(*store, kNamesTrack, 5, snapshot);
        QVERIFY(awaitTask(store->evaluateAvailability(kNamesTrack)).isAvailable());
        QVERIFY(testFileExists(store->scopeDirectory() + QLatin1Char('/') + entry.fileName()));
    }

    void managedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("key media") << QStringLiteral("abc.media") << true;
        QTest::newRow("lyrics") << QStringLiteral("abc.lyrics.json") << true;
        QTest::newRow("readable") << QStringLiteral("Song (0a1b2c3d).flac") << true;
        // The digits in the brackets have to be lower-case hex; apart from their case this is the
        // row above.
        QTest::newRow("readable, upper hex") << QStringLiteral("Song (0A1B2C3D).flac") << false;
        QTest::newRow("climbing") << QStringLiteral("../x.media") << false;
        QTest::newRow("absolute") << QStringLiteral("/tmp/x.media") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\x.media") << false;
        QTest::newRow("dots") << QStringLiteral("..") << false;
        // Partial downloads and the index itself are refused as managed names, although neither
        // contains a separator. An entry with such a name could otherwise lead reads or deletes to
        // the store's own files.
        QTest::newRow("part") << QStringLiteral("abc.part") << false;
        QTest::newRow("index") << QStringLiteral("index.json") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void managedNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeManagedOfflineFileName(name), safe);
    }

    // Snapshots that try to name files elsewhere: every operation stays in
    // the scope directory, and the files beside it survive.
    void hostileSnapshotsStayInside_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("extension");
        QTest::newRow("climbing") << QStringLiteral("../sentinel.media") << QStringLiteral("..") << QStringLiteral("media");
        QTest::newRow("absolute") << QStringLiteral("/tmp/sentinel.media") << QString() << QStringLiteral("mp3");
        QTest::newRow("backslash") << QStringLiteral("..\\sentinel") << QString() << QStringLiteral("media");
        QTest::newRow("dots") << QStringLiteral("..") << QStringLiteral("../..") << QStringLiteral("..");
        // QStringLiteral takes its length from the literal, so the title really is one character
        // long, a NUL, and not an empty string.
        QTest::newRow("controls") << QStringLiteral("\n\r\t/..") << QStringLiteral("\u0000") << QStringLiteral("\u0001");
        // The first 200 characters are dots, so cutting the stem to 120 leaves dots alone.
        QTest::newRow("long") << QString(200, QLatin1Char('.')) + QStringLiteral("/x") << QString() << QStringLiteral("flac");
    }
    void hostileSnapshotsStayInside()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, title);
        QFETCH(QString, extension);
        OfflineStoreFolder folder;
        writeTestFile(folder.path(QStringLiteral("sentinel.media")), "keep");
        // The scope directory lies directly in the root, so this is the file that
        // "../sentinel.media" would reach from inside it. The other sentinel is one level further
        // up.
        writeTestFile(folder.path(QStringLiteral("root/sentinel.media")), "keep");
        auto store = folder.store();
        OfflineTrackSnapshot snapshot;
        snapshot.fileName = fileName;
        // An empty title from the table is stored as a present, empty value, not as an absent one.
        snapshot.title = title;
        snapshot.extension = extension;
        completeTrack(*store, kNamesTrack, 7, snapshot);
        awaitTask(store->markAccessed(kNamesTrack));
        awaitTask(store->writeSupplementalResources(
            kNamesTrack, {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("la")}, .replaceLyrics = true,
                          .artworkBytes = QByteArray("png"), .replaceArtwork = true}));
        QVERIFY(awaitTask(store->evaluateAvailability(kNamesTrack)).isAvailable());
        // A quota of zero evicts the track, which makes the store delete files by the names it
        // derived. The track is then completed again so that removeEntry has something to delete
        // too.
        awaitTask(store->enforceQuota(0, 0));
        QVERIFY(awaitTask(store->listEntries()).isEmpty());
        completeTrack(*store, kNamesTrack, 7, snapshot);
        awaitTask(store->removeEntry(kNamesTrack));

        QCOMPARE(readTestFile(folder.path(QStringLiteral("sentinel.media"))), QByteArray("keep"));
        QCOMPARE(readTestFile(folder.path(QStringLiteral("root/sentinel.media"))), QByteArray("keep"));
        // Compares the whole root: a file created beside the scope directory under another name
        // would show up here, even with both sentinels intact.
        QCOMPARE(folderNames(folder.root()), (QStringList{folder.scope.cacheKey(), QStringLiteral("sentinel.media")}));
    }

    // Index entries made by hand: unsafe names are left out; none of them
    // leads a read, a write or a delete outside.
    void handMadeIndexNamesStayInside()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        awaitTask(store->initialize());
        const QString dir = store->scopeDirectory();
        for (const QString& name : {QStringLiteral("sentinel.media"), QStringLiteral("sentinel.lyrics.json"),
                                    QStringLiteral("sentinel.artwork")})
            writeTestFile(folder.path(QStringLiteral("root/") + name), "keep");
        // Three bytes, the size namesEntry writes into each entry.
        writeTestFile(dir + QStringLiteral("/inside.media"), "abc");
        const QString outsideUri = QUrl::fromLocalFile(folder.path(QStringLiteral("root/sentinel.artwork"))).toString();
        // Entries a to d try to leave by dots, by a relative path, by an absolute path and by a
        // backslash, which is doubled once for C++ and once for JSON. Entry e has a good media
        // name but side files and an artwork URL outside. Entry f carries a bell character, as a
        // JSON escape, in its id and its name.
        writeTestFile(dir + QStringLiteral("/index.json"),
                      namesIndexText({
                          namesEntry(QStringLiteral("a"), QStringLiteral("..")),
                          namesEntry(QStringLiteral("b"), QStringLiteral("../sentinel.media")),
                          namesEntry(QStringLiteral("c"), folder.path(QStringLiteral("root/sentinel.media"))),
                          namesEntry(QStringLiteral("d"), QStringLiteral("..\\\\sentinel.media")),
                          namesEntry(QStringLiteral("e"), QStringLiteral("inside.media"),
                                     QStringLiteral(R"(,"resources":{"lyricsFileName":"../sentinel.lyrics.json",)"
                                                    R"("artworkFileName":"../sentinel.artwork"},)"
                                                    R"("trackSnapshot":{"artworkUrl":"%1"})")
                                         .arg(outsideUri)),
                          namesEntry(QStringLiteral("f\\u0007"), QStringLiteral("bell\\u0007.media")),
                      })
                          .toUtf8());

        const QList<OfflineCacheEntry> entries = awaitTask(store->listEntries());
        QStringList ids;
        for (const OfflineCacheEntry& entry : entries)
            ids.append(entry.trackId());
        // Sorted because this test is about which entries survive, not about their order.
        ids.sort();
        // The four unsafe names cost their entries. The control character does not: it cannot lead
        // out of the directory, so f stays.
        QCOMPARE(ids, (QStringList{QStringLiteral("e"), QStringLiteral("f\u0007")}));
        const OfflineCacheEntry e = *awaitTask(store->readEntry(QStringLiteral("e")));
        // With a good media name, just the unsafe side names are dropped and the entry itself
        // remains.
        QCOMPARE(e.resources(), OfflineSupplementalResources());
        QCOMPARE(awaitTask(store->readLyrics(QStringLiteral("e"))), std::nullopt);
        // The outside file exists and the snapshot's URL points to it, but the store does not hand
        // it out as artwork.
        QCOMPARE(awaitTask(store->readArtworkUri(QStringLiteral("e"))), std::nullopt);
        for (const QString& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            QCOMPARE(awaitTask(store->evaluateAvailability(id)).reason, OfflineAvailabilityReason::missingEntry);
        // Eviction and clearing are the steps that delete files, so they run last, before the
        // sentinels are read.
        awaitTask(store->enforceQuota(0, 0));
        awaitTask(store->clear());
        for (const QString& name : {QStringLiteral("sentinel.media"), QStringLiteral("sentinel.lyrics.json"),
                                    QStringLiteral("sentinel.artwork")})
            QCOMPARE(readTestFile(folder.path(QStringLiteral("root/") + name)), QByteArray("keep"));
    }
};

VELORUNE_TEST_CLASS(OfflineCacheNamesTest)

#include "offline_cache_names_test.moc"
