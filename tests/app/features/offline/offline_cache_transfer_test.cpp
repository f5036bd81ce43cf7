// Moving a store to another root.

#include "core/util/errors.h"
#include "features/offline/data/offline_cache_names.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace velorune;
using namespace velorune::testing;

namespace {

// How the two stores reach their files.
enum class TransferFileSystems {
    oneLinking, // one local file system: files are linked
    oneRefusingLinks, // one local file system that gives no hard links: copied
    two, // one for each store: streamed
};

// Has the shape of the system's link call but touches no file. It returns EXDEV, the error code
// for a link across file systems, so the copying path can be tested on an ordinary disk.
int transferRefusedLink(const char*, const char*)
{
    return EXDEV;
}

// The source's and the target's file systems.
std::pair<std::shared_ptr<OfflineFileSystem>, std::shared_ptr<OfflineFileSystem>>
transferFileSystems(TransferFileSystems kind)
{
    switch (kind) {
    case TransferFileSystems::oneLinking: {
        // Both stores get the same object, which is how they come to share one file system.
        const auto fs = std::make_shared<LocalOfflineFileSystem>();
        return {fs, fs};
    }
    case TransferFileSystems::oneRefusingLinks: {
        const auto fs = std::make_shared<LocalOfflineFileSystem>(transferRefusedLink);
        return {fs, fs};
    }
    case TransferFileSystems::two:
        break;
    }
    // Two separate objects, although both work on the local disk. The stores no longer share one,
    // which is what the streamed case needs.
    return {std::make_shared<LocalOfflineFileSystem>(), std::make_shared<LocalOfflineFileSystem>()};
}

// Shared by two tests, so that a whole move and an interrupted one both run over the three ways of
// moving bytes.
void addTransferFileSystemRows()
{
    QTest::addColumn<TransferFileSystems>("fileSystems");
    QTest::newRow("one file system") << TransferFileSystems::oneLinking;
    QTest::newRow("one file system without links") << TransferFileSystems::oneRefusingLinks;
    QTest::newRow("two file systems") << TransferFileSystems::two;
}

// The store decides the folder and the entry only the file name. A source entry can therefore be
// used to find the moved file in the target, since a move keeps the name.
QString transferMediaPath(OfflineCacheRepository& store, const OfflineCacheEntry& entry)
{
    return store.scopeDirectory() + QLatin1Char('/') + entry.fileName();
}

// Makes a second name for the same file, so writing through one name changes what the other shows.
// A failed QCOMPARE returns from this helper only; the test is marked as failed, but its caller
// runs on.
void transferLink(const QString& from, const QString& to)
{
    QCOMPARE(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

} // namespace

// In these tests a target store pulls the content of a source store below the same test folder.
// The order they pin is: place the files in the target, then record them there, and clean the
// source last. A move that stops early therefore leaves the source usable, and the next move can
// finish the work. Contents and lengths are chosen so that a result shows which copy it came from.
class OfflineCacheTransferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Covers two cases with nothing to move: a second store object on the same root, and a source
    // that never held anything. Both must give a result of zeros.
    void sameRootOrEmptySourceDoesNothing()
    {
        OfflineStoreFolder folder;
        auto target = folder.store();
        auto same = folder.store();
        completeTrack(*same, QStringLiteral("t1"), 4);
        QCOMPARE(awaitTask(target->transferFrom(*same)), OfflineCacheTransferResult());
        auto empty = folder.store(nullptr, QStringLiteral("empty-root"));
        QCOMPARE(awaitTask(target->transferFrom(*empty)), OfflineCacheTransferResult());
        // With one root for both stores, cleaning the "source" would delete the only copy. This
        // check would catch that.
        QVERIFY(awaitTask(target->evaluateAvailability(QStringLiteral("t1"))).isAvailable());
    }

    void anotherScopeIsRefused()
    {
        OfflineStoreFolder folder;
        auto target = folder.store();
        // The root differs from the target's, so the move cannot end early as a move onto itself;
        // the scope is the reason for the refusal.
        OfflineCacheRepository other(folder.path(QStringLiteral("old")), offlineScope(QStringLiteral("bob")),
                                     std::make_shared<LocalOfflineFileSystem>());
        try {
            // The check belongs to the target: it compares the source's scope with its own before
            // moving anything.
            awaitTask(target->transferFrom(other));
            QFAIL("moved another account's store");
        } catch (const ArgumentError& error) {
            QCOMPARE(error.message(), QStringLiteral("Invalid argument (source.scope): Wrong scope.: OfflineCacheScope("
                                                     "profileId: primary, userId: bob, serverIdentity: server-1)"));
        }
    }

    // One file system for both roots links or copies in the kernel; two
    // stream the bytes through the store. The moved bytes outlive the
    // source's cleaning.
    void everythingMovesWithProgress_data() { addTransferFileSystemRows(); }

    // Moves two finished tracks, one with side files, and one unfinished download. Afterwards it
    // checks the target's answers, the bytes behind them, and that the source is empty.
    void everythingMovesWithProgress()
    {
        QFETCH(TransferFileSystems, fileSystems);
        const auto [sourceFs, targetFs] = transferFileSystems(fileSystems);
        OfflineStoreFolder folder;
        auto source = folder.store(sourceFs, QStringLiteral("old"));
        const OfflineCacheEntry t1 =
            completeTrack(*source, QStringLiteral("t1"), 5, snapshotNamed(QStringLiteral("One.flac")));
        // Replaces the fill bytes with text that can be recognised later. It has to stay 5 bytes
        // long, because a length that differs from the entry stops the move.
        writeTestFile(transferMediaPath(*source, t1), "first");
        folder.clock.advanceSeconds(1);
        completeTrack(*source, QStringLiteral("t2"), 7);
        const OfflineCachedLyrics lyrics{.content = QStringLiteral("[00:01]la")};
        awaitTask(source->writeSupplementalResources(QStringLiteral("t1"),
                                                     {.lyrics = lyrics, .replaceLyrics = true,
                                                      .artworkBytes = QByteArray("img"),
                                                      .artworkContentType = QStringLiteral("image/png"),
                                                      .replaceArtwork = true}));
        // Read now because the source will be empty later. t2 serves for comparing whole entries
        // since it has no artwork, whose address changes with the root.
        const OfflineCacheEntry t2 = *awaitTask(source->readEntry(QStringLiteral("t2")));
        stagePartial(*source, QStringLiteral("t3"), 3);

        auto target = folder.store(targetFs);
        QList<OfflineCacheTransferProgress> reported;
        const OfflineCacheTransferResult result = awaitTask(
            target->transferFrom(*source, [&](const OfflineCacheTransferProgress& progress) { reported.append(progress); }));
        // The result holds finished tracks first and partials second.
        QCOMPARE(result, (OfflineCacheTransferResult{2, 1}));
        // The three steps are the tracks: the lyrics and artwork of t1 move with it and add no
        // step of their own.
        QCOMPARE(reported, (QList<OfflineCacheTransferProgress>{{1, 3}, {2, 3}, {3, 3}}));

        QVERIFY(awaitTask(target->evaluateAvailability(QStringLiteral("t1"))).isAvailable());
        QCOMPARE(readTestFile(transferMediaPath(*target, t1)), QByteArray("first"));
        QCOMPARE(*awaitTask(target->readEntry(QStringLiteral("t2"))), t2); // every field kept
        QCOMPARE(awaitTask(target->readLyrics(QStringLiteral("t1"))), lyrics);
        QCOMPARE(readTestFile(target->artworkPath(QStringLiteral("t1"))), QByteArray("img"));
        const QUrl artwork = QUrl::fromLocalFile(target->artworkPath(QStringLiteral("t1")));
        QCOMPARE(awaitTask(target->readArtworkUri(QStringLiteral("t1"))), artwork);
        // The address stored in the entry must be rewritten to the new root. If it were copied as
        // it was, it would point to a file that the cleaning removes.
        QCOMPARE(awaitTask(target->readEntry(QStringLiteral("t1")))->trackSnapshot().artworkUrl,
                 artwork.toString(QUrl::FullyEncoded));
        QCOMPARE(awaitTask(target->readPartial(QStringLiteral("t3")))->downloadedBytes(), 3);
        // The moved partial also needs its line in the target's summary, not only its two files.
        QCOMPARE(awaitTask(target->listIndexedPartials()).size(), 1);

        QVERIFY(awaitTask(source->listEntries()).isEmpty());
        QVERIFY(awaitTask(source->listPartials()).isEmpty());
        QCOMPARE(awaitTask(source->storageUsage()), 0);
        // The test folder contains both roots, so this looks for leftovers on either side.
        QVERIFY(offlineTransferLeftovers(folder.path(QString())).isEmpty());
    }

    // The source is cleaned last: a download resumed there meanwhile (or
    // after a move that failed) appends to its own part file, never to the
    // moved one.
    void aMovedPartFileIsAFileOfItsOwn()
    {
        // Uses the file system that can make links, because only there could both stores end up
        // with two names for one part file.
        const auto fs = std::make_shared<LocalOfflineFileSystem>();
        OfflineStoreFolder folder;
        auto source = folder.store(fs, QStringLiteral("old"));
        stagePartial(*source, QStringLiteral("p"), 3);
        auto target = folder.store(fs);
        QByteArray movedWhileSourceResumed;
        // Progress is reported after the partial was placed and before the source is cleaned. The
        // callback uses that gap to act as a download resuming at the source.
        awaitTask(target->transferFrom(*source, [&](const OfflineCacheTransferProgress&) {
            QFile part(source->partPath(QStringLiteral("p")));
            QVERIFY(part.open(QIODevice::Append));
            part.write("resumed");
            part.close();
            // Read inside the callback, while both part files exist.
            movedWhileSourceResumed = readTestFile(target->partPath(QStringLiteral("p")));
        }));
        // With a linked part file this would read "xxxresumed": the bytes added at the source
        // would appear in the target too, and the recorded count would no longer fit.
        QCOMPARE(movedWhileSourceResumed, QByteArray("xxx"));
        QCOMPARE(awaitTask(target->readPartial(QStringLiteral("p")))->downloadedBytes(), 3);
    }

    // The finished copy wins: the partial is counted, not copied, and goes
    // at the source.
    void aPartialOfAFinishedTrackIsDropped()
    {
        OfflineStoreFolder folder;
        auto target = folder.store();
        // The 9 finished bytes and the 4 partial ones differ, so the length shows which copy
        // remained.
        completeTrack(*target, QStringLiteral("t1"), 9);
        auto source = folder.store(nullptr, QStringLiteral("old"));
        stagePartial(*source, QStringLiteral("t1"), 4);
        // The dropped partial still counts as one handled partial, so the result covers what the
        // source held and not just what was copied.
        QCOMPARE(awaitTask(target->transferFrom(*source)), (OfflineCacheTransferResult{0, 1}));
        QVERIFY(!testFileExists(target->partPath(QStringLiteral("t1"))));
        QCOMPARE(awaitTask(target->evaluateAvailability(QStringLiteral("t1"))).entry->bytes(), 9);
        // If it stayed, the source would never be empty and later moves would meet the same
        // partial again.
        QVERIFY(!testFileExists(source->partPath(QStringLiteral("t1"))));
    }

    void whatTheTargetHoldsAsNewStays_data()
    {
        QTest::addColumn<bool>("finished"); // finished downloads on both sides, else unfinished ones
        QTest::addColumn<int>("targetAge"); // seconds the target's copy is newer than the source's
        QTest::addColumn<bool>("targetKept");
        QTest::newRow("finished, newer here") << true << 60 << true;
        // Equal times go to the target's copy, so a move that is repeated does not replace what it
        // has already placed.
        QTest::newRow("finished, the same (a stopped move's copy)") << true << 0 << true;
        QTest::newRow("finished, older here") << true << -60 << false;
        QTest::newRow("unfinished, newer here") << false << 60 << true;
        QTest::newRow("unfinished, older here") << false << -60 << false;
    }

    // A track both stores hold: the target's copy stays when it is as new
    // as the source's or newer (downloaded there since, or placed there by
    // a move that was stopped); an older one is replaced. The source goes.
    void whatTheTargetHoldsAsNewStays()
    {
        QFETCH(bool, finished);
        QFETCH(int, targetAge);
        QFETCH(bool, targetKept);
        OfflineStoreFolder folder;
        auto source = folder.store(nullptr, QStringLiteral("old"));
        auto target = folder.store();
        const QString id = QStringLiteral("t1");
        const Instant sourceTime = folder.clock.now;
        // Moves the clock only to work out the target's time, then puts it back for the source.
        // With -60 the target's time lies before the source's.
        folder.clock.advanceSeconds(targetAge);
        const Instant targetTime = folder.clock.now;
        folder.clock.now = sourceTime;
        // The source's copy has 5 bytes and the target's 7, so the length found at the end tells
        // which one survived.
        if (finished)
            completeTrack(*source, id, 5);
        else
            stagePartial(*source, id, 5, {}, sourceTime);
        // The target is filled second in the test whatever its age, so the outcome depends on the
        // recorded times and not on the order of the writes.
        folder.clock.now = targetTime;
        if (finished)
            completeTrack(*target, id, 7);
        else
            stagePartial(*target, id, 7, {}, targetTime);

        // A track counts as moved even when the target kept its own copy; the numbers do not tell
        // how many files were copied.
        QCOMPARE(awaitTask(target->transferFrom(*source)),
                 (OfflineCacheTransferResult{finished ? 1 : 0, finished ? 0 : 1}));
        const qint64 expected = targetKept ? 7 : 5;
        // For a finished track the file has to be there in full as well as listed; for a partial,
        // the count that the store reads is enough.
        if (finished)
            QVERIFY(offlineHasWhole(*target, id, expected));
        else
            QCOMPARE(awaitTask(target->readPartial(id))->downloadedBytes(), expected);
        QVERIFY(awaitTask(source->listEntries()).isEmpty());
        QVERIFY(awaitTask(source->listPartials()).isEmpty());
        QCOMPARE(offlineTransferLeftovers(folder.path(QString())), QStringList());
    }

    // A source entry without its media is a move killed while it cleaned
    // the source only when the target already holds that track whole: the
    // move then counts it and cleans. Otherwise the media is lost and the
    // move stops with the source as it was.
    void aSourceEntryWithoutMedia_data()
    {
        QTest::addColumn<qint64>("targetBytes"); // 0: the target has no such track
        QTest::addColumn<bool>("targetMediaGone");
        QTest::addColumn<QString>("failure");
        const QString missing = QStringLiteral("Offline media is missing for t1.");
        // "<no failure>" is the text that failureText returns when nothing was thrown, so one
        // column covers success and failure.
        QTest::newRow("target holds it whole") << qint64(5) << false << QStringLiteral("<no failure>");
        QTest::newRow("target does not hold it") << qint64(0) << false << missing;
        // 4 bytes held against 5 recorded at the source: the same id is not enough, the length
        // must match too.
        QTest::newRow("target holds another length") << qint64(4) << false << missing;
        // An entry alone does not prove that the target has the track; its file must exist.
        // Otherwise cleaning the source would remove the last record of the track.
        QTest::newRow("target lists it without media") << qint64(5) << true << missing;
    }

    void aSourceEntryWithoutMedia()
    {
        QFETCH(qint64, targetBytes);
        QFETCH(bool, targetMediaGone);
        QFETCH(QString, failure);
        OfflineStoreFolder folder;
        auto source = folder.store(nullptr, QStringLiteral("old"));
        const OfflineCacheEntry gone = completeTrack(*source, QStringLiteral("t1"), 5);
        // Deletes the file but leaves the index entry, the state in which a move that was killed
        // while cleaning leaves its source.
        QVERIFY(QFile::remove(transferMediaPath(*source, gone)));
        // Makes t2 the older track, so the move meets t1 first. In the failing rows it must then
        // stop before t2 is recorded in the target.
        folder.clock.advanceSeconds(-10); // listed second
        completeTrack(*source, QStringLiteral("t2"), 7);
        auto target = folder.store();
        if (targetBytes > 0) {
            const OfflineCacheEntry held = completeTrack(*target, QStringLiteral("t1"), targetBytes);
            if (targetMediaGone)
                QVERIFY(QFile::remove(transferMediaPath(*target, held)));
        }

        QList<OfflineCacheTransferProgress> reported;
        OfflineCacheTransferResult result;
        QCOMPARE(failureText([&] {
                     result = awaitTask(target->transferFrom(
                         *source, [&](const OfflineCacheTransferProgress& progress) { reported.append(progress); }));
                 }),
                 failure);
        if (failure == QStringLiteral("<no failure>")) {
            // t1 counts although there was nothing to copy, so the progress still reaches the full
            // number of tracks.
            QCOMPARE(result, (OfflineCacheTransferResult{2, 0}));
            QCOMPARE(reported, (QList<OfflineCacheTransferProgress>{{1, 2}, {2, 2}}));
            QVERIFY(offlineHasWhole(*target, QStringLiteral("t1"), 5));
            QVERIFY(offlineHasWhole(*target, QStringLiteral("t2"), 7));
            QVERIFY(awaitTask(source->listEntries()).isEmpty());
        } else {
            // Both entries are still listed, t1 included, although its file is gone: a failed move
            // must not tidy up the source's index.
            QCOMPARE(awaitTask(source->listEntries()).size(), 2);
            QVERIFY(offlineHasWhole(*source, QStringLiteral("t2"), 7));
            QVERIFY(!awaitTask(target->readEntry(QStringLiteral("t2"))));
        }
        QVERIFY(offlineTransferLeftovers(folder.path(QString())).isEmpty());
    }

    // A failure midway keeps the source whole; what was placed in the target
    // stays there, unindexed, and a later move finishes over it.
    void aChangedSizeStopsTheMoveAndKeepsTheSource_data() { addTransferFileSystemRows(); }

    // Runs the move twice: first against a file whose length no longer fits its entry, then again
    // after the length was put right. The second run must be able to work on top of what the first
    // one left.
    void aChangedSizeStopsTheMoveAndKeepsTheSource()
    {
        QFETCH(TransferFileSystems, fileSystems);
        const auto [sourceFs, targetFs] = transferFileSystems(fileSystems);
        OfflineStoreFolder folder;
        auto source = folder.store(sourceFs, QStringLiteral("old"));
        const OfflineCacheEntry first = completeTrack(*source, QStringLiteral("first"), 5);
        // The same length as before but other bytes, so the content can be checked in both stores.
        writeTestFile(transferMediaPath(*source, first), "first");
        folder.clock.advanceSeconds(-10); // listed second: the most recent first
        const OfflineCacheEntry second = completeTrack(*source, QStringLiteral("second"), 5);
        stagePartial(*source, QStringLiteral("third"), 2);
        // Six bytes where the entry records five. The change is made after completion, so only the
        // file and not the entry knows about it.
        writeTestFile(transferMediaPath(*source, second), "123456");

        auto target = folder.store(targetFs);
        try {
            awaitTask(target->transferFrom(*source));
            QFAIL("moved a file whose size changed");
        } catch (const StateError& error) {
            QCOMPARE(error.message(), QStringLiteral("Offline media size changed for second."));
        }
        QCOMPARE(awaitTask(source->listEntries()).size(), 2);
        QVERIFY(offlineHasWhole(*source, QStringLiteral("first"), 5));
        QCOMPARE(readTestFile(transferMediaPath(*source, first)), QByteArray("first"));
        // The partial comes after the finished tracks and was never reached, so it must still be
        // whole at the source.
        QCOMPARE(awaitTask(source->listPartials()).size(), 1);
        // The first file is already in the target, yet nothing is listed there: entries are
        // recorded only once the files are placed, so a half-done move never shows as finished.
        QVERIFY(awaitTask(target->listEntries()).isEmpty());
        QCOMPARE(readTestFile(transferMediaPath(*target, first)), QByteArray("first"));
        QVERIFY(offlineTransferLeftovers(folder.path(QString())).isEmpty());

        // Restores the recorded length of 5, which removes the only reason for the failure.
        writeTestFile(transferMediaPath(*source, second), "12345");
        // The count is two again, although the first track's file was already there: files without
        // an entry do not count as moved.
        QCOMPARE(awaitTask(target->transferFrom(*source)), (OfflineCacheTransferResult{2, 1}));
        QCOMPARE(readTestFile(transferMediaPath(*target, first)), QByteArray("first"));
        QVERIFY(offlineHasWhole(*target, QStringLiteral("second"), 5));
        QVERIFY(awaitTask(source->listEntries()).isEmpty());
        QVERIFY(offlineTransferLeftovers(folder.path(QString())).isEmpty());
    }

    // A move that died may have left, in the target, another name of a
    // source's file: under ".transfer", or already in place. The next move
    // replaces that name and never writes into the file behind it.
    void namesLeftByAMoveThatDiedAreReplaced_data()
    {
        QTest::addColumn<TransferFileSystems>("fileSystems");
        QTest::addColumn<QString>("leftAs");
        QTest::newRow("'.transfer', one file system") << TransferFileSystems::oneLinking << QStringLiteral(".transfer");
        QTest::newRow("'.transfer', one file system without links")
            << TransferFileSystems::oneRefusingLinks << QStringLiteral(".transfer");
        QTest::newRow("'.transfer', two file systems") << TransferFileSystems::two << QStringLiteral(".transfer");
        // An empty suffix puts the leftover name at the final path itself. This row uses linking,
        // the way of moving that could have left such a name.
        QTest::newRow("in place, one file system") << TransferFileSystems::oneLinking << QString();
    }

    void namesLeftByAMoveThatDiedAreReplaced()
    {
        QFETCH(TransferFileSystems, fileSystems);
        QFETCH(QString, leftAs);
        const auto [sourceFs, targetFs] = transferFileSystems(fileSystems);
        OfflineStoreFolder folder;
        auto source = folder.store(sourceFs, QStringLiteral("old"));
        const OfflineCacheEntry entry = completeTrack(*source, QStringLiteral("t1"), 5);
        writeTestFile(transferMediaPath(*source, entry), "bytes");
        auto target = folder.store(targetFs);
        // The target's folder has to exist before a link can be made in it.
        awaitTask(target->initialize());
        // From here on the source's media and the leftover name are one file. Opening that name
        // for writing would cut the source's own bytes to nothing before they could be read.
        transferLink(transferMediaPath(*source, entry), transferMediaPath(*target, entry) + leftAs);

        OfflineCacheTransferResult result;
        // Catching the failure as text makes a broken row show its message, instead of ending the
        // test with an exception.
        QCOMPARE(failureText([&] { result = awaitTask(target->transferFrom(*source)); }),
                 QStringLiteral("<no failure>"));
        QCOMPARE(result, (OfflineCacheTransferResult{1, 0}));
        // The source's bytes must arrive unchanged. An empty or shortened file here would mean
        // that the move wrote through the old name.
        QCOMPARE(readTestFile(transferMediaPath(*target, entry)), QByteArray("bytes"));
        QVERIFY(offlineHasWhole(*target, QStringLiteral("t1"), 5));
        // The ".transfer" name must be gone as well, so that leftovers do not pile up after
        // several moves that died.
        QVERIFY(offlineTransferLeftovers(folder.path(QString())).isEmpty());
    }
};

VELORUNE_TEST_CLASS(OfflineCacheTransferTest)

#include "offline_cache_transfer_test.moc"
