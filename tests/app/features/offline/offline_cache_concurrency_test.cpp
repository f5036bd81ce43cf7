// Two store objects on one directory (a store and its replacement while the
// account's stores are rebuilt, also one reaching it through a link) working
// at the same time.

#include "core/async/await_all.h"
#include "features/offline/data/offline_store_files.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Drops a task's result so that tasks of different types fit into one VoidTasks list. The task is
// taken by value and so lives in this coroutine's frame until it is done; an exception still
// passes through co_await.
template<class T>
QCoro::Task<void> concurrencyDone(QCoro::Task<T> task)
{
    co_await task;
}

QString concurrencyId(const char* prefix, int i)
{
    return QString::fromLatin1(prefix) + QString::number(i);
}

} // namespace

class OfflineCacheConcurrencyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void interleavedChangesLoseNothing_data()
    {
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("one name") << false;
        // The second reaches the folder through a link to the root.
        QTest::newRow("through a link") << true;
    }
    void interleavedChangesLoseNothing()
    {
        QFETCH(bool, throughALink);
        OfflineStoreFolder folder;
        // The root is there, the scope's folder below it not yet.
        QVERIFY(QDir().mkpath(folder.root()));
        // The link is made for both rows, but only the second row opens a store through it.
        QVERIFY(QFile::link(folder.root(), folder.path(QStringLiteral("link"))));
        auto first = folder.store();
        auto second = folder.store(nullptr, throughALink ? QStringLiteral("link") : QStringLiteral("root"));
        constexpr int kTracks = 12;
        // Even tracks go in through first and odd ones through second, so each store adds to a
        // folder the other has just changed.
        for (int i = 0; i < kTracks; ++i) {
            completeTrack(i % 2 ? *second : *first, concurrencyId("done", i), 10 + i,
                          snapshotNamed(concurrencyId("Done ", i) + QStringLiteral(".mp3")));
        }
        // All are staged through first, yet the odd ones are completed through second: new3, for
        // example, is finished by a store that did not stage it.
        QList<OfflinePartialDownload> finishing;
        for (int i = 0; i < kTracks; ++i)
            finishing.append(stagePartial(*first, concurrencyId("new", i), 20 + i,
                                          snapshotNamed(concurrencyId("New ", i) + QStringLiteral(".flac"))));

        VoidTasks running;
        for (int i = 0; i < kTracks; ++i) {
            // The roles swap each round. With i = 1, second completes new1 while first marks done1
            // as accessed, so both stores have changes under way on the same tracks.
            OfflineCacheRepository& one = i % 2 ? *second : *first;
            OfflineCacheRepository& other = i % 2 ? *first : *second;
            running.push_back(concurrencyDone(one.completePartial(finishing[i])));
            // The five bytes are on disk before the record that claims five bytes is written.
            writeTestFile(one.partPath(concurrencyId("part", i)), QByteArray(5, 'p'));
            running.push_back(one.writePartial(partialOf(one.scope(), concurrencyId("part", i), 5)));
            running.push_back(concurrencyDone(other.markAccessed(concurrencyId("done", i))));
            running.push_back(one.writeSupplementalResources(
                concurrencyId("done", i), {.lyrics = OfflineCachedLyrics{.content = QStringLiteral("la")},
                                           .replaceLyrics = true, .artworkBytes = QByteArray("img"),
                                           .replaceArtwork = true}));
            // The tracks add up to 186 + 306 = 492 bytes, far below 1'000'000'000, so running the
            // quota amid the other changes must remove none of them.
            running.push_back(concurrencyDone(other.enforceQuota(0, 1'000'000'000)));
        }
        awaitTask(awaitAll(std::move(running)), std::chrono::seconds(60));

        // Twelve done and twelve new tracks make 24 entries. The indexed partials are the twelve
        // "part" ones alone, since completing a new track must take its partial away.
        const auto check = [&](OfflineCacheRepository& store) {
            QCOMPARE(awaitTask(store.listEntries()).size(), 2 * kTracks);
            for (int i = 0; i < kTracks; ++i) {
                QVERIFY(awaitTask(store.evaluateAvailability(concurrencyId("new", i))).isAvailable());
                QVERIFY(awaitTask(store.evaluateAvailability(concurrencyId("done", i))).isAvailable());
                QCOMPARE(awaitTask(store.readLyrics(concurrencyId("done", i)))->content, QStringLiteral("la"));
                QVERIFY(awaitTask(store.readArtworkUri(concurrencyId("done", i))).has_value());
            }
            QCOMPARE(awaitTask(store.listIndexedPartials()).size(), kTracks);
        };
        // Asked while first is still open, so second has to show the changes made through first as
        // well as its own.
        check(*second);
        // Both stores go before the folder is opened again, so the last check cannot lean on
        // anything they held in memory.
        first.reset();
        second.reset();
        // And so it is on disk.
        auto reopened = folder.store();
        check(*reopened);
        QCOMPARE(awaitTask(reopened->listPartials()).size(), kTracks);
    }
};

VELORUNE_TEST_CLASS(OfflineCacheConcurrencyTest)

#include "offline_cache_concurrency_test.moc"
