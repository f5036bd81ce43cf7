/*
 * Runs the real player and sleep timer controllers inside the app harness, over fakes and clocks
 * that the test holds. The constructor wires the fakes into the player's dependencies and replaces
 * the app's providers, so QML shown later sees the same player that the test drives. Both
 * controllers are reached through one container, and the sleep timer reads the current track and
 * pauses through that player. Timer callbacks run only inside advance(), which moves elapsed time
 * and the wall clock together. A test sets the queue, shows its QML, acts, and reads state() again
 * for the result.
 */
#include "queue_fixture.h"

#include "core/state/provider_override.h"
#include "core/util/errors.h"
#include "features/playback/application/sleep_timer_provider.h"
#include "features/player/presentation/queue/sleep_timer_model.h"
#include "features/collections/application/collections_controller.h"
#include "features/tracks/application/track_providers.h"
#include "support/await_task.h"

#include <QAbstractButton>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTest>
#include <QTimeZone>

namespace velorune::testing {

using std::chrono::microseconds;

namespace {

// Shares its entry with the scheduler, so cancelling works however long either of them keeps it.
// Dropping the task without calling cancel() leaves the callback scheduled.
class ManualTask final : public SleepTimerTask {
public:
    explicit ManualTask(std::shared_ptr<ManualSleepScheduler::Entry> entry)
        : m_entry(std::move(entry))
    {
    }
    // Only marks the entry. The list in the scheduler stays as it is, so a callback may cancel
    // tasks while advance() is running.
    void cancel() override { m_entry->cancelled = true; }

private:
    std::shared_ptr<ManualSleepScheduler::Entry> m_entry;
};

} // namespace

std::unique_ptr<SleepTimerTask> ManualSleepScheduler::schedule(microseconds delay, std::function<void()> callback)
{
    // The due time counts from `elapsed` at this moment. Inside a callback that is the callback's
    // own due time, not the end of the running advance().
    auto entry = std::make_shared<Entry>(Entry{elapsed + delay, microseconds(0), std::move(callback)});
    m_entries.append(entry);
    return std::make_unique<ManualTask>(entry);
}

std::unique_ptr<SleepTimerTask> ManualSleepScheduler::schedulePeriodic(microseconds interval,
                                                                       std::function<void()> callback)
{
    // The first run comes one interval from now. advance() takes an interval of zero for a single
    // run.
    auto entry = std::make_shared<Entry>(Entry{elapsed + interval, interval, std::move(callback)});
    m_entries.append(entry);
    return std::make_unique<ManualTask>(entry);
}

// With a periodic entry of 1 s and a single one at 2.5 s, advance(3 s) from zero runs callbacks at
// 1, 2, 2.5 and 3 s.
void ManualSleepScheduler::advance(microseconds by)
{
    const microseconds end = elapsed + by;
    // Searches the whole list again after each callback, because a callback may have scheduled or
    // cancelled something that falls before `end`.
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& entry : std::as_const(m_entries)) {
            // An entry due exactly at `end` still runs. The strict comparison lets the one
            // scheduled first win a tie.
            if (!entry->cancelled && entry->due <= end && (!next || entry->due < next->due))
                next = entry;
        }
        if (!next)
            break;
        // The wall clock moves first, since the step is measured from the old `elapsed`. The
        // callback then sees both clocks at its due time.
        wallClock += next->due - elapsed;
        elapsed = next->due;
        // Settled before the callback runs, so the entry can't be picked again for the same due
        // time. Adding to the due time keeps periodic runs evenly spaced.
        if (next->interval > microseconds(0))
            next->due += next->interval;
        else
            next->cancelled = true;
        next->callback();
    }
    // Covers what is left after the last callback, such as 0.5 s when it ran at 2.5 s of 3 s.
    wallClock += end - elapsed;
    elapsed = end;
}

// An empty artist or album is not assigned, so the track counts as having none and the interface
// can show its own text for that.
Track libraryTrack(const QString& id, const QString& title, const QString& artist, const QString& album,
                   const QStringList& genres)
{
    Track track;
    track.id = id;
    track.title = title;
    if (!artist.isEmpty())
        track.artist = artist;
    if (!album.isEmpty())
        track.album = album;
    track.genres = genres;
    track.durationSeconds = 200;
    track.extension = QStringLiteral("flac");
    return track;
}

QueueHarness::QueueHarness(QueueHarnessOptions options)
    : now(options.now.isValid() ? options.now : QDateTime::currentDateTime())
{
    scheduler->wallClock = SleepTimerTimePoint(std::chrono::milliseconds(now.toMSecsSinceEpoch()));

    PlayerControllerDependencies deps;
    deps.backend = backend;
    deps.queueRepository = queue;
    deps.playbackResumeRepository = resume;
    deps.listeningTracker = tracker;
    deps.serverBaseUrl = [] { return QStringLiteral("http://127.0.0.1:9"); };
    deps.isLan = [] { return true; };
    deps.transcodingSettings = [] { return PlaybackTranscodingSettings{}; };
    deps.isOfflineAuthenticated = [] { return false; };
    deps.resolveTracksByIds = [this](QStringList ids) -> QCoro::Task<QList<Track>> {
        // Noted before the failure is thrown, so `fetches` counts failed requests as well.
        fetches.append(ids);
        if (fetchFailure)
            throw StateError(*fetchFailure);
        QList<Track> found;
        // Ids that `server` doesn't know are left out without an error, so the answer can be
        // shorter than the request.
        for (const QString& id : ids) {
            if (server.contains(id))
                found.append(server.value(id));
        }
        co_return found;
    };

    TrackList library;
    // The library feeds only the track list provider. Lookups by id go to `server`, which a test
    // has to fill separately.
    library.tracks = options.library;
    library.total = options.library.size();
    const std::shared_ptr<ManualSleepScheduler> timers = scheduler;
    const QDateTime fixedNow = now;
    app = std::make_unique<AppHarness>(AppHarnessOptions{
        .windowSize = options.window,
        .overrides = {
            overrideWith(playerControllerProvider, [deps] { return std::make_shared<PlayerController>(deps); }),
            overrideWithValue(tracksProvider, library),
            overrideWithValue(favoriteTrackIdsProvider, options.favourites),
            overrideWithValue(sleepTimerWallClockProvider, SleepTimerWallClock([timers, fixedNow] {
                // Read from the scheduler on each call, so advance() shows at once, and given in
                // the time zone of `now`.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    timers->wallClock.time_since_epoch());
                return QDateTime::fromMSecsSinceEpoch(ms.count(), fixedNow.timeZone());
            })),
            overrideWith(sleepTimerControllerProvider,
                         [timers](Ref& ref) {
                             // The callbacks outlive this function, so they hold a copy of the
                             // reference object.
                             const Ref reader = ref;
                             SleepTimerController::Callbacks callbacks;
                             callbacks.currentTrackId = [reader]() -> std::optional<QString> {
                                 const PlaybackState state = reader.read(playerControllerProvider);
                                 return state.currentTrack ? std::optional<QString>(state.currentTrack->id)
                                                           : std::nullopt;
                             };
                             callbacks.pause = [reader]() -> QCoro::Task<void> {
                                 auto pausing = reader.read(playerControllerProvider.notifier())->pause();
                                 co_await pausing;
                             };
                             // Here both callbacks pause at once; the harness doesn't wait for the
                             // track to end.
                             callbacks.pauseAfterCurrentTrack = callbacks.pause;
                             const auto controller = std::make_shared<SleepTimerController>(
                                 std::move(callbacks), [timers] { return timers->wallClock; }, timers);
                             ref.onDispose([controller] { controller->dispose(); });
                             return controller;
                         }),
        }});
    // The value is dropped: the read is there so that the player exists before a test sends
    // backend signals.
    app->container.read(playerControllerProvider);
}

// Members go in reverse order, so `app` is destroyed first, while `server` and `fetches`, which
// the player's lookup reaches through `this`, still exist.
QueueHarness::~QueueHarness() = default;

std::shared_ptr<PlayerController> QueueHarness::player()
{
    return app->container.read(playerControllerProvider.notifier());
}

// A snapshot by value; call it again after each step to see what changed.
PlaybackState QueueHarness::state()
{
    return app->container.read(playerControllerProvider);
}

std::shared_ptr<SleepTimerController> QueueHarness::sleepTimer()
{
    return app->container.read(sleepTimerControllerProvider);
}

// Ids start at t0 on each call, so a second call replaces the same records in `server` instead of
// adding new ones.
QList<Track> QueueHarness::catalogue(int count)
{
    QList<Track> tracks;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        Track track = libraryTrack(id, QStringLiteral("Track %1").arg(i), QStringLiteral("Artist %1").arg(i));
        server.insert(id, track);
        tracks.append(track);
    }
    return tracks;
}

void QueueHarness::playQueue(const QList<Track>& tracks, int start)
{
    auto setting = player()->setQueue(tracks, start);
    awaitTask(setting);
}

QQuickItem* QueueHarness::show(const QByteArray& qml)
{
    QQmlComponent component(&app->engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/Velorune/test/QueueInline.qml")));
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
        app->error = component.errorString();
        return nullptr;
    }
    // `root` takes ownership and drops the content shown before, so a test can call show() again
    // for a fresh panel.
    app->root.reset(item);
    item->setParentItem(app->window.contentItem());
    item->setSize(app->window.size());
    app->window.show();
    if (!QTest::qWaitForWindowExposed(&app->window)) {
        app->error = QStringLiteral("window not exposed");
        return nullptr;
    }
    return item;
}

namespace {

void collectUnnamed(QQuickItem* item, QStringList& unnamed)
{
    // An item below a hidden one is itself not visible, so the whole branch can be skipped.
    if (!item || !item->isVisible())
        return;
    // Compared by class name, which includes derived types and needs no private Qt headers.
    const bool control = item->inherits("QQuickAbstractButton") || item->inherits("QQuickTextField")
                         || item->inherits("QQuickTumbler");
    // A name made only of spaces counts as missing. Controls without an object name are listed by
    // their class.
    if (control && AppHarness::accessibleName(item).trimmed().isEmpty())
        unnamed.append(item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                    : item->objectName());
    for (QQuickItem* child : item->childItems())
        collectUnnamed(child, unnamed);
}

} // namespace

QStringList QueueHarness::unnamedControls() const
{
    QStringList unnamed;
    QQuickItem* top = app->window.contentItem();
    // Starts one level above the content item where there is one, so that its siblings are
    // searched too.
    collectUnnamed(top->parentItem() ? top->parentItem() : top, unnamed);
    return unnamed;
}

} // namespace velorune::testing
