// "index.json": reading, migrating, repairing and writing it, and the
// operations on single entries.

#include "core/util/errors.h"
#include "features/offline/data/offline_cache_names.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Parses the file itself and takes nothing from the store's memory, so a check made through it
// shows what a write really left on disk. Text that does not parse gives an empty object; a lookup
// in it then yields 0 or an empty string and the comparison fails instead of crashing.
QJsonObject indexJsonOf(const OfflineCacheRepository& store)
{
    return QJsonDocument::fromJson(readTestFile(store.scopeDirectory() + QStringLiteral("/index.json"))).object();
}

QString indexFile(const OfflineCacheRepository& store, const QString& name)
{
    return store.scopeDirectory() + QLatin1Char('/') + name;
}

// Asks a file system object of its own, so the store's kept state plays no part. Tests take a
// token, run an operation and compare: an equal token stands for an index that was not written in
// between.
std::optional<QByteArray> indexTokenOf(const OfflineCacheRepository& store)
{
    LocalOfflineFileSystem fs;
    return awaitTask(fs.changeToken(indexFile(store, QStringLiteral("index.json"))));
}

} // namespace

// The tests share no state: each makes its own folder and drives a store in it through awaitTask,
// which finishes one operation before the next begins. Files are also changed behind the store's
// back. Where a test must see what survives on disk, it leaves an inner block and asks the folder
// for a second store, which has to read the index again.
class OfflineCacheIndexTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An index of an older version names its media by the track key: the
    // first read moves the file to its readable name and writes version 5;
    // a second read from disk writes nothing.
    void olderIndexMigratesOnce()
    {
        OfflineStoreFolder folder;
        const QString key = offlineTrackKey(QStringLiteral("t1"));
        QString expectedName;
        {
            auto store = folder.store();
            awaitTask(store->initialize());
            // Three bytes, matching the "bytes":3 of the entry below, so the track can count as
            // available once it has been migrated.
            writeTestFile(indexFile(*store, key + QStringLiteral(".media")), "abc");
            writeTestFile(indexFile(*store, QStringLiteral("index.json")),
                          QStringLiteral(R"({"version":4,"entries":[{"trackId":"t1","fileName":"%1.media","bytes":3,)"
                                         R"("trackSnapshot":{"fileName":"Song.FLAC","title":"Song"},)"
                                         R"("completedAt":"2024-01-02T03:04:05.000006Z"}]})")
                              .arg(key)
                              .toUtf8());
            // This listing is the first read of the hand-written index, so the rename and the
            // rewrite checked below both happen inside it.
            const QList<OfflineCacheEntry> entries = awaitTask(store->listEntries());
            QCOMPARE(entries.size(), 1);
            // "Song.FLAC" is split into its stem and its extension, the first 8 digits of the
            // track key go between them in brackets, and the extension becomes lower-case.
            expectedName = QStringLiteral("Song (") + key.left(8) + QStringLiteral(").flac");
            QCOMPARE(entries.first().fileName(), expectedName);
            // The six-digit fraction is deliberate: a migration that passed the time through
            // milliseconds would lose the last 6 microseconds.
            QCOMPARE(entries.first().completedAt(), *parseIsoInstant(u"2024-01-02T03:04:05.000006Z"));
            QCOMPARE(readTestFile(indexFile(*store, expectedName)), QByteArray("abc"));
            QVERIFY(!testFileExists(indexFile(*store, key + QStringLiteral(".media"))));
            QCOMPARE(indexJsonOf(*store).value(QStringLiteral("version")).toInt(), 5);
            // The version 4 text above has no "scope" member, so this value must have been added
            // by the migration.
            QCOMPARE(indexJsonOf(*store).value(QStringLiteral("scope")).toObject().value(QStringLiteral("userId")).toString(),
                     QStringLiteral("alice"));
            QVERIFY(awaitTask(store->evaluateAvailability(QStringLiteral("t1"))).isAvailable());
        }
        auto store = folder.store();
        // Token and bytes are taken before the second store has read an entry. Taken later, they
        // would already include an unwanted rewrite and the comparison would prove nothing.
        const auto token = indexTokenOf(*store);
        const QByteArray before = readTestFile(indexFile(*store, QStringLiteral("index.json")));
        QCOMPARE(awaitTask(store->readEntry(QStringLiteral("t1")))->fileName(), expectedName);
        // Both comparisons are needed: equal bytes alone could not tell an untouched file from one
        // rewritten with the same content.
        QCOMPARE(indexTokenOf(*store), token);
        QCOMPARE(readTestFile(indexFile(*store, QStringLiteral("index.json"))), before);
    }

    // Elements that cannot be entries are left out; a later element of a
    // track replaces an earlier one.
    void unusableElementsAreLeftOut()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        awaitTask(store->initialize());
        // Seven elements go in. The number, the string, the empty id, the blank id and the
        // negative size are dropped; the two for "t" collapse into one. No media file is written,
        // so being listed does not depend on the media being present.
        writeTestFile(indexFile(*store, QStringLiteral("index.json")),
                      R"({"version":5,"entries":[7,"x",{"trackId":"","fileName":"a.media"},)"
                      R"({"trackId":"  ","fileName":"a.media"},{"trackId":"n","fileName":"n.media","bytes":-1},)"
                      R"({"trackId":"t","fileName":"first.media","bytes":1},{"trackId":"t","fileName":"second.media","bytes":2}]})");
        const QList<OfflineCacheEntry> entries = awaitTask(store->listEntries());
        QCOMPARE(entries.size(), 1);
        // 2 is the size given by "second.media"; a 1 here would mean that the earlier element had
        // won.
        QCOMPARE(entries.first().bytes(), 2);
    }

    void unreadableIndexesReadAsEmptyAndStayUntouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"entries\":[");
        QTest::newRow("array") << QByteArray("[]");
        // Valid JSON with an object at the top, so this row gets past the parser and is stopped by
        // the type of "entries".
        QTest::newRow("entries not a list") << QByteArray(R"({"entries":{}})");
        // The byte 0xFF cannot occur in UTF-8. The hex escape ends at the bracket because that is
        // not a hex digit.
        QTest::newRow("not utf-8") << QByteArray("{\"entries\":[\xff]}");
    }
    void unreadableIndexesReadAsEmptyAndStayUntouched()
    {
        QFETCH(QByteArray, content);
        OfflineStoreFolder folder;
        auto store = folder.store();
        awaitTask(store->initialize());
        writeTestFile(indexFile(*store, QStringLiteral("index.json")), content);
        QVERIFY(awaitTask(store->listEntries()).isEmpty());
        QCOMPARE(awaitTask(store->evaluateAvailability(QStringLiteral("t"))).reason, OfflineAvailabilityReason::missingEntry);
        // Reading as empty must not be followed by writing an empty index, which would destroy
        // content that might still be recovered by hand.
        QCOMPARE(readTestFile(indexFile(*store, QStringLiteral("index.json"))), content);
    }

    // A member of the wrong type is not repaired: the operation fails and
    // the file stays as it is.
    void wronglyTypedEntryFailsTheOperation()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        awaitTask(store->initialize());
        // The size is the string "3". Compare unusableElementsAreLeftOut, where a size of -1 has
        // the right type but a bad value and merely drops its element.
        const QByteArray content = R"({"version":5,"entries":[{"trackId":"t","fileName":"t.media","bytes":"3"}]})";
        writeTestFile(indexFile(*store, QStringLiteral("index.json")), content);
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(store->listEntries()));
        // markAccessed would normally write the index, so it has to fail before that step; the
        // comparison after it proves that it did.
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(store->markAccessed(QStringLiteral("t"))));
        QCOMPARE(readTestFile(indexFile(*store, QStringLiteral("index.json"))), content);
    }

    // Side files deleted by hand leave the entry once the index is read from
    // disk again; a track-key artwork file that appeared is adopted.
    void sideFilesFollowTheDiskWhenReadAgain()
    {
        OfflineStoreFolder folder;
        const QString key = offlineTrackKey(QStringLiteral("t1"));
        {
            auto store = folder.store();
            completeTrack(*store, QStringLiteral("t1"), 4, snapshotNamed(QStringLiteral("a.mp3")));
            completeTrack(*store, QStringLiteral("t2"), 4, snapshotNamed(QStringLiteral("b.mp3")));
            // The artwork members are left at their defaults, so this call is about the lyrics
            // alone.
            awaitTask(store->writeSupplementalResources(
                QStringLiteral("t1"), {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("[00:01]la")},
                                       .replaceLyrics = true}));
            // The removal must succeed, which also proves that the lyrics were really written
            // under the track-key name.
            QVERIFY(QFile::remove(indexFile(*store, key + QStringLiteral(".lyrics.json"))));
            // Written directly, without the store: the index on disk knows nothing of this artwork
            // until the next store finds it.
            writeTestFile(indexFile(*store, offlineTrackKey(QStringLiteral("t2")) + QStringLiteral(".artwork")), "png");
        }
        auto store = folder.store();
        const OfflineCacheEntry t1 = *awaitTask(store->readEntry(QStringLiteral("t1")));
        QCOMPARE(t1.resources().lyricsFileName, std::nullopt);
        const OfflineCacheEntry t2 = *awaitTask(store->readEntry(QStringLiteral("t2")));
        QCOMPARE(t2.resources().artworkFileName, offlineTrackKey(QStringLiteral("t2")) + QStringLiteral(".artwork"));
        // The snapshot's URL must lead to the adopted file. It is compared as text, so the form
        // matters too: fully encoded, as QUrl::FullyEncoded gives it.
        QCOMPARE(t2.trackSnapshot().artworkUrl,
                 QUrl::fromLocalFile(indexFile(*store, *t2.resources().artworkFileName)).toString(QUrl::FullyEncoded));
        // The correction is also written back. Entries are stored by track id, so the first one is
        // t1. Its lyrics name must be present as null; a missing member would read as undefined
        // and not compare equal.
        const QJsonArray written = indexJsonOf(*store).value(QStringLiteral("entries")).toArray();
        QCOMPARE(written.first().toObject().value(QStringLiteral("resources")).toObject().value(QStringLiteral("lyricsFileName")),
                 QJsonValue(QJsonValue::Null));
    }

    // The kept index follows the file when something else writes it.
    void anIndexWrittenElsewhereIsReadAgain()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        completeTrack(*store, QStringLiteral("t1"), 4);
        // This listing matters for the next step: the store has now read the index with one entry,
        // and must notice that the file has changed under it.
        QCOMPARE(awaitTask(store->listEntries()).size(), 1);
        writeTestFile(indexFile(*store, QStringLiteral("index.json")), R"({"version":5,"entries":[]})");
        QVERIFY(awaitTask(store->listEntries()).isEmpty());
        QCOMPARE(awaitTask(store->evaluateAvailability(QStringLiteral("t1"))).reason, OfflineAvailabilityReason::missingEntry);
    }

    void markAccessedNeedsTheMediaFile()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        const OfflineCacheEntry entry = completeTrack(*store, QStringLiteral("t1"), 4);
        // Moves the test clock on, so the access time can be told apart from the completion time,
        // which marking must leave alone.
        folder.clock.advanceSeconds(60);
        const std::optional<OfflineCacheEntry> marked = awaitTask(store->markAccessed(QStringLiteral("t1")));
        QVERIFY(marked);
        QCOMPARE(marked->lastAccessedAt(), folder.clock.now);
        QCOMPARE(marked->completedAt(), entry.completedAt());
        QCOMPARE(awaitTask(store->readEntry(QStringLiteral("t1")))->lastAccessedAt(), folder.clock.now);

        QVERIFY(QFile::remove(indexFile(*store, entry.fileName())));
        // Without this second step the clock would still equal the stored access time, and a
        // wrongly saved mark would go unnoticed below.
        folder.clock.advanceSeconds(60);
        QCOMPARE(awaitTask(store->markAccessed(QStringLiteral("t1"))), std::nullopt);
        // The failed mark leaves the entry in the index with its old access time; a missing media
        // file does not remove it here.
        QCOMPARE(awaitTask(store->readEntry(QStringLiteral("t1")))->lastAccessedAt(), marked->lastAccessedAt());
        QCOMPARE(awaitTask(store->markAccessed(QStringLiteral("unknown"))), std::nullopt);
        // A blank id is a caller's error and throws, unlike an unknown id, which gives an empty
        // result.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(store->markAccessed(QStringLiteral("  "))));
    }

    void entriesListMostRecentlyAccessedFirst()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        // The tracks complete at seconds 0, 1 and 2, and "a" is marked at second 3. Most recent
        // first, that is a (3), c (2), b (1).
        for (const char* id : {"a", "b", "c"}) {
            completeTrack(*store, QString::fromLatin1(id), 2);
            folder.clock.advanceSeconds(1);
        }
        awaitTask(store->markAccessed(QStringLiteral("a")));
        QStringList order;
        for (const OfflineCacheEntry& entry : awaitTask(store->listEntries()))
            order.append(entry.trackId());
        // The extra brackets keep the commas of the braced list from being read as further macro
        // arguments.
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
        // The file holds them by track id.
        const QJsonArray written = indexJsonOf(*store).value(QStringLiteral("entries")).toArray();
        QCOMPARE(written.at(0).toObject().value(QStringLiteral("trackId")).toString(), QStringLiteral("a"));
        // The last place tells the two orders apart: by id it is "c", by access time it would be
        // "b".
        QCOMPARE(written.at(2).toObject().value(QStringLiteral("trackId")).toString(), QStringLiteral("c"));
    }

    void removeEntryTakesItsFilesAndNothingElse()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        // Removing from a store that has no index yet must not create one.
        awaitTask(store->removeEntry(QStringLiteral("nothing")));
        QVERIFY(!testFileExists(indexFile(*store, QStringLiteral("index.json"))));

        const OfflineCacheEntry entry = completeTrack(*store, QStringLiteral("t1"), 4, snapshotNamed(QStringLiteral("a.mp3")));
        completeTrack(*store, QStringLiteral("t2"), 4);
        // Gives t1 both side files, so the removal below has three files to delete: media, lyrics
        // and artwork.
        awaitTask(store->writeSupplementalResources(
            QStringLiteral("t1"), {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("x")}, .replaceLyrics = true,
                                   .artworkBytes = QByteArray("img"), .replaceArtwork = true}));
        // Taken after the last intended write, so the comparison covers the removal of the unknown
        // track and nothing earlier.
        const auto token = indexTokenOf(*store);
        awaitTask(store->removeEntry(QStringLiteral("unknown")));
        QCOMPARE(indexTokenOf(*store), token);
        awaitTask(store->removeEntry(QStringLiteral("t1")));
        QCOMPARE(awaitTask(store->readEntry(QStringLiteral("t1"))), std::nullopt);
        QVERIFY(!testFileExists(indexFile(*store, entry.fileName())));
        QVERIFY(!testFileExists(store->lyricsPath(QStringLiteral("t1"))));
        QVERIFY(!testFileExists(store->artworkPath(QStringLiteral("t1"))));
        QVERIFY(awaitTask(store->evaluateAvailability(QStringLiteral("t2"))).isAvailable());
    }

    void clearTakesEntriesAndPartials()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        completeTrack(*store, QStringLiteral("t1"), 4);
        // A download that was begun but not completed; it is listed among the partials, not the
        // entries, and clear has to take both kinds.
        stagePartial(*store, QStringLiteral("t2"), 3);
        awaitTask(store->clear());
        QVERIFY(awaitTask(store->listEntries()).isEmpty());
        QVERIFY(awaitTask(store->listIndexedPartials()).isEmpty());
        // The whole folder is compared, so a leftover media or partial file fails the test as
        // well. Both index files remain after clearing.
        QCOMPARE(folderNames(store->scopeDirectory()),
                 (QStringList{QStringLiteral("index.json"), QStringLiteral("partials.json")}));
    }

    // Two tracks whose readable names collide: the later one takes its key
    // name and neither ever points at the other's file.
    void collidingReadableNamesKeepTheirOwnFiles()
    {
        const QString first = QStringLiteral("track-17806");
        const QString second = QStringLiteral("track-57669");
        // Guards the test itself: the two ids were picked because their keys share the first 8
        // digits. If the key derivation changed, the names would no longer collide and the rest
        // would pass without testing anything.
        QCOMPARE(offlineTrackKey(first).left(8), offlineTrackKey(second).left(8));
        OfflineStoreFolder folder;
        {
            auto store = folder.store();
            // The sizes differ, 3 and 5 bytes, so an entry that pointed at the other track's file
            // could be noticed.
            const OfflineCacheEntry a = completeTrack(*store, first, 3, snapshotNamed(QStringLiteral("Same.flac")));
            const OfflineCacheEntry b = completeTrack(*store, second, 5, snapshotNamed(QStringLiteral("Same.flac")));
            QCOMPARE(b.fileName(), offlineTrackKey(second) + QStringLiteral(".media"));
            QVERIFY(a.fileName() != b.fileName());
        }
        // Reading the index again must not move the second track to the readable name, which
        // belongs to the first.
        auto store = folder.store();
        QCOMPARE(awaitTask(store->evaluateAvailability(first)).entry->bytes(), 3);
        QVERIFY(awaitTask(store->evaluateAvailability(first)).isAvailable());
        QVERIFY(awaitTask(store->evaluateAvailability(second)).isAvailable());
        QCOMPARE(awaitTask(store->readEntry(second))->fileName(), offlineTrackKey(second) + QStringLiteral(".media"));
    }
};

VELORUNE_TEST_CLASS(OfflineCacheIndexTest)

#include "offline_cache_index_test.moc"
