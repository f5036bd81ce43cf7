#include "core/network/http/http_client.h"
#include "http_test_support.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/self_signed_certificate.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;
using standin::Fault;
using standin::StandinServer;


namespace {
// Upper bound of one wait, in milliseconds. The client time-outs set in these tests are at most
// 3000 ms, so a time-out under test fires before the wait gives up. The 20 s delays used to hold
// connections lie beyond it, so those tests count on clearFaults to release the answers.
constexpr int kClientWaitMs = 5000;

// A peer on 127.0.0.1 that closes each connection at once (before a TLS
// handshake could finish), or once a request's head has come and then stops
// listening, so that the next connection is refused.
class ClosingPeer {
public:
    // atOnce hangs up without reading a byte, so a TLS client loses its handshake. afterTheRequest
    // lets a plain HTTP request through first and leaves it unanswered.
    enum class When { atOnce, afterTheRequest };

    // The handler is connected before listen, so the first connection finds it in place. It
    // captures this, so the peer has to stay at one address; callers build it in place with
    // optional::emplace.
    explicit ClosingPeer(When when)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, when] {
            // One signal may find several connections queued. The loop takes them until
            // nextPendingConnection returns null, so none is left open and unhandled.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The sockets belong to m_server and would otherwise pile up until the peer is
                // destroyed; deleteLater frees one after its signal handlers have returned.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (when == When::atOnce) {
                    socket->disconnectFromHost();
                    continue;
                }
                // The head can arrive in several reads, so what has come so far must outlive a
                // single readyRead. The shared pointer is captured by value, which keeps the
                // buffer alive as long as the connection's handler.
                auto head = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    *head += socket->readAll();
                    // An empty line ends the head of an HTTP request. Until it has come the socket
                    // stays open, since closing earlier would test a request cut off halfway
                    // rather than one received.
                    if (!head->contains("\r\n\r\n"))
                        return;
                    // Listening stops before the hang-up. The client reacts to the lost connection
                    // by connecting again, and in the other order that second attempt could still
                    // be accepted. Closing the server leaves the socket already taken untouched.
                    m_server.close();
                    socket->disconnectFromHost();
                });
            }
        });
        // Without a port argument the system picks a free one, so tests do not collide on a fixed
        // number.
        m_server.listen(QHostAddress::LocalHost);
        // Kept in a field because serverPort() gives 0 once the server no longer listens, which
        // happens in the middle of an afterTheRequest test.
        m_port = m_server.serverPort();
    }

    quint16 port() const { return m_port; }

private:
    QTcpServer m_server;
    quint16 m_port = 0;
};

// Lets the system hand out a free port, notes it and stops listening, so a connection to it is
// refused at once instead of timing out. The port must be read before close. This holds as long as
// nothing else takes the port before it is used.
quint16 refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
} // namespace

// The private slots are the tests. Their counts of recorded requests, and lookups such as
// requestsTo(path).first(), rely on m_server starting with an empty record and no faults for each
// test and each data row. A test that sends in two rounds calls clearRequests between them.
class HttpClientTest : public StandinServerTest {
    Q_OBJECT

    // Runs one request to the end and hands back its outcome.
    std::shared_ptr<PendingFetch> run(QCoro::Task<HttpResponse> task)
    {
        // Called as run(makeClient().get(...)), the temporary client lives until the whole
        // expression ends, so it is still there during the wait. With startFetch on such a
        // temporary the client is gone before the wait begins.
        auto pending = startFetch(std::move(task));
        // Running out of time only warns. The outcome then holds neither response nor failure, so
        // a caller must check the pointer it expects before reading through it.
        if (!QTest::qWaitFor([&] { return pending->done; }, kClientWaitMs))
            qWarning("request did not end in time");
        return pending;
    }

private slots:
    // --- URLs, bodies and decoding --------------------------------------------

    void joinsThePathPrefixAndDecodesJson()
    {
        const auto client = makeClient();
        const auto result = run(client.get(QStringLiteral("/healthz")));
        QVERIFY(result->done);
        QVERIFY(result->response);
        QCOMPARE(result->response->status, 200);
        QVERIFY(result->response->hasJson());
        QCOMPARE(result->response->json()[QStringLiteral("status")].toString(), QStringLiteral("ok"));
        // The path is appended to the base URL. Resolving "/healthz" as a URL reference would
        // replace a path prefix in the base instead of following it.
        QCOMPARE(result->response->url.toString(), m_server->baseUrl() + QStringLiteral("/healthz"));
        // The call named a path only; the request handed back with the response also carries the
        // base URL it was sent to.
        QCOMPARE(result->response->request.baseUrl, m_server->baseUrl());
        QCOMPARE(m_server->requestsTo(QStringLiteral("/healthz")).size(), 1);
    }

    void decodesBodiesByContentType_data()
    {
        // The last column names the branch of checks to run: the decoded JSON, the QString or the
        // raw QByteArray.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<HttpResponseType>("type");
        QTest::addColumn<QString>("expected");

        QTest::newRow("json decoded") << QByteArray("application/json") << HttpResponseType::json << "json";
        // The json type is a preference, not a demand: a body that its content type calls plain
        // text comes back as a string and the request still succeeds.
        QTest::newRow("text kept under the json type")
            << QByteArray("text/plain; charset=utf-8") << HttpResponseType::json << "text";
        QTest::newRow("bytes asked for") << QByteArray("application/json") << HttpResponseType::bytes << "bytes";
        QTest::newRow("text asked for") << QByteArray("application/json") << HttpResponseType::text << "text";
    }

    void decodesBodiesByContentType()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(HttpResponseType, type);
        QFETCH(QString, expected);

        // The é takes two bytes in UTF-8, so decoding the body as Latin-1 would give three
        // characters for "hé" and fail the comparison. Plain ASCII would not show the difference.
        const QByteArray body = R"({"message":"hé"})";
        m_server->setFault("GET", "/body", Fault{.status = 200, .body = body, .contentType = contentType});
        const auto result = run(makeClient().get(QStringLiteral("/body"), {.responseType = type}));
        QVERIFY(result->response);
        const auto& data = result->response->data;
        if (expected == QLatin1String("json")) {
            QCOMPARE(result->response->json()[QStringLiteral("message")].toString(), QStringLiteral("hé"));
        } else if (expected == QLatin1String("text")) {
            // Looks at the variant itself before the accessor, so that a conversion inside text()
            // could not hide a body stored as another kind.
            QVERIFY(std::holds_alternative<QString>(data));
            QCOMPARE(result->response->text(), QString::fromUtf8(body));
        } else {
            QVERIFY(std::holds_alternative<QByteArray>(data));
            QCOMPARE(result->response->bytes(), body);
        }
    }

    void sendsQueryParametersEncoded()
    {
        // A list of pairs rather than a map, because the order, the repeated "q" and the empty
        // value must survive. In "a b+c&d=e" an unescaped + would be read back as a space, & would
        // start a new parameter and = would split it.
        const QList<QPair<QString, QString>> query = {
            {"q", "a b+c&d=e"}, {"name", "é/中"}, {"q", "2"}, {"empty", ""}};
        const auto result = run(makeClient().get(QStringLiteral("/healthz"), {.query = query}));
        QVERIFY(result->response);
        const auto recorded = m_server->requestsTo(QStringLiteral("/healthz"));
        QCOMPARE(recorded.size(), 1);
        // Compares what the server decoded with what was given, so it proves the round trip
        // without fixing one spelling of the escapes.
        QCOMPARE(recorded.first().query, query);
    }

    void sendsMethodsHeadersAndBodies()
    {
        // The star matches whatever method is used, so this one entry answers both the POST and
        // the PUT below. A Fault need not be an error; here it is simply a canned 201.
        m_server->setFault("*", "/echo", Fault{.status = 201, .body = QByteArray("{}")});
        // Headers set here go with every request of the client. X-Client shows a default that is
        // kept, Accept one that the request replaces.
        const auto client = makeClient({.headers = {{"X-Client", "default"}, {"Accept", "application/json"}}});

        const auto posted = run(client.post(QStringLiteral("/echo"), QJsonObject{{"username", "ana"}},
                                            {.headers = {{"Accept", "text/plain"}}}));
        QVERIFY(posted->response);
        QCOMPARE(posted->response->status, 201);
        const auto recorded = m_server->requestsTo(QStringLiteral("/echo")).first();
        QCOMPARE(recorded.method, QStringLiteral("POST"));
        // The JSON goes out in compact form, without spaces or a final newline, and brings its
        // content type along although the call did not set one.
        QCOMPARE(recorded.body, QByteArray(R"({"username":"ana"})"));
        QCOMPARE(recorded.header("content-type"), QStringLiteral("application/json"));
        QCOMPARE(recorded.header("x-client"), QStringLiteral("default"));
        QCOMPARE(recorded.header("accept"), QStringLiteral("text/plain")); // the request's own wins
        // Neither the client nor the request named credentials, so none may appear by themselves.
        QVERIFY(recorded.header("authorization").isEmpty());
        QVERIFY(recorded.header("cookie").isEmpty());

        // Without this, first() below would still return the POST.
        m_server->clearRequests();
        // A raw body skips JSON encoding: its bytes are sent as they stand, with the content type
        // given beside them.
        const auto raw = run(client.put(QStringLiteral("/echo"), HttpRawBody{"a=1", "application/x-www-form-urlencoded"}));
        QVERIFY(raw->response);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/echo")).first().body, QByteArray("a=1"));
        QCOMPARE(m_server->requestsTo(QStringLiteral("/echo")).first().header("content-type"),
                 QStringLiteral("application/x-www-form-urlencoded"));
    }

    void shortcutsSendTheirMethod_data()
    {
        // The method is both the row's name and its value, so a failing row tells at once which
        // shortcut broke.
        QTest::addColumn<QString>("method");
        for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"})
            QTest::newRow(method) << QString::fromLatin1(method);
    }

    void shortcutsSendTheirMethod()
    {
        QFETCH(QString, method);
        m_server->setFault("*", "/echo", Fault{.status = 200, .body = QByteArray(R"({"ok":true})")});
        const auto client = makeClient();
        const QString path = QStringLiteral("/echo");
        // Picks the shortcut by name; what matches none of the five tests falls to deleteResource,
        // which in these rows is DELETE. The server's record then shows which method really went
        // out.
        const auto result = run(method == "GET"    ? client.get(path)
                                : method == "HEAD" ? client.head(path)
                                : method == "POST" ? client.post(path) // no body: still answered
                                : method == "PUT"  ? client.put(path)
                                : method == "PATCH" ? client.patch(path)
                                                    : client.deleteResource(path));
        QVERIFY(result->done);
        QVERIFY(result->response);
        QCOMPARE(result->response->status, 200);
        QCOMPARE(m_server->requestsTo(path).first().method, method);
    }

    // --- failure kinds ------------------------------------------------------------

    void refusedPortIsConnectionError()
    {
        // The port is free but has no listener, so the connection is refused straight away and no
        // time-out takes part.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();

        const HttpClient client({.baseUrl = QStringLiteral("http://127.0.0.1:%1/app").arg(port)});
        const auto result = run(client.get(QStringLiteral("/healthz")));
        QVERIFY(result->failure);
        QCOMPARE(toName(result->failure->kind()), QStringLiteral("connectionError"));
        // No server answered, so there is no response to look at. A caller can tell this from
        // badResponse, where one is present.
        QVERIFY(!result->failure->response());
        QCOMPARE(result->failure->message(), httpFailureMessage(HttpFailureKind::connectionError));
        // The failure carries its request, so a caller can report or repeat it without having kept
        // its own copy.
        QCOMPARE(result->failure->request().path, QStringLiteral("/healthz"));
    }

    // The answer is due after 3 s and the client waits 150 ms. The limit of 2 s on the elapsed
    // time shows that the time-out ended the request and not the arrival of the answer.
    void slowAnswerIsReceiveTimeout()
    {
        m_server->setFault("GET", "/slow", Fault{.status = 200, .body = QByteArray("{}"), .delay = 3000ms});
        QElapsedTimer elapsed;
        elapsed.start();
        const auto result = run(makeClient({.receiveTimeout = 150ms}).get(QStringLiteral("/slow")));
        QVERIFY(result->failure);
        QCOMPARE(toName(result->failure->kind()), QStringLiteral("receiveTimeout"));
        QVERIFY(elapsed.elapsed() < 2000);
    }

    // The answer takes 300 ms: too long for the client's 100 ms, well within the request's 3000
    // ms. A response therefore proves that the request's value replaced the client's, rather than
    // the smaller of the two being used.
    void requestTimeoutsOverrideTheClients()
    {
        m_server->setFault("GET", "/slow", Fault{.status = 200, .body = QByteArray("{}"), .delay = 300ms});
        const auto client = makeClient({.receiveTimeout = 100ms});
        const auto result = run(client.get(QStringLiteral("/slow"), {.receiveTimeout = 3000ms}));
        QVERIFY(result->response);
    }

    void connectTimerEndsOnceConnected()
    {
        // The answer takes longer than the connect time-out; the connection
        // itself does not, so only the receive phase (unlimited here) is left.
        m_server->setFault("GET", "/slow", Fault{.status = 200, .body = QByteArray("{}"), .delay = 600ms});
        const auto result = run(makeClient({.connectTimeout = 250ms}).get(QStringLiteral("/slow")));
        QVERIFY(result->response);
        QCOMPARE(result->response->status, 200);
    }

    // The server hangs up without an answer, which counts as the same kind of failure as a refused
    // port; failuresTellWhetherTheRequestLeft separates the two by neverSent.
    void droppedConnectionIsConnectionError()
    {
        m_server->setFault("GET", "/drop", Fault{.dropConnection = true});
        const auto result = run(makeClient().get(QStringLiteral("/drop")));
        QVERIFY(result->failure);
        QCOMPARE(toName(result->failure->kind()), QStringLiteral("connectionError"));
        QVERIFY(!result->failure->response());
    }

    // The connection closes once the request was read, before any answer:
    // the network layer sends again by itself only a request that may be
    // repeated (RFC 9110: GET, HEAD, PUT, DELETE, OPTIONS) and not marked as
    // sent once; any other fails as a dropped connection does, for its
    // caller to try again.
    void onlyWhatMayBeRepeatedIsSentAgain_data()
    {
        // The arrived column is the number of copies the server recorded for one call: 1 when the
        // failure was passed straight on, 2 for the original and one repeat.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("sentOnce");
        QTest::addColumn<int>("arrived");
        QTest::newRow("POST") << QByteArray("POST") << false << 1;
        QTest::newRow("PATCH") << QByteArray("PATCH") << false << 1;
        QTest::newRow("POST marked sent once") << QByteArray("POST") << true << 1;
        // GET may be repeated by its method, but the mark overrides that. A caller uses it where
        // even a harmless second copy is unwanted.
        QTest::newRow("GET marked sent once") << QByteArray("GET") << true << 1;
        QTest::newRow("GET") << QByteArray("GET") << false << 2;
        QTest::newRow("PUT") << QByteArray("PUT") << false << 2;
        QTest::newRow("DELETE") << QByteArray("DELETE") << false << 2;
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << false << 2;
    }
    // Runs the same request twice, first against a server that hangs up after recording it, then
    // against one that answers. The first part counts the repeats, the second shows that an
    // answered request goes out once and whole.
    void onlyWhatMayBeRepeatedIsSentAgain()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, sentOnce);
        QFETCH(int, arrived);
        // In these rows PUT is the one repeatable method with a body, so its repeat has to send
        // the body a second time.
        const bool hasBody = method == "POST" || method == "PUT" || method == "PATCH";
        HttpRequest request{.method = method, .path = QStringLiteral("/made"), .sentOnce = sentOnce};
        if (hasBody)
            request.body = QJsonObject{{"name", "Mix"}};
        // The fault stays set, so a repeat is dropped too. That is why a GET also ends in
        // connectionError, after two arrivals, instead of succeeding on the second.
        m_server->setFault("*", "/made", Fault{.dropAfterRoute = true});
        const auto dropped = run(makeClient().fetch(request));
        QVERIFY(dropped->failure);
        QCOMPARE(toName(dropped->failure->kind()), QStringLiteral("connectionError"));
        QCOMPARE(m_server->requestsTo(QStringLiteral("/made")).size(), arrived);

        // Answered, it arrives whole.
        m_server->clearFaults();
        // Clears the one or two copies of the dropped round, so that the count of 1 below speaks
        // for the answered round alone.
        m_server->clearRequests();
        m_server->setFault("*", "/made", Fault{.status = 201, .body = QByteArray("{}")});
        const auto answered = run(makeClient().fetch(request));
        QVERIFY(answered->response);
        QCOMPARE(answered->response->status, 201);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/made")).size(), 1);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/made")).first().method, QString::fromLatin1(method));
        if (hasBody)
            QCOMPARE(m_server->requestsTo(QStringLiteral("/made")).first().body, QByteArray(R"({"name":"Mix"})"));
    }

    // A failure tells whether none of the request went out (no server can
    // have acted on it) or some of it may have: on the way, at an earlier
    // hop, or on an earlier connection of the same request.
    void failuresTellWhetherTheRequestLeft_data()
    {
        // The peer column selects the set-up in the test below. neverSent is true only when no
        // connection of the request got as far as sending it, so that a caller may repeat even a
        // POST without doing its work twice.
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("neverSent");

        QTest::newRow("refused") << "refused" << QByteArray("POST") << "connectionError" << true;
        // With TLS the request goes out after the handshake. A handshake that hangs, breaks off or
        // is rejected therefore means that nothing of the request has left, even though the TCP
        // connection stood.
        QTest::newRow("TLS handshake never finished") << "tls silent" << QByteArray("POST") << "connectionTimeout" << true;
        QTest::newRow("TLS handshake cut off") << "tls closed" << QByteArray("POST") << "connectionError" << true;
        QTest::newRow("TLS certificate refused") << "tls untrusted" << QByteArray("POST") << "badCertificate" << true;
        QTest::newRow("closed after the request") << "drop" << QByteArray("POST") << "connectionError" << false;
        QTest::newRow("no answer") << "hang" << QByteArray("POST") << "receiveTimeout" << false;
        // An answer of any status proves that the request arrived, so neverSent is false here
        // without regard to what the server did with it.
        QTest::newRow("503") << "503" << QByteArray("POST") << "badResponse" << false;
        QTest::newRow("redirected to a refused port") << "redirect" << QByteArray("GET") << "connectionError" << false;
        // Needs a method that is repeated: a POST would fail on the first connection and never
        // meet the refused second one.
        QTest::newRow("closed after the request, then refused")
            << "closed then refused" << QByteArray("GET") << "connectionError" << false;
    }

    void failuresTellWhetherTheRequestLeft()
    {
        QFETCH(QString, peer);
        QFETCH(QByteArray, method);
        QFETCH(QString, kind);
        QFETCH(bool, neverSent);
        // Without a TLS backend the https rows would fail for a reason of their own, so they are
        // skipped; the plain HTTP rows still run.
        if (peer.startsWith(QLatin1String("tls")) && !QSslSocket::supportsSsl())
            QSKIP("no TLS backend");

        HttpRequest request{.method = method, .path = QStringLiteral("/sent")};
        if (method == "POST")
            request.body = QJsonObject{{"trackId", "t1"}};
        // Both time-outs lie below the 5 s that run() waits, so a peer that stays silent
        // unexpectedly shows up as a wrong failure kind instead of a missing outcome.
        HttpClientOptions options{.baseUrl = m_server->baseUrl(), .connectTimeout = 3000ms, .receiveTimeout = 3000ms};
        // The three peers are declared ahead of the branches so that the chosen one stays alive
        // until the request has ended. Inside a branch it would be destroyed, and its port closed,
        // before the request is sent.
        QTcpServer silent; // pending connections are never taken
        QSslServer tls;
        std::optional<ClosingPeer> closing;
        const auto local = [](const char* scheme, quint16 port) {
            return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port);
        };
        if (peer == QLatin1String("refused")) {
            options.baseUrl = local("http", refusedPort());
        } else if (peer == QLatin1String("tls silent")) {
            // Listening is enough for the TCP connection to come about. Nobody reads from it, so
            // the client's first handshake message stays unanswered.
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            options.baseUrl = local("https", silent.serverPort());
            // The connect time-out covers the handshake as well: after 300 ms the failure is
            // connectionTimeout, not receiveTimeout, although TCP was connected long before.
            options.connectTimeout = 300ms;
        } else if (peer == QLatin1String("tls closed")) {
            closing.emplace(ClosingPeer::When::atOnce);
            options.baseUrl = local("https", closing->port());
        } else if (peer == QLatin1String("tls untrusted")) {
            QSslCertificate certificate;
            QSslKey key;
            // A self-signed certificate has no authority behind it that the client knows, so the
            // client itself breaks off the handshake.
            QVERIFY(makeSelfSignedCertificate(&certificate, &key));
            auto configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(certificate);
            configuration.setPrivateKey(key);
            // Set before listening, so that the first handshake already finds the certificate and
            // key. Without them the handshake would fail on the server's side and not as
            // badCertificate.
            tls.setSslConfiguration(configuration);
            QVERIFY(tls.listen(QHostAddress::LocalHost));
            options.baseUrl = local("https", tls.serverPort());
        } else if (peer == QLatin1String("drop")) {
            m_server->setFault("*", "/sent", Fault{.dropConnection = true});
        } else if (peer == QLatin1String("hang")) {
            // The request is taken and the answer held back. The receive time-out of 300 ms then
            // ends the wait, too late to say that nothing was sent.
            m_server->setFault("*", "/sent", Fault{.held = true});
            options.receiveTimeout = 300ms;
        } else if (peer == QLatin1String("503")) {
            m_server->setFault("*", "/sent", Fault{.status = 503, .body = QByteArray("{}")});
        } else if (peer == QLatin1String("redirect")) {
            // The first hop answers 307 and the second is refused. The last connection carried
            // nothing, yet the server of the first hop has seen the request, so neverSent must
            // look at the whole chain.
            const QByteArray target = local("http", refusedPort()).toUtf8() + "/moved";
            m_server->setFault("*", "/sent", Fault{.status = 307, .body = QByteArray(), .headers = {{"Location", target}}});
        } else {
            // This is the "closed then refused" row. The peer reads the GET and stops listening,
            // and the automatic repeat is refused. Judged by the last connection alone, the
            // request would wrongly count as never sent.
            closing.emplace(ClosingPeer::When::afterTheRequest);
            options.baseUrl = local("http", closing->port());
        }

        const auto result = run(HttpClient(options).fetch(request));
        QVERIFY(result->failure);
        QCOMPARE(toName(result->failure->kind()), kind);
        QCOMPARE(result->failure->neverSent(), neverSent);
    }

    // The member column names the JSON field to read from the error body. It is empty for the
    // plain text row, where the whole body is compared.
    void unacceptedStatusIsBadResponse_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("text");

        QTest::newRow("400") << 400 << QByteArray(R"({"message":"bad"})") << QByteArray("application/json")
                             << "message" << "bad";
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"unauthorized"})")
                             << QByteArray("application/json") << "error" << "unauthorized";
        QTest::newRow("409") << 409 << QByteArray(R"({"error":"exists"})") << QByteArray("application/json")
                             << "error" << "exists";
        QTest::newRow("500") << 500 << QByteArray(R"({"message":"boom"})") << QByteArray("application/json")
                             << "message" << "boom";
        QTest::newRow("503 as text") << 503 << QByteArray("down for maintenance") << QByteArray("text/plain")
                                     << "" << "down for maintenance";
    }

    // A refused status is a failure, but the answer is not thrown away: status, decoded body and
    // request stay reachable through the failure, so a caller can show the server's own message.
    void unacceptedStatusIsBadResponse()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, member);
        QFETCH(QString, text);

        m_server->setFault("GET", "/fail", Fault{.status = status, .body = body, .contentType = contentType});
        const auto result = run(makeClient().get(QStringLiteral("/fail")));
        QVERIFY(result->failure);
        const auto& failure = *result->failure;
        QCOMPARE(toName(failure.kind()), QStringLiteral("badResponse"));
        // The status is optional because failures such as a refused connection have none;
        // comparing with a filled optional also checks that one is present.
        QCOMPARE(failure.status(), std::optional<int>(status));
        QVERIFY(failure.response());
        QCOMPARE(failure.response()->request.path, QStringLiteral("/fail"));
        if (member.isEmpty())
            QCOMPARE(failure.response()->text(), text);
        else
            QCOMPARE(failure.response()->json()[member].toString(), text);
    }

    void missingRouteIsBadResponseWithBody()
    {
        const auto result = run(makeClient().get(QStringLiteral("/no/such/route")));
        QVERIFY(result->failure);
        QCOMPARE(toName(result->failure->kind()), QStringLiteral("badResponse"));
        QCOMPARE(result->failure->status(), std::optional<int>(404));
        QVERIFY(result->failure->response()->json().isObject());
    }

    // The predicate decides which statuses count as a response. It can be given per request or per
    // client, and moves the border without removing it: with "below 500" a 404 becomes a response
    // and a 503 stays a failure.
    void acceptedStatusesCanBeWidened()
    {
        m_server->setFault("GET", "/fail", Fault{.status = 404, .body = QByteArray(R"({"status":"ok"})")});
        const auto below500 = [](int status) { return status < 500; };

        const auto perRequest = run(makeClient().get(QStringLiteral("/fail"), {.acceptStatus = below500}));
        QVERIFY(perRequest->response);
        QCOMPARE(perRequest->response->status, 404);
        QCOMPARE(perRequest->response->json()[QStringLiteral("status")].toString(), QStringLiteral("ok"));

        const auto perClient = run(makeClient({.acceptStatus = below500}).get(QStringLiteral("/fail")));
        QVERIFY(perClient->response);

        // Setting the route again replaces the 404 for the requests that follow.
        m_server->setFault("GET", "/fail", Fault{.status = 503, .body = QByteArray("{}")});
        const auto still = run(makeClient({.acceptStatus = below500}).get(QStringLiteral("/fail")));
        QVERIFY(still->failure);
        QCOMPARE(still->failure->status(), std::optional<int>(503));
    }

    // --- redirects --------------------------------------------------------------

    void followsRedirects()
    {
        // The Location is an absolute URL here; seeOtherTurnsAPostIntoAGet covers a relative one.
        const QString target = m_server->baseUrl() + QStringLiteral("/healthz");
        m_server->setFault("GET", "/old", Fault{.status = 302, .body = QByteArray(), .headers = {{"Location", target.toUtf8()}}});
        const auto result = run(makeClient().get(QStringLiteral("/old")));
        QVERIFY(result->response);
        QCOMPARE(result->response->status, 200);
        // The response reports the URL that finally answered, not the one asked for.
        QCOMPARE(result->response->url.toString(), target);
        QCOMPARE(result->response->json()[QStringLiteral("status")].toString(), QStringLiteral("ok"));
        QCOMPARE(m_server->requestsTo(QStringLiteral("/old")).size(), 1);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/healthz")).size(), 1);
    }

    // A 303 says that the result is to be fetched elsewhere with GET. The Location "healthz" has
    // no leading slash, so it replaces the last segment of ".../submit" and keeps a path prefix of
    // the base; "/healthz" would start again at the origin's root.
    void seeOtherTurnsAPostIntoAGet()
    {
        m_server->setFault("POST", "/submit", Fault{.status = 303, .body = QByteArray(),
                                                    .headers = {{"Location", "healthz"}}});
        const auto result = run(makeClient().post(QStringLiteral("/submit"), QJsonObject{{"a", 1}}));
        QVERIFY(result->response);
        QCOMPARE(result->response->status, 200);
        const auto followed = m_server->requestsTo(QStringLiteral("/healthz"));
        QCOMPARE(followed.size(), 1);
        QCOMPARE(followed.first().method, QStringLiteral("GET"));
        QVERIFY(followed.first().body.isEmpty());
        // The content type described the dropped body, so it has to go with it.
        QVERIFY(followed.first().header("content-type").isEmpty());
    }

    // Under the manual policy a 3xx is judged like other statuses: a failure by default, a
    // response once acceptStatus lets it through. Both ways keep the Location header or the body
    // for the caller to act on.
    void manualRedirectShowsThe3xx()
    {
        // The address is only compared as text. Were the redirect followed, the outcome would be a
        // failure without a 301, and both checks on the status would break.
        const QByteArray location = "http://127.0.0.1:1/elsewhere";
        m_server->setFault("GET", "/old", Fault{.status = 301, .body = QByteArray("moved"), .contentType = "text/plain",
                                                .headers = {{"Location", location}}});
        const auto client = makeClient();

        const auto failed = run(client.get(QStringLiteral("/old"), {.redirects = HttpRedirectPolicy::manual}));
        QVERIFY(failed->failure);
        QCOMPARE(toName(failed->failure->kind()), QStringLiteral("badResponse"));
        QCOMPARE(failed->failure->status(), std::optional<int>(301));
        QCOMPARE(failed->failure->response()->headers.value(QStringLiteral("location")), QString::fromLatin1(location));

        const auto accepted = run(client.get(QStringLiteral("/old"), {.acceptStatus = [](int s) { return s < 500; },
                                                                      .redirects = HttpRedirectPolicy::manual}));
        QVERIFY(accepted->response);
        QCOMPARE(accepted->response->status, 301);
        QCOMPARE(accepted->response->text(), QStringLiteral("moved"));
        QCOMPARE(m_server->requests().size(), 2); // never followed
    }

    // Credentials meant for one origin must not reach another when a redirect leads there. The
    // test sends the same headers along two redirects, one to a second server and one back to the
    // first, and compares what arrived.
    void redirectToAnotherOriginDropsCredentials()
    {
        // An origin is scheme, host and port. Two servers listening at once cannot share an
        // address and port, so this one counts as another origin although it runs on the same
        // machine.
        StandinServer other;
        QVERIFY(other.start());
        m_server->setFault("GET", "/away", Fault{.status = 302, .body = QByteArray(),
                                                 .headers = {{"Location", (other.origin() + "/healthz").toUtf8()}}});
        m_server->setFault("GET", "/here", Fault{.status = 307, .body = QByteArray(),
                                                 .headers = {{"Location", (m_server->baseUrl() + "/healthz").toUtf8()}}});
        // X-Api-Token is not a standard credential header and must be dropped all the same. Accept
        // is harmless and must survive, so a client that simply dropped all headers would fail
        // too.
        const HttpHeaders secrets{{"Authorization", "Bearer secret"},
                                  {"Cookie", "token=secret"},
                                  {"X-Api-Token", "secret"},
                                  {"Accept", "application/json"}};
        const auto client = makeClient();

        QVERIFY(run(client.get(QStringLiteral("/away"), {.headers = secrets}))->response);
        const auto seen = other.requestsTo(QStringLiteral("/healthz"));
        QCOMPARE(seen.size(), 1);
        QVERIFY(seen.first().header("authorization").isEmpty());
        QVERIFY(seen.first().header("cookie").isEmpty());
        QVERIFY(seen.first().header("x-api-token").isEmpty());
        QCOMPARE(seen.first().header("accept"), QStringLiteral("application/json"));

        // Within the origin, the request stays as it was.
        QVERIFY(run(client.get(QStringLiteral("/here"), {.headers = secrets}))->response);
        const auto same = m_server->requestsTo(QStringLiteral("/healthz"));
        QCOMPARE(same.size(), 1);
        QCOMPARE(same.first().header("authorization"), QStringLiteral("Bearer secret"));
        QCOMPARE(same.first().header("x-api-token"), QStringLiteral("secret"));
    }

    // The path "/" would make a cookie store send the cookie to "/healthz" as well. Both requests
    // use the same client, so its absence shows that nothing was stored between them.
    void serverCookiesAreNotKept()
    {
        m_server->setFault("GET", "/login", Fault{.status = 200, .body = QByteArray("{}"),
                                                  .headers = {{"Set-Cookie", "session=abc; Path=/"}}});
        const auto client = makeClient();
        QVERIFY(run(client.get(QStringLiteral("/login")))->response);
        QVERIFY(run(client.get(QStringLiteral("/healthz")))->response);
        QVERIFY(m_server->requestsTo(QStringLiteral("/healthz")).first().header("cookie").isEmpty());
    }

    // --- connections ------------------------------------------------------------

    // Six answers held by the server take every connection to it: a seventh
    // request waits for one without its connect timer running, and is sent
    // once one is free.
    void aRequestWaitingForAConnectionIsNotTimedOut()
    {
        // The delay is far beyond every wait in this test, so the six connections stay taken until
        // clearFaults releases their answers.
        m_server->setFault("GET", "/held", Fault{.status = 200, .body = QByteArray("{}"), .delay = 20000ms});
        const auto client = makeClient({.connectTimeout = 200ms});
        QList<std::shared_ptr<PendingFetch>> held;
        for (int i = 0; i < 6; ++i)
            held.append(startFetch(client.get(QStringLiteral("/held"))));
        // The seventh request may start only once all six have arrived. Otherwise it could get a
        // connection itself and the test would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/held")).size(), 6, kClientWaitMs);
        auto waiting = startFetch(client.get(QStringLiteral("/healthz")));
        // Several connect time-outs go by while it waits.
        QVERIFY(!QTest::qWaitFor([&] { return waiting->done; }, 1000));
        QVERIFY(m_server->requestsTo(QStringLiteral("/healthz")).isEmpty());
        m_server->clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(waiting->done, kClientWaitMs);
        // On success failure is empty, so the message is read only when there is one.
        QVERIFY2(waiting->response, waiting->failure ? qPrintable(waiting->failure->message()) : "");
        // Waits for the held requests too, so that none of them is still running when the next
        // test starts.
        for (const auto& each : std::as_const(held))
            QTRY_VERIFY_WITH_TIMEOUT(each->done, kClientWaitMs);
    }

    // Media transfers hold connections for minutes: on a pool of their own,
    // the client's other requests never wait behind them.
    void mediaTransfersLeaveTheOtherConnectionsFree()
    {
        m_server->setFault("GET", "/media", Fault{.status = 200, .body = QByteArray("{}"), .delay = 20000ms});
        const auto client = makeClient({.connectTimeout = 2000ms});
        QList<std::shared_ptr<PendingFetch>> held;
        // Seven requests are one more than the media pool serves at a time, as the count of six
        // shows. The pool is thus full, with one request queued, when the ordinary request is
        // sent.
        for (int i = 0; i < 7; ++i) {
            held.append(startFetch(client.get(QStringLiteral("/media"),
                                              {.connectionPool = HttpConnectionPool::media})));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/media")).size(), 6, kClientWaitMs);
        // run() gives up long before the 20 s are over, so a response here cannot come from a
        // connection that a media answer has freed.
        const auto answered = run(client.get(QStringLiteral("/healthz")));
        QVERIFY(answered->response);
        // The seventh media request waits for the media connections only.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/media")).size(), 6);
        m_server->clearFaults();
        for (const auto& each : std::as_const(held))
            QTRY_VERIFY_WITH_TIMEOUT(each->done, kClientWaitMs);
        // The seventh went out once a media connection was free.
        QVERIFY(m_server->requestsTo(QStringLiteral("/media")).size() >= 7);
    }

    // A request still waiting for a connection is cancelled, and runs out
    // its deadline, like one on the wire.
    void aWaitingRequestEndsOnCancelAndDeadline()
    {
        // Six held answers fill the connections, so neither request to "/healthz" gets one. Both
        // must end through their own means while still in the queue.
        m_server->setFault("GET", "/held", Fault{.status = 200, .body = QByteArray("{}"), .delay = 20000ms});
        const auto client = makeClient();
        QList<std::shared_ptr<PendingFetch>> held;
        for (int i = 0; i < 6; ++i)
            held.append(startFetch(client.get(QStringLiteral("/held"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/held")).size(), 6, kClientWaitMs);
        HttpCancelToken token;
        auto cancelled = startFetch(client.get(QStringLiteral("/healthz"), {.cancelToken = token}));
        auto late = startFetch(client.get(QStringLiteral("/healthz"), {.deadline = 300ms}));
        // The token went into the request's options earlier, and cancelling it here must still
        // reach that request, so the two have to share their state.
        token.cancel(QStringLiteral("page closed"));
        QTRY_VERIFY_WITH_TIMEOUT(cancelled->done && late->done, kClientWaitMs);
        QCOMPARE(toName(cancelled->failure->kind()), QStringLiteral("cancel"));
        // The deadline ran out before there was a connection, hence connectionTimeout. Once an
        // answer is under way the same deadline reports receiveTimeout, as in
        // deadlineEndsAnAnswerThatKeepsTrickling.
        QCOMPARE(toName(late->failure->kind()), QStringLiteral("connectionTimeout"));
        m_server->clearFaults();
        for (const auto& each : std::as_const(held))
            QTRY_VERIFY_WITH_TIMEOUT(each->done, kClientWaitMs);
        // The connections they waited for serve the next request.
        QVERIFY(run(client.get(QStringLiteral("/healthz")))->response);
        // Exactly one: the last request alone. The cancelled and the late one must have left the
        // queue, or they would have gone out when the connections became free.
        QVERIFY(m_server->requestsTo(QStringLiteral("/healthz")).size() == 1);
    }

    // --- cancel and close -------------------------------------------------------

    void cancelBeforeSending()
    {
        // The token is cancelled before the request exists, so no later signal will come: the
        // client has to look at the token's state on starting. The server's empty record shows
        // that nothing was sent.
        HttpCancelToken token;
        token.cancel(QStringLiteral("not needed"));
        const auto result = run(makeClient().get(QStringLiteral("/healthz"), {.cancelToken = token}));
        QVERIFY(result->failure);
        QCOMPARE(toName(result->failure->kind()), QStringLiteral("cancel"));
        QCOMPARE(result->failure->errorText(), QStringLiteral("not needed"));
        QVERIFY(m_server->requests().isEmpty());
    }

    // Cancels a request that the server already has. The client is a temporary that is gone after
    // the startFetch line, so the token alone reaches the request.
    void cancelDuringTheRequest()
    {
        m_server->setFault("GET", "/slow", Fault{.status = 200, .body = QByteArray("{}"), .delay = 5000ms});
        HttpCancelToken token;
        auto pending = startFetch(makeClient().get(QStringLiteral("/slow"), {.cancelToken = token}));
        // Waits until the request has arrived; cancelling sooner would repeat the case of
        // cancelBeforeSending.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/slow")).size(), 1, kClientWaitMs);
        QVERIFY(!pending->done);

        QElapsedTimer elapsed;
        elapsed.start();
        token.cancel(QStringLiteral("page closed"));
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, kClientWaitMs);
        // The answer is due after 5 s, so ending within 2 s shows that the cancel itself ended the
        // wait.
        QVERIFY(elapsed.elapsed() < 2000);
        QVERIFY(pending->failure);
        QCOMPARE(toName(pending->failure->kind()), QStringLiteral("cancel"));
        QCOMPARE(pending->failure->errorText(), QStringLiteral("page closed"));
    }

    // Closing without force shuts the door for new requests and lets the running one finish. The
    // two are told apart by where the outcome lands: in otherFailure or in response.
    void closeRefusesNewRequests()
    {
        m_server->setFault("GET", "/slow", Fault{.status = 200, .body = QByteArray("{}"), .delay = 200ms});
        auto client = makeClient();
        auto inFlight = startFetch(client.get(QStringLiteral("/slow")));
        client.close();
        QVERIFY(client.isClosed());

        const auto refused = run(client.get(QStringLiteral("/healthz")));
        // Using a closed client is a mistake of the caller and not a network failure, so it
        // arrives as a StateError in otherFailure and failure is not used.
        QVERIFY(refused->otherFailure);
        QVERIFY_THROWS_EXCEPTION(StateError, std::rethrow_exception(refused->otherFailure));

        // Without force, what was in flight still ends normally.
        QTRY_VERIFY_WITH_TIMEOUT(inFlight->done, kClientWaitMs);
        QVERIFY(inFlight->response);
    }

    // With force, requests in flight end as if cancelled by a token, so callers need no extra case
    // for a closing client.
    void forcedCloseCancelsRequestsInFlight()
    {
        m_server->setFault("GET", "/slow", Fault{.status = 200, .body = QByteArray("{}"), .delay = 5000ms});
        auto client = makeClient();
        auto pending = startFetch(client.get(QStringLiteral("/slow")));
        // The request must be on the wire first, so that the close meets one in flight.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/slow")).size(), 1, kClientWaitMs);

        client.close(true);
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, kClientWaitMs);
        QVERIFY(pending->failure);
        QCOMPARE(toName(pending->failure->kind()), QStringLiteral("cancel"));
    }

    // The client is destroyed at the end of the inner block while its answer is still 100 ms away.
    // The request has to keep alive what it needs, which other tests here also rely on when they
    // start a request on a temporary client.
    void droppingTheClientLetsRequestsFinish()
    {
        m_server->setFault("GET", "/slow", Fault{.status = 200, .body = QByteArray("{}"), .delay = 100ms});
        std::shared_ptr<PendingFetch> pending;
        {
            const auto client = makeClient();
            pending = startFetch(client.get(QStringLiteral("/slow")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, kClientWaitMs);
        QVERIFY(pending->response);
    }

    // --- bounds of an answer --------------------------------------------------

    void answerOverTheSizeLimitFails_data()
    {
        // Both ways matter because an announced length can be judged from the header alone, while
        // a chunked body shows its size only as it arrives.
        QTest::addColumn<bool>("announced"); // Content-Length given, or a chunked body
        QTest::addColumn<HttpResponseType>("type");
        QTest::newRow("announced, bytes") << true << HttpResponseType::bytes;
        QTest::newRow("announced, json") << true << HttpResponseType::json;
        QTest::newRow("announced, text") << true << HttpResponseType::text;
        QTest::newRow("chunked, bytes") << false << HttpResponseType::bytes;
        QTest::newRow("chunked, json") << false << HttpResponseType::json;
    }

    // Both servers offer 4096 bytes against a limit of 1024, the dripping one as 8 chunks of 512.
    // There two chunks just fit and the third, making 1536, goes over.
    void answerOverTheSizeLimitFails()
    {
        QFETCH(bool, announced);
        QFETCH(HttpResponseType, type);
        m_server->setFault("GET", "/big", Fault{.status = 200, .body = QByteArray(4096, 'x')});
        DrippingServer dripping({.chunks = 8, .chunkSize = 512, .interval = 1ms});
        HttpClient client({.baseUrl = announced ? m_server->baseUrl() : dripping.baseUrl(),
                           .responseType = type,
                           .maxResponseBytes = 1024});

        const auto result = run(client.get(QStringLiteral("/big")));
        QVERIFY(result->failure);
        QCOMPARE(toName(result->failure->kind()), QStringLiteral("unknown"));
        QCOMPARE(result->failure->message(), QStringLiteral("The server's answer is larger than the 1024 bytes allowed."));
        // What was read up to the limit is not handed out, so a cut-off body cannot be mistaken
        // for a complete one.
        QVERIFY(!result->failure->response());
    }

    // A compressed answer grows past its bound as it is inflated: the
    // failure names the bound that stopped it, the client's own ceiling
    // when neither the client nor the request names one.
    void theBoundThatStoppedAnAnswerIsNamed_data()
    {
        // A requestBound of 0 stands for "not set" in this table. The ceiling expected in that
        // case is 64 * 1024 * 1024 = 67108864 bytes, and the message must name that number.
        QTest::addColumn<qint64>("requestBound");
        QTest::addColumn<qint64>("named");
        QTest::newRow("the client's own ceiling") << qint64(0) << qint64(64 * 1024 * 1024);
        QTest::newRow("the request's bound") << qint64(4096) << qint64(4096);
    }

    void theBoundThatStoppedAnAnswerIsNamed()
    {
        QFETCH(qint64, requestBound);
        QFETCH(qint64, named);
        // The zlib stream of qCompress, without its length in front.
        const QByteArray deflated = qCompress(QByteArray(64 * 1024 * 1024 + 1, 'a'), 9).mid(4);
        m_server->setFault("GET", "/big", Fault{.status = 200, .body = deflated, .contentType = "application/octet-stream",
                                                .headers = {{"Content-Encoding", "deflate"}}});
        HttpRequest request;
        request.responseType = HttpResponseType::bytes;
        // Left alone when the row has no bound, so that the client's ceiling applies; writing the
        // 0 into the request would not be the same as leaving it unset.
        if (requestBound > 0)
            request.maxResponseBytes = requestBound;
        // Waits with awaitTask instead of run(), whose 5 s may be too short here. The failure then
        // comes as an exception and not through a PendingFetch.
        try {
            // Inflating the whole ceiling takes a while on a busy machine.
            awaitTask(makeClient().get(QStringLiteral("/big"), request), 30s);
            QFAIL("an answer past its bound was taken");
        } catch (const HttpException& error) {
            QCOMPARE(toName(error.kind()), QStringLiteral("unknown"));
            QCOMPARE(error.message(), QStringLiteral("The server's answer is larger than the %1 bytes allowed.").arg(named));
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
    }

    // The limit is inclusive: exactly 1024 bytes pass, as one announced body and as 2 chunks of
    // 512. Together with the test for larger answers this guards against a comparison that is off
    // by one.
    void answerAtTheSizeLimitIsKept()
    {
        m_server->setFault("GET", "/big", Fault{.status = 200, .body = QByteArray(1024, 'x')});
        DrippingServer dripping({.chunks = 2, .chunkSize = 512, .interval = 1ms});
        for (const QString& base : {m_server->baseUrl(), dripping.baseUrl()}) {
            HttpClient client({.baseUrl = base, .responseType = HttpResponseType::bytes, .maxResponseBytes = 1024});
            const auto result = run(client.get(QStringLiteral("/big")));
            QVERIFY(result->response);
            QCOMPARE(result->response->bytes(), QByteArray(1024, 'x'));
        }
    }

    // A stream is handed on as it comes: the client's limit is for what it
    // holds; a stream is bounded only by its request's own.
    void streamsKeepOnlyTheirOwnSizeLimit()
    {
        const auto& track = m_server->tracks().first();
        const QString path = QStringLiteral("/api/v1/tracks/%1/stream").arg(track.id);
        // The deadline of 1 ms is as hard to meet as the 1024 bytes. That the stream comes through
        // shows that the client's own deadline, like its size limit, does not apply to streams.
        const auto client = makeClient({.maxResponseBytes = 1024, .deadline = 1ms});
        qint64 received = 0;
        const auto count = [&received](const QByteArray& chunk) { received += chunk.size(); };

        const auto streamed = run(client.get(path, {.responseType = HttpResponseType::stream, .onChunk = count}));
        QVERIFY(streamed->response);
        // The track has to be longer than the client's limit, or its arrival would say nothing
        // about that limit.
        QVERIFY(received > 1024);

        // The same 1024 bytes, now set on the request, do stop the stream. Chunks from before the
        // limit have already gone to the callback, so a caller must be ready to discard a partial
        // result.
        const auto bounded = run(client.get(
            path, {.maxResponseBytes = 1024, .responseType = HttpResponseType::stream, .onChunk = count}));
        QVERIFY(bounded->failure);
        QCOMPARE(toName(bounded->failure->kind()), QStringLiteral("unknown"));
    }

    // The receive time-out restarts with every chunk; the deadline does not.
    void deadlineEndsAnAnswerThatKeepsTrickling()
    {
        // 100 chunks at 50 ms would take about 5 s. No gap comes near the receive time-out of 300
        // ms, so the deadline of 400 ms is what can end it.
        DrippingServer dripping({.chunks = 100, .chunkSize = 16, .interval = 50ms});
        HttpClient client({.baseUrl = dripping.baseUrl(),
                           .receiveTimeout = 300ms,
                           .responseType = HttpResponseType::bytes,
                           .deadline = 400ms});
        QElapsedTimer elapsed;
        elapsed.start();
        const auto result = run(client.get(QStringLiteral("/slow")));
        QVERIFY(result->failure);
        QCOMPARE(toName(result->failure->kind()), QStringLiteral("receiveTimeout"));
        // The kind is shared with the receive time-out, so the message is what tells the deadline
        // apart; it gives the 400 ms as 0.4 s.
        QCOMPARE(result->failure->message(), QStringLiteral("The server did not answer completely within 0.4 s."));
        QVERIFY2(elapsed.elapsed() < 2500, qPrintable(QString::number(elapsed.elapsed())));

        // A request may allow itself more time than the client.
        DrippingServer brief({.chunks = 4, .chunkSize = 16, .interval = 150ms});
        const HttpClient briefClient({.baseUrl = brief.baseUrl(), .responseType = HttpResponseType::bytes,
                                      .deadline = 200ms});
        const auto allowed = run(briefClient.get(QStringLiteral("/slow"), {.deadline = 3000ms}));
        QVERIFY(allowed->response);
        QCOMPARE(allowed->response->bytes().size(), 64);
    }

    // --- streaming -------------------------------------------------------------

    void streamsChunksAsTheyArrive()
    {
        // The file on disk serves as the reference, so the chunks joined in the order of the
        // callbacks must give exactly its bytes.
        const auto& track = m_server->tracks().first();
        QFile file(track.audioPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray expected = file.readAll();

        QByteArray received;
        int chunks = 0;
        bool chunkBeforeEnd = false;
        // Declared before the request starts because the callback captures it by reference. It is
        // still empty if a chunk arrives while startFetch is running, which is why the callback
        // tests the pointer first.
        std::shared_ptr<PendingFetch> pending;
        pending = startFetch(makeClient().get(
            QStringLiteral("/api/v1/tracks/%1/stream").arg(track.id),
            {.responseType = HttpResponseType::stream, .onChunk = [&](const QByteArray& chunk) {
                 received += chunk;
                 ++chunks;
                 // Once true it stays true. One chunk seen before the request is done proves that
                 // the body is not gathered first and handed over at the end.
                 chunkBeforeEnd = chunkBeforeEnd || (pending && !pending->done);
             }}));
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, kClientWaitMs);
        QVERIFY(pending->response);
        QCOMPARE(pending->response->status, 200);
        // The bytes went to the callback, so the response holds no second copy of them; a caller
        // must not look for the body there.
        QVERIFY(std::holds_alternative<std::monostate>(pending->response->data));
        // The sizes are compared first, so that a short stream is reported as two numbers. The
        // comparison of the contents below merely says yes or no.
        QCOMPARE(received.size(), expected.size());
        QVERIFY(received == expected);
        // How the body is cut into chunks depends on the transport, so the test does not fix a
        // number.
        QVERIFY(chunks >= 1);
        QVERIFY(chunkBeforeEnd);
    }

    // When the status is refused, the body is an error text and not part of the stream. It goes to
    // the failure's response, decoded as JSON, and the callback is not called, so an error page
    // cannot end up in a caller's audio data.
    void streamedFailureKeepsItsBody()
    {
        int chunks = 0;
        const auto result = run(makeClient().get(
            QStringLiteral("/api/v1/tracks/missing/stream"),
            {.responseType = HttpResponseType::stream, .onChunk = [&](const QByteArray&) { ++chunks; }}));
        QVERIFY(result->failure);
        QCOMPARE(result->failure->status(), std::optional<int>(404));
        QCOMPARE(result->failure->response()->json()[QStringLiteral("error")].toString(),
                 QStringLiteral("track not found"));
        QCOMPARE(chunks, 0);
    }

    // An exception thrown by the callback ends the request and comes back to the caller with its
    // type intact. It lands in otherFailure because the cause lies in the caller's code, not in
    // the network or the server.
    void failingChunkCallbackEndsTheRequest()
    {
        const auto& track = m_server->tracks().first();
        const auto result = run(makeClient().get(
            QStringLiteral("/api/v1/tracks/%1/stream").arg(track.id),
            {.responseType = HttpResponseType::stream,
             .onChunk = [](const QByteArray&) { throw std::runtime_error("disk full"); }}));
        QVERIFY(result->otherFailure);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, std::rethrow_exception(result->otherFailure));
    }
};

#include "http_client_test.moc"
// The moc include above is needed because Q_OBJECT stands in a .cpp file: it brings in the
// meta-object code through which Qt Test finds the private slots.
VELORUNE_TEST_CLASS(HttpClientTest)
