// The start-up load: reading and repairing the stored server keys, the
// built-in default, the P2P clean-up, the candidate order and the start-up
// probe.

#include "config_controller_fixture.h"
#include "core/config/server_url.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using Keys = velorune::ServerConfigKeys;

// Makes the map type known to Qt's meta-type system, so the seed column of the data table can hold
// it and QFETCH can read it back.
Q_DECLARE_METATYPE(velorune::PreferenceMap)

namespace {

const QString kLan = QStringLiteral("http://192.168.1.5:8080");
const QString kPublic = QStringLiteral("https://music.example.com");
const QString kAlt = QStringLiteral("http://10.0.0.2");
const QString kRelayOne = QStringLiteral("https://mynas.relay-one.test/app/velorune");
const QString kRelayTwo = QStringLiteral("https://mynas.relay-two.test/app/velorune");
// The rows below pin how loopback ports are told apart: 40000 counts as a left-over tunnel
// endpoint, while 32767 and the default's port 9 are ordinary addresses.
const QString kTunnel = QStringLiteral("http://127.0.0.1:40000");
const QString kLowLoopback = QStringLiteral("http://127.0.0.1:32767");
const QString kDefault = QStringLiteral("http://127.0.0.1:9");

// Builds an expected identity with the production function, so the tests pin which URLs go into an
// identity and not how it is spelled. The data function calls this before a test body has built
// its fixture, so the test defaults are installed here for the length of the call.
QString identityOf(const QStringList& urls)
{
    const ScopedServerDefaults defaults(testServerDefaults());
    return serverIdentityForUrls(urls);
}

// Maps a missing value to "", because the table columns are plain strings and use "" for none.
QString orNone(const std::optional<QString>& value)
{
    return value.value_or(QString());
}

} // namespace

// Each test seeds the preferences, lets the fixture run the load, and then compares three things:
// the returned config, what the preferences hold afterwards, and which probes went out. Most tests
// script the probe answers through ScriptedValidator; the two that use dead addresses pass no
// validator and probe over the network.
class ServerConfigLoadTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. The log is shared between them, and some tests
    // count its lines exactly.
    void init() { DiagLog::clear(); }

    void loadsFromTheStoredKeys_data()
    {
        QTest::addColumn<PreferenceMap>("seed");
        // The addresses that answer the scripted probe. With an empty list no candidate answers,
        // so the row shows what the load picks from the stored values alone.
        QTest::addColumn<QStringList>("healthy");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("internal"); // "" for none
        QTest::addColumn<QString>("external");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("relay");
        // Compared as a whole list with the recorded calls, so a missing, extra, repeated or
        // reordered probe fails the row.
        QTest::addColumn<QStringList>("probes");
        QTest::addColumn<QString>("storedActive"); // "server_active_base_url" afterwards

        // The fixture's marker for a key that does not exist, which keeps it apart from a key that
        // holds an empty string.
        const QString absent = QStringLiteral("<absent>");
        QTest::newRow("nothing stored: the default, not probed")
            << PreferenceMap{} << QStringList{} << kDefault << "" << "" << identityOf({kDefault}) << false << false
            << QStringList{} << absent;
        // A wrong scheme, a blank value and a URL without a host are all skipped. The stored relay
        // flag is true, yet the config reports false, because nothing usable is left for it to
        // describe.
        QTest::newRow("unusable addresses count as absent")
            << PreferenceMap{{Keys::baseUrl, QStringLiteral("ftp://x")},
                             {Keys::internalBaseUrl, QStringLiteral("  ")},
                             {Keys::externalBaseUrl, QStringLiteral("http://")},
                             {Keys::isRelayMode, true}}
            << QStringList{} << kDefault << "" << "" << identityOf({kDefault}) << false << false << QStringList{}
            << absent;
        QTest::newRow("internal falls back to the base key")
            << PreferenceMap{{Keys::baseUrl, QStringLiteral(" http://192.168.1.5:8080/ ")}} << QStringList{} << kLan
            << kLan << "" << identityOf({kLan}) << true << false << QStringList{kLan} << absent;
        // No candidate answers, so the active address stays in use. Its stored text keeps the
        // trailing slash, which shows that cleaning alone causes no write. A stored identity is
        // trimmed and kept instead of being computed from the URLs.
        QTest::newRow("active first, then internal and external")
            << PreferenceMap{{Keys::activeBaseUrl, kAlt + QStringLiteral("/")},
                             {Keys::internalBaseUrl, kLan},
                             {Keys::externalBaseUrl, kPublic},
                             {Keys::identity, QStringLiteral(" stored-id ")}}
            << QStringList{} << kAlt << kLan << kPublic << "stored-id" << true << false
            << QStringList{kAlt, kLan, kPublic} << kAlt + QStringLiteral("/");
        // The host mynas equals the NAS id. That address is still probed first, but it is left out
        // of the identity and is not used as the base URL when no probe succeeds; the internal
        // address takes its place. The stored active key is left alone.
        QTest::newRow("a NAS id adds its relay URLs and drops the bare id host")
            << PreferenceMap{{Keys::activeBaseUrl, QStringLiteral("http://mynas:5666")},
                             {Keys::internalBaseUrl, kLan},
                             {Keys::fnosId, QStringLiteral("mynas")}}
            << QStringList{} << kLan << kLan << "" << identityOf({kLan, kRelayOne, kRelayTwo}) << true << false
            << QStringList{QStringLiteral("http://mynas:5666"), kLan, kRelayOne, kRelayTwo}
            << "http://mynas:5666";
        // The id alone is enough to count as configured. The relay flag stays false although the
        // base is a relay URL, since no flag was stored and no probe answered to change it.
        QTest::newRow("only a NAS id")
            << PreferenceMap{{Keys::fnosId, QStringLiteral("mynas")}} << QStringList{} << kRelayOne << "" << ""
            << identityOf({kRelayOne, kRelayTwo}) << true << false << QStringList{kRelayOne, kRelayTwo} << absent;
        // A successful probe changes the base URL, the relay flag and the stored active key
        // together. The identity still covers all three candidates, so moving between addresses of
        // one server does not change it.
        QTest::newRow("moves to the relay that answers")
            << PreferenceMap{{Keys::activeBaseUrl, kLan},
                             {Keys::internalBaseUrl, kLan},
                             {Keys::fnosId, QStringLiteral("mynas")},
                             {Keys::isRelayMode, false}}
            << QStringList{kRelayTwo} << kRelayTwo << kLan << "" << identityOf({kLan, kRelayOne, kRelayTwo}) << true
            << true << QStringList{kLan, kRelayOne, kRelayTwo} << kRelayTwo;
        // The reverse move clears the relay flag. The second relay is probed as well, although the
        // LAN address before it in the list answers.
        QTest::newRow("moves from the relay to the LAN address that answers")
            << PreferenceMap{{Keys::activeBaseUrl, kRelayOne},
                             {Keys::internalBaseUrl, kLan},
                             {Keys::fnosId, QStringLiteral("mynas")},
                             {Keys::isRelayMode, true}}
            << QStringList{kLan} << kLan << kLan << "" << identityOf({kRelayOne, kLan, kRelayTwo}) << true << false
            << QStringList{kRelayOne, kLan, kRelayTwo} << kLan;
        // Active and internal are the same address once the slash is gone, so one probe goes out.
        // The public address is marked healthy but is not stored, so it is never asked. The slash
        // left in the active key proves that no write took place.
        QTest::newRow("first choice answers: nothing is written")
            << PreferenceMap{{Keys::activeBaseUrl, kLan + QStringLiteral("/")}, {Keys::internalBaseUrl, kLan}}
            << QStringList{kLan, kPublic} << kLan << kLan << "" << identityOf({kLan}) << true << false
            << QStringList{kLan} << kLan + QStringLiteral("/");
        // The active key is rewritten here although no probe answered: the clean-up itself
        // replaces the tunnel with the first remaining candidate. The identity contains no tunnel
        // and is therefore kept.
        QTest::newRow("a stored tunnel endpoint is dropped")
            << PreferenceMap{{Keys::baseUrl, kTunnel},
                             {Keys::activeBaseUrl, kTunnel},
                             {Keys::internalBaseUrl, kLan},
                             {Keys::identity, QStringLiteral("stored-id")}}
            << QStringList{} << kLan << kLan << "" << "stored-id" << true << false << QStringList{kLan} << kLan;
        QTest::newRow("a loopback port of 32767 is no tunnel")
            << PreferenceMap{{Keys::activeBaseUrl, kLowLoopback}, {Keys::internalBaseUrl, kLan}} << QStringList{}
            << kLowLoopback << kLan << "" << identityOf({kLowLoopback, kLan}) << true << false
            << QStringList{kLowLoopback, kLan} << kLowLoopback;
        // Unlike an empty store, stored tunnel entries still count as a configured server. The
        // default is therefore probed and written to the active key, and the identity built from
        // the tunnel is computed anew.
        QTest::newRow("only tunnel entries: the default, configured")
            << PreferenceMap{{Keys::baseUrl, kTunnel},
                             {Keys::activeBaseUrl, kTunnel},
                             {Keys::identity, identityOf({kTunnel})}}
            << QStringList{} << kDefault << "" << "" << identityOf({kDefault}) << true << false
            << QStringList{kDefault} << kDefault;
        // None of the address keys holds a tunnel; only the identity does. The repair shows in the
        // active key, which is now written, while the row with just a base key leaves it absent.
        QTest::newRow("a tunnel inside the identity triggers the repair")
            << PreferenceMap{{Keys::internalBaseUrl, kLan},
                             {Keys::identity, identityOf({QStringLiteral("http://[::1]:45000"), kLan})}}
            << QStringList{} << kLan << kLan << "" << identityOf({kLan}) << true << false << QStringList{kLan}
            << kLan;
    }

    void loadsFromTheStoredKeys()
    {
        QFETCH(PreferenceMap, seed);
        QFETCH(QStringList, healthy);
        QFETCH(QString, baseUrl);
        QFETCH(QString, internal);
        QFETCH(QString, external);
        QFETCH(QString, identity);
        QFETCH(bool, configured);
        QFETCH(bool, relay);
        QFETCH(QStringList, probes);
        QFETCH(QString, storedActive);

        // Shared with the fixture, so the test can still read the recorded calls after the load.
        const auto validator = std::make_shared<ScriptedValidator>(healthy);
        ControllerFixture f(seed, validator);
        const ServerConfig config = f.loaded();

        QCOMPARE(config.baseUrl, baseUrl);
        QCOMPARE(orNone(config.internalBaseUrl), internal);
        QCOMPARE(orNone(config.externalBaseUrl), external);
        QCOMPARE(orNone(config.serverIdentity), identity);
        QCOMPARE(config.isConfigured, configured);
        QCOMPARE(config.isRelayMode, relay);
        // Loading leaves the P2P address unset, whatever was stored.
        QVERIFY(!config.p2pBaseUrl);
        QCOMPARE(validator->calls, probes);
        // Compares the raw stored text and not a cleaned URL, so an unwanted rewrite shows up as a
        // lost trailing slash.
        QCOMPARE(f.stored(Keys::activeBaseUrl), storedActive);
        // The two active keys are always written together.
        if (seed.value(Keys::activeBaseUrl) != PreferenceValue(storedActive) && storedActive != QLatin1String("<absent>"))
            QCOMPARE(f.stored(Keys::baseUrl), storedActive);
    }

    // Mixes tunnel addresses with values that only need trimming, to show that one repair removes,
    // replaces or cleans each key as needed.
    void repairRewritesEveryServerKey()
    {
        // Nothing is healthy, so the changes checked below come from the repair and not from a
        // successful probe.
        const auto validator = std::make_shared<ScriptedValidator>();
        ControllerFixture f({{Keys::baseUrl, kTunnel},
                             {Keys::activeBaseUrl, kTunnel},
                             {Keys::internalBaseUrl, kTunnel},
                             {Keys::externalBaseUrl, kPublic + QStringLiteral("/")},
                             {Keys::identity, identityOf({kTunnel, kPublic})},
                             {Keys::fnosId, QStringLiteral(" mynas ")},
                             {Keys::isRelayMode, true}},
                            validator, {{Keys::fnosToken, QStringLiteral("nas-token")}});
        const ServerConfig config = f.loaded();

        // What is left once the tunnels are gone: the external address, then the two relay URLs
        // derived from the trimmed NAS id. The first becomes the base and all three form the new
        // identity.
        const QStringList list{kPublic, kRelayOne, kRelayTwo};
        QCOMPARE(config.baseUrl, kPublic);
        QCOMPARE(f.stored(Keys::baseUrl), kPublic);
        QCOMPARE(f.stored(Keys::activeBaseUrl), kPublic);
        QCOMPARE(f.stored(Keys::identity), identityOf(list));
        // The stored flag survives the repair even though the base is now the public address.
        QCOMPARE(f.preferences->getBool(Keys::isRelayMode), std::optional(true));
        QCOMPARE(f.stored(Keys::fnosId), QStringLiteral("mynas"));
        // The internal key held nothing but a tunnel, so it is removed and not left blank.
        QCOMPARE(f.stored(Keys::internalBaseUrl), QStringLiteral("<absent>"));
        QCOMPARE(f.stored(Keys::externalBaseUrl), kPublic);
        // The token was seeded in the secure storage. The repair must leave it there and must not
        // copy it into the preferences.
        QCOMPARE(f.storedToken(), std::optional(QStringLiteral("nas-token")));
        QVERIFY(!f.preferences->containsKey(Keys::fnosToken));
        QCOMPARE(config.fnosToken, std::optional(QStringLiteral("nas-token")));
        // value(0) gives an empty string if no probe was made, so the comparison fails cleanly
        // instead of reading past the end of the list.
        QCOMPARE(validator->tokens.value(0), QStringLiteral("nas-token"));
    }

    // Runs the load with real requests. The dead address sits in three keys but is one candidate,
    // hence the single failure line at the end.
    void startsOnTheEndpointThatAnswers()
    {
        const auto live = startServer(QStringLiteral("/app/velorune"));
        const QString dead = deadBaseUrl();
        ControllerFixture f({{Keys::baseUrl, dead},
                             {Keys::activeBaseUrl, dead},
                             {Keys::internalBaseUrl, dead},
                             {Keys::externalBaseUrl, live->baseUrl()},
                             {Keys::identity, QStringLiteral("stored-id")}});
        const ServerConfig config = f.loaded();

        QCOMPARE(config.baseUrl, live->baseUrl());
        QCOMPARE(f.stored(Keys::baseUrl), live->baseUrl());
        QCOMPARE(f.stored(Keys::activeBaseUrl), live->baseUrl());
        // Moving to another address of the same server must not change its identity.
        QCOMPARE(f.stored(Keys::identity), QStringLiteral("stored-id"));
        QCOMPARE(healthChecks(*live), 1);
        QCOMPARE(logLines(QStringLiteral("network"), QStringLiteral("server_probe_failed")).size(), 1);
    }

    void nothingAnswersKeepsTheFirstChoice()
    {
        const QString dead = deadBaseUrl();
        ControllerFixture f({{Keys::activeBaseUrl, dead}, {Keys::internalBaseUrl, dead}});
        const ServerConfig config = f.loaded();
        QCOMPARE(config.baseUrl, dead);
        QVERIFY(config.isConfigured);
        // The seeded keys do not count here, so an empty list means the load wrote nothing, not
        // even the missing base key.
        QCOMPARE(f.preferences->persistedKeys(), QStringList());
    }

    void nasTokenMovesOutOfThePreferences_data()
    {
        QTest::addColumn<QString>("secret");  // already in the secure storage; "" for none
        QTest::addColumn<QString>("expected");

        QTest::newRow("moved to the secure storage") << "" << "old-token";
        QTest::newRow("the secure storage's token wins") << "new-token" << "new-token";
    }

    void nasTokenMovesOutOfThePreferences()
    {
        QFETCH(QString, secret);
        QFETCH(QString, expected);

        QHash<QString, QString> secrets;
        // Leaves the entry out altogether for "", so the first row tests a missing secret and not
        // an empty one.
        if (!secret.isEmpty())
            secrets.insert(Keys::fnosToken, secret);
        const auto validator = std::make_shared<ScriptedValidator>();
        // The spaces around the token must be gone by the time it reaches the config, the secure
        // storage and the probe.
        ControllerFixture f({{Keys::internalBaseUrl, kLan}, {Keys::fnosToken, QStringLiteral(" old-token ")}},
                            validator, secrets);
        const ServerConfig config = f.loaded();

        QCOMPARE(config.fnosToken, std::optional(expected));
        QCOMPARE(f.storedToken(), std::optional(expected));
        // Holds in both rows: the old copy is deleted even when the secure storage already had a
        // token of its own.
        QVERIFY(!f.preferences->containsKey(Keys::fnosToken));
        // The one candidate is probed with the final token, so the move has to be settled before
        // the probe starts.
        QCOMPARE(validator->tokens, QStringList{expected});
    }

    void unreadableSecureStorageLeavesTheTokenWhereItIs()
    {
        const auto validator = std::make_shared<ScriptedValidator>();
        ControllerFixture f({{Keys::internalBaseUrl, kLan}, {Keys::fnosToken, QStringLiteral("old-token")}},
                            validator);
        // Armed after the fixture is built and before the load, so that the failure hits the
        // load's own read of the token.
        f.secureStorage->failNextOperation();
        const ServerConfig config = f.loaded();

        // The session still gets the token from the preferences, and that copy is kept: deleting
        // it after a failed read could lose the only one.
        QCOMPARE(config.fnosToken, std::optional(QStringLiteral("old-token")));
        QCOMPARE(f.stored(Keys::fnosToken), QStringLiteral("old-token"));
        QCOMPARE(logLines(QStringLiteral("config"), QStringLiteral("fnos_token_read_failed")).size(), 1);
    }
};

#include "server_config_load_test.moc"
VELORUNE_TEST_CLASS(ServerConfigLoadTest)
