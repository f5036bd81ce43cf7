// Changing the server: new addresses (probe, NAS resolution, same or other
// server, profile snapshot), one checked address, a saved account's server and
// a new NAS token.

#include "config_controller_fixture.h"
#include "core/config/server_health_check_exception.h"
#include "core/config/server_url.h"
#include "features/auth/data/auth_session_store.h"
#include "features/settings/data/server_profiles_store.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;
using Keys = velorune::ServerConfigKeys;
using standin::Fault;

namespace {

// Same text as the fallback in ControllerFixture::stored(), so comparing a key with it asserts
// that the key is not set at all, as opposed to set to an empty string.
const QString kAbsent = QStringLiteral("<absent>");

// The error text of a failed task of type E; "" when it succeeded.
template<class E>
QString failureOf(QCoro::Task<void>& task)
{
    // Only E is caught. An exception of another type leaves this helper and fails the test, so the
    // caller checks the error's type as well as its text. An E with an empty message would look
    // like success.
    try {
        awaitTask(task);
    } catch (const E& e) {
        return e.message();
    }
    return {};
}

// The profiles saved in preferences. With the key missing, stored() gives its fallback text, which
// is no JSON, and the result is an empty array rather than an error.
QJsonArray storedProfiles(const ControllerFixture& f)
{
    return QJsonDocument::fromJson(f.stored(ServerProfilesStore::profilesKey).toUtf8()).array();
}

} // namespace

// Drives the controller's four ways of changing the server or its token and compares three places
// afterwards: the published configuration, the preferences and the secure storage. Most tests
// finish the start-up load first, because that load may publish and probe by itself and would blur
// what the change did. Real servers are used where HTTP behaviour matters, the scripted validator
// where the list and order of probed URLs matter.
class ServerConfigAddressesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so a count of log lines
    // covers the current run alone.
    void init() { DiagLog::clear(); }

    // A first set-up with two addresses of which one answers. Both addresses are kept in their
    // slots, and the one that answered becomes the base URL.
    void storesTheAddressesAndTheWinner()
    {
        // The live server sits under a path prefix and the dead one is a port whose server has
        // stopped, so the external address can be the only winner.
        const auto live = startServer(QStringLiteral("/app/velorune"));
        const QString dead = deadBaseUrl();
        ControllerFixture f;
        QVERIFY(!f.loaded().isConfigured);

        // The spaces and the final slash must be gone before anything is stored: the checks below
        // expect exactly the text of `dead`, without either.
        auto setting = f.controller()->setServerAddresses(QStringLiteral(" ") + dead + QStringLiteral("/ "),
                                                          live->baseUrl(), QStringLiteral("nas-token"));
        awaitTask(setting);

        const ServerConfig config = f.published();
        QCOMPARE(config.baseUrl, live->baseUrl());
        // An address that failed its probe is still kept as the internal one. It may answer later,
        // for example once the device is back on that network.
        QCOMPARE(config.internalBaseUrl, std::optional(dead));
        QCOMPARE(config.externalBaseUrl, std::optional(live->baseUrl()));
        // The identity covers both addresses, not just the winner, so it does not depend on which
        // endpoint happened to answer.
        QCOMPARE(config.serverIdentity, std::optional(serverIdentityForUrls({dead, live->baseUrl()})));
        QCOMPARE(config.fnosToken, std::optional(QStringLiteral("nas-token")));
        QVERIFY(config.isConfigured);
        QVERIFY(!config.isRelayMode);

        // The winner is written under two keys, the base URL and the active base URL. Later tests
        // expect a failover to update the same pair.
        QCOMPARE(f.stored(Keys::baseUrl), live->baseUrl());
        QCOMPARE(f.stored(Keys::activeBaseUrl), live->baseUrl());
        QCOMPARE(f.stored(Keys::internalBaseUrl), dead);
        QCOMPARE(f.stored(Keys::externalBaseUrl), live->baseUrl());
        QCOMPARE(f.stored(Keys::identity), *config.serverIdentity);
        // Relay mode is stored as an explicit false; a missing key would give an empty optional
        // and fail here.
        QCOMPARE(f.preferences->getBool(Keys::isRelayMode), std::optional(false));
        QCOMPARE(f.stored(Keys::fnosId), kAbsent);
        // The NAS token is a secret: secure storage only.
        QCOMPARE(f.storedToken(), std::optional(QStringLiteral("nas-token")));
        QVERIFY(!f.preferences->containsKey(Keys::fnosToken));
        // Nothing was stored before, so there is no profile to save.
        QVERIFY(!f.preferences->containsKey(ServerProfilesStore::profilesKey));
    }

    // With one candidate the caller gets the health check's own exception, which says why the
    // address failed. With several candidates there is no single cause, and the next test expects
    // a general StateError instead.
    void aSingleAddressPassesOnTheHealthCheckError()
    {
        const auto server = startServer();
        // A 401 whose plain-text body is "invalid token" has to be reported as a relay asking for
        // authentication, not as an ordinary bad status.
        server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"),
                         Fault{.status = 401, .body = QByteArray("invalid token"), .contentType = "text/plain"});
        // An address is already configured, so the test can tell "left alone" from "never set".
        // Nothing answers there, yet the load still publishes it.
        ControllerFixture f({{Keys::internalBaseUrl, QStringLiteral("http://127.0.0.1:9")}});
        f.loaded();
        // Taken after the load, so that keys written by the load itself do not count as a change
        // made by the refused address.
        const QStringList keysBefore = f.preferences->getKeys();

        auto setting = f.controller()->setServerAddresses(server->baseUrl(), std::nullopt);
        try {
            awaitTask(setting);
            QFAIL("the address was accepted");
        } catch (const ServerHealthCheckException& e) {
            // The exception carries the cause twice, as an enum value and as a status string; both
            // are checked because callers may use either.
            QCOMPARE(e.failure(), ServerHealthCheckFailure::fnosRelayAuthRequired);
            QCOMPARE(e.status(), std::optional(QStringLiteral("fnos_relay_auth_required")));
        }
        QCOMPARE(f.published().baseUrl, QStringLiteral("http://127.0.0.1:9"));
        QCOMPARE(f.stored(Keys::internalBaseUrl), QStringLiteral("http://127.0.0.1:9"));
        // This compares key names only, which is why the value of the internal address is checked
        // separately above.
        QCOMPARE(f.preferences->getKeys(), keysBefore);
    }

    // All candidates fail: the call ends in an error, the published configuration stays
    // unconfigured and no preference is written.
    void noAddressAnsweringIsAStateError()
    {
        ControllerFixture f;
        f.loaded();
        // The added path keeps the two candidates different even if both calls are handed the same
        // port. Two equal URLs could count as one address and lead to the single-address error.
        auto setting = f.controller()->setServerAddresses(deadBaseUrl(), deadBaseUrl() + QStringLiteral("/other"));
        QCOMPARE(failureOf<StateError>(setting), QStringLiteral("No configured server address passed the health check."));
        QVERIFY(!f.published().isConfigured);
        QVERIFY(f.preferences->getKeys().isEmpty());
    }

    // An empty cell stands for an address that was not given. The password rows cover both slots,
    // since each address has to be checked by itself.
    void anInvalidAddressIsAnArgumentError_data()
    {
        QTest::addColumn<QString>("internal");
        QTest::addColumn<QString>("external");
        QTest::addColumn<QString>("error");
        const QString invalid = QStringLiteral("Server URL must be an http(s) URL with a host.");
        const QString userInfo = QStringLiteral("Server address must not contain a user name or password.");
        QTest::newRow("other scheme") << "ftp://nas" << "" << invalid;
        // Addresses are stored and logged in the clear: no password goes in.
        QTest::newRow("password in the internal address") << "http://bob:pw@127.0.0.1:9" << "" << userInfo;
        QTest::newRow("password in the external address") << "" << "https://bob:pw@nas.example" << userInfo;
    }
    // Malformed input is rejected as an ArgumentError, a different type from the StateError for
    // addresses that are well formed but do not answer. The empty key list shows that the refusal
    // comes before any write.
    void anInvalidAddressIsAnArgumentError()
    {
        QFETCH(QString, internal);
        QFETCH(QString, external);
        QFETCH(QString, error);
        ControllerFixture f;
        f.loaded();
        // Turns the empty cells into std::nullopt, so a row tests its one bad address and not a
        // blank second one.
        const auto optional = [](const QString& text) { return text.isEmpty() ? std::nullopt : std::optional(text); };
        auto setting = f.controller()->setServerAddresses(optional(internal), optional(external));
        QCOMPARE(failureOf<ArgumentError>(setting), error);
        QVERIFY(f.preferences->getKeys().isEmpty());
    }

    // A blank string and a missing address are treated alike. When neither slot has content, the
    // default server from the fixture's defaults becomes the sole candidate, and it is
    // health-checked like any other.
    void bothBlankProbesTheDefaultServer()
    {
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{QStringLiteral("http://127.0.0.1:9")});
        ControllerFixture f({}, validator);
        f.loaded();
        auto setting = f.controller()->setServerAddresses(QStringLiteral(" "), std::nullopt);
        awaitTask(setting);
        // The calls are not cleared after the load, so this single entry also proves that loading
        // empty preferences probes nothing.
        QCOMPARE(validator->calls, QStringList{QStringLiteral("http://127.0.0.1:9")});
        QCOMPARE(f.published().baseUrl, QStringLiteral("http://127.0.0.1:9"));
        QVERIFY(f.published().isConfigured);
    }

    // One address in common with the stored ones is enough to count as the same server. Identity
    // and NAS token then survive, and no profile is saved because no server is being left.
    void theSameServerKeepsItsIdentityAndToken()
    {
        const auto lan = startServer();
        const auto wan = startServer(QStringLiteral("/app/velorune"));
        // Late at start-up, so the load stays on the active endpoint.
        lan->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), Fault{.delay = 300ms, .times = 1});
        // The stored identity is a plain label that is not computed from the URLs, so a
        // recalculated identity would show up as a difference.
        ControllerFixture f({{Keys::activeBaseUrl, wan->baseUrl()},
                             {Keys::internalBaseUrl, lan->baseUrl()},
                             {Keys::externalBaseUrl, wan->baseUrl()},
                             {Keys::identity, QStringLiteral("server-one")}},
                            fastValidator(), {{Keys::fnosToken, QStringLiteral("kept-token")}});
        f.loaded();
        const ServerConfig before = f.published();
        QCOMPARE(before.baseUrl, wan->baseUrl());
        // Drops the requests of the start-up probes, so that the first health check found on the
        // LAN server below belongs to the address change.
        lan->clearRequests();
        wan->clearRequests();

        // The same internal address with a new external one: the same server.
        const auto other = startServer();
        // No token is passed. For the same server that means "keep the stored one", while in
        // anotherServerSavesTheOneBeingLeft the same omission ends with the token removed.
        auto setting = f.controller()->setServerAddresses(lan->baseUrl(), other->baseUrl());
        awaitTask(setting);

        const ServerConfig config = f.published();
        QCOMPARE(config.serverIdentity, std::optional(QStringLiteral("server-one")));
        QCOMPARE(config.fnosToken, std::optional(QStringLiteral("kept-token")));
        QCOMPARE(config.externalBaseUrl, std::optional(other->baseUrl()));
        // The probes run side by side: the winner may answer before the LAN
        // check has even reached its server.
        QTRY_VERIFY_WITH_TIMEOUT(!lan->requestsTo(QStringLiteral("/healthz")).isEmpty(), 5000);
        // A plain LAN address is no relay: the kept token is not sent to it.
        QCOMPARE(lan->requestsTo(QStringLiteral("/healthz")).first().header(QStringLiteral("X-Fnos-Token")),
                 QString());
        QCOMPARE(f.storedToken(), std::optional(QStringLiteral("kept-token")));
        QVERIFY(!f.preferences->containsKey(ServerProfilesStore::profilesKey));
    }

    // The probe order for an unchanged server: the active endpoint goes to the front even when the
    // caller lists it second.
    void theSameServerKeepsItsNasIdAndPrefersTheActiveEndpoint()
    {
        const QString lan = QStringLiteral("http://192.168.1.5:8080");
        const QString alt = QStringLiteral("http://10.0.0.2");
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{alt});
        // The active endpoint is stored in neither address slot, and only the internal address
        // will match the new list, so that match alone has to establish that the server is the
        // same.
        ControllerFixture f({{Keys::activeBaseUrl, alt},
                             {Keys::internalBaseUrl, lan},
                             {Keys::fnosId, QStringLiteral("mynas")}},
                            validator);
        QCOMPARE(f.loaded().baseUrl, alt);
        // Both endpoints are healthy now, so the order of preference decides the winner. If the
        // given order (lan, alt) were used, lan would win and the base URL would change.
        validator->healthy = {alt, lan};
        validator->calls.clear();

        // The same internal address: the same server.
        auto setting = f.controller()->setServerAddresses(lan, alt);
        awaitTask(setting);

        // The active endpoint is probed first, then the rest of the new list.
        QCOMPARE(validator->calls, (QStringList{alt, lan}));
        QCOMPARE(f.published().baseUrl, alt);
        // The NAS id is kept although neither address contains it; it comes from the stored
        // configuration of the same server.
        QCOMPARE(f.published().fnosId, std::optional(QStringLiteral("mynas")));
        QVERIFY(!f.preferences->containsKey(ServerProfilesStore::profilesKey));
    }

    // Leaving a server for another one first saves a profile of the old server together with its
    // signed-in account. The profile is split: public fields go to preferences, the session
    // secrets to secure storage.
    void anotherServerSavesTheOneBeingLeft()
    {
        const auto oldServer = startServer();
        const auto newServer = startServer(QStringLiteral("/app/velorune"));
        ControllerFixture f({{Keys::activeBaseUrl, oldServer->baseUrl()},
                             {Keys::internalBaseUrl, oldServer->baseUrl()},
                             {Keys::identity, QStringLiteral("old-server")}},
                            fastValidator(), {{Keys::fnosToken, QStringLiteral("old-nas-token")}});
        f.loaded();
        // Signs in on the old server, with the stored identity as the session's scope, so that the
        // snapshot has an account to save.
        const auto sessions = f.container.read(authSessionStoreProvider);
        const AuthSession session{
            .token = QStringLiteral("session-secret"),
            .username = QStringLiteral("alice"),
            .baseUrl = oldServer->baseUrl(),
            .serverScopeId = QStringLiteral("old-server"),
            .offlineCredential = QStringLiteral("offline-secret"),
            .lastOnlineValidatedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC),
        };
        awaitTask(sessions->write(session));

        // The old host and port are left out of the new list.
        auto setting = f.controller()->setServerAddresses(newServer->baseUrl(), oldServer->baseUrl());
        awaitTask(setting);

        const ServerConfig config = f.published();
        QCOMPARE(config.baseUrl, newServer->baseUrl());
        // The identity is that of the new URL alone. Had the old server's address stayed in the
        // list as external address, it would be part of the identity and this comparison would
        // fail.
        QCOMPARE(config.serverIdentity, std::optional(serverIdentityForUrls({newServer->baseUrl()})));
        QCOMPARE(config.fnosToken, std::optional<QString>()); // another server's token is not carried over
        QCOMPARE(f.storedToken(), std::optional<QString>());

        const QJsonArray profiles = storedProfiles(f);
        QCOMPARE(profiles.size(), 1);
        const QJsonObject profile = profiles.first().toObject();
        // The profile takes the old server's identity as its id, and the same id names the secure
        // storage entry read below.
        QCOMPARE(profile.value(QStringLiteral("id")).toString(), QStringLiteral("old-server"));
        QCOMPARE(profile.value(QStringLiteral("internalBaseUrl")).toString(), oldServer->baseUrl());
        QCOMPARE(profile.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
        // The fields must be present with a JSON null: a missing field reads as undefined, for
        // which isNull() is false.
        QVERIFY(profile.value(QStringLiteral("token")).isNull());
        QVERIFY(profile.value(QStringLiteral("offlineCredential")).isNull());
        // Both the session token and the offline credential contain the word "secret", so one
        // search through the raw text finds either of them, in whatever field it might turn up.
        QVERIFY(!f.stored(ServerProfilesStore::profilesKey).contains(QStringLiteral("secret")));
        const auto secret = awaitTask(f.secureStorage->read(ServerProfilesStore::secretKey(QStringLiteral("old-server"))));
        QVERIFY(secret);
        QVERIFY(secret->contains(QStringLiteral("session-secret")));
        QVERIFY(secret->contains(QStringLiteral("offline-secret")));
    }

    // Saving the old server's profile is best effort. If its write fails, the change of server
    // still goes through and the failure is only logged.
    void aFailingSnapshotDoesNotStopTheChange()
    {
        const auto oldServer = startServer();
        const auto newServer = startServer();
        // A value that is already there makes a difference visible between a failed write, which
        // keeps it, and a write that removed or replaced it.
        const QString kept = QStringLiteral("[]");
        ControllerFixture f({{Keys::internalBaseUrl, oldServer->baseUrl()},
                             {ServerProfilesStore::profilesKey, kept}});
        f.preferences->failWritesTo(ServerProfilesStore::profilesKey);
        f.loaded();

        auto setting = f.controller()->setServerAddresses(newServer->baseUrl(), std::nullopt);
        awaitTask(setting);
        QCOMPARE(f.published().baseUrl, newServer->baseUrl());
        QCOMPARE(f.stored(ServerProfilesStore::profilesKey), kept);
        // Exactly one line is expected: the failure is neither silent nor reported repeatedly. It
        // relies on init() having emptied the log.
        QCOMPARE(logLines(QStringLiteral("settings"), QStringLiteral("server_profile_snapshot_failed")).size(), 1);
    }

    // A typed NAS id goes to the relay query service, whose answer is turned into candidate URLs,
    // and these are then probed like ordinary addresses. Here two servers take part: one answers
    // the query, the other is the NAS that the answer points to.
    void aNasIdentifierIsResolvedToItsAddresses()
    {
        const auto relay = startServer();
        const auto nas = startServer(QStringLiteral("/app/velorune"));
        // A port with no listener, used for the HTTPS port and the `fn` entry below, so that the
        // plain HTTP address is the one that can win.
        const int closedPort = QUrl(deadBaseUrl()).port();
        const QJsonObject answer{
            {QStringLiteral("code"), 0},
            {QStringLiteral("data"),
             QJsonObject{{QStringLiteral("ipv4"), QJsonArray{QStringLiteral("127.0.0.1")}},
                         {QStringLiteral("port"),
                          QJsonObject{{QStringLiteral("httpPort"), int(nas->port())},
                                      {QStringLiteral("httpsPort"), closedPort}}},
                         {QStringLiteral("fn"), QJsonArray{QStringLiteral("127.0.0.1:%1").arg(closedPort)}}}},
        };
        relay->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/fn/con"),
                        Fault{.status = 200, .body = QJsonDocument(answer).toJson(QJsonDocument::Compact)});

        ControllerFixture f;
        // Replaces the empty relay settings that the fixture installed, for the rest of this test.
        // It is declared after the fixture and so is destroyed before it.
        const ScopedFnosRelaySettings relaySettings(FnosRelaySettings{
            .signPrefix = QStringLiteral("twelve-chars"),
            .signSuffix = QStringLiteral("four"),
            .keyOne = QString(30, QLatin1Char('a')),
            .keyTwo = QString(26, QLatin1Char('b')),
            .queryOrigins = {relay->origin()},
        });
        f.loaded();

        auto setting = f.controller()->setServerAddresses(QStringLiteral("mynas"), std::nullopt);
        awaitTask(setting);

        const ServerConfig config = f.published();
        // The answer holds just an address and a port. The application path must have been added
        // to them, since the server's base URL includes its prefix.
        QCOMPARE(config.baseUrl, nas->baseUrl());
        QCOMPARE(config.fnosId, std::optional(QStringLiteral("mynas")));
        // The internal slot keeps the id as it was typed, in URL form, while the base URL holds
        // the resolved address.
        QCOMPARE(config.internalBaseUrl, std::optional(QStringLiteral("http://mynas")));
        QVERIFY(!config.isRelayMode);
        QCOMPARE(relay->requestsTo(QStringLiteral("/api/v1/fn/con")).size(), 1);
        QCOMPARE(healthChecks(*nas), 1);
        // Every candidate was a loopback address; the bare id was never probed.
        QCOMPARE(config.serverIdentity,
                 std::optional(serverIdentityForUrls({nas->baseUrl(),
                                                      QStringLiteral("https://127.0.0.1:%1/app/velorune").arg(closedPort)})));
    }

    void aBareIdAsExternalAddressBecomesItsRelayUrl()
    {
        // The expected relay URL is made of the id, the primary relay domain of the test defaults
        // and the application path: "mynas" and "relay-one.test" give the host
        // mynas.relay-one.test.
        const QString lan = QStringLiteral("http://192.168.1.5:8080");
        const QString relayUrl = QStringLiteral("https://mynas.relay-one.test/app/velorune");
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{lan});
        ControllerFixture f({}, validator);
        f.loaded();

        // Without the relay service's constants the id resolves to its relay URL.
        auto setting = f.controller()->setServerAddresses(lan, QStringLiteral("mynas"));
        awaitTask(setting);

        // The internal address is probed before the relay URL. The secondary relay domain does not
        // appear: setting an address uses the primary one here.
        QCOMPARE(validator->calls, (QStringList{lan, relayUrl}));
        const ServerConfig config = f.published();
        QCOMPARE(config.baseUrl, lan);
        QCOMPARE(config.fnosId, std::optional(QStringLiteral("mynas")));
        // Unlike an id typed as the internal address, the external slot stores the full relay URL;
        // the id itself is kept under its own key.
        QCOMPARE(config.externalBaseUrl, std::optional(relayUrl));
        QCOMPARE(f.stored(Keys::externalBaseUrl), relayUrl);
        QCOMPARE(f.stored(Keys::fnosId), QStringLiteral("mynas"));
    }

    // Relay mode follows the endpoint that won, not the mere presence of a relay URL in the list.
    // The id is not given separately and has to be read from the relay host name.
    void aRelayWinnerSetsRelayMode()
    {
        const QString relayUrl = QStringLiteral("https://mynas.relay-one.test/app/velorune");
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{relayUrl});
        ControllerFixture f({}, validator);
        f.loaded();
        auto setting = f.controller()->setServerAddresses(QStringLiteral("http://192.168.1.5:8080"), relayUrl);
        awaitTask(setting);
        QCOMPARE(f.published().baseUrl, relayUrl);
        QVERIFY(f.published().isRelayMode);
        QCOMPARE(f.published().fnosId, std::optional(QStringLiteral("mynas")));
        QCOMPARE(f.preferences->getBool(Keys::isRelayMode), std::optional(true));
    }

    // --- one address, a saved account's server, the NAS token ----------------------

    void setBaseUrlChecksAndStoresOneAddress()
    {
        // setBaseUrl takes one address, which fills the internal slot and leaves the external one
        // empty. The trailing slash added below must not reach the stored value.
        const auto server = startServer(QStringLiteral("/app/velorune"));
        ControllerFixture f;
        f.loaded();
        auto setting = f.controller()->setBaseUrl(server->baseUrl() + QStringLiteral("/"), QStringLiteral("t"));
        awaitTask(setting);

        const ServerConfig config = f.published();
        QCOMPARE(config.baseUrl, server->baseUrl());
        QCOMPARE(config.internalBaseUrl, std::optional(server->baseUrl()));
        QCOMPARE(config.externalBaseUrl, std::optional<QString>());
        QCOMPARE(config.serverIdentity, std::optional(serverIdentityForUrls({server->baseUrl()})));
        QCOMPARE(config.fnosToken, std::optional(QStringLiteral("t")));
        QCOMPARE(config.fnosId, std::optional<QString>());
        QCOMPARE(f.storedToken(), std::optional(QStringLiteral("t")));
        // One request in total: the winner is not checked a second time before it is stored.
        QCOMPARE(healthChecks(*server), 1);
    }

    // A redirect reply is a failed health check. Accepting it would store an address that does not
    // itself serve the application, so nothing may be published or written.
    void setBaseUrlRefusesARedirect()
    {
        const auto server = startServer();
        server->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"),
                         Fault{.status = 302, .headers = {{"Location", "http://127.0.0.1:9/"}}});
        ControllerFixture f;
        f.loaded();
        auto setting = f.controller()->setBaseUrl(server->baseUrl());
        // Any message will do; what counts is that a ServerHealthCheckException was thrown, as
        // other types would escape from failureOf().
        QVERIFY(!failureOf<ServerHealthCheckException>(setting).isEmpty());
        QVERIFY(!f.published().isConfigured);
        QVERIFY(f.preferences->getKeys().isEmpty());
    }

    void switchingToASavedAccountNeedsNoHealthCheck_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("expected"); // "" for the identity of the URL

        // The spaces check that a given identity is trimmed before use. An identity of spaces
        // alone counts as none, and the one computed from the URL takes its place.
        QTest::newRow("given identity") << " saved-server " << "saved-server";
        QTest::newRow("blank identity") << "  " << "";
    }

    // Switching replaces the whole server configuration without a probe, so it works while the
    // saved server is unreachable. What belonged to the previous server has to go: external
    // address, relay mode, NAS id and NAS token.
    void switchingToASavedAccountNeedsNoHealthCheck()
    {
        QFETCH(QString, identity);
        QFETCH(QString, expected);

        const auto validator = std::make_shared<ScriptedValidator>(QStringList{QStringLiteral("http://192.168.1.5:8080")});
        // Fills each field that the switch must clear; left empty here, it would pass the checks
        // below without having been cleared.
        ControllerFixture f({{Keys::internalBaseUrl, QStringLiteral("http://192.168.1.5:8080")},
                             {Keys::externalBaseUrl, QStringLiteral("https://music.example.com")},
                             {Keys::fnosId, QStringLiteral("mynas")},
                             {Keys::isRelayMode, true}},
                            validator, {{Keys::fnosToken, QStringLiteral("nas")}});
        f.loaded();
        validator->calls.clear();

        // The address is normalised on the way in: scheme and host become lower case and the final
        // slash is dropped, giving the `url` below.
        auto switching = f.controller()->setServerAddressForSwitch(QStringLiteral("HTTP://Other.Example:8080/"), identity);
        awaitTask(switching);

        const QString url = QStringLiteral("http://other.example:8080");
        const ServerConfig config = f.published();
        QCOMPARE(config.baseUrl, url);
        QCOMPARE(config.internalBaseUrl, std::optional(url));
        QCOMPARE(config.externalBaseUrl, std::optional<QString>());
        QCOMPARE(config.serverIdentity, std::optional(expected.isEmpty() ? serverIdentityForUrls({url}) : expected));
        QVERIFY(!config.isRelayMode);
        QCOMPARE(config.fnosToken, std::optional<QString>());
        QCOMPARE(config.fnosId, std::optional<QString>());
        QVERIFY(validator->calls.isEmpty());
        // The keys are removed, not set to an empty string, or stored() would return that empty
        // string.
        QCOMPARE(f.stored(Keys::externalBaseUrl), kAbsent);
        QCOMPARE(f.stored(Keys::fnosId), kAbsent);
        QCOMPARE(f.storedToken(), std::optional<QString>());
    }

    // The token can change by itself, with no effect on the addresses. The scripted validator
    // approves no URL, so this also works while the server is unreachable.
    void updateFnosTokenStoresOrRemovesTheToken()
    {
        const auto validator = std::make_shared<ScriptedValidator>();
        ControllerFixture f({{Keys::internalBaseUrl, QStringLiteral("http://192.168.1.5:8080")}}, validator);
        f.loaded();

        auto setting = f.controller()->updateFnosToken(QStringLiteral("fresh"));
        awaitTask(setting);
        QCOMPARE(f.published().fnosToken, std::optional(QStringLiteral("fresh")));
        QCOMPARE(f.storedToken(), std::optional(QStringLiteral("fresh")));
        QVERIFY(!f.preferences->containsKey(Keys::fnosToken));

        // An empty token means "remove": the published value and the secure storage entry are both
        // gone afterwards.
        auto clearing = f.controller()->updateFnosToken(QString());
        awaitTask(clearing);
        QCOMPARE(f.published().fnosToken, std::optional<QString>());
        QCOMPARE(f.storedToken(), std::optional<QString>());
        QCOMPARE(f.published().baseUrl, QStringLiteral("http://192.168.1.5:8080"));
    }

    // A token that arrives during start-up must wait for the stored configuration. Applied
    // earlier, it would be combined with an empty configuration, or be overwritten when the load
    // publishes.
    void updateFnosTokenWaitsForTheLoad()
    {
        const auto validator = std::make_shared<ScriptedValidator>();
        // Holds back the answers to probes, which keeps the load unfinished until release(). The
        // release has to come before awaitTask(), as the task cannot end while the load is held.
        validator->hold();
        ControllerFixture f({{Keys::internalBaseUrl, QStringLiteral("http://192.168.1.5:8080")},
                             {Keys::identity, QStringLiteral("stored-id")}},
                            validator);
        auto setting = f.controller()->updateFnosToken(QStringLiteral("early"));
        QVERIFY(!f.controller()->currentConfig());
        validator->release();
        awaitTask(setting);
        const ServerConfig config = f.published();
        QCOMPARE(config.fnosToken, std::optional(QStringLiteral("early")));
        // The stored identity is still there, so the token was added to the loaded configuration
        // and did not replace it.
        QCOMPARE(config.serverIdentity, std::optional(QStringLiteral("stored-id")));
        QCOMPARE(f.storedToken(), std::optional(QStringLiteral("early")));
    }

    // A change is published only after its writes succeed. Otherwise the running application would
    // use a server that is forgotten at the next start.
    void aFailedWriteLeavesThePublishedConfiguration()
    {
        const auto validator = std::make_shared<ScriptedValidator>();
        ControllerFixture f({{Keys::internalBaseUrl, QStringLiteral("http://192.168.1.5:8080")}}, validator);
        f.loaded();
        // Set after the load, so the failing write is one made by the switch.
        f.preferences->failWritesTo(Keys::identity);
        auto switching = f.controller()->setServerAddressForSwitch(QStringLiteral("http://10.0.0.2"), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(switching));
        QCOMPARE(f.published().baseUrl, QStringLiteral("http://192.168.1.5:8080"));
    }
};

#include "server_config_addresses_test.moc"
VELORUNE_TEST_CLASS(ServerConfigAddressesTest)
