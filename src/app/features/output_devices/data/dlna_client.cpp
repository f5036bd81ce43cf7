#include "features/output_devices/data/dlna_client.h"

#include "core/async/await_all.h"
#include "core/async/shared_outcome.h"
#include "core/async/timeout.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_exception.h"
#include "core/util/errors.h"
#include "features/output_devices/data/dlna_protocol.h"
#include "features/output_devices/domain/output_device_errors.h"

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("network");

using SoapArguments = QList<QPair<QString, QString>>;

HttpClient makeHttpClient(const DlnaClientSettings& settings)
{
    HttpClientOptions options;
    options.connectTimeout = settings.connectTimeout;
    options.receiveTimeout = settings.receiveTimeout;
    options.deadline = settings.requestDeadline;
    // A renderer names its own URLs; a redirect could send us anywhere.
    options.followRedirects = false;
    options.responseType = HttpResponseType::bytes;
    return HttpClient(std::move(options));
}

bool isWebUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// Resumes after `duration`, or as soon as `stop` is cancelled.
QCoro::Task<void> waitUnlessStopped(std::chrono::milliseconds duration, HttpCancelToken stop)
{
    if (stop.isCancelled())
        co_return;
    SharedOutcome<void> woken;
    const QObject context;
    const detail::FrameTimer timer(duration, [woken]() mutable { woken.setValue(); });
    stop.onCancel(&context, [woken](const QString&) mutable { woken.setValue(); });
    co_await woken.wait();
}

// One location kept while listening.
struct HeardLocation {
    QUrl url;
    QString sender;
    // Its answer or announcement named a renderer's device or service type.
    bool namesRenderer = false;
};

// The distinct locations kept while listening, in the order first heard.
// However many are heard, no more are kept than the limits allow; once the
// table is full, one that names a renderer takes the place of the latest
// that does not.
struct HeardLocations {
    QList<HeardLocation> kept;
    QSet<QString> texts;
    // Kept per sender address: one host cannot crowd out the others.
    QHash<QString, int> perSender;
};

struct ListenLimits {
    int perSender = 4;
    int total = 256;
    // Only answers from this address count (a search sent to one host).
    std::optional<QHostAddress> onlyFrom;
    bool stopOnceFull = false;
};

void forget(HeardLocations& heard, qsizetype index)
{
    const HeardLocation gone = heard.kept.takeAt(index);
    heard.texts.remove(gone.url.toString());
    if (--heard.perSender[gone.sender] <= 0)
        heard.perSender.remove(gone.sender);
}

// Every datagram is read, whatever has been kept: a flood, from however many
// addresses, ends neither the listening nor another host's chance.
void takeDatagrams(QUdpSocket& socket, HeardLocations& heard, const ListenLimits& limits, HttpCancelToken stop)
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        const QHostAddress sender = datagram.senderAddress();
        if (limits.onlyFrom && !limits.onlyFrom->isEqual(sender, QHostAddress::ConvertV4MappedToIPv4))
            continue;
        bool isV4 = false;
        const quint32 v4 = sender.toIPv4Address(&isV4);
        const QString senderKey = isV4 ? QHostAddress(v4).toString() : sender.toString();
        if (heard.perSender.value(senderKey) >= limits.perSender)
            continue;
        const std::optional<QUrl> location = dlna::acceptedSsdpLocation(datagram.data(), sender);
        if (!location)
            continue;
        const bool namesRenderer = dlna::ssdpNamesRenderer(datagram.data());
        const QString text = location->toString();
        if (heard.texts.contains(text)) {
            if (namesRenderer) {
                for (HeardLocation& known : heard.kept) {
                    if (known.url.toString() == text)
                        known.namesRenderer = true;
                }
            }
            continue;
        }
        if (heard.kept.size() >= limits.total) {
            if (!namesRenderer)
                continue;
            qsizetype replaced = -1;
            for (qsizetype i = heard.kept.size() - 1; i >= 0 && replaced < 0; --i) {
                if (!heard.kept.at(i).namesRenderer)
                    replaced = i;
            }
            if (replaced < 0)
                continue;
            forget(heard, replaced);
        }
        heard.texts.insert(text);
        heard.kept.append({*location, senderKey, namesRenderer});
        ++heard.perSender[senderKey];
        if (limits.onlyFrom || (limits.stopOnceFull && heard.kept.size() >= limits.total)) {
            // The one host answered: no need to wait out the window, though
            // not from inside the socket's own signal.
            QMetaObject::invokeMethod(
                &socket, [token = stop]() mutable { token.cancel(QStringLiteral("the search has what it needs")); },
                Qt::QueuedConnection);
        }
    }
}

// Sends the three searches to `target` and listens for the whole window (or
// until `stop`); the locations kept.
QCoro::Task<QList<HeardLocation>> listenForLocations(DlnaClientSettings settings, QHostAddress target,
                                                    ListenLimits limits, HttpCancelToken stop)
{
    HeardLocations heard;
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        DiagLog::diagnostic(kModule, QStringLiteral("dlna_search_socket_failed"),
                            {{QStringLiteral("reason"), socket.errorString()}});
        co_return {};
    }
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket,
                     [&socket, &heard, &limits, stop] { takeDatagrams(socket, heard, limits, stop); });

    for (const QStringView searchTarget : {dlna::kMediaRendererTarget, dlna::kAvTransportType, dlna::kAllTarget}) {
        if (stop.isCancelled())
            break;
        // A send that fails leaves the others and the listening alone.
        if (!target.isNull())
            socket.writeDatagram(dlna::searchDatagram(searchTarget), target, settings.multicastPort);
        auto spacing = waitUnlessStopped(settings.sendSpacing, stop);
        co_await spacing;
    }
    auto listening = waitUnlessStopped(settings.listenWindow, stop);
    co_await listening;

    QObject::disconnect(&socket, &QUdpSocket::readyRead, nullptr, nullptr);
    socket.close();
    co_return heard.kept;
}

// The addresses of a host name, within the deadline; none when it does not
// resolve. An address is its own answer.
QCoro::Task<QList<QHostAddress>> lookUp(QString host, std::chrono::milliseconds deadline)
{
    const QHostAddress literal(host);
    if (!literal.isNull())
        co_return QList<QHostAddress>{literal};
    SharedOutcome<QList<QHostAddress>> found;
    // The answer is dropped with this context when the lookup runs out of time.
    QObject context;
    const detail::FrameTimer timer(deadline, [found]() mutable { found.setValue(); });
    const int lookup = QHostInfo::lookupHost(host, &context, [found](const QHostInfo& info) mutable {
        found.setValue(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
    const QList<QHostAddress> addresses = co_await found.wait();
    QHostInfo::abortHostLookup(lookup);
    co_return addresses;
}

QCoro::Task<std::optional<DlnaDevice>> fetchDescription(std::shared_ptr<DlnaClient::Shared> d, QUrl url,
                                                        std::optional<HttpCancelToken> cancel);

QCoro::Task<void> fetchInTurn(std::shared_ptr<DlnaClient::Shared> d, QList<QUrl> locations, QList<qsizetype> order,
                              std::shared_ptr<std::vector<std::optional<DlnaDevice>>> found,
                              std::shared_ptr<qsizetype> next, HttpCancelToken stop)
{
    while (*next < order.size() && !stop.isCancelled()) {
        const qsizetype index = order.at((*next)++);
        try {
            auto fetching = fetchDescription(d, locations.at(index), stop);
            (*found)[size_t(index)] = co_await fetching;
        } catch (const std::exception& error) {
            DiagLog::diagnostic(kModule, QStringLiteral("dlna_description_skipped"),
                                {{QStringLiteral("location"), locations.at(index)},
                                 {QStringLiteral("error"), DiagLog::errorText(error)}});
        }
    }
}

} // namespace

struct DlnaClient::Shared {
    DlnaClientSettings settings;
    HttpClient http;
};

namespace {

QCoro::Task<std::optional<DlnaDevice>> fetchDescription(std::shared_ptr<DlnaClient::Shared> d, QUrl url,
                                                        std::optional<HttpCancelToken> cancel)
{
    if (!isWebUrl(url))
        throw ArgumentError(QStringLiteral("A device description is read over http or https only."));
    HttpRequest request;
    request.path = url.toString(QUrl::FullyEncoded);
    request.maxResponseBytes = d->settings.maxDescriptionBytes;
    request.cancelToken = std::move(cancel);
    auto fetching = d->http.fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    if (response.status != 200)
        co_return std::nullopt;
    // A renderer reached by name may write its address in its URLs.
    QList<QHostAddress> hostAddresses;
    if (QHostAddress(url.host()).isNull()) {
        auto looking = lookUp(url.host(), d->settings.lookupDeadline);
        hostAddresses = co_await looking;
    }
    co_return dlna::readDeviceDescription(response.bytes(), url, hostAddresses);
}

// Fetched in turn, those that named a renderer first (the fetch phase has
// its time limit); listed in the order first heard.
QCoro::Task<QList<DlnaDevice>> fetchAll(std::shared_ptr<DlnaClient::Shared> d, QList<HeardLocation> heard,
                                        HttpCancelToken stop)
{
    QList<QUrl> locations;
    QList<qsizetype> order;
    for (qsizetype i = 0; i < heard.size(); ++i) {
        locations.append(heard.at(i).url);
        if (heard.at(i).namesRenderer)
            order.append(i);
    }
    for (qsizetype i = 0; i < heard.size(); ++i) {
        if (!heard.at(i).namesRenderer)
            order.append(i);
    }
    const auto found = std::make_shared<std::vector<std::optional<DlnaDevice>>>(size_t(locations.size()));
    const auto next = std::make_shared<qsizetype>(0);
    const detail::FrameTimer deadline(d->settings.fetchPhaseLimit,
                                      [stop]() mutable { stop.cancel(QStringLiteral("discovery time is up")); });
    VoidTasks workers;
    const qsizetype parallel = std::min<qsizetype>(std::max(d->settings.maxParallelFetches, 1), locations.size());
    for (qsizetype i = 0; i < parallel; ++i)
        workers.push_back(fetchInTurn(d, locations, order, found, next, stop));
    auto all = awaitAll(std::move(workers));
    co_await all;

    QList<DlnaDevice> devices;
    QSet<QString> keys;
    for (const std::optional<DlnaDevice>& device : *found) {
        if (!device || keys.contains(device->key()))
            continue;
        keys.insert(device->key());
        devices.append(*device);
    }
    co_return devices;
}

QCoro::Task<QList<DlnaDevice>> discoverWith(std::shared_ptr<DlnaClient::Shared> d,
                                            std::optional<HttpCancelToken> cancel)
{
    HttpCancelToken listening;
    HttpCancelToken fetching;
    const QObject context;
    if (cancel) {
        if (cancel->isCancelled())
            co_return {};
        // The fetches first: ending the listening resumes this discovery at once.
        cancel->onCancel(&context, [listening, fetching](const QString& reason) mutable {
            fetching.cancel(reason);
            listening.cancel(reason);
        });
    }
    auto listen = listenForLocations(d->settings, QHostAddress(d->settings.multicastGroup),
                                     {.perSender = std::max(d->settings.maxLocationsPerSender, 1),
                                      .total = std::max(d->settings.maxLocations, 1),
                                      .onlyFrom = std::nullopt,
                                      .stopOnceFull = d->settings.stopOnceFull},
                                     listening);
    const QList<HeardLocation> locations = co_await listen;
    QList<DlnaDevice> devices;
    if (!locations.isEmpty() && !fetching.isCancelled()) {
        auto fetch = fetchAll(d, locations, fetching);
        devices = co_await fetch;
    }
    DiagLog::diagnostic(kModule, QStringLiteral("dlna_discovery_finished"),
                        {{QStringLiteral("locations"), locations.size()},
                         {QStringLiteral("renderers"), devices.size()},
                         {QStringLiteral("cancelled"), cancel && cancel->isCancelled()}});
    co_return devices;
}

QCoro::Task<std::optional<DlnaDevice>> findAt(std::shared_ptr<DlnaClient::Shared> d, QString host)
{
    auto looking = lookUp(host, d->settings.lookupDeadline);
    const QList<QHostAddress> addresses = co_await looking;
    if (addresses.isEmpty())
        throw OutputDeviceError(QStringLiteral("无法解析主机名 %1").arg(host));
    QList<HeardLocation> locations;
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        auto listen = listenForLocations(d->settings, address,
                                         {.perSender = std::max(d->settings.maxLocationsPerSender, 1),
                                          .total = std::max(d->settings.maxLocationsPerSender, 1),
                                          .onlyFrom = address},
                                         HttpCancelToken());
        locations = co_await listen;
        if (!locations.isEmpty())
            break;
    }
    if (locations.isEmpty())
        throw OutputDeviceError(
            QStringLiteral("%1 没有回应设备搜索 (SSDP, 端口 %2)，请确认它是开启的 DLNA 渲染器，或输入完整的描述文件地址")
                .arg(host)
                .arg(d->settings.multicastPort));
    std::exception_ptr lastFailure;
    for (const HeardLocation& location : std::as_const(locations)) {
        try {
            auto fetching = fetchDescription(d, location.url, std::nullopt);
            if (std::optional<DlnaDevice> device = co_await fetching)
                co_return device;
        } catch (...) {
            lastFailure = std::current_exception();
        }
    }
    if (lastFailure)
        std::rethrow_exception(lastFailure);
    co_return std::nullopt;
}

// One SOAP action; the answer's text. A status outside 200..299 (a UPnP
// fault comes as 500) fails with the HTTP failure.
QCoro::Task<QByteArray> sendSoap(std::shared_ptr<DlnaClient::Shared> d, QString controlUrl, QString serviceType,
                                 QString action, SoapArguments arguments)
{
    HttpRequest request;
    request.method = "POST";
    request.path = controlUrl;
    request.headers.set(QStringLiteral("SOAPACTION"), QLatin1Char('"') + serviceType + QLatin1Char('#') + action + QLatin1Char('"'));
    request.body = HttpRawBody{.bytes = dlna::soapEnvelope(serviceType, action, arguments),
                               .contentType = QByteArrayLiteral("text/xml; charset=\"utf-8\"")};
    request.maxResponseBytes = d->settings.maxSoapAnswerBytes;
    auto sending = d->http.fetch(std::move(request));
    const HttpResponse response = co_await sending;
    co_return response.bytes();
}

QCoro::Task<void> sendTransportAction(std::shared_ptr<DlnaClient::Shared> d, DlnaDevice device, QString action,
                                      SoapArguments arguments)
{
    auto sending = sendSoap(std::move(d), device.avTransportControlUrl, dlna::kAvTransportType.toString(),
                            std::move(action), std::move(arguments));
    co_await sending;
}

const SoapArguments kInstance = {{QStringLiteral("InstanceID"), QStringLiteral("0")}};
const SoapArguments kPlayArguments = {{QStringLiteral("InstanceID"), QStringLiteral("0")},
                                      {QStringLiteral("Speed"), QStringLiteral("1")}};

QCoro::Task<void> playOn(std::shared_ptr<DlnaClient::Shared> d, DlnaDevice device, dlna::TrackMetadata track)
{
    const QString metadata = dlna::didlLite(track);
    auto setting = sendTransportAction(d, device, QStringLiteral("SetAVTransportURI"),
                                       {{QStringLiteral("InstanceID"), QStringLiteral("0")},
                                        {QStringLiteral("CurrentURI"), track.streamUrl},
                                        {QStringLiteral("CurrentURIMetaData"), metadata}});
    co_await setting;
    auto playing = sendTransportAction(d, device, QStringLiteral("Play"), kPlayArguments);
    co_await playing;
}

// Whether the renderer was there for a failed read: anything but no
// connection, a connection that went quiet, or one cut before any answer.
bool answeredAtAll(const std::exception& error)
{
    const auto* http = dynamic_cast<const HttpException*>(&error);
    if (!http)
        return true;
    switch (http->kind()) {
    case HttpFailureKind::connectionTimeout:
    case HttpFailureKind::receiveTimeout:
    case HttpFailureKind::connectionError:
        return false;
    default:
        return true;
    }
}

QCoro::Task<DlnaPlaybackStatus> statusOf(std::shared_ptr<DlnaClient::Shared> d, DlnaDevice device)
{
    const QString transport = dlna::kAvTransportType.toString();
    DlnaPlaybackStatus status;
    status.answered = false;
    try {
        auto reading = sendSoap(d, device.avTransportControlUrl, transport, QStringLiteral("GetTransportInfo"), kInstance);
        const QByteArray answer = co_await reading;
        status.answered = true;
        if (const std::optional<QString> state = dlna::readTransportState(answer))
            status.transportState = *state;
        else
            status.transportStateRead = false;
    } catch (const std::exception& error) {
        status.transportStateRead = false;
        status.answered = answeredAtAll(error);
    }
    if (!status.answered) {
        // Gone, or too slow to count: the other reads would only wait as long.
        co_return status;
    }
    try {
        auto reading = sendSoap(d, device.avTransportControlUrl, transport, QStringLiteral("GetPositionInfo"), kInstance);
        const dlna::PositionInfo position = dlna::readPositionInfo(co_await reading);
        status.relTime = position.relTime;
        status.trackDuration = position.trackDuration;
    } catch (const std::exception&) {
    }
    if (device.renderingControlUrl) {
        try {
            auto reading = sendSoap(d, *device.renderingControlUrl, dlna::kRenderingControlType.toString(),
                                    QStringLiteral("GetVolume"),
                                    {{QStringLiteral("InstanceID"), QStringLiteral("0")},
                                     {QStringLiteral("Channel"), QStringLiteral("Master")}});
            status.volume = dlna::readCurrentVolume(co_await reading);
        } catch (const std::exception&) {
        }
    }
    co_return status;
}

QCoro::Task<void> setVolumeOn(std::shared_ptr<DlnaClient::Shared> d, DlnaDevice device, int volume)
{
    if (!device.renderingControlUrl)
        co_return;
    auto sending = sendSoap(std::move(d), *device.renderingControlUrl, dlna::kRenderingControlType.toString(),
                            QStringLiteral("SetVolume"),
                            {{QStringLiteral("InstanceID"), QStringLiteral("0")},
                             {QStringLiteral("Channel"), QStringLiteral("Master")},
                             {QStringLiteral("DesiredVolume"), QString::number(std::clamp(volume, 0, 100))}});
    co_await sending;
}

} // namespace

DlnaClient::DlnaClient(DlnaClientSettings settings)
    : d(std::make_shared<Shared>(Shared{.settings = settings, .http = makeHttpClient(settings)}))
{
}

DlnaClient::~DlnaClient()
{
    // What is still on its way to a renderer no longer has anyone to report to.
    d->http.close(true);
}

const DlnaClientSettings& DlnaClient::settings() const
{
    return d->settings;
}

QCoro::Task<QList<DlnaDevice>> DlnaClient::discover(std::optional<HttpCancelToken> cancel)
{
    return discoverWith(d, std::move(cancel));
}

QCoro::Task<std::optional<DlnaDevice>> DlnaClient::fetchDeviceDescription(QString url)
{
    return fetchDescription(d, QUrl(url), std::nullopt);
}

QCoro::Task<std::optional<DlnaDevice>> DlnaClient::findRendererAt(QString host)
{
    return findAt(d, std::move(host));
}

QCoro::Task<void> DlnaClient::play(DlnaDevice device, QString title, std::optional<QString> artist,
                                   std::optional<QString> album, std::optional<qint64> durationSeconds,
                                   QString streamUrl)
{
    return playOn(d, std::move(device),
                  {.title = std::move(title),
                   .artist = std::move(artist),
                   .album = std::move(album),
                   .durationSeconds = durationSeconds,
                   .streamUrl = std::move(streamUrl)});
}

QCoro::Task<void> DlnaClient::pause(DlnaDevice device)
{
    return sendTransportAction(d, std::move(device), QStringLiteral("Pause"), kInstance);
}

QCoro::Task<void> DlnaClient::resume(DlnaDevice device)
{
    return sendTransportAction(d, std::move(device), QStringLiteral("Play"), kPlayArguments);
}

QCoro::Task<void> DlnaClient::stop(DlnaDevice device)
{
    return sendTransportAction(d, std::move(device), QStringLiteral("Stop"), kInstance);
}

QCoro::Task<DlnaPlaybackStatus> DlnaClient::getStatus(DlnaDevice device)
{
    return statusOf(d, std::move(device));
}

QCoro::Task<void> DlnaClient::setVolume(DlnaDevice device, int volume)
{
    return setVolumeOn(d, std::move(device), volume);
}

const Provider<DlnaClientSettings> dlnaClientSettingsProvider(QStringLiteral("dlnaClientSettingsProvider"),
                                                              [](Ref&) { return DlnaClientSettings{}; });

const Provider<std::shared_ptr<DlnaClient>> dlnaClientProvider(
    QStringLiteral("dlnaClientProvider"),
    [](Ref& ref) { return std::make_shared<DlnaClient>(ref.watch(dlnaClientSettingsProvider)); });

} // namespace velorune
