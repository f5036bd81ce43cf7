// The stored XiaoAi settings: defaults, the direct address proposed for the
// server's host, the token's one move out of the preferences into the secure
// storage, the speaker kept per user (and while signed out), saves one after
// another that write only what changed, and a keyring that cannot be read.

#include "core/platform/storage/in_memory_secure_storage.h"
#include "features/auth/application/auth_controller.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "output_devices_fixture.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QRegularExpression>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// The same key is used in the preferences, where an older token may lie, and in the secure
// storage, where it belongs.
const QString kTokenKey = QStringLiteral("xiaoai_bridge_token");
const QString kProxyKey = QStringLiteral("xiaoai_bridge_use_server_proxy");
const QString kAutoPushKey = QStringLiteral("xiaoai_bridge_auto_push_enabled");
const QString kBaseUrlKey = QStringLiteral("xiaoai_bridge_base_url");

// The first read creates the notifier and so starts the load, the wait lets it finish, and only
// the second read gives the stored values. A result taken from the first read could still be the
// defaults.
XiaoAiConfig loadedXiaoAiConfig(ProviderContainer& container)
{
    container.read(xiaoAiConfigProvider);
    awaitTask(container.read(xiaoAiConfigProvider.notifier())->whenLoaded());
    return container.read(xiaoAiConfigProvider);
}

} // namespace

// Each test puts values into the in-memory stores, lets the settings load, changes them through
// the notifier and then compares both the published settings and what the stores hold. Most tests
// make the harness through open(); two build it by hand because they need the time before or
// during the load, and the tests with a signed-in user take it from PlayingAccount.
class XiaoAiSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppHarness> harness;

    // Asked of the container each time, because a test may replace the harness, and a notifier
    // kept from before would belong to the old container.
    std::shared_ptr<XiaoAiConfigNotifier> settings() { return harness->container.read(xiaoAiConfigProvider.notifier()); }
    XiaoAiConfig current() { return harness->container.read(xiaoAiConfigProvider); }

    // The secrets are written before the settings are first read, since the load takes the token
    // from there. On return the load has finished.
    void open(PreferenceMap stored = {}, QHash<QString, QString> secrets = {})
    {
        harness = std::make_unique<AppHarness>(AppHarnessOptions{.preferences = std::move(stored)});
        for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
            awaitTask(harness->secureStorage->write(it.key(), it.value()));
        loadedXiaoAiConfig(harness->container);
    }

    // Keeps only the keys of these settings, so writes by other parts of the app do not disturb a
    // comparison.
    QStringList xiaoAiWrites() const
    {
        return harness->preferences->persistedKeys().filter(QRegularExpression(QStringLiteral("^xiaoai_")));
    }

private Q_SLOTS:
    void cleanup() { harness.reset(); }

    void defaults()
    {
        open();
        XiaoAiConfig expected;
        QCOMPARE(current(), expected);
        QVERIFY(current().isConfigured());
        // Loading the defaults must not store them.
        QVERIFY(xiaoAiWrites().isEmpty());
    }

    // No address is stored, so it is derived from the server the user signed in to: its host, with
    // the port 8090.
    void directModeProposesTheServersHost()
    {
        PlayingAccount account(PreferenceMap{{kProxyKey, false}});
        QVERIFY(account.signIn());
        const XiaoAiConfig config = loadedXiaoAiConfig(account.container());
        QCOMPARE(config.baseUrl, QStringLiteral("http://127.0.0.1:8090"));
        QVERIFY(!config.useServerProxy);
    }

    void tokenMovesToSecureStorageOnce()
    {
        // The spaces around the old token are taken off before it is moved.
        open({{kTokenKey, QStringLiteral(" old-token ")}});
        QCOMPARE(current().token, QStringLiteral("old-token"));
        QCOMPARE(harness->secureStorage->entries().value(kTokenKey), QStringLiteral("old-token"));
        // The old entry has to go, or the token would lie in plain preferences and be moved again
        // on the next start.
        QVERIFY(!harness->preferences->storedValues().contains(kTokenKey));

        // A new container over the same stores reads everything back.
        awaitTask(settings()->saveConfig(current().copyWith(
            {.autoPushEnabled = true, .baseUrl = QStringLiteral(" http://bridge.local:8090 "), .useServerProxy = false})));
        awaitTask(settings()->setSelectedDevice(QStringLiteral("xa-1"), QStringLiteral("书房")));
        // Copied before the reset, because the stores go away with the harness.
        const PreferenceMap stored = harness->preferences->storedValues();
        const QHash<QString, QString> secrets = harness->secureStorage->entries();
        harness.reset();
        open(stored, secrets);
        QCOMPARE(current().token, QStringLiteral("old-token"));
        QCOMPARE(current().baseUrl, QStringLiteral("http://bridge.local:8090"));
        QVERIFY(current().autoPushEnabled);
        QVERIFY(!current().useServerProxy);
        // Chosen while signed out: read back while signed out.
        QCOMPARE(current().selectedDeviceId, std::optional(QStringLiteral("xa-1")));
        QCOMPARE(current().selectedDeviceName, std::optional(QStringLiteral("书房")));
    }

    void unchangedSettersWriteNothing()
    {
        // Starts with the switch on, so that setting it to true below is no change.
        open({{kAutoPushKey, true}});
        awaitTask(settings()->setSelectedDevice(QStringLiteral("xa-1"), QStringLiteral("书房")));
        // Taken after the first choice of a speaker, which does write; only the calls that follow
        // must add nothing.
        const QStringList before = xiaoAiWrites();
        const QHash<QString, QString> secrets = harness->secureStorage->entries();
        awaitTask(settings()->setAutoPushEnabled(true));
        awaitTask(settings()->setSelectedDevice(QStringLiteral("xa-1"), QStringLiteral("书房")));
        // The same id without a name is not a change either.
        awaitTask(settings()->setSelectedDevice(QStringLiteral("xa-1"), std::nullopt));
        QCOMPARE(xiaoAiWrites(), before);
        QCOMPARE(harness->secureStorage->entries(), secrets);
    }

    // Each save starts from what the one before left, and ends in the last
    // one's state.
    void overlappingSavesEndInTheLast()
    {
        open();
        // A QCoro task runs from the call on and not from the await, so the three saves are under
        // way together before the first one is awaited.
        QCoro::Task<void> first = settings()->setAutoPushEnabled(true);
        QCoro::Task<void> second = settings()->setSelectedDevice(QStringLiteral("xa-2"), QStringLiteral("客厅"));
        QCoro::Task<void> third = settings()->saveConfig(current().copyWith({.token = QStringLiteral("t3")}));
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        awaitTask(std::move(third));
        // The third was made from the state before the two others.
        QVERIFY(!current().autoPushEnabled);
        QCOMPARE(current().token, QStringLiteral("t3"));
        const PreferenceMap stored = harness->preferences->storedValues();
        // The last save carries the switch as it was at its start, so the true stored by the first
        // one is overwritten by false.
        QVERIFY(stored.value(kAutoPushKey) == PreferenceValue(false));
        QCOMPARE(harness->secureStorage->entries().value(kTokenKey), QStringLiteral("t3"));
    }

    void aSwitchSavedWhileTheKeyringCannotBeReadKeepsTheToken()
    {
        harness = std::make_unique<AppHarness>();
        awaitTask(harness->secureStorage->write(kTokenKey, QStringLiteral("kept")));
        // Set after the token was written, so the token is in the storage but the load cannot read
        // it.
        harness->secureStorage->setFailure(QStringLiteral("locked"));
        loadedXiaoAiConfig(harness->container);
        QCOMPARE(current().token, QString());
        harness->secureStorage->setFailure(std::nullopt);
        // The token in memory is empty at this point. Writing all settings back would erase the
        // stored one, so a save must touch only what differs from the state before.
        awaitTask(settings()->setAutoPushEnabled(true));
        QCOMPARE(harness->secureStorage->entries().value(kTokenKey), QStringLiteral("kept"));
        // Clearing it on purpose still erases it.
        awaitTask(settings()->saveConfig(current().copyWith({.token = QStringLiteral("new")})));
        // The step over "new" is needed: the token in memory was empty, and going from empty to
        // empty would be no change and erase nothing.
        awaitTask(settings()->saveConfig(current().copyWith({.token = QString()})));
        QVERIFY(!harness->secureStorage->entries().contains(kTokenKey));
    }

    void nothingIsSavedBeforeTheLoad()
    {
        // Made without open(), which would already have waited for the load.
        harness = std::make_unique<AppHarness>();
        awaitTask(harness->secureStorage->write(kTokenKey, QStringLiteral("kept")));
        // The first read of the provider starts the load; a save asked for
        // at once waits for it and keeps the token.
        QCoro::Task<void> saving = settings()->setAutoPushEnabled(true);
        // Proves that the save was asked for before the load had ended; otherwise the test would
        // show nothing.
        QVERIFY(!settings()->isLoaded());
        awaitTask(std::move(saving));
        QVERIFY(settings()->isLoaded());
        QCOMPARE(current().token, QStringLiteral("kept"));
        QCOMPARE(harness->secureStorage->entries().value(kTokenKey), QStringLiteral("kept"));
        // The save must not be lost to the load either: the values read from the stores come
        // first, the switch is laid over them.
        QVERIFY(current().autoPushEnabled);
    }

    // Two users keep their own speakers; the same user signing in again
    // publishes nothing.
    void speakersPerUser()
    {
        PlayingAccount account;
        account.server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        QVERIFY(account.signIn());
        ProviderContainer& container = account.container();
        loadedXiaoAiConfig(container);
        // Kept across the sign-ins below, so the same notifier has to follow the change of user.
        const auto notifier = container.read(xiaoAiConfigProvider.notifier());
        awaitTask(notifier->setSelectedDevice(QStringLiteral("xa-alice"), QStringLiteral("Alice's")));
        int published = 0;
        // Set up after the speaker was chosen, so that choice is not counted. The subscription is
        // held in a variable to keep the listener in place.
        auto subscription = container.listen(xiaoAiConfigProvider,
                                             [&published](const XiaoAiConfig*, const XiaoAiConfig&) { ++published; });

        // The password is the first argument and the user's name the second; both are text, so a
        // mix-up would still compile.
        awaitTask(account.harness->auth()->login(QStringLiteral("pw"), QStringLiteral("alice")), 10s);
        QCOMPARE(published, 0);

        awaitTask(account.harness->auth()->login(QStringLiteral("pw"), QStringLiteral("bob")), 10s);
        // The settings follow the sign-in a little later, hence the wait. The second user has
        // chosen nothing yet and must not inherit the first one's speaker.
        QTRY_COMPARE(container.read(xiaoAiConfigProvider).selectedDeviceId, std::nullopt);
        awaitTask(notifier->setSelectedDevice(QStringLiteral("xa-bob"), QStringLiteral("Bob's")));
        const PreferenceMap stored = account.harness->preferences->storedValues();
        // The user's name is part of the key, so both choices lie side by side and neither
        // overwrites the other.
        QVERIFY(stored.value(QStringLiteral("xiaoai_selected_device_alice")) == PreferenceValue(QStringLiteral("xa-alice")));
        QVERIFY(stored.value(QStringLiteral("xiaoai_selected_device_bob")) == PreferenceValue(QStringLiteral("xa-bob")));

        awaitTask(account.harness->auth()->login(QStringLiteral("pw"), QStringLiteral("alice")), 10s);
        // Coming back brings the first user's own speaker again, with its name, although another
        // one was chosen in between.
        QTRY_COMPARE(container.read(xiaoAiConfigProvider).selectedDeviceId, std::optional(QStringLiteral("xa-alice")));
        QCOMPARE(container.read(xiaoAiConfigProvider).selectedDeviceName, std::optional(QStringLiteral("Alice's")));
    }
};

VELORUNE_TEST_CLASS(XiaoAiSettingsTest)
#include "xiaoai_settings_test.moc"
