// Usage, quota and eviction, availability, and the side files.

#include "core/util/errors.h"
#include "features/offline/data/offline_cache_names.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// The name may contain a subfolder, as "sub/deep.artwork" does further down.
QString quotaFile(const OfflineCacheRepository& store, const QString& name)
{
    return store.scopeDirectory() + QLatin1Char('/') + name;
}

// Three entries of 500 bytes accessed at 1, 2 and 3 s.
void quotaThreeEntries(OfflineStoreFolder& folder, OfflineCacheRepository& store)
{
    // The clock moves before each completion, so no two access times are equal and the eviction
    // order is fixed. Together the entries use 1500 bytes.
    for (const char* id : {"one", "two", "three"}) {
        folder.clock.advanceSeconds(1);
        completeTrack(store, QString::fromLatin1(id), 500);
    }
}

} // namespace

// Each test fills a fresh store with files whose sizes are known, then compares the store's sums
// and decisions with hand-worked numbers. Usage is read from the files, eviction works on the
// entries, and availability compares an entry with its file, so the tests often change files
// directly to make the two disagree.
class OfflineCacheQuotaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Usage is meant to count media and part files. The state files, the index and temporary files
    // are the store's own bookkeeping and must not count.
    void usageCountsDataFilesOnly()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        // Creates the store's layout first, because the files below are placed by hand and not
        // through the store.
        awaitTask(store->initialize());
        writeTestFile(quotaFile(*store, QStringLiteral("index.json")), "{ }");
        writeTestFile(quotaFile(*store, QStringLiteral("k.part.json")), QByteArray(10, ' '));
        writeTestFile(quotaFile(*store, QStringLiteral("k.part")), QByteArray(100, 'x'));
        writeTestFile(quotaFile(*store, QStringLiteral("Song (0a1b2c3d).flac")), QByteArray(1000, 'x'));
        writeTestFile(quotaFile(*store, QStringLiteral("index.json.tmp")), QByteArray(5, 'x'));
        // Only the part with 100 bytes and the song with 1000 count. The 3, 10 and 5 bytes of the
        // other files are left out.
        QCOMPARE(awaitTask(store->storageUsage()), 1100);
        // The static estimate never looks at the disk: it adds the sizes given by the entries and
        // partials, 1000 + 100. Both ways must agree, or a total shown from the lists would differ
        // from the measured one.
        QCOMPARE(OfflineCacheRepository::estimatedStorageUsage(
                     {OfflineCacheEntry(QStringLiteral("a"), QStringLiteral("a.media"), 1000, {}, {}, {}, {}, {})},
                     {partialOf(store->scope(), QStringLiteral("b"), 100)}),
                 1100);
    }

    void evictsTheLeastRecentlyAccessedFirst_data()
    {
        QTest::addColumn<QStringList>("protectedIds");
        QTest::addColumn<QStringList>("evicted");
        // 1500 bytes are stored and 1000 allowed, so removing a single entry of 500 is enough.
        QTest::newRow("oldest goes") << QStringList() << QStringList{QStringLiteral("one")};
        // "one" is still the oldest but may not go, so the choice falls on the next oldest.
        QTest::newRow("protected stays") << QStringList{QStringLiteral("one")} << QStringList{QStringLiteral("two")};
    }
    void evictsTheLeastRecentlyAccessedFirst()
    {
        QFETCH(QStringList, protectedIds);
        QFETCH(QStringList, evicted);
        OfflineStoreFolder folder;
        auto store = folder.store();
        quotaThreeEntries(folder, *store);
        // Nothing is incoming, so the call only has to bring 1500 bytes down to 1000.
        const OfflineQuotaResult result =
            awaitTask(store->enforceQuota(0, 1000, QSet<QString>(protectedIds.begin(), protectedIds.end())));
        // The list is compared as a whole, so evicting one entry too many fails as well.
        QCOMPARE(result.evictedTrackIds, evicted);
        QCOMPARE(awaitTask(store->storageUsage()), 1000);
        // Eviction removes the index entry along with the file; otherwise the reason would be
        // missingFile.
        QCOMPARE(awaitTask(store->evaluateAvailability(evicted.first())).reason, OfflineAvailabilityReason::missingEntry);
    }

    // The limit is inclusive: 400 stored and 600 incoming make exactly 1000, and nothing has to
    // go.
    void exactlyFullFits()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        completeTrack(*store, QStringLiteral("a"), 400);
        QVERIFY(awaitTask(store->enforceQuota(600, 1000)).evictedTrackIds.isEmpty());
        QCOMPARE(awaitTask(store->listEntries()).size(), 1);
    }

    // Managed files that no entry names go, whatever the quota; indexed
    // files, part files and other files stay.
    void orphansAreSweptAtAnyUsage()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        // This track gets its file name from a snapshot, so it is the index entry that protects it
        // from the sweep.
        const OfflineCacheEntry kept = completeTrack(*store, QStringLiteral("a"), 10, snapshotNamed(QStringLiteral("a.mp3")));
        stagePartial(*store, QStringLiteral("b"), 7);
        writeTestFile(quotaFile(*store, QStringLiteral("stray.media")), "1234");
        writeTestFile(quotaFile(*store, QStringLiteral("Lost (0a1b2c3d).flac")), "1234");
        // The sweep has to go down into subfolders too.
        writeTestFile(quotaFile(*store, QStringLiteral("sub/deep.artwork")), "1234");
        writeTestFile(quotaFile(*store, QStringLiteral("notes.txt")), "1234");
        // The limit is far above the usage, so no eviction is needed. The swept files were not
        // tracks in the index, so they are not reported as evicted either.
        QVERIFY(awaitTask(store->enforceQuota(0, 1'000'000)).evictedTrackIds.isEmpty());
        QVERIFY(!testFileExists(quotaFile(*store, QStringLiteral("stray.media"))));
        QVERIFY(!testFileExists(quotaFile(*store, QStringLiteral("Lost (0a1b2c3d).flac"))));
        QVERIFY(!testFileExists(quotaFile(*store, QStringLiteral("sub/deep.artwork"))));
        QVERIFY(testFileExists(quotaFile(*store, QStringLiteral("notes.txt"))));
        QVERIFY(testFileExists(quotaFile(*store, kept.fileName())));
        QVERIFY(testFileExists(store->partPath(QStringLiteral("b"))));
        // 10 bytes of media and 7 of the part remain. The 4 bytes of notes.txt are still on disk
        // but are no cache data, so they are not counted.
        QCOMPARE(awaitTask(store->storageUsage()), 17);
    }

    void quotaArgumentsAndFailures()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        // Each pair makes one argument negative and leaves the other valid, so both checks are
        // reached.
        for (const auto& [incoming, limit] : {std::pair<qint64, qint64>{-1, 1000}, {0, -1}}) {
            try {
                awaitTask(store->enforceQuota(incoming, limit));
                // This line is reached only when the call did not throw; QFAIL then ends the test.
                QFAIL("accepted a negative count");
            } catch (const ArgumentError& error) {
                QCOMPARE(error.message(), QStringLiteral("Quota and incoming byte counts must be non-negative."));
            }
        }
        // Part files are neither evicted nor compared with the limit: they
        // never push out finished tracks nor fail the check.
        completeTrack(*store, QStringLiteral("a"), 50);
        // The part alone is larger than the limit of 200. The check still passes, because only 50
        // finished bytes and 10 incoming ones are compared with it.
        stagePartial(*store, QStringLiteral("b"), 300);
        QVERIFY(awaitTask(store->enforceQuota(10, 200)).evictedTrackIds.isEmpty());
        QCOMPARE(awaitTask(store->listEntries()).size(), 1);
        try {
            // 250 incoming bytes can never fit into 200, whatever is evicted, so this call must
            // throw.
            awaitTask(store->enforceQuota(250, 200));
            QFAIL("more incoming bytes than the limit were accepted");
        } catch (const OfflineQuotaExceededException& error) {
            // "0 bytes used" is the count after eviction: the 50 bytes of "a" are already gone,
            // and the 300 bytes of the part are not included.
            QCOMPARE(error.message(), QStringLiteral("Offline cache quota exceeded: 0 bytes used, 250 additional bytes "
                                                     "requested, 200 byte limit."));
            QCOMPARE(error.usedBytes(), 0);
        }
        // A failed call is not without effect: the finished track was evicted before the exception
        // came. Callers must not assume that the cache is as it was.
        QVERIFY(awaitTask(store->listEntries()).isEmpty());
    }

    void availability_data()
    {
        QTest::addColumn<QString>("damage"); // what happens to the stored file
        QTest::addColumn<QString>("storedVersion"); // "-": none
        QTest::addColumn<QString>("requiredVersion"); // "-": none
        QTest::addColumn<int>("reason");
        const QString none = QStringLiteral("-");
        // Builds a row from plain literals and passes the enum as an int, which the test casts
        // back the same way when it compares.
        const auto row = [&](const char* name, const char* damage, QString stored, QString required,
                             OfflineAvailabilityReason reason) {
            QTest::newRow(name) << QString::fromLatin1(damage) << stored << required << int(reason);
        };
        row("whole", "", none, none, OfflineAvailabilityReason::available);
        row("no entry", "unindexed", none, none, OfflineAvailabilityReason::missingEntry);
        // The file is deleted behind the store's back, so the entry still exists and the reason
        // differs from that of the row above.
        row("file gone", "deleted", none, none, OfflineAvailabilityReason::missingFile);
        row("file shorter", "truncated", none, none, OfflineAvailabilityReason::sizeMismatch);
        // Outer blanks of the required version are ignored in the comparison.
        row("version with blanks", "", QStringLiteral("abc"), QStringLiteral(" abc "), OfflineAvailabilityReason::available);
        // A required version cannot be met by an entry that records none.
        row("no stored version", "", none, QStringLiteral("abc"), OfflineAvailabilityReason::mediaVersionMismatch);
        row("other version", "", QStringLiteral("abd"), QStringLiteral("abc"), OfflineAvailabilityReason::mediaVersionMismatch);
        // A blank requirement counts as no requirement, so an entry without a version passes.
        row("blank required version", "", none, QStringLiteral("  "), OfflineAvailabilityReason::available);
    }
    void availability()
    {
        QFETCH(QString, damage);
        QFETCH(QString, storedVersion);
        QFETCH(QString, requiredVersion);
        QFETCH(int, reason);
        // "-" is used for "no value" so that a blank string can still reach the store as a real
        // argument, which the last row needs.
        const auto given = [](const QString& text) { return text == u"-" ? std::nullopt : std::optional(text); };
        OfflineStoreFolder folder;
        auto store = folder.store();
        const OfflinePartialDownload partial = stagePartial(*store, QStringLiteral("t1"), 8);
        // The "unindexed" row stops after staging: a part file with all 8 bytes is still no entry
        // until it is completed.
        if (damage != u"unindexed")
            awaitTask(store->completePartial(
                partial.copyWith({.metadata = OfflineMediaMetadata{.mediaVersion = given(storedVersion)}})));
        // The download was staged without a snapshot, so its media is named after the track key.
        const QString media = quotaFile(*store, offlineTrackKey(QStringLiteral("t1")) + QStringLiteral(".media"));
        if (damage == u"deleted")
            QVERIFY(QFile::remove(media));
        // Leaves 4 bytes where the entry records 8.
        if (damage == u"truncated")
            writeTestFile(media, "1234");
        const OfflineAvailability answer =
            awaitTask(store->evaluateAvailability(QStringLiteral("t1"), given(requiredVersion)));
        QCOMPARE(int(answer.reason), reason);
        if (answer.reason == OfflineAvailabilityReason::missingEntry) {
            // Without an entry there is nothing to point to, so the answer equals the shared
            // constant. The other reasons, failures included, carry the path and the entry, so a
            // caller can tell which file is affected.
            QCOMPARE(answer, OfflineAvailability::missingEntry);
        } else {
            QCOMPARE(answer.path, media);
            QCOMPARE(answer.entry->trackId(), QStringLiteral("t1"));
        }
    }

    // Writes both side files, replaces them, removes them, and finally tries an unknown track. The
    // order matters, since each write builds on the entry that the one before left.
    void sideFilesAreWrittenReadAndRemoved()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        OfflineTrackSnapshot snapshot = snapshotNamed(QStringLiteral("a.mp3"));
        // Starts with a remote address so that its replacement by the local file address can be
        // seen.
        snapshot.artworkUrl = QStringLiteral("https://music.example.org/api/v1/tracks/t1/artwork");
        completeTrack(*store, QStringLiteral("t1"), 4, snapshot);
        // The text contains a character outside ASCII, so a lossy conversion on the way to disk
        // and back would show.
        const OfflineCachedLyrics lyrics{.path = QStringLiteral("/m/a.lrc"), .content = QStringLiteral("[00:01]歌")};
        // Each part has its own replace flag: the values count only when their flag is set. The
        // first artwork byte is not valid UTF-8 on its own, so treating the bytes as text would
        // damage them.
        awaitTask(store->writeSupplementalResources(QStringLiteral("t1"),
                                                    {.lyrics = lyrics, .replaceLyrics = true,
                                                     .artworkBytes = QByteArray("\x89PNG"),
                                                     .artworkContentType = QStringLiteral("image/png"),
                                                     .replaceArtwork = true}));
        QCOMPARE(awaitTask(store->readLyrics(QStringLiteral("t1"))), lyrics);
        QCOMPARE(readTestFile(store->lyricsPath(QStringLiteral("t1"))), lyrics.encode());
        const QUrl artwork = QUrl::fromLocalFile(store->artworkPath(QStringLiteral("t1")));
        QCOMPARE(awaitTask(store->readArtworkUri(QStringLiteral("t1"))), artwork);
        OfflineCacheEntry entry = *awaitTask(store->readEntry(QStringLiteral("t1")));
        // The snapshot now points to the stored file, in the same encoded form as the address that
        // readArtworkUri returns.
        QCOMPARE(entry.trackSnapshot().artworkUrl, artwork.toString(QUrl::FullyEncoded));
        QCOMPARE(entry.resources().artworkContentType, QStringLiteral("image/png"));

        // New artwork without a content type keeps the old type; blank lyrics
        // remove the side file.
        awaitTask(store->writeSupplementalResources(
            QStringLiteral("t1"), {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("  \n")}, .replaceLyrics = true,
                                   .artworkBytes = QByteArray("GIF8"), .replaceArtwork = true}));
        entry = *awaitTask(store->readEntry(QStringLiteral("t1")));
        QCOMPARE(entry.resources().lyricsFileName, std::nullopt);
        QCOMPARE(entry.resources().artworkContentType, QStringLiteral("image/png"));
        // The entry and the disk must agree: clearing only the name would leave an orphan for the
        // next sweep.
        QVERIFY(!testFileExists(store->lyricsPath(QStringLiteral("t1"))));
        QCOMPARE(awaitTask(store->readLyrics(QStringLiteral("t1"))), std::nullopt);
        QCOMPARE(readTestFile(store->artworkPath(QStringLiteral("t1"))), QByteArray("GIF8"));

        // Only what is to be replaced is touched; no artwork, no artwork URL.
        awaitTask(store->writeSupplementalResources(QStringLiteral("t1"), {.replaceArtwork = true}));
        entry = *awaitTask(store->readEntry(QStringLiteral("t1")));
        // Removing the artwork clears its file name and its content type, and the lyrics were
        // already gone, so the resources equal an empty set.
        QCOMPARE(entry.resources(), OfflineSupplementalResources());
        // The address is cleared and does not go back to the remote one from the beginning.
        QCOMPARE(entry.trackSnapshot().artworkUrl, std::nullopt);
        QCOMPARE(awaitTask(store->readArtworkUri(QStringLiteral("t1"))), std::nullopt);

        // Without an entry the write is ignored. It must neither fail nor leave a file that no
        // entry names.
        awaitTask(store->writeSupplementalResources(QStringLiteral("unknown"), {.lyrics = lyrics, .replaceLyrics = true}));
        QVERIFY(!testFileExists(store->lyricsPath(QStringLiteral("unknown"))));
    }

    void lyricsSideFilesAreReadWithCare()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        completeTrack(*store, QStringLiteral("t1"), 4);
        awaitTask(store->writeSupplementalResources(
            QStringLiteral("t1"), {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("la")}, .replaceLyrics = true}));
        // A lyrics file that is not JSON counts as no lyrics, so the caller sees an empty answer
        // and no error.
        writeTestFile(store->lyricsPath(QStringLiteral("t1")), "[00:01] not json");
        QCOMPARE(awaitTask(store->readLyrics(QStringLiteral("t1"))), std::nullopt);
        // The byte 0xFF cannot occur in UTF-8. Wrong encoding is treated differently from wrong
        // JSON: here the read throws.
        writeTestFile(store->lyricsPath(QStringLiteral("t1")), "{\"content\":\"\xff\"}");
        QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(store->readLyrics(QStringLiteral("t1"))));
        QCOMPARE(awaitTask(store->readLyrics(QStringLiteral("none"))), std::nullopt);
    }
};

VELORUNE_TEST_CLASS(OfflineCacheQuotaTest)

#include "offline_cache_quota_test.moc"
