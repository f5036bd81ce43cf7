/*
 * Checks what a server configuration derives from its plain fields: the ordered list of addresses
 * to try, the connection mode, the isFnos and isLan answers and the cache scope. Most tests are
 * table driven: a slot ending in _data fills the rows, and QtTest runs the slot of the same name
 * once per row. The relay rules read process-wide settings and not the record, so init() installs
 * two known relay domains before every run and cleanup() takes them away again. The last tests
 * cover the mode names and copyWith(), whose results are compared through the fieldsOf() helper.
 */
#include "core/config/server_config.h"
#include "core/config/server_defaults.h"
#include "support/test_registry.h"

#include <QTest>

#include <memory>

using namespace velorune;

// Lets the enum be a column type of the test tables, which keep their cells as metatype values.
// The macro has to stand at global scope, hence the full name and its place above the namespace.
Q_DECLARE_METATYPE(velorune::FnosConnectionMode)

namespace {

// The expected URLs in the tables spell these domains out as literals, so a change here needs the
// same change in those rows.
const QString kPrimary = QStringLiteral("relay-one.example");
const QString kSecondary = QStringLiteral("relay-two.example");

// Table cells are plain strings, so a null string stands for an absent field.
std::optional<QString> optionalText(const QString& text)
{
    // isNull() and not isEmpty(): "" and "  " must stay present values, or the rows for a blank id
    // and an empty token would only repeat the rows for an absent one.
    if (text.isNull())
        return std::nullopt;
    return text;
}

// Every field, for comparing configurations (the record has no ==).
QStringList fieldsOf(const ServerConfig& config)
{
    // The quotes keep a present but empty value ('') apart from an absent one (none).
    const auto text = [](const std::optional<QString>& value) {
        return value ? QStringLiteral("'") + *value + QStringLiteral("'") : QStringLiteral("none");
    };
    // The copyWith() test changes entries 0 (baseUrl) and 4 (relay or direct) by position, so the
    // order matters. A field left out here would go unnoticed when a copy loses it; add new ones
    // at the end.
    return {config.baseUrl,
            text(config.internalBaseUrl),
            text(config.externalBaseUrl),
            text(config.p2pBaseUrl),
            config.isRelayMode ? QStringLiteral("relay") : QStringLiteral("direct"),
            text(config.fnosToken),
            text(config.fnosId),
            config.isConfigured ? QStringLiteral("configured") : QStringLiteral("default"),
            text(config.serverIdentity)};
}

} // namespace

class ServerConfigTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedServerDefaults> m_defaults;

private Q_SLOTS:
    // QtTest calls this before each test function and also before each row of a table, so no row
    // sees settings changed by an earlier one.
    void init()
    {
        // The pointer is empty here because cleanup() has reset it. Assigning over a live scope
        // would build the new one before destroying the old, and the two would end in the wrong
        // order.
        m_defaults = std::make_unique<ScopedServerDefaults>(ServerDefaults{
            .primaryRelayDomain = kPrimary, .secondaryRelayDomain = kSecondary, .defaultServerUrl = {}});
    }

    // Runs after a failed row too, so the relay domains do not leak into later tests.
    void cleanup() { m_defaults.reset(); }

    // Expected lists are compared in order: base, internal and external address first, then the
    // relay URLs, primary domain before secondary.
    void endpointUrls_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("internal");  // a null text: absent
        QTest::addColumn<QString>("external");
        QTest::addColumn<QString>("p2p");
        QTest::addColumn<QString>("fnosId");
        QTest::addColumn<QStringList>("expected");
        const QString lan = QStringLiteral("http://192.168.1.5:8080");
        // A relay URL is the id as the first host label, then the relay domain, then the fixed
        // path /app/velorune.
        const QString relay1 = QStringLiteral("https://mynas.relay-one.example/app/velorune");
        const QString relay2 = QStringLiteral("https://mynas.relay-two.example/app/velorune");
        // A null string, which optionalText() turns into an absent field.
        const QString none;

        QTest::newRow("base, internal, external")
            << lan << QStringLiteral("http://192.168.1.6") << QStringLiteral("https://music.example.com") << none << none
            << QStringList{lan, "http://192.168.1.6", "https://music.example.com"};
        // The internal address equals the base once its trailing slash is gone, and the external
        // one is the same text, so three inputs leave one entry.
        QTest::newRow("repeats and trailing slashes removed")
            << lan << QStringLiteral("http://192.168.1.5:8080/") << lan << none << none << QStringList{lan};
        QTest::newRow("relay URLs after the addresses, bare id dropped")
            << lan << QStringLiteral("http://mynas") << none << none << QStringLiteral(" mynas ")
            << QStringList{lan, relay1, relay2};
        // The base address has no special standing: it is dropped like the others, and a port does
        // not save the internal one. What remains are the two relay URLs.
        QTest::newRow("bare id as the base URL dropped too")
            << QStringLiteral("http://mynas") << QStringLiteral("http://mynas:5666") << none << none
            << QStringLiteral("mynas") << QStringList{relay1, relay2};
        // The final replacement turns MyNas into mynas in the expected list, so the row asks for
        // lower-case relay hosts although the id was given in mixed case.
        QTest::newRow("bare id matches without regard to case")
            << QStringLiteral("http://mynas") << none << none << none << QStringLiteral("MyNas")
            << QStringList{"https://MyNas.relay-one.example/app/velorune", "https://MyNas.relay-two.example/app/velorune"}
                   .replaceInStrings(QStringLiteral("MyNas"), QStringLiteral("mynas"));
        // The host must equal the whole id to be dropped; mynas.local merely begins with it.
        QTest::newRow("dotted host with the id kept")
            << QStringLiteral("http://mynas.local") << none << none << none << QStringLiteral("mynas")
            << QStringList{"http://mynas.local", relay1, relay2};
        // The base is already the secondary relay URL. It keeps its first place, the primary
        // follows, and the secondary is not added a second time.
        QTest::newRow("active relay URL not repeated")
            << relay2 << none << none << none << QStringLiteral("mynas") << QStringList{relay2, relay1};
        // The id is empty after trimming; using it would give a host that starts with a dot.
        QTest::newRow("blank id adds no relay") << lan << none << none << none << QStringLiteral("  ") << QStringList{lan};
        // The tunnel address is not offered as an endpoint, neither as the base nor from its own
        // field, so the internal address is left alone.
        QTest::newRow("base equal to the tunnel left out")
            << QStringLiteral("http://127.0.0.1:40000") << lan << none << QStringLiteral("http://127.0.0.1:40000") << none
            << QStringList{lan};
        QTest::newRow("base different from the tunnel kept")
            << lan << none << none << QStringLiteral("http://127.0.0.1:40000") << none << QStringList{lan};
        // An address that cannot be parsed is skipped; it must not throw and cost the caller the
        // usable ones.
        QTest::newRow("unusable address left out")
            << lan << none << QStringLiteral("not a url") << none << none << QStringList{lan};
    }

    void endpointUrls()
    {
        QFETCH(QString, baseUrl);
        QFETCH(QString, internal);
        QFETCH(QString, external);
        QFETCH(QString, p2p);
        QFETCH(QString, fnosId);
        QFETCH(QStringList, expected);
        const ServerConfig config{.baseUrl = baseUrl,
                                  .internalBaseUrl = optionalText(internal),
                                  .externalBaseUrl = optionalText(external),
                                  .p2pBaseUrl = optionalText(p2p),
                                  .fnosId = optionalText(fnosId)};
        QCOMPARE(config.endpointUrls(), expected);
    }

    // The configuration is built before the settings change, so this also shows that the relay
    // domains are read when endpointUrls() is called and not stored in the record.
    void relayDomainsFollowTheSettings()
    {
        const ServerConfig config{.baseUrl = QStringLiteral("http://192.168.1.5"), .fnosId = QStringLiteral("box")};
        {
            // Nested inside the scope from init(). It ends at the closing brace, and the checks
            // after the block rely on the two usual domains being back.
            ScopedServerDefaults onlyPrimary({.primaryRelayDomain = QStringLiteral("only.example"),
                                              .secondaryRelayDomain = {}, .defaultServerUrl = {}});
            QCOMPARE(config.endpointUrls(),
                     (QStringList{"http://192.168.1.5", "https://box.only.example/app/velorune"}));
            // An unset domain must not make every dotted address a relay address.
            QVERIFY(!isOnRelayDomain(QStringLiteral("http://192.168.1.5")));
        }
        // The id is trimmed here as well, so a pasted " box " gives the host
        // box.relay-one.example.
        QCOMPARE(fnosRelayUrl(QStringLiteral(" box "), kPrimary), QStringLiteral("https://box.relay-one.example/app/velorune"));
        QVERIFY(isOnRelayDomain(QStringLiteral("https://box.relay-two.example/app/velorune")));
        QVERIFY(!isOnRelayDomain(QStringLiteral("https://relay-one.example/box")));  // no dot before the domain
    }

    // Only the host decides (it turns relay mode on, and with it the NAS
    // token): a relay domain elsewhere in a typed address does not.
    void relayDomainIsTheHostsSuffix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("onRelay");
        QTest::newRow("relay host") << "https://box.relay-one.example/app/velorune" << true;
        // Letter case is ignored and the port is not part of the host, so neither hides the relay
        // domain.
        QTest::newRow("host in upper case, with a port") << "HTTPS://Box.Relay-One.Example:443/x" << true;
        // Text without a scheme is still read as an address with a host.
        QTest::newRow("host alone") << "box.relay-two.example" << true;
        // The relay domain occurs inside the host but does not end it, so a plain substring search
        // would get this row wrong.
        QTest::newRow("domain inside another name") << "https://box.relay-one.example.attacker.test/app" << false;
        QTest::newRow("domain in the path") << "http://192.168.1.5/.relay-one.example/app" << false;
        QTest::newRow("domain in the query") << "http://192.168.1.5/app?x=.relay-one.example" << false;
        // What stands before the @ is user info; the host is the name after it.
        QTest::newRow("domain in the user part") << "https://a.relay-one.example@attacker.test/app" << false;
        QTest::newRow("not a URL") << "" << false;
    }
    void relayDomainIsTheHostsSuffix()
    {
        QFETCH(QString, text);
        QFETCH(bool, onRelay);
        QCOMPARE(isOnRelayDomain(text), onRelay);
        // The relay flag is not set here, so relay mode can come from the host alone, and both
        // functions have to agree on every row.
        const ServerConfig config{.baseUrl = text};
        QCOMPARE(config.connectionMode() == FnosConnectionMode::relay, onRelay);
    }

    // The scope is the trimmed server identity, or the base URL when the identity is absent or
    // blank.
    void cacheScopeId_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("expected");
        QTest::newRow("identity trimmed") << QStringLiteral(" abc= ") << QStringLiteral("abc=");
        QTest::newRow("blank identity") << QStringLiteral("  ") << QStringLiteral("http://host");
        QTest::newRow("no identity") << QString() << QStringLiteral("http://host");
    }

    void cacheScopeId()
    {
        QFETCH(QString, identity);
        QFETCH(QString, expected);
        const ServerConfig config{.baseUrl = QStringLiteral("http://host"), .serverIdentity = optionalText(identity)};
        QCOMPARE(config.cacheScopeId(), expected);
    }

    // A non-blank NAS id, a base URL on a relay domain or a non-empty NAS token is enough by
    // itself.
    void isFnos_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("fnosId");
        QTest::addColumn<QString>("fnosToken");
        QTest::addColumn<bool>("expected");
        const QString none;
        QTest::newRow("plain server") << "http://192.168.1.5:8080" << none << none << false;
        QTest::newRow("NAS id") << "http://192.168.1.5:8080" << "mynas" << none << true;
        QTest::newRow("blank NAS id") << "http://192.168.1.5:8080" << "  " << none << false;
        QTest::newRow("relay base URL") << "https://x.relay-two.example/app/velorune" << none << none << true;
        QTest::newRow("NAS token only") << "http://192.168.1.5:8080" << none << "tok" << true;
        // "" is not null, so the token reaches the record as present but empty and must still
        // count as no token.
        QTest::newRow("empty NAS token") << "http://192.168.1.5:8080" << none << "" << false;
    }

    void isFnos()
    {
        QFETCH(QString, baseUrl);
        QFETCH(QString, fnosId);
        QFETCH(QString, fnosToken);
        QFETCH(bool, expected);
        const ServerConfig config{
            .baseUrl = baseUrl, .fnosToken = optionalText(fnosToken), .fnosId = optionalText(fnosId)};
        QCOMPARE(config.isFnos(), expected);
    }

    // The rows fix the order of the checks: tunnel first, then relay, then IPv6 literal, then LAN
    // host, with ipv4Direct for the rest.
    void connectionMode_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("p2p");
        QTest::addColumn<bool>("relayMode");
        QTest::addColumn<FnosConnectionMode>("expected");
        const QString none;
        using M = FnosConnectionMode;
        QTest::newRow("on the tunnel") << "http://127.0.0.1:40000" << "http://127.0.0.1:40000" << false << M::p2p;
        // The ports differ (40001 and 40000) and the relay flag is set, yet the result is p2p:
        // with a tunnel present, a loopback base is enough, and this is decided before relay mode.
        QTest::newRow("loopback while a tunnel is up") << "http://127.0.0.1:40001" << "http://127.0.0.1:40000" << true
                                                       << M::p2p;
        // A tunnel address alone does not mean p2p; the base URL has to point at loopback.
        QTest::newRow("tunnel up, LAN base") << "http://192.168.1.5:8080" << "http://127.0.0.1:40000" << false << M::lan;
        // The flag outranks the private address, which would otherwise give lan.
        QTest::newRow("relay mode flag") << "http://192.168.1.5:8080" << none << true << M::relay;
        QTest::newRow("relay domain in base") << "https://x.relay-one.example/app/velorune" << none << false << M::relay;
        QTest::newRow("IPv6 literal") << "http://[fd00::1]:8080" << none << false << M::ipv6Direct;
        // isLanHost() accepts ::1, so this row fails if the LAN check is moved ahead of the IPv6
        // check.
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080" << none << false << M::ipv6Direct;
        QTest::newRow("172.32 is public") << "http://172.32.0.1" << none << false << M::ipv4Direct;
        QTest::newRow("172.16 is private") << "http://172.16.0.1" << none << false << M::lan;
        QTest::newRow(".local name") << "http://printer.local:8080" << none << false << M::lan;
        QTest::newRow("localhost") << "http://LOCALHOST:8080" << none << false << M::lan;
        QTest::newRow("public name") << "https://music.example.com" << none << false << M::ipv4Direct;
        // A base without a usable host falls through to ipv4Direct and does not throw.
        QTest::newRow("unparsable base") << "" << none << false << M::ipv4Direct;
    }

    void connectionMode()
    {
        QFETCH(QString, baseUrl);
        QFETCH(QString, p2p);
        QFETCH(bool, relayMode);
        QFETCH(FnosConnectionMode, expected);
        const ServerConfig config{.baseUrl = baseUrl, .p2pBaseUrl = optionalText(p2p), .isRelayMode = relayMode};
        QCOMPARE(config.connectionMode(), expected);
        QCOMPARE(config.isLan(), expected == FnosConnectionMode::lan);
    }

    // The two answers are independent: the token makes the server count as fnos but leaves the
    // mode to the address.
    void nasTokenOnLanIsFnosAndLan()
    {
        const ServerConfig config{.baseUrl = QStringLiteral("http://192.168.1.5:5666"), .fnosToken = QStringLiteral("t")};
        QVERIFY(config.isFnos());
        QCOMPARE(config.connectionMode(), FnosConnectionMode::lan);
    }

    // The argument is a bare host without port or brackets, as in ::1.
    void isLanHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("expected");
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("localhost upper") << "LocalHost" << true;
        QTest::newRow("loopback v4") << "127.0.0.1" << true;
        QTest::newRow("other loopback address") << "127.0.0.2" << false;
        QTest::newRow("loopback v6") << "::1" << true;
        QTest::newRow("other v6") << "fd00::1" << false;
        QTest::newRow(".local") << "Printer.LOCAL" << true;
        QTest::newRow("10/8") << "10.20.30.40" << true;
        QTest::newRow("192.168/16") << "192.168.0.1" << true;
        QTest::newRow("192.169") << "192.169.0.1" << false;
        // The private 172 block runs from 172.16 to 172.31. This row and the next three test both
        // ends and the first value outside each.
        QTest::newRow("172.16") << "172.16.0.1" << true;
        QTest::newRow("172.31") << "172.31.255.255" << true;
        QTest::newRow("172.15") << "172.15.0.1" << false;
        QTest::newRow("172.32") << "172.32.0.1" << false;
        // An address must have exactly four numeric parts; a leading 10 is not enough.
        QTest::newRow("three parts") << "10.0.0" << false;
        QTest::newRow("five parts") << "10.0.0.1.5" << false;
        QTest::newRow("non-numeric part") << "10.a.0.1" << false;
        QTest::newRow("public name") << "example.com" << false;
        QTest::newRow("empty") << "" << false;
    }

    void isLanHost()
    {
        QFETCH(QString, host);
        QFETCH(bool, expected);
        QCOMPARE(ServerConfig::isLanHost(host), expected);
    }

    void modeNames()
    {
        // The list is written by hand, so a new mode is not tested until it is added here.
        const QList<std::pair<FnosConnectionMode, QString>> names = {
            {FnosConnectionMode::lan, "lan"},         {FnosConnectionMode::ipv4Direct, "ipv4Direct"},
            {FnosConnectionMode::ipv6Direct, "ipv6Direct"}, {FnosConnectionMode::relay, "relay"},
            {FnosConnectionMode::p2p, "p2p"}};
        for (const auto& [mode, name] : names) {
            QCOMPARE(toName(mode), name);
            QCOMPARE(fnosConnectionModeFromName(name), std::optional(mode));
        }
        // Names match by exact case, and an unknown or null name gives no value instead of a
        // default mode.
        QCOMPARE(fnosConnectionModeFromName(QStringLiteral("LAN")), std::nullopt);
        QCOMPARE(fnosConnectionModeFromName(QString()), std::nullopt);
    }

    void copyWith()
    {
        // Every optional field has a value, so a copy that loses one shows up as none in
        // fieldsOf().
        const ServerConfig original{.baseUrl = QStringLiteral("http://a"),
                                    .internalBaseUrl = QStringLiteral("http://a"),
                                    .externalBaseUrl = QStringLiteral("https://b"),
                                    .p2pBaseUrl = QStringLiteral("http://127.0.0.1:40000"),
                                    .isRelayMode = false,
                                    .fnosToken = QStringLiteral("tok"),
                                    .fnosId = QStringLiteral("nas"),
                                    .isConfigured = true,
                                    .serverIdentity = QStringLiteral("id")};

        // An empty change set must give back the same fields.
        QCOMPARE(fieldsOf(original.copyWith({})), fieldsOf(original));

        // Changes two fields; the comparison of the full list proves that the other seven are
        // carried over.
        const ServerConfig moved = original.copyWith({.baseUrl = QStringLiteral("https://b"), .isRelayMode = true});
        QStringList expected = fieldsOf(original);
        expected[0] = QStringLiteral("https://b");
        expected[4] = QStringLiteral("relay");
        QCOMPARE(fieldsOf(moved), expected);

        // A clear flag wins over a value given with it.
        const ServerConfig cleared = original.copyWith(
            {.p2pBaseUrl = QStringLiteral("http://127.0.0.1:1"), .clearP2PBaseUrl = true,
             .fnosToken = QStringLiteral("new"), .clearFnosToken = true});
        QVERIFY(!cleared.p2pBaseUrl);
        QVERIFY(!cleared.fnosToken);
        // Clearing the token must leave the id beside it alone.
        QCOMPARE(cleared.fnosId, original.fnosId);

        // Without its clear flag, a given token replaces the old one, and the unnamed tunnel
        // address stays.
        const ServerConfig renewed = original.copyWith({.fnosToken = QStringLiteral("new")});
        QCOMPARE(renewed.fnosToken, std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(renewed.p2pBaseUrl, original.p2pBaseUrl);
    }
};

#include "server_config_test.moc"
VELORUNE_TEST_CLASS(ServerConfigTest)
