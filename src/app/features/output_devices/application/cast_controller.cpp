#include "features/output_devices/application/cast_controller.h"

#include "core/async/await_all.h"
#include "core/async/detached.h"
#include "core/async/shared_task.h"
#include "core/network/api_path_segment.h"
#include "core/network/http/http_cancel_token.h"
#include "core/network/media_access_token.h"
#include "core/util/text_parse.h"
#include "features/output_devices/data/dlna_client.h"
#include "features/output_devices/data/output_device_clients.h"
#include "features/output_devices/domain/output_device_errors.h"

#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

namespace velorune {

namespace {

const QString kCastFailed = QStringLiteral("投送失败: ");
const QString kAddFailed = QStringLiteral("添加设备失败: ");
const QString kNotARenderer = QStringLiteral("无法解析设备 UPnP 描述文件");
const QString kNoServer = QStringLiteral("未登录服务器，无法生成投送地址");
const QString kNoMediaToken = QStringLiteral("媒体访问令牌不可用，请稍后重试");

// The known devices with the found ones: the same id replaced in its place,
// a new one appended, the others kept.
template<class Device>
QList<Device> mergedById(QList<Device> known, const QList<Device>& found)
{
    for (const Device& device : found) {
        const auto same = std::find_if(known.begin(), known.end(),
                                       [&device](const Device& other) { return other.id == device.id; });
        if (same != known.end())
            *same = device;
        else
            known.append(device);
    }
    return known;
}

bool hasPort(const QString& address)
{
    static const QRegularExpression bracketed(QStringLiteral("^\\[[^\\]]*\\]:\\d+$"));
    static const QRegularExpression plain(QStringLiteral("^[^:\\[\\]]*:\\d+$"));
    return bracketed.match(address).hasMatch() || plain.match(address).hasMatch();
}

} // namespace

QString manualDescriptionUrl(const QString& typed)
{
    const QString trimmed = trimText(typed);
    QString url = trimmed;
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        url.prepend(QStringLiteral("http://"));
    if (!trimmed.contains(QLatin1Char('/')) && !trimmed.endsWith(QLatin1String(".xml")))
        url += hasPort(trimmed) ? QStringLiteral("/desc.xml") : QStringLiteral(":1900/desc.xml");
    return url;
}

QUrl dlnaCastStreamUrl(const Track& track)
{
    QString base = MediaAccessToken::serverBaseUrl().value_or(QString());
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        throw OutputDeviceError(kNoServer);
    const std::optional<QString> token = trimmedOrNone(MediaAccessToken::mediaToken());
    if (!token)
        throw OutputDeviceError(kNoMediaToken);
    const QUrl stream(base + QStringLiteral("/api/v1/tracks/") + apiPathSegment(track.id)
                      + QStringLiteral("/stream?transcode=mp3"));
    const QUrl withToken = appendMediaAccessToken(stream, token);
    // The token goes only to the configured server's own origins.
    if (!QUrlQuery(withToken).hasQueryItem(QStringLiteral("access_token")))
        throw OutputDeviceError(kNoServer);
    return withToken;
}

struct CastController::Impl {
    std::shared_ptr<DlnaClient> dlna;
    std::shared_ptr<AirPlayClient> airPlay;
    CastControllerSettings settings;
    std::unique_ptr<QTimer> timer;

    std::optional<QList<Track>> queue;
    int queueIndex = 0;
    std::optional<CastDevice> queueTarget;
    // Set while the controller itself moves the queue on.
    bool advancing = false;
    bool pollRunning = false;
    // Casts and manual additions running; isCasting while above 0.
    int busy = 0;
    // Raised by every cast, by disconnect and by disposal: an answer that
    // comes back under another session is not for the remote now active.
    quint64 session = 0;

    SharedTask<void> discovery;
    HttpCancelToken discoveryCancel;
    // The running discovery's receiver list is being fetched afresh.
    bool refreshingAirPlay = false;
    // A joining caller asked for a fresh receiver list after it.
    bool airPlayRefreshWanted = false;

    void forgetQueue()
    {
        queue.reset();
        queueTarget.reset();
    }
};

CastController::CastController()
    : d(std::make_unique<Impl>())
{
    d->timer = std::make_unique<QTimer>();
    // The timer dies with the controller, and its connection with it.
    QObject::connect(d->timer.get(), &QTimer::timeout, d->timer.get(), [this] { tick(); });
}

CastController::~CastController()
{
    d->timer->stop();
}

CastState CastController::build()
{
    d->dlna = ref().watch(dlnaClientProvider);
    d->airPlay = ref().watch(airPlayClientProvider);
    d->settings = ref().watch(castControllerSettingsProvider);
    // A rebuild starts over, as a new controller would.
    d->timer->stop();
    d->forgetQueue();
    ++d->session;
    d->discoveryCancel = HttpCancelToken();
    const std::weak_ptr<CastController> weak = weak_from_this();
    ref().onDispose([weak] {
        if (const auto self = weak.lock())
            self->dispose();
    });
    return CastState{};
}

QCoro::Task<void> CastController::discover(bool refreshAirPlay)
{
    const auto self = shared_from_this();
    if (d->discovery.isRunning() && refreshAirPlay && !d->refreshingAirPlay)
        d->airPlayRefreshWanted = true;
    auto running = d->discovery.run([self, refreshAirPlay] { return self->runDiscovery(refreshAirPlay); });
    co_await running;
}

QCoro::Task<void> CastController::runDiscovery(bool refreshAirPlay)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    setState(state().copyWith({.isDiscovering = true}));
    d->refreshingAirPlay = refreshAirPlay;
    d->airPlayRefreshWanted = false;

    QList<DlnaDevice> renderers;
    QList<AirPlayDevice> receivers;
    VoidTasks searches;
    searches.push_back([](std::shared_ptr<DlnaClient> dlna, HttpCancelToken cancel,
                          QList<DlnaDevice>& found) -> QCoro::Task<void> {
        try {
            auto discovering = dlna->discover(cancel);
            found = co_await discovering;
        } catch (...) {
        }
    }(d->dlna, d->discoveryCancel, renderers));
    searches.push_back([](std::shared_ptr<CastController> owner, std::shared_ptr<AirPlayClient> airPlay, bool refresh,
                          QList<AirPlayDevice>& found) -> QCoro::Task<void> {
        try {
            auto listing = airPlay->getDevices(refresh);
            found = co_await listing;
        } catch (...) {
        }
        owner->d->refreshingAirPlay = false;
    }(self, d->airPlay, refreshAirPlay, receivers));
    auto searching = awaitAll(std::move(searches));
    co_await searching;
    if (!alive)
        co_return;
    CastState merged = state().copyWith({.devices = mergedById(state().devices, renderers),
                                         .airPlayDevices = mergedById(state().airPlayDevices, receivers),
                                         .isDiscovering = d->airPlayRefreshWanted});
    setState(merged);

    // Bounded: each round answers the callers that joined before it began.
    while (d->airPlayRefreshWanted) {
        d->airPlayRefreshWanted = false;
        d->refreshingAirPlay = true;
        QList<AirPlayDevice> refreshed;
        try {
            auto listing = d->airPlay->getDevices(true);
            refreshed = co_await listing;
        } catch (...) {
        }
        d->refreshingAirPlay = false;
        if (!alive)
            co_return;
        setState(state().copyWith({.airPlayDevices = mergedById(state().airPlayDevices, refreshed),
                                   .isDiscovering = d->airPlayRefreshWanted}));
    }
}

QCoro::Task<QList<AirPlayDevice>> CastController::loadAirPlayDevices()
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    if (d->discovery.isRunning()) {
        auto joining = d->discovery.run([self] { return self->runDiscovery(false); });
        co_await joining;
    } else {
        QList<AirPlayDevice> found;
        try {
            auto listing = d->airPlay->getDevices(false);
            found = co_await listing;
        } catch (...) {
        }
        if (alive)
            setState(state().copyWith({.airPlayDevices = mergedById(state().airPlayDevices, found)}));
    }
    if (!alive)
        co_return QList<AirPlayDevice>();
    co_return state().airPlayDevices;
}

QCoro::Task<std::optional<DlnaDevice>> CastController::addManualDevice(QString text)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    const QString url = manualDescriptionUrl(text);
    ++d->busy;
    setState(state().copyWith({.isCasting = true}));
    std::optional<DlnaDevice> device;
    std::exception_ptr failure;
    try {
        auto describing = d->dlna->fetchDeviceDescription(url);
        device = co_await describing;
    } catch (...) {
        failure = std::current_exception();
    }
    --d->busy;
    if (!alive)
        co_return std::nullopt;
    const bool stillBusy = d->busy > 0;
    if (failure) {
        setState(state().copyWith({.isCasting = stillBusy, .error = kAddFailed + failureText(failure)}));
        co_return std::nullopt;
    }
    if (!device) {
        setState(state().copyWith({.isCasting = stillBusy, .error = kNotARenderer}));
        co_return std::nullopt;
    }
    setState(state().copyWith({.devices = mergedById(state().devices, {*device}), .isCasting = stillBusy}));
    co_return device;
}

QCoro::Task<void> CastController::castTrack(Track track, CastDevice target, bool keepQueue)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    if (!keepQueue)
        d->forgetQueue();
    const quint64 session = ++d->session;
    ++d->busy;
    CastState started = state().copyWith({.isCasting = true});
    if (target.kind == CastDeviceKind::airplay) {
        started.activeAirPlayDevice = target.airPlayDevice;
        started.activeDevice.reset();
    } else {
        started.activeDevice = target.dlnaDevice;
        started.activeAirPlayDevice.reset();
    }
    setState(started);

    std::optional<AirPlayPlaybackStatus> airPlayStatus;
    std::optional<DlnaPlaybackStatus> dlnaStatus;
    std::exception_ptr failure;
    try {
        if (target.kind == CastDeviceKind::airplay) {
            const std::shared_ptr<AirPlayClient> airPlay = d->airPlay;
            auto playing = airPlay->playTrack(target.id, track, started.volume);
            co_await playing;
            auto reading = airPlay->getStatus(target.id);
            airPlayStatus = co_await reading;
        } else {
            if (!target.dlnaDevice)
                throw StateError(QStringLiteral("A DLNA target without its renderer."));
            const std::shared_ptr<DlnaClient> dlna = d->dlna;
            const QUrl stream = dlnaCastStreamUrl(track);
            auto playing = dlna->play(*target.dlnaDevice, track.title, track.artist, track.album, track.durationSeconds,
                                      stream.toString(QUrl::FullyEncoded));
            co_await playing;
            auto reading = dlna->getStatus(*target.dlnaDevice);
            dlnaStatus = co_await reading;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    --d->busy;
    if (!alive) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    const CastState now = state();
    const bool stillBusy = d->busy > 0;
    if (session != d->session) {
        // Another cast or a disconnect came in between: this answer is not
        // the active remote's.
        if (!stillBusy)
            setState(now.copyWith({.isCasting = false, .error = now.error}));
    } else if (failure) {
        setState(now.copyWith({.isCasting = stillBusy, .error = kCastFailed + failureText(failure)}));
    } else if (airPlayStatus) {
        std::optional<int> volume;
        if (airPlayStatus->volume >= 1)
            volume = int(std::min<qint64>(airPlayStatus->volume, 100));
        setState(now.copyWith({.airPlayStatus = airPlayStatus, .volume = volume, .isCasting = stillBusy}));
        startPolling();
    } else {
        setState(now.copyWith({.playbackStatus = dlnaStatus, .volume = dlnaStatus->volume, .isCasting = stillBusy}));
        startPolling();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> CastController::castQueue(QList<Track> tracks, CastDevice target, int startIndex)
{
    if (tracks.isEmpty())
        co_return;
    const auto self = shared_from_this();
    const int index = std::clamp(startIndex, 0, int(tracks.size()) - 1);
    const Track first = tracks.at(index);
    d->queue = std::move(tracks);
    d->queueIndex = index;
    d->queueTarget = target;
    d->advancing = false;
    auto casting = castTrack(first, std::move(target), true);
    co_await casting;
}

QCoro::Task<void> CastController::castToAirPlay(AirPlayDevice device, Track track)
{
    const auto self = shared_from_this();
    const CastState now = state();
    // A receiver already playing for us keeps the volume it was given.
    const bool alreadyActive = now.activeAirPlayDevice && now.activeAirPlayDevice->id == device.id;
    setState(now.copyWith({.volume = alreadyActive ? std::nullopt : std::optional<int>(60)}));
    auto casting = castTrack(std::move(track), CastDevice::fromAirPlay(device));
    co_await casting;
}

QCoro::Task<void> CastController::pause()
{
    return command(Command::pause);
}

QCoro::Task<void> CastController::resume()
{
    return command(Command::resume);
}

QCoro::Task<void> CastController::stop()
{
    return command(Command::stop);
}

QCoro::Task<void> CastController::command(Command command)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    const std::optional<CastDevice> target = state().activeCastDevice();
    if (!target)
        co_return;
    if (command == Command::stop)
        d->forgetQueue();
    const quint64 session = d->session;
    std::optional<AirPlayPlaybackStatus> airPlayStatus;
    std::optional<DlnaPlaybackStatus> dlnaStatus;
    try {
        if (target->airPlayDevice) {
            const std::shared_ptr<AirPlayClient> airPlay = d->airPlay;
            auto sending = command == Command::pause    ? airPlay->pause(target->id)
                           : command == Command::resume ? airPlay->resume(target->id)
                                                        : airPlay->stop(target->id);
            co_await sending;
            auto reading = airPlay->getStatus(target->id);
            airPlayStatus = co_await reading;
        } else if (target->dlnaDevice) {
            const std::shared_ptr<DlnaClient> dlna = d->dlna;
            const DlnaDevice& device = *target->dlnaDevice;
            auto sending = command == Command::pause    ? dlna->pause(device)
                           : command == Command::resume ? dlna->resume(device)
                                                        : dlna->stop(device);
            co_await sending;
            auto reading = dlna->getStatus(device);
            dlnaStatus = co_await reading;
        }
    } catch (...) {
        co_return;
    }
    if (!alive || session != d->session)
        co_return;
    setState(state().copyWith({.playbackStatus = dlnaStatus, .airPlayStatus = airPlayStatus}));
}

QCoro::Task<void> CastController::seek(qint64 positionMs)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    const std::optional<AirPlayDevice> receiver = state().activeAirPlayDevice;
    if (!receiver)
        co_return;
    const quint64 session = d->session;
    const std::shared_ptr<AirPlayClient> airPlay = d->airPlay;
    std::optional<AirPlayPlaybackStatus> status;
    try {
        auto seeking = airPlay->seek(receiver->id, positionMs);
        co_await seeking;
        auto reading = airPlay->getStatus(receiver->id);
        status = co_await reading;
    } catch (...) {
        co_return;
    }
    if (alive && session == d->session)
        setState(state().copyWith({.airPlayStatus = status}));
}

QCoro::Task<void> CastController::setVolume(int volume)
{
    const auto self = shared_from_this();
    const CastState now = state();
    setState(now.copyWith({.volume = volume}));
    try {
        if (now.activeAirPlayDevice) {
            auto sending = d->airPlay->setVolume(now.activeAirPlayDevice->id, volume);
            co_await sending;
        } else if (now.activeDevice) {
            auto sending = d->dlna->setVolume(*now.activeDevice, volume);
            co_await sending;
        }
    } catch (...) {
    }
}

void CastController::disconnect()
{
    d->timer->stop();
    d->forgetQueue();
    ++d->session;
    if (mounted())
        setState(state().copyWith({.clearActiveDevice = true}));
}

void CastController::dispose()
{
    d->timer->stop();
    d->forgetQueue();
    ++d->session;
    d->discoveryCancel.cancel(QStringLiteral("The cast controller was disposed."));
}

bool CastController::isPolling() const
{
    return d->timer->isActive();
}

void CastController::startPolling()
{
    d->timer->start(d->settings.pollInterval);
}

void CastController::tick()
{
    if (!mounted()) {
        d->timer->stop();
        return;
    }
    const std::optional<CastDevice> target = state().activeCastDevice();
    if (!target) {
        d->timer->stop();
        return;
    }
    // One read at a time; a cast running reads the status itself.
    if (d->pollRunning || d->busy > 0)
        return;
    runDetached(pollOnce(*target), QStringLiteral("cast status poll"));
}

QCoro::Task<void> CastController::pollOnce(CastDevice target)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    const quint64 session = d->session;
    d->pollRunning = true;
    std::optional<AirPlayPlaybackStatus> airPlayStatus;
    std::optional<DlnaPlaybackStatus> dlnaStatus;
    try {
        if (target.airPlayDevice) {
            auto reading = d->airPlay->getStatus(target.id);
            airPlayStatus = co_await reading;
        } else if (target.dlnaDevice) {
            auto reading = d->dlna->getStatus(*target.dlnaDevice);
            dlnaStatus = co_await reading;
        }
    } catch (...) {
    }
    d->pollRunning = false;
    if (!alive || session != d->session || (!airPlayStatus && !dlnaStatus))
        co_return;

    bool finished = false;
    if (airPlayStatus) {
        std::optional<int> volume;
        if (airPlayStatus->volume >= 1)
            volume = int(std::min<qint64>(airPlayStatus->volume, 100));
        setState(state().copyWith({.airPlayStatus = airPlayStatus, .volume = volume}));
        finished = airPlayStatus->isStopped();
    } else {
        setState(state().copyWith({.playbackStatus = dlnaStatus, .volume = dlnaStatus->volume}));
        const QString transport = dlnaStatus->transportState.toUpper();
        // A state that could not be read says nothing about the item.
        finished = dlnaStatus->transportStateRead
                   && (transport == QLatin1String("STOPPED") || transport == QLatin1String("NO_MEDIA_PRESENT"));
    }
    if (finished) {
        auto advancing = advanceQueue(std::move(target));
        co_await advancing;
    }
}

QCoro::Task<void> CastController::advanceQueue(CastDevice polled)
{
    const auto self = shared_from_this();
    if (!d->queue || !d->queueTarget || d->queueTarget->compositeId() != polled.compositeId() || d->advancing)
        co_return;
    if (d->queueIndex + 1 >= d->queue->size())
        co_return;
    d->advancing = true;
    ++d->queueIndex;
    const Track next = d->queue->at(d->queueIndex);
    try {
        auto casting = castTrack(next, std::move(polled), true);
        co_await casting;
    } catch (...) {
        // Shown by the cast; the queue stays where it moved to.
    }
    d->advancing = false;
}

const Provider<CastControllerSettings> castControllerSettingsProvider(
    QStringLiteral("castControllerSettingsProvider"), [](Ref&) { return CastControllerSettings{}; });

const NotifierProvider<CastController> castControllerProvider(QStringLiteral("castControllerProvider"));

} // namespace velorune
