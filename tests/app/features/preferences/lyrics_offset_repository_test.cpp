// The per-track lyrics offset in the key-value store: key form, whole
// milliseconds, zero removes the key, and a wrong stored type.

#include "core/platform/storage/storage_error.h"
#include "features/preferences/data/shared_preferences_lyrics_offset_repository.h"
#include "preferences_test_support.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace std::chrono_literals;
using velorune::testing::awaitTask;

// Runs the repository against an in-memory store and checks both sides of each save: what the
// store then holds and what a load gives back. Data rows feed the key and rounding tests; the
// others cover a missing key, a value of the wrong type, a failing write and the provider wiring.
// Each test builds its own store, so no offset carries over from one to the next.
class LyricsOffsetRepositoryTest : public QObject {
    Q_OBJECT

private slots:
    void keyForm_data()
    {
        QTest::addColumn<QString>("trackKey");
        QTest::addColumn<QString>("key");
        // The track key is percent-encoded between the fixed prefix and the version suffix: the
        // blank becomes %20 and the slash %2F.
        QTest::newRow("blank and slash") << "a b/c" << "player_preferences.lyrics_offset.a%20b%2Fc.v1";
        QTest::newRow("kept marks") << "A-z_0.!~*'()" << "player_preferences.lyrics_offset.A-z_0.!~*'().v1";
        QTest::newRow("query characters") << "x?y=1&z#" << "player_preferences.lyrics_offset.x%3Fy%3D1%26z%23.v1";
        QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("é歌") << "player_preferences.lyrics_offset.%C3%A9%E6%AD%8C.v1";
        // The percent sign is escaped as well, so a track key that already contains "%20" cannot
        // end up with the same stored key as one with a blank.
        QTest::newRow("percent") << "50%" << "player_preferences.lyrics_offset.50%25.v1";
    }

    void keyForm()
    {
        QFETCH(QString, trackKey);
        QFETCH(QString, key);
        QCOMPARE(SharedPreferencesLyricsOffsetRepository::keyFor(trackKey), key);

        // The second half goes through save and load, to show that the repository really uses the
        // form keyFor returns and writes no other key.
        const auto store = InMemorySharedPreferences::create();
        SharedPreferencesLyricsOffsetRepository repository(store);
        awaitTask(repository.save(trackKey, 1500ms));
        QCOMPARE(store->storedValues().keys(), QStringList{key});
        QCOMPARE(awaitTask(repository.load(trackKey)), 1500ms);
    }

    void savedOffsetsAreWholeMilliseconds_data()
    {
        // Given in microseconds so that a row can hold a fraction of a millisecond. An empty
        // "stored" means that the key must be absent afterwards.
        QTest::addColumn<qint64>("microseconds");
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::newRow("1500 ms") << qint64(1'500'000) << std::optional<qint64>(1500);
        QTest::newRow("-250 ms") << qint64(-250'000) << std::optional<qint64>(-250);
        QTest::newRow("1.9 ms drops the fraction") << qint64(1'900) << std::optional<qint64>(1);
        // Tells truncation from rounding down: -1900 microseconds becomes -1, where a floor would
        // give -2.
        QTest::newRow("-1.9 ms towards zero") << qint64(-1'900) << std::optional<qint64>(-1);
        QTest::newRow("zero is not stored") << qint64(0) << std::optional<qint64>();
        QTest::newRow("under 1 ms is zero") << qint64(900) << std::optional<qint64>();
    }

    void savedOffsetsAreWholeMilliseconds()
    {
        QFETCH(qint64, microseconds);
        QFETCH(std::optional<qint64>, stored);
        const QString key = QStringLiteral("player_preferences.lyrics_offset.t1.v1");
        // The key starts with 77, a value no row expects, so the zero rows pass only if save
        // removes an existing entry and does not merely skip the write.
        const auto store = InMemorySharedPreferences::create({{key, qint64(77)}});
        SharedPreferencesLyricsOffsetRepository repository(store);

        awaitTask(repository.save(QStringLiteral("t1"), std::chrono::microseconds(microseconds)));
        QCOMPARE(store->storedValues().contains(key), stored.has_value());
        if (stored)
            QCOMPARE(describe(store->storedValues().value(key)), describe(PreferenceValue(*stored)));
        QCOMPARE(awaitTask(repository.load(QStringLiteral("t1"))), std::chrono::milliseconds(stored.value_or(0)));
    }

    void aTrackWithoutAKeyHasNoOffset()
    {
        SharedPreferencesLyricsOffsetRepository repository(InMemorySharedPreferences::create());
        QCOMPARE(awaitTask(repository.load(QStringLiteral("unknown"))), 0ms);
    }

    void aStoredValueOfAnotherTypeFailsTheLoad_data()
    {
        QTest::addColumn<PreferenceValue>("stored");
        // Even a double with a whole value is refused and not converted; the load fails with
        // TypeError instead of falling back to zero.
        QTest::newRow("double") << PreferenceValue(12.0);
        QTest::newRow("text") << PreferenceValue(QStringLiteral("12"));
        QTest::newRow("bool") << PreferenceValue(true);
    }

    void aStoredValueOfAnotherTypeFailsTheLoad()
    {
        QFETCH(PreferenceValue, stored);
        SharedPreferencesLyricsOffsetRepository repository(
            InMemorySharedPreferences::create({{QStringLiteral("player_preferences.lyrics_offset.t.v1"), stored}}));
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(repository.load(QStringLiteral("t"))));
    }

    void aFailedWriteFailsTheSave()
    {
        const auto store = InMemorySharedPreferences::create();
        SharedPreferencesLyricsOffsetRepository repository(store);
        store->failNextWrite();
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(repository.save(QStringLiteral("t"), 300ms)));
        // The failed write left nothing behind, so the track still reads as having no offset.
        QCOMPARE(awaitTask(repository.load(QStringLiteral("t"))), 0ms);
    }

    void theProviderUsesTheSharedStore()
    {
        const auto store = InMemorySharedPreferences::create();
        ProviderContainer container(
            {overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(store))});
        const auto repository = container.read(lyricsOffsetRepositoryProvider);
        QCOMPARE(container.read(lyricsOffsetRepositoryProvider), repository); // one for the application's life
        awaitTask(repository->save(QStringLiteral("t"), -40ms));
        // Read from the store itself, not through the repository, to prove that the provider was
        // built on the overriding store.
        QCOMPARE(store->getInt(QStringLiteral("player_preferences.lyrics_offset.t.v1")), std::optional<qint64>(-40));
    }
};

#include "lyrics_offset_repository_test.moc"
VELORUNE_TEST_CLASS(LyricsOffsetRepositoryTest)
