// A program killed at any file operation leaves a store that opens again:
// its JSON files parse, and every track involved is there whole or can be
// resumed, never gone without a trace.

#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QDirIterator>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// The files of one folder copied into another, as they are.
void crashCopyFolder(const QString& from, const QString& to)
{
    // Hidden files are copied too, since the store's state must arrive complete. Only files are
    // visited, so an empty folder is not recreated.
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        writeTestFile(to + path.mid(from.size()), readTestFile(path));
    }
}

// Runs `operation` on a file system that dies at operation 1, 2, ... until
// one run gets through; `check` looks at the store opened again each time.
// Each run starts from a copy of what `setup` made once.
template<class Setup, class Operation, class Check>
void crashAtEveryOperation(Setup setup, Operation operation, Check check)
{
    OfflineStoreFolder prepared;
    setup(prepared);
    // If the operation makes three file operations, runs 1 to 3 die and run 4 gets through and
    // ends the loop.
    for (int failAt = 1;; ++failAt) {
        OfflineStoreFolder folder;
        // The copied files carry times from the setup, so the run's clock starts where the setup's
        // clock stopped.
        folder.clock = prepared.clock;
        crashCopyFolder(prepared.path(QString()), folder.path(QString()));
        const auto dying = std::make_shared<FailingFileSystem>(failAt);
        bool completed = false;
        try {
            operation(folder, dying);
            // Returning normally is not enough: an operation may swallow the file system's
            // failure. Such a run counts as killed and the loop goes on.
            completed = !dying->failed();
        } catch (const std::exception&) {
            // An exception is expected only from the dying file system. One thrown before it
            // failed is a real error of the operation.
            QVERIFY2(dying->failed(), "failed without a failing file system");
        }
        // Parsed before `check` opens a store, so the files are seen just as the dead run left
        // them.
        QVERIFY2(offlineJsonFilesParse(folder.path(QString())), qPrintable(QStringLiteral("killed at %1").arg(failAt)));
        check(folder, failAt);
        // A failed QVERIFY inside `check` leaves only that lambda, so the loop has to ask whether
        // the test failed. The run that got through is checked as well before the loop ends.
        if (QTest::currentTestFailed() || completed)
            return;
        // Stops a loop that would otherwise run on if the operation failed at every count; run 500
        // must not still be dying.
        QVERIFY2(failAt < 500, "the operation never ends");
    }
}

// Used both to stage the partial and to complete it, so the two steps describe the same download.
const OfflineTrackSnapshot kCrashNewSnapshot = snapshotNamed(QStringLiteral("New.flac"));

} // namespace

class OfflineCacheCrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void completePartialAtEveryOperation()
    {
        crashAtEveryOperation(
            [](OfflineStoreFolder& folder) {
                auto store = folder.store();
                // The sizes tell the versions apart: t1 is whole with 3 bytes here and is to be
                // replaced by the staged 6 bytes. t2 takes no part and must stay whole with its 4.
                completeTrack(*store, QStringLiteral("t1"), 3, snapshotNamed(QStringLiteral("Old.mp3")));
                awaitTask(store->writeSupplementalResources(
                    QStringLiteral("t1"), {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("la")},
                                           .replaceLyrics = true, .artworkBytes = QByteArray("img"),
                                           .replaceArtwork = true}));
                completeTrack(*store, QStringLiteral("t2"), 4);
                stagePartial(*store, QStringLiteral("t1"), 6, kCrashNewSnapshot);
            },
            [](OfflineStoreFolder& folder, std::shared_ptr<FailingFileSystem> dying) {
                // Opening the store happens on the dying file system too, so a kill can fall in
                // the opening as well as in the completion.
                auto store = folder.store(dying);
                awaitTask(store->completePartial(partialOf(store->scope(), QStringLiteral("t1"), 6, 6, kCrashNewSnapshot)));
            },
            [](OfflineStoreFolder& folder, int failAt) {
                auto store = folder.store();
                // Either the new 6 bytes are in place or the download can go on. The old 3-byte
                // version alone does not satisfy this.
                QVERIFY2(offlineHasWhole(*store, QStringLiteral("t1"), 6) || offlineCanResume(*store, QStringLiteral("t1")),
                         qPrintable(QStringLiteral("t1 lost when killed at %1").arg(failAt)));
                QVERIFY(offlineHasWhole(*store, QStringLiteral("t2"), 4));
            });
    }

    void transferAtEveryOperation()
    {
        crashAtEveryOperation(
            [](OfflineStoreFolder& folder) {
                auto source = folder.store(nullptr, QStringLiteral("old"));
                completeTrack(*source, QStringLiteral("a"), 5, snapshotNamed(QStringLiteral("A.mp3")));
                awaitTask(source->writeSupplementalResources(
                    QStringLiteral("a"), {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("la")},
                                          .replaceLyrics = true}));
                completeTrack(*source, QStringLiteral("b"), 6);
                stagePartial(*source, QStringLiteral("c"), 3);
            },
            [](OfflineStoreFolder& folder, std::shared_ptr<FailingFileSystem> dying) {
                // Both stores share one dying file system, so operations on either side count
                // towards the same kill point.
                auto source = folder.store(dying, QStringLiteral("old"));
                auto target = folder.store(dying);
                awaitTask(target->transferFrom(*source));
            },
            [](OfflineStoreFolder& folder, int failAt) {
                auto source = folder.store(nullptr, QStringLiteral("old"));
                auto target = folder.store();
                // A track may be whole on either side or on both at once, but must not be missing
                // from both.
                for (const auto& [id, bytes] : {std::pair<QString, qint64>{QStringLiteral("a"), 5}, {QStringLiteral("b"), 6}}) {
                    QVERIFY2(offlineHasWhole(*source, id, bytes) || offlineHasWhole(*target, id, bytes),
                             qPrintable(QStringLiteral("%1 lost when killed at %2").arg(id).arg(failAt)));
                }
                QVERIFY2(offlineCanResume(*source, QStringLiteral("c")) || offlineCanResume(*target, QStringLiteral("c")),
                         qPrintable(QStringLiteral("c lost when killed at %1").arg(failAt)));

                // Wherever the dead move stopped, placing files in the target or
                // cleaning the source, the move started again finishes.
                const auto fs = std::make_shared<LocalOfflineFileSystem>();
                // New stores on a working file system stand for the program started again. They
                // work on the leftovers of the kill, not on a new copy.
                auto again = folder.store(fs);
                auto from = folder.store(fs, QStringLiteral("old"));
                QCOMPARE(failureText([&] { awaitTask(again->transferFrom(*from)); }), QStringLiteral("<no failure>"));
                QVERIFY2(offlineHasWhole(*again, QStringLiteral("a"), 5) && offlineHasWhole(*again, QStringLiteral("b"), 6),
                         qPrintable(QStringLiteral("moved again after a kill at %1").arg(failAt)));
                QVERIFY2(awaitTask(again->readLyrics(QStringLiteral("a"))),
                         qPrintable(QStringLiteral("lyrics of a lost after a kill at %1").arg(failAt)));
                // The unfinished download has to arrive with its 3 bytes, not merely as a record.
                const std::optional<OfflinePartialDownload> partial = awaitTask(again->readPartial(QStringLiteral("c")));
                QVERIFY2(partial && partial->downloadedBytes() == 3,
                         qPrintable(QStringLiteral("c not moved again after a kill at %1").arg(failAt)));
                // A finished move leaves neither entries nor partials in the source, even where
                // the first attempt died while removing them.
                QVERIFY2(awaitTask(from->listEntries()).isEmpty() && awaitTask(from->listPartials()).isEmpty(),
                         qPrintable(QStringLiteral("source kept after a kill at %1").arg(failAt)));
                QCOMPARE(offlineTransferLeftovers(folder.path(QString())), QStringList());
            });
    }

    void indexWriteAtEveryOperation()
    {
        crashAtEveryOperation(
            [](OfflineStoreFolder& folder) {
                auto store = folder.store();
                completeTrack(*store, QStringLiteral("t1"), 3);
            },
            [](OfflineStoreFolder& folder, std::shared_ptr<FailingFileSystem> dying) {
                auto store = folder.store(dying);
                // Moves the clock past the time of the setup, so the access being saved is later
                // than anything in the copied index.
                folder.clock.advanceSeconds(5);
                awaitTask(store->markAccessed(QStringLiteral("t1")));
            },
            [](OfflineStoreFolder& folder, int) {
                // Only the track is asked for, not the access time: a kill may lose that update,
                // but never the 3 bytes or their entry.
                auto store = folder.store();
                QVERIFY(offlineHasWhole(*store, QStringLiteral("t1"), 3));
            });
    }
};

VELORUNE_TEST_CLASS(OfflineCacheCrashTest)

#include "offline_cache_crash_test.moc"
