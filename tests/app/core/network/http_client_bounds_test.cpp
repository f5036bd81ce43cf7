// Answers whose body never ends, under every status (a refusal, a proxy's
// refusal, a success): the head comes first, a body kept is held to its
// bound, a streamed one is read only as far as its reader takes it, and the
// body of a redirect that is followed is not read at all.

#include "core/network/http/http_client.h"
#include "core/network/http/http_stream_channel.h"
#include "http_test_support.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;
using standin::Fault;

namespace {

constexpr char kEndlessPath[] = "/endless";
// What the connection's buffers (the server's and ours) hold on loopback,
// besides what the client took.
constexpr qint64 kBufferSlack = 16 * 1024 * 1024;

// Sent as it is: a compressed body would tell nothing of what was read.
Fault endlessAnswer(int status)
{
    return Fault{.status = status,
                 .body = QByteArray("refused, and refused again "),
                 .contentType = "application/octet-stream",
                 .headers = {{"WWW-Authenticate", "Basic realm=\"stand-in\""},
                             {"Proxy-Authenticate", "Basic realm=\"stand-in\""}},
                 .endless = true};
}

} // namespace

class HttpClientBoundsTest : public StandinServerTest {
    Q_OBJECT

    void addStatuses()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("407") << 407;
        QTest::newRow("403") << 403;
        QTest::newRow("200") << 200;
    }

private slots:
    // An answer's body is held to the request's bound; a refusal's is cut
    // at the start it is read for, and the refusal reported with its status.
    void aKeptBodyStopsAtItsBound_data() { addStatuses(); }

    void aKeptBodyStopsAtItsBound()
    {
        QFETCH(int, status);
        m_server->setFault(QStringLiteral("GET"), QLatin1String(kEndlessPath), endlessAnswer(status));
        const qint64 limit = 1024 * 1024;
        const auto client = makeClient({.responseType = HttpResponseType::bytes, .maxResponseBytes = limit});
        HttpRequest request;
        // Long enough for a whole refusal to pile up if it were read whole.
        request.deadline = 4s;
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            awaitTask(client.get(QLatin1String(kEndlessPath), request), 10s);
            QFAIL("an endless body was taken");
        } catch (const HttpException& error) {
            if (status == 200) {
                QVERIFY2(error.message().contains(QLatin1String("larger than")), qPrintable(error.message()));
            } else {
                QCOMPARE(error.kind(), HttpFailureKind::badResponse);
                QCOMPARE(error.status(), status);
                QCOMPARE(error.response()->bytes().size(), 64 * 1024);
                QVERIFY(error.response()->bytes().startsWith("refused, and refused again"));
            }
        }
        QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(m_server->endlessFaultBytes() < limit + kBufferSlack,
                 qPrintable(QString::number(m_server->endlessFaultBytes())));
    }

    // The reader sees the head, refusal or not, at once; the body waits in
    // the connection until it is taken.
    void aStreamIsReadOnlyAsFarAsItsReaderTakes_data() { addStatuses(); }

    void aStreamIsReadOnlyAsFarAsItsReaderTakes()
    {
        QFETCH(int, status);
        m_server->setFault(QStringLiteral("GET"), QLatin1String(kEndlessPath), endlessAnswer(status));
        const auto client = std::make_shared<HttpClient>(makeClient());
        auto channel = std::make_shared<HttpStreamChannel>(64 * 1024);
        HttpRequest request;
        request.path = QLatin1String(kEndlessPath);
        request.responseType = HttpResponseType::stream;
        request.acceptStatus = [](int) { return true; };
        request.deadline = 4s;
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(awaitTask(openHttpStream(client, request, channel), 10s));
        QCOMPARE(channel->head()->status, status);
        QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
        // A reader busy elsewhere for a while: nothing more is read meanwhile.
        QTest::qWait(300);
        QVERIFY2(m_server->endlessFaultBytes() < kBufferSlack, qPrintable(QString::number(m_server->endlessFaultBytes())));
        QCOMPARE(channel->take().size(), 64 * 1024);
        channel->cancel();
    }

    // A request that streams only what it accepts reports a refusal with the
    // start of its body.
    void aRefusalOfAStreamIsCutAtItsStart()
    {
        m_server->setFault(QStringLiteral("GET"), QLatin1String(kEndlessPath), endlessAnswer(401));
        const auto client = makeClient();
        HttpRequest request;
        request.responseType = HttpResponseType::stream;
        request.onChunk = [](const QByteArray&) { QFAIL("a refusal was streamed"); };
        request.deadline = 4s;
        try {
            awaitTask(client.get(QLatin1String(kEndlessPath), request), 10s);
            QFAIL("a refusal was taken");
        } catch (const HttpException& error) {
            QCOMPARE(error.status(), 401);
        }
        QVERIFY2(m_server->endlessFaultBytes() < kBufferSlack, qPrintable(QString::number(m_server->endlessFaultBytes())));
    }

    // A head that comes a byte at a time keeps the receive time-out from
    // ever running out; the head has the connect and receive time-outs
    // together, however its bytes come, and the request ends then.
    void aHeadThatTricklesRunsOutItsTime_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::newRow("a kept body") << "kept";
        QTest::newRow("a streamed body") << "chunks";
        QTest::newRow("a stream channel") << "channel";
    }

    void aHeadThatTricklesRunsOutItsTime()
    {
        QFETCH(QString, reader);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/trickle"), Fault{.trickledHead = 50ms});
        const auto client = std::make_shared<HttpClient>(makeClient({.connectTimeout = 300ms, .receiveTimeout = 300ms}));
        HttpRequest request;
        request.path = QStringLiteral("/trickle");
        if (reader != QLatin1String("kept")) {
            request.responseType = HttpResponseType::stream;
            request.onChunk = [](const QByteArray&) {};
        }
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            if (reader == QLatin1String("channel"))
                awaitTask(openHttpStream(client, request, std::make_shared<HttpStreamChannel>()), 10s);
            else
                awaitTask(client->fetch(request), 10s);
            QFAIL("a head that took longer than its time was taken");
        } catch (const HttpException& error) {
            QCOMPARE(error.kind(), HttpFailureKind::receiveTimeout);
            QCOMPARE(error.message(), QStringLiteral("The server did not send the head of its answer within 0.6 s."));
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void theBodyOfAFollowedRedirectIsNotRead()
    {
        Fault redirect = endlessAnswer(302);
        redirect.headers = {{"Location", m_server->baseUrl().toUtf8() + "/healthz"}};
        m_server->setFault(QStringLiteral("GET"), QLatin1String(kEndlessPath), redirect);
        const auto client = makeClient();
        HttpRequest request;
        request.deadline = 4s;
        const HttpResponse response = awaitTask(client.get(QLatin1String(kEndlessPath), request), 10s);
        QCOMPARE(response.status, 200);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/healthz")).size(), 1);
        QVERIFY2(m_server->endlessFaultBytes() < kBufferSlack, qPrintable(QString::number(m_server->endlessFaultBytes())));
    }
};

VELORUNE_TEST_CLASS(HttpClientBoundsTest)
#include "http_client_bounds_test.moc"
