// The requesting side: its callback server on loopback, the authorisation it
// opens, the answers of the callback table, and one whole exchange with the
// authorising side.

#include "core/network/lan_ipv4_address.h"
#include "core/network/lan_qr_crypto.h"
#include "core/util/errors.h"
#include "core/util/text_codec.h"
#include "features/auth/application/lan_qr_login_host.h"
#include "features/auth/data/lan_qr_authorization_sender.h"
#include "features/auth/data/qr_session_envelope.h"
#include "lan_qr_fixture.h"
#include "lan_qr_test_support.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <vector>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Drives LanQrLoginHost over real loopback sockets. open() returns a ticket with the QR text and
// confirm code; the tests turn that ticket into a callback body, send it as raw HTTP to the port
// the host reports, then check the answer, the authorized signal and whether the host is still
// open. An accepted callback emits the session map and stops the server, while a refused one
// leaves the same ticket usable. The clock, address lister, deadline and limits come in through
// the settings, so they are changed before the host is built; only the clock is moved afterwards.
const QByteArray kJsonType = "application/json; charset=utf-8";

// Builds the callback from the ticket, so that a caller can spoil one member and leave the rest
// right. An empty id or challenge means "take the ticket's own", so this helper cannot send an
// empty one.
QByteArray callbackBody(const LanQrLoginTicket& ticket, const QString& confirmCode, const QString& envelope,
                        const QString& id = {}, const QString& challenge = {})
{
    return OrderedJsonObject{
        {QStringLiteral("id"), id.isEmpty() ? ticket.payload.id : id},
        {QStringLiteral("challenge"), challenge.isEmpty() ? ticket.payload.challenge : challenge},
        {QStringLiteral("confirm_code"), confirmCode},
        {QStringLiteral("encrypted"), envelope},
    }
        .toCompactJson();
}

// Encrypts the fixture session to the public key in this ticket, with a newly generated key pair
// on the sender's side. The result belongs to that one ticket: a host opened again publishes
// another public key.
QString envelopeFor(const LanQrLoginTicket& ticket)
{
    return encryptQrSessionEnvelope(X25519KeyPair::generate(), ticket.payload.publicKey,
                                    lanQrSessionMap(LanQrFixture::session(), LanQrFixture::config()));
}

// Checked on refusals as well as on success, because a browser page can read neither without these
// headers. A failed QCOMPARE in here returns from this helper, not from the calling test, which by
// default runs on although it already counts as failed.
void verifyCors(const RawAnswer& answer)
{
    QCOMPARE(answer.header("Access-Control-Allow-Origin"), QByteArray("*"));
    QCOMPARE(answer.header("Access-Control-Allow-Methods"), QByteArray("POST, OPTIONS"));
    QCOMPARE(answer.header("Access-Control-Allow-Headers"), QByteArray("*"));
}

// The expected session is parsed from the fixture's fixed text and not built with lanQrSessionMap,
// which also makes the map that is sent. A change in that function therefore shows up as a
// difference. Comparing QJsonObjects ignores the order of members.
QJsonObject sessionMap()
{
    return QJsonDocument::fromJson(LanQrFixture::sessionMapText()).object();
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the _data slot of the same name.
// Each test builds its own fixture and hosts, so a clock moved or a server closed in one does not
// reach the next.
class LanQrLoginHostTest : public QObject {
    Q_OBJECT

private slots:
    // Takes the ticket through both sides: QR text to parsed payload, payload to the sender,
    // sender's callback to the host, and the host's signal back to the session the sender started
    // with.
    void authorisesOverLoopbackFromEndToEnd()
    {
        LanQrFixture fixture;
        LanQrLoginHost host(fixture.settings());
        QSignalSpy authorized(&host, &LanQrLoginHost::authorized);
        const LanQrLoginTicket ticket = host.open();
        // Read while the server is up, because the last check needs the port after the accepted
        // callback has closed the server.
        const quint16 port = host.serverPort();

        // The authorising device reads the QR text, as a person would paste it.
        const AuthLanQrPayload payload = AuthLanQrPayload::parse(ticket.qrText, fixture.nowMs());
        QCOMPARE(confirmCodeForChallenge(payload.challenge), ticket.confirmCode);
        QCOMPARE(lanQrCallbackHost(payload), QStringLiteral("127.0.0.1"));
        awaitTask(sendLanQrAuthorization(LanQrFixture::session(), LanQrFixture::config(), payload, fixture.settings()));

        // The signal may already have arrived while the sender was awaited. QSignalSpy::wait
        // counts new emissions only, so waiting without this check could run into the timeout
        // although all went well.
        if (authorized.isEmpty())
            QVERIFY(authorized.wait(5000));
        QCOMPARE(authorized.size(), 1);
        QCOMPARE(authorized.first().first().toJsonObject(), sessionMap());
        // Single use: the server is gone and nothing is open any more.
        QVERIFY(!host.isListening());
        QVERIFY(!host.isOpen());
        // Status 0 stands for no HTTP answer at all, which sets a closed server apart from one
        // that refuses with an error status.
        QCOMPARE(rawHttp(port, httpRequest("POST", "/authorize", "{}")).status, 0);
    }

    void ticketDescribesTheOpenedAuthorisation()
    {
        LanQrFixture fixture;
        LanQrLoginHost host(fixture.settings());
        const LanQrLoginTicket ticket = host.open();
        QVERIFY(host.isListening());
        QVERIFY(host.isOpen());

        const AuthLanQrPayload& payload = ticket.payload;
        // The QR text and the ticket's payload must describe the same authorisation, since the
        // other device sees only the text while this side compares callbacks with its own values.
        QCOMPARE(AuthLanQrPayload::parse(ticket.qrText, fixture.nowMs()), payload);
        QCOMPARE(payload.callbackUrl, QStringLiteral("http://127.0.0.1:%1/authorize").arg(host.serverPort()));
        QCOMPARE(QUuid(payload.id).version(), QUuid::Random);
        // 32 bytes in Base64 take 44 characters with padding: eleven groups of up to three bytes,
        // four characters each. The next line decodes it to check the byte count itself.
        QCOMPARE(payload.challenge.size(), 44);
        QCOMPARE(decodeBase64(payload.challenge)->size(), 32);
        QCOMPARE(decodeBase64(payload.publicKey)->size(), 32);
        QCOMPARE(payload.deviceName, QStringLiteral("test-pc"));
        QCOMPARE(payload.createdAt, fixture.nowMs());
        QCOMPARE(ticket.confirmCode, confirmCodeForChallenge(payload.challenge));
        // Compares the start of the text as written, because parsing it would hide the order of
        // the members.
        QVERIFY2(ticket.qrText.startsWith(QStringLiteral("{\"type\":\"velorune-authorize\",\"id\":\"%1\",\"challenge\":")
                                              .arg(payload.id)),
                 qPrintable(ticket.qrText));

        // Opening again keeps the server and replaces the authorisation.
        const quint16 port = host.serverPort();
        const LanQrLoginTicket next = host.open();
        QCOMPARE(host.serverPort(), port);
        QVERIFY(next.payload.id != payload.id);
        QVERIFY(next.payload.challenge != payload.challenge);
        QVERIFY(next.payload.publicKey != payload.publicKey);
        // The old ticket is complete and right in itself, so what makes it stale is the second
        // open(). Its id, challenge and key are all out of date, yet the answer names the id,
        // because that is compared first.
        const RawAnswer stale = rawHttp(port, httpRequest("POST", "/authorize", callbackBody(ticket, ticket.confirmCode,
                                                                                               envelopeFor(ticket))));
        QCOMPARE(stale.status, 409);
        QCOMPARE(stale.body, QByteArray("{\"error\":\"authorization_mismatch\",\"field\":\"id\"}"));
    }

    // A row names the kind of body and does not hold it, because a valid body needs the id,
    // challenge and key of a ticket that exists only once the test has opened its host.
    void callbackRefusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("bodyKind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // exact, or only the error code when detail is free text
        QTest::addColumn<bool>("exact");

        QTest::newRow("GET on /authorize") << QByteArray("GET") << QByteArray("/authorize") << "none" << 404
                                           << QByteArray("{\"error\":\"not_found\"}") << true;
        // The body is a valid callback, so the 404 comes from the path alone and the authorisation
        // must not be used up by it.
        QTest::newRow("POST elsewhere") << QByteArray("POST") << QByteArray("/login") << "good" << 404
                                        << QByteArray("{\"error\":\"not_found\"}") << true;
        // A list or a bare string is valid JSON but no object, and gets invalid_payload. Text that
        // does not parse as JSON, the empty body included, gets decrypt_failed with a detail
        // instead. Clients that look at the code depend on this split.
        QTest::newRow("JSON list") << QByteArray("POST") << QByteArray("/authorize") << "list" << 400
                                   << QByteArray("{\"error\":\"invalid_payload\"}") << true;
        QTest::newRow("JSON text, query ignored") << QByteArray("POST") << QByteArray("/authorize?from=qr") << "string"
                                                  << 400 << QByteArray("{\"error\":\"invalid_payload\"}") << true;
        QTest::newRow("not JSON") << QByteArray("POST") << QByteArray("/authorize") << "not json" << 400
                                  << QByteArray("decrypt_failed") << false;
        QTest::newRow("empty body") << QByteArray("POST") << QByteArray("/authorize") << "empty" << 400
                                    << QByteArray("decrypt_failed") << false;
        QTest::newRow("wrong id") << QByteArray("POST") << QByteArray("/authorize") << "wrong id" << 409
                                  << QByteArray("{\"error\":\"authorization_mismatch\",\"field\":\"id\"}") << true;
        QTest::newRow("wrong challenge") << QByteArray("POST") << QByteArray("/authorize") << "wrong challenge" << 409
                                         << QByteArray("{\"error\":\"challenge_mismatch\",\"field\":\"challenge\"}")
                                         << true;
        QTest::newRow("wrong confirm code")
            << QByteArray("POST") << QByteArray("/authorize") << "wrong code" << 400
            << QByteArray("{\"error\":\"confirm_code_mismatch\",\"field\":\"confirm_code\"}") << true;
        QTest::newRow("envelope not base64")
            << QByteArray("POST") << QByteArray("/authorize") << "bad envelope" << 400
            << QByteArray("{\"error\":\"decrypt_failed\",\"detail\":\"The envelope is not valid Base64.\"}") << true;
        // Id, challenge and confirm code are all right here, and the envelope is well formed but
        // encrypted to a key the host does not hold. The request therefore passes the earlier
        // checks and fails at decryption.
        QTest::newRow("envelope for another key") << QByteArray("POST") << QByteArray("/authorize") << "other key"
                                                  << 400 << QByteArray("decrypt_failed") << false;
    }
    void callbackRefusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QString, bodyKind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, exact);

        LanQrFixture fixture;
        LanQrLoginHost host(fixture.settings());
        QSignalSpy authorized(&host, &LanQrLoginHost::authorized);
        const LanQrLoginTicket ticket = host.open();

        // The kinds "empty" and "none" match no branch below and leave this empty. A misspelt kind
        // in the table would do the same without a warning, so a new row needs its branch here.
        QByteArray sent;
        if (bodyKind == "good")
            sent = callbackBody(ticket, ticket.confirmCode, envelopeFor(ticket));
        else if (bodyKind == "list")
            sent = "[{\"id\":\"x\"}]";
        else if (bodyKind == "string")
            sent = "\"hello\"";
        else if (bodyKind == "not json")
            sent = "id=1&challenge=2";
        else if (bodyKind == "wrong id")
            sent = callbackBody(ticket, ticket.confirmCode, envelopeFor(ticket), QStringLiteral("other-id"));
        else if (bodyKind == "wrong challenge")
            sent = callbackBody(ticket, ticket.confirmCode, envelopeFor(ticket), {}, QStringLiteral("other"));
        else if (bodyKind == "wrong code")
            sent = callbackBody(ticket, QStringLiteral("123456"), envelopeFor(ticket));
        else if (bodyKind == "bad envelope")
            sent = callbackBody(ticket, ticket.confirmCode, QStringLiteral("%%%"));
        else if (bodyKind == "other key")
            sent = callbackBody(ticket, ticket.confirmCode,
                                encryptQrSessionEnvelope(X25519KeyPair::generate(),
                                                         encodeBase64(X25519KeyPair::generate().publicKey()),
                                                         lanQrSessionMap(LanQrFixture::session(), std::nullopt)));

        const QByteArray request = bodyKind == "none" ? httpRequest(method, path) : httpRequest(method, path, sent);
        const RawAnswer answer = rawHttp(host.serverPort(), request);
        QCOMPARE(answer.status, status);
        verifyCors(answer);
        QCOMPARE(answer.header("Content-Type"), kJsonType);
        // Rows that are not exact compare the error code and ask for some detail text, without
        // fixing its wording. An exact row compares the bytes, and so the order of members too.
        if (exact) {
            QCOMPARE(answer.body, body);
        } else {
            const QJsonObject json = answer.json();
            QCOMPARE(json.value("error").toString().toUtf8(), body);
            QVERIFY2(!json.value("detail").toString().isEmpty(), answer.body.constData());
        }
        // A refusal leaves the authorisation open for another try.
        QVERIFY(host.isOpen());
        QVERIFY(host.isListening());
        QCOMPARE(authorized.size(), 0);
    }

    // The second path is one the host does not serve. A POST to such a path gets 404, while
    // OPTIONS gets 200 there as well, since the method is decided before the path.
    void optionsOnAnyPathIsAnsweredWithoutBody_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("callback path") << QByteArray("/authorize");
        QTest::newRow("any path") << QByteArray("/anything/else");
    }
    // Browsers send OPTIONS as a preflight before the real POST. It must not count as an attempt,
    // so the authorisation is still open afterwards. Content-Length 0 tells the client that the
    // answer ends with its headers.
    void optionsOnAnyPathIsAnsweredWithoutBody()
    {
        QFETCH(QByteArray, path);
        LanQrFixture fixture;
        LanQrLoginHost host(fixture.settings());
        host.open();
        const RawAnswer answer = rawHttp(host.serverPort(), httpRequest("OPTIONS", path));
        QCOMPARE(answer.status, 200);
        verifyCors(answer);
        QVERIFY(!answer.hasHeader("Content-Type"));
        QCOMPARE(answer.header("Content-Length"), QByteArray("0"));
        QVERIFY(answer.body.isEmpty());
        QVERIFY(host.isOpen());
    }

    // One challenge yields two codes, one for each kind of QR payload, and the host takes either.
    // The ticket shows the standard code, so the photo code has to be worked out from the
    // challenge here.
    void photoKindConfirmCodeIsAccepted()
    {
        LanQrFixture fixture;
        LanQrLoginHost host(fixture.settings());
        QSignalSpy authorized(&host, &LanQrLoginHost::authorized);
        const LanQrLoginTicket ticket = host.open();
        const QString photoCode = confirmCodeForPhotoChallenge(ticket.payload.challenge);
        // Were the two codes equal, the request below would pass through the standard code and say
        // nothing about the photo one.
        QVERIFY(photoCode != ticket.confirmCode);

        const RawAnswer answer = rawHttp(host.serverPort(), httpRequest("POST", "/authorize",
                                                                        callbackBody(ticket, photoCode,
                                                                                     envelopeFor(ticket))));
        QCOMPARE(answer.status, 200);
        verifyCors(answer);
        QCOMPARE(answer.header("Content-Type"), kJsonType);
        QCOMPARE(answer.body, QByteArray("{\"ok\":true}"));
        if (authorized.isEmpty())
            QVERIFY(authorized.wait(5000));
        QCOMPARE(authorized.first().first().toJsonObject(), sessionMap());
        QVERIFY(!host.isListening());
    }

    // Moving the fixture's clock moves the host's clock too, so two minutes pass without waiting.
    // The ticket is made at time 0: at 119,999 ms it is still open, and at 120,000 ms it has
    // expired.
    void callbacksFromTheExpiryOnAreRefused()
    {
        LanQrFixture fixture;
        LanQrLoginHost host(fixture.settings());
        const LanQrLoginTicket ticket = host.open();
        // The challenge is wrong on purpose. A right body would be accepted at 119,999 ms and
        // close the server before the second request. It also shows the order of checks: the same
        // body gets 409 for its challenge before the expiry and 410 after it.
        const QByteArray body = callbackBody(ticket, ticket.confirmCode, envelopeFor(ticket), {},
                                             QStringLiteral("not-the-challenge"));

        *fixture.now = fixture.now->addMSecs(119'999);
        QCOMPARE(rawHttp(host.serverPort(), httpRequest("POST", "/authorize", body)).status, 409);

        *fixture.now = fixture.now->addMSecs(1);
        const RawAnswer expired = rawHttp(host.serverPort(), httpRequest("POST", "/authorize", body));
        QCOMPARE(expired.status, 410);
        QCOMPARE(expired.body, QByteArray("{\"error\":\"expired\"}"));
        verifyCors(expired);
        // The dialog stays until closed, and so does the server.
        QVERIFY(host.isListening());
    }

    // The server listens only once it knows its address, on that address
    // alone: nothing can call it while the authorisation is being made, and
    // other interfaces of the machine do not reach it. (127.0.0.2 is loopback
    // too, so the test sends nothing off this machine.)
    void listensOnTheAdvertisedAddressOnly()
    {
        // The lister runs inside open(), which makes it the place to look at the host while it is
        // still choosing its address.
        LanQrFixture fixture;
        LanQrAuthorizationSettings settings = fixture.settings();
        LanQrLoginHost* hostPointer = nullptr;
        // Starts as true so that the check after open() also fails when the lister was not called
        // at all.
        bool listeningWhileChoosing = true;
        settings.lister = [&] {
            listeningWhileChoosing = hostPointer->isListening();
            return QList<LocalIpv4Address>{{QStringLiteral("lo"), QStringLiteral("lo"), QHostAddress(QStringLiteral("127.0.0.2"))}};
        };
        LanQrLoginHost host(settings);
        // The settings must exist before the host, so the lister captures the pointer by reference
        // and the pointer is filled in here. This has to happen before open(), or the lister would
        // call through a null pointer.
        hostPointer = &host;
        const LanQrLoginTicket ticket = host.open();
        QVERIFY(!listeningWhileChoosing);
        QCOMPARE(ticket.payload.callbackUrl, QStringLiteral("http://127.0.0.2:%1/authorize").arg(host.serverPort()));
        QCOMPARE(host.serverAddress(), QHostAddress(QStringLiteral("127.0.0.2")));

        const RawAnswer advertised = rawHttp(host.serverPort(), httpRequest("OPTIONS", "/authorize"),
                                             QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(advertised.status, 200);
        // Nobody answers as this host on another address (another test's server
        // may hold the same port there, and answer as itself).
        QVERIFY(rawHttp(host.serverPort(), httpRequest("OPTIONS", "/authorize")).status != 200);
    }

    // A sender that never finishes its request is cut off at the deadline.
    void slowSenderIsCutOffAtTheDeadline()
    {
        // The request announces 100 body bytes and sends six, so it can never be complete and only
        // the 300 ms deadline ends it. The 5,000 ms limits in the checks are upper bounds for a
        // slow machine, not the time expected.
        LanQrFixture fixture;
        LanQrAuthorizationSettings settings = fixture.settings();
        settings.requestDeadline = std::chrono::milliseconds(300);
        LanQrLoginHost host(settings);
        const LanQrLoginTicket ticket = host.open();

        QTcpSocket slow;
        QSignalSpy dropped(&slow, &QTcpSocket::disconnected);
        slow.connectToHost(QHostAddress(QHostAddress::LocalHost), host.serverPort());
        QVERIFY(slow.waitForConnected(5000));
        slow.write("POST /authorize HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"id\":");
        QTRY_VERIFY_WITH_TIMEOUT(!dropped.isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(host.connectionCount(), 0, 5000);
        // The connection is cut without any HTTP answer, not even an error status.
        QVERIFY(slow.readAll().isEmpty());

        // The authorisation is still open for a sender that keeps time.
        QVERIFY(host.isOpen());
        const RawAnswer accepted = rawHttp(host.serverPort(), httpRequest("POST", "/authorize",
                                                                         callbackBody(ticket, confirmCodeForChallenge(ticket.payload.challenge),
                                                                                      envelopeFor(ticket))));
        QCOMPARE(accepted.status, 200);
    }

    // Connections beyond the cap are closed at once, unanswered; a slot that
    // frees up serves the next one.
    void connectionsBeyondTheCapAreRefused()
    {
        // The cap is lowered to three so that three idle sockets fill it.
        LanQrFixture fixture;
        LanQrAuthorizationSettings settings = fixture.settings();
        settings.maxConnections = 3;
        LanQrLoginHost host(settings);
        host.open();

        // Holds the sockets for the whole test. Destroying one would close its connection and free
        // a slot.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), host.serverPort());
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        // waitForConnected proves only that the operating system completed the connection, which
        // it can do before the host has accepted it. Waiting for the host's own count makes sure
        // that the cap is really reached before the extra socket comes.
        QTRY_COMPARE_WITH_TIMEOUT(host.connectionCount(), 3, 5000);

        QTcpSocket extra;
        QSignalSpy dropped(&extra, &QTcpSocket::disconnected);
        extra.connectToHost(QHostAddress(QHostAddress::LocalHost), host.serverPort());
        // The refused socket connects all the same, because the TCP handshake is done before the
        // host can turn it away. The refusal shows as a disconnect with nothing to read, and the
        // count stays at three.
        QVERIFY(extra.waitForConnected(5000));
        extra.write(httpRequest("OPTIONS", "/authorize"));
        QTRY_VERIFY_WITH_TIMEOUT(!dropped.isEmpty(), 5000);
        QVERIFY(extra.readAll().isEmpty());
        QCOMPARE(host.connectionCount(), 3);

        idle.front()->abort();
        // The host must notice the lost connection first. A request sent while it still counts
        // three would be refused like the extra one.
        QTRY_COMPARE_WITH_TIMEOUT(host.connectionCount(), 2, 5000);
        QCOMPARE(rawHttp(host.serverPort(), httpRequest("OPTIONS", "/authorize")).status, 200);
    }

    // What all connections together may make the server hold is bounded,
    // below what their own limits would allow.
    void bufferedBytesAreBoundedInTotal()
    {
        LanQrFixture fixture;
        LanQrAuthorizationSettings settings = fixture.settings();
        // The limit is 65,536 bytes. Each sender puts in 30,720 bytes of body and a short head, so
        // two stay below it at a little over 61,440 and the third takes the sum past 92,000.
        settings.maxBufferedBytes = 64 * 1024;
        LanQrLoginHost host(settings);
        host.open();

        // The announced length is far above what is sent. The requests stay incomplete, and the
        // host has to keep their bytes instead of answering and letting them go.
        const QByteArray head = "POST /authorize HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500000\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> senders;
        for (int i = 0; i < 3; ++i) {
            senders.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket& sender = *senders.back();
            sender.connectToHost(QHostAddress(QHostAddress::LocalHost), host.serverPort());
            QVERIFY(sender.waitForConnected(5000));
            sender.write(head + QByteArray(30 * 1024, 'x'));
            // Waits until this sender's bytes have left its own buffer before the next one starts.
            // The host may still have to read them, which is why the results below are polled for.
            QTRY_VERIFY_WITH_TIMEOUT(sender.bytesToWrite() == 0, 5000);
        }
        // Two of them fit; the one that went over is gone.
        const auto closedSenders = [&senders] {
            return std::count_if(senders.begin(), senders.end(), [](const auto& sender) {
                return sender->state() == QAbstractSocket::UnconnectedState;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(host.connectionCount(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(closedSenders(), 1, 5000);
        QVERIFY(host.isOpen());
    }

    // Whatever open() fails on, the port or the address, it throws and leaves the host neither
    // listening nor open. A caller can drop the host or try again without calling close() first.
    void failedOpeningStopsTheServer()
    {
        LanQrFixture fixture;
        // Another program holds the port.
        QTcpServer holder;
        // Port 0 lets the system pick a free port. The holder stays in scope so that the port is
        // still taken when the host asks for it.
        QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
        LanQrAuthorizationSettings taken = fixture.settings();
        taken.port = holder.serverPort();
        LanQrLoginHost busy(taken);
        QVERIFY_THROWS_EXCEPTION(StateError, busy.open());
        QVERIFY(!busy.isListening());
        QVERIFY(!busy.isOpen());

        LanQrAuthorizationSettings noAddress = fixture.settings();
        noAddress.lister = [] { return QList<LocalIpv4Address>{}; };
        LanQrLoginHost offline(noAddress);
        // Written out as try and catch because the message is compared too: it is text meant for
        // the user. The macro used for the other two cases checks the type alone.
        try {
            offline.open();
            QFAIL("opened without an address");
        } catch (const StateError& error) {
            QCOMPARE(error.message(), QStringLiteral("未找到可用的局域网 IPv4 地址。"));
        }
        QVERIFY(!offline.isListening());
        QVERIFY(!offline.isOpen());

        // Only a public address: a code the other device would refuse to
        // answer is not offered, and nothing listens.
        LanQrAuthorizationSettings publicOnly = fixture.settings();
        publicOnly.lister = [] {
            return QList<LocalIpv4Address>{{QStringLiteral("eth0"), QStringLiteral("eth0"),
                                            QHostAddress(QStringLiteral("203.0.113.9"))}};
        };
        LanQrLoginHost unreachable(publicOnly);
        QVERIFY_THROWS_EXCEPTION(NoLanIpv4Address, unreachable.open());
        QVERIFY(!unreachable.isListening());
        QVERIFY(!unreachable.isOpen());
    }

    // The peer is in the middle of its body when close() comes, so this covers a connection the
    // host is still reading and not merely an idle one.
    void closeDropsConnectionsAndForgetsTheAuthorisation()
    {
        LanQrFixture fixture;
        LanQrLoginHost host(fixture.settings());
        host.open();
        const quint16 port = host.serverPort();

        QTcpSocket pending;
        QSignalSpy connected(&pending, &QTcpSocket::connected);
        QSignalSpy dropped(&pending, &QTcpSocket::disconnected);
        pending.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        QVERIFY(connected.wait(5000));
        pending.write("POST /authorize HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
        QTRY_VERIFY_WITH_TIMEOUT(pending.bytesToWrite() == 0, 5000);

        host.close();
        QVERIFY(!host.isListening());
        QVERIFY(!host.isOpen());
        // As with the authorized signal, the disconnect may already be recorded, and then there is
        // nothing left to wait for.
        if (dropped.isEmpty())
            QVERIFY(dropped.wait(5000));
        QCOMPARE(rawHttp(port, httpRequest("OPTIONS", "/authorize")).status, 0);
    }
};

VELORUNE_TEST_CLASS(LanQrLoginHostTest)

#include "lan_qr_login_host_test.moc"
