// The per-track lyrics offset: loaded from the preferences store, shown at
// once when set, saved one at a time in call order, zero removing the key.

#include "core/async/shared_outcome.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "features/lyrics/application/lyrics_offset_controller.h"
#include "features/preferences/data/shared_preferences_lyrics_offset_repository.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace std::chrono_literals;
using std::chrono::microseconds;
using velorune::testing::awaitTask;

// Drives the offset controller inside a provider container whose preferences store is in memory
// and whose repository is wrapped to log its saves. Reading the provider starts a load through the
// repository; setOffset then changes the shown state and saves through the same repository. The
// tests compare the shown value, the logged order of the saves and what the store holds at the
// end. Offsets are microseconds in the controller but whole milliseconds in the store.
// PreferenceMap is declared as a metatype so that a test data column can hold it.
Q_DECLARE_METATYPE(velorune::PreferenceMap)

namespace {

const QString kTrack = QStringLiteral("album/t 1");
// The key holds the track id percent-encoded: the slash of "album/t 1" turns into %2F and its
// space into %20.
const QString kKey = QStringLiteral("player_preferences.lyrics_offset.album%2Ft%201.v1");

// The store's repository, recording when each save starts and ends; a load
// may be held until the test releases it.
class RecordingOffsetRepository final : public LyricsOffsetRepository {
public:
    explicit RecordingOffsetRepository(std::shared_ptr<SharedPreferences> store)
        : m_inner(std::move(store))
    {
    }

    // The key is taken by value, so the coroutine owns it while it is suspended at the gate or in
    // the store.
    QCoro::Task<std::chrono::milliseconds> load(QString trackKey) override
    {
        // The flag is read once, when the load starts; setting it later does not hold a load that
        // is already past this point.
        if (holdLoad) {
            auto waiting = loadGate.wait();
            co_await waiting;
        }
        auto loading = m_inner.load(trackKey);
        const std::chrono::milliseconds value = co_await loading;
        co_return value;
    }

    QCoro::Task<void> save(QString trackKey, microseconds offset) override
    {
        // Microseconds to milliseconds, so that the events read like the stored numbers: an offset
        // of -200000 is logged as "-200".
        const QString value = QString::number(offset.count() / 1000);
        events.append(QStringLiteral("start ") + value);
        try {
            auto saving = m_inner.save(trackKey, offset);
            co_await saving;
        } catch (...) {
            events.append(QStringLiteral("failed ") + value);
            // Rethrown so that the failure reaches the controller just as it would without this
            // wrapper.
            throw;
        }
        events.append(QStringLiteral("end ") + value);
    }

    QStringList events;
    // Must be set before the controller is first read, because that read starts the load.
    bool holdLoad = false;
    SharedOutcome<void> loadGate;

private:
    SharedPreferencesLyricsOffsetRepository m_inner;
};

// The members are declared in the order they depend on each other: the repository is built on the
// store and the container is given both. Destruction runs the other way, so the container goes
// first.
struct OffsetFixture {
    explicit OffsetFixture(PreferenceMap seed = {})
        : store(InMemorySharedPreferences::create(std::move(seed)))
        , repository(std::make_shared<RecordingOffsetRepository>(store))
        , container({overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(store)),
                     overrideWithValue(lyricsOffsetRepositoryProvider,
                                       std::shared_ptr<LyricsOffsetRepository>(repository))})
    {
    }

    // The first call creates the controller and with it starts the load; later calls on the same
    // fixture reach the same state.
    std::shared_ptr<LyricsOffsetController> controller() { return container.read(lyricsOffsetProvider(kTrack).notifier()); }

    // Waits for the provider's future and returns its value, or throws the error the load ended
    // with.
    microseconds loaded()
    {
        auto loading = container.read(lyricsOffsetProvider(kTrack).future());
        return awaitTask(loading);
    }

    std::optional<microseconds> shown() { return controller()->state().value(); }

    std::shared_ptr<InMemorySharedPreferences> store;
    std::shared_ptr<RecordingOffsetRepository> repository;
    ProviderContainer container;
};

} // namespace

class LyricsOffsetControllerTest : public QObject {
    Q_OBJECT

private slots:
    void loadsTheStoredOffset_data()
    {
        QTest::addColumn<PreferenceMap>("seed");
        QTest::addColumn<qint64>("offsetMs");
        // The stored -1250 is in milliseconds, so the controller reports -1250000 microseconds.
        QTest::newRow("stored") << PreferenceMap{{kKey, qint64(-1250)}} << qint64(-1250);
        QTest::newRow("missing key is zero") << PreferenceMap{} << qint64(0);
        QTest::newRow("another track's key") << PreferenceMap{{QStringLiteral("player_preferences.lyrics_offset.t2.v1"), qint64(9)}}
                                             << qint64(0);
    }

    void loadsTheStoredOffset()
    {
        QFETCH(PreferenceMap, seed);
        QFETCH(qint64, offsetMs);
        OffsetFixture fixture(seed);
        QCOMPARE(fixture.loaded(), microseconds(offsetMs * 1000));
        // The controller keeps the id as it was given; only the storage key is encoded.
        QCOMPARE(fixture.controller()->trackId(), kTrack);
    }

    void unreadableStoredValueIsAnErrorState()
    {
        // Text where an integer is expected must surface as an error and not pass for a missing
        // key, which would read as zero.
        OffsetFixture fixture({{kKey, QStringLiteral("soon")}});
        auto loading = fixture.container.read(lyricsOffsetProvider(kTrack).future());
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(loading));
        QVERIFY(fixture.controller()->state().hasError());
    }

    void rapidChangesAreSavedInOrderAndTheLastOneStays()
    {
        OffsetFixture fixture;
        QCOMPARE(fixture.loaded(), 0us);
        // Slows each write so that the three calls overlap; the delay is set after the load so
        // that only the saves meet it.
        fixture.store->setWriteDelay(30ms);
        const auto controller = fixture.controller();
        auto first = controller->setOffset(500ms);
        QCOMPARE(fixture.shown(), std::optional<microseconds>(500ms));
        auto second = controller->setOffset(1000ms);
        auto third = controller->setOffset(1500ms);
        // Shown at once, before any save has ended.
        QCOMPARE(fixture.shown(), std::optional<microseconds>(1500ms));
        // At most the first save may have begun. A second entry would mean that a save had already
        // ended or that two were running together.
        QVERIFY(fixture.repository->events.size() <= 1);

        // Waiting for the last call is enough, since its save runs only after the earlier two; the
        // six events show it.
        awaitTask(third);
        QCOMPARE(fixture.repository->events,
                 (QStringList{"start 500", "end 500", "start 1000", "end 1000", "start 1500", "end 1500"}));
        QCOMPARE(fixture.store->storedValues().value(kKey), PreferenceValue(qint64(1500)));
        // These two have finished by now; awaiting them would bring out an error that either of
        // them had met.
        awaitTask(first);
        awaitTask(second);
        QCOMPARE(fixture.shown(), std::optional<microseconds>(1500ms));
    }

    void zeroRemovesTheKey()
    {
        OffsetFixture fixture({{kKey, qint64(700)}});
        QCOMPARE(fixture.loaded(), 700ms);
        // A missing key loads as zero, so removing the key keeps the meaning and leaves no entry
        // behind.
        auto clearing = fixture.controller()->setOffset(0us);
        awaitTask(clearing);
        QVERIFY(!fixture.store->storedValues().contains(kKey));
        QCOMPARE(fixture.shown(), std::optional<microseconds>(0us));
    }

    void failedSaveDoesNotHoldUpTheNext()
    {
        OffsetFixture fixture;
        QCOMPARE(fixture.loaded(), 0us);
        // Only one write fails, so 300 is lost and the save of -200 behind it goes through.
        fixture.store->failNextWrite();
        const auto controller = fixture.controller();
        auto failing = controller->setOffset(300ms);
        auto next = controller->setOffset(-200ms);
        // The error comes out of the task of the call that failed; the next task ends normally.
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(failing));
        awaitTask(next);
        // The shown value stays as set; the store holds the later one.
        QCOMPARE(fixture.shown(), std::optional<microseconds>(-200ms));
        QCOMPARE(fixture.store->storedValues().value(kKey), PreferenceValue(qint64(-200)));
        QCOMPARE(fixture.repository->events, (QStringList{"start 300", "failed 300", "start -200", "end -200"}));
    }

    void valueSetWhileLoadingIsNotOverwrittenByTheLoad()
    {
        OffsetFixture fixture({{kKey, qint64(4000)}});
        // Comes before controller(), which starts the load; the load then stays at the gate while
        // the new value is set.
        fixture.repository->holdLoad = true;
        const auto controller = fixture.controller();
        QVERIFY(controller->state().isLoading());
        auto setting = controller->setOffset(250ms);
        QCOMPARE(fixture.shown(), std::optional<microseconds>(250ms));
        // Only now can the load go on, after 250 ms has been set. Neither the state nor the
        // provider's future may fall back to the 4000 that was stored at the start.
        fixture.repository->loadGate.setValue();
        awaitTask(setting);
        QCOMPARE(fixture.loaded(), 250ms);
        QCOMPARE(fixture.shown(), std::optional<microseconds>(250ms));
        QCOMPARE(fixture.store->storedValues().value(kKey), PreferenceValue(qint64(250)));
    }

    void eachTrackHasItsOwnOffset()
    {
        OffsetFixture fixture;
        // A second controller in the same container, for the id "t2". Its save must leave the
        // first track at zero and land under its own key.
        auto other = fixture.container.read(lyricsOffsetProvider(QStringLiteral("t2")).notifier());
        auto setting = other->setOffset(1200ms);
        awaitTask(setting);
        QCOMPARE(fixture.loaded(), 0us);
        QCOMPARE(fixture.store->storedValues().value(QStringLiteral("player_preferences.lyrics_offset.t2.v1")),
                 PreferenceValue(qint64(1200)));
    }
};

#include "lyrics_offset_controller_test.moc"
VELORUNE_TEST_CLASS(LyricsOffsetControllerTest)
