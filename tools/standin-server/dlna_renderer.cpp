/*
 * Plays the part of a DLNA media renderer on loopback, with answers and delays that can be set
 * from outside. An httplib server serves the device description (GET) and SOAP actions (POST), a
 * second thread answers SSDP searches, and the first Play of an item starts a thread that fetches
 * the start of its stream. All of them work on Private under one mutex, and delayed requests wait
 * on one condition variable, so stop() can release them together. Requests are logged before they
 * are judged, so refused ones can be inspected too. No timer moves the playback position;
 * advanceClock() does.
 */
#include "dlna_renderer.h"

#include "connection_sockets.h"
#include "discovery_responder.h"
#include "dlna_renderer_xml.h"

#include <QRegularExpression>
#include <QUrl>
#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velorune::standin {

namespace {

using namespace std::chrono_literals;
using Arguments = QList<QPair<QString, QString>>;

// A request held back by a delay or by setVanished() keeps its worker the whole time, so this also
// limits how many can be held at once.
constexpr size_t kWorkerThreads = 8;
constexpr size_t kMaxDatagram = 65536;
// A renderer reads ahead a little; the rest of a stream is of no interest here.
constexpr qint64 kStreamReadLimit = 256 * 1024;

const QString kNoMedia = QStringLiteral("NO_MEDIA_PRESENT");
const QString kStopped = QStringLiteral("STOPPED");
const QString kPlaying = QStringLiteral("PLAYING");
const QString kPaused = QStringLiteral("PAUSED_PLAYBACK");

// Thrown by perform() and turned into a SOAP fault by servePost().
struct ActionError {
    int code;
    QString description;
};

// An action not listed here counts as AVTransport. An unknown one sent under that service
// therefore passes the service check and is refused by perform() with 401.
QString serviceOf(const QString& action)
{
    static const QStringList rendering = {QStringLiteral("GetVolume"), QStringLiteral("SetVolume")};
    return rendering.contains(action) ? renderer_xml::kRenderingControl : renderer_xml::kAvTransport;
}

QString firstLine(const QByteArray& datagram)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return QString::fromUtf8(datagram).section(lineBreak, 0, 0);
}

// The value of the first header with that name, compared without regard to case; empty when there
// is none. Only the first colon separates, so values may contain more.
QString headerValue(const QByteArray& datagram, const QString& name)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    for (const QString& line : QString::fromUtf8(datagram).split(lineBreak)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

// Shared by the HTTP workers, the UDP thread, the fetch threads and the callers of the public
// methods. The helpers perform() and endItem() expect the mutex to be held already; it is not
// recursive, so they must not lock it themselves.
struct DlnaRenderer::Private {
    mutable std::mutex mutex; // guards everything below but the sockets and threads
    // Signalled both when the renderer stops and when vanished changes; each waiter checks its own
    // condition again.
    std::condition_variable stoppingChanged;
    bool stopping = false;

    RendererDescription description;
    std::chrono::milliseconds descriptionDelay{0};
    std::chrono::milliseconds descriptionTrickle{0};
    bool vanished = false;
    bool stalledAtStart = false;
    QString address = QStringLiteral("127.0.0.1");
    QStringList searchLocations;
    QString searchHeader = QStringLiteral("LOCATION");
    QMap<QString, RendererAnswer> answers;

    QString state = kNoMedia;
    QString uri;
    QString uriMetadata;
    RendererMetadata metadata;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    int volume = 30;
    // Limits the stream fetch to one per item: a Play after Pause or Stop does not fetch again,
    // whereas a new SetAVTransportURI does.
    bool fetchedCurrent = false;

    QList<DiscoveryDatagram> searchLog;
    QList<RecordedRequest> getLog;
    QList<RendererSoapCall> soapLog;
    QList<RendererStreamFetch> fetchLog;
    std::list<std::thread> fetchers;

    std::unique_ptr<httplib::Server> http;
    std::thread httpThread;
    std::future<void> httpFinished;
    // Atomic because it is read without the mutex, for example by httpPort() and while stopping.
    std::atomic<quint16> httpPort{0};

    int udpFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread udpThread;
    std::atomic<quint16> udpPort{0};

    QString origin() const { return QStringLiteral("http://%1:%2").arg(address).arg(httpPort.load()); }
    // Lets callers write addresses before the port is known: "{origin}/x" is filled in when the
    // answer is made.
    QString replaceOrigin(QString text) const { return text.replace(QStringLiteral("{origin}"), origin()); }

    bool waitUnlessStopping(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay)
    {
        // wait_for() gives up the mutex while it waits, so other requests go on and any state read
        // before may have changed afterwards. False means that a stop cut the delay short.
        return !stoppingChanged.wait_for(lock, delay, [this] { return stopping; });
    }

    // Holds a request while the renderer has vanished; false when it stops
    // meanwhile (or after a minute: no test waits that long).
    bool waitWhileVanished(std::unique_lock<std::mutex>& lock)
    {
        return stoppingChanged.wait_for(lock, std::chrono::minutes(1), [this] { return stopping || !vanished; })
            && !stopping;
    }

    void setBody(httplib::Response& res, const QByteArray& body, std::chrono::milliseconds trickle);

    void serveGet(const httplib::Request& req, httplib::Response& res);
    void servePost(const httplib::Request& req, httplib::Response& res);
    Arguments perform(const RendererSoapCall& call);
    void endItem();
    void fetchStream(const QString& url);
    void serveUdp();
    void answerSearch(const QByteArray& datagram, const sockaddr_in& sender, socklen_t senderLength);
};

void DlnaRenderer::Private::serveGet(const httplib::Request& req, httplib::Response& res)
{
    std::unique_lock lock(mutex);
    RecordedRequest recorded;
    recorded.method = QStringLiteral("GET");
    recorded.path = QString::fromStdString(req.path);
    for (const auto& [name, value] : req.headers)
        recorded.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value));
    // Logged before anything can hold or refuse the request, so a path that ends in 404 or 503
    // shows up as well.
    getLog.append(recorded);
    if (vanished && !waitWhileVanished(lock)) {
        res.status = 503;
        return;
    }
    // Compared after the wait, so a description replaced in the meantime already counts.
    if (recorded.path != description.path) {
        res.status = 404;
        return;
    }
    if (descriptionDelay > 0ms && !waitUnlessStopping(lock, descriptionDelay)) {
        res.status = 503;
        return;
    }
    // Built after the delay for the same reason: the document shows the description as it is when
    // the answer goes out.
    const QByteArray document = renderer_xml::description(description, origin());
    setBody(res, document, descriptionTrickle);
}

void DlnaRenderer::Private::setBody(httplib::Response& res, const QByteArray& body, std::chrono::milliseconds trickle)
{
    if (trickle <= 0ms) {
        // Without an interval the body is sent in one go.
        res.set_content(body.toStdString(), "text/xml; charset=\"utf-8\"");
        return;
    }
    // One byte per interval, with the length announced: a peer that keeps
    // the connection busy without ever finishing in time.
    const auto shared = std::make_shared<QByteArray>(body);
    // httplib calls the provider after the handler has returned and released the mutex, which is
    // why the provider can lock it itself. The shared pointer keeps the bytes alive until then. At
    // 10 ms a byte, a document of 2000 bytes takes about 20 s. Returning false makes httplib give
    // up the response, which happens only when the renderer stops.
    res.set_content_provider(size_t(body.size()), "text/xml; charset=\"utf-8\"",
                             [this, shared, trickle](size_t offset, size_t, httplib::DataSink& sink) {
                                 {
                                     std::unique_lock lock(mutex);
                                     if (!waitUnlessStopping(lock, trickle))
                                         return false;
                                 }
                                 sink.write(shared->constData() + offset, 1);
                                 return true;
                             });
}

void DlnaRenderer::Private::servePost(const httplib::Request& req, httplib::Response& res)
{
    // Parsed before taking the lock, since it needs no shared state.
    RendererSoapCall call = DlnaRenderer::readSoapCall(QByteArray::fromStdString(req.body));
    call.path = QString::fromStdString(req.path);
    for (const auto& [name, value] : req.headers)
        call.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value));

    std::unique_lock lock(mutex);
    soapLog.append(call);
    if (vanished && !waitWhileVanished(lock)) {
        res.status = 503;
        return;
    }
    std::optional<RendererAnswer> answer;
    // The answer is copied, because the delay below releases the mutex and the map may change
    // meanwhile. A positive count is used up here, before the delay: with times 2 the second call
    // removes the entry, and a call ended by a stop has still used one. A negative count stays
    // until it is replaced or cleared.
    if (const auto found = answers.find(call.action); found != answers.end()) {
        answer = found.value();
        if (found->times > 0 && --found->times == 0)
            answers.erase(found);
    }
    if (answer && answer->delay > 0ms && !waitUnlessStopping(lock, answer->delay)) {
        res.status = 503;
        return;
    }

    // SOAP carries its errors in a 500 response, with the UPnP code in the body.
    const auto sendFault = [&res](const ActionError& error) {
        res.status = 500;
        res.set_content(renderer_xml::fault(error.code, error.description).toStdString(),
                        "text/xml; charset=\"utf-8\"");
    };
    // The order decides which refusal wins: a malformed call first, then a scripted error, then an
    // action sent under the wrong service.
    if (!call.wellFormed)
        return sendFault({401, QStringLiteral("Invalid Action")});
    if (answer && answer->upnpError)
        return sendFault({*answer->upnpError, QStringLiteral("Refused by the test")});
    if (call.serviceType != serviceOf(call.action))
        return sendFault({401, QStringLiteral("Invalid Action")});
    try {
        // The action runs even when its answer is replaced, so the transport changes state as
        // usual and only the returned arguments differ. If it throws, the fault is sent and the
        // scripted arguments are not used.
        Arguments arguments = perform(call);
        if (answer && answer->arguments)
            arguments = *answer->arguments;
        setBody(res, renderer_xml::actionAnswer(call.serviceType, call.action, arguments),
                answer ? answer->trickle : 0ms);
    } catch (const ActionError& error) {
        sendFault(error);
    }
}

// Runs one action on the transport (the lock held); its answer arguments.
Arguments DlnaRenderer::Private::perform(const RendererSoapCall& call)
{
    const QString& action = call.action;
    if (action == QLatin1String("SetAVTransportURI")) {
        // Loading an item ends whatever was playing and starts over at position 0. An empty URI is
        // accepted here, and Play then refuses it.
        uri = call.argument(QStringLiteral("CurrentURI"));
        uriMetadata = call.argument(QStringLiteral("CurrentURIMetaData"));
        metadata = DlnaRenderer::readMetadata(uriMetadata);
        // An item with a duration of 0 has no end of its own: advanceClock() lets it run on.
        durationMs = renderer_xml::upnpTimeMs(metadata.duration);
        state = kStopped;
        positionMs = 0;
        fetchedCurrent = false;
        return {};
    }
    if (action == QLatin1String("Play")) {
        if (uri.isEmpty())
            throw ActionError{701, QStringLiteral("Transition not available")};
        // The position is left alone, so Play resumes after a Pause and begins at 0 after a Stop,
        // which has reset it.
        state = kPlaying;
        if (!fetchedCurrent) {
            fetchedCurrent = true;
            // The thread gets its own copy of the URL, since a later call may replace uri. It is
            // kept in the list so that stop() can join it.
            fetchers.emplace_back([this, url = uri] { fetchStream(url); });
        }
        return {};
    }
    if (action == QLatin1String("Pause")) {
        // Only from PLAYING; pausing twice is refused with 701.
        if (state != kPlaying)
            throw ActionError{701, QStringLiteral("Transition not available")};
        state = kPaused;
        return {};
    }
    if (action == QLatin1String("Stop")) {
        // Stop does not fail. Without an item the state remains NO_MEDIA_PRESENT rather than
        // becoming STOPPED.
        if (state != kNoMedia)
            state = kStopped;
        positionMs = 0;
        return {};
    }
    if (action == QLatin1String("GetTransportInfo"))
        return {{QStringLiteral("CurrentTransportState"), state},
                {QStringLiteral("CurrentTransportStatus"), QStringLiteral("OK")},
                {QStringLiteral("CurrentSpeed"), QStringLiteral("1")}};
    if (action == QLatin1String("GetPositionInfo")) {
        const bool hasMedia = state != kNoMedia;
        return {{QStringLiteral("Track"), hasMedia ? QStringLiteral("1") : QStringLiteral("0")},
                {QStringLiteral("TrackDuration"), renderer_xml::upnpTime(durationMs)},
                {QStringLiteral("TrackMetaData"), uriMetadata},
                {QStringLiteral("TrackURI"), uri},
                {QStringLiteral("RelTime"), renderer_xml::upnpTime(positionMs)},
                {QStringLiteral("AbsTime"), renderer_xml::upnpTime(positionMs)},
                {QStringLiteral("RelCount"), QStringLiteral("2147483647")},
                {QStringLiteral("AbsCount"), QStringLiteral("2147483647")}};
    }
    if (action == QLatin1String("GetVolume"))
        return {{QStringLiteral("CurrentVolume"), QString::number(volume)}};
    if (action == QLatin1String("SetVolume")) {
        bool ok = false;
        // Text that is no number gives 402, a number outside 0 to 100 gives 601; either way the
        // volume stays as it was.
        const int desired = call.argument(QStringLiteral("DesiredVolume")).toInt(&ok);
        if (!ok)
            throw ActionError{402, QStringLiteral("Invalid Args")};
        if (desired < 0 || desired > 100)
            throw ActionError{601, QStringLiteral("Argument Value Out of Range")};
        volume = desired;
        return {};
    }
    throw ActionError{401, QStringLiteral("Invalid Action")};
}

// Call with the mutex held. The item stays loaded, so a following Play starts it again from 0.
void DlnaRenderer::Private::endItem()
{
    if (state == kPlaying || state == kPaused)
        state = kStopped;
    positionMs = 0;
}

// Runs on a thread of its own and takes the mutex only at the end to log the outcome, so a slow
// stream does not hold up the renderer's answers.
void DlnaRenderer::Private::fetchStream(const QString& url)
{
    RendererStreamFetch fetch;
    fetch.url = url;
    // QUrl::port() gives -1 when the URL names no port, so the check below also refuses URLs that
    // rely on the default one.
    const QUrl parsed(url);
    // Tests stay on this machine: nothing but loopback is fetched.
    if (parsed.scheme() != QLatin1String("http") || !parsed.host().startsWith(QLatin1String("127.")) || parsed.port() <= 0) {
        fetch.error = QStringLiteral("not a loopback http URL");
    } else {
        httplib::Client client(parsed.host().toStdString(), parsed.port());
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        // Kept percent-encoded, so that escapes in the path and the query reach the server as they
        // were given.
        QString target = parsed.path(QUrl::FullyEncoded);
        if (parsed.hasQuery())
            target += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
        const httplib::Result result = client.Get(
            target.toStdString(),
            [&fetch](const httplib::Response& response) {
                // Stored as soon as the headers arrive, because breaking off the body below makes
                // the result an error that has no response to ask.
                fetch.status = response.status;
                return true;
            },
            [&fetch](const char*, size_t length) {
                fetch.bytes += qint64(length);
                // Returning false cancels the transfer. The piece that crosses the limit is
                // counted whole, so bytes can end up somewhat above it.
                return fetch.bytes < kStreamReadLimit;
            });
        // Hence the status, not the result, tells a failed request from one cut off on purpose.
        if (fetch.status == 0)
            fetch.error = QString::fromStdString(httplib::to_string(result.error()));
    }
    std::scoped_lock lock(mutex);
    fetchLog.append(fetch);
}

void DlnaRenderer::Private::serveUdp()
{
    pollfd watched[2] = {{wakeRead, POLLIN, 0}, {udpFd, POLLIN, 0}};
    QByteArray buffer(kMaxDatagram, Qt::Uninitialized);
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe comes first; searches still queued at a stop are left unread.
        if (watched[0].revents != 0)
            return;
        if (!(watched[1].revents & POLLIN))
            continue;
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        // MSG_DONTWAIT keeps the thread from blocking here when the datagram is gone after all; a
        // blocked thread would not notice the wake byte.
        const ssize_t received = ::recvfrom(udpFd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received >= 0)
            answerSearch(buffer.left(received), sender, senderLength);
    }
}

void DlnaRenderer::Private::answerSearch(const QByteArray& datagram, const sockaddr_in& sender, socklen_t senderLength)
{
    // The request line alone makes it a search: neither MAN nor the target is checked, and the
    // answer repeats whatever ST was asked for.
    const bool isSearch = firstLine(datagram) == QLatin1String("M-SEARCH * HTTP/1.1");
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    // Filled under the lock and sent after it is released.
    QList<QByteArray> answers;
    {
        std::scoped_lock lock(mutex);
        // Logged while vanished too, although no answer is then sent.
        searchLog.append({.channel = DiscoveryChannel::ssdp,
                          .bytes = datagram,
                          .senderAddress = QString::fromLatin1(text),
                          .senderPort = ntohs(sender.sin_port),
                          .answered = isSearch});
        if (!isSearch || vanished)
            return;
        const QString target = headerValue(datagram, QStringLiteral("ST"));
        // One answer goes out per location, so several entries make one search yield several
        // replies. Without any, the renderer's own description is announced.
        const QStringList locations =
            searchLocations.isEmpty() ? QStringList{origin() + description.path} : searchLocations;
        for (const QString& location : locations) {
            const QString answer = QStringLiteral("HTTP/1.1 200 OK\r\n") + QStringLiteral("CACHE-CONTROL: max-age=1800\r\n")
                + QStringLiteral("EXT:\r\n") + searchHeader + QStringLiteral(": ") + replaceOrigin(location)
                + QStringLiteral("\r\n") + QStringLiteral("SERVER: Linux/6 UPnP/1.0 standin-renderer/1.0\r\n")
                + QStringLiteral("ST: ") + target + QStringLiteral("\r\n") + QStringLiteral("USN: ")
                + description.udn.value_or(QStringLiteral("uuid:none")) + QStringLiteral("::") + target
                + QStringLiteral("\r\n\r\n");
            answers.append(answer.toUtf8());
        }
    }
    for (const QByteArray& answer : answers)
        ::sendto(udpFd, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<const sockaddr*>(&sender),
                 senderLength);
}

DlnaRenderer::DlnaRenderer()
    : d(std::make_unique<Private>())
{
}

DlnaRenderer::~DlnaRenderer()
{
    stop();
}

bool DlnaRenderer::start(QString* error, quint16 httpPort, const QString& address, int ssdpPort)
{
    // stop() copes with a start that got only part of the way, so every failure after this point
    // can use the same clean-up.
    const auto fail = [this, error](const QString& message) {
        stop();
        if (error)
            *error = message;
        return false;
    };
    // Already running: the arguments are ignored and nothing is restarted.
    if (d->http)
        return true;
    if (!address.startsWith(QLatin1String("127.")))
        return fail(QStringLiteral("%1 is no loopback address").arg(address));
    {
        std::scoped_lock lock(d->mutex);
        // Left true by an earlier stop(); without the reset every delayed request would be refused
        // at once.
        d->stopping = false;
        d->address = address;
    }
    const std::string host = address.toStdString();

    auto http = std::make_unique<httplib::Server>();
    http->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // Takes the place of httplib's own socket options. SO_REUSEADDR allows a fixed port to be
    // bound again soon after a stop, while old connections still linger.
    http->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http->set_tcp_nodelay(true);
    // Matches any path, line breaks included, so that serveGet() gets to log and refuse unknown
    // ones itself.
    http->Get("[\\s\\S]*", [p = d.get()](const httplib::Request& req, httplib::Response& res) { p->serveGet(req, res); });
    http->Post("[\\s\\S]*",
               [p = d.get()](const httplib::Request& req, httplib::Response& res) { p->servePost(req, res); });
    int port = httpPort;
    if (port == 0)
        port = http->bind_to_any_port(host);
    else if (!http->bind_to_port(host, port))
        port = -1;
    if (port <= 0)
        return fail(QStringLiteral("the DLNA renderer cannot listen on %1:%2").arg(address).arg(httpPort));
    std::promise<void> done;
    // Tells when the listening loop has returned and, unlike a join, can be waited for with a
    // timeout, as stop() does.
    d->httpFinished = done.get_future();
    d->httpThread = std::thread([server = http.get(), done = std::move(done)]() mutable {
        // Blocked before listening starts, since the worker threads created from here inherit the
        // mask. Writing to a connection the client has closed then gives an error instead of
        // ending the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        server->listen_after_bind();
        done.set_value();
    });
    // Waits until the server accepts connections or has already given up, so start() does not
    // return too early.
    while (!http->is_running() && d->httpFinished.wait_for(1ms) != std::future_status::ready) {
    }
    d->httpPort = quint16(port);
    // Handed over before the first fail() that follows the thread's start, because stop() joins
    // the HTTP thread only when http is set.
    d->http = std::move(http);
    if (d->httpFinished.wait_for(0ms) == std::future_status::ready)
        return fail(QStringLiteral("the DLNA renderer stopped as it started"));

    QString udpError;
    quint16 udpPort = 0;
    d->udpFd = openLoopbackUdp(ssdpPort, &udpPort, "DLNA search", &udpError, host.c_str());
    if (d->udpFd < 0)
        return fail(udpError);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return fail(QStringLiteral("cannot create a pipe"));
    // Stored at once, so that stop() closes them from here on.
    d->wakeRead = pipeFds[0];
    d->wakeWrite = pipeFds[1];
    d->udpPort = udpPort;
    // Started last: the thread reads udpFd and wakeRead without a lock, so both have to be in
    // place.
    d->udpThread = std::thread([p = d.get()] { p->serveUdp(); });
    return true;
}

// Ends the threads in the order in which they depend on each other: the UDP thread, the HTTP
// server, then the fetchers, which only HTTP requests can start. Calling it again, or without a
// start, does nothing.
void DlnaRenderer::stop()
{
    if (d->udpThread.joinable()) {
        const char wake = 1;
        while (::write(d->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
        }
        d->udpThread.join();
    }
    // Closed after the join, because the thread polls them until then.
    for (int* fd : {&d->udpFd, &d->wakeRead, &d->wakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    d->udpPort = 0;
    if (d->http) {
        {
            std::scoped_lock lock(d->mutex);
            // Set under the mutex, so a request between checking the flag and going to sleep
            // cannot miss the notification.
            d->stopping = true;
        }
        d->stoppingChanged.notify_all();
        d->http->stop();
        // Repeated every 20 ms until the server is done, as a connection may turn up after one
        // pass. Without it an idle keep-alive connection would hold its worker and delay the end.
        do {
            shutdownConnections(d->httpPort);
        } while (d->httpFinished.wait_for(20ms) != std::future_status::ready);
        d->httpThread.join();
        d->http.reset();
    }
    std::list<std::thread> fetchers;
    {
        std::scoped_lock lock(d->mutex);
        // Taken out under the lock but joined without it: a fetcher needs the mutex to log its
        // result, so joining while holding it would deadlock.
        fetchers.swap(d->fetchers);
    }
    for (std::thread& fetcher : fetchers)
        fetcher.join();
}

quint16 DlnaRenderer::httpPort() const
{
    return d->httpPort;
}

quint16 DlnaRenderer::ssdpPort() const
{
    return d->udpPort;
}

QString DlnaRenderer::origin() const
{
    return d->origin();
}

QString DlnaRenderer::descriptionUrl() const
{
    std::scoped_lock lock(d->mutex);
    return d->origin() + d->description.path;
}

// Counts from the next answer on, including requests that are being held at the moment.
void DlnaRenderer::setDescription(const RendererDescription& description)
{
    std::scoped_lock lock(d->mutex);
    d->description = description;
}

RendererDescription DlnaRenderer::description() const
{
    std::scoped_lock lock(d->mutex);
    return d->description;
}

QByteArray DlnaRenderer::descriptionDocument() const
{
    std::scoped_lock lock(d->mutex);
    // Uses the same builder as serveGet(), so this is the document a client would receive now.
    return renderer_xml::description(d->description, d->origin());
}

void DlnaRenderer::setDescriptionDelay(std::chrono::milliseconds delay)
{
    std::scoped_lock lock(d->mutex);
    d->descriptionDelay = delay;
}

void DlnaRenderer::setDescriptionTrickle(std::chrono::milliseconds interval)
{
    std::scoped_lock lock(d->mutex);
    d->descriptionTrickle = interval;
}

void DlnaRenderer::setVanished(bool vanished)
{
    {
        std::scoped_lock lock(d->mutex);
        d->vanished = vanished;
    }
    // Requests held by waitWhileVanished() wake up here; when the renderer is back they go on and
    // get their normal answer.
    d->stoppingChanged.notify_all();
}

// While set, Play still reports PLAYING but advanceClock() leaves the position where it is.
void DlnaRenderer::setStalledAtStart(bool stalled)
{
    std::scoped_lock lock(d->mutex);
    d->stalledAtStart = stalled;
}

// An empty list returns to announcing the own description. The header name is used by sendNotify()
// as well.
void DlnaRenderer::setSearchAnswers(const QStringList& locations, const QString& header)
{
    std::scoped_lock lock(d->mutex);
    d->searchLocations = locations;
    d->searchHeader = header;
}

bool DlnaRenderer::sendNotify(quint16 port, const QString& location)
{
    QString text;
    {
        std::scoped_lock lock(d->mutex);
        const QString udn = d->description.udn.value_or(QStringLiteral("uuid:none"));
        text = QStringLiteral("NOTIFY * HTTP/1.1\r\n") + QStringLiteral("HOST: 239.255.255.250:1900\r\n")
            + QStringLiteral("CACHE-CONTROL: max-age=1800\r\n") + d->searchHeader + QStringLiteral(": ")
            + d->replaceOrigin(location.isEmpty() ? d->origin() + d->description.path : location)
            + QStringLiteral("\r\n") + QStringLiteral("NT: urn:schemas-upnp-org:device:MediaRenderer:1\r\n")
            + QStringLiteral("NTS: ssdp:alive\r\n") + QStringLiteral("USN: ") + udn
            + QStringLiteral("::urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n");
    }
    if (d->udpFd < 0)
        return false;
    const QByteArray datagram = text.toUtf8();
    const sockaddr_in target = loopbackAddress(port);
    return ::sendto(d->udpFd, datagram.constData(), size_t(datagram.size()), 0,
                    reinterpret_cast<const sockaddr*>(&target), sizeof target)
        == datagram.size();
}

void DlnaRenderer::setAnswer(const QString& action, const RendererAnswer& answer)
{
    std::scoped_lock lock(d->mutex);
    // A count of 0 removes the entry instead of storing an answer that servePost() would take as
    // unlimited.
    if (answer.times == 0)
        d->answers.remove(action);
    else
        d->answers.insert(action, answer);
}

void DlnaRenderer::clearAnswers()
{
    std::scoped_lock lock(d->mutex);
    d->answers.clear();
}

// Does nothing unless an item is playing. With 2500 ms played of 3000, advancing by 600 reaches
// 3100, so the item ends: STOPPED, position 0. The surplus is dropped.
void DlnaRenderer::advanceClock(std::chrono::milliseconds elapsed)
{
    std::scoped_lock lock(d->mutex);
    if (d->state != kPlaying || d->stalledAtStart)
        return;
    d->positionMs += elapsed.count();
    if (d->durationMs > 0 && d->positionMs >= d->durationMs)
        d->endItem();
}

void DlnaRenderer::endCurrentItem()
{
    std::scoped_lock lock(d->mutex);
    d->endItem();
}

QString DlnaRenderer::transportState() const
{
    std::scoped_lock lock(d->mutex);
    return d->state;
}

qint64 DlnaRenderer::positionMs() const
{
    std::scoped_lock lock(d->mutex);
    return d->positionMs;
}

int DlnaRenderer::volume() const
{
    std::scoped_lock lock(d->mutex);
    return d->volume;
}

QString DlnaRenderer::currentUri() const
{
    std::scoped_lock lock(d->mutex);
    return d->uri;
}

RendererMetadata DlnaRenderer::currentMetadata() const
{
    std::scoped_lock lock(d->mutex);
    return d->metadata;
}

QList<DiscoveryDatagram> DlnaRenderer::searches() const
{
    // This and the getters below return copies made under the lock, which do not change as further
    // requests arrive.
    std::scoped_lock lock(d->mutex);
    return d->searchLog;
}

QList<RecordedRequest> DlnaRenderer::descriptionRequests() const
{
    std::scoped_lock lock(d->mutex);
    return d->getLog;
}

QList<RendererSoapCall> DlnaRenderer::soapCalls() const
{
    std::scoped_lock lock(d->mutex);
    return d->soapLog;
}

QStringList DlnaRenderer::actions() const
{
    std::scoped_lock lock(d->mutex);
    // Names in order of arrival, with repeats, and with calls that were refused or malformed.
    QStringList names;
    for (const RendererSoapCall& call : d->soapLog)
        names.append(call.action);
    return names;
}

QList<RendererStreamFetch> DlnaRenderer::streamFetches() const
{
    std::scoped_lock lock(d->mutex);
    return d->fetchLog;
}

// Empties the logs only; the transport state and the scripted answers stay. A fetch still under
// way adds its entry afterwards.
void DlnaRenderer::clearRecords()
{
    std::scoped_lock lock(d->mutex);
    d->searchLog.clear();
    d->getLog.clear();
    d->soapLog.clear();
    d->fetchLog.clear();
}

} // namespace velorune::standin
