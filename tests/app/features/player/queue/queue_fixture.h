#pragma once

// Shared by the queue and sleep timer tests: the application harness around
// a real music player over the scripted backend, a sleep timer on a clock and
// scheduler the test moves, and a wall clock in a chosen time zone.

#include "app/features/playback/player_fakes.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "features/tracks/domain/track.h"
#include "support/app_harness.h"

#include <QDateTime>
#include <QSet>

#include <memory>

namespace velorune::testing {

// Elapsed time and the wall clock both move only when the test says.
class ManualSleepScheduler final : public SleepTimerScheduler {
public:
    struct Entry {
        std::chrono::microseconds due{0};
        std::chrono::microseconds interval{0};
        std::function<void()> callback;
        bool cancelled = false;
    };

    std::unique_ptr<SleepTimerTask> schedule(std::chrono::microseconds delay, std::function<void()> callback) override;
    std::unique_ptr<SleepTimerTask> schedulePeriodic(std::chrono::microseconds interval,
                                                     std::function<void()> callback) override;
    // Moves both clocks forward, running what falls due in time order.
    void advance(std::chrono::microseconds by);

    std::chrono::microseconds elapsed{0};
    SleepTimerTimePoint wallClock;

private:
    QList<std::shared_ptr<Entry>> m_entries;
};

struct QueueHarnessOptions {
    QSize window{1440, 900};
    // The library the add sheet lists, and the favourites among it.
    QList<Track> library;
    QSet<QString> favourites;
    // "Now" of the sleep timer sheet (a zone with daylight saving in tests).
    QDateTime now;
};

// The app harness with the real player over the fakes of PlayerFixture.
class QueueHarness {
public:
    explicit QueueHarness(QueueHarnessOptions options = {});
    ~QueueHarness();

    std::shared_ptr<PlayerController> player();
    PlaybackState state();
    std::shared_ptr<SleepTimerController> sleepTimer();

    // Tracks t0..t<n-1>, known to the stand-in catalogue.
    QList<Track> catalogue(int count);
    // Plays `tracks` from `start` and waits until the player reports playing.
    void playQueue(const QList<Track>& tracks, int start);

    // Shows `qml` (a whole document) as the window's content.
    QQuickItem* show(const QByteArray& qml);
    // Every visible button or field in the window without an accessible name.
    QStringList unnamedControls() const;

    std::shared_ptr<FakeAudioPlayerBackend> backend = std::make_shared<FakeAudioPlayerBackend>();
    std::shared_ptr<MemoryResumeRepository> resume = std::make_shared<MemoryResumeRepository>();
    std::shared_ptr<MemoryQueueRepository> queue = std::make_shared<MemoryQueueRepository>();
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>();
    std::shared_ptr<ManualSleepScheduler> scheduler = std::make_shared<ManualSleepScheduler>();
    QHash<QString, Track> server;
    // Every fetch of records by id, in order.
    QList<QStringList> fetches;
    std::optional<QString> fetchFailure;
    QDateTime now;
    std::unique_ptr<AppHarness> app;
};

Track libraryTrack(const QString& id, const QString& title, const QString& artist = {}, const QString& album = {},
                   const QStringList& genres = {});

} // namespace velorune::testing
