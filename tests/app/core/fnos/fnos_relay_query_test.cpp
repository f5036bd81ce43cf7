#include "core/diagnostics/diag_log.h"
#include "core/network/nas/fnos_connect_resolver.h"
#include "core/state/provider_container.h"
#include "fnos_test_support.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;
using standin::Fault;
using standin::RecordedRequest;
using standin::StandinServer;

// Lets a Fault travel through QVariant, which the data tables need for addColumn and QFETCH. The
// macro has to stand at global scope, hence the full name.
Q_DECLARE_METATYPE(velorune::standin::Fault)

namespace {

// Used without a prefix for both servers: the second one sits under "/relay", yet its faults and
// recorded requests are still looked up by this path.
const QString kQueryPath = QStringLiteral("/api/v1/fn/con");

struct SentSignature {
    qint64 timestamp = 0;
    int nonce = 0;
};

// The timestamp and nonce a recorded query was signed with.
std::optional<SentSignature> signatureOf(const RecordedRequest& request)
{
    // The pattern is anchored, so the whole header must have this form: a nonce of exactly six
    // digits, then the timestamp, then 32 lower-case hex digits. Anything before, between or after
    // them gives no match. Group 1 is the nonce and group 2 the timestamp, the reverse of the
    // order in SentSignature.
    static const QRegularExpression authx(QRegularExpression::anchoredPattern(
        QStringLiteral("nonce=([0-9]{6})&timestamp=([0-9]+)&sign=[0-9a-f]{32}")));
    const auto match = authx.match(request.header(QStringLiteral("authx")));
    if (!match.hasMatch())
        return std::nullopt;
    return SentSignature{match.captured(2).toLongLong(), match.captured(1).toInt()};
}

// Whether a recorded query is what the relay service expects: the compact
// body, the JSON type and both signatures made with the test's constants.
bool isSignedQuery(const RecordedRequest& request, const QString& identifier)
{
    // The signature is computed again from the timestamp and nonce found in the request itself, so
    // the check also works for resolvers that use their default clock and nonce source. It relies
    // on the active settings holding the same constants as fnosTestSettings(); the origins may
    // differ.
    const auto signature = signatureOf(request);
    if (!signature || request.method != QLatin1String("POST") || request.body != FnosConnectResolver::queryBody(identifier))
        return false;
    const HttpHeaders expected = FnosConnectResolver::generateAuthHeaders(identifier, signature->timestamp,
                                                                          signature->nonce, fnosTestSettings());
    // Only the expected fields are compared; further headers the HTTP client adds are ignored.
    for (const auto& [name, value] : expected.fields()) {
        if (request.header(name) != value)
            return false;
    }
    return true;
}

// Defaults to a 200 with a JSON type, so a test only names what makes its answer unusual.
Fault answer(const QByteArray& body, int status = 200, const QByteArray& contentType = "application/json")
{
    return Fault{.status = status, .body = body, .contentType = contentType};
}

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port, and closing the probe leaves that port without a
    // listener. A return of 0 means listening failed, so callers have to check for it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Joined into one text so that a test can search or count an action across the whole log at once.
QString allLog()
{
    return DiagLog::lines().join(QLatin1Char('\n'));
}

} // namespace

class FnosRelayQueryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StandinServer> m_primary;
    std::unique_ptr<StandinServer> m_secondary;
    std::unique_ptr<ScopedServerDefaults> m_defaults;
    std::unique_ptr<ScopedFnosRelaySettings> m_settings;

    // The order matters: the resolver asks the primary first, and the tests of moving on rely on
    // it.
    QStringList origins() const { return {m_primary->baseUrl(), m_secondary->baseUrl()}; }

    std::optional<FnosConnectionParams> query(const FnosConnectResolver& resolver, const QString& id)
    {
        auto task = resolver.queryConnectionParams(id);
        return awaitTask(task);
    }

    QList<FnosEndpointCandidate> resolve(const FnosConnectResolver& resolver, const QString& text)
    {
        auto task = resolver.resolveCandidates(text);
        return awaitTask(task);
    }

    // A failed QVERIFY2 in a helper marks the test as failed but returns only from the helper, so
    // the caller would carry on. The log is passed as the message to show where the secret turned
    // up.
    void verifyNoSecretLogged()
    {
        const QString log = allLog();
        const FnosRelaySettings settings = fnosTestSettings();
        for (const QString& secret : {settings.signPrefix, settings.signSuffix, settings.keyOne, settings.keyTwo})
            QVERIFY2(!log.contains(secret), qPrintable(log));
    }

private slots:
    void initTestCase()
    {
        m_primary = std::make_unique<StandinServer>();
        // The second relay sits under a path, as a base URL may.
        m_secondary = std::make_unique<StandinServer>(standin::StandinOptions{.pathPrefix = "/relay"});
        QString error;
        QVERIFY2(m_primary->start(&error), qPrintable(error));
        QVERIFY2(m_secondary->start(&error), qPrintable(error));
    }

    void init()
    {
        // The servers outlive the single test, so faults and requests left by the previous test or
        // data row would otherwise be seen by the next one.
        for (auto* server : {m_primary.get(), m_secondary.get()}) {
            server->clearFaults();
            server->clearRequests();
        }
        DiagLog::clear();
        // The relay domains come from the defaults, the signing constants and query origins from
        // the settings. The origins are known only once initTestCase has started both servers.
        m_defaults = std::make_unique<ScopedServerDefaults>(fnosTestDefaults());
        m_settings = std::make_unique<ScopedFnosRelaySettings>(fnosTestSettings(origins()));
    }

    void cleanup()
    {
        // Released in the reverse order of their creation. Emptying the pointers here also matters
        // for the next init: assigning over a live object would build the new one first and
        // destroy the old one after it.
        m_settings.reset();
        m_defaults.reset();
    }

    void cleanupTestCase()
    {
        m_primary.reset();
        m_secondary.reset();
    }

    // --- answers ---------------------------------------------------------------

    void firstOriginAnswers()
    {
        const FnosConnectResolver resolver;
        const auto params = query(resolver, QStringLiteral("mynas"));
        QVERIFY(params);
        QCOMPARE(params->ipv4, QStringList{"127.0.0.1"});
        // The port identifies the server that answered, since both report the same loopback
        // address.
        QCOMPARE(params->httpPort, int(m_primary->port()));

        const auto sent = m_primary->requestsTo(kQueryPath);
        QCOMPARE(sent.size(), 1);
        QVERIFY(isSignedQuery(sent.first(), QStringLiteral("mynas")));
        QCOMPARE(sent.first().header(QStringLiteral("content-type")), QStringLiteral("application/json"));
        QVERIFY(m_secondary->requests().isEmpty());
        QVERIFY(!allLog().contains(QStringLiteral("fnos_connect_query_failed")));
    }

    void readsEveryMemberOfTheAnswer()
    {
        m_primary->setFault("POST", kQueryPath,
                            answer(R"({"code":0,"data":{"ipv4":["10.0.0.2"],"publicIpv4":["203.0.113.7"],)"
                                   R"("publicIpv6":["2001:db8::7"],"fn":["r1.relay-primary.test:443"],)"
                                   R"("port":{"httpPort":8080,"httpsPort":8443},"ddns":"nas.ddns.example"}})"));
        const FnosConnectResolver resolver;
        const auto params = query(resolver, QStringLiteral("mynas"));
        QVERIFY(params);
        // Names and nesting differ between the answer and the struct: "fn" becomes relayHosts, and
        // the two ports are lifted out of the "port" object.
        const FnosConnectionParams expected{.ipv4 = {"10.0.0.2"},
                                            .publicIpv4 = {"203.0.113.7"},
                                            .publicIpv6 = {"2001:db8::7"},
                                            .relayHosts = {"r1.relay-primary.test:443"},
                                            .httpPort = 8080,
                                            .httpsPort = 8443,
                                            .ddns = QStringLiteral("nas.ddns.example")};
        QVERIFY(*params == expected);
    }

    // Any answer of the first origin but {"code":0,"data":{...}} moves on to
    // the second; only failed requests are logged.
    void movesOnToTheSecondOrigin_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("logged");

        // The rows fall into two groups: a 200 whose content is unusable is passed over silently,
        // while an error status or a broken connection counts as a failed request and is logged.
        QTest::newRow("code 1") << answer(R"({"code":1,"msg":"not found"})") << false;
        QTest::newRow("no data") << answer(R"({"code":0})") << false;
        QTest::newRow("data not an object") << answer(R"({"code":0,"data":[1]})") << false;
        // This row and the next carry usable data, so the code alone must cause the refusal. A
        // lenient reading would turn "0" into 0, or cut 0.5 down to 0, and wrongly accept the
        // address.
        QTest::newRow("code as text") << answer(R"({"code":"0","data":{"ipv4":["10.0.0.9"]}})") << false;
        QTest::newRow("code fractional") << answer(R"({"code":0.5,"data":{"ipv4":["10.0.0.9"]}})") << false;
        QTest::newRow("array answer") << answer("[1,2]") << false;
        QTest::newRow("text answer") << answer("ok", 200, "text/plain") << false;
        // The body would be accepted with a 200, so this row shows that the status decides before
        // the content does.
        QTest::newRow("status 500") << answer(R"({"code":0,"data":{"ipv4":["10.0.0.9"]}})", 500) << true;
        QTest::newRow("status 404") << answer(R"({"error":"not found"})", 404) << true;
        QTest::newRow("dropped connection") << Fault{.dropConnection = true} << true;
    }

    void movesOnToTheSecondOrigin()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, logged);
        m_primary->setFault("POST", kQueryPath, fault);

        const FnosConnectResolver resolver;
        const auto params = query(resolver, QStringLiteral("mynas"));
        QVERIFY(params);
        QCOMPARE(params->httpPort, int(m_secondary->port())); // the second relay's answer
        // For the first origin it only matters that it was asked; the second must be asked exactly
        // once.
        QVERIFY(!m_primary->requestsTo(kQueryPath).isEmpty());
        const auto second = m_secondary->requestsTo(kQueryPath);
        QCOMPARE(second.size(), 1);
        QVERIFY(isSignedQuery(second.first(), QStringLiteral("mynas")));

        const QString log = allLog();
        QCOMPARE(log.contains(QStringLiteral("fnos_connect_query_failed")), logged);
        if (logged) {
            QVERIFY2(log.contains(QStringLiteral("[WARN] module=network action=fnos_connect_query_failed")),
                     qPrintable(log));
            // The warning has to name the origin that failed and the identifier asked for. The
            // second origin answered, so its URL must not appear.
            QVERIFY(log.contains(m_primary->baseUrl()));
            QVERIFY(log.contains(QStringLiteral("mynas")));
            QVERIFY(!log.contains(m_secondary->baseUrl()));
        }
        verifyNoSecretLogged();
    }

    // A redirect is a failed answer: the signed headers are not carried on.
    void doesNotFollowRedirects()
    {
        Fault redirect = answer("", 302);
        redirect.headers = {{"Location", (m_secondary->baseUrl() + kQueryPath).toUtf8()}};
        m_primary->setFault("POST", kQueryPath, redirect);
        // With the second origin refusing as well, the query must end with no result.
        m_secondary->setFault("POST", kQueryPath, answer(R"({"code":1})"));

        const FnosConnectResolver resolver;
        QVERIFY(!query(resolver, QStringLiteral("mynas")));
        QCOMPARE(m_secondary->requestsTo(kQueryPath).size(), 1); // the query's own second attempt only
        QVERIFY(allLog().contains(QStringLiteral("fnos_connect_query_failed")));
    }

    void signsEachAttemptAnew()
    {
        // Both sources step before returning, so the first attempt gets 1000 + 1000 = 2000 and
        // 111110 + 111111 = 222221, the second 3000 and 333332. The exact values also show that
        // each source is read once per attempt: an extra read would shift the numbers.
        qint64 now = 1000;
        int nonce = 111110;
        const FnosConnectResolver resolver(FnosConnectResolverOptions{
            .clock = [&now] { return now += 1000; },
            .nonceSource = [&nonce] { return nonce += 111111; },
        });
        m_primary->setFault("POST", kQueryPath, answer(R"({"code":1})"));
        QVERIFY(query(resolver, QStringLiteral("mynas")));

        // value(0) yields a default request when nothing was recorded, so a missing query fails
        // the check below instead of reading past the end of the list.
        const auto first = signatureOf(m_primary->requestsTo(kQueryPath).value(0));
        const auto second = signatureOf(m_secondary->requestsTo(kQueryPath).value(0));
        QVERIFY(first && second);
        QCOMPARE(first->timestamp, qint64(2000));
        QCOMPARE(first->nonce, 222221);
        QCOMPARE(second->timestamp, qint64(3000));
        QCOMPARE(second->nonce, 333332);
        QVERIFY(isSignedQuery(m_primary->requestsTo(kQueryPath).value(0), QStringLiteral("mynas")));
        QVERIFY(isSignedQuery(m_secondary->requestsTo(kQueryPath).value(0), QStringLiteral("mynas")));
    }

    // --- failures ----------------------------------------------------------------

    void noUsefulAnswerGivesNone()
    {
        // One origin refuses in a valid 200 answer and the other fails with a 503. Only the second
        // counts as a failed request, hence the single log entry expected below.
        m_primary->setFault("POST", kQueryPath, answer(R"({"code":1})"));
        m_secondary->setFault("POST", kQueryPath, answer("{}", 503));

        const FnosConnectResolver resolver;
        QVERIFY(!query(resolver, QStringLiteral("mynas")));
        QCOMPARE(m_primary->requestsTo(kQueryPath).size(), 1);
        QCOMPARE(m_secondary->requestsTo(kQueryPath).size(), 1);
        QCOMPARE(allLog().count(QStringLiteral("fnos_connect_query_failed")), 1);
    }

    void unreachableOriginIsLoggedAndSkipped()
    {
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(port);
        // Replaces the fixture's origins for this test only; as a local it is gone before cleanup
        // releases the fixture's own settings.
        const ScopedFnosRelaySettings settings(fnosTestSettings({unreachable, m_secondary->baseUrl()}));

        const FnosConnectResolver resolver;
        QVERIFY(query(resolver, QStringLiteral("mynas")));
        QVERIFY(allLog().contains(QStringLiteral("fnos_connect_query_failed")));
        QVERIFY(allLog().contains(unreachable));
    }

    void timeOutMovesOn()
    {
        m_primary->setFault("POST", kQueryPath, Fault{.delay = 3s});
        // The connection itself succeeds at once, so the 200 ms receive limit is the one that has
        // to end the first attempt.
        const FnosConnectResolver resolver(FnosConnectResolverOptions{.connectTimeout = 1s, .receiveTimeout = 200ms});

        QElapsedTimer elapsed;
        elapsed.start();
        const auto params = query(resolver, QStringLiteral("mynas"));
        QVERIFY(params);
        QCOMPARE(params->httpPort, int(m_secondary->port()));
        // The bound lies below the 3 s delay, so passing it proves the first answer was not waited
        // for, while leaving ample room for a slow machine.
        QVERIFY2(elapsed.elapsed() < 2500, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(allLog().contains(QStringLiteral("fnos_connect_query_failed")));
        m_primary->clearFaults();
    }

    void defaultTimeOutsAreFourAndSix()
    {
        const FnosConnectResolverOptions options;
        QCOMPARE(options.connectTimeout, 4000ms);
        QCOMPARE(options.receiveTimeout, 6000ms);
    }

    // --- missing settings --------------------------------------------------------

    void missingSettingsSendNothing_data()
    {
        QTest::addColumn<FnosRelaySettings>("settings");

        // Leaving out a single constant must have the same effect as leaving out all of them.
        QTest::newRow("nothing set") << FnosRelaySettings{};
        auto noKeyTwo = fnosTestSettings();
        noKeyTwo.keyTwo.clear();
        QTest::newRow("key two missing") << noKeyTwo;
        auto noPrefix = fnosTestSettings();
        noPrefix.signPrefix.clear();
        QTest::newRow("sign prefix missing") << noPrefix;
    }

    void missingSettingsSendNothing()
    {
        QFETCH(FnosRelaySettings, settings);
        // The origins are filled in for each row, so that a missing constant, not a missing
        // origin, is what keeps the query from being sent.
        settings.queryOrigins = origins();
        const ScopedFnosRelaySettings scoped(settings);

        const FnosConnectResolver resolver;
        QVERIFY(!query(resolver, QStringLiteral("mynas")));
        const auto candidates = resolve(resolver, QStringLiteral("mynas"));
        QCOMPARE(candidates,
                 (QList<FnosEndpointCandidate>{{QStringLiteral("https://mynas.relay-primary.test/app/velorune"),
                                                FnosEndpointKind::relay, true}}));
        QVERIFY(m_primary->requests().isEmpty());
        QVERIFY(m_secondary->requests().isEmpty());
        // Nothing was attempted, so missing settings must not show up as a failed query either.
        QVERIFY(DiagLog::lines().isEmpty());
    }

    // --- resolution ----------------------------------------------------------------

    void resolvesThroughTheRelay()
    {
        const FnosConnectResolver resolver;
        // The address is given under the secondary domain, yet the relay candidate expected below
        // is on the primary one: only the identifier "mynas" is taken from the text.
        const auto candidates = resolve(resolver, QStringLiteral("https://mynas.relay-secondary.test/app/velorune"));
        const QString lan = QStringLiteral("127.0.0.1:%1/app/velorune").arg(m_primary->port());
        // The list is compared in order: the LAN address over http, then over https, and the relay
        // URL last.
        QCOMPARE(candidates, (QList<FnosEndpointCandidate>{
                                 {QStringLiteral("http://") + lan, FnosEndpointKind::lan, false},
                                 {QStringLiteral("https://") + lan, FnosEndpointKind::lan, false},
                                 {QStringLiteral("https://mynas.relay-primary.test/app/velorune"),
                                  FnosEndpointKind::relay, true}}));
        QVERIFY(isSignedQuery(m_primary->requestsTo(kQueryPath).value(0), QStringLiteral("mynas")));
    }

    void noRelayAnswerFallsBackToTheRelayUrl()
    {
        m_primary->setFault("POST", kQueryPath, answer(R"({"code":1})"));
        m_secondary->setFault("POST", kQueryPath, answer(R"({"code":2})"));
        const FnosConnectResolver resolver;
        // Two refusals leave the same single candidate as missing settings do, though here both
        // origins were asked.
        QCOMPARE(resolve(resolver, QStringLiteral("mynas")),
                 (QList<FnosEndpointCandidate>{{QStringLiteral("https://mynas.relay-primary.test/app/velorune"),
                                                FnosEndpointKind::relay, true}}));
    }

    void textWithoutIdentifierAsksNobody()
    {
        const FnosConnectResolver resolver;
        // A plain LAN address holds no identifier, so there is not even a relay URL to fall back
        // on.
        QVERIFY(resolve(resolver, QStringLiteral("http://192.168.1.5:8080")).isEmpty());
        QVERIFY(m_primary->requests().isEmpty());
        QVERIFY(m_secondary->requests().isEmpty());
    }

    // --- lifetime ------------------------------------------------------------------

    void closedResolverAnswersNone()
    {
        FnosConnectResolver resolver;
        resolver.close();
        QVERIFY(!query(resolver, QStringLiteral("mynas")));
        QVERIFY(m_primary->requests().isEmpty());
        // Both origins are still tried after close(), and each attempt fails and is logged without
        // a request reaching the server.
        QCOMPARE(allLog().count(QStringLiteral("fnos_connect_query_failed")), 2);
    }

    void queryOutlivesItsResolver()
    {
        // The delay keeps the answer from arriving before the resolver is destroyed, so the task
        // has to finish without it.
        m_primary->setFault("POST", kQueryPath, Fault{.delay = 100ms});
        auto resolver = std::make_unique<FnosConnectResolver>();
        auto task = resolver->resolveCandidates(QStringLiteral("mynas"));
        resolver.reset();
        const auto candidates = awaitTask(task);
        // Two LAN candidates and the relay URL: the relay URL alone would mean the query had been
        // dropped along with the resolver.
        QCOMPARE(candidates.size(), 3);
        QCOMPARE(candidates.first().kind, FnosEndpointKind::lan);
    }

    void providerClosesItsResolverOnDispose()
    {
        auto container = std::make_unique<ProviderContainer>();
        // This shared pointer keeps the object alive past the container, so the query below meets
        // a closed resolver, not a destroyed one.
        const std::shared_ptr<FnosConnectResolver> resolver = container->read(fnosConnectResolverProvider);
        QVERIFY(resolver);
        QVERIFY(query(*resolver, QStringLiteral("mynas")));
        container.reset();

        // Forgets the successful query made before the disposal, so that the last check sees only
        // later requests.
        m_primary->clearRequests();
        QVERIFY(!query(*resolver, QStringLiteral("mynas")));
        QVERIFY(m_primary->requests().isEmpty());
    }
};

#include "fnos_relay_query_test.moc"
VELORUNE_TEST_CLASS(FnosRelayQueryTest)
