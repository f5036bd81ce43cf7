// The stored AirPlay settings: the keys in their order and removed when
// empty, saves that run one after another so none is lost, and a switch set
// to its current value writing nothing.

#include "features/output_devices/application/output_device_configs.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QRegularExpression>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Changes the AirPlay settings through their notifier and compares the published config with the
// keys written and the values left in the preferences. Apart from the JSON test, a test first
// calls open() with the values it wants stored. A write delay makes two saves overlap, and a write
// failure on one key stops a save partway. Together they show that saves are queued, that a save
// writes its keys in a fixed order, and that the config is published only once its writes have
// succeeded.
const QString kEnabledKey = QStringLiteral("airplay_enabled");
const QString kAutoPushKey = QStringLiteral("airplay_auto_push_enabled");
const QString kDeviceIdKey = QStringLiteral("airplay_selected_device_id");
const QString kDeviceNameKey = QStringLiteral("airplay_selected_device_name");

} // namespace

class AirPlaySettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<AppHarness> harness;

    std::shared_ptr<AirPlayConfigNotifier> settings() { return harness->container.read(airPlayConfigProvider.notifier()); }
    AirPlayConfig current() { return harness->container.read(airPlayConfigProvider); }

    // The AirPlay keys written, in order.
    QStringList airPlayWrites() const
    {
        // The filter keeps writes of other settings out of the comparison.
        return harness->preferences->persistedKeys().filter(QRegularExpression(QStringLiteral("^airplay_")));
    }

    // Replaces any earlier harness. The config is read once at the end, so that it is loaded from
    // the stored values before a test changes anything.
    void open(PreferenceMap stored = {})
    {
        harness = std::make_unique<AppHarness>(AppHarnessOptions{.preferences = std::move(stored)});
        current();
    }

private Q_SLOTS:
    void cleanup() { harness.reset(); }

    void storedKeysInOrder_data()
    {
        QTest::addColumn<bool>("withReceiver");
        QTest::newRow("a receiver chosen") << true;
        QTest::newRow("none: its keys removed") << false;
    }
    void storedKeysInOrder()
    {
        QFETCH(bool, withReceiver);
        // enabled is stored as false because its default is true: reading false back shows that
        // the value came from storage.
        open({{kDeviceIdKey, QStringLiteral("old")}, {kDeviceNameKey, QStringLiteral("Old")}, {kEnabledKey, false}});
        QCOMPARE(current().enabled, false);
        QCOMPARE(current().selectedDeviceId, std::optional(QStringLiteral("old")));

        // This is a copy, so editing it changes nothing until saveConfig() runs.
        AirPlayConfig config = current();
        config.autoPushEnabled = true;
        config.selectedDeviceId = withReceiver ? std::optional(QStringLiteral("r2")) : std::nullopt;
        config.selectedDeviceName = withReceiver ? std::optional(QStringLiteral("Hall")) : std::nullopt;
        awaitTask(settings()->saveConfig(config));

        // The same four keys are expected in both rows, since removing a key is recorded as a
        // write too. Whether a key was set or removed shows only in the stored values below.
        QCOMPARE(airPlayWrites(), (QStringList{kEnabledKey, kAutoPushKey, kDeviceIdKey, kDeviceNameKey}));
        const PreferenceMap stored = harness->preferences->storedValues();
        // enabled is written back as it was read.
        QVERIFY(stored.value(kEnabledKey) == PreferenceValue(false));
        QVERIFY(stored.value(kAutoPushKey) == PreferenceValue(true));
        QCOMPARE(stored.contains(kDeviceIdKey), withReceiver);
        QCOMPARE(stored.contains(kDeviceNameKey), withReceiver);
        QCOMPARE(current(), config);
    }

    // Each save starts from what the one before left: switching auto-push
    // on while a receiver is being chosen keeps both.
    void overlappingChangesKeepEachOther()
    {
        open();
        // The delay keeps the first save unfinished when the second is asked for. Both are started
        // before either is awaited. Had the second taken its config at the call, it would have
        // written auto-push back as false.
        harness->preferences->setWriteDelay(20ms);
        auto switching = settings()->setAutoPushEnabled(true);
        auto choosing = settings()->setSelectedDevice(QStringLiteral("r2"), QStringLiteral("Hall"));
        awaitTask(switching);
        awaitTask(choosing);
        QVERIFY(current().autoPushEnabled);
        QCOMPARE(current().selectedDeviceId, std::optional(QStringLiteral("r2")));
        const PreferenceMap stored = harness->preferences->storedValues();
        QVERIFY(stored.value(kAutoPushKey) == PreferenceValue(true));
        QVERIFY(stored.value(kDeviceIdKey) == PreferenceValue(QStringLiteral("r2")));
    }

    void overlappingSavesEndInTheLastOnesState()
    {
        open();
        harness->preferences->setWriteDelay(20ms);
        AirPlayConfig first = current().copyWith({.autoPushEnabled = true, .selectedDeviceId = QStringLiteral("r1"),
                                                  .selectedDeviceName = QStringLiteral("Kitchen")});
        // Built from the same untouched config as the first, so it has auto-push off and no
        // receiver name. saveConfig() stores a config whole and merges nothing, so "Kitchen" and
        // auto-push from the first save must be gone at the end.
        AirPlayConfig last = current().copyWith({.selectedDeviceId = QStringLiteral("r2")});
        auto saving = settings()->saveConfig(first);
        auto savingLast = settings()->saveConfig(last);
        awaitTask(saving);
        awaitTask(savingLast);
        QCOMPARE(current(), last);
        const PreferenceMap stored = harness->preferences->storedValues();
        QVERIFY(stored.value(kAutoPushKey) == PreferenceValue(false));
        QVERIFY(stored.value(kDeviceIdKey) == PreferenceValue(QStringLiteral("r2")));
        QVERIFY(!stored.contains(kDeviceNameKey));
    }

    void unchangedSwitchWritesNothing_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("off stays off") << false;
        QTest::newRow("on stays on") << true;
    }
    void unchangedSwitchWritesNothing()
    {
        QFETCH(bool, stored);
        // The key is stored in both rows, so the switch is compared with a stored value even where
        // that equals the default.
        open({{kAutoPushKey, stored}});
        awaitTask(settings()->setAutoPushEnabled(stored));
        QVERIFY(airPlayWrites().isEmpty());
        // Twice the same change: one save.
        awaitTask(settings()->setAutoPushEnabled(!stored));
        // By now the config already holds this value, so the count below stays at one.
        awaitTask(settings()->setAutoPushEnabled(!stored));
        QCOMPARE(airPlayWrites().count(kAutoPushKey), 1);
    }

    void failedWriteLeavesTheState()
    {
        open();
        // The name is the last of the four keys, so the id has been written by the time the save
        // fails.
        harness->preferences->failWritesTo(kDeviceNameKey);
        bool failed = false;
        try {
            awaitTask(settings()->setSelectedDevice(QStringLiteral("r2"), QStringLiteral("Hall")));
        } catch (const std::exception&) {
            failed = true;
        }
        QVERIFY(failed);
        // The config is still the default although the id is already stored: a failed save
        // publishes none of its changes.
        QCOMPARE(current(), AirPlayConfig());
        // The writes before it stay.
        QVERIFY(harness->preferences->storedValues().value(kDeviceIdKey) == PreferenceValue(QStringLiteral("r2")));
        // The queue goes on.
        harness->preferences->clearFailures();
        awaitTask(settings()->setAutoPushEnabled(true));
        QVERIFY(current().autoPushEnabled);
    }

    void configAsJson()
    {
        AirPlayConfig config;
        // Defaults are enabled, auto-push off and volume 60. A receiver that is not chosen is
        // written as null; its keys are not left out.
        QCOMPARE(config.toJson(), QByteArray(R"({"enabled":true,"auto_push_enabled":false,"selected_device_id":null,)"
                                             R"("selected_device_name":null,"volume":60})"));
        config = config.copyWith({.selectedDeviceId = QStringLiteral("r1"), .selectedDeviceName = QStringLiteral("厨房")});
        QCOMPARE(config.toJson(), QByteArray(R"({"enabled":true,"auto_push_enabled":false,"selected_device_id":"r1",)"
                                             R"("selected_device_name":"厨房","volume":60})"));
    }
};

VELORUNE_TEST_CLASS(AirPlaySettingsTest)
#include "airplay_settings_test.moc"
