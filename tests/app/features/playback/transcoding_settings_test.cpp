// Transcoding settings: what loads from stored values, and what a save
// refuses or writes.

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "core/util/errors.h"
#include "features/playback/application/playback_transcoding_controller.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
namespace Keys = PlaybackTranscodingKeys;

namespace {

// Loads and saves the transcoding settings through their provider, on top of a preference store
// that lives in memory. A test seeds the store, awaits loaded(), and for a save hands changed
// settings to the provider's notifier. Store and container share one preferences object, so a test
// can compare what was written with what the provider publishes. Loading replaces unusable values
// with defaults, while saving an unusable bitrate throws.
struct Fixture {
    explicit Fixture(PreferenceMap seed = {})
        : store(InMemorySharedPreferences::create(std::move(seed)))
        , container({overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(store))})
    {
    }

    // Runs the provider's future to its end, so the tests that save begin with settings already
    // loaded.
    PlaybackTranscodingSettings loaded() { return awaitTask(container.read(playbackTranscodingProvider.future())); }

    // Must stay declared before the container: members are initialised in this order, and the
    // container's override takes a copy of this pointer.
    std::shared_ptr<InMemorySharedPreferences> store;
    ProviderContainer container;
};

} // namespace

class TranscodingSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void nothingStoredLoadsTheDefaults()
    {
        Fixture f;
        QCOMPARE(f.loaded(), PlaybackTranscodingSettings::defaults);
        QCOMPARE(PlaybackTranscodingSettings::defaults.bitrate, QStringLiteral("192k"));
    }

    void storedBitrate_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        // With the next three rows this marks the range: 32 and 512 are still accepted, while one
        // step outside either end gives the default.
        QTest::newRow("31k below") << "31k" << "192k";
        QTest::newRow("513k above") << "513k" << "192k";
        QTest::newRow("32k lowest") << "32k" << "32k";
        QTest::newRow("512k highest") << "512k" << "512k";
        // An upper-case K is valid, and loading does not rewrite it.
        QTest::newRow("upper case kept as stored") << "128K" << "128K";
        QTest::newRow("four digits") << "1000k" << "192k";
        // A number with no unit is not read as kilobits; it falls back although 96 lies within the
        // range.
        QTest::newRow("no k") << "96" << "192k";
    }

    void storedBitrate()
    {
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        Fixture f({{Keys::bitrate, stored}});
        QCOMPARE(f.loaded().bitrate, loaded);
    }

    void storedNamesMatchExactly()
    {
        // Unlike the bitrate's unit, names are case-sensitive: "OPUS" and "TRANSCODE" fall back to
        // mp3 and direct. Each key falls back alone, so the good values beside them still load.
        Fixture f({{Keys::format, QStringLiteral("OPUS")},
                   {Keys::lanStrategy, QStringLiteral("TRANSCODE")},
                   {Keys::wanStrategy, QStringLiteral("transcode")},
                   {Keys::strmStrategy, QStringLiteral("proxy")},
                   {Keys::enabled, true}});
        const PlaybackTranscodingSettings settings = f.loaded();
        QCOMPARE(settings.format, PlaybackTranscodingFormat::mp3);
        QCOMPARE(settings.lanStrategy, PlaybackStrategy::direct);
        QCOMPARE(settings.wanStrategy, PlaybackStrategy::transcode);
        QCOMPARE(settings.strmStrategy, StrmPlaybackStrategy::proxy);
        QVERIFY(settings.transcodingEnabled);
    }

    void wrongKindOfValueFallsBack()
    {
        // A number where a name belongs and a text where a flag belongs must give defaults, not a
        // failed load.
        Fixture f({{Keys::format, qint64(2)}, {Keys::enabled, QStringLiteral("yes")}});
        QCOMPARE(f.loaded(), PlaybackTranscodingSettings::defaults);
    }

    void saveWritesEveryKeyAndPublishes()
    {
        // Seeded as true so the test also shows that a flag the save did not change is kept.
        Fixture f({{Keys::enabled, true}});
        PlaybackTranscodingSettings settings = f.loaded();
        settings.format = PlaybackTranscodingFormat::opus;
        settings.bitrate = QStringLiteral("96k");
        settings.wanStrategy = PlaybackStrategy::transcode;
        settings.strmStrategy = StrmPlaybackStrategy::proxy;
        awaitTask(f.container.read(playbackTranscodingProvider.notifier())->save(settings));

        const PreferenceMap stored = f.store->storedValues();
        QCOMPARE(stored.value(Keys::enabled), PreferenceValue(true));
        QCOMPARE(stored.value(Keys::format), PreferenceValue(QStringLiteral("opus")));
        QCOMPARE(stored.value(Keys::bitrate), PreferenceValue(QStringLiteral("96k")));
        // Not changed by this test, yet written: a save stores all the settings, not just the
        // differences.
        QCOMPARE(stored.value(Keys::lanStrategy), PreferenceValue(QStringLiteral("direct")));
        QCOMPARE(stored.value(Keys::wanStrategy), PreferenceValue(QStringLiteral("transcode")));
        QCOMPARE(stored.value(Keys::strmStrategy), PreferenceValue(QStringLiteral("proxy")));
        // The provider has the new settings once the save is done, with no reload.
        QCOMPARE(*f.container.read(playbackTranscodingProvider).value(), settings);
    }

    void invalidBitrateIsRefusedAndNothingWritten_data()
    {
        QTest::addColumn<QString>("bitrate");
        QTest::newRow("1000k") << "1000k";
        QTest::newRow("96 without k") << "96";
    }

    void invalidBitrateIsRefusedAndNothingWritten()
    {
        QFETCH(QString, bitrate);
        Fixture f;
        PlaybackTranscodingSettings settings = f.loaded();
        settings.bitrate = bitrate;
        // A valid change next to the bad bitrate. It must not get through either, so the save is
        // refused as a whole.
        settings.format = PlaybackTranscodingFormat::aac;
        try {
            awaitTask(f.container.read(playbackTranscodingProvider.notifier())->save(settings));
            QFAIL("the save was accepted");
        } catch (const ArgumentError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("bitrate")), qPrintable(error.message()));
            // The dash between the limits is an en dash, written as an escape; a plain hyphen
            // would not match.
            QVERIFY2(error.message().contains(QStringLiteral("must be 32k\u2013512k")), qPrintable(error.message()));
        }
        // The store began empty, so anything found here would come from the refused save.
        QVERIFY(f.store->storedValues().isEmpty());
        QCOMPARE(*f.container.read(playbackTranscodingProvider).value(), PlaybackTranscodingSettings::defaults);
    }
};

VELORUNE_TEST_CLASS(TranscodingSettingsTest)
#include "transcoding_settings_test.moc"
