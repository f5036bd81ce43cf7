/*
 * Checks the path from a relay answer to the list of addresses to try.
 * FnosConnectionParams::fromJson turns the answer into lists, ports and a ddns name and replaces
 * unusable values by defaults; candidatesFor turns these and the identifier into URLs in a fixed
 * order. The relay URL is built from the server defaults, which init() installs before each test
 * and each data function, and cleanup() removes. Candidates are compared as text, so URL, kind,
 * relay flag and position all count.
 */
#include "core/network/nas/fnos_connect_resolver.h"
#include "fnos_test_support.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;

// Lets the test table store these types in its columns. The macro has to stand outside any
// namespace, hence the full names.
Q_DECLARE_METATYPE(velorune::FnosConnectionParams)
Q_DECLARE_METATYPE(std::optional<velorune::FnosConnectionParams>)

namespace {

// Text that does not parse gives an empty object and no error, so a mistyped row would behave like
// the one for an empty object.
QJsonObject jsonObject(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Builds the text that FnosEndpointCandidate::toString() is expected to return; the two must
// change together.
QString candidate(const QString& url, const char* kind, bool relay)
{
    return QStringLiteral("FnosEndpointCandidate(url: %1, kind: FnosEndpointKind.%2, relay: %3)")
        .arg(url, QLatin1String(kind), relay ? QStringLiteral("true") : QStringLiteral("false"));
}

QStringList textsOf(const QList<FnosEndpointCandidate>& candidates)
{
    QStringList texts;
    for (const auto& item : candidates)
        texts.append(item.toString());
    return texts;
}

} // namespace

class FnosCandidatesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedServerDefaults> m_defaults;

private slots:
    // The defaults are held by a pointer so that they can start and end with each test instead of
    // living as long as the class.
    void init() { m_defaults = std::make_unique<ScopedServerDefaults>(fnosTestDefaults()); }
    void cleanup() { m_defaults.reset(); }

    void readsConnectionParams_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<FnosConnectionParams>("expected");

        QTest::newRow("empty object") << QJsonObject() << FnosConnectionParams{};
        // The JSON names differ from the members in one place: fn fills relayHosts. The two ports
        // come from the nested port object.
        QTest::newRow("every member")
            << jsonObject(R"({"ipv4":["10.0.0.2"],"publicIpv4":["203.0.113.7"],"publicIpv6":["2001:db8::7"],)"
                          R"("fn":["r1.relay-primary.test:443"],"port":{"httpPort":8080,"httpsPort":8443},)"
                          R"("ddns":"nas.ddns.example"})")
            << FnosConnectionParams{.ipv4 = {"10.0.0.2"},
                                    .publicIpv4 = {"203.0.113.7"},
                                    .publicIpv6 = {"2001:db8::7"},
                                    .relayHosts = {"r1.relay-primary.test:443"},
                                    .httpPort = 8080,
                                    .httpsPort = 8443,
                                    .ddns = QStringLiteral("nas.ddns.example")};
        QTest::newRow("no port object: 5666 and 5667")
            << jsonObject(R"({"ipv4":["10.0.0.2"]})") << FnosConnectionParams{.ipv4 = {"10.0.0.2"}};
        // A number written as text is not converted. Each port is judged on its own: httpPort
        // falls back to 5666 while the valid 8443 beside it is kept.
        QTest::newRow("httpPort as text")
            << jsonObject(R"({"port":{"httpPort":"8080","httpsPort":8443}})")
            << FnosConnectionParams{.httpPort = 5666, .httpsPort = 8443};
        QTest::newRow("port not an object") << jsonObject(R"({"port":8080})") << FnosConnectionParams{};
        // 70000 is above 65535 and 0 is no usable port, so both fall back, to 5666 and 5667.
        QTest::newRow("port out of range")
            << jsonObject(R"({"port":{"httpPort":70000,"httpsPort":0}})") << FnosConnectionParams{};
        QTest::newRow("lists that are not arrays")
            << jsonObject(R"({"ipv4":"10.0.0.2","fn":{"a":"b"},"publicIpv6":null})") << FnosConnectionParams{};
        // Of the five elements two remain: the first loses its blanks, the empty, the blank and
        // the null one are dropped, and the order is kept.
        QTest::newRow("elements trimmed, empty and null dropped")
            << jsonObject(R"({"ipv4":[" 10.0.0.2 ","","  ",null,"10.0.0.3"]})")
            << FnosConnectionParams{.ipv4 = {"10.0.0.2", "10.0.0.3"}};
        QTest::newRow("ddns null") << jsonObject(R"({"ddns":null})") << FnosConnectionParams{};
    }

    // Compares member by member, so that a failure names the member that was read wrongly.
    void readsConnectionParams()
    {
        QFETCH(QJsonObject, json);
        QFETCH(FnosConnectionParams, expected);
        const FnosConnectionParams params = FnosConnectionParams::fromJson(json);
        QCOMPARE(params.ipv4, expected.ipv4);
        QCOMPARE(params.publicIpv4, expected.publicIpv4);
        QCOMPARE(params.publicIpv6, expected.publicIpv6);
        QCOMPARE(params.relayHosts, expected.relayHosts);
        QCOMPARE(params.httpPort, expected.httpPort);
        QCOMPARE(params.httpsPort, expected.httpsPort);
        QCOMPARE(params.ddns, expected.ddns);
    }

    void ordersCandidates_data()
    {
        QTest::addColumn<std::optional<FnosConnectionParams>>("params");
        QTest::addColumn<QStringList>("expected");

        // The address made from the identifier and the primary relay domain. It is expected when
        // no relay hosts are known, whether there was no answer or one without them.
        const QString relayUrl = QStringLiteral("https://mynas.relay-primary.test/app/velorune");

        QTest::newRow("no answer: the relay URL")
            << std::optional<FnosConnectionParams>() << QStringList{candidate(relayUrl, "relay", true)};

        // Each address gives two candidates, http on 5666 and https on 5667. IPv6 addresses need
        // brackets in a URL, as the colons would otherwise read as a port.
        QTest::newRow("LAN and IPv6, no relay hosts")
            << std::optional(FnosConnectionParams{.ipv4 = {"10.0.0.2"}, .publicIpv6 = {"2001:db8::7"}})
            << QStringList{candidate("http://10.0.0.2:5666/app/velorune", "lan", false),
                           candidate("https://10.0.0.2:5667/app/velorune", "lan", false),
                           candidate("http://[2001:db8::7]:5666/app/velorune", "publicIpv6", false),
                           candidate("https://[2001:db8::7]:5667/app/velorune", "publicIpv6", false),
                           candidate(relayUrl, "relay", true)};

        QTest::newRow("every kind in order")
            << std::optional(FnosConnectionParams{.ipv4 = {"10.0.0.2", "10.0.0.3"},
                                                  .publicIpv4 = {"203.0.113.7"},
                                                  .publicIpv6 = {"2001:db8::7"},
                                                  .relayHosts = {"r1.relay-primary.test:443",
                                                                 "r2.relay-secondary.test:8443"},
                                                  .httpPort = 8080,
                                                  .httpsPort = 8443,
                                                  .ddns = QStringLiteral("  nas.ddns.example ")})
            << QStringList{candidate("http://10.0.0.2:8080/app/velorune", "lan", false),
                           candidate("https://10.0.0.2:8443/app/velorune", "lan", false),
                           candidate("http://10.0.0.3:8080/app/velorune", "lan", false),
                           candidate("https://10.0.0.3:8443/app/velorune", "lan", false),
                           candidate("http://[2001:db8::7]:8080/app/velorune", "publicIpv6", false),
                           candidate("https://[2001:db8::7]:8443/app/velorune", "publicIpv6", false),
                           candidate("http://203.0.113.7:8080/app/velorune", "publicIpv4", false),
                           candidate("https://203.0.113.7:8443/app/velorune", "publicIpv4", false),
                           candidate("https://nas.ddns.example:8443/app/velorune", "ddns", false),
                           candidate("http://nas.ddns.example:8080/app/velorune", "ddns", false),
                           candidate("https://r1.relay-primary.test/app/velorune", "relay", true),
                           candidate("https://r2.relay-secondary.test:8443/app/velorune", "relay", true)};

        // A name of blanks alone must not turn into a URL without a host. A relay host without a
        // port gives the same form as one with 443.
        QTest::newRow("blank ddns left out")
            << std::optional(FnosConnectionParams{.relayHosts = {"r1.relay-primary.test"}, .ddns = QStringLiteral("  ")})
            << QStringList{candidate("https://r1.relay-primary.test/app/velorune", "relay", true)};

        // Three equal addresses would make six candidates, but only the first two remain, as lan
        // and not as publicIpv4. The two relay hosts differ in text, yet both become the same URL
        // once 443 is dropped, so they also count once.
        QTest::newRow("repeated addresses once, first kind kept")
            << std::optional(FnosConnectionParams{.ipv4 = {"10.0.0.2", "10.0.0.2"},
                                                  .publicIpv4 = {"10.0.0.2"},
                                                  .relayHosts = {"mynas.relay-primary.test:443",
                                                                 "mynas.relay-primary.test"}})
            << QStringList{candidate("http://10.0.0.2:5666/app/velorune", "lan", false),
                           candidate("https://10.0.0.2:5667/app/velorune", "lan", false),
                           candidate(relayUrl, "relay", true)};
    }

    void ordersCandidates()
    {
        QFETCH(std::optional<FnosConnectionParams>, params);
        QFETCH(QStringList, expected);
        // An empty optional stands for a query without an answer and goes to candidatesFor as it
        // is.
        QCOMPARE(textsOf(FnosConnectResolver::candidatesFor(QStringLiteral("mynas"), params)), expected);
    }

    void noRelayCandidateWithoutAPrimaryDomain()
    {
        // Covers the defaults from init() for this test. The secondary domain stays set to show
        // that it does not step in for the primary one.
        const ScopedServerDefaults blank(ServerDefaults{.primaryRelayDomain = {},
                                                        .secondaryRelayDomain = kSecondaryRelay,
                                                        .defaultServerUrl = {}});
        // Without a primary domain there is no host to build, so nothing is left to try and
        // callers must cope with an empty list.
        QVERIFY(FnosConnectResolver::candidatesFor(QStringLiteral("mynas"), std::nullopt).isEmpty());
        // Direct addresses do not depend on the relay domains; just the closing relay entry is
        // missing.
        QCOMPARE(textsOf(FnosConnectResolver::candidatesFor(QStringLiteral("mynas"),
                                                            FnosConnectionParams{.ipv4 = {"10.0.0.2"}})),
                 (QStringList{candidate("http://10.0.0.2:5666/app/velorune", "lan", false),
                              candidate("https://10.0.0.2:5667/app/velorune", "lan", false)}));
    }

    void kindNamesRoundTrip()
    {
        // The kinds are listed by hand, so a new one has to be added here to be covered.
        for (const auto kind : {FnosEndpointKind::lan, FnosEndpointKind::publicIpv4, FnosEndpointKind::publicIpv6,
                                FnosEndpointKind::ddns, FnosEndpointKind::relay}) {
            QCOMPARE(fnosEndpointKindFromName(toName(kind)), std::optional(kind));
        }
        // The round trip alone would also pass with other spellings; this line fixes one of the
        // names.
        QCOMPARE(toName(FnosEndpointKind::publicIpv6), QStringLiteral("publicIpv6"));
        // Names are matched with their case, and an unknown one gives no value instead of a
        // default kind.
        QVERIFY(!fnosEndpointKindFromName(QStringLiteral("Lan")));
    }
};

#include "fnos_candidates_test.moc"
VELORUNE_TEST_CLASS(FnosCandidatesTest)
