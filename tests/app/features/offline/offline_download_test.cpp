// The download transport, fetchers and engine against the stand-in server on
// 127.0.0.1: resumes, restarts, fallbacks, quota, integrity, pauses, tokens.

#include "offline_fixture.h"

#include "core/async/next_signal.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_stream_channel.h"
#include "features/offline/data/offline_download_manager.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/domain/offline_store_results.h"
#include "standin-server/standin_server.h"
#include "support/mixed_scheme_server.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <cerrno>
#include <vector>

using namespace velorune;
using namespace velorune::testing;
using velorune::standin::Fault;
using velorune::standin::MediaBehaviour;
using velorune::standin::StandinOptions;
using velorune::standin::StandinServer;

namespace {

// Default size of the test server's large track. Tests that stage 3'000'000 bytes or stall the
// body at 2'000'000 need it well above those figures, and the checkpoint test needs it to span two
// full 4 MiB steps: 10'000'000 / 4'194'304 is about 2.4.
constexpr qint64 kDlLargeBytes = 10'000'000;

// A client that signs its requests as the demo account, as the shared one does.
std::shared_ptr<HttpClient> dlClient(StandinServer& server)
{
    HttpClientOptions options;
    options.baseUrl = server.baseUrl();
    // The token is issued by the same server instance whose base URL the client gets, so a client
    // belongs to one server and has to be built again for another.
    options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + server.issueToken(QStringLiteral("demo")));
    return std::make_shared<HttpClient>(options);
}

// Returns a server that is already running. Suites that never ask for the large track pass 0
// instead of the default size.
std::unique_ptr<StandinServer> dlStartStandin(qint64 largeBytes = kDlLargeBytes)
{
    StandinOptions options;
    options.largeTrackBytes = largeBytes;
    options.demo = true;
    auto server = std::make_unique<StandinServer>(options);
    QString error;
    // A Qt test macro returns from the enclosing void function and cannot be used here, where a
    // value is returned. Ending the process also spares every later test a server that does not
    // answer.
    if (!server->start(&error))
        qFatal("stand-in: %s", qPrintable(error));
    return server;
}

// Gives the digest as lower-case hex, the form in which the test server reports its media digests,
// so the two can be compared as plain text.
QByteArray dlSha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Every byte of every file below a folder.
QByteArray dlAllFileBytes(const QString& folder)
{
    QByteArray all;
    // The Hidden filter brings in dot files and the iterator flag brings in subfolders. Without
    // either, a search of the result for a secret could pass while the secret sat in a file that
    // was not read.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        all += readTestFile(it.next());
    return all;
}

// Takes the text after the last slash, so "/tmp/s/index.json" gives "index.json". A path without a
// slash is returned whole, because lastIndexOf then gives -1 and mid starts at 0.
QString dlName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A writer that notes in the log when its file is flushed to the disk. It
// takes as many writes at once as the local one; from the write numbered
// `failFrom` on (1 is the first; 0: none), each fails as on a full disk.
class DlLoggedWriter final : public OfflineFileWriter {
public:
    // The log is kept by reference: the object that owns the list, here the file system that
    // opened the writer, has to outlive it.
    DlLoggedWriter(std::unique_ptr<OfflineFileWriter> inner, QString name, QStringList& log, int failFrom)
        : m_inner(std::move(inner)), m_name(std::move(name)), m_log(log), m_failFrom(failFrom)
    {
    }
    int pipelinedWrites() const override { return m_inner->pipelinedWrites(); }
    // Not a coroutine itself: the write is counted within the call, so writes are numbered in the
    // order they are issued even while several are under way.
    QCoro::Task<void> write(QByteArray bytes) override
    {
        if (failsNext())
            return diskFull();
        return m_inner->write(std::move(bytes));
    }
    // Shares its count with write, so a mix of both calls is numbered as one sequence. On a
    // failure the inner writer is not called, and neither the file nor the hash takes in the
    // bytes.
    QCoro::Task<void> writeHashed(QByteArray bytes, std::shared_ptr<OfflineSha256> hash) override
    {
        if (failsNext())
            return diskFull();
        return m_inner->writeHashed(std::move(bytes), std::move(hash));
    }
    // The entry is added after the inner flush has ended. A flush that throws leaves no entry, so
    // "sync x" in the log means that the flush of x completed.
    QCoro::Task<void> sync() override
    {
        auto syncing = m_inner->sync();
        co_await syncing;
        m_log.append(QStringLiteral("sync ") + m_name);
    }
    QCoro::Task<void> close() override { return m_inner->close(); }

private:
    // Counts and decides in one step. With a limit of 4 the calls numbered 1 to 3 pass and the 4th
    // and all later ones fail. A limit of 0 ends the test early and the count stays put. The count
    // belongs to one writer, so each opened file starts again at 1.
    bool failsNext() { return m_failFrom > 0 && ++m_writes >= m_failFrom; }
    // The co_return after the throw is never reached, yet it makes this function a coroutine. The
    // exception is therefore stored in the task and surfaces when the task is awaited, as an
    // asynchronous disk error would, instead of leaving write at the call.
    QCoro::Task<void> diskFull()
    {
        throw OfflineFileSystemException(QStringLiteral("Cannot write to file"), m_name, ENOSPC);
        co_return;
    }

    std::unique_ptr<OfflineFileWriter> m_inner;
    QString m_name;
    QStringList& m_log;
    // Copied when the writer is made: changing the file system's setting later affects files
    // opened from then on, not this one.
    int m_failFrom;
    int m_writes = 0;
};

// The local file system, counting the state files of partial downloads
// written (each is renamed into place) and logging, by file name, what
// reaches the disk and in which order.
class DlCountingFileSystem final : public LocalOfflineFileSystem {
public:
    // Goes up when a rename onto a ".part.json" name is requested, so it counts the records put in
    // place and not the temporary files written before them.
    int stateWrites = 0;
    // One entry per step, such as "write index.json.tmp flushed", "rename a b", "sync a" or "sync
    // directory d". Tests look entries up by their exact text, so a changed wording here has to be
    // changed there as well.
    QStringList log;
    // Part files fail from this write on (0: never).
    int failPartWritesFrom = 0;

    // Logged before the rename is carried out, whereas flushes are logged once they have ended.
    // "sync x" standing before "rename x y" therefore proves that the flush was complete before
    // the rename began.
    QCoro::Task<void> rename(QString sourcePath, QString destinationPath) override
    {
        if (destinationPath.endsWith(QLatin1String(".part.json")))
            ++stateWrites;
        log.append(QStringLiteral("rename %1 %2").arg(dlName(sourcePath), dlName(destinationPath)));
        return LocalOfflineFileSystem::rename(std::move(sourcePath), std::move(destinationPath));
    }
    QCoro::Task<void> writeUtf8(QString path, QByteArray text, OfflineFlush flush) override
    {
        // The suffix " flushed" records that the caller asked for the text to reach the disk. The
        // entry is built before the path is moved into the base call, which leaves the variable
        // unusable.
        log.append(QStringLiteral("write %1%2").arg(dlName(path), flush == OfflineFlush::toDisk ? QStringLiteral(" flushed") : QString()));
        return LocalOfflineFileSystem::writeUtf8(std::move(path), std::move(text), flush);
    }
    QCoro::Task<std::unique_ptr<OfflineFileWriter>> openWrite(QString path, bool append) override
    {
        // The name is taken first because the path is moved away on the next line.
        const QString name = dlName(path);
        auto opening = LocalOfflineFileSystem::openWrite(std::move(path), append);
        std::unique_ptr<OfflineFileWriter> inner = co_await opening;
        // The limit is handed on for names ending in ".part" alone. A state file such as
        // "x.part.json" gets 0, so the record of a partial download can still be written after the
        // media writes start to fail.
        co_return std::make_unique<DlLoggedWriter>(std::move(inner), name, log,
                                                   name.endsWith(QLatin1String(".part")) ? failPartWritesFrom : 0);
    }
    QCoro::Task<void> syncDirectory(QString path) override
    {
        // The path is passed as a copy since its name is needed again for the log entry, which is
        // added after the flush of the directory has completed.
        auto syncing = LocalOfflineFileSystem::syncDirectory(path);
        co_await syncing;
        log.append(QStringLiteral("sync directory ") + dlName(path));
    }
};

// A bare HTTP/1.1 server on 127.0.0.1 that answers every request with the
// given head, then `bodyBytes` bytes of 'x' chunked (64 KiB a chunk, as the
// client reads them), whatever the head declared. It counts what it wrote.
class DlRawServer {
public:
    // Listens as soon as it is built. No port is given, so the system picks a free one and url()
    // reads it back; servers in parallel test runs do not collide.
    DlRawServer(QByteArray head, qint64 bodyBytes) : m_head(std::move(head)), m_bodyBytes(bodyBytes)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path)); }
    // Counts the body bytes handed to the socket, without chunk framing. It is an upper bound of
    // what the client can have read, since some may still sit in buffers.
    qint64 written() const { return m_written; }

private:
    // One connection's exchange, driven by signals. `sent` is -1 until the request's head is
    // complete, then the number of body bytes written so far, and -1 again after the end. Writing
    // the answer's head raises bytesWritten, which calls `more` for the first chunk; each chunk
    // that leaves calls it for the next.
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The request may arrive in several pieces and is collected until its blank line shows up.
        // Both values are shared pointers because the lambdas go on using them after serve has
        // returned.
        auto request = std::make_shared<QByteArray>();
        auto sent = std::make_shared<qint64>(-1);
        const auto more = [this, socket, sent] {
            // A chunk each time the last one has left, so a client that stops
            // reading holds the server back.
            if (*sent < 0 || socket->bytesToWrite() > 0)
                return;
            // The empty chunk ends a chunked body. disconnectFromHost lets what is still queued go
            // out before it closes the connection.
            if (*sent >= m_bodyBytes) {
                socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
                *sent = -1;
                return;
            }
            // The last chunk may be shorter than 64 KiB. A full one has 65'536 bytes and is
            // announced in hex as "10000"; a body of 64 MiB makes 1024 of them.
            const qint64 size = std::min<qint64>(64 * 1024, m_bodyBytes - *sent);
            *sent += size;
            m_written += size;
            socket->write(QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'x') + "\r\n");
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        // Once an answer is running, further input from the client is collected but does not start
        // a second one.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, sent, more] {
            *request += socket->readAll();
            if (*sent >= 0 || !request->contains("\r\n\r\n"))
                return;
            *sent = 0;
            // The given head has to end in a line break but without the blank line, because two
            // more headers follow here. Where it carries a Content-Length too, HTTP/1.1 lets the
            // chunked framing decide where the body ends, so more bytes can arrive than the length
            // announced.
            socket->write(m_head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        });
    }

    QByteArray m_head;
    qint64 m_bodyBytes;
    qint64 m_written = 0;
    // Declared last and so destroyed first. The accepted sockets are its children and go with it,
    // while the members their lambdas use still exist.
    QTcpServer m_server;
};

} // namespace

// Tests the transport and the side resource fetcher directly, without a store. One server and one
// client serve the whole class; each test sets the answer it needs for a path and then looks at
// the response and at the requests the server recorded.
class OfflineDownloadTransportTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;
    std::shared_ptr<HttpClient> m_client;

    // Builds an address such as /api/v1/tracks/t1/offline on the running server. It carries no
    // token in its query: identity comes from the client's Authorization header.
    QUrl mediaUrl(const QString& id, const QString& route = QStringLiteral("offline")) const
    {
        return QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/%2").arg(id, route));
    }

    // The whole body of an answer.
    static QByteArray drain(const OfflineHttpResponse& response)
    {
        QByteArray all;
        const auto body = response.body();
        QSignalSpy spy(body.get(), &HttpStreamChannel::changed);
        // Takes what is queued and waits for a change if nothing is there and the end has not
        // come. A wait that times out just starts another round, so this returns only for a body
        // that ends or is cancelled; tests with endless bodies must cancel instead.
        while (!body->atEnd()) {
            all += body->take();
            if (!body->atEnd() && !body->hasData())
                spy.wait(5000);
        }
        return all;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // No large track is needed here: the tests below ask for small tracks.
        m_server = dlStartStandin(0);
        m_client = dlClient(*m_server);
    }
    void cleanupTestCase() { m_server.reset(); }
    // Qt calls this before every test and every data row, so an answer set for one row cannot leak
    // into the next and request counts start at zero.
    void init()
    {
        m_server->clearFaults();
        m_server->clearMediaBehaviours();
        m_server->clearRequests();
    }

    void statusesBelow500AreAnswers_data()
    {
        // These are statuses the engine has to see as answers to act on: it starts over after a
        // 416 and turns to the stream after a 404. Had the transport thrown for them, neither
        // could happen.
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("416") << 416;
        QTest::newRow("401") << 401;
    }

    void statusesBelow500AreAnswers()
    {
        QFETCH(int, status);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/offline"),
                           Fault{.status = status, .body = QByteArray("{}")});
        DioOfflineDownloadTransport transport(m_client);
        const OfflineHttpResponse response = awaitTask(transport.get(mediaUrl(QStringLiteral("t1")), {}));
        QCOMPARE(response.statusCode(), status);
        QCOMPARE(drain(response), QByteArray("{}"));
    }

    // From 500 on the status is thrown as the client's own HttpException and does not come back as
    // a response.
    void aServerErrorFailsWithTheClientsError()
    {
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/offline"), Fault{.status = 503});
        DioOfflineDownloadTransport transport(m_client);
        try {
            awaitTask(transport.get(mediaUrl(QStringLiteral("t1")), {}));
            QFAIL("no failure");
        } catch (const HttpException& error) {
            QCOMPARE(error.status(), 503);
        }
        // A single request shows that neither the transport nor the client below it tries again by
        // itself.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/tracks/t1/offline")).size(), 1);
    }

    void theBodyIsStreamedWithItsHeadersAndIdentity()
    {
        DioOfflineDownloadTransport transport(m_client);
        const OfflineHttpResponse response = awaitTask(
            transport.get(mediaUrl(QStringLiteral("t1")), {{QStringLiteral("Range"), QStringLiteral("bytes=10-")}}));
        QCOMPARE(response.statusCode(), 206);
        const QByteArray media = m_server->mediaBytes(QStringLiteral("t1"));
        // The end of a range is inclusive: for media of 1000 bytes this expects "bytes
        // 10-999/1000", and the length checked below is 990.
        QCOMPARE(response.header(QStringLiteral("Content-Range")),
                 QStringLiteral("bytes 10-%1/%2").arg(media.size() - 1).arg(media.size()));
        // The odd spelling of the name checks that headers are found whatever their case.
        QCOMPARE(response.header(QStringLiteral("ETAG")), QStringLiteral("\"%1\"").arg(m_server->mediaSha256(QStringLiteral("t1"))));
        QCOMPARE(response.contentLength(), media.size() - 10);
        QVERIFY(drain(response) == media.mid(10));
        const auto sent = m_server->requestsTo(QStringLiteral("/api/v1/tracks/t1/offline"));
        QCOMPARE(sent.size(), 1);
        // Ranges and lengths have to count the bytes of the file. With a compressed body they
        // would count compressed bytes, and neither the resume offset nor the size check would fit
        // what lands on disk.
        QCOMPARE(sent.first().header(QStringLiteral("accept-encoding")), QStringLiteral("identity"));
        QCOMPARE(sent.first().header(QStringLiteral("range")), QStringLiteral("bytes=10-"));
    }

    void headerNamesAreLowerCasedAndRepeatsJoined()
    {
        // The same name is sent on two lines, which HTTP allows to be read as one list: "a" and
        // "b" become "a, b".
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/offline"),
                           Fault{.headers = {{"X-Twice", "a"}, {"X-Twice", "b"}}});
        DioOfflineDownloadTransport transport(m_client);
        const OfflineHttpResponse response = awaitTask(transport.get(mediaUrl(QStringLiteral("t1")), {}));
        drain(response);
        QCOMPARE(response.header(QStringLiteral("x-twice")), QStringLiteral("a, b"));
        for (const auto& [name, value] : response.headers())
            QCOMPARE(name, name.toLower());
        // Names that differ only in case fall together into one entry, and the one given last
        // wins. The body is null because only headers are read.
        const OfflineHttpResponse mixed(200, {{QStringLiteral("ETag"), QStringLiteral("1")}, {QStringLiteral("etag"), QStringLiteral("2")}}, nullptr);
        QCOMPARE(mixed.header(QStringLiteral("Etag")), QStringLiteral("2"));
        QCOMPARE(mixed.headers().size(), 1);
    }

    // A refusal whose body never ends, the server's (401) or a proxy's
    // (407), is an answer at its head: its body is read only as far as the
    // engine takes it, which is not at all.
    void anEndlessRefusalIsAnsweredAtItsHead_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("407") << 407;
    }

    void anEndlessRefusalIsAnsweredAtItsHead()
    {
        QFETCH(int, status);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/offline"),
                           Fault{.status = status, .contentType = "application/octet-stream", .endless = true});
        DioOfflineDownloadTransport transport(m_client);
        // The task has to finish while the body is still coming; a transport that read refusals to
        // their end would run into the five seconds.
        const OfflineHttpResponse response = awaitTask(transport.get(mediaUrl(QStringLiteral("t1")), {}), std::chrono::seconds(5));
        QCOMPARE(response.statusCode(), status);
        // Gives the server time to push as much as it can. If the client went on reading, the
        // count would climb far past the bound; 16 MiB leaves room for what the buffers on both
        // sides take in.
        QTest::qWait(200);
        QVERIFY2(m_server->endlessFaultBytes() < 16 * 1024 * 1024, qPrintable(QString::number(m_server->endlessFaultBytes())));
        // The body has no end of its own, so the transfer is stopped by hand.
        response.body()->cancel();
    }

    // A head that comes a byte at a time never lets the transport's receive
    // time-out run out: the head has that time and the connect time-out
    // together, and the download fails then with the client's time-out.
    void aTrickledHeadRunsOutTheTransportsTime()
    {
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/offline"), Fault{.trickledHead = std::chrono::milliseconds(50)});
        // The two limits add up to 600 ms for the head. With a byte every 50 ms no gap comes near
        // 300 ms, so a timer restarted by each byte would not fire; only a limit on the whole head
        // ends this.
        DioOfflineDownloadTransport transport(m_client, std::chrono::milliseconds(300), std::chrono::milliseconds(300));
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            awaitTask(transport.get(mediaUrl(QStringLiteral("t1")), {}), std::chrono::seconds(10));
            QFAIL("a head that took longer than its time was taken");
        } catch (const HttpException& error) {
            QCOMPARE(error.kind(), HttpFailureKind::receiveTimeout);
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        // Far below the ten seconds given to awaitTask, so it is the transport that gave up and
        // not the test's own wait.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // The shared client follows no redirect from https to http: a media
    // transfer's token headers never go out in the clear.
    void aRedirectFromHttpsToHttpIsRefused()
    {
        MixedSchemeServer mixed;
        // start returns an error text; an empty one means that both servers are up.
        QCOMPARE(mixed.start(), QString());
        DioOfflineDownloadTransport transport(m_client);
        try {
            awaitTask(transport.get(QUrl(mixed.httpsUrl(QStringLiteral("/api/v1/tracks/t1/offline"))), {}),
                      std::chrono::seconds(5));
            QFAIL("a redirect to http was followed");
        } catch (const HttpException& error) {
            QVERIFY2(error.message().contains(QLatin1String("https to http")), qPrintable(error.message()));
        }
        // The https side was asked once and the request did carry the token, so there was
        // something to give away. That the plain side recorded nothing shows the redirect was not
        // followed even without the header.
        QCOMPARE(mixed.requests().size(), 1);
        QVERIFY(mixed.requests().first().headers.value("authorization").startsWith("Bearer "));
        QVERIFY(mixed.plainRequests().isEmpty());
    }

    void aCancelledBodyReleasesTheTransfer()
    {
        // The body stops after 100 bytes with the connection open, so the transfer is still under
        // way when it is cancelled.
        m_server->setMediaBehaviour(QStringLiteral("t1"), MediaBehaviour{.stallAfterBytes = 100});
        DioOfflineDownloadTransport transport(m_client);
        const OfflineHttpResponse response = awaitTask(transport.get(mediaUrl(QStringLiteral("t1")), {}));
        QCOMPARE(response.statusCode(), 200);
        response.body()->cancel();
        // A cancelled body counts as ended as well, which lets a loop that reads until atEnd stop.
        // Readers who must tell a whole body from a broken-off one have to ask isCancelled too.
        QVERIFY(response.body()->atEnd());
        QVERIFY(response.body()->isCancelled());
    }

    // Three outcomes are told apart: an image, no artwork (a 404 or a body without bytes) and a
    // failure. A 401 belongs to the last, so a refused login is not taken for a track without a
    // cover.
    void artworkAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasArtwork");
        QTest::addColumn<bool>("fails");
        QTest::newRow("image") << 200 << QByteArray("PNG") << true << false;
        QTest::newRow("empty body") << 200 << QByteArray() << false << false;
        QTest::newRow("404") << 404 << QByteArray("{}") << false << false;
        QTest::newRow("401") << 401 << QByteArray("{}") << false << true;
    }

    void artworkAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hasArtwork);
        QFETCH(bool, fails);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/artwork"),
                           Fault{.status = status, .body = body, .contentType = "image/png"});
        DioOfflineSupplementalResourceFetcher fetcher(m_client);
        try {
            const std::optional<OfflineArtwork> artwork = awaitTask(fetcher.fetchArtwork(QStringLiteral("t1")));
            // Reached when nothing was thrown, so a row that expects a failure ends here.
            QVERIFY(!fails);
            QCOMPARE(artwork.has_value(), hasArtwork);
            if (artwork) {
                QCOMPARE(artwork->bytes, body);
                QCOMPARE(artwork->contentType, QStringLiteral("image/png"));
            }
        } catch (const HttpException& error) {
            QVERIFY2(fails, qPrintable(error.message()));
        }
    }

    void lyricsAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("content");   // "-": none; "!": a type error
        // The content is expected with its blanks at both ends: it is tested for being blank but
        // not trimmed.
        QTest::newRow("lyrics") << QByteArray(R"({"content":" [00:01]la ","path":"/a.lrc","encoding":"utf-8"})") << " [00:01]la ";
        QTest::newRow("blank content") << QByteArray(R"({"content":"   "})") << "-";
        QTest::newRow("no content") << QByteArray(R"({"path":"/a.lrc"})") << "-";
        QTest::newRow("a list") << QByteArray(R"(["la"])") << "-";
        // A field of the wrong type is an error, whereas a null or absent one counts as not given,
        // as the next row shows.
        QTest::newRow("a number as path") << QByteArray(R"({"content":"la","path":5})") << "!";
        QTest::newRow("null path") << QByteArray(R"({"content":"la","path":null})") << "la";
    }

    void lyricsAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, content);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/lyrics"), Fault{.status = 200, .body = body});
        DioOfflineSupplementalResourceFetcher fetcher(m_client);
        try {
            const std::optional<OfflineCachedLyrics> lyrics = awaitTask(fetcher.fetchLyrics(QStringLiteral("t1")));
            // Getting this far means that no TypeError was thrown, so the "!" rows must not come
            // here. A result without lyrics is compared as "-".
            QVERIFY(content != QLatin1String("!"));
            QCOMPARE(lyrics ? lyrics->content : QStringLiteral("-"), content);
        } catch (const TypeError&) {
            QCOMPARE(content, QStringLiteral("!"));
        }
    }

    void aTrackIdIsOnePathSegment()
    {
        DioOfflineSupplementalResourceFetcher fetcher(m_client);
        // The slash becomes %2F and the blank %20. Left as it is, the slash would split the id
        // into two segments and name another resource.
        QCOMPARE(DioOfflineSupplementalResourceFetcher::resourcePath(QStringLiteral("a/b c"), QStringLiteral("lyrics")),
                 QStringLiteral("/api/v1/tracks/a%2Fb%20c/lyrics"));
        QCOMPARE(awaitTask(fetcher.fetchLyrics(QStringLiteral("a/b c"))), std::nullopt);
        // The server records the decoded path, so the id appears here with its slash and blank
        // again. The empty result above is the answer for a track it does not have.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/tracks/a/b c/lyrics")).size(), 1);
    }
};

// Runs the whole engine against a store in a temporary folder. Server and client last for the
// class, while folder, file system and store are new for each test. Tests prepare the server's
// behaviour or a partial download, run manager()->download and compare the result, the reports,
// the recorded requests and the files left behind.
class OfflineDownloadManagerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;
    std::shared_ptr<HttpClient> m_client;
    std::unique_ptr<OfflineStoreFolder> m_folder;
    // Shared with the store, so a test can read the log and the counter or make writes fail while
    // a run uses it.
    std::shared_ptr<DlCountingFileSystem> m_fileSystem;
    std::shared_ptr<OfflineCacheRepository> m_store;
    // A clock made for the tests, in microseconds, that moves by m_monotonicStep at each reading.
    // With a step of 0 time stands still, and rules based on elapsed time do not fire.
    qint64 m_monotonic = 0;
    qint64 m_monotonicStep = 0;

    // Unlike the address in the transport tests this one has a query: "embed" must survive the
    // change to the stream, and the marked token must not reach a file or the log. Another server
    // can be given to get a source on a different host.
    QUrl mediaUrl(const QString& id, const QString& route = QStringLiteral("offline"),
                  const StandinServer* server = nullptr) const
    {
        QUrl url((server ? server : m_server.get())->baseUrl() + QStringLiteral("/api/v1/tracks/%1/%2").arg(id, route));
        url.setQuery(QStringLiteral("embed=tags&access_token=SECRET-MEDIA-TOKEN"));
        return url;
    }

    // A task as it looks before its first run: queued, no bytes, no known total and empty
    // metadata. Whatever the finished task holds beyond that was filled in by the run.
    OfflineDownloadTask task(const QString& id, const QUrl& source) const
    {
        return OfflineDownloadTask(QStringLiteral("offline-download:") + id, m_folder->scope, id, source,
                                   OfflineDownloadStatus::queued, 0, std::nullopt, OfflineMediaMetadata{},
                                   snapshotNamed(QStringLiteral("Song.wav")));
    }

    // Builds a new engine over the current m_store, so two calls in one test act like a restart of
    // the app with the same files on disk.
    std::unique_ptr<OfflineDownloadManager> manager(bool evict = false)
    {
        auto created = std::make_unique<OfflineDownloadManager>(
            m_store, std::make_shared<DioOfflineSupplementalResourceFetcher>(m_client),
            std::make_shared<DioOfflineDownloadTransport>(m_client), evict);
        // The lambda reads the fields at each call, so a test may change the step after the
        // manager is built or while a run is going on.
        created->setMonotonicClock([this] { return m_monotonic += m_monotonicStep; });
        return created;
    }

    // A part file holding the media's first bytes and its state, as a stopped run leaves them.
    void stageResume(const QString& id, qint64 bytes, const QUrl& source, const OfflineMediaMetadata& metadata)
    {
        const QByteArray media = m_server->mediaBytes(id);
        // A new store has no scope directory yet, so it is initialized before the part file is put
        // there.
        awaitTask(m_store->initialize());
        // The part file's length and the byte count in the record below have to agree, so both use
        // `bytes`; it must not exceed the size of the media.
        writeTestFile(m_store->partPath(id), media.left(bytes));
        awaitTask(m_store->writePartial(OfflinePartialDownload(m_folder->scope, id, source, bytes, media.size(), metadata,
                                                               snapshotNamed(QStringLiteral("Song.wav")), Instant::now())));
    }

    // The identity the server itself would send for this track: the digest in quotes as ETag and
    // bare as version. A staged partial with it counts as the same media until a test changes what
    // the server serves.
    OfflineMediaMetadata identityOf(const QString& id)
    {
        const QString sha = m_server->mediaSha256(id);
        OfflineMediaMetadata metadata;
        metadata.eTag = QLatin1Char('"') + sha + QLatin1Char('"');
        metadata.mediaVersion = sha;
        return metadata;
    }

    // Goes through the store's own availability check, so the index has to know the file and not
    // just the disk. The text for a track that is not there can equal no digest, and a comparison
    // with one fails with a readable message.
    QString storedSha(const QString& id)
    {
        const OfflineAvailability availability = awaitTask(m_store->evaluateAvailability(id));
        if (availability.reason != OfflineAvailabilityReason::available || !availability.path)
            return QStringLiteral("<not stored>");
        return QString::fromLatin1(dlSha(readTestFile(*availability.path)));
    }

    // Leaves out lyrics and artwork, whose requests would upset the counts. The slash after the id
    // keeps "t1" from matching the requests of a track such as "t10".
    QList<standin::RecordedRequest> mediaRequests(const QString& id) const
    {
        QList<standin::RecordedRequest> found;
        for (const auto& request : m_server->requests()) {
            if (request.path.startsWith(QStringLiteral("/api/v1/tracks/%1/").arg(id))
                && (request.path.endsWith(QLatin1String("/offline")) || request.path.endsWith(QLatin1String("/stream"))))
                found.append(request);
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = dlStartStandin();
        m_client = dlClient(*m_server);
    }
    void cleanupTestCase() { m_server.reset(); }
    // The store is built on the new folder and the new file system, so those two come first. The
    // clock is set back as well, since a step left over from an earlier test would change when
    // progress is reported.
    void init()
    {
        m_server->clearFaults();
        m_server->clearMediaBehaviours();
        m_server->clearRequests();
        m_folder = std::make_unique<OfflineStoreFolder>();
        m_fileSystem = std::make_shared<DlCountingFileSystem>();
        m_store = std::shared_ptr<OfflineCacheRepository>(m_folder->store(m_fileSystem));
        m_monotonic = 0;
        m_monotonicStep = 0;
    }

    void aFreshDownloadCompletesWithItsSideFiles()
    {
        QList<OfflineDownloadTask> seen;
        // The limit of 1LL << 40 bytes is 1 TiB, far above anything stored here, so the quota
        // plays no part in this or the other tests that pass it.
        const OfflineDownloadTask done = awaitTask(manager()->download(
            task(QStringLiteral("t1"), mediaUrl(QStringLiteral("t1"))), std::make_shared<OfflineDownloadControl>(),
            1LL << 40, [&seen](const OfflineDownloadTask& changed) { seen.append(changed); }));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        // The first report is already "downloading": the queued state the task came with is not
        // repeated to the listener.
        QCOMPARE(seen.first().status(), OfflineDownloadStatus::downloading);
        QCOMPARE(seen.last(), done);
        QCOMPARE(storedSha(QStringLiteral("t1")), m_server->mediaSha256(QStringLiteral("t1")));
        // The task started with empty metadata, so this digest was taken over during the run.
        QCOMPARE(done.metadata().sha256, m_server->mediaSha256(QStringLiteral("t1")));
        QVERIFY(awaitTask(m_store->readLyrics(QStringLiteral("t1"))).has_value());
        QVERIFY(awaitTask(m_store->readArtworkUri(QStringLiteral("t1"))).has_value());
        // The record of the partial download has to be gone, or a later run would find something
        // to resume beside a finished file.
        QCOMPARE(awaitTask(m_store->readPartial(QStringLiteral("t1"))), std::nullopt);
    }

    // The two side resources are asked for together; one that fails costs
    // only itself, and the download completes.
    void aFailedSideResourceCostsOnlyItself_data()
    {
        QTest::addColumn<QString>("failing"); // the resource the server fails
        QTest::newRow("lyrics") << "lyrics";
        QTest::newRow("artwork") << "artwork";
    }

    void aFailedSideResourceCostsOnlyItself()
    {
        QFETCH(QString, failing);
        const QString id = QStringLiteral("t1");
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/") + failing, Fault{.status = 500});
        const OfflineDownloadTask done =
            awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        // The row's failing resource must be absent and the other one present; the test above
        // shows that t1 has both.
        QCOMPARE(awaitTask(m_store->readLyrics(id)).has_value(), failing != QLatin1String("lyrics"));
        QCOMPARE(awaitTask(m_store->readArtworkUri(id)).has_value(), failing != QLatin1String("artwork"));
    }

    // A completed file outlasts a crash of the machine: its bytes are on the
    // disk before it takes its name, the index that names it is flushed, and
    // the directory holding both names is flushed after that.
    void aCompletedFileIsOnTheDiskBeforeTheIndexNamesIt_data()
    {
        QTest::addColumn<bool>("resumed");
        QTest::newRow("fresh") << false;
        QTest::newRow("resumed") << true;
    }

    void aCompletedFileIsOnTheDiskBeforeTheIndexNamesIt()
    {
        QFETCH(bool, resumed);
        const QString id = QString::fromLatin1(standin::largeTrackId);
        const QUrl source = mediaUrl(id);
        // With 3'000'000 bytes on disk the part file is opened to append, and bytes from an
        // earlier run have to be flushed along with the new ones.
        if (resumed)
            stageResume(id, 3'000'000, source, identityOf(id));
        // Staging the partial wrote through the same file system. Its entries are dropped so that
        // the lookups below find those of the run itself.
        m_fileSystem->log.clear();
        const OfflineDownloadTask done = awaitTask(
            manager()->download(task(id, source), std::make_shared<OfflineDownloadControl>(), 1LL << 40), std::chrono::seconds(60));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        const QStringList& log = m_fileSystem->log;
        const QString part = dlName(m_store->partPath(id));
        const QString media = dlName(*awaitTask(m_store->evaluateAvailability(id)).path);
        const qsizetype synced = log.indexOf(QStringLiteral("sync ") + part);
        const qsizetype named = log.indexOf(QStringLiteral("rename %1 %2").arg(part, media));
        const qsizetype indexWritten = log.indexOf(QStringLiteral("write index.json.tmp flushed"));
        const qsizetype indexed = log.indexOf(QStringLiteral("rename index.json.tmp index.json"));
        const qsizetype directory = log.indexOf(QStringLiteral("sync directory ") + dlName(m_store->scopeDirectory()));
        // An entry that is absent has index -1. Only the first one needs a check of its own: each
        // later index must be larger than the one before, which -1 cannot be.
        QVERIFY2(synced >= 0 && synced < named && named < indexWritten && indexWritten < indexed && indexed < directory,
                 qPrintable(log.join(QStringLiteral("; "))));
    }

    // Each row starts with 3'000'000 bytes on disk and names what the server does with the range
    // request. An empty secondRange means the last request must carry no Range header; "-" leaves
    // it unchecked.
    void resumes_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("secondRange");   // of the last request; "-": none
        QTest::addColumn<bool>("withTag");
        QTest::newRow("206 appends") << "" << 1 << "-" << true;
        QTest::newRow("200 starts over in the same request") << "ignoreRanges" << 1 << "-" << true;
        QTest::newRow("416 starts over without a range") << "unsatisfiable" << 2 << "" << true;
        QTest::newRow("a shifted start starts over") << "shiftStart" << 2 << "" << true;
        QTest::newRow("new media: If-Range gives the whole") << "newMedia" << 1 << "-" << true;
        QTest::newRow("new media by its version: starts over") << "newMedia" << 2 << "" << false;
    }

    // The digest of the stored file is what decides: had old and new bytes been joined at the
    // wrong place, the lengths might still fit but the digest would not.
    void resumes()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, requests);
        QFETCH(QString, secondRange);
        QFETCH(bool, withTag);
        const QString id = QString::fromLatin1(standin::largeTrackId);
        const QUrl source = mediaUrl(id);
        OfflineMediaMetadata identity = identityOf(id);
        // Without the ETag no If-Range can be sent, so the server answers 206 from the new file.
        // The run then has to notice the other version in the answer and ask again from zero,
        // hence the two requests of that row.
        if (!withTag)
            identity.eTag.reset();
        stageResume(id, 3'000'000, source, identity);
        QString expectedSha = m_server->mediaSha256(id);
        MediaBehaviour set;
        set.ignoreRanges = behaviour == QLatin1String("ignoreRanges");
        set.unsatisfiable = behaviour == QLatin1String("unsatisfiable");
        // The 206 answer begins 7 bytes away from the place asked for, and appending it would
        // shift the rest of the file.
        set.shiftStart = behaviour == QLatin1String("shiftStart") ? 7 : 0;
        if (behaviour == QLatin1String("newMedia")) {
            set.mediaPath = m_folder->path(QStringLiteral("new-media.bin"));
            // The new media is longer than the 3'000'000 bytes on disk, so the range can be served
            // from it too. A shorter file would lead to a 416 and test another path.
            const QByteArray other(4'000'000, 'n');
            writeTestFile(set.mediaPath, other);
            expectedSha = QString::fromLatin1(dlSha(other));
        }
        m_server->setMediaBehaviour(id, set);

        const OfflineDownloadTask done = awaitTask(manager()->download(task(id, source), std::make_shared<OfflineDownloadControl>(), 1LL << 40),
                                                   std::chrono::seconds(60));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        QCOMPARE(storedSha(id), expectedSha);
        const auto sent = mediaRequests(id);
        QCOMPARE(sent.size(), requests);
        // Whatever the outcome, the first request tries to go on from the bytes on disk.
        QCOMPARE(sent.first().header(QStringLiteral("range")), QStringLiteral("bytes=3000000-"));
        QCOMPARE(sent.first().header(QStringLiteral("if-range")),
                 withTag ? QStringLiteral("\"%1\"").arg(m_server->mediaSha256(id)) : QString());
        if (secondRange != QLatin1String("-"))
            QCOMPARE(sent.last().header(QStringLiteral("range")), secondRange);
        // An unknown total becomes -1 and cannot equal the byte count, so the test also demands
        // that the total is known at the end.
        QCOMPARE(done.downloadedBytes(), done.totalBytes().value_or(-1));
    }

    // Each message starts with the name of the exception's type, so a row checks the type and the
    // text at once. Rows with `resume` begin with 100 bytes of the track on disk.
    void failures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QString>("message");
        QTest::newRow("416 twice") << "416" << true << "OfflineDownloadException: Media server returned HTTP 416.";
        QTest::newRow("a wrong range twice") << "wrongRange" << true << "OfflineDownloadException: Invalid Content-Range response.";
        QTest::newRow("404 from the stream too") << "notFound" << false << "OfflineDownloadException: Media server returned HTTP 404.";
        QTest::newRow("no length") << "noLength" << false << "OfflineDownloadException: Cannot enforce a cache quota without Content-Length.";
        QTest::newRow("a corrupted byte") << "corrupt" << false
                                          << "OfflineIntegrityException: Downloaded media SHA-256 does not match server metadata.";
        // A resumed file is checked whole, the bytes already on disk too.
        QTest::newRow("a corrupted byte after a resume")
            << "corrupt" << true << "OfflineIntegrityException: Downloaded media SHA-256 does not match server metadata.";
        QTest::newRow("a wrong byte already on disk")
            << "wrongOnDisk" << true << "OfflineIntegrityException: Downloaded media SHA-256 does not match server metadata.";
    }

    void failures()
    {
        QFETCH(QString, setup);
        QFETCH(bool, resume);
        QFETCH(QString, message);
        const QString id = QStringLiteral("t2");
        const QString path = QStringLiteral("/api/v1/tracks/t2/offline");
        if (resume)
            stageResume(id, 100, mediaUrl(id), identityOf(id));
        // The answer stays set for every request to the path, so the second attempt, made without
        // a range, gets a 416 again and the run gives up instead of trying for ever.
        if (setup == QLatin1String("416"))
            m_server->setFault(QStringLiteral("GET"), path, Fault{.status = 416, .body = QByteArray("{}")});
        // The resumed request asks from byte 100 and the repeated one from 0. An answer starting
        // at byte 5 fits neither.
        if (setup == QLatin1String("wrongRange"))
            m_server->setFault(QStringLiteral("GET"), path,
                               Fault{.status = 206, .body = QByteArray(5, 'x'), .headers = {{"Content-Range", "bytes 5-9/10"}}});
        // The export alone answering 404 would make the run turn to the stream, so both have to be
        // absent for it to fail.
        if (setup == QLatin1String("notFound"))
            m_server->setMediaBehaviour(id, MediaBehaviour{.offlineNotFound = true, .streamNotFound = true});
        // A body of unknown size cannot be held against the limit beforehand, so it is refused
        // even with the 1 TiB allowed here.
        if (setup == QLatin1String("noLength"))
            m_server->setMediaBehaviour(id, MediaBehaviour{.withoutLength = true});
        // Byte 1000 lies behind the 100 staged ones, so in the resumed row the damage is in the
        // part that comes from the server.
        if (setup == QLatin1String("corrupt"))
            m_server->setMediaBehaviour(id, MediaBehaviour{.corruptByteAt = 1000});
        if (setup == QLatin1String("wrongOnDisk")) {
            QByteArray staged = readTestFile(m_store->partPath(id));
            // Byte 10 lies within the 100 staged ones, and an XOR with a value other than zero
            // changes it for certain. The length and the record still fit, so nothing but the
            // digest over the whole file can notice.
            staged[10] = char(staged.at(10) ^ 0x5a);
            writeTestFile(m_store->partPath(id), staged);
        }

        QList<OfflineDownloadTask> seen;
        try {
            awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40,
                                          [&seen](const OfflineDownloadTask& changed) { seen.append(changed); }));
            QFAIL("no failure");
        } catch (const AppException& error) {
            QCOMPARE(error.message(), message);
        }
        // The listener hears of the failure too, with the same text as the exception, so a screen
        // that follows the reports needs no other source.
        QCOMPARE(seen.last().status(), OfflineDownloadStatus::failed);
        QCOMPARE(seen.last().errorMessage(), message);
        // After a failed digest both the record and the part file must go. If they stayed, the
        // next run would resume from the wrong bytes and fail the same way each time.
        if (setup == QLatin1String("corrupt") || setup == QLatin1String("wrongOnDisk")) {
            QCOMPARE(awaitTask(m_store->readPartial(id)), std::nullopt);
            QVERIFY(!testFileExists(m_store->partPath(id)));
        }
    }

    // A download answered by a refusal whose body never ends fails at its
    // head, the server's refusal (401) and a proxy's (407) alike.
    void anEndlessRefusalFailsTheDownloadAtOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("407") << 407;
    }

    void anEndlessRefusalFailsTheDownloadAtOnce()
    {
        QFETCH(int, status);
        const QString id = QStringLiteral("t2");
        // Both routes refuse, so the outcome is the same should the run turn from the export to
        // the stream.
        for (const QString& path : {QStringLiteral("/api/v1/tracks/t2/offline"), QStringLiteral("/api/v1/tracks/t2/stream")})
            m_server->setFault(QStringLiteral("GET"), path, Fault{.status = status, .contentType = "application/octet-stream", .endless = true});
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40),
                      std::chrono::seconds(10));
            QFAIL("no failure");
        } catch (const AppException& error) {
            QVERIFY2(error.message().contains(QString::number(status)), qPrintable(error.message()));
        }
        // Half of the time awaitTask allows, which shows that the run ended by itself; the byte
        // bound below shows that it did not read the body on the way.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(m_server->endlessFaultBytes() < 16 * 1024 * 1024, qPrintable(QString::number(m_server->endlessFaultBytes())));
    }

    void theOfflineExportFallsBackToTheStream()
    {
        const QString id = QStringLiteral("t3");
        m_server->setMediaBehaviour(id, MediaBehaviour{.offlineNotFound = true});
        const OfflineDownloadTask done = awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        const auto sent = mediaRequests(id);
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent.at(0).path.endsWith(QLatin1String("/offline")));
        QVERIFY(sent.at(1).path.endsWith(QLatin1String("/stream")));
        // The query goes along when the last path segment changes from "offline" to "stream".
        QCOMPARE(sent.at(1).queryValue(QStringLiteral("embed")), QStringLiteral("tags"));
        QCOMPARE(storedSha(id), m_server->mediaSha256(id));
    }

    void anUnknownTotalIsTakenFromTheLength()
    {
        // The server answers 206 to a request without a range and leaves the total open with "*".
        // The total then follows from the start and the length of the body: 0 + 100 = 100.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t4/offline"),
                           Fault{.status = 206, .body = QByteArray(100, 'z'), .headers = {{"Content-Range", "bytes 0-99/*"}}});
        const OfflineDownloadTask done = awaitTask(manager()->download(task(QStringLiteral("t4"), mediaUrl(QStringLiteral("t4"))),
                                                                       std::make_shared<OfflineDownloadControl>(), 1LL << 40));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        QCOMPARE(done.totalBytes(), qint64(100));
    }

    // With 900 bytes stored and a limit of 1000, a download of 100 ends exactly on the limit and
    // is let in; 101 would make 1001.
    void quota_data()
    {
        QTest::addColumn<int>("incoming");
        QTest::addColumn<bool>("fits");
        QTest::newRow("exactly the limit") << 100 << true;
        QTest::newRow("one byte over") << 101 << false;
    }

    void quota()
    {
        QFETCH(int, incoming);
        QFETCH(bool, fits);
        completeTrack(*m_store, QStringLiteral("old"), 900);
        QCOMPARE(awaitTask(m_store->storageUsage()), qint64(900));
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t5/offline"),
                           Fault{.status = 200, .body = QByteArray(incoming, 'q'), .contentType = "audio/wav"});
        try {
            const OfflineDownloadTask done = awaitTask(manager()->download(task(QStringLiteral("t5"), mediaUrl(QStringLiteral("t5"))),
                                                                           std::make_shared<OfflineDownloadControl>(), 1000));
            QVERIFY(fits);
            QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        } catch (const OfflineQuotaExceededException& error) {
            QVERIFY(!fits);
            // The exception carries the figures of the check, so a message to the user can name
            // them. The used bytes are those of the other track and do not include the refused
            // one.
            QCOMPARE(error.usedBytes(), 900);
            QCOMPARE(error.requestedBytes(), incoming);
            QCOMPARE(error.limitBytes(), 1000);
        }
    }

    // How much of a body cut short reaches the client depends on how far the
    // transport had read when the connection went: whatever reached the part
    // file is what the error names, the record keeps and the next run resumes.
    void aShortBodyKeepsWhatArrived()
    {
        const QString id = QStringLiteral("t1");
        const qint64 size = m_server->mediaBytes(id).size();
        // The connection is closed one byte before the end, although the head promised the full
        // size.
        m_server->setMediaBehaviour(id, MediaBehaviour{.cutAfterBytes = size - 1});
        QString detail;
        try {
            awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40));
            QFAIL("no failure");
        } catch (const OfflineDownloadException& error) {
            detail = error.detail();
        }
        const std::optional<OfflinePartialDownload> partial = awaitTask(m_store->readPartial(id));
        QVERIFY(partial);
        const qint64 kept = partial->downloadedBytes();
        QVERIFY2(kept > 0 && kept < size, qPrintable(QString::number(kept)));
        // Record and part file must agree: the next run takes its range from the kept count and
        // appends to the file, so a difference would leave a gap or a double stretch.
        QCOMPARE(kept, readTestFile(m_store->partPath(id)).size());
        QCOMPARE(detail, QStringLiteral("Download ended at %1 bytes; expected %2.").arg(kept).arg(size));
        // The next run resumes from there and ends whole.
        m_server->clearMediaBehaviours();
        m_server->clearRequests();
        awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40));
        QCOMPARE(mediaRequests(id).first().header(QStringLiteral("range")), QStringLiteral("bytes=%1-").arg(kept));
        QCOMPARE(storedSha(id), m_server->mediaSha256(id));
    }

    // A write fails while the ones after it are under way: the run fails
    // with the disk's error, the part file holds the media's bytes up to
    // that write and nothing after it, and the next run resumes from there.
    // A body longer than its head declared fails the run as soon as the
    // bytes pass the length: nothing past it reaches the disk, and the
    // connection is not read to its end. Lengths no track has, or whose sum
    // with the bytes on disk would overflow, are refused before a byte.
    void bodiesHeldToTheirDeclaredLength_data()
    {
        // The heads end in a line break without a blank line, as DlRawServer expects. `declared`
        // is how many bytes beyond resumeFrom may reach the disk; it is 0 where the length itself
        // is refused.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("resumeFrom");
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<QString>("message");
        QTest::newRow("chunked past its Content-Length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n") << qint64(0) << qint64(10)
            << "OfflineDownloadException: Media server sent more than the 10 bytes it declared.";
        // The total in the range covers the bytes already on disk: 100 kept and 100 still to come
        // make the 200 named in the message.
        QTest::newRow("a 206 past its Content-Range")
            << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/200\r\n") << qint64(100)
            << qint64(100) << "OfflineDownloadException: Media server sent more than the 200 bytes it declared.";
        // The largest qint64 is 9223372036854775807, only 7 more than this length. Adding the 100
        // resumed bytes would overflow, so the length has to be refused before the sum is formed.
        QTest::newRow("a length that overflows beside the resumed bytes")
            << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/*\r\n"
                          "Content-Length: 9223372036854775800\r\n")
            << qint64(100) << qint64(0) << "OfflineDownloadException: Media server declared an implausible length.";
        // This total is 2 to the power of 62. It fits into a qint64 and no arithmetic fails, so it
        // takes a bound on plausible sizes to refuse it.
        QTest::newRow("a total no track has")
            << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/4611686018427387904\r\n")
            << qint64(0) << qint64(0) << "OfflineDownloadException: Media server declared an implausible length.";
    }

    void bodiesHeldToTheirDeclaredLength()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, resumeFrom);
        QFETCH(qint64, declared);
        QFETCH(QString, message);
        // 64 MiB is far more than the buffers between both ends take in, so the server's count at
        // the end tells whether the client stopped reading.
        const qint64 sentBytes = 64 * 1024 * 1024;
        DlRawServer server(head, sentBytes);
        const QString id = QStringLiteral("t1");
        const QUrl source = server.url(QStringLiteral("/api/v1/tracks/t1/offline"));
        if (resumeFrom > 0) {
            awaitTask(m_store->initialize());
            writeTestFile(m_store->partPath(id), QByteArray(resumeFrom, 'x'));
            // With an ETag: bytes without an identity would start over from zero.
            OfflineMediaMetadata identity;
            identity.eTag = QStringLiteral("\"raw\"");
            // The record names the raw server's address as its source and matches the part file in
            // length, so the run takes it up and asks from byte 100.
            awaitTask(m_store->writePartial(OfflinePartialDownload(m_folder->scope, id, source, resumeFrom, 200, identity,
                                                                   snapshotNamed(QStringLiteral("Song.wav")), Instant::now())));
        }
        QList<OfflineDownloadTask> seen;
        try {
            awaitTask(manager()->download(task(id, source), std::make_shared<OfflineDownloadControl>(), 1LL << 40,
                                          [&seen](const OfflineDownloadTask& changed) { seen.append(changed); }),
                      std::chrono::seconds(20));
            QFAIL("no failure");
        } catch (const AppException& error) {
            QCOMPARE(error.message(), message);
        }
        QCOMPARE(seen.last().status(), OfflineDownloadStatus::failed);
        // A run refused before its first byte may leave no part file, which counts as 0 bytes.
        const qint64 onDisk = testFileExists(m_store->partPath(id)) ? readTestFile(m_store->partPath(id)).size() : 0;
        QVERIFY2(onDisk <= resumeFrom + declared, qPrintable(QString::number(onDisk)));
        if (const std::optional<OfflinePartialDownload> partial = awaitTask(m_store->readPartial(id)))
            QVERIFY(partial->downloadedBytes() <= resumeFrom + declared);
        // The server writes a chunk only after the last one has left, so fewer than half of the
        // bytes written means that the client closed the connection or stopped reading early.
        QVERIFY2(server.written() < sentBytes / 2, qPrintable(QString::number(server.written())));
    }

    void aFailedWriteStopsTheStreamAtItsStart()
    {
        const QString id = QString::fromLatin1(standin::largeTrackId);
        const QByteArray media = m_server->mediaBytes(id);
        // Has to be set before the download starts, since a writer takes the value when its file
        // is opened. Three writes go through and the fourth fails.
        m_fileSystem->failPartWritesFrom = 4;
        QString message;
        try {
            awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40),
                      std::chrono::seconds(60));
            QFAIL("no failure");
        } catch (const OfflineFileSystemException& error) {
            message = error.message();
        }
        QVERIFY2(message.startsWith(QStringLiteral("Cannot write to file")), qPrintable(message));
        const QByteArray kept = readTestFile(m_store->partPath(id));
        QVERIFY(!kept.isEmpty() && kept.size() < media.size());
        // Compares the content and not just the length: a later write that still got through would
        // leave a file of plausible size with a hole or wrong bytes in it.
        QVERIFY(kept == media.left(kept.size()));
        const std::optional<OfflinePartialDownload> partial = awaitTask(m_store->readPartial(id));
        QVERIFY(partial);
        QCOMPARE(partial->downloadedBytes(), qint64(kept.size()));

        // The next run opens the part file anew and so gets a writer that does not fail.
        m_fileSystem->failPartWritesFrom = 0;
        m_server->clearRequests();
        const OfflineDownloadTask done = awaitTask(
            manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40),
            std::chrono::seconds(60));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        QCOMPARE(mediaRequests(id).first().header(QStringLiteral("range")), QStringLiteral("bytes=%1-").arg(kept.size()));
        QCOMPARE(storedSha(id), m_server->mediaSha256(id));
    }

    void aPauseDuringAStallEndsAtOnce()
    {
        const QString id = QString::fromLatin1(standin::largeTrackId);
        m_server->setMediaBehaviour(id, MediaBehaviour{.stallAfterBytes = 2'000'000});
        auto control = std::make_shared<OfflineDownloadControl>();
        qint64 reached = 0;
        // The manager is a temporary and is destroyed at the end of this statement while the run
        // is still under way. The test therefore relies on download holding all it needs by
        // itself.
        auto running = manager()->download(task(id, mediaUrl(id)), control, 1LL << 40,
                                           [&reached](const OfflineDownloadTask& changed) { reached = changed.downloadedBytes(); });
        // Each reading of the clock moves it by 300 ms, more than the 250 ms between two progress
        // reports. With the clock at rest `reached` would not follow the bytes, and the wait below
        // would time out.
        m_monotonicStep = 300'000; // every chunk reports progress
        QTRY_VERIFY_WITH_TIMEOUT(reached == 2'000'000, 20000);
        QElapsedTimer clock;
        clock.start();
        // No byte is coming at this moment and the connection stays open, so the pause itself has
        // to wake the run; a check made at each chunk would not be reached.
        control->pause();
        const OfflineDownloadTask paused = awaitTask(running);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(paused.status(), OfflineDownloadStatus::paused);
        const std::optional<OfflinePartialDownload> partial = awaitTask(m_store->readPartial(id));
        QVERIFY(partial);
        QCOMPARE(partial->downloadedBytes(), readTestFile(m_store->partPath(id)).size());
        // All bytes that had arrived are in the record, not just those up to the last checkpoint.
        QCOMPARE(partial->downloadedBytes(), qint64(2'000'000));

        // Lifts the stall so that the second run can go through to the end.
        m_server->clearMediaBehaviours();
        const OfflineDownloadTask done = awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40),
                                                   std::chrono::seconds(60));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        QCOMPARE(storedSha(id), m_server->mediaSha256(id));
    }

    // Bytes on disk with neither an ETag nor a promised digest cannot be told
    // from another file's: the run starts from zero, even when the server's
    // file changed meanwhile.
    void aPartialWithoutIdentityStartsFromZero()
    {
        const QString id = QString::fromLatin1(standin::largeTrackId);
        const QUrl source = mediaUrl(id);
        stageResume(id, 3'000'000, source, OfflineMediaMetadata{});
        MediaBehaviour changed;
        changed.withoutIdentity = true;
        changed.mediaPath = m_folder->path(QStringLiteral("changed-media.bin"));
        // Longer than the staged 3'000'000 bytes, so a range request would have succeeded and
        // joined two different files. The digest below would show it.
        const QByteArray other(4'000'000, 'c');
        writeTestFile(changed.mediaPath, other);
        m_server->setMediaBehaviour(id, changed);
        const OfflineDownloadTask done = awaitTask(
            manager()->download(task(id, source), std::make_shared<OfflineDownloadControl>(), 1LL << 40),
            std::chrono::seconds(60));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        QCOMPARE(storedSha(id), QString::fromLatin1(dlSha(other)));
        QCOMPARE(mediaRequests(id).size(), 1);
        QCOMPARE(mediaRequests(id).first().header(QStringLiteral("range")), QString());
    }

    void runsStartedTogetherReserveTheirBytes_data()
    {
        QTest::addColumn<bool>("managerEach");
        // Matters only together with managerEach: the link is used where a later manager gets its
        // own store.
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("one manager") << false << false;
        // A manager built anew (its store too) while the old one's runs go on.
        QTest::newRow("a manager each over the same folder") << true << false;
        // The later stores reach the folder through a link to the root, the
        // first was made before the folder was.
        QTest::newRow("a manager each, through a link") << true << true;
    }

    // Three downloads of 400 bytes started together into a 1000-byte store
    // holding 300: each check counts what the runs under way still have to
    // write, so only one fits. The bodies wait until every run has had its
    // check, so none is let in for what another wrote meanwhile.
    void runsStartedTogetherReserveTheirBytes()
    {
        QFETCH(bool, managerEach);
        QFETCH(bool, throughALink);
        // 300 bytes are in use, so 700 are left. The first run reserves 400, and a second one
        // would bring the sum to 300 + 400 + 400 = 1100.
        completeTrack(*m_store, QStringLiteral("old"), 300);
        const QString link = m_folder->path(QStringLiteral("link-to-root"));
        QVERIFY(QFile::link(m_folder->root(), link));
        const QString media = m_folder->path(QStringLiteral("q.wav"));
        writeTestFile(media, QByteArray(400, 'r'));
        // Holds every manager until the test ends, so an earlier one lives on beside those built
        // after it.
        std::vector<std::shared_ptr<OfflineDownloadManager>> engines{manager()};
        std::vector<QCoro::Task<OfflineDownloadTask>> runs;
        QList<std::shared_ptr<OfflineDownloadControl>> controls;
        QHash<QString, OfflineDownloadStatus> firstReports;
        for (const QString id : {QStringLiteral("q1"), QStringLiteral("q2"), QStringLiteral("q3")}) {
            // A stall after 0 bytes sends the head alone: the run learns the size and makes its
            // check, but has nothing to write until the media is released.
            m_server->setMediaBehaviour(id, MediaBehaviour{.mediaPath = media, .stallAfterBytes = 0});
            controls.append(std::make_shared<OfflineDownloadControl>());
            if (managerEach && !runs.empty()) {
                // Replaces the store the next manager() call will use. The earlier manager keeps
                // its own shared pointer, so several stores now work on one folder, as they do
                // when reservations have to be shared between them.
                m_store = throughALink ? std::make_shared<OfflineCacheRepository>(link, m_folder->scope, m_fileSystem,
                                                                                   m_folder->clock.function())
                                       : std::shared_ptr<OfflineCacheRepository>(m_folder->store(m_fileSystem));
                engines.push_back(manager());
            }
            runs.push_back(engines.back()->download(task(id, mediaUrl(id)), controls.last(), 1000,
                                                    [&firstReports, id](const OfflineDownloadTask& changed) {
                                                        // Later reports are ignored, so this holds the
                                                        // outcome of each run's check and is not overwritten
                                                        // when a run completes. The id is captured by value
                                                        // because the loop variable is gone by the time
                                                        // reports arrive.
                                                        if (!firstReports.contains(id))
                                                            firstReports.insert(id, changed.status());
                                                    }));
        }
        // A run reports first once its check is done: downloading, or failed.
        QTRY_COMPARE_WITH_TIMEOUT(firstReports.size(), 3, 30000);
        // Checked while all bodies are still held back, so the other two were refused because of
        // reserved bytes and not because of bytes already written.
        QCOMPARE(firstReports.values().count(OfflineDownloadStatus::downloading), 1);
        m_server->releaseStalledMedia();
        int completed = 0;
        int refused = 0;
        // Every run is awaited, the refused ones too. A failure other than the quota is not caught
        // here and fails the test.
        for (QCoro::Task<OfflineDownloadTask>& run : runs) {
            try {
                if (awaitTask(run).status() == OfflineDownloadStatus::completed)
                    ++completed;
            } catch (const OfflineQuotaExceededException&) {
                ++refused;
            }
        }
        QCOMPARE(completed, 1);
        QCOMPARE(refused, 2);
        QVERIFY(awaitTask(m_store->storageUsage()) <= 1000);
    }

    // A track already whole in the store is reported completed before its
    // side files are asked for again (they follow in a second report).
    void aStoredTrackCompletesBeforeItsSideFiles()
    {
        const QString id = QStringLiteral("t1");
        awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40));
        // The lyrics take three seconds, longer than the two allowed for the first "completed". A
        // run that waited for the side files before reporting would be too late.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/lyrics"),
                           Fault{.delay = std::chrono::seconds(3)});
        m_server->clearRequests();
        QList<OfflineDownloadTask> seen;
        QElapsedTimer clock;
        clock.start();
        qint64 completedAfter = -1;
        auto running = manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40,
                                           [&](const OfflineDownloadTask& changed) {
                                               // Keeps the time of the first completed report; -1
                                               // marks that none has come.
                                               if (changed.status() == OfflineDownloadStatus::completed && completedAfter < 0)
                                                   completedAfter = clock.elapsed();
                                               seen.append(changed);
                                           });
        QTRY_VERIFY_WITH_TIMEOUT(completedAfter >= 0, 2000);
        QVERIFY2(completedAfter < 2000, qPrintable(QString::number(completedAfter)));
        const OfflineDownloadTask done = awaitTask(running, std::chrono::seconds(30));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        QVERIFY(seen.size() >= 2);
        // The list was cleared after the first download, so an empty one means that the second run
        // did not ask for the media again.
        QVERIFY(mediaRequests(id).isEmpty());
    }

    // A connection that sends nothing more for the stall limit ends the run
    // as a failure a retry may mend, with the bytes kept for a resumption.
    void aStalledBodyFailsAfterTheStallLimit()
    {
        const QString id = QString::fromLatin1(standin::largeTrackId);
        m_server->setMediaBehaviour(id, MediaBehaviour{.stallAfterBytes = 1'000'000});
        // Kept in a variable because the stall limit has to be set before the download starts; the
        // short limit keeps the test from waiting out the regular one.
        auto engine = manager();
        engine->setStallLimit(std::chrono::milliseconds(500));
        QElapsedTimer clock;
        clock.start();
        // Kept as an exception_ptr, the form that isTransientOfflineDownloadFailure takes, so the
        // test does not depend on the type that was thrown.
        std::exception_ptr failure;
        try {
            awaitTask(engine->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40),
                      std::chrono::seconds(30));
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY(failure);
        QVERIFY(isTransientOfflineDownloadFailure(failure));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        const std::optional<OfflinePartialDownload> partial = awaitTask(m_store->readPartial(id));
        QVERIFY(partial);
        QCOMPARE(partial->downloadedBytes(), qint64(1'000'000));
        m_server->clearMediaBehaviours();
        // Lets the held connection on the server go, so it does not stay stalled into the tests
        // that follow.
        m_server->releaseStalledMedia();
    }

    // A control paused before the start ends the run ahead of its first side effect: no request
    // goes out and not even the store's directory is made.
    void aPausedControlTouchesNothing()
    {
        auto control = std::make_shared<OfflineDownloadControl>();
        control->pause();
        const OfflineDownloadTask paused = awaitTask(manager()->download(task(QStringLiteral("t1"), mediaUrl(QStringLiteral("t1"))), control, 1LL << 40));
        QCOMPARE(paused.status(), OfflineDownloadStatus::paused);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(!QFileInfo::exists(m_store->scopeDirectory()));
    }

    void checkpointsAndProgressFollowTheirThresholds_data()
    {
        QTest::addColumn<qint64>("step");          // monotonic micros per reading of the clock
        QTest::addColumn<int>("fewest");           // state writes
        QTest::addColumn<int>("most");             // -1: no bound
        QTest::addColumn<bool>("progressBetween"); // progress between "downloading" and "completed"
        // The first checkpoint and one per 4 MiB of 10 MB, none once the last
        // byte is in (where the chunks end decides whether the second one
        // falls on it); the promotion needs no record of its own.
        QTest::newRow("clock at a standstill: per 4 MiB") << qint64(0) << 2 << 3 << false;
        // Each reading moves the clock by 6 s, past both the 5 s and the 250 ms. The clock at rest
        // gives at most 3 state writes, so 4 or more can only come from the rule based on time.
        QTest::newRow("clock racing: per 5 s and per 250 ms") << qint64(6'000'000) << 4 << -1 << true;
    }

    void checkpointsAndProgressFollowTheirThresholds()
    {
        QFETCH(qint64, step);
        QFETCH(int, fewest);
        QFETCH(int, most);
        QFETCH(bool, progressBetween);
        const QString id = QString::fromLatin1(standin::largeTrackId);
        int emitted = 0;
        auto engine = manager();
        // Set after the manager is built; its clock reads the field at each call, so the step
        // still takes effect.
        m_monotonicStep = step;
        awaitTask(engine->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40,
                                   [&emitted](const OfflineDownloadTask&) { ++emitted; }),
                  std::chrono::seconds(60));
        const int writes = m_fileSystem->stateWrites;
        QVERIFY2(writes >= fewest && (most < 0 || writes <= most), qPrintable(QString::number(writes)));
        // A run without progress in between reports twice, "downloading" and "completed", so a
        // third report must be progress.
        QCOMPARE(emitted > 2, progressBetween);
    }

    void aPartialFromAnotherHostResumesHere()
    {
        // Lends nothing but its address, so it needs no large track. The staged bytes and the
        // identity come from m_server.
        auto other = dlStartStandin(0);
        const QString id = QString::fromLatin1(standin::largeTrackId);
        QUrl stored = mediaUrl(id, QStringLiteral("offline"), other.get());
        // The source is stored without its token, as offlineSourceWithoutToken gives it, and is
        // still recognised although host and token differ from the new request.
        stageResume(id, 3'000'000, offlineSourceWithoutToken(stored), identityOf(id));
        const OfflineDownloadTask done = awaitTask(manager()->download(task(id, mediaUrl(id)), std::make_shared<OfflineDownloadControl>(), 1LL << 40),
                                                   std::chrono::seconds(60));
        QCOMPARE(done.status(), OfflineDownloadStatus::completed);
        QVERIFY(other->requests().isEmpty());
        QCOMPARE(mediaRequests(id).first().header(QStringLiteral("range")), QStringLiteral("bytes=3000000-"));
    }

    void noStoredFileOrLogLineHoldsTheMediaToken()
    {
        const QString id = QString::fromLatin1(standin::largeTrackId);
        // The body first stops at 1'000'000 bytes and, once released, is cut at 1'500'000. The run
        // is thus seen in mid-transfer and then fails, which leaves a partial record with a source
        // address in it.
        m_server->setMediaBehaviour(id, MediaBehaviour{.stallAfterBytes = 1'000'000, .cutAfterBytes = 1'500'000});
        auto control = std::make_shared<OfflineDownloadControl>();
        qint64 reached = 0;
        auto running = manager()->download(task(id, mediaUrl(id)), control, 1LL << 40,
                                           [&reached](const OfflineDownloadTask& changed) { reached = changed.downloadedBytes(); });
        m_monotonicStep = 300'000;
        QTRY_VERIFY_WITH_TIMEOUT(reached == 1'000'000, 20000);
        m_server->releaseStalledMedia();
        // The cut is expected to make the run fail; which error it gives is of no interest here,
        // since only the traces it leaves are examined.
        try {
            awaitTask(running);
        } catch (const AppException&) {
        }
        // Makes sure that there is a record to search. Without it the check of the files could
        // pass on a store that holds nothing about this download.
        QVERIFY(awaitTask(m_store->readPartial(id)).has_value());
        QVERIFY(!dlAllFileBytes(m_store->rootPath()).contains("SECRET-MEDIA-TOKEN"));
        QVERIFY(!DiagLog::exportText().contains(QStringLiteral("SECRET-MEDIA-TOKEN")));
    }

    // A row with start -1 expects the text to be refused as a whole; a total of -1 beside a valid
    // start means that the server left the total open.
    void contentRangeParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("start");   // -1: nothing
        QTest::addColumn<qint64>("total");   // -1: none
        QTest::newRow("whole") << "bytes 0-99/100" << qint64(0) << qint64(100);
        QTest::newRow("blanks around") << "  bytes   5-9/10 " << qint64(5) << qint64(10);
        QTest::newRow("asterisk") << "bytes 0-99/*" << qint64(0) << qint64(-1);
        QTest::newRow("end before start") << "bytes 10-5/100" << qint64(-1) << qint64(-1);
        // The end is inclusive, so bytes 0 to 99 are 100 bytes and a total of 99 contradicts them.
        QTest::newRow("total equals the end") << "bytes 0-99/99" << qint64(-1) << qint64(-1);
        QTest::newRow("capital B") << "Bytes 0-99/100" << qint64(-1) << qint64(-1);
        QTest::newRow("equals sign") << "bytes=0-99/100" << qint64(-1) << qint64(-1);
        // The whole text has to match; a valid beginning followed by anything else is refused.
        QTest::newRow("a newline after") << "bytes 0-99/100\nx" << qint64(-1) << qint64(-1);
        // The number has the right form but does not fit into 64 bits, and is refused instead of
        // being cut or wrapped.
        QTest::newRow("too large") << "bytes 0-99/99999999999999999999999" << qint64(-1) << qint64(-1);
    }

    void contentRangeParsing()
    {
        QFETCH(QString, text);
        QFETCH(qint64, start);
        QFETCH(qint64, total);
        const std::optional<OfflineContentRange> range = OfflineContentRange::tryParse(text);
        QCOMPARE(range.has_value(), start >= 0);
        if (range) {
            QCOMPARE(range->start, start);
            // An open total is read as -1, the value the rows use for it.
            QCOMPARE(range->total.value_or(-1), total);
        }
    }

    // Where the path contains the API's part, host and any prefix before it (here "/app") are left
    // aside and the rest is compared with the query. Without that part the host counts too. The
    // access token is ignored in both cases, as it changes while the media stays the same.
    void sameSourceRule_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("same");
        QTest::newRow("another host") << "http://a:1/app/api/v1/tracks/x/offline?embed=tags"
                                      << "http://b:2/api/v1/tracks/x/offline?embed=tags&access_token=T" << true;
        QTest::newRow("another track") << "http://a:1/api/v1/tracks/y/offline?embed=tags"
                                       << "http://a:1/api/v1/tracks/x/offline?embed=tags" << false;
        QTest::newRow("another query") << "http://a:1/api/v1/tracks/x/stream?transcode=mp3"
                                       << "http://a:1/api/v1/tracks/x/stream" << false;
        QTest::newRow("no api path, same") << "http://a:1/x.wav?access_token=1" << "http://a:1/x.wav" << true;
        QTest::newRow("no api path, other host") << "http://a:1/x.wav" << "http://b:1/x.wav" << false;
    }

    void sameSourceRule()
    {
        QFETCH(QString, stored);
        QFETCH(QString, requested);
        QFETCH(bool, same);
        QCOMPARE(isSameOfflineSource(QUrl(stored), QUrl(requested)), same);
    }

    // A run paused while it waits for a slot leaves the queue at once and
    // never starts; the slot goes to the next waiter.
    void aPausedWaiterLeavesTheQueue()
    {
        OfflineDownloadConcurrencyLimiter limiter(1);
        QStringList started;
        // Serves as a gate and not as the control of a run: pausing it lets every action that
        // waits on it go on.
        auto gate = std::make_shared<OfflineDownloadControl>();
        const auto action = [&](QString name) {
            // The captures live in the lambda object and not in the coroutine's frame. The
            // coroutine uses them after it has been suspended, so the test relies on the limiter
            // keeping the lambda until its run has ended.
            return [&, name]() -> QCoro::Task<void> {
                started.append(name);
                // The state is looked at before each wait. "c" starts after the gate has been
                // opened; if it waited for the signal without looking, it would wait for one that
                // has already gone.
                while (!gate->isPaused()) {
                    NextSignal next;
                    next.on(gate.get(), &OfflineDownloadControl::paused);
                    co_await next;
                }
            };
        };
        auto stopB = std::make_shared<OfflineDownloadControl>();
        // "a" takes the only slot at once and stops at the gate, so "b" and "c" have to queue: two
        // are waiting.
        auto a = limiter.runUnlessPaused(action(QStringLiteral("a")), std::make_shared<OfflineDownloadControl>());
        auto b = limiter.runUnlessPaused(action(QStringLiteral("b")), stopB);
        auto c = limiter.runUnlessPaused(action(QStringLiteral("c")), std::make_shared<OfflineDownloadControl>());
        QCOMPARE(limiter.waiting(), 2);
        stopB->pause();
        // The result tells whether the action ran. It is false here while "a" still holds the
        // slot, so the wait ended through the pause and not because the slot came free.
        QCOMPARE(awaitTask(b), false);
        QCOMPARE(limiter.waiting(), 1);
        gate->pause();
        QCOMPARE(awaitTask(a), true);
        QCOMPARE(awaitTask(c), true);
        // "b" does not appear: it was taken out before its turn, and the slot passed from "a" to
        // "c".
        QCOMPARE(started, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
        QCOMPARE(limiter.active(), 0);
    }

    void theLimiterRunsOneAtATimeInOrder()
    {
        OfflineDownloadConcurrencyLimiter limiter(1);
        QStringList order;
        int most = 0;
        auto gate = std::make_shared<OfflineDownloadControl>();
        const auto action = [&](QString name) {
            return [&, name]() -> QCoro::Task<void> {
                order.append(name + QStringLiteral(" starts"));
                // Sampled as each action starts, when a slot handed on before it was given back
                // would show as 2.
                most = std::max(most, limiter.active());
                while (!gate->isPaused()) {
                    NextSignal next;
                    next.on(gate.get(), &OfflineDownloadControl::paused);
                    co_await next;
                }
                order.append(name + QStringLiteral(" ends"));
                // "b" throws after it has held the slot. The limiter has to hand the error to the
                // one awaiting "b" and free the slot all the same, or "c" would never start.
                if (name == QLatin1String("b"))
                    throw StateError(QStringLiteral("b failed"));
            };
        };
        auto a = limiter.run(action(QStringLiteral("a")));
        auto b = limiter.run(action(QStringLiteral("b")));
        auto c = limiter.run(action(QStringLiteral("c")));
        // Before the gate opens only "a" has run, up to its first wait; the other two have not
        // even begun.
        QCOMPARE(order, QStringList{QStringLiteral("a starts")});
        gate->pause();
        awaitTask(a);
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(b));
        awaitTask(c);
        // Each end stands before the next start, so the actions did not overlap, and they ran in
        // the order in which they were handed in, past the failure of "b".
        QCOMPARE(order, (QStringList{QStringLiteral("a starts"), QStringLiteral("a ends"), QStringLiteral("b starts"),
                                     QStringLiteral("b ends"), QStringLiteral("c starts"), QStringLiteral("c ends")}));
        QCOMPARE(most, 1);
        QCOMPARE(limiter.active(), 0);
    }
};

// Both classes use Q_OBJECT within a .cpp file, so the moc output is included at the end of this
// file. Without that include their meta-object code would be undefined when linking.
VELORUNE_TEST_CLASS(OfflineDownloadTransportTest)
VELORUNE_TEST_CLASS(OfflineDownloadManagerTest)

#include "offline_download_test.moc"
