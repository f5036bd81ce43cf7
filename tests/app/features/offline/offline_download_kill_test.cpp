// A download killed with SIGKILL, in a process of its own, mid-stream and at
// chosen file operations: the store it leaves opens again, its JSON files
// parse, the track is whole or can be resumed, and a new run ends with the
// server's SHA-256.

#include "offline_fixture.h"

#include "core/network/http/http_client.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using velorune::standin::MediaBehaviour;
using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;

namespace {

// At the 4,000,000 bytes per second of the mid-stream row the body takes about 2.5 seconds. The
// parent waits for 2,000,000 bytes, reached after about half a second, which leaves some two
// seconds to land the kill.
constexpr qint64 kKillTrackBytes = 10'000'000;

} // namespace

// One server serves all rows, while each row gets its own root folder. The child process makes the
// first run on that root, and the test process then inspects it and makes the second.
class OfflineDownloadKillTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StandinServer> m_server;
    QString m_token;

    std::shared_ptr<HttpClient> client() const
    {
        HttpClientOptions options;
        options.baseUrl = m_server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_token);
        return std::make_shared<HttpClient>(options);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<StandinServer>(StandinOptions{.demo = true, .largeTrackBytes = kKillTrackBytes});
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        m_token = m_server->issueToken(QStringLiteral("demo"));
    }
    void cleanupTestCase() { m_server.reset(); }

    // Each point is split at its colons by the child, so a suffix cannot contain one. For example
    // "write:.part.json.tmp:2:half" lets the first write to a path with that ending pass and dies
    // in the second, with half the text in the file.
    void killed_data()
    {
        QTest::addColumn<QString>("point");   // empty: killed from outside mid-stream
        QTest::newRow("mid-stream") << QString();
        QTest::newRow("a checkpoint half written") << "write:.part.json.tmp:2:half";
        // Ordinal 2 means an earlier checkpoint is already in place when the newer one is stranded
        // in its temporary file.
        QTest::newRow("between a checkpoint's write and its rename") << "rename:.part.json:2:before";
        QTest::newRow("the partial list half written") << "write:partials.json.tmp:2:half";
        // Matched by source, so the row need not know the final name. The media has left its .part
        // name, but no later step of the child has run.
        QTest::newRow("after the part file's rename") << "rename:from:.part:1:after";
        QTest::newRow("the index half written") << "write:index.json.tmp:1:half";
        QTest::newRow("between the index's write and its rename") << "rename:index.json:1:before";
    }

    void killed()
    {
        QFETCH(QString, point);
        const QString id = QString::fromLatin1(standin::largeTrackId);
        // The server outlives the row, so a pace or recorded requests left by the previous one
        // would carry over.
        m_server->clearMediaBehaviours();
        m_server->clearRequests();
        // Slow enough for the parent to catch the body on its way.
        if (point.isEmpty())
            m_server->setMediaBehaviour(id, MediaBehaviour{.bytesPerSecond = 4'000'000});
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("root"));
        // The child is given only the user id and fills in the rest of the scope from constants of
        // its own. Those must agree with offlineScope(), or the two processes would not be looking
        // at the same store.
        const OfflineCacheScope scope = offlineScope();
        auto store = std::make_shared<OfflineCacheRepository>(root, scope, std::make_shared<LocalOfflineFileSystem>());

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{root, m_server->baseUrl(), m_token, id, scope.userId()};
        // Without this argument the child has no kill point and would run to completion unless
        // killed from here.
        if (!point.isEmpty())
            arguments.append(point);
        // With VELORUNE_BIN_DIR unset the path becomes "/offline_download_child", and the row
        // fails at waitForStarted().
        child.start(qEnvironmentVariable("VELORUNE_BIN_DIR") + QStringLiteral("/offline_download_child"), arguments);
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        if (point.isEmpty()) {
            const QString part = store->partPath(id);
            // The size must lie beyond the first checkpoint, since the resume check below expects
            // a partial with more than zero bytes.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() >= 2'000'000, 30000);
            child.kill();
        }
        QVERIFY(child.waitForFinished(60000));
        // A child that returns from main, whatever its exit code, reports NormalExit. This
        // therefore also fails a row whose kill point was never reached.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QVERIFY(offlineJsonFilesParse(root));
        const bool whole = offlineHasWhole(*store, id, kKillTrackBytes);
        const bool resumable = offlineCanResume(*store, id);
        QVERIFY2(whole || resumable, "the track is lost");
        // Read before the second run, which moves the download on; the resume check needs the
        // count as the kill left it.
        const std::optional<OfflinePartialDownload> partial = awaitTask(store->readPartial(id));

        // A new run ends whole.
        m_server->clearMediaBehaviours();
        // Drops the child's requests, so that the ones examined below belong to the second run
        // alone.
        m_server->clearRequests();
        const auto http = client();
        OfflineDownloadManager manager(store, std::make_shared<DioOfflineSupplementalResourceFetcher>(http),
                                       std::make_shared<DioOfflineDownloadTransport>(http), false);
        const OfflineDownloadTask task(QStringLiteral("offline-download:") + id, scope, id,
                                       QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/offline").arg(id)),
                                       OfflineDownloadStatus::queued, 0, std::nullopt, {}, {});
        const OfflineDownloadTask done =
            awaitTask(manager.download(task, std::make_shared<OfflineDownloadControl>(), 1LL << 40), std::chrono::seconds(60));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        const OfflineAvailability availability = awaitTask(store->evaluateAvailability(id));
        QVERIFY(availability.isAvailable());
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(readTestFile(*availability.path), QCryptographicHash::Sha256).toHex()),
                 m_server->mediaSha256(id));
        const auto media = m_server->requestsTo(QStringLiteral("/api/v1/tracks/%1/offline").arg(id));
        if (point.isEmpty()) {
            // Resumed where the last checkpoint left it, not from zero.
            QVERIFY(partial && partial->downloadedBytes() > 0);
            // A partial of 1,500,000 bytes, for instance, has to give "bytes=1500000-" in the
            // first request. The recorded count decides, even if the part file had grown past it.
            QCOMPARE(media.first().header(QStringLiteral("range")), QStringLiteral("bytes=%1-").arg(partial->downloadedBytes()));
        }
        // When the kill came after the track was whole, the second run must complete from disk
        // without asking for the media again.
        if (whole)
            QVERIFY(media.isEmpty());
        QVERIFY(offlineJsonFilesParse(root));
    }
};

VELORUNE_TEST_CLASS(OfflineDownloadKillTest)

#include "offline_download_kill_test.moc"
