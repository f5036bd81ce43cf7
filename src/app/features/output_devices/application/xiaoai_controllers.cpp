/*
 * Reads speakers, status and volume from the bridge and sends it the user's operations, following
 * the configuration throughout. The three notifiers' builds watch the configuration, wait until it
 * is loaded and only then take the bridge client, so a changed setting runs them again. Answers
 * may come back in another order than they were asked for; counters noted before a request and
 * compared after its wait tell which are out of date. An operation that went through starts
 * detached refreshes of status and speakers, which bring the new state to the watchers.
 */
#include "features/output_devices/application/xiaoai_controllers.h"

#include "core/async/detached.h"
#include "core/network/dio_provider.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/domain/audiobook_chapter_track.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/data/xiaoai_bridge_api.h"
#include "features/output_devices/domain/xiaoai_bridge_exception.h"
#include "features/playback/application/player_controller.h"
#include "features/tracks/domain/track.h"

#include <QTimer>

namespace velorune {

namespace {

// What the bridge client depends on: a change of anything else (the
// switches, the chosen speaker) keeps the client and its requests.
struct BridgeConnection {
    QString baseUrl;
    QString token;
    bool useServerProxy = true;
    // Equality decides whether the client stays. The client is given the whole configuration, so a
    // further field it comes to depend on must be added here and in connectionOf, or it would go
    // on with the old value.
    bool operator==(const BridgeConnection&) const = default;
};

BridgeConnection connectionOf(const XiaoAiConfig& config)
{
    return {config.baseUrl, config.token, config.useServerProxy};
}

bool canAsk(const XiaoAiConfig& config)
{
    return config.isConfigured() && config.enabled;
}

// The configuration once it is loaded.
QCoro::Task<XiaoAiConfig> loadedConfig(Ref ref)
{
    const std::shared_ptr<XiaoAiConfigNotifier> notifier = ref.read(xiaoAiConfigProvider.notifier());
    auto loading = notifier->whenLoaded();
    co_await loading;
    // Read after the wait, since loading may have replaced the value that was there before it.
    co_return ref.read(xiaoAiConfigProvider);
}

// The bridge client for the configuration just read.
std::shared_ptr<XiaoAiBridgeApi> bridgeOf(const Ref& ref)
{
    // Callers fetch the client after loadedConfig, not before: a client taken before that wait
    // could belong to a connection replaced meanwhile.
    return ref.read(xiaoAiBridgeApiProvider);
}

// Starts both refreshes without waiting for either.
void refreshAfterAction(const Ref& ref)
{
    // The operation waited for the bridge, and the ref's owner may be gone by now.
    if (!ref.mounted())
        return;
    // Detached, so the operation ends with the bridge's answer and a failing refresh does not make
    // a successful operation fail.
    runDetached(ref.read(xiaoAiStatusProvider.notifier())->refresh(), QStringLiteral("XiaoAi status"));
    runDetached(ref.read(xiaoAiDevicesProvider.notifier())->refresh(), QStringLiteral("XiaoAi speakers"));
}

// Keeps a speaker chosen (see XiaoAiDevicesNotifier); decided in the save
// queue from the configuration as it is then.
void syncDefaultSelectedDevice(const Ref& ref, QList<XiaoAiDevice> devices)
{
    // Also makes the first() below valid.
    if (devices.isEmpty())
        return;
    const std::shared_ptr<XiaoAiConfigNotifier> notifier = ref.read(xiaoAiConfigProvider.notifier());
    // Holds its own copy of the list, because it may run after this function has returned.
    // Returning nullopt leaves the configuration as it is.
    auto choose = [devices](const XiaoAiConfig& current) -> std::optional<XiaoAiConfig> {
        if (current.selectedDeviceId) {
            for (const XiaoAiDevice& device : devices) {
                if (device.deviceId != *current.selectedDeviceId)
                    continue;
                // This ends a circle: a save changes the configuration, which
                // XiaoAiDevicesNotifier::build watches, so the list is loaded and checked again.
                // That second pass finds the same id and name and saves nothing.
                if (current.selectedDeviceName == device.name)
                    return std::nullopt;
                return current.copyWith({.selectedDeviceId = device.deviceId, .selectedDeviceName = device.name});
            }
            // Not listed now: the user's choice stays.
            return std::nullopt;
        }
        const XiaoAiDevice* chosen = nullptr;
        // The rule is the outer loop, so its rank beats the list order: with a playing speaker
        // listed first and the user's device second, the second is chosen.
        for (auto rule : {&XiaoAiDevice::isUserDevice, &XiaoAiDevice::isPlaying, &XiaoAiDevice::isSelected}) {
            for (const XiaoAiDevice& device : devices) {
                if (device.*rule) {
                    chosen = &device;
                    break;
                }
            }
            if (chosen)
                break;
        }
        if (!chosen)
            chosen = &devices.first();
        return current.copyWith({.selectedDeviceId = chosen->deviceId, .selectedDeviceName = chosen->name});
    };
    runDetached(notifier->save(choose), QStringLiteral("XiaoAi speaker choice"));
}

} // namespace

const Provider<std::shared_ptr<XiaoAiBridgeApi>> xiaoAiBridgeApiProvider(
    QStringLiteral("xiaoAiBridgeApiProvider"), [](Ref& ref) {
        // Watches the connection alone; the full configuration is then read without subscribing to
        // it.
        ref.watch(xiaoAiConfigProvider.select(&connectionOf));
        const XiaoAiConfig config = ref.read(xiaoAiConfigProvider);
        // Only proxy mode goes through the shared client: a direct client
        // is not replaced (nor its requests cancelled) when that one is.
        auto shared = config.useServerProxy ? ref.watch(dioProvider) : ref.read(dioProvider);
        auto api = std::make_shared<XiaoAiBridgeApi>(config, std::move(shared), ref.watch(xiaoAiBridgeTimeoutsProvider));
        // Closed explicitly, since another holder of the shared pointer could otherwise keep the
        // client open after it was replaced.
        ref.onDispose([api] { api->close(); });
        return api;
    });

// ---- Speakers ------------------------------------------------------------

QCoro::Task<QList<XiaoAiDevice>> XiaoAiDevicesNotifier::build()
{
    // Watches the whole configuration, unlike the client: switching the output on or off must load
    // or empty the list even though the connection stays the same.
    ref().watch(xiaoAiConfigProvider);
    const Ref owner = ref();
    auto loading = loadedConfig(owner);
    const XiaoAiConfig config = co_await loading;
    if (!canAsk(config))
        co_return QList<XiaoAiDevice>();
    auto fetching = bridgeOf(owner)->getDevices();
    QList<XiaoAiDevice> devices = co_await fetching;
    if (owner.mounted())
        syncDefaultSelectedDevice(owner, devices);
    co_return devices;
}

QCoro::Task<void> XiaoAiDevicesNotifier::refresh()
{
    const LivenessToken alive = liveness();
    const Ref owner = ref();
    // Numbers the calls: if a second refresh takes 2 while the first, with 1, still waits, the
    // first finds 1 != 2 and leaves the state alone.
    const quint64 generation = ++m_generation;
    auto loading = loadedConfig(owner);
    const XiaoAiConfig config = co_await loading;
    if (!alive || generation != m_generation)
        co_return;
    // Clears the speakers that were listed while the output could still be asked.
    if (!canAsk(config)) {
        setData({});
        co_return;
    }
    // The previous list stays available to watchers while the new one loads.
    setState(AsyncValue<QList<XiaoAiDevice>>::loading().copyWithPrevious(state()));
    std::exception_ptr failure;
    QList<XiaoAiDevice> devices;
    try {
        auto fetching = bridgeOf(owner)->getDevices();
        devices = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked once for both outcomes, so an outdated failure is dropped just like an outdated
    // answer. The token comes first: without a living notifier m_generation must not be read.
    if (!alive || generation != m_generation)
        co_return;
    if (failure) {
        // The failure becomes the state, beside the last list; it is not thrown to the caller.
        setState(AsyncValue<QList<XiaoAiDevice>>::error(failure).copyWithPrevious(state()));
        co_return;
    }
    // Before setData, which moves the list away.
    syncDefaultSelectedDevice(owner, devices);
    setData(std::move(devices));
}

// ---- Status and its poll -------------------------------------------------

XiaoAiStatusNotifier::~XiaoAiStatusNotifier() = default;

QCoro::Task<std::optional<XiaoAiPlaybackStatus>> XiaoAiStatusNotifier::build()
{
    // A rebuild drops the answers of the poll before it; a poll someone
    // still holds goes on.
    const quint64 generation = ++m_generation;
    // Belongs to the configuration before this build and must not stand in for the new answer.
    m_newest.reset();
    stopTimer();
    if (m_pollHolders > 0)
        startTimer();
    ref().watch(xiaoAiConfigProvider);
    const Ref owner = ref();
    auto loading = loadedConfig(owner);
    const XiaoAiConfig config = co_await loading;
    if (!canAsk(config))
        co_return std::nullopt;
    // A failed read ends as an unknown status here, while refresh shows it as an error.
    std::optional<XiaoAiPlaybackStatus> status;
    try {
        auto fetching = bridgeOf(owner)->getStatus();
        status = co_await fetching;
    } catch (...) {
    }
    // A refresh that started meanwhile and has ended read it later.
    if (generation != m_generation && m_newest)
        status = m_newest;
    co_return status;
}

QCoro::Task<void> XiaoAiStatusNotifier::refresh()
{
    const LivenessToken alive = liveness();
    const Ref owner = ref();
    // Taken before the settings are awaited, so among overlapping refreshes the one called last
    // wins.
    const quint64 generation = ++m_generation;
    auto loading = loadedConfig(owner);
    const XiaoAiConfig config = co_await loading;
    if (!alive || generation != m_generation)
        co_return;
    using Value = AsyncValue<std::optional<XiaoAiPlaybackStatus>>;
    if (!canAsk(config)) {
        setData(std::nullopt);
        co_return;
    }
    setState(Value::loading().copyWithPrevious(state()));
    std::exception_ptr failure;
    std::optional<XiaoAiPlaybackStatus> status;
    try {
        auto fetching = bridgeOf(owner)->getStatus();
        status = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || generation != m_generation)
        co_return;
    if (failure) {
        setState(Value::error(failure).copyWithPrevious(state()));
        co_return;
    }
    // Kept for a build still waiting, whose result would otherwise replace this newer status.
    m_newest = status;
    setData(std::move(status));
}

void XiaoAiStatusNotifier::startPolling()
{
    ++m_pollHolders;
    // Each new holder starts the interval afresh, and a tick in flight loses its answer because
    // the poll number moves on. The first tick comes one full interval later.
    stopTimer();
    startTimer();
}

void XiaoAiStatusNotifier::stopPolling()
{
    // A stop without a matching start must not take the count below zero, or the next holder would
    // not be counted as one.
    if (m_pollHolders > 0)
        --m_pollHolders;
    if (m_pollHolders == 0)
        stopTimer();
}

bool XiaoAiStatusNotifier::isPolling() const
{
    return m_timer && m_timer->isActive();
}

// The interval is read at each start, so a changed one takes effect with the next start. The timer
// belongs to the notifier and ends with it, and its handler carries the poll number it was started
// under.
void XiaoAiStatusNotifier::startTimer()
{
    const quint64 pollGeneration = ++m_pollGeneration;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(ref().read(xiaoAiStatusPollIntervalProvider));
    QObject::connect(m_timer.get(), &QTimer::timeout, [this, pollGeneration, alive = liveness()] {
        // With an interval of 2000 ms and an answer taking 5000 ms, the tick at 2000 asks, those
        // at 4000 and 6000 are skipped, and the one at 8000 asks again. The flag is not reset by a
        // timer restart, so an old request holds back the new timer's ticks too.
        if (alive && !m_tickRunning)
            runDetached(tick(pollGeneration), QStringLiteral("XiaoAi status poll"));
    });
    m_timer->start();
}

void XiaoAiStatusNotifier::stopTimer()
{
    // The request in flight is not cancelled; the changed number makes tick discard its answer.
    ++m_pollGeneration;
    m_timer.reset();
}

QCoro::Task<void> XiaoAiStatusNotifier::tick(quint64 pollGeneration)
{
    const LivenessToken alive = liveness();
    const Ref owner = ref();
    // Noted but not raised: a refresh or build begun meanwhile outranks the tick, while a tick
    // never makes their answers outdated.
    const quint64 generation = m_generation;
    const XiaoAiConfig config = owner.read(xiaoAiConfigProvider);
    const std::shared_ptr<XiaoAiConfigNotifier> settings = owner.read(xiaoAiConfigProvider.notifier());
    // Unlike refresh, a tick does not wait for the settings; the next one tries again.
    if (!settings->isLoaded() || !canAsk(config))
        co_return;
    // Set only after the last early return, as a return with the flag set would end polling for
    // good.
    m_tickRunning = true;
    std::optional<XiaoAiPlaybackStatus> status;
    try {
        auto fetching = bridgeOf(owner)->getStatus();
        status = co_await fetching;
    } catch (...) {
    }
    if (!alive)
        co_return;
    // Reached after a failure as well, since the catch above swallows it; the last status then
    // stays until a later tick succeeds.
    m_tickRunning = false;
    if (status && pollGeneration == m_pollGeneration && generation == m_generation) {
        m_newest = status;
        setData(std::move(status));
    }
}

// ---- Volume ----------------------------------------------------------------

QCoro::Task<std::optional<int>> XiaoAiVolumeNotifier::build()
{
    const quint64 generation = ++m_generation;
    m_newest.reset();
    ref().watch(xiaoAiConfigProvider);
    const Ref owner = ref();
    auto loading = loadedConfig(owner);
    const XiaoAiConfig config = co_await loading;
    if (!canAsk(config))
        co_return std::nullopt;
    // A failure here is not caught and becomes the outcome of the build, unlike that of the
    // status.
    auto reading = bridgeOf(owner)->getVolume(config.selectedDeviceId);
    std::optional<int> volume = co_await reading;
    // If the bridge answers 20 after setVolume(30) was called during the wait, the build returns
    // 30.
    if (generation != m_generation && m_newest)
        volume = m_newest;
    co_return volume;
}

QCoro::Task<void> XiaoAiVolumeNotifier::refresh()
{
    const LivenessToken alive = liveness();
    const Ref owner = ref();
    auto loading = loadedConfig(owner);
    const XiaoAiConfig config = co_await loading;
    if (!alive)
        co_return;
    if (!canAsk(config)) {
        setData(std::nullopt);
        co_return;
    }
    // Taken right before the request: a setVolume or rebuild during the wait for the answer raises
    // it, and the answer is dropped.
    const quint64 generation = ++m_generation;
    auto reading = bridgeOf(owner)->getVolume(config.selectedDeviceId);
    const std::optional<int> volume = co_await reading;
    // An answer without a volume leaves the shown one in place. A failure leaves it too and goes
    // to the caller.
    if (alive && volume && generation == m_generation) {
        m_newest = volume;
        setData(volume);
    }
}

QCoro::Task<void> XiaoAiVolumeNotifier::setVolume(int volume)
{
    const LivenessToken alive = liveness();
    const Ref owner = ref();
    // 130 becomes 100 and -5 becomes 0, for the shown value and the sent one alike.
    const int clamped = std::clamp(volume, 0, 100);
    // These three steps come before the first wait: reads in flight become outdated, a waiting
    // build finds the new value in m_newest, and watchers see it at once.
    ++m_generation;
    m_newest = clamped;
    setData(clamped);
    auto loading = loadedConfig(owner);
    const XiaoAiConfig config = co_await loading;
    std::exception_ptr failure;
    try {
        auto sending = bridgeOf(owner)->setVolume(config.selectedDeviceId, clamped);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The bridge's own value again.
    if (alive)
        owner.invalidate(xiaoAiVolumeProvider);
    // Thrown even when the notifier is gone, as the caller still waits for the outcome.
    std::rethrow_exception(failure);
}

// ---- Actions ---------------------------------------------------------------

XiaoAiActions::XiaoAiActions(Ref ref)
    : m_ref(std::move(ref))
{
}

XiaoAiActions::~XiaoAiActions() = default;

QCoro::Task<void> XiaoAiActions::pushTrack(Track track, std::optional<QString> deviceId)
{
    // A copy in the coroutine's own frame: nothing after the waits below touches this object
    // again.
    const Ref ref = m_ref;
    auto loading = loadedConfig(ref);
    const XiaoAiConfig config = co_await loading;
    // The empty second argument is the place of the search keyword, which searchAndPlay fills
    // instead of the track.
    auto playing = bridgeOf(ref)->playTrack(deviceId ? deviceId : config.selectedDeviceId, std::nullopt, track);
    // A failure leaves the method here, so the refresh starts only after a request that went
    // through.
    co_await playing;
    refreshAfterAction(ref);
}

QCoro::Task<void> XiaoAiActions::pushTracks(QList<Track> tracks, std::optional<QString> queueName,
                                            std::optional<QString> deviceId, int startIndex)
{
    const Ref ref = m_ref;
    auto loading = loadedConfig(ref);
    const XiaoAiConfig config = co_await loading;
    // The queue travels either as tracks, as here, or as ids, as in pushTrackIds; the other
    // argument stays empty.
    auto pushing = bridgeOf(ref)->playQueue(deviceId ? deviceId : config.selectedDeviceId, queueName, startIndex,
                                            std::nullopt, tracks);
    co_await pushing;
    refreshAfterAction(ref);
}

QCoro::Task<void> XiaoAiActions::pushTrackIds(QStringList ids, std::optional<QString> deviceId, int startIndex)
{
    const Ref ref = m_ref;
    auto loading = loadedConfig(ref);
    const XiaoAiConfig config = co_await loading;
    auto pushing = bridgeOf(ref)->playQueue(deviceId ? deviceId : config.selectedDeviceId,
                                            QStringLiteral("本地播放队列"), startIndex, ids, std::nullopt);
    co_await pushing;
    refreshAfterAction(ref);
}

QCoro::Task<void> XiaoAiActions::pushCurrentPlayerQueue(std::optional<QString> deviceId)
{
    const Ref ref = m_ref;
    auto loading = loadedConfig(ref);
    const XiaoAiConfig config = co_await loading;
    // Settled once and passed on, so the inner call does not choose again if the selected speaker
    // changes during its own wait for the settings.
    const std::optional<QString> device = deviceId ? deviceId : config.selectedDeviceId;
    const PlaybackState music = ref.read(playerControllerProvider);
    // No current entry (-1) becomes 0.
    const int musicIndex = std::max(music.currentIndex, 0);
    if (!music.queue.isEmpty()) {
        // The inner call starts the refreshes, so none is started here; the same holds for the two
        // branches below.
        auto pushing = pushTracks(music.queue, QStringLiteral("本地播放队列"), device, musicIndex);
        co_await pushing;
        co_return;
    }
    const QStringList ids = music.effectiveQueueTrackIds();
    if (!ids.isEmpty()) {
        auto pushing = pushTrackIds(ids, device, musicIndex);
        co_await pushing;
        co_return;
    }
    const AudiobookPlaybackState audiobook = ref.read(audiobookPlayerProvider);
    if (audiobook.detail && !audiobook.detail->chapters.isEmpty()) {
        const AudiobookDetail& detail = *audiobook.detail;
        // Book id b1 with title T gives the queue name "有声书:b1:T".
        const QString name =
            QStringLiteral("有声书:") + detail.book.id + QLatin1Char(':') + detail.book.title;
        auto pushing = pushTracks(audiobookChapterTracks(detail), name, device, std::max(audiobook.chapterIndex, 0));
        co_await pushing;
        co_return;
    }
    // Nothing has been sent to the bridge at this point.
    throw XiaoAiBridgeException(QStringLiteral("播放器队列为空"), std::nullopt);
}

QCoro::Task<void> XiaoAiActions::control(XiaoAiControlAction action, std::optional<QString> deviceId)
{
    const Ref ref = m_ref;
    auto loading = loadedConfig(ref);
    const XiaoAiConfig config = co_await loading;
    auto sending = bridgeOf(ref)->control(action, deviceId ? deviceId : config.selectedDeviceId);
    co_await sending;
    refreshAfterAction(ref);
}

QCoro::Task<void> XiaoAiActions::searchAndPlay(QString keyword)
{
    const Ref ref = m_ref;
    auto loading = loadedConfig(ref);
    const XiaoAiConfig config = co_await loading;
    // The keyword takes the place of the track in the request pushTrack also uses. The caller
    // cannot name a speaker here, so the chosen one plays.
    auto playing = bridgeOf(ref)->playTrack(config.selectedDeviceId, keyword.trimmed(), std::nullopt);
    co_await playing;
    refreshAfterAction(ref);
}

const AsyncNotifierProvider<XiaoAiDevicesNotifier> xiaoAiDevicesProvider(QStringLiteral("xiaoAiDevicesProvider"));
const AsyncNotifierProvider<XiaoAiStatusNotifier> xiaoAiStatusProvider(QStringLiteral("xiaoAiStatusProvider"));
const AsyncNotifierProvider<XiaoAiVolumeNotifier> xiaoAiVolumeProvider(QStringLiteral("xiaoAiVolumeProvider"));

const Provider<std::chrono::milliseconds> xiaoAiStatusPollIntervalProvider(
    QStringLiteral("xiaoAiStatusPollIntervalProvider"), [](Ref&) { return std::chrono::milliseconds(2000); });

// Exists only while watched: building it takes one hold on the poll and disposing of it gives that
// hold back, so each startPolling is matched by one stopPolling.
const Provider<int> xiaoAiStatusPollingProvider = Provider<int>::autoDispose(
    QStringLiteral("xiaoAiStatusPollingProvider"), [](Ref& ref) {
        // The status provider lives on by itself; watching it would start
        // the lease again with every answer.
        const std::shared_ptr<XiaoAiStatusNotifier> status = ref.read(xiaoAiStatusProvider.notifier());
        status->startPolling();
        // Held weakly, so the lease does not keep the notifier alive; if it is gone, its timer
        // went with it and there is nothing to stop.
        ref.onDispose([weak = std::weak_ptr(status)] {
            if (const auto held = weak.lock())
                held->stopPolling();
        });
        // The value carries no meaning; being watched is what counts.
        return 0;
    });

const Provider<std::shared_ptr<XiaoAiActions>> xiaoAiActionsProvider(
    QStringLiteral("xiaoAiActionsProvider"), [](Ref& ref) { return std::make_shared<XiaoAiActions>(ref); });

} // namespace velorune
