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
#include <QRandomGenerator>
#include <QSet>
#include <QUdpSocket>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <tuple>
#include <utility>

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

// One location a search keeps: waiting for its description, being read, or
// a renderer.
struct Place {
    // Names it while other places come and go.
    quint64 serial = 0;
    QUrl url;
    QString text;
    size_t hash = 0;
    QString sender;
    // Its sender's first location of the search, its second, ...
    qsizetype rank = 1;
    // Its answer or announcement named a renderer's device or service type.
    bool namesRenderer = false;
    // Its description's reading, the first or a later one after yielding.
    int round = 1;
    bool fetching = false;
    // Being read past its share of time: it yields to a location waiting.
    bool overShare = false;
    bool yielding = false;
    // Ends this reading alone.
    std::optional<HttpCancelToken> attempt;
    std::optional<DlnaDevice> device;

    bool waiting() const { return !fetching && !device; }

    // Before `other` in the reading order: renderer claims first, then what
    // has been read less often, each sender's first location before anyone's
    // second, and the order heard (places keep it).
    bool readBefore(const Place& other) const
    {
        return std::tuple(!namesRenderer, round, rank) < std::tuple(!other.namesRenderer, other.round, other.rank);
    }

    // Whether this waiting location takes the place of `reading` once that
    // has had its share: a renderer claim that of a location claiming none,
    // else one read no more often.
    bool displaces(const Place& reading) const
    {
        return std::pair(!namesRenderer, round) <= std::pair(!reading.namesRenderer, reading.round);
    }
};

// What one sender address was given in a search.
struct SenderRecord {
    int held = 0;
    // The locations it was given a place for, as hashes keyed for this
    // search (a location can be long, and nobody can aim at a collision).
    QList<size_t> given;
};

struct ListenLimits {
    int perSender = 4;
    int total = 256;
    // Only answers from this address count (a search sent to one host).
    std::optional<QHostAddress> onlyFrom;
    bool stopOnceFull = false;
};

// The descriptions skipped that a search logs one by one; the rest are
// counted (a flood would push every other line out of the diagnostics).
constexpr qsizetype kSkippedLinesPerSearch = 8;

// One search: the locations it keeps, in the order first heard. However many
// are heard, no more are kept than the limits allow: a few per sender over
// the whole search, maxLocations at once; once the table is full, one that
// names a renderer takes the place of the latest waiting one that does not.
// The descriptions of what waits are read while it listens, and a location
// that fails or describes no renderer gives its place to one heard later and
// is not taken again, so forged answers, from however many addresses, cost
// fetches but never a renderer its place. A reading that has had its share
// of time while others wait is ended and taken up again after them, with a
// share twice as long: a slow or silent answer costs the others a share,
// never its whole time-outs.
struct Search {
    Search(ListenLimits listenLimits, int sendersRemembered, std::chrono::milliseconds fetchShare = {})
        : limits(std::move(listenLimits)),
          senderBound(std::max<qsizetype>(sendersRemembered, 1)),
          seed(size_t(QRandomGenerator::system()->generate64())),
          share(fetchShare)
    {
    }

    ListenLimits limits;
    QList<Place> places;
    QSet<QString> texts;
    // Past the bound, the oldest sender without a place is forgotten: taking
    // places again, it costs what a new address would.
    QHash<QString, SenderRecord> senders;
    std::deque<QString> sendersHeard;
    qsizetype senderBound;
    size_t seed;
    quint64 serials = 0;
    // For the diagnostics.
    qsizetype taken = 0;
    qsizetype mostKept = 0;
    qsizetype freed = 0;
    qsizetype skipped = 0;
    qsizetype yielded = 0;
    qsizetype reading = 0;
    qsizetype mostReading = 0;
    std::chrono::milliseconds share;
    // Readers waiting for a location; with the readings yielding, the places
    // free for what waits.
    qsizetype idleReaders = 0;
    bool listening = true;
    // Settled, and renewed, when places start waiting or listening ends.
    SharedOutcome<void> heard;
    bool wakePending = false;

    bool spent(const QString& sender) const
    {
        const auto record = senders.constFind(sender);
        return record != senders.cend() && record->given.size() >= limits.perSender;
    }

    // Given a place before in this search, and freed since.
    bool refused(const QString& sender, size_t hash) const
    {
        const auto record = senders.constFind(sender);
        return record != senders.cend() && record->given.contains(hash);
    }

    void keep(QUrl url, QString text, size_t hash, const QString& sender, bool namesRenderer)
    {
        texts.insert(text);
        auto record = senders.find(sender);
        if (record == senders.end()) {
            record = senders.insert(sender, {});
            sendersHeard.push_back(sender);
        }
        ++record->held;
        record->given.append(hash);
        places.append({.serial = ++serials,
                       .url = std::move(url),
                       .text = std::move(text),
                       .hash = hash,
                       .sender = sender,
                       .rank = record->given.size(),
                       .namesRenderer = namesRenderer});
        ++taken;
        mostKept = std::max(mostKept, places.size());
        forgetOldSenders();
    }

    void forgetOldSenders()
    {
        // Those holding places (no more than the table) go to the back.
        for (qsizetype turns = sendersHeard.size(); senders.size() > senderBound && turns > 0; --turns) {
            QString oldest = std::move(sendersHeard.front());
            sendersHeard.pop_front();
            if (senders.value(oldest).held > 0)
                sendersHeard.push_back(std::move(oldest));
            else
                senders.remove(oldest);
        }
    }

    // Its place goes; `refuse`: for good, else as if never given.
    void release(qsizetype index, bool refuse)
    {
        const Place gone = places.takeAt(index);
        texts.remove(gone.text);
        SenderRecord& record = senders[gone.sender];
        --record.held;
        if (!refuse)
            record.given.removeOne(gone.hash);
    }

    // Those that named a renderer first; among them, what was read less
    // often, each sender's first location before anyone's second (a host
    // that answers many waits for the others), then in the order heard.
    Place* nextWaiting()
    {
        Place* next = nullptr;
        for (Place& place : places) {
            if (place.waiting() && (!next || place.readBefore(*next)))
                next = &place;
        }
        return next;
    }

    Place* find(quint64 serial)
    {
        const auto at = std::find_if(places.begin(), places.end(),
                                     [serial](const Place& place) { return place.serial == serial; });
        return at == places.end() ? nullptr : &*at;
    }

    // How long a reading of this round holds its place while others wait.
    std::chrono::milliseconds shareOf(int round) const { return share * (1 << std::clamp(round - 1, 0, 8)); }

    void passedShare(quint64 serial)
    {
        if (Place* place = find(serial); place && place->fetching) {
            place->overShare = true;
            rebalance();
        }
    }

    // What waits beyond the readers free for it takes the places of the
    // readings past their share, the last in the reading order first.
    void rebalance()
    {
        QList<const Place*> waiting;
        QList<Place*> over;
        qsizetype free = idleReaders;
        for (Place& place : places) {
            if (place.waiting())
                waiting.append(&place);
            else if (place.yielding)
                ++free;
            else if (place.fetching && place.overShare)
                over.append(&place);
        }
        if (waiting.size() <= free || over.isEmpty())
            return;
        std::stable_sort(waiting.begin(), waiting.end(), [](const Place* a, const Place* b) { return a->readBefore(*b); });
        std::stable_sort(over.begin(), over.end(), [](const Place* a, const Place* b) { return b->readBefore(*a); });
        QList<HttpCancelToken> ending;
        for (qsizetype i = free, j = 0; i < waiting.size() && j < over.size(); ++i, ++j) {
            if (!waiting.at(i)->displaces(*over.at(j)))
                break;
            over.at(j)->yielding = true;
            ending.append(over.at(j)->attempt.value());
        }
        // Cancelled only now: a reading may end, and its reader go on, at once.
        for (HttpCancelToken& attempt : ending)
            attempt.cancel(QStringLiteral("yields its place"));
    }

    // The place of a reading that ended, however it did.
    Place* readingEnded(quint64 serial)
    {
        Place* place = find(serial);
        if (place) {
            place->fetching = false;
            place->overShare = false;
            place->yielding = false;
            place->attempt.reset();
        }
        return place;
    }

    // A reading that yielded waits again, after what was read less often.
    void requeue(quint64 serial)
    {
        if (Place* place = readingEnded(serial)) {
            ++place->round;
            ++yielded;
        }
    }

    // What a description gave: a renderer keeps its place, anything else
    // frees it.
    void settle(quint64 serial, std::optional<DlnaDevice> device)
    {
        Place* place = readingEnded(serial);
        if (!place)
            return;
        if (device) {
            place->device = std::move(device);
            return;
        }
        release(place - places.data(), true);
        ++freed;
    }

    void noteSkipped(const QUrl& location, const std::exception& error)
    {
        if (++skipped > kSkippedLinesPerSearch)
            return;
        DiagLog::diagnostic(kModule, QStringLiteral("dlna_description_skipped"),
                            {{QStringLiteral("location"), location},
                             {QStringLiteral("error"), DiagLog::errorText(error)}});
    }

    void wake()
    {
        wakePending = false;
        SharedOutcome<void> woken = std::exchange(heard, SharedOutcome<void>());
        woken.setValue();
        rebalance();
    }

    // The renderers described, each once (the first of a key wins), in the
    // order their locations were first heard.
    QList<DlnaDevice> renderers() const
    {
        QList<DlnaDevice> devices;
        QSet<QString> keys;
        for (const Place& place : places) {
            if (!place.device || keys.contains(place.device->key()))
                continue;
            keys.insert(place.device->key());
            devices.append(*place.device);
        }
        return devices;
    }
};

// Every datagram is read, whatever has been kept: a flood, from however many
// addresses, ends neither the listening nor another host's chance.
void takeDatagrams(QUdpSocket& socket, const std::shared_ptr<Search>& search, HttpCancelToken stop)
{
    Search& s = *search;
    bool added = false;
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        const QHostAddress sender = datagram.senderAddress();
        if (s.limits.onlyFrom && !s.limits.onlyFrom->isEqual(sender, QHostAddress::ConvertV4MappedToIPv4))
            continue;
        bool isV4 = false;
        const quint32 v4 = sender.toIPv4Address(&isV4);
        const QString senderKey = isV4 ? QHostAddress(v4).toString() : sender.toString();
        if (s.spent(senderKey))
            continue;
        const std::optional<QUrl> location = dlna::acceptedSsdpLocation(datagram.data(), sender);
        if (!location)
            continue;
        const bool namesRenderer = dlna::ssdpNamesRenderer(datagram.data());
        const QString text = location->toString();
        if (s.texts.contains(text)) {
            if (namesRenderer) {
                for (Place& known : s.places) {
                    if (known.text == text)
                        known.namesRenderer = true;
                }
            }
            continue;
        }
        const size_t hash = qHash(text, s.seed);
        if (s.refused(senderKey, hash))
            continue;
        if (s.places.size() >= s.limits.total) {
            if (!namesRenderer)
                continue;
            qsizetype replaced = -1;
            for (qsizetype i = s.places.size() - 1; i >= 0 && replaced < 0; --i) {
                if (!s.places.at(i).namesRenderer && s.places.at(i).waiting())
                    replaced = i;
            }
            if (replaced < 0)
                continue;
            s.release(replaced, false);
        }
        s.keep(*location, text, hash, senderKey, namesRenderer);
        added = true;
        if (s.limits.onlyFrom || (s.limits.stopOnceFull && s.places.size() >= s.limits.total)) {
            // The one host answered: no need to wait out the window, though
            // not from inside the socket's own signal.
            QMetaObject::invokeMethod(
                &socket, [token = stop]() mutable { token.cancel(QStringLiteral("the search has what it needs")); },
                Qt::QueuedConnection);
        }
    }
    if (added && !s.wakePending) {
        // The fetches resume from the event loop, not inside this signal.
        s.wakePending = true;
        QMetaObject::invokeMethod(&socket, [search] { search->wake(); }, Qt::QueuedConnection);
    }
}

// Sends the three searches to `target` and listens for the whole window (or
// until `stop`), keeping what it hears in `search`.
QCoro::Task<void> listenForLocations(DlnaClientSettings settings, QHostAddress target, std::shared_ptr<Search> search,
                                    HttpCancelToken stop)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        DiagLog::diagnostic(kModule, QStringLiteral("dlna_search_socket_failed"),
                            {{QStringLiteral("reason"), socket.errorString()}});
        co_return;
    }
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket,
                     [&socket, search, stop] { takeDatagrams(socket, search, stop); });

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

// One of the search's fetches: reads the description of the next place
// waiting, as long as there is one or the search still listens.
QCoro::Task<void> describeWaiting(std::shared_ptr<DlnaClient::Shared> d, std::shared_ptr<Search> search,
                                  HttpCancelToken stop)
{
    while (!stop.isCancelled()) {
        Place* place = search->nextWaiting();
        if (!place) {
            if (!search->listening)
                break;
            const SharedOutcome<void> heard = search->heard;
            ++search->idleReaders;
            co_await heard.wait();
            --search->idleReaders;
            continue;
        }
        const quint64 serial = place->serial;
        const QUrl url = place->url;
        HttpCancelToken attempt;
        place->fetching = true;
        place->attempt = attempt;
        search->mostReading = std::max(search->mostReading, ++search->reading);
        std::optional<DlnaDevice> device;
        bool yielded = false;
        {
            const QObject context;
            stop.onCancel(&context, [attempt](const QString& reason) mutable { attempt.cancel(reason); });
            const detail::FrameTimer share(search->shareOf(place->round),
                                           [search, serial] { search->passedShare(serial); });
            try {
                auto fetching = fetchDescription(d, url, attempt);
                device = co_await fetching;
            } catch (const std::exception& error) {
                const Place* reading = search->find(serial);
                yielded = reading && reading->yielding && !stop.isCancelled();
                if (!yielded)
                    search->noteSkipped(url, error);
            }
        }
        --search->reading;
        if (yielded)
            search->requeue(serial);
        else
            search->settle(serial, std::move(device));
    }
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
    const auto search = std::make_shared<Search>(ListenLimits{.perSender = std::max(d->settings.maxLocationsPerSender, 1),
                                                              .total = std::max(d->settings.maxLocations, 1),
                                                              .onlyFrom = std::nullopt,
                                                              .stopOnceFull = d->settings.stopOnceFull},
                                                 d->settings.maxSendersRemembered,
                                                 std::max(d->settings.fetchShare, std::chrono::milliseconds(1)));
    VoidTasks describing;
    for (int i = 0; i < std::max(d->settings.maxParallelFetches, 1); ++i)
        describing.push_back(describeWaiting(d, search, fetching));
    auto listen = listenForLocations(d->settings, QHostAddress(d->settings.multicastGroup), search, listening);
    co_await listen;
    search->listening = false;
    search->wake();
    // What still waits or is being read has the fetch phase's time.
    const detail::FrameTimer deadline(d->settings.fetchPhaseLimit,
                                      [fetching]() mutable { fetching.cancel(QStringLiteral("discovery time is up")); });
    auto described = awaitAll(std::move(describing));
    co_await described;
    const QList<DlnaDevice> devices = search->renderers();
    DiagLog::diagnostic(kModule, QStringLiteral("dlna_discovery_finished"),
                        {{QStringLiteral("locations"), search->taken},
                         {QStringLiteral("most_kept"), search->mostKept},
                         {QStringLiteral("refused"), search->freed},
                         {QStringLiteral("skipped"), search->skipped},
                         {QStringLiteral("yielded"), search->yielded},
                         {QStringLiteral("most_reading"), search->mostReading},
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
    QList<Place> locations;
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const int perSender = std::max(d->settings.maxLocationsPerSender, 1);
        const auto search = std::make_shared<Search>(
            ListenLimits{.perSender = perSender, .total = perSender, .onlyFrom = address},
            d->settings.maxSendersRemembered);
        auto listen = listenForLocations(d->settings, address, search, HttpCancelToken());
        co_await listen;
        locations = search->places;
        if (!locations.isEmpty())
            break;
    }
    if (locations.isEmpty())
        throw OutputDeviceError(
            QStringLiteral("%1 没有回应设备搜索 (SSDP, 端口 %2)，请确认它是开启的 DLNA 渲染器，或输入完整的描述文件地址")
                .arg(host)
                .arg(d->settings.multicastPort));
    std::exception_ptr lastFailure;
    for (const Place& location : std::as_const(locations)) {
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
