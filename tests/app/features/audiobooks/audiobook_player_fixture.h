#pragma once

// The audiobook player over the music player's scripted backend, a scripted
// audiobook client and virtual time, inside a container of its own.

#include "core/async/shared_outcome.h"
#include "core/state/provider_container.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "../playback/player_fakes.h"

#include <QHash>
#include <QStringList>

#include <memory>
#include <vector>

namespace velorune {
class InMemorySharedPreferences;
}

namespace velorune::testing {

struct AppHarnessOptions;

// One-shot and periodic callbacks on a virtual clock.
class VirtualScheduler final : public SleepTimerScheduler {
public:
    std::unique_ptr<SleepTimerTask> schedule(std::chrono::microseconds delay, std::function<void()> callback) override;
    std::unique_ptr<SleepTimerTask> schedulePeriodic(std::chrono::microseconds interval,
                                                     std::function<void()> callback) override;
    // Runs what falls due up to `step` from now, in time order.
    void advance(std::chrono::microseconds step);

    std::chrono::microseconds elapsed{0};

private:
    struct Entry {
        std::chrono::microseconds due;
        std::chrono::microseconds interval;
        std::function<void()> callback;
        bool cancelled = false;
    };
    std::unique_ptr<SleepTimerTask> add(std::chrono::microseconds delay, std::chrono::microseconds interval,
                                        std::function<void()> callback);
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// Answers the player's few calls; the rest are not used by it.
class ScriptedAudiobookApi final : public AudiobookApi {
public:
    QCoro::Task<AudiobookAvailability> status() override;
    QCoro::Task<QList<AudiobookSummary>> books() override;
    QCoro::Task<AudiobookDetail> book(QString bookId) override;
    QCoro::Task<QList<AudiobookContinueItem>> continueListening() override;
    QCoro::Task<std::optional<AudiobookProgress>> progress(QString bookId) override;
    QCoro::Task<void> saveProgress(QString bookId, QString trackId, qint64 positionMs, qint64 durationMs) override;
    QCoro::Task<std::optional<BookPlaybackRules>> playbackRules(QString bookId) override;
    QCoro::Task<BookPlaybackRules> updatePlaybackRules(QString bookId, qint64 introSkipMs, bool keepFirstIntro,
                                                       qint64 outroSkipMs) override;
    QCoro::Task<QList<AudiobookBookmark>> bookmarks(QString bookId) override;
    QCoro::Task<AudiobookBookmark> createBookmark(QString bookId, QString trackId, qint64 positionMs) override;
    QCoro::Task<void> deleteBookmark(QString bookId, QString bookmarkId) override;
    QCoro::Task<QList<AudiobookUserBookmark>> userBookmarks() override;
    QCoro::Task<void> recordListening(QString bookId, qint64 chapterIndex, qint64 listenedMs, QString trackId) override;
    QCoro::Task<void> sendListeningEvent(AudiobookListeningEvent event) override;
    QCoro::Task<AudiobookReport> report(int year) override;
    QCoro::Task<QList<AudiobookProvider>> providers() override;
    QCoro::Task<QList<AudiobookSearchMatch>> searchProvider(QString providerId, QString author, QString query) override;
    QCoro::Task<QJsonObject> testProvider(QString providerId) override;
    QCoro::Task<Audiobook> applyScrape(QString bookId, AudiobookSearchMatch match) override;

    // Holds rules requests until releaseRules().
    void holdRules() { m_holdRules = true; }
    void releaseRules();

    bool seekStream = true;
    // The status answer: both flags, or a failure.
    bool statusEnabled = true;
    bool statusAvailable = true;
    bool failStatus = false;
    int statusCalls = 0;
    QHash<QString, BookPlaybackRules> rules; // by book id
    QStringList rulesAsked;
    bool failRuleUpdates = false;
    QList<AudiobookContinueItem> continueItems;
    int continueCalls = 0;
    // Holds continue-listening requests until releaseContinue().
    void holdContinue() { m_holdContinue = true; }
    void releaseContinue();
    QHash<QString, AudiobookDetail> details; // by book id; others fail
    std::optional<AudiobookProgress> remoteProgress;
    bool failProgress = false;
    // Empty reports, the years asked for recorded.
    QList<int> reportsAsked;

private:
    bool m_holdRules = false;
    QList<SharedOutcome<void>> m_ruleGates;
    bool m_holdContinue = false;
    QList<SharedOutcome<void>> m_continueGates;
};

// Three chapters on one 30-minute track "t1" (0, 10 and 20 minutes), then
// a 5-minute track "t2" of its own.
AudiobookDetail sharedTrackBook(const QString& id = QStringLiteral("b1"));

// A player over the backend and client whose timers never fire, with no
// music player, outputs or reports: for tests of the player's callers.
AudiobookPlayerDependencies scriptedAudiobookPlayerDependencies(std::shared_ptr<AudioPlayerBackend> backend,
                                                                std::shared_ptr<ScriptedAudiobookApi> api,
                                                                QString baseUrl = QStringLiteral("http://127.0.0.1:9"));

struct AudiobookPlayerFixture {
    AudiobookPlayerFixture();
    explicit AudiobookPlayerFixture(std::shared_ptr<InMemorySharedPreferences> preferences);
    // With more overrides in the same container (another player beside this one).
    AudiobookPlayerFixture(std::shared_ptr<InMemorySharedPreferences> preferences, std::vector<Override> more);
    AudiobookPlayerFixture(const AudiobookPlayerFixture&) = delete;
    AudiobookPlayerFixture& operator=(const AudiobookPlayerFixture&) = delete;
    ~AudiobookPlayerFixture();

    std::shared_ptr<AudiobookPlayerController> player();
    AudiobookPlaybackState state();
    // Virtual time and the wall clock move together; the event loop runs
    // what the timers started.
    void advance(std::chrono::milliseconds step);
    // A backend position relative to the open stream.
    void backendPosition(qint64 relativeMs);
    // Runs the event loop until nothing is left to do now.
    static void settle();

    std::shared_ptr<FakeAudioPlayerBackend> backend = std::make_shared<FakeAudioPlayerBackend>();
    std::shared_ptr<ScriptedAudiobookApi> api = std::make_shared<ScriptedAudiobookApi>();
    std::shared_ptr<VirtualScheduler> scheduler = std::make_shared<VirtualScheduler>();
    std::shared_ptr<InMemorySharedPreferences> preferences;
    qint64 nowMicros = 1767225600000000; // 2026-01-01
    QList<AudiobookProgressReport> progress;
    QList<AudiobookListeningEvent> listening;
    // What the device's outbox holds unsent, by book id.
    QHash<QString, AudiobookProgressReport> unsent;
    // This device's reports that left the outbox, by book id.
    QHash<QString, QList<AudiobookPlace>> reported;
    QList<double> rates;
    QList<double> storedVolumes;
    int musicPauses = 0;
    QString baseUrl = QStringLiteral("http://127.0.0.1:9/");
    std::unique_ptr<ProviderContainer> container;
};

// A root view that offers audiobook mode: the preference on, glass
// navigation off (the bar, not the capsule's disc, on narrow windows),
// libmpv's null output.
AppHarnessOptions audiobookRootViewOptions(QSize window);
// The navigation's mode switch, as its button runs it.
void switchPlayerModes(ProviderContainer& container);
// Ends once no restore of the container's audiobook player is under way
// (one started earlier would otherwise be shared by the next, with what it
// read before).
void settleAudiobookRestore(ProviderContainer& container);

} // namespace velorune::testing
