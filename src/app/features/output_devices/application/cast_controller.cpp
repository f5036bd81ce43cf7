/*
 * Plays tracks on DLNA renderers and AirPlay receivers and publishes what they do as one
 * CastState. castTrack starts an item, reads the first status and starts the timer; from there
 * tick leads to pollOnce, which publishes the answer and, once the item has ended, lets
 * advanceQueue cast the next one through castTrack again. Since remotes answer late, casts,
 * disconnect and disposal raise a session number, and answers are compared with it before they
 * touch the state. Discovery and manual additions fill the device lists beside this loop. The
 * clients and settings are set in build, which has to run before the other methods.
 */
#include "features/output_devices/application/cast_controller.h"

#include "core/async/await_all.h"
#include "core/async/detached.h"
#include "core/async/shared_outcome.h"
#include "core/async/shared_task.h"
#include "core/async/timeout.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_path_segment.h"
#include "core/network/http/http_cancel_token.h"
#include "core/network/lan_ipv4_address.h"
#include "core/network/media_access_token.h"
#include "core/util/text_parse.h"
#include "features/output_devices/data/dlna_client.h"
#include "features/output_devices/data/output_device_clients.h"
#include "features/output_devices/domain/output_device_errors.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QNetworkProxy>
#include <QTcpSocket>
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

// The two overloads give mergedById one name for what makes a device the same, so the template
// serves both kinds.
QString identityOf(const DlnaDevice& device)
{
    return device.key();
}

QString identityOf(const AirPlayDevice& device)
{
    return device.id;
}

// The known devices with the found ones: the same one (a renderer's UDN on
// the same host, a receiver's id) replaced in its place, a new one
// appended, the others kept.
template<class Device>
QList<Device> mergedById(QList<Device> known, const QList<Device>& found)
{
    // With A and B known and a newer B and C found, the result is A, the newer B, C. The list
    // searched is the one being built, so a device found twice is held once, with its later data.
    for (const Device& device : found) {
        const auto same = std::find_if(known.begin(), known.end(), [&device](const Device& other) {
            return identityOf(other) == identityOf(device);
        });
        if (same != known.end())
            *same = device;
        else
            known.append(device);
    }
    return known;
}

// A loopback or link-local address (or "localhost"): only this machine, or
// its link, reaches it.
bool isLocalOnlyHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A host name does not parse as an address and gives a null one, so any name other than
    // "localhost" counts as reachable from elsewhere; no lookup is made.
    const QHostAddress address(host);
    return !address.isNull() && (address.isLoopback() || address.isLinkLocal());
}

bool sameAddress(const QString& a, const QString& b)
{
    const QHostAddress left(a);
    const QHostAddress right(b);
    if (!left.isNull() && !right.isNull())
        return left.isEqual(right, QHostAddress::ConvertV4MappedToIPv4);
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether something accepts a connection at host:port within the time.
QCoro::Task<bool> acceptsConnections(QString host, quint16 port, std::chrono::milliseconds timeout)
{
    // Shared by the three handlers below: a connection answers true, a socket error or the timer
    // answers false, so the wait ends even when the host stays silent.
    SharedOutcome<bool> outcome;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [outcome]() mutable { outcome.setValue(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket,
                     [outcome](QAbstractSocket::SocketError) mutable { outcome.setValue(false); });
    const detail::FrameTimer timer(timeout, [outcome]() mutable { outcome.setValue(false); });
    // It stands for the renderer's own connection on the local network:
    // straight, never through the proxy (Qt's engines would tunnel it).
    socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    socket.connectToHost(host, port);
    const bool accepted = co_await outcome.wait();
    // The handlers are cut before the socket is closed, so that closing it cannot report into an
    // outcome that has already been read.
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    socket.abort();
    co_return accepted;
}

std::optional<QString> machineLanAddress()
{
    // Turns a failed lookup into an empty value, so the caller has one case for having no address
    // on the local network.
    try {
        return findLocalLanIp();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

ManualAddress readManualAddress(const QString& typed)
{
    const QString trimmed = trimText(typed);
    const bool hasScheme = trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (hasScheme || trimmed.contains(QLatin1Char('/')) || trimmed.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        return {.descriptionUrl = hasScheme ? trimmed : QStringLiteral("http://") + trimmed, .host = {}};
    // "[v6]:port", "[v6]", "host:port", a bare IPv6 address or a bare host.
    static const QRegularExpression bracketed(QStringLiteral("^\\[([^\\]]*)\\](?::\\d+)?$"));
    // The host part may hold no colon. A bare IPv6 address such as "fe80::1" therefore does not
    // match and is not cut at its last colon.
    static const QRegularExpression withPort(QStringLiteral("^([^:]+):\\d+$"));
    if (const QRegularExpressionMatch match = bracketed.match(trimmed); match.hasMatch())
        return {.descriptionUrl = std::nullopt, .host = match.captured(1)};
    if (const QRegularExpressionMatch match = withPort.match(trimmed); match.hasMatch())
        return {.descriptionUrl = std::nullopt, .host = match.captured(1)};
    return {.descriptionUrl = std::nullopt, .host = trimmed};
}

// Folds neighbouring chapters of one file into one item. Tracks a, a, a, b with starts 0, 60000,
// 120000, 0 and start index 1 give two items, a from 60000 and b from 0, with index 0. Separate
// runs of the same track stay separate items.
CastItems castItemsOf(const QList<Track>& tracks, const QList<qint64>& startsMs, int startIndex)
{
    CastItems made;
    if (tracks.isEmpty())
        return made;
    // An index outside the list is drawn to its nearest end: of three tracks, -1 means the first
    // and 9 the last.
    const int start = std::clamp(startIndex, 0, int(tracks.size()) - 1);
    // Starts count just when there is one for each track. Otherwise they are ignored: each track
    // is an item of its own from 0, even beside its equal.
    const bool chapters = startsMs.size() == tracks.size();
    for (int i = 0; i < tracks.size();) {
        int end = i + 1;
        while (chapters && end < tracks.size() && tracks.at(end).id == tracks.at(i).id)
            ++end;
        // The run that holds the start index begins at its chapter.
        const bool holdsStart = start >= i && start < end;
        const int first = holdsStart ? start : i;
        // A chapter's track already tells what the remote plays from its start: the file to its end.
        const CastItem item{tracks.at(first), chapters ? std::max<qint64>(startsMs.at(first), 0) : 0};
        // Taken before the append, the size is the place the item is about to get. Folding shifts
        // places, so the caller's index cannot be used for the items.
        if (holdsStart)
            made.index = int(made.items.size());
        made.items.append(item);
        i = end;
    }
    return made;
}

// Builds the address a renderer fetches by itself. A renderer cannot log in, so the token has to
// travel in the query; without a server or a token it throws rather than hand out an address that
// cannot play.
QUrl dlnaCastStreamUrl(const Track& track, qint64 startMs)
{
    QString base = MediaAccessToken::serverBaseUrl().value_or(QString());
    // The path appended below begins with a slash, so those at the end of the base are removed,
    // several if need be.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        throw OutputDeviceError(kNoServer);
    const std::optional<QString> token = trimmedOrNone(MediaAccessToken::mediaToken());
    if (!token)
        throw OutputDeviceError(kNoMediaToken);
    // A chapter inside its file starts there, as the player's own stream does.
    const QString start = startMs > 0 ? QStringLiteral("&start_ms=") + QString::number(startMs) : QString();
    const QUrl stream(base + QStringLiteral("/api/v1/tracks/") + apiPathSegment(track.id)
                      + QStringLiteral("/stream?transcode=mp3") + start);
    const QUrl withToken = appendMediaAccessToken(stream, token);
    // The token goes only to the configured server's own origins.
    if (!QUrlQuery(withToken).hasQueryItem(QStringLiteral("access_token")))
        throw OutputDeviceError(kNoServer);
    return withToken;
}

// The controller's working state beside the published CastState: queue, session, running counts
// and poll timing. A change to these fields notifies nobody, so what the page must see has to go
// through setState as well.
struct CastController::Impl {
    std::shared_ptr<DlnaClient> dlna;
    std::shared_ptr<AirPlayClient> airPlay;
    CastControllerSettings settings;
    std::unique_ptr<QTimer> timer;

    // castQueue sets the queue, its index and its target together. forgetQueue clears the queue
    // and target and leaves the index, which means something just while there is a queue.
    std::optional<QList<CastItem>> queue;
    int queueIndex = 0;
    std::optional<CastDevice> queueTarget;
    // Set while the controller itself moves the queue on.
    bool advancing = false;
    // Per target (composite id): a slow remote holds only its own reads.
    QSet<QString> pollsRunning;
    // A count and not a set, because two casts to the same remote can overlap; polling it has to
    // wait until the last of them is done.
    QHash<QString, int> castsRunning;
    // The cast of the current session is running; with the manual
    // additions running, isCasting.
    bool currentCastRunning = false;
    int addsRunning = 0;
    // Unanswered reads of the active remote in a row, and the poll's wait.
    int unreadPolls = 0;
    // The wait now in use. It starts at the configured interval, grows while the remote is silent
    // and returns once it answers.
    std::chrono::milliseconds interval{0};
    // Since the current session's cast started its item.
    QElapsedTimer sinceCast;
    // Where the current session's item starts in its file: a receiver
    // started there reports and seeks places in the file, the controller
    // shows and takes places in the item (as a renderer's stream, which
    // begins at the item, does).
    qint64 itemStartMs = 0;
    // Raised by every cast, by disconnect and by disposal: an answer that
    // comes back under another session is not for the remote now active.
    quint64 session = 0;

    SharedTask<void> discovery;
    HttpCancelToken discoveryCancel;
    // The running discovery's receiver list is being fetched afresh.
    bool refreshingAirPlay = false;
    // A joining caller asked for a fresh receiver list after it.
    bool airPlayRefreshWanted = false;

    // Moves a receiver's place in the file to a place in the item. For an item that starts at
    // 600000 ms, a reported 630000 becomes 30000, and a place before the start becomes 0. Every
    // AirPlay status must pass through here exactly once before it is published.
    std::optional<AirPlayPlaybackStatus> inItem(std::optional<AirPlayPlaybackStatus> status) const
    {
        if (status)
            status->positionMs = std::max<qint64>(status->positionMs - itemStartMs, 0);
        return status;
    }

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

// The clients and settings are watched, so a change of one runs this again on the same object.
// That is why fields left by the former run are reset here by hand.
CastState CastController::build()
{
    d->dlna = ref().watch(dlnaClientProvider);
    d->airPlay = ref().watch(airPlayClientProvider);
    d->settings = ref().watch(castControllerSettingsProvider);
    // A rebuild starts over, as a new controller would.
    d->timer->stop();
    d->forgetQueue();
    // Answers still on their way from before the rebuild now belong to an older session and are
    // dropped.
    ++d->session;
    d->currentCastRunning = false;
    d->unreadPolls = 0;
    // dispose cancels the token it finds, so discovery after a rebuild needs a new one.
    d->discoveryCancel = HttpCancelToken();
    // The dispose callback holds a weak pointer, so that registering it does not keep the
    // controller alive.
    const std::weak_ptr<CastController> weak = weak_from_this();
    ref().onDispose([weak] {
        if (const auto self = weak.lock())
            self->dispose();
    });
    return CastState{};
}

QCoro::Task<void> CastController::discover(bool refreshAirPlay)
{
    // Held in the coroutine's frame, this keeps the controller alive across the waits. The
    // liveness tokens used elsewhere answer another question: whether its state may still be
    // written.
    const auto self = shared_from_this();
    // A running discovery that lists receivers without a refresh, or has that list already, cannot
    // satisfy this caller. The flag makes it do another round, and since the caller joins the same
    // run, it waits for that round too.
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

    // Both lists are filled by reference from the searches below. They live in this coroutine's
    // frame, which waits for both searches, so the references hold.
    QList<DlnaDevice> renderers;
    QList<AirPlayDevice> receivers;
    VoidTasks searches;
    // The two searches run side by side. Their lambdas capture nothing and take all they need as
    // parameters, because a coroutine's frame copies its parameters but not the lambda's captures,
    // and the lambda object is gone after this statement.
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
        // Lowered as soon as the list is in or has failed, even while renderers are still searched
        // for. Someone who asks for a refresh from here on gets a round of their own.
        owner->d->refreshingAirPlay = false;
    }(self, d->airPlay, refreshAirPlay, receivers));
    auto searching = awaitAll(std::move(searches));
    co_await searching;
    if (!alive)
        co_return;
    // Merged into the state as it is after the wait, so a device added by hand meanwhile is kept.
    // A failed search left its list empty and so changes nothing. isDiscovering stays true when a
    // refresh round is still to come.
    CastState merged = state().copyWith({.devices = mergedById(state().devices, renderers),
                                         .airPlayDevices = mergedById(state().airPlayDevices, receivers),
                                         .isDiscovering = d->airPlayRefreshWanted});
    setState(merged);

    // Bounded: each round answers the callers that joined before it began.
    while (d->airPlayRefreshWanted) {
        // The request is taken before the fetch begins. Callers that join during the fetch find
        // refreshingAirPlay set, raise no new request and share this answer.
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

// Joins a running discovery, or else asks the bridge for its list without a refresh. Either way
// the answer is the whole merged list and not just what was found now, and a failed listing leaves
// the known receivers standing.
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
    // After disposal the state may not be read any more, so the caller gets an empty list.
    if (!alive)
        co_return QList<AirPlayDevice>();
    co_return state().airPlayDevices;
}

bool CastController::castingNow() const
{
    return d->currentCastRunning || d->addsRunning > 0;
}

// Failures do not throw: they end in the state's error text and an empty result. The text decides
// the way, either fetching the description from a URL or searching for a renderer at a host.
QCoro::Task<std::optional<DlnaDevice>> CastController::addManualDevice(QString text)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    const ManualAddress address = readManualAddress(text);
    ++d->addsRunning;
    setState(state().copyWith({.isCasting = true}));
    std::optional<DlnaDevice> device;
    std::exception_ptr failure;
    try {
        if (address.descriptionUrl) {
            auto describing = d->dlna->fetchDeviceDescription(*address.descriptionUrl);
            device = co_await describing;
        } else {
            // A renderer's description lives wherever it says: ask it.
            auto searching = d->dlna->findRendererAt(address.host);
            device = co_await searching;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Taken back before the liveness check and on the failing path too, since a count left
    // standing would keep castingNow true.
    --d->addsRunning;
    if (!alive)
        co_return std::nullopt;
    // Another addition or a cast may still be running, so the end of this one does not by itself
    // mean isCasting is false.
    const bool stillBusy = castingNow();
    if (failure || !device)
        DiagLog::diagnostic(QStringLiteral("cast"), QStringLiteral("dlna_manual_add_failed"),
                            {{QStringLiteral("address"), trimText(text)},
                             {QStringLiteral("error"), failure ? DiagLog::errorText(failure) : kNotARenderer}});
    if (failure) {
        setState(state().copyWith({.isCasting = stillBusy, .error = kAddFailed + failureText(failure)}));
        co_return std::nullopt;
    }
    // The lookup ended without an exception but found no renderer. This has its own message,
    // without the prefix used for failures.
    if (!device) {
        setState(state().copyWith({.isCasting = stillBusy, .error = kNotARenderer}));
        co_return std::nullopt;
    }
    setState(state().copyWith({.devices = mergedById(state().devices, {*device}), .isCasting = stillBusy}));
    co_return device;
}

// Starts one item on a remote and makes that remote the active one. The outcome is published to
// the state first, and a failure is then rethrown, so a caller that awaits this has to expect the
// exception. keepQueue is for casts made on behalf of the queue; other casts drop it.
QCoro::Task<void> CastController::castTrack(Track track, CastDevice target, bool keepQueue, qint64 startMs)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    if (!keepQueue)
        d->forgetQueue();
    // Raised before the first wait, so that polls and commands already under way for the former
    // item are recognised as old when they answer.
    const quint64 session = ++d->session;
    const QString targetKey = target.compositeId();
    // Kept for receivers alone. A renderer's stream is cut on the server to begin at the item, so
    // its positions already count from there and an offset would be taken off twice.
    d->itemStartMs = target.kind == CastDeviceKind::airplay ? std::max<qint64>(startMs, 0) : 0;
    d->currentCastRunning = true;
    ++d->castsRunning[targetKey];
    d->unreadPolls = 0;
    // The remote is shown as active before it has answered. Setting one kind of device clears the
    // other, so at most one remote is active.
    CastState started = state().copyWith({.isCasting = true, .remoteUnresponsive = false, .remoteStalled = false});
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
            auto playing = airPlay->playTrack(target.id, track, started.volume, startMs);
            co_await playing;
            auto reading = airPlay->getStatus(target.id);
            airPlayStatus = co_await reading;
        } else {
            if (!target.dlnaDevice)
                throw StateError(QStringLiteral("A DLNA target without its renderer."));
            const std::shared_ptr<DlnaClient> dlna = d->dlna;
            // Done before the renderer is told anything: an address it could not reach fails here
            // with a reason, where the renderer might just stay silent.
            auto addressing = reachableStreamUrl(track, startMs, *target.dlnaDevice);
            const QUrl stream = co_await addressing;
            auto playing = dlna->play(*target.dlnaDevice, track.title, track.artist, track.album, track.durationSeconds,
                                      stream.toString(QUrl::FullyEncoded));
            co_await playing;
            auto reading = dlna->getStatus(*target.dlnaDevice);
            dlnaStatus = co_await reading;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Counted down whatever the outcome, disposal included, or tick would go on skipping this
    // remote. Entries at zero are removed so that the table does not grow with each remote used.
    if (--d->castsRunning[targetKey] <= 0)
        d->castsRunning.remove(targetKey);
    if (failure)
        DiagLog::diagnostic(QStringLiteral("cast"), QStringLiteral("cast_failed"),
                            {{QStringLiteral("target"), castDeviceKindName(target.kind)},
                             {QStringLiteral("error"), DiagLog::errorText(failure)}});
    // The state is out of reach now, but whoever awaits the cast still learns of its failure.
    if (!alive) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    // Has to come before castingNow below, which would otherwise still count this cast. A newer
    // session owns the flag, so an overtaken cast leaves it alone.
    if (session == d->session)
        d->currentCastRunning = false;
    const CastState now = state();
    const bool stillBusy = castingNow();
    if (session != d->session) {
        // Another cast or a disconnect came in between: this answer is not
        // the active remote's, and this cast no longer holds the sheet.
        if (now.isCasting != stillBusy)
            setState(now.copyWith({.isCasting = stillBusy, .error = now.error}));
    } else if (failure) {
        setState(now.copyWith({.isCasting = stillBusy, .error = kCastFailed + failureText(failure)}));
    } else if (airPlayStatus) {
        std::optional<int> volume;
        // A reported volume below 1 is not taken over, and the state keeps the one it had. Values
        // above 100 are cut, so 130 becomes 100.
        if (airPlayStatus->volume >= 1)
            volume = int(std::min<qint64>(airPlayStatus->volume, 100));
        setState(now.copyWith({.airPlayStatus = d->inItem(airPlayStatus), .volume = volume, .isCasting = stillBusy}));
        // The clock starts once the remote has taken the item, so the time spent on starting the
        // cast does not count toward the stall limit.
        d->sinceCast.start();
        startPolling();
    } else {
        setState(now.copyWith({.playbackStatus = dlnaStatus, .volume = dlnaStatus->volume, .isCasting = stillBusy}));
        d->sinceCast.start();
        startPolling();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<QUrl> CastController::reachableStreamUrl(Track track, qint64 startMs, DlnaDevice renderer)
{
    QUrl url = dlnaCastStreamUrl(track, startMs);
    const QString serverHost = url.host();
    // A renderer on the address the server's own URL names reaches it as it is.
    if (!isLocalOnlyHost(serverHost) || sameAddress(renderer.host, serverHost))
        co_return url;
    // A function in the settings takes the place of the machine's own lookup when one is set.
    const std::optional<QString> lan = d->settings.lanAddress ? d->settings.lanAddress() : machineLanAddress();
    if (!lan || lan->isEmpty())
        throw OutputDeviceError(QStringLiteral("服务器地址 %1 只有本机能访问，本机又没有局域网地址，渲染器无法获取音频")
                                    .arg(serverHost));
    // The probe needs a number even when the URL names no port, so the scheme's default is used:
    // 443 for https, otherwise 80.
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    // A server bound to loopback refuses the address on the local network even though it runs on
    // this machine. Trying the connection finds that out before the renderer is sent there.
    auto probing = acceptsConnections(*lan, quint16(port), d->settings.reachProbeTimeout);
    if (!co_await probing)
        throw OutputDeviceError(
            QStringLiteral("服务器地址 %1 只有本机能访问，而服务器没有在局域网地址 %2:%3 上监听，渲染器无法获取音频；"
                           "请让服务器监听局域网地址，或用局域网地址登录")
                .arg(serverHost, *lan)
                .arg(port));
    url.setHost(*lan);
    co_return url;
}

// Replaces the queue and casts the item that holds the start index. An empty list returns at once
// and leaves the current queue and remote as they are.
QCoro::Task<void> CastController::castQueue(QList<Track> tracks, CastDevice target, int startIndex,
                                            QList<qint64> startsMs)
{
    if (tracks.isEmpty())
        co_return;
    const auto self = shared_from_this();
    CastItems made = castItemsOf(tracks, startsMs, startIndex);
    // Copied before the items are moved into the queue, which another call may replace while the
    // cast is running.
    const CastItem first = made.items.at(made.index);
    d->queue = std::move(made.items);
    d->queueIndex = made.index;
    d->queueTarget = target;
    d->advancing = false;
    // keepQueue has to be true here, or castTrack would drop the queue just set.
    auto casting = castTrack(first.track, std::move(target), true, first.startMs);
    co_await casting;
}

QCoro::Task<void> CastController::castToAirPlay(AirPlayDevice device, Track track, qint64 startMs)
{
    const auto self = shared_from_this();
    const CastState now = state();
    // A receiver already playing for us keeps the volume it was given.
    const bool alreadyActive = now.activeAirPlayDevice && now.activeAirPlayDevice->id == device.id;
    // castTrack reads the volume from the state, so it has to be written before the call. A
    // receiver that was not active starts at 60; an empty value leaves the volume as it is.
    setState(now.copyWith({.volume = alreadyActive ? std::nullopt : std::optional<int>(60)}));
    auto casting = castTrack(std::move(track), CastDevice::fromAirPlay(device), false, startMs);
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

// Sends one command to the active remote and then reads its status, so the page need not wait for
// the next poll. Without a remote it does nothing.
QCoro::Task<void> CastController::command(Command command)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    const std::optional<CastDevice> target = state().activeCastDevice();
    if (!target)
        co_return;
    // Forgotten before the remote is told to stop: a poll that then sees it stopped would take the
    // item for finished and cast the next one.
    if (command == Command::stop)
        d->forgetQueue();
    // Noted but not raised: a command belongs to the session that is running, and its answer is
    // dropped if a cast or disconnect overtakes it.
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
            // Refers into the local target, which lives in this coroutine's frame, and not into
            // the state, which may change during the waits.
            const DlnaDevice& device = *target->dlnaDevice;
            auto sending = command == Command::pause    ? dlna->pause(device)
                           : command == Command::resume ? dlna->resume(device)
                                                        : dlna->stop(device);
            co_await sending;
            auto reading = dlna->getStatus(device);
            dlnaStatus = co_await reading;
        }
    } catch (...) {
        // A failed command is not reported and leaves the state as it was; what the remote really
        // does shows with a later poll.
        co_return;
    }
    if (!alive || session != d->session)
        co_return;
    setState(state().copyWith({.playbackStatus = dlnaStatus, .airPlayStatus = d->inItem(airPlayStatus)}));
}

// Acts on AirPlay receivers alone; with a renderer active, or no remote, it returns without doing
// anything.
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
        // Turns a place in the item back into a place in the file, the reverse of inItem: 30000 in
        // an item that starts at 600000 is sent as 630000. The lower limit is applied before
        // adding, so a negative place means the item's start and not the chapter before it.
        auto seeking = airPlay->seek(receiver->id, std::max<qint64>(positionMs, 0) + d->itemStartMs);
        co_await seeking;
        auto reading = airPlay->getStatus(receiver->id);
        status = co_await reading;
    } catch (...) {
        co_return;
    }
    if (alive && session == d->session)
        setState(state().copyWith({.airPlayStatus = d->inItem(status)}));
}

// The new value shows at once and is sent afterwards. If sending fails, a state still at that
// value goes back: from 40 to 70 and failed gives 40 again, but a 55 set meanwhile stays. The
// failure is rethrown, unlike in pause or seek, and the range is not checked here.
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
        // The remote plays on at the volume before, unless one set since
        // holds the state now; the control that set it tells the failure.
        if (mounted() && state().volume == volume)
            setState(state().copyWith({.volume = now.volume}));
        throw;
    }
}

// Lets go of the remote without sending it anything, so what it plays is not stopped from here.
// Raising the session makes answers still under way count as old.
void CastController::disconnect()
{
    d->timer->stop();
    d->forgetQueue();
    ++d->session;
    d->itemStartMs = 0;
    // A cast still running toward the remote left holds nothing any more.
    d->currentCastRunning = false;
    d->unreadPolls = 0;
    if (mounted())
        setState(state().copyWith({.isCasting = castingNow(), .clearActiveDevice = true}));
}

// Called through onDispose, so it writes no state. Besides stopping the timer and the session it
// cancels a running discovery, which would otherwise search on for nobody.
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

std::chrono::milliseconds CastController::pollInterval() const
{
    return d->interval;
}

void CastController::startPolling()
{
    // Each successful cast returns to the normal pace, even if the remote before it had been
    // slowed down. Starting a timer that already runs begins its wait anew.
    d->interval = d->settings.pollInterval;
    d->timer->start(d->interval);
}

// Runs at each timeout and stops the timer by itself once there is no state or no active remote
// left, so polling needs no separate end.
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
    // One read of a remote at a time; a cast to it reads the status itself.
    const QString key = target->compositeId();
    // A read that takes longer than the interval makes ticks pass unused instead of piling up
    // requests. The key is per remote, so a slow one that was left does not hold back the one
    // active now.
    if (d->pollsRunning.contains(key) || d->castsRunning.value(key) > 0)
        return;
    runDetached(pollOnce(*target), QStringLiteral("cast status poll"));
}

// Reads the remote once and acts on the answer: a silent remote slows the polling down, an answer
// is published, and a finished item moves the queue on.
QCoro::Task<void> CastController::pollOnce(CastDevice target)
{
    const auto self = shared_from_this();
    const LivenessToken alive = liveness();
    const quint64 session = d->session;
    const QString key = target.compositeId();
    d->pollsRunning.insert(key);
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
    // Has to happen before any return below: a key left in the set would keep this remote from
    // being polled again.
    d->pollsRunning.remove(key);
    // A read that threw leaves both values empty and ends here, without counting as an unanswered
    // read.
    if (!alive || session != d->session || (!airPlayStatus && !dlnaStatus))
        co_return;

    // No answer says nothing of the remote: it is not shown as a status,
    // and after a few the remote is shown as not responding and read less
    // often, until it answers again.
    const bool unread = (dlnaStatus && !dlnaStatus->answered)
        || (airPlayStatus && airPlayStatus->state == QLatin1String("offline"));
    if (unread) {
        // With a limit of 3, the first two silent reads change nothing and the third marks the
        // remote. A limit of 0 or less acts as 1.
        if (++d->unreadPolls >= std::max(d->settings.unreadPollLimit, 1)) {
            // The mark and the log entry are made once per silence, while the interval goes on
            // growing with each further unanswered read.
            if (!state().remoteUnresponsive) {
                setState(state().copyWith({.remoteUnresponsive = true}));
                DiagLog::diagnostic(QStringLiteral("cast"), QStringLiteral("remote_unresponsive"),
                                    {{QStringLiteral("target"), castDeviceKindName(target.kind)},
                                     {QStringLiteral("unread"), d->unreadPolls}});
            }
            // Doubles up to the longest interval: from 2 s with a longest of 15 s the waits become
            // 4, 8 and then 15 s. The inner maximum keeps a longest value set below the normal
            // interval from making polling faster.
            d->interval = std::min(d->interval * 2, std::max(d->settings.longestPollInterval, d->settings.pollInterval));
            if (d->timer->isActive())
                d->timer->setInterval(d->interval);
        }
        co_return;
    }
    // The first answer after a silence brings the normal pace back. It looks at the count, so the
    // count may be cleared only afterwards.
    if (d->unreadPolls > 0 && d->timer->isActive() && d->interval != d->settings.pollInterval) {
        d->interval = d->settings.pollInterval;
        d->timer->setInterval(d->interval);
    }
    d->unreadPolls = 0;
    // Published before the queue moves on, because the next cast opens a new session to which this
    // answer no longer belongs.
    publishPolled(target, airPlayStatus, dlnaStatus);

    bool finished = false;
    if (airPlayStatus) {
        finished = airPlayStatus->isStopped();
    } else {
        const QString transport = dlnaStatus->transportState.toUpper();
        // A state that could not be read says nothing about the item.
        finished = dlnaStatus->transportStateRead
                   && (transport == QLatin1String("STOPPED") || transport == QLatin1String("NO_MEDIA_PRESENT"));
    }
    if (finished) {
        // The cast of the next item is awaited inside this poll. The key was already taken out of
        // pollsRunning, and meanwhile castsRunning keeps tick away from the remote.
        auto advancing = advanceQueue(std::move(target));
        co_await advancing;
    }
}

// Puts an answered status into the state and lifts the mark for a silent remote. For renderers it
// also judges whether playback has really begun, for which receivers have no counterpart here.
void CastController::publishPolled(const CastDevice& target, std::optional<AirPlayPlaybackStatus> airPlayStatus,
                                   std::optional<DlnaPlaybackStatus> dlnaStatus)
{
    if (airPlayStatus) {
        std::optional<int> volume;
        if (airPlayStatus->volume >= 1)
            volume = int(std::min<qint64>(airPlayStatus->volume, 100));
        setState(state().copyWith({.airPlayStatus = d->inItem(airPlayStatus), .volume = volume, .remoteUnresponsive = false}));
        return;
    }
    // Playing, yet still at the very start long after the cast: the renderer
    // could not fetch the stream (many report PLAYING all the same).
    bool stalled = state().remoteStalled;
    const qint64 positionMs = parseDlnaTimeMs(dlnaStatus->relTime);
    if (!dlnaStatus->isPlaying() || positionMs > 0)
        stalled = false;
    else if (d->sinceCast.isValid() && d->sinceCast.elapsed() >= d->settings.stallLimit.count())
        stalled = true;
    // Logged on the change alone, or each poll of a stalled renderer would add an entry.
    if (stalled && !state().remoteStalled)
        DiagLog::diagnostic(QStringLiteral("cast"), QStringLiteral("renderer_stalled_at_start"),
                            {{QStringLiteral("target"), castDeviceKindName(target.kind)},
                             {QStringLiteral("seconds"), d->sinceCast.elapsed() / 1000}});
    setState(state().copyWith({.playbackStatus = dlnaStatus,
                               .volume = dlnaStatus->volume,
                               .remoteUnresponsive = false,
                               .remoteStalled = stalled}));
}

// Casts the next item if the remote that finished is the one the queue was made for. On the last
// item it returns and leaves the queue and index in place.
QCoro::Task<void> CastController::advanceQueue(CastDevice polled)
{
    const auto self = shared_from_this();
    if (!d->queue || !d->queueTarget || d->queueTarget->compositeId() != polled.compositeId() || d->advancing)
        co_return;
    if (d->queueIndex + 1 >= d->queue->size())
        co_return;
    // Set before the first wait, so that another poll seeing the same end cannot skip an item.
    d->advancing = true;
    ++d->queueIndex;
    // A copy, since the queue may be dropped or replaced while the cast is running.
    const CastItem next = d->queue->at(d->queueIndex);
    try {
        // The queue is kept, and the item's own start goes along, so a chapter begins where
        // castItemsOf placed it. The new session that this opens is what the following polls run
        // under.
        auto casting = castTrack(next.track, std::move(polled), true, next.startMs);
        co_await casting;
    } catch (...) {
        // Shown by the cast; the queue stays where it moved to.
    }
    d->advancing = false;
}

// Supplies the default settings. The controller watches this provider, so a change of its value
// rebuilds the controller and ends the running session.
const Provider<CastControllerSettings> castControllerSettingsProvider(
    QStringLiteral("castControllerSettingsProvider"), [](Ref&) { return CastControllerSettings{}; });

const NotifierProvider<CastController> castControllerProvider(QStringLiteral("castControllerProvider"));

} // namespace velorune
