// The account page and the hidden tracks page in the running root view,
// signed in to the stand-in server on 127.0.0.1 as a person does: switching
// to a saved account, removing another after its question, the addresses,
// the NAS connection test, the password change (refused and accepted), and
// signing out, which removes that account's saved profile secrets; hidden
// tracks restored one by one and all at once, a cancelled question, a
// failure part-way, and the empty page after the last one.

#include "core/config/server_config_controller.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/auth/domain/auth_state.h"
#include "features/playback/application/player_controller.h"
#include "features/settings/application/account_settings.h"
#include "features/settings/data/server_profiles_store.h"
#include "features/tracks/data/tracks_api.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Milliseconds allowed for one wait. The waits poll and return as soon as their condition holds,
// so only a condition that never comes true costs the full 15 seconds.
constexpr int kAccountWait = 15000;

// A missing item reads as an empty string. Inside the QTRY macros this lets the comparison fail
// and be tried again while the page is still being built, where a null pointer would crash.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

} // namespace

// Each test gets its own server from init() and its own app from start(). The test calls start()
// itself, because one of them has to put saved profiles and secrets in place before the app loads.
// Until then m_app is null and none of the helpers below may be used.
class AccountSettingsRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after m_server and therefore destroyed before it, the same order that cleanup()
    // follows.
    std::unique_ptr<AppHarness> m_app;

    // Returns null when the item has not appeared in time. Callers either check the result with
    // QVERIFY or pass it through textOf(), which accepts null.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kAccountWait))
            return nullptr;
        return m_app->find(name);
    }

    // Returns once the router reports the location. The page's items may still be loading or
    // sliding in at that moment, so callers wait for an item, or for the transition to end, before
    // they click.
    bool go(const QString& location)
    {
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == location; }, kAccountWait);
    }

    // Nothing of a closed dialog is left over the page.
    bool overlayClears()
    {
        // The overlay item itself may stay in the window after a dialog closes, so its own
        // presence does not count: the wait goes on only while one of its children is visible. A
        // window without an overlay passes at once. Clicks on the page need this first, because a
        // layer still on top could take them.
        return QTest::qWaitFor(
            [&] {
                for (QQuickItem* child : m_app->window.contentItem()->childItems()) {
                    // Matched on a part of the class name, which accepts Qt Quick Controls'
                    // QQuickOverlay without naming the type.
                    if (!QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("Overlay")))
                        continue;
                    for (QQuickItem* layer : child->childItems()) {
                        if (layer->isVisible())
                            return false;
                    }
                }
                return true;
            },
            kAccountWait);
    }

    // Looks the bar up on each call and gives an empty string when there is none, so that a QTRY
    // comparison can begin before the message has appeared.
    QString message()
    {
        QQuickItem* bar = m_app->find(QStringLiteral("message-bar-text"));
        return bar ? bar->property("text").toString() : QString();
    }

    // Empty while the controller has no state or the state holds no session. Code that uses -> on
    // the result therefore needs somebody to be signed in.
    std::optional<AuthSession> session()
    {
        const auto state = m_app->container.read(authControllerProvider).value();
        return state ? state->session : std::nullopt;
    }

    // Builds the app and loads the root view. Preferences go in with the options; secrets can be
    // written only after the harness exists, since it owns the secure storage.
    void start(PreferenceMap preferences = {}, QHash<QString, QString> secrets = {})
    {
        AppHarnessOptions options;
        options.preferences = std::move(preferences);
        options.overrides = {
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        options.windowSize = QSize(1100, 1400);
        m_app = std::make_unique<AppHarness>(std::move(options));
        // Each write is awaited before loadRoot(), so that everything the root view reads while it
        // starts already finds the secrets.
        for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
            awaitTask(m_app->secureStorage->write(it.key(), it.value()));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
    }

private Q_SLOTS:
    void init()
    {
        // The tests compare Chinese texts, so the language is set before an app is built. It is
        // set through a static call and is not part of the harness, which is why cleanup() has to
        // put English back for the test classes that follow.
        AppLocalizations::setCurrent(AppLanguage::chinese);
        m_server = startLowPortStandin();
        // alice needs the admin role: the role line is compared with "admin · active", and the
        // password change goes to a path under /admin/users.
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("admin")));
        QVERIFY(m_server->addUser(QStringLiteral("bob"), QStringLiteral("pw")));
    }

    void cleanup()
    {
        // The app goes first, so that it never runs without the server it talks to.
        m_app.reset();
        m_server.reset();
        AppLocalizations::setCurrent(AppLanguage::english);
    }

    void savedAccountsSwitchRemoveAndSignOut()
    {
        // Two saved profiles of this server: bob's and carol's; another server's of bob.
        const QString base = m_server->baseUrl();
        // All three profiles share this value, because the end of the test asks only whether each
        // secret is still stored, not what it holds.
        const QString secret = QStringLiteral("{\"token\":\"t\",\"offlineCredential\":\"c\"}");
        // The one arg() call fills both places marked %1, so here-bob and here-carol belong to the
        // running server. there-bob keeps a fixed address and stands for the same user name
        // elsewhere.
        const QString profiles = QStringLiteral(
            "[{\"id\":\"here-bob\",\"internalBaseUrl\":\"%1\",\"externalBaseUrl\":null,\"token\":null,\"username\":\"bob\",\"offlineCredential\":null,\"lastOnlineValidatedAt\":null},"
            "{\"id\":\"here-carol\",\"internalBaseUrl\":\"%1\",\"externalBaseUrl\":null,\"token\":null,\"username\":\"carol\",\"offlineCredential\":null,\"lastOnlineValidatedAt\":null},"
            "{\"id\":\"there-bob\",\"internalBaseUrl\":\"http://10.0.0.7:8090\",\"externalBaseUrl\":null,\"token\":null,\"username\":\"bob\",\"offlineCredential\":null,\"lastOnlineValidatedAt\":null}]")
                                     .arg(base);
        // The secrets are filed under keys made from the profile ids, apart from the profile list
        // in the preferences. This is what lets the sign-out below remove one without touching the
        // other.
        start({{ServerProfilesStore::profilesKey, profiles}},
              {{ServerProfilesStore::secretKey(QStringLiteral("here-bob")), secret},
               {ServerProfilesStore::secretKey(QStringLiteral("here-carol")), secret},
               {ServerProfilesStore::secretKey(QStringLiteral("there-bob")), secret}});

        // bob signs in first and alice second, which leaves two saved sessions with alice as the
        // current one.
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("bob"), QStringLiteral("pw"),
                                       kAccountWait));
        // Note the order of the arguments: login() takes the password first and the user name
        // second.
        awaitTask(m_app->auth()->login(QStringLiteral("pw"), QStringLiteral("alice")));
        QVERIFY(go(QStringLiteral("/settings/account")));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(waitFor(QStringLiteral("account-username"))), QStringLiteral("alice"),
                                  kAccountWait);
        QCOMPARE(textOf(m_app->find(QStringLiteral("account-role-status"))), QStringLiteral("admin · active"));

        // One server, alice current and disabled, bob to switch to.
        QQuickItem* header = waitFor(QStringLiteral("saved-account-server-0"));
        // Row numbers count the header too: the server is row 0, so the first account is row 1.
        // alice stands above bob although he signed in before her.
        QVERIFY(header);
        QVERIFY(AppHarness::findIn(header, QStringLiteral("saved-account-server-current"), true));
        QQuickItem* alice = m_app->find(QStringLiteral("saved-account-1"));
        QQuickItem* bob = m_app->find(QStringLiteral("saved-account-2"));
        QCOMPARE(AppHarness::accessibleName(alice), QStringLiteral("alice"));
        QVERIFY(!alice->isEnabled());
        // The current account can be neither switched to nor removed from its row; it leaves
        // through the sign-out button instead.
        QVERIFY(!AppHarness::findIn(alice, QStringLiteral("saved-account-delete"), true));
        QCOMPARE(AppHarness::accessibleName(bob), QStringLiteral("bob"));
        QVERIFY(bob->isEnabled());

        // The saved session is enough to switch: no password is asked for, and the app goes
        // straight to /discover.
        m_app->click(bob);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/discover"), kAccountWait);
        QTRY_COMPARE_WITH_TIMEOUT(session()->username, QStringLiteral("bob"), kAccountWait);

        // Removing alice asks first; "取消" keeps her.
        QVERIFY(go(QStringLiteral("/settings/account")));
        // Row 1 is still alice, but now that bob is current it must be enabled. Waiting for this,
        // and not just for the row, makes sure that the list has caught up with the switch.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("saved-account-1"))
                                     && m_app->find(QStringLiteral("saved-account-1"))->isEnabled(),
                                 kAccountWait);
        QQuickItem* remove = AppHarness::findIn(m_app->find(QStringLiteral("saved-account-1")),
                                                QStringLiteral("saved-account-delete"), true);
        QVERIFY(remove);
        QCOMPARE(AppHarness::accessibleName(remove), QStringLiteral("删除已保存账户"));
        m_app->click(remove);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("confirm-dialog-confirm")), kAccountWait);
        QCOMPARE(textOf(m_app->find(QStringLiteral("confirm-dialog-message"))),
                 QStringLiteral("将从此设备移除 alice 在 %1 的登录信息，不会删除服务器账户或音乐数据。").arg(base));
        m_app->click(m_app->find(QStringLiteral("confirm-dialog-cancel")));
        QVERIFY(overlayClears());
        // The two sessions are alice's and bob's. The three profiles in the preferences are kept
        // separately and do not add to this number.
        QCOMPARE(awaitTask(m_app->container.read(authSessionStoreProvider)->listAll()).size(), 2);
        // The button is looked up again instead of reusing remove, since the row may have been
        // rebuilt in the meantime.
        m_app->click(AppHarness::findIn(m_app->find(QStringLiteral("saved-account-1")),
                                        QStringLiteral("saved-account-delete"), true));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("confirm-dialog-confirm")), kAccountWait);
        m_app->click(m_app->find(QStringLiteral("confirm-dialog-confirm")));
        QVERIFY(overlayClears());
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已删除 alice 的已保存登录信息"), kAccountWait);
        // With one account left only rows 0 and 1 remain, so bob has moved up to row 1 and row 2
        // must be gone.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("saved-account-2")), kAccountWait);
        QCOMPARE(awaitTask(m_app->container.read(authSessionStoreProvider)->listAll()).size(), 1);

        // Signing out leaves for the login page and removes bob's secrets of this server only.
        QVERIFY(overlayClears());
        m_app->click(m_app->find(QStringLiteral("account-logout")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/auth/login"), kAccountWait);
        // The two secrets that stay each share one half with the one removed: here-carol has the
        // same server, there-bob the same user name. A removal that matched on only one of the two
        // would delete too much and fail here.
        QVERIFY(!awaitTask(m_app->secureStorage->read(ServerProfilesStore::secretKey(QStringLiteral("here-bob")))));
        QVERIFY(awaitTask(m_app->secureStorage->read(ServerProfilesStore::secretKey(QStringLiteral("here-carol")))));
        QVERIFY(awaitTask(m_app->secureStorage->read(ServerProfilesStore::secretKey(QStringLiteral("there-bob")))));
        // Signing out touches the secret alone. The profile list must still be the same text that
        // was passed to start().
        QCOMPARE(m_app->preferences->getString(ServerProfilesStore::profilesKey), std::optional(profiles));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // The question names one account; when the list changes before the
    // answer (another removal), that account is the one removed.
    void aRemovalActsOnTheAccountItNamed()
    {
        for (const QString user : {QStringLiteral("carol"), QStringLiteral("dave")})
            QVERIFY(m_server->addUser(user, QStringLiteral("pw")));
        start();
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kAccountWait));
        // alice signed in through the page, so after this loop four sessions are saved and bob,
        // the last one, is current.
        for (const QString user : {QStringLiteral("carol"), QStringLiteral("dave"), QStringLiteral("bob")})
            awaitTask(m_app->auth()->login(QStringLiteral("pw"), user));
        QVERIFY(go(QStringLiteral("/settings/account")));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(waitFor(QStringLiteral("account-username"))), QStringLiteral("bob"),
                                  kAccountWait);
        // All accounts are on one server: row 0 is its header and rows 1 to 4 are the accounts, so
        // row 4 shows that the whole list has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("saved-account-4")), kAccountWait);

        // The rows of the others, in their order.
        QStringList others;
        // The current account is the one disabled row, so the enabled ones are the other three.
        // Their order is read from the page and not assumed.
        for (int row = 1; row <= 4; ++row) {
            QQuickItem* line = m_app->find(QStringLiteral("saved-account-%1").arg(row));
            if (line->isEnabled())
                others << AppHarness::accessibleName(line);
        }
        QCOMPARE(others.size(), 3);
        // The middle one of the three is chosen because it has an account above it, which can go
        // while the question is open, and one below it, which must survive.
        const QString asked = others.at(1);
        // The position in others is not the row number, because bob's disabled row can stand
        // anywhere. With bob in row 1, others.at(1) is in row 3; with bob in row 4, it is in row
        // 2.
        int askedRow = 0;
        for (int row = 1; row <= 4; ++row) {
            if (AppHarness::accessibleName(m_app->find(QStringLiteral("saved-account-%1").arg(row))) == asked)
                askedRow = row;
        }
        m_app->click(AppHarness::findIn(m_app->find(QStringLiteral("saved-account-%1").arg(askedRow)),
                                        QStringLiteral("saved-account-delete"), true));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("confirm-dialog-confirm")), kAccountWait);

        // The first of the others leaves meanwhile: the rows move up by one.
        const auto store = m_app->container.read(authSessionStoreProvider);
        // The account is removed in the store directly, behind the open dialog, as the page's own
        // buttons are covered by it.
        for (const AuthSession& saved : awaitTask(store->listAll())) {
            if (saved.username == others.at(0))
                awaitTask(store->removeSavedAccount(saved));
        }
        // Makes the provider read the store again. Waiting for row 4 to vanish then proves that
        // the list is already shorter when the question is answered. The number in askedRow now
        // belongs to the next row, so a removal by row number would hit the wrong account.
        m_app->container.invalidate(savedAccountsProvider);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("saved-account-4")), kAccountWait);

        m_app->click(m_app->find(QStringLiteral("confirm-dialog-confirm")));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已删除 %1 的已保存登录信息").arg(asked), kAccountWait);
        QStringList left;
        for (const AuthSession& saved : awaitTask(store->listAll()))
            left << saved.username;
        // Both halves matter: the account that was asked about is gone, and the one that stood
        // below it is still there.
        QVERIFY2(!left.contains(asked), qPrintable(left.join(',')));
        QVERIFY2(left.contains(others.at(2)), qPrintable(left.join(',')));
    }

    void addressesConnectionAndPassword()
    {
        // A NAS server (marked by its stored token) shows the connection type.
        start();
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kAccountWait));
        // Awaited before the page is opened, so that the page finds the token when it is built.
        awaitTask(m_app->container.read(serverConfigControllerProvider.notifier())->updateFnosToken(
            QStringLiteral("nas-token")));
        QVERIFY(go(QStringLiteral("/settings/account")));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(waitFor(QStringLiteral("account-username"))), QStringLiteral("alice"),
                                  kAccountWait);

        // The connection test: nothing better than the one endpoint.
        QQuickItem* refresh = waitFor(QStringLiteral("account-connection-refresh"));
        QVERIFY(refresh);
        QCOMPARE(AppHarness::accessibleName(refresh), QStringLiteral("测试并刷新最佳连接"));
        m_app->click(refresh);
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("当前连接已是最佳路线"), kAccountWait);
        QCOMPARE(m_app->find(QStringLiteral("account-messages"))->property("currentDuration").toInt(), 2000);

        // Both addresses blank: refused, nothing changes.
        m_app->click(m_app->find(QStringLiteral("account-internal-address")));
        QQuickItem* internal = waitFor(QStringLiteral("address-dialog-internal"));
        QVERIFY(internal);
        QCOMPARE(textOf(internal), m_server->baseUrl());
        QCOMPARE(internal->property("placeholderText").toString(), QStringLiteral("http://192.168.1.100:8090"));
        // Spaces alone count as blank, like the empty text in the other field. The dialog closes
        // all the same, and the refusal is shown in the message bar.
        m_app->typeInto(internal, QStringLiteral("  "));
        m_app->typeInto(m_app->find(QStringLiteral("address-dialog-external")), QString());
        m_app->click(m_app->find(QStringLiteral("address-dialog-save")));
        QVERIFY(overlayClears());
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("请至少保留一个服务器访问地址"), kAccountWait);

        // A new internal address of this server: saved.
        m_app->click(m_app->find(QStringLiteral("account-internal-address")));
        internal = waitFor(QStringLiteral("address-dialog-internal"));
        m_app->typeInto(internal, QStringLiteral("localhost:%1").arg(m_server->port()));
        m_app->click(m_app->find(QStringLiteral("address-dialog-save")));
        QVERIFY(overlayClears());
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("服务器地址已更新"), kAccountWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->find(QStringLiteral("account-internal-address"))->property("subtitle").toString(),
                                  QStringLiteral("http://localhost:%1").arg(m_server->port()), kAccountWait);

        // The password: five characters send nothing; a refusal is shown; six are changed.
        const QString userId = session()->userId.value_or(QString());
        // Without an id the path would read /users//password. No request would ever match it, and
        // the check that five characters send nothing would pass without proving anything.
        QVERIFY(!userId.isEmpty());
        const QString passwordPath = QStringLiteral("/api/v1/admin/users/%1/password").arg(userId);
        // Opens the dialog afresh for each attempt and returns when it has closed. The answer to
        // the request may still be on its way then, so callers wait for the message.
        const auto changePassword = [&](const QString& text) {
            m_app->click(m_app->find(QStringLiteral("account-change-password")));
            QQuickItem* field = waitFor(QStringLiteral("password-dialog-field"));
            QVERIFY(field);
            QCOMPARE(field->property("passwordCharacter").toString(), QStringLiteral("\u2022"));
            m_app->typeInto(field, text);
            m_app->click(m_app->find(QStringLiteral("password-dialog-save")));
            QVERIFY(overlayClears());
        };
        // Forgets the earlier traffic, so that a request found for the password path can only come
        // from this attempt.
        m_server->clearRequests();
        changePassword(QStringLiteral("12345"));
        QVERIFY(m_server->requestsTo(passwordPath).isEmpty());

        standin::Fault refused;
        // The message joins the error text of the JSON body with the status, which gives "password
        // store offline (500)".
        refused.status = 500;
        refused.body = QByteArray("{\"error\": \"password store offline\"}");
        m_server->setFault(QStringLiteral("PUT"), passwordPath, refused);
        changePassword(QStringLiteral("secret1"));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("修改密码失败：password store offline (500)"), kAccountWait);
        // Has to come before the next attempt, which sends the same PUT to the same path and would
        // be refused again.
        m_server->clearFaults();

        // Six characters must pass where five did not; the pair fixes the limit from both sides.
        changePassword(QStringLiteral("secre2"));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("密码已更新"), kAccountWait);
        // Signing in with the new password shows that the server really has it, beyond what the
        // message claims.
        awaitTask(m_app->auth()->login(QStringLiteral("secre2"), QStringLiteral("alice")));
        QCOMPARE(session()->username, QStringLiteral("alice"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void hiddenTracksRestoreOneByOneAndAll()
    {
        start();
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kAccountWait));
        const QList<standin::DemoTrack>& demo = m_server->tracks();
        // Guards the at(0) to at(3) calls below, which need four tracks.
        QVERIFY(demo.size() >= 4);
        const auto api = m_app->container.read(tracksApiProvider);
        // Hidden one after another before the page opens. Later checks expect the page to list
        // them in this order, with demo track 0 in row 0 and track 3 last.
        for (int i = 0; i < 4; ++i)
            awaitTask(api->hideTrack(demo.at(i).id));

        QVERIFY(go(QStringLiteral("/settings/account")));
        QTRY_COMPARE_WITH_TIMEOUT(waitFor(QStringLiteral("account-hidden-tracks"))->property("subtitle").toString(),
                                  QStringLiteral("已隐藏 4 首歌曲"), kAccountWait);
        m_app->click(m_app->find(QStringLiteral("account-hidden-tracks")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/settings/hidden-tracks"), kAccountWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("hidden-track-3")), kAccountWait);
        // While the page slides in its items are still moving, and a click could miss the button.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kAccountWait);

        // One by one.
        QQuickItem* first = m_app->find(QStringLiteral("hidden-track-0"));
        QCOMPARE(AppHarness::accessibleName(first), demo.at(0).title);
        m_app->click(AppHarness::findIn(first, QStringLiteral("hidden-track-restore"), true));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已恢复《%1》").arg(demo.at(0).title), kAccountWait);
        // Three tracks are left in rows 0 to 2. Row 3 disappearing tells that the list has been
        // updated and that tracks 1, 2 and 3 have moved up.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("hidden-track-3")), kAccountWait);

        // "取消" sends nothing.
        m_server->clearRequests();
        QVERIFY(waitFor(QStringLiteral("hidden-tracks-restore-all")));
        m_app->click(m_app->find(QStringLiteral("hidden-tracks-restore-all")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("confirm-dialog-cancel")), kAccountWait);
        m_app->click(m_app->find(QStringLiteral("confirm-dialog-cancel")));
        QVERIFY(overlayClears());
        // Only DELETE is ruled out; the page remains free to read its list again.
        for (const standin::RecordedRequest& request : m_server->requests())
            QVERIFY(request.method != QLatin1String("DELETE"));

        // All, failing at the third: the list then shows only that one.
        standin::Fault failing;
        failing.status = 500;
        failing.body = QByteArray("{\"error\": \"disk busy\"}");
        // The fault is tied to the path of track 3, the last of the three still hidden. Tracks 1
        // and 2 are restored before it is reached, which makes this a failure part-way.
        m_server->setFault(QStringLiteral("DELETE"), QStringLiteral("/api/v1/me/tracks/%1/hidden").arg(demo.at(3).id),
                           failing);
        m_app->click(m_app->find(QStringLiteral("hidden-tracks-restore-all")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("confirm-dialog-confirm")), kAccountWait);
        m_app->click(m_app->find(QStringLiteral("confirm-dialog-confirm")));
        QVERIFY(overlayClears());
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("恢复全部歌曲失败：disk busy (500)"), kAccountWait);
        // No row 1 means that a single track is left, and the next line checks that it is the one
        // that failed. The page must therefore refresh its list even though the whole action ended
        // in an error.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("hidden-track-1")), kAccountWait);
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("hidden-track-0"))), demo.at(3).title);
        // Otherwise the single restore that follows would run into the same 500.
        m_server->clearFaults();

        // The last one: the empty page, without the app bar's action.
        m_app->click(AppHarness::findIn(m_app->find(QStringLiteral("hidden-track-0")),
                                        QStringLiteral("hidden-track-restore"), true));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("hidden-tracks-empty")), kAccountWait);
        QVERIFY(!m_app->find(QStringLiteral("hidden-tracks-restore-all")));
        // Asks the server as well, so that an empty page cannot hide tracks that are still hidden
        // there.
        QVERIFY(awaitTask(api->fetchHiddenTracks()).isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // Settings, the account page and the hidden tracks page opened with
    // clicks, a track restored with Return, back to the account page: its
    // back control then leaves it for the settings, as on every other page.
    // It stayed on the account page, however often pressed.
    void theAccountPageLeavesAfterTheHiddenTracks()
    {
        start();
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kAccountWait));
        const QList<standin::DemoTrack>& demo = m_server->tracks();
        const auto api = m_app->container.read(tracksApiProvider);
        for (int i = 0; i < 3; ++i)
            awaitTask(api->hideTrack(demo.at(i).id));
        // Key events go to the focused item of an active window, so the Return press further down
        // depends on this.
        m_app->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&m_app->window));

        // Only the first page is set through the router. Clicks open the next two, so the history
        // that the back control walks through is the one the app builds itself.
        QVERIFY(go(QStringLiteral("/settings")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kAccountWait);
        m_app->click(waitFor(QStringLiteral("account-settings-entry")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/settings/account"), kAccountWait);
        QTRY_COMPARE_WITH_TIMEOUT(waitFor(QStringLiteral("account-hidden-tracks"))->property("subtitle").toString(),
                                  QStringLiteral("已隐藏 3 首歌曲"), kAccountWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kAccountWait);
        m_app->click(m_app->find(QStringLiteral("account-hidden-tracks")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/settings/hidden-tracks"), kAccountWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("hidden-track-2")), kAccountWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kAccountWait);

        QQuickItem* restore = AppHarness::findIn(m_app->find(QStringLiteral("hidden-track-0")),
                                                 QStringLiteral("hidden-track-restore"), true);
        QVERIFY(restore);
        // The focus is put straight on the button, so the key press sent to the window ends up
        // there without a mouse click.
        restore->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已恢复《%1》").arg(demo.at(0).title), kAccountWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("hidden-track-2")), kAccountWait);

        // Finds the back control of the page for the current location. Both pages can exist at
        // once, each with its own control, so the search stays inside one page. It tries the plain
        // app bar's name first and the adaptive one second, and gives null when neither is there.
        const auto back = [&] {
            QQuickItem* page = m_app->find(m_app->location() == QStringLiteral("/settings/account")
                                               ? QStringLiteral("account-settings-page")
                                               : QStringLiteral("hidden-tracks-page"));
            QQuickItem* control = page ? AppHarness::findIn(page, QStringLiteral("app-bar-back-button"), true) : nullptr;
            return control ? control : (page ? AppHarness::findIn(page, QStringLiteral("adaptive-app-bar-back-button"), true)
                                             : nullptr);
        };
        // The first press leads from the hidden tracks to the account page.
        m_app->click(back());
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/settings/account"), kAccountWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kAccountWait);
        QVERIFY(back());
        // This is the press the test is about: it has to reach /settings. The lookup runs again
        // because the location, and with it the page to search, has changed.
        m_app->click(back());
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/settings"), kAccountWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file,
// and it has to follow the class.
VELORUNE_TEST_CLASS(AccountSettingsRootViewTest)
#include "account_settings_root_view_test.moc"
