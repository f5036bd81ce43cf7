// Moving a store to another root.

#include "core/util/errors.h"
#include "features/offline/data/offline_cache_names.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QDirIterator>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

QStringList transferLeftovers(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".transfer")) || path.endsWith(QStringLiteral(".tmp")))
            found.append(path);
    }
    return found;
}

} // namespace

class OfflineCacheTransferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameRootOrEmptySourceDoesNothing()
    {
        OfflineStoreFolder folder;
        auto target = folder.store();
        auto same = folder.store();
        completeTrack(*same, QStringLiteral("t1"), 4);
        QCOMPARE(awaitTask(target->transferFrom(*same)), OfflineCacheTransferResult());
        auto empty = folder.store(nullptr, QStringLiteral("empty-root"));
        QCOMPARE(awaitTask(target->transferFrom(*empty)), OfflineCacheTransferResult());
        QVERIFY(awaitTask(target->evaluateAvailability(QStringLiteral("t1"))).isAvailable());
    }

    void anotherScopeIsRefused()
    {
        OfflineStoreFolder folder;
        auto target = folder.store();
        OfflineCacheRepository other(folder.path(QStringLiteral("old")), offlineScope(QStringLiteral("bob")),
                                     std::make_shared<LocalOfflineFileSystem>());
        try {
            awaitTask(target->transferFrom(other));
            QFAIL("moved another account's store");
        } catch (const ArgumentError& error) {
            QCOMPARE(error.message(), QStringLiteral("Invalid argument (source.scope): Wrong scope.: OfflineCacheScope("
                                                     "profileId: primary, userId: bob, serverIdentity: server-1)"));
        }
    }

    // One file system for both roots copies in the kernel; two stream the
    // bytes through the store.
    void everythingMovesWithProgress_data()
    {
        QTest::addColumn<bool>("oneFileSystem");
        QTest::newRow("one file system") << true;
        QTest::newRow("two file systems") << false;
    }
    void everythingMovesWithProgress()
    {
        QFETCH(bool, oneFileSystem);
        OfflineStoreFolder folder;
        const auto shared = std::make_shared<LocalOfflineFileSystem>();
        auto source = folder.store(oneFileSystem ? shared : nullptr, QStringLiteral("old"));
        completeTrack(*source, QStringLiteral("t1"), 5, snapshotNamed(QStringLiteral("One.flac")));
        folder.clock.advanceSeconds(1);
        completeTrack(*source, QStringLiteral("t2"), 7);
        const OfflineCachedLyrics lyrics{.content = QStringLiteral("[00:01]la")};
        awaitTask(source->writeSupplementalResources(QStringLiteral("t1"),
                                                     {.lyrics = lyrics, .replaceLyrics = true,
                                                      .artworkBytes = QByteArray("img"),
                                                      .artworkContentType = QStringLiteral("image/png"),
                                                      .replaceArtwork = true}));
        const OfflineCacheEntry t2 = *awaitTask(source->readEntry(QStringLiteral("t2")));
        stagePartial(*source, QStringLiteral("t3"), 3);

        auto target = folder.store(oneFileSystem ? shared : nullptr);
        QList<OfflineCacheTransferProgress> reported;
        const OfflineCacheTransferResult result = awaitTask(
            target->transferFrom(*source, [&](const OfflineCacheTransferProgress& progress) { reported.append(progress); }));
        QCOMPARE(result, (OfflineCacheTransferResult{2, 1}));
        QCOMPARE(reported, (QList<OfflineCacheTransferProgress>{{1, 3}, {2, 3}, {3, 3}}));

        QVERIFY(awaitTask(target->evaluateAvailability(QStringLiteral("t1"))).isAvailable());
        QCOMPARE(*awaitTask(target->readEntry(QStringLiteral("t2"))), t2); // every field kept
        QCOMPARE(awaitTask(target->readLyrics(QStringLiteral("t1"))), lyrics);
        const QUrl artwork = QUrl::fromLocalFile(target->artworkPath(QStringLiteral("t1")));
        QCOMPARE(awaitTask(target->readArtworkUri(QStringLiteral("t1"))), artwork);
        QCOMPARE(awaitTask(target->readEntry(QStringLiteral("t1")))->trackSnapshot().artworkUrl,
                 artwork.toString(QUrl::FullyEncoded));
        QCOMPARE(awaitTask(target->readPartial(QStringLiteral("t3")))->downloadedBytes(), 3);
        QCOMPARE(awaitTask(target->listIndexedPartials()).size(), 1);

        QVERIFY(awaitTask(source->listEntries()).isEmpty());
        QVERIFY(awaitTask(source->listPartials()).isEmpty());
        QCOMPARE(awaitTask(source->storageUsage()), 0);
        QVERIFY(transferLeftovers(folder.path(QString())).isEmpty());
    }

    // The finished copy wins: the partial is counted, not copied, and goes
    // at the source.
    void aPartialOfAFinishedTrackIsDropped()
    {
        OfflineStoreFolder folder;
        auto target = folder.store();
        completeTrack(*target, QStringLiteral("t1"), 9);
        auto source = folder.store(nullptr, QStringLiteral("old"));
        stagePartial(*source, QStringLiteral("t1"), 4);
        QCOMPARE(awaitTask(target->transferFrom(*source)), (OfflineCacheTransferResult{0, 1}));
        QVERIFY(!testFileExists(target->partPath(QStringLiteral("t1"))));
        QCOMPARE(awaitTask(target->evaluateAvailability(QStringLiteral("t1"))).entry->bytes(), 9);
        QVERIFY(!testFileExists(source->partPath(QStringLiteral("t1"))));
    }

    void aChangedSizeStopsTheMoveAndKeepsTheSource()
    {
        OfflineStoreFolder folder;
        auto source = folder.store(nullptr, QStringLiteral("old"));
        completeTrack(*source, QStringLiteral("first"), 5);
        folder.clock.advanceSeconds(-10); // listed second: the most recent first
        const OfflineCacheEntry second = completeTrack(*source, QStringLiteral("second"), 5);
        stagePartial(*source, QStringLiteral("third"), 2);
        writeTestFile(source->scopeDirectory() + QLatin1Char('/') + second.fileName(), "123456");

        auto target = folder.store();
        try {
            awaitTask(target->transferFrom(*source));
            QFAIL("moved a file whose size changed");
        } catch (const StateError& error) {
            QCOMPARE(error.message(), QStringLiteral("Offline media size changed for second."));
        }
        QCOMPARE(awaitTask(source->listEntries()).size(), 2);
        QVERIFY(awaitTask(source->evaluateAvailability(QStringLiteral("first"))).isAvailable());
        QCOMPARE(awaitTask(source->listPartials()).size(), 1);
        QVERIFY(awaitTask(target->listEntries()).isEmpty());
        QVERIFY(transferLeftovers(folder.path(QString())).isEmpty());
    }
};

VELORUNE_TEST_CLASS(OfflineCacheTransferTest)

#include "offline_cache_transfer_test.moc"
