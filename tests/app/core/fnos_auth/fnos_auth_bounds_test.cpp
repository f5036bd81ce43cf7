// The NAS sign-in takes the route an HTTP request takes (the network's proxy
// for its URL: an HTTP proxy's tunnel, SOCKS; none for a loopback host), and
// everything read on the way is held to a bound, in bytes and in the
// program's memory: a proxy's answer to the tunnel, the server's answer to
// the WebSocket's opening and the frames after it. An opening the server
// does not answer as a WebSocket fails saying so.

#include "core/network/http/http_exception.h"
#include "core/network/http/proxy_challenge.h"
#include "core/network/nas/fnos_auth_client.h"
#include "core/network/websocket/websocket_client.h"
#include "core/util/errors.h"
#include "fnos_standin_nas.h"
#include "http_proxy_support.h"
#include "support/await_task.h"
#include "support/resident_memory.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Only the stub proxies reach it: the name is never looked up on the way.
constexpr char kStubNasName[] = "nas.test";
// What a reader of outside data may cost while it fails at its bound.
constexpr qint64 kBoundedGrowth = 8 * 1024 * 1024;
// Far beyond any bound's reach: a sign-in that ends here ended at no bound.
constexpr auto kBoundsSignInLimit = 10s;

QByteArray stubNasTarget(quint16 port)
{
    return QByteArray(kStubNasName) + ':' + QByteArray::number(port);
}

NasSignInOutcome boundsSignIn(const QString& host, std::chrono::milliseconds limit = kBoundsSignInLimit)
{
    return nasSignIn(FnosAuthClient({.timeout = limit, .socketFactory = {}}), host);
}

// What ended a sign-in, for a failed check.
QString boundsFailureText(const NasSignInOutcome& outcome)
{
    return outcome.message() + QStringLiteral(" / ") + outcome.errorText();
}

// A server on 127.0.0.1 that answers a WebSocket's opening with bytes of the
// test's own ("{accept}" in them becomes the key's due answer), then, when
// given, a piece again and again for as long as the client reads. It reads
// nothing after the opening, and holds little of what comes unread.
class ScriptedOpeningServer : public QObject {
public:
    ScriptedOpeningServer(QByteArray answer, QByteArray piece) : m_answer(std::move(answer)), m_piece(std::move(piece))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void serve(QTcpSocket* socket)
    {
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            *request += socket->readAll();
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            socket->disconnect(this);
            socket->setReadBufferSize(4096);
            QByteArray key;
            for (const QByteArray& line : request->first(end).split('\n')) {
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(line.indexOf(':') + 1).trimmed();
            }
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
            QByteArray answer = m_answer;
            answer.replace("{accept}", accept);
            if (m_piece.isEmpty())
                socket->write(answer);
            else
                writeWithoutEnd(socket, answer, m_piece);
        });
    }

    QByteArray m_answer;
    QByteArray m_piece;
    QTcpServer m_server;
};

const QByteArray kOpened = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: {accept}\r\n\r\n";

} // namespace

class FnosAuthBoundsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The TLS library is loaded before any measure starts.
        QSslConfiguration::defaultConfiguration();
    }

    // Over "wss" through the proxy the network's settings give for the
    // URL, the tunnel opened by the client; a loopback host goes straight.
    void signsInOnTheNetworksRoute_data()
    {
        QTest::addColumn<bool>("socks");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<bool>("digest");
        QTest::newRow("an HTTP proxy's tunnel") << false << false << false;
        QTest::newRow("an HTTP proxy asking for Digest") << false << false << true;
        QTest::newRow("a SOCKS proxy") << true << false << false;
        QTest::newRow("a loopback host, no proxy") << false << true << false;
    }

    void signsInOnTheNetworksRoute()
    {
        QFETCH(bool, socks);
        QFETCH(bool, loopback);
        QFETCH(bool, digest);
        detail::ProxySignIns::forgetAll();
        FnosStandinNas nas;
        QVERIFY(loopback ? nas.start() : nas.start(kStubNasName));
        StubProxy proxy("proxy", socks ? StubProxy::Kind::socks : StubProxy::Kind::http);
        proxy.route(stubNasTarget(nas.port()), nas.port());
        if (digest) {
            // Any Digest answer to its nonce: the answer's arithmetic is checked elsewhere.
            proxy.challenge({"Digest realm=\"nas\", qop=\"auth\", nonce=\"abc\""}, [](const ProxiedRequest& sent) {
                return sent.headers.value("proxy-authorization").startsWith("Digest username=\"ann\"");
            });
        }
        ScriptedProxies proxies([&proxy, digest](const QNetworkProxyQuery&) {
            return QList<QNetworkProxy>{digest ? proxy.proxy(QStringLiteral("ann"), QStringLiteral("s3cret")) : proxy.proxy()};
        });
        const QString host = loopback ? nas.host() : QString::fromLatin1(stubNasTarget(nas.port()));

        const NasSignInOutcome outcome = boundsSignIn(host);
        QVERIFY2(outcome.result, qPrintable(boundsFailureText(outcome)));
        QCOMPARE(outcome.result->token, FnosStandinNas::tokenFor(1));
        QCOMPARE(nas.cookies, QStringList{QStringLiteral("mode=relay")});
        QCOMPARE(nas.origins, QStringList{QStringLiteral("https://") + host});
        if (loopback) {
            QCOMPARE(proxy.connections(), 0);
            return;
        }
        // Asked, then signed in.
        QCOMPARE(proxy.received().size(), digest ? 2 : 1);
        QCOMPARE(proxy.received().last().method, QByteArray("CONNECT"));
        QCOMPARE(proxy.received().last().target, stubNasTarget(nas.port()));
        QVERIFY(!proxy.received().first().headers.contains("proxy-authorization"));
        QVERIFY(!proxies.queries().isEmpty());
        QCOMPARE(proxies.queries().last().url().scheme(), QStringLiteral("https"));
    }

    // A proxy that sends requests on would not pass the switch of protocol:
    // plain "ws" goes through an HTTP proxy by CONNECT too.
    void aPlainWebSocketGoesThroughAnHttpProxyByConnect()
    {
        FnosStandinNas nas;
        QVERIFY(nas.start());
        StubProxy proxy("proxy");
        proxy.route(stubNasTarget(nas.port()), nas.port());
        ScriptedProxies proxies([&proxy](const QNetworkProxyQuery&) { return QList<QNetworkProxy>{proxy.proxy()}; });

        WebSocketClient socket(64 * 1024);
        QSignalSpy opened(&socket, &WebSocketClient::opened);
        QSignalSpy texts(&socket, &WebSocketClient::textReceived);
        QSignalSpy ended(&socket, &WebSocketClient::ended);
        socket.open(QUrl(QStringLiteral("ws://%1/websocket").arg(QString::fromLatin1(stubNasTarget(nas.port())))), {});
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty() || !ended.isEmpty(); }, 10000));
        QVERIFY2(opened.size() == 1, qPrintable(ended.isEmpty() ? QString() : QStringLiteral("ended")));
        socket.sendText(QStringLiteral("{\"req\":\"util.crypto.getRSAPub\",\"reqid\":\"get_key\",\"data\":{}}"));
        QVERIFY(texts.wait(10000));
        QVERIFY(texts.first().first().toString().contains(QStringLiteral("\"get_key\"")));
        QCOMPARE(proxy.received().size(), 1);
        QCOMPARE(proxy.received().first().method, QByteArray("CONNECT"));
    }

    // A proxy that answers CONNECT with a head that never ends costs no
    // more than any server's: the sign-in fails at the head's bound.
    void aProxysEndlessAnswerIsHeldToTheHeadsBounds_data() { addEndlessConnectAnswerRows(); }

    void aProxysEndlessAnswerIsHeldToTheHeadsBounds()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, piece);
        StubProxy secure("secure");
        secure.answerConnectWithoutEnd(start, piece);
        ScriptedProxies proxies(ScriptedProxies::bySchemeAsTheEnvironment(QNetworkProxy(), secure.proxy()));

        ResidentGrowth growth;
        const NasSignInOutcome outcome = boundsSignIn(QString::fromLatin1(kStubNasName));
        const std::optional<HttpException> failure = outcome.failure<HttpException>();
        QVERIFY2(failure, qPrintable(boundsFailureText(outcome)));
        QVERIFY2(failure->errorText().startsWith(QLatin1String("The proxy's answer to CONNECT")),
                 qPrintable(failure->errorText()));
        QCOMPARE(secure.received().size(), 1);
        QVERIFY2(growth.peak() < kBoundedGrowth, qPrintable(QStringLiteral("%1 KiB more, %2 KiB sent by the proxy")
                                                                .arg(growth.peak() / 1024)
                                                                .arg(secure.endlessBytesSent() / 1024)));
    }

    // What a server sends without end, in its answer to the opening or in
    // frames after it, ends the sign-in at its bound (or, for pings that
    // are all it sends, at the time limit) with the memory where it was.
    void whatTheServerSendsWithoutEndIsHeldToItsBound_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<QString>("failure"); // the start of the message, or of an HttpException's text

        QTest::newRow("an answer's first line without end")
            << QByteArray("HTTP/1.1 101 ") << QByteArray(16 * 1024, 'b') << "The answer's head is too large.";
        QTest::newRow("an answer's field without end")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nX-Pad: ") << QByteArray(16 * 1024, 'a')
            << "The answer's head is too large.";
        QTest::newRow("an answer's fields without end")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\n") << QByteArray("X-Pad: aaaa\r\n").repeated(1024)
            << "The answer's head holds too many fields.";
        // A text frame of 1 GiB, of which only the first bytes come: refused
        // at its header, neither waited for nor held.
        QTest::newRow("a frame announcing a gigabyte")
            << kOpened + QByteArray::fromHex("817f0000000040000000") + "{\"reqid\":\"get_key\",\"pub\":\"" << QByteArray()
            << "fnOS sent a message larger than 64 KiB.";
        QTest::newRow("a message in fragments without end")
            << kOpened + QByteArray::fromHex("017e1000") + QByteArray(4096, 'x')
            << QByteArray::fromHex("007e1000") + QByteArray(4096, 'x') << "fnOS sent a message larger than 64 KiB.";
        // Each asks for a pong, and the server reads none of them.
        QTest::newRow("pings without end") << kOpened << (QByteArray::fromHex("897d") + QByteArray(125, 'p')).repeated(128)
                                           << "fnOS authentication timed out.";
    }

    void whatTheServerSendsWithoutEndIsHeldToItsBound()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, piece);
        QFETCH(QString, failure);
        ScriptedOpeningServer server(answer, piece);
        const bool timesOut = failure.contains(QLatin1String("timed out"));

        ResidentGrowth growth;
        const NasSignInOutcome outcome = boundsSignIn(server.host(), timesOut ? 2s : kBoundsSignInLimit);
        QVERIFY(!outcome.result);
        QVERIFY2(boundsFailureText(outcome).contains(failure), qPrintable(boundsFailureText(outcome)));
        QVERIFY2(growth.peak() < kBoundedGrowth, qPrintable(QStringLiteral("%1 KiB more").arg(growth.peak() / 1024)));
    }

    // An answer that does not open a WebSocket fails the sign-in with the
    // transport's failure, saying what was wrong.
    void anOpeningTheServerDoesNotAnswerFails_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("a refusal") << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope.")
                                   << int(HttpFailureKind::badResponse) << "";
        QTest::newRow("an accept for another key")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
            << int(HttpFailureKind::unknown) << "Sec-WebSocket-Accept does not answer the key sent";
        QTest::newRow("no Upgrade")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n")
            << int(HttpFailureKind::unknown) << "no Upgrade: websocket";
        QTest::newRow("an extension not offered")
            << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                          "Sec-WebSocket-Extensions: permessage-deflate\r\nSec-WebSocket-Accept: {accept}\r\n\r\n")
            << int(HttpFailureKind::unknown) << "an extension or subprotocol that was not offered";
    }

    void anOpeningTheServerDoesNotAnswerFails()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(QString, errorText);
        ScriptedOpeningServer server(answer, {});

        const NasSignInOutcome outcome = boundsSignIn(server.host());
        const std::optional<HttpException> failure = outcome.failure<HttpException>();
        QVERIFY2(failure, qPrintable(boundsFailureText(outcome)));
        QCOMPARE(int(failure->kind()), kind);
        if (failure->kind() == HttpFailureKind::badResponse)
            QCOMPARE(failure->status(), std::optional<int>(403));
        else
            QCOMPARE(failure->errorText(), errorText);
    }
};

#include "fnos_auth_bounds_test.moc"
VELORUNE_TEST_CLASS(FnosAuthBoundsTest)
