/*
 * Runs an audiobook player controller with no server, sound device or real timers. The fixture's
 * constructor fills the controller's dependencies with lambdas that read and write the fixture's
 * own members, so a test scripts answers and checks calls by touching those members. Time has two
 * counters: the scheduler's elapsed time, which decides when callbacks fire, and nowMicros, which
 * the player reads as its clock; the fixture's advance() moves both. Client requests can be held
 * at gates and released later, which lets a test act while one is in flight. Coroutine work
 * continues on the Qt event loop, so steps that trigger it end with settle().
 */
#include "audiobook_player_fixture.h"

#include "core/network/media_access_token.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/errors.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "support/app_harness.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>

namespace velorune::testing {

using namespace std::chrono;

namespace {

// Handle given to the code that armed a timer. It has no destructor that cancels, so dropping it
// leaves the callback armed; only cancel() stops it.
class VirtualTask final : public SleepTimerTask {
public:
    explicit VirtualTask(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    void cancel() override { m_cancel(); }

private:
    std::function<void()> m_cancel;
};

// The client methods that call this contain no co_await or co_return, so they are plain functions,
// not coroutines: the error leaves at the call itself instead of being stored in a task.
// [[noreturn]] is what lets them omit a return value.
[[noreturn]] void notUsed()
{
    throw StateError(QStringLiteral("not used by the player"));
}

AudiobookChapter fixtureChapter(int index, const QString& title, const QString& trackId, qint64 startMs, qint64 trackMs)
{
    AudiobookChapter chapter;
    chapter.index = index;
    chapter.title = title;
    chapter.trackId = trackId;
    chapter.startMs = startMs;
    // The length of the whole track, not of the chapter: chapters that share a track all carry the
    // same value and differ in startMs.
    chapter.durationMs = trackMs;
    chapter.extension = QStringLiteral("m4b");
    chapter.sampleRateHz = 44100;
    return chapter;
}

} // namespace

std::unique_ptr<SleepTimerTask> VirtualScheduler::schedule(microseconds delay, std::function<void()> callback)
{
    return add(delay, 0us, std::move(callback));
}

std::unique_ptr<SleepTimerTask> VirtualScheduler::schedulePeriodic(microseconds interval, std::function<void()> callback)
{
    // The first call comes after one full interval, not at once. An interval of zero is treated as
    // a one-shot by advance(), so it can't keep the loop at one instant forever.
    return add(interval, interval, std::move(callback));
}

std::unique_ptr<SleepTimerTask> VirtualScheduler::add(microseconds delay, microseconds interval,
                                                      std::function<void()> callback)
{
    // Due times are absolute, counted from elapsed: a 30 ms delay armed at 50 ms is due at 80 ms.
    auto entry = std::make_shared<Entry>(Entry{elapsed + delay, interval, std::move(callback)});
    m_entries.push_back(entry);
    // Cancelling only sets a flag, so a callback may cancel any timer, its own included, while
    // advance() is running. The shared entry keeps the handle valid after the list has dropped it.
    return std::make_unique<VirtualTask>([entry] { entry->cancelled = true; });
}

// Fires callbacks one at a time, earliest first, and searches the list afresh after each, so a
// timer armed by a callback still runs in this step if it falls due in time. With a 30 ms periodic
// timer armed at 0, a step of 100 ms fires at 30, 60 and 90, leaves elapsed at 100 and the next
// call due at 120.
void VirtualScheduler::advance(microseconds step)
{
    const microseconds target = elapsed + step;
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& entry : m_entries) {
            // The strict comparison keeps the first entry found, so timers due at the same moment
            // fire in the order they were armed.
            if (!entry->cancelled && entry->due <= target && (!next || entry->due < next->due))
                next = entry;
        }
        if (!next)
            break;
        // Time stands at the due moment during the callback, so delays armed inside it count from
        // there and not from the end of the step.
        elapsed = next->due;
        // Rearmed or retired before the callback runs: a one-shot can't be picked twice, and a
        // periodic timer that cancels itself stays cancelled.
        if (next->interval > 0us)
            next->due += next->interval;
        else
            next->cancelled = true;
        next->callback();
        // Lets coroutines resumed by the callback run now, so that timers they arm or cancel count
        // for the next search.
        AudiobookPlayerFixture::settle();
    }
    elapsed = target;
    // Removal waits until the loop is over; until then cancelled entries are merely skipped.
    std::erase_if(m_entries, [](const auto& entry) { return entry->cancelled; });
}

// ---- the client ---------------------------------------------------------------

QCoro::Task<AudiobookAvailability> ScriptedAudiobookApi::status()
{
    // Counted before the failure check, so refused requests count too.
    ++statusCalls;
    if (failStatus)
        throw StateError(QStringLiteral("status refused"));
    co_return AudiobookAvailability{.enabled = statusEnabled, .available = statusAvailable, .seekStream = seekStream};
}

QCoro::Task<std::optional<BookPlaybackRules>> ScriptedAudiobookApi::playbackRules(QString bookId)
{
    // Recorded before the gate, so a test can see that a held request has arrived.
    rulesAsked.append(bookId);
    if (m_holdRules) {
        const SharedOutcome<void> gate;
        m_ruleGates.append(gate);
        auto waiting = gate.wait();
        co_await waiting;
    }
    // Looked up after the gate, so rules changed while the request was held are the ones returned.
    // A book without an entry gives nullopt, not an error.
    if (rules.contains(bookId))
        co_return rules.value(bookId);
    co_return std::nullopt;
}

void ScriptedAudiobookApi::releaseRules()
{
    // The flag is cleared and the list emptied before any gate opens. A resumed caller that asks
    // again is therefore answered directly and can't alter the list being walked.
    m_holdRules = false;
    const auto gates = std::exchange(m_ruleGates, {});
    for (SharedOutcome<void> gate : gates)
        gate.setValue();
}

QCoro::Task<BookPlaybackRules> ScriptedAudiobookApi::updatePlaybackRules(QString bookId, qint64 introSkipMs,
                                                                         bool keepFirstIntro, qint64 outroSkipMs)
{
    if (failRuleUpdates)
        throw StateError(QStringLiteral("rules refused"));
    BookPlaybackRules stored{.userId = QStringLiteral("u1"),
                             .bookId = bookId,
                             .introSkipMs = introSkipMs,
                             .outroSkipMs = outroSkipMs,
                             .keepFirstIntro = keepFirstIntro};
    // Stored under the book's id, so a later playbackRules() returns what was saved here.
    rules.insert(bookId, stored);
    co_return stored;
}

QCoro::Task<QList<AudiobookSummary>> ScriptedAudiobookApi::books() { notUsed(); }
QCoro::Task<AudiobookDetail> ScriptedAudiobookApi::book(QString bookId)
{
    if (!details.contains(bookId))
        throw StateError(QStringLiteral("no book ") + bookId);
    co_return details.value(bookId);
}

QCoro::Task<QList<AudiobookContinueItem>> ScriptedAudiobookApi::continueListening()
{
    // Counted on arrival, before the gate; the items are read only after release, so a test may
    // replace them in between.
    ++continueCalls;
    if (m_holdContinue) {
        const SharedOutcome<void> gate;
        m_continueGates.append(gate);
        auto waiting = gate.wait();
        co_await waiting;
    }
    co_return continueItems;
}

void ScriptedAudiobookApi::releaseContinue()
{
    m_holdContinue = false;
    const auto gates = std::exchange(m_continueGates, {});
    for (SharedOutcome<void> gate : gates)
        gate.setValue();
}

QCoro::Task<std::optional<AudiobookProgress>> ScriptedAudiobookApi::progress(QString)
{
    // An error is distinct from an empty remoteProgress, which means the request worked but found
    // no progress. The book id is ignored: every book gets the same answer.
    if (failProgress)
        throw StateError(QStringLiteral("progress unavailable"));
    co_return remoteProgress;
}
QCoro::Task<void> ScriptedAudiobookApi::saveProgress(QString, QString, qint64, qint64) { notUsed(); }
QCoro::Task<QList<AudiobookBookmark>> ScriptedAudiobookApi::bookmarks(QString) { notUsed(); }
QCoro::Task<AudiobookBookmark> ScriptedAudiobookApi::createBookmark(QString, QString, qint64) { notUsed(); }
QCoro::Task<void> ScriptedAudiobookApi::deleteBookmark(QString, QString) { notUsed(); }
QCoro::Task<QList<AudiobookUserBookmark>> ScriptedAudiobookApi::userBookmarks() { notUsed(); }
QCoro::Task<void> ScriptedAudiobookApi::recordListening(QString, qint64, qint64, QString) { notUsed(); }
QCoro::Task<void> ScriptedAudiobookApi::sendListeningEvent(AudiobookListeningEvent) { notUsed(); }
QCoro::Task<AudiobookReport> ScriptedAudiobookApi::report(int year)
{
    reportsAsked.append(year);
    co_return AudiobookReport{};
}
QCoro::Task<QList<AudiobookProvider>> ScriptedAudiobookApi::providers() { notUsed(); }
QCoro::Task<QList<AudiobookSearchMatch>> ScriptedAudiobookApi::searchProvider(QString, QString, QString) { notUsed(); }
QCoro::Task<QJsonObject> ScriptedAudiobookApi::testProvider(QString) { notUsed(); }
QCoro::Task<Audiobook> ScriptedAudiobookApi::applyScrape(QString, AudiobookSearchMatch) { notUsed(); }

AudiobookDetail sharedTrackBook(const QString& id)
{
    AudiobookDetail detail;
    detail.book.id = id;
    detail.book.title = QStringLiteral("The Long Road");
    detail.chapters = {fixtureChapter(0, QStringLiteral("One"), QStringLiteral("t1"), 0, 1800000),
                       fixtureChapter(1, QStringLiteral("Two"), QStringLiteral("t1"), 600000, 1800000),
                       fixtureChapter(2, QStringLiteral("Three"), QStringLiteral("t1"), 1200000, 1800000),
                       fixtureChapter(3, QStringLiteral("Four"), QStringLiteral("t2"), 0, 300000)};
    // The last chapter differs from the others in format and has no sample rate, which gives tests
    // a chapter where that value is absent.
    detail.chapters[3].extension = QStringLiteral("mp3");
    detail.chapters[3].sampleRateHz.reset();
    return detail;
}

AudiobookPlayerDependencies scriptedAudiobookPlayerDependencies(std::shared_ptr<AudioPlayerBackend> backend,
                                                                std::shared_ptr<ScriptedAudiobookApi> api,
                                                                QString baseUrl)
{
    AudiobookPlayerDependencies deps;
    deps.api = [api] { return std::shared_ptr<AudiobookApi>(api); };
    deps.backend = std::move(backend);
    deps.resolveBaseUrl = [baseUrl] { return baseUrl; };
    // Held only by these dependencies and returned to the caller with them; nothing here advances
    // it.
    deps.scheduler = std::make_shared<VirtualScheduler>();
    return deps;
}

// ---- the fixture ----------------------------------------------------------------

AudiobookPlayerFixture::AudiobookPlayerFixture()
    : AudiobookPlayerFixture(InMemorySharedPreferences::create())
{
}

AudiobookPlayerFixture::AudiobookPlayerFixture(std::shared_ptr<InMemorySharedPreferences> stored)
    : AudiobookPlayerFixture(std::move(stored), {})
{
}

AudiobookPlayerFixture::AudiobookPlayerFixture(std::shared_ptr<InMemorySharedPreferences> stored,
                                               std::vector<Override> more)
    : preferences(std::move(stored))
{
    // The access token state is static and shared by the whole process, so it is cleared before
    // the session is set and again in the destructor.
    MediaAccessToken::resetForTesting();
    MediaAccessToken::useServerEndpoints({QStringLiteral("http://127.0.0.1:9")});
    MediaAccessToken::useSession(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("tok"));

    AudiobookPlayerDependencies deps;
    deps.api = [api = api] { return std::shared_ptr<AudiobookApi>(api); };
    deps.backend = backend;
    deps.reportProgress = [this](AudiobookProgressReport report) -> QCoro::Task<void> {
        progress.append(report);
        co_return;
    };
    deps.recordListening = [this](AudiobookListeningEvent event) -> QCoro::Task<void> {
        listening.append(event);
        co_return;
    };
    // These lambdas read the members when called, so a test can change unsent or reported after
    // construction. unsent is returned for all books together, while reported is looked up by book
    // and gives an empty list for an unknown one.
    deps.unsentProgress = [this]() -> QCoro::Task<QList<AudiobookProgressReport>> { co_return unsent.values(); };
    deps.reportedPlaces = [this](QString bookId) -> QCoro::Task<QList<AudiobookPlace>> {
        co_return reported.value(bookId);
    };
    deps.preferences = preferences;
    deps.resolveBaseUrl = [this] { return baseUrl; };
    deps.pauseMusicPlayer = [this]() -> QCoro::Task<void> {
        ++musicPauses;
        co_return;
    };
    deps.applyRate = [this](double rate) -> QCoro::Task<void> {
        rates.append(rate);
        co_return;
    };
    deps.persistVolume = [this](double volume) -> QCoro::Task<void> {
        storedVolumes.append(volume);
        co_return;
    };
    deps.scheduler = scheduler;
    // The dependencies capture this, so the fixture must stay at one address and outlive the
    // player's use of them; copying is deleted for that reason.
    deps.clock = [this] { return Instant::fromMicroseconds(nowMicros); };
    more.push_back(
        audiobookPlayerProvider.overrideWith([deps] { return std::make_shared<AudiobookPlayerController>(deps); }));
    container = std::make_unique<ProviderContainer>(std::move(more));
    container->read(audiobookPlayerProvider);
}

AudiobookPlayerFixture::~AudiobookPlayerFixture()
{
    // The container goes first, while the members its callbacks refer to still exist; settle()
    // then runs the work its teardown left queued, before the token state is cleared.
    container.reset();
    settle();
    MediaAccessToken::resetForTesting();
}

std::shared_ptr<AudiobookPlayerController> AudiobookPlayerFixture::player()
{
    return container->read(audiobookPlayerProvider.notifier());
}

AudiobookPlaybackState AudiobookPlayerFixture::state()
{
    return container->read(audiobookPlayerProvider);
}

void AudiobookPlayerFixture::advance(milliseconds step)
{
    // In slices, so the wall clock has moved when a timer fires.
    const microseconds end = scheduler->elapsed + step;
    // A step of 250 ms becomes slices of 100, 100 and 50. The clock is moved to the end of the
    // slice first, so a timer due 30 ms into a slice reads a time up to 70 ms ahead of its due
    // moment. Calling the scheduler's advance() directly leaves nowMicros where it was.
    while (scheduler->elapsed < end) {
        const microseconds slice = std::min<microseconds>(end - scheduler->elapsed, 100ms);
        nowMicros += slice.count();
        scheduler->advance(slice);
        settle();
    }
}

void AudiobookPlayerFixture::backendPosition(qint64 relativeMs)
{
    Q_EMIT backend->positionChanged(milliseconds(relativeMs));
    settle();
}

void AudiobookPlayerFixture::settle()
{
    // A fixed twenty passes rather than a test for an empty queue: work that posts further events
    // gets later passes to finish in. Without WaitForMoreEvents each pass returns when nothing is
    // pending, so no real time is waited out.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

AppHarnessOptions audiobookRootViewOptions(QSize window)
{
    AppHarnessOptions options;
    options.windowSize = window;
    options.preferences.insert(PlayerPreferencesKeys::audiobookModeEnabled, true);
    options.preferences.insert(PlayerPreferencesKeys::glassNavigationEnabled, false);
    options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
    return options;
}

void switchPlayerModes(ProviderContainer& container)
{
    awaitTask(togglePlayerMode(container));
}

void settleAudiobookRestore(ProviderContainer& container)
{
    awaitTask(container.read(audiobookPlayerProvider.notifier())->restoreLastProgress());
}

} // namespace velorune::testing
