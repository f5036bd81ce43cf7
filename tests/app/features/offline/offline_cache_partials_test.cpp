// Partial downloads: part files, state files, "partials.json", completion.

#include "core/util/errors.h"
#include "features/offline/data/offline_cache_names.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// The ids keep the order of the list, so a test that compares them with a fixed list also checks
// how the store sorted its answer.
QStringList partialIds(const QList<OfflinePartialDownload>& partials)
{
    QStringList ids;
    for (const OfflinePartialDownload& partial : partials)
        ids.append(partial.trackId());
    return ids;
}

// Tests use this path to read, damage or delete the summary directly, without going through the
// store.
QString summaryPath(const OfflineCacheRepository& store)
{
    return store.scopeDirectory() + QStringLiteral("/partials.json");
}

// Reads the summary as plain JSON instead of asking the store, so it shows what was really
// written. In Qt a missing or mistyped "partials" converts to an empty array, so an empty result
// covers an empty list as well as a summary without one.
QStringList summaryIds(const OfflineCacheRepository& store)
{
    QStringList ids;
    const QJsonObject summary = QJsonDocument::fromJson(readTestFile(summaryPath(store))).object();
    for (const QJsonValue partial : summary.value(QStringLiteral("partials")).toArray())
        ids.append(partial.toObject().value(QStringLiteral("trackId")).toString());
    return ids;
}

} // namespace

// Each test makes its own folder and store, so the slots share no state and can run in any order.
// QTest runs a slot once for each row that the slot of the same name ending in "_data" adds.
// Checks are made from two sides: through the store's answers, and through the files it leaves in
// its scope directory.
class OfflineCachePartialsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The length on disk wins over the recorded count, unless it passes the
    // recorded total.
    void readPartialTrustsTheDisk_data()
    {
        QTest::addColumn<qint64>("total"); // -1: unknown
        QTest::addColumn<qint64>("answered"); // -1: none
        // With no total there is no upper limit, so the 1000 bytes on disk are the answer although
        // 800 were recorded.
        QTest::newRow("no total") << qint64(-1) << qint64(1000);
        // A length equal to the total is still accepted: 1000 bytes do not pass a total of 1000.
        QTest::newRow("total 1000") << qint64(1000) << qint64(1000);
        // Here 1000 bytes on disk pass the total of 900, so the read gives no partial at all, not
        // one cut down to 900.
        QTest::newRow("total 900") << qint64(900) << qint64(-1);
    }
    // The part file holds 1000 bytes while its state records 800. The two numbers differ on
    // purpose: an answer of 800 would show that the recorded count was believed.
    void readPartialTrustsTheDisk()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, answered);
        OfflineStoreFolder folder;
        auto store = folder.store();
        writeTestFile(store->partPath(QStringLiteral("t1")), QByteArray(1000, 'x'));
        // The column cannot hold "no value", so a negative total is turned into an empty optional
        // here.
        awaitTask(store->writePartial(partialOf(store->scope(), QStringLiteral("t1"), 800,
                                                total < 0 ? std::nullopt : std::optional(total))));
        const std::optional<OfflinePartialDownload> read = awaitTask(store->readPartial(QStringLiteral("t1")));
        // An empty answer becomes -1, which no byte count can be, so one comparison serves the
        // rows with and without a result.
        QCOMPARE(read ? read->downloadedBytes() : -1, answered);
    }

    // Takes one track through the cases in which a read finds nothing, and ends with the one that
    // throws. The steps depend on their order, because each works on the files that the step
    // before left behind.
    void readPartialNeedsBothFilesAndTheExactTrack()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        awaitTask(store->writePartial(partialOf(store->scope(), QStringLiteral("t1"), 0)));
        QCOMPARE(awaitTask(store->readPartial(QStringLiteral("t1"))), std::nullopt); // no part file
        writeTestFile(store->partPath(QStringLiteral("t1")), "ab");
        // The state still records 0 bytes; the 2 comes from the length of "ab".
        QCOMPARE(awaitTask(store->readPartial(QStringLiteral("t1")))->downloadedBytes(), 2);
        // The state of " t1 " lives in the same file (the key trims) but is
        // not the asked track.
        QCOMPARE(awaitTask(store->readPartial(QStringLiteral(" t1 "))), std::nullopt);
        // A state file that is not JSON counts as no partial and raises no error. The part file
        // stays in place, so the state alone decides this answer.
        writeTestFile(store->partStatePath(QStringLiteral("t1")), "{broken");
        QCOMPARE(awaitTask(store->readPartial(QStringLiteral("t1"))), std::nullopt);
        // Starting from a valid state and changing one field makes sure that the address is the
        // only reason for the empty answer.
        QJsonObject state = QJsonDocument::fromJson(partialOf(store->scope(), QStringLiteral("t1"), 0).toJson().toCompactJson()).object();
        // The bracket of the IPv6 host is never closed, so this cannot be parsed as a valid URL.
        state.insert(QStringLiteral("sourceUri"), QStringLiteral("http://[::1"));
        writeTestFile(store->partStatePath(QStringLiteral("t1")), QJsonDocument(state).toJson());
        QCOMPARE(awaitTask(store->readPartial(QStringLiteral("t1"))), std::nullopt);
        // A stored scope that fails its checks is no malformed file: it fails.
        state.remove(QStringLiteral("scope"));
        // The bad address is still in this state. By itself it gave an empty answer above, so the
        // test expects the missing scope to be reported in spite of it.
        writeTestFile(store->partStatePath(QStringLiteral("t1")), QJsonDocument(state).toJson());
        QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(store->readPartial(QStringLiteral("t1"))));
    }

    // Both ways of handing a partial to the store have to compare its scope with the store's own.
    // Otherwise one account's download could land in another account's folder.
    void partialsOfAnotherScopeAreRefused()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        const OfflinePartialDownload foreign = partialOf(offlineScope(QStringLiteral("bob")), QStringLiteral("t1"), 0);
        // The whole text is compared, so the argument name, the wording and the printed form of
        // the scope are all pinned; changing any of them breaks this test.
        const QString wrong = QStringLiteral("Invalid argument (partial.scope): Wrong scope.: OfflineCacheScope(profileId: "
                                             "primary, userId: bob, serverIdentity: server-1)");
        QCOMPARE(failureText([&] { awaitTask(store->writePartial(foreign)); }), wrong);
        QCOMPARE(failureText([&] { awaitTask(store->completePartial(foreign)); }), wrong);
        // The refusal has to come before any write: not even an empty summary may appear.
        QVERIFY(!awaitTask(store->hasPartialIndex()));
    }

    // The three writes are started before any of them is awaited, and each has to add its line to
    // the same summary file. If two of them read the old summary and then wrote back their own
    // version, the later write would drop the line of the earlier one.
    void concurrentCheckpointsKeepEveryLine()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        auto c = store->writePartial(partialOf(store->scope(), QStringLiteral("c"), 0));
        auto a = store->writePartial(partialOf(store->scope(), QStringLiteral("a"), 0));
        auto b = store->writePartial(partialOf(store->scope(), QStringLiteral("b"), 0));
        awaitTask(c);
        awaitTask(a);
        awaitTask(b);
        // The writes began as c, a, b but the summary lists a, b, c, so its order does not follow
        // the order of the calls.
        QCOMPARE(summaryIds(*store), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }

    // Completes a second download of a track that is already finished, with another file name,
    // another length and a stray file at the destination. The new copy has to take over fully:
    // media, entry and times are new, and nothing of the old copy or of the staged part remains.
    void completionIndexesThePartAndReplacesTheOldEntry()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        const OfflineCacheEntry old = completeTrack(*store, QStringLiteral("t1"), 3, snapshotNamed(QStringLiteral("Old.mp3")));
        // Gives the old copy both side files, so that the completion has something to clear away.
        awaitTask(store->writeSupplementalResources(
            QStringLiteral("t1"), {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("la")}, .replaceLyrics = true,
                                   .artworkBytes = QByteArray("img"), .replaceArtwork = true}));
        // Without this step the new times would equal those of the first completion, and the time
        // checks below would prove nothing.
        folder.clock.advanceSeconds(100);
        const OfflineTrackSnapshot snapshot = snapshotNamed(QStringLiteral("New.flac"));
        // The destination is computed with the store's own naming function, so the stray file sits
        // exactly where the completion wants to put the media.
        const QString target = store->scopeDirectory() + QLatin1Char('/')
            + OfflineCacheRepository::humanMediaFileName(QStringLiteral("t1"), snapshot);
        writeTestFile(target, "stray file in the way");
        const OfflinePartialDownload partial = stagePartial(*store, QStringLiteral("t1"), 6, snapshot);
        // The digest is set only on the object passed in, after staging. Finding it in the entry
        // shows that the metadata comes from the argument and not from the state file on disk.
        const OfflineCacheEntry entry = awaitTask(store->completePartial(
            partial.copyWith({.metadata = OfflineMediaMetadata{.sha256 = QStringLiteral("abc")}})));

        QCOMPARE(entry.bytes(), 6);
        QCOMPARE(entry.metadata().sha256, QStringLiteral("abc"));
        // Lyrics and artwork belonged to the replaced copy and are not carried over to the new
        // entry.
        QCOMPARE(entry.resources(), OfflineSupplementalResources());
        QCOMPARE(entry.completedAt(), folder.clock.now);
        // A fresh completion also counts as an access, which matters because eviction goes by
        // access time.
        QCOMPARE(entry.lastAccessedAt(), folder.clock.now);
        // Six fill bytes show that the stray text was replaced as a whole; it was longer, so
        // writing over its start would have left a tail.
        QCOMPARE(readTestFile(target), QByteArray(6, 'x'));
        QVERIFY(!testFileExists(store->scopeDirectory() + QLatin1Char('/') + old.fileName()));
        QVERIFY(!testFileExists(store->lyricsPath(QStringLiteral("t1"))));
        QVERIFY(!testFileExists(store->artworkPath(QStringLiteral("t1"))));
        QVERIFY(!testFileExists(store->partPath(QStringLiteral("t1"))));
        QVERIFY(!testFileExists(store->partStatePath(QStringLiteral("t1"))));
        QVERIFY(summaryIds(*store).isEmpty());
        // The entry read back equals the returned one, so the caller was given what the index
        // really holds.
        QCOMPARE(awaitTask(store->readEntry(QStringLiteral("t1"))), entry);
    }

    // Both checks must fail before anything is moved or indexed, so that the staged bytes stay
    // available for another try.
    void completionChecksThePartFirst()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        QCOMPARE(failureText([&] {
                     awaitTask(store->completePartial(partialOf(store->scope(), QStringLiteral("t9"), 4)));
                 }),
                 QStringLiteral("No partial file exists for t9."));
        const OfflinePartialDownload partial = stagePartial(*store, QStringLiteral("t9"), 4);
        // Four bytes are staged and five are claimed. Reading a partial corrects the count from
        // the disk, but completing one does not: a wrong count is an error here.
        QCOMPARE(failureText([&] { awaitTask(store->completePartial(partial.copyWith({.downloadedBytes = 5}))); }),
                 QStringLiteral("Partial byte count does not match the staged file."));
        QVERIFY(awaitTask(store->listEntries()).isEmpty());
        // The part file survives the failed completion.
        QVERIFY(testFileExists(store->partPath(QStringLiteral("t9"))));
    }

    // The state files are the authority: a summary deleted by hand comes
    // back from them, and a malformed state file costs only itself.
    void listPartialsRebuildsTheSummary()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        // "old" is staged first with the earlier time, yet it is expected last in the lists below.
        stagePartial(*store, QStringLiteral("old"), 2, {}, Instant::fromMicroseconds(1));
        stagePartial(*store, QStringLiteral("new"), 3, {}, Instant::fromMicroseconds(2));
        writeTestFile(store->scopeDirectory() + QStringLiteral("/bad.part.json"), "{not json");
        // This one is valid JSON, but its profile id is blank. Reading a single partial throws on
        // a scope that fails its checks; the listing has to pass over such a file instead, or one
        // bad file would hide the two good ones.
        writeTestFile(store->scopeDirectory() + QStringLiteral("/badscope.part.json"),
                      R"({"trackId":"x","scope":{"profileId":" "}})");
        QVERIFY(QFile::remove(summaryPath(*store)));
        // Two state files are still there, so the answer depends on the summary file and not on
        // whether partials exist.
        QVERIFY(!awaitTask(store->hasPartialIndex()));
        const QList<OfflinePartialDownload> partials = awaitTask(store->listPartials());
        QCOMPARE(partialIds(partials), (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
        // Listing has a side effect: it writes the summary again, which is why the indexed list
        // works in the next check.
        QCOMPARE(summaryIds(*store), (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
        QCOMPARE(partialIds(awaitTask(store->listIndexedPartials())), (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
    }

    // A change never rebuilds the summary from nothing: a deleted or broken
    // summary is rebuilt from the state files before the change lands.
    void aChangeKeepsThePartialsOfABrokenSummary_data()
    {
        QTest::addColumn<QByteArray>("summary"); // empty: deleted
        QTest::newRow("deleted") << QByteArray();
        // The text stops inside the array, as a file cut short would.
        QTest::newRow("not json") << QByteArray("{\"partials\":[");
        // This parses as an object, so the check has to look at the type of the value and not only
        // at whether the JSON is valid.
        QTest::newRow("not a list") << QByteArray(R"({"partials":7})");
    }
    void aChangeKeepsThePartialsOfABrokenSummary()
    {
        QFETCH(QByteArray, summary);
        OfflineStoreFolder folder;
        auto store = folder.store();
        stagePartial(*store, QStringLiteral("a"), 2);
        stagePartial(*store, QStringLiteral("b"), 2);
        if (summary.isEmpty())
            QVERIFY(QFile::remove(summaryPath(*store)));
        else
            writeTestFile(summaryPath(*store), summary);
        // Both broken rows must still list a and b. The deleted row skips this check.
        if (!summary.isEmpty()) // a summary that does not read lists from the state files
            QCOMPARE(partialIds(awaitTask(store->listIndexedPartials())).size(), 2);
        // This is the change under test. If it took the unreadable summary for an empty one, only
        // "c" would be listed afterwards and two resumable downloads would drop out of sight.
        stagePartial(*store, QStringLiteral("c"), 2);
        QCOMPARE(summaryIds(*store), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }

    // One element that does not read is skipped, not the whole list.
    void aBadElementCostsOnlyItself()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        stagePartial(*store, QStringLiteral("good"), 2);
        // The bad elements are copies of a real one, so each differs from a readable element only
        // in the fields changed here.
        QJsonObject summary = QJsonDocument::fromJson(readTestFile(summaryPath(*store))).object();
        QJsonArray partials = summary.value(QStringLiteral("partials")).toArray();
        QJsonObject badUri = partials.first().toObject();
        // Each altered string id is unique, so an element accepted by mistake would show up by
        // name in the result.
        badUri.insert(QStringLiteral("trackId"), QStringLiteral("bad-uri"));
        badUri.insert(QStringLiteral("sourceUri"), QStringLiteral("http://[::1"));
        QJsonObject badType = partials.first().toObject();
        // A number where a string is expected must make the element unreadable, not turn into an
        // id of "12".
        badType.insert(QStringLiteral("trackId"), 12);
        QJsonObject foreign = partials.first().toObject();
        foreign.insert(QStringLiteral("trackId"), QStringLiteral("foreign"));
        // This element is well formed; it is dropped because its scope belongs to another user.
        foreign.insert(QStringLiteral("scope"),
                       QJsonDocument::fromJson(offlineScope(QStringLiteral("bob")).toJson().toCompactJson()).object());
        // The good element comes last, so a reader that stopped at the first failure would return
        // nothing. The right side is built before the assignment, so first() still refers to the
        // original array.
        partials = QJsonArray{badUri, 5, badType, foreign, partials.first()};
        summary.insert(QStringLiteral("partials"), partials);
        writeTestFile(summaryPath(*store), QJsonDocument(summary).toJson());
        QCOMPARE(partialIds(awaitTask(store->listIndexedPartials())), QStringList{QStringLiteral("good")});
    }

    // The answer tells whether a summary was ever written, not whether it lists anything. It goes
    // from no to yes with the first partial and stays yes after the last one is discarded.
    void hasPartialIndexOutlivesTheLastPartial()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        QVERIFY(!awaitTask(store->hasPartialIndex()));
        // Discarding a track that never started is no partial.
        awaitTask(store->discardPartial(QStringLiteral("never")));
        // Discarding an unknown track must not create the summary as a by-product.
        QVERIFY(!awaitTask(store->hasPartialIndex()));
        stagePartial(*store, QStringLiteral("t1"), 2);
        QVERIFY(awaitTask(store->hasPartialIndex()));
        awaitTask(store->discardPartial(QStringLiteral("t1")));
        QVERIFY(awaitTask(store->hasPartialIndex()));
        QVERIFY(summaryIds(*store).isEmpty());
        QVERIFY(!testFileExists(store->partPath(QStringLiteral("t1"))));
        QVERIFY(!testFileExists(store->partStatePath(QStringLiteral("t1"))));
        // A second discard finds neither file nor summary line and still has to finish without an
        // error.
        awaitTask(store->discardPartial(QStringLiteral("t1")));
    }

    // Covers the path a download takes: write, stop, reopen, append, then compute a digest over
    // the whole part.
    void partWritersAndDigests()
    {
        OfflineStoreFolder folder;
        auto store = folder.store();
        auto writer = awaitTask(store->openPartWriter(QStringLiteral("t1"), false));
        awaitTask(writer->write("abc"));
        awaitTask(writer->close());
        // The flag is what separates a resume from a start: with true the writer keeps "abc" and
        // adds to it. The first writer is closed before this one opens.
        auto more = awaitTask(store->openPartWriter(QStringLiteral("t1"), true));
        awaitTask(more->write("def"));
        awaitTask(more->close());
        QCOMPARE(readTestFile(store->partPath(QStringLiteral("t1"))), QByteArray("abcdef"));
        // The digest covers the six bytes from both writers, not just the last piece, and is given
        // as lower-case hex, which is what toHex() produces.
        QCOMPARE(awaitTask(store->digestPart(QStringLiteral("t1"))),
                 QString::fromLatin1(QCryptographicHash::hash("abcdef", QCryptographicHash::Sha256).toHex()));
        // Ids that differ only in outer blanks share one path. This is why a read must also
        // compare the stored id, as the " t1 " case above requires.
        QCOMPARE(store->partPath(QStringLiteral(" t1 ")), store->partPath(QStringLiteral("t1")));
        QVERIFY(store->partPath(QStringLiteral("t1")).endsWith(offlineTrackKey(QStringLiteral("t1")) + QStringLiteral(".part")));
    }
};

VELORUNE_TEST_CLASS(OfflineCachePartialsTest)

#include "offline_cache_partials_test.moc"
