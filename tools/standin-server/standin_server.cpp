/*
 * Runs the HTTP server: each httplib request is turned into a RouteRequest, logged, met with a
 * fault if one is set for it, and otherwise answered by the router. Requests run on worker threads
 * while the owner changes settings from its own, so the request log, the faults and the state each
 * have a mutex. A worker that waits for a fault sleeps on a condition variable that stop() and
 * clearFaults() can wake. start() binds and launches the listener before it announces the server,
 * and stop() wakes the waiting workers before it joins that thread.
 */
#include "standin-server/standin_server.h"

#include "byte_ranges.h"
#include "connection_sockets.h"
#include "discovery_responder.h"
#include "demo_library.h"
#include "router.h"
#include "routes.h"
#include "standin_state.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <limits>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace velorune::standin {
namespace {

// A time as an answer's "Date" tells it; none when it tells nothing.
std::optional<QString> httpDateText(const QDateTime& at, DateHeaderForm form)
{
    // The C locale keeps day and month names English on any system. `at` must be in UTC already,
    // because "GMT" is only literal text in these patterns.
    const QLocale c = QLocale::c();
    switch (form) {
    // Gives "Fri, 05 Jan 2024 09:07:03 GMT".
    case DateHeaderForm::imfFixdate:
        return c.toString(at, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The same moment becomes "Friday, 05-Jan-24 09:07:03 GMT", with a year of two digits.
    case DateHeaderForm::rfc850:
        return c.toString(at, QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"));
    case DateHeaderForm::asctime: {
        // The day of the month padded with a blank.
        const QString day = QString::number(at.date().day()).rightJustified(2, QLatin1Char(' '));
        // The same moment becomes "Fri Jan  5 09:07:03 2024". The day is joined in by hand, as the
        // format letters offer only "5" or "05".
        return c.toString(at, QStringLiteral("ddd MMM ")) + day + c.toString(at, QStringLiteral(" HH:mm:ss yyyy"));
    }
    // Leads to nullopt, on which handle() sets no "Date" header.
    case DateHeaderForm::none:
        break;
    }
    return std::nullopt;
}

using namespace std::chrono_literals;

// Keep-alive connections each hold a worker, and clients open several.
constexpr size_t kWorkerThreads = 32;

// A fault with the requests it is meant for: the method in capitals, or "*" for any, and the
// decoded path without the server's prefix. The copy held here is the one whose `times` counts
// down.
struct FaultEntry {
    QString method;
    QString path;
    Fault fault;
};

// Gives either empty text or a path with a leading and no trailing slash: " music/ " becomes
// "/music", and "/" becomes "". baseUrl() relies on that form when it joins the prefix to the
// origin.
QString normalisedPrefix(const QString& prefix)
{
    QString result = prefix.trimmed();
    while (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    if (!result.isEmpty() && !result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    return result;
}

QString percentDecoded(QByteArray raw, bool plusIsSpace)
{
    // Has to come before the decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a
    // b+c". In a path a plus is an ordinary character, so callers pass false there.
    if (plusIsSpace)
        raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

// httplib adds the connection's addresses to the request headers.
bool isConnectionPseudoHeader(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Needs a length: without one the loop never runs and the result is empty, which is why handle()
// sets one first. If the reader breaks off or ends early, the bytes read so far are returned.
QByteArray readWhole(const Response::Streamed& streamed)
{
    QByteArray body;
    while (body.size() < streamed.length.value_or(0)) {
        const std::optional<QByteArray> chunk = streamed.read(body.size(), *streamed.length - body.size());
        if (!chunk || chunk->isEmpty())
            break;
        body += *chunk;
    }
    return body;
}

// A body read as it goes out: with its length, or chunked without one. A
// reader that breaks off (or a file that ends early) closes the connection.
void sendStreamed(httplib::Response& res, const Response::Streamed& streamed, const QByteArray& contentType)
{
    const std::string type = contentType.isEmpty() ? std::string("application/octet-stream")
                                                   : contentType.toStdString();
    // A copy of the reader, since httplib calls the provider after this function and its
    // `streamed` argument are gone.
    const auto read = streamed.read;
    if (streamed.length) {
        // Answered without the provider, which would take an empty read for a reader that broke
        // off and close the connection.
        if (*streamed.length == 0) {
            res.set_content(std::string(), type);
            return;
        }
        res.set_content_provider(size_t(*streamed.length), type,
                                 [read](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // A short read is fine: httplib calls again with a higher
                                     // offset until the whole length is out.
                                     const std::optional<QByteArray> chunk = read(qint64(offset), qint64(length));
                                     if (!chunk || chunk->isEmpty())
                                         return false;
                                     return sink.write(chunk->constData(), size_t(chunk->size()));
                                 });
        return;
    }
    res.set_chunked_content_provider(type, [read](size_t offset, httplib::DataSink& sink) {
        // Without a length an empty array is the proper end, while nullopt leaves the chunked body
        // unfinished, which a client can notice.
        const std::optional<QByteArray> chunk = read(qint64(offset), 64 * 1024);
        if (!chunk)
            return false;
        if (chunk->isEmpty()) {
            sink.done();
            return true;
        }
        return sink.write(chunk->constData(), size_t(chunk->size()));
    });
}

QString hostForUrl(const QString& host)
{
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" becomes
    // "[::1]".
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

} // namespace

void MediaRelease::release()
{
    {
        std::scoped_lock lock(mutex);
        // A count rather than a flag: a waiter that noted current() beforehand still sees a
        // release that came before it began to wait, and nothing has to be reset for the next one.
        ++generation;
    }
    changed.notify_all();
}

// start() sets this back to false; otherwise each wait after a restart would end at once.
void MediaRelease::setStopping(bool value)
{
    {
        std::scoped_lock lock(mutex);
        stopping = value;
    }
    changed.notify_all();
}

bool MediaRelease::waitReleased(quint64 since, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    // True for a release and also for stopping, false only when the limit passes, so a caller that
    // must know which has to ask isStopping(). With `since` 4 and a generation that is already 5,
    // it returns at once.
    return changed.wait_for(lock, limit, [&] { return stopping || generation != since; });
}

bool MediaRelease::pauseUnlessStopping(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex);
    // True when the whole duration passed. A release() wakes this wait as well, but the condition
    // looks only at `stopping`, so the pause goes on.
    return !changed.wait_for(lock, duration, [&] { return stopping; });
}

bool MediaRelease::isStopping()
{
    std::scoped_lock lock(mutex);
    return stopping;
}

quint64 MediaRelease::current()
{
    std::scoped_lock lock(mutex);
    return generation;
}

QString RecordedRequest::queryValue(const QString& key) const
{
    // The first of several values wins. An absent key and one with an empty value both read as
    // empty.
    for (const auto& [name, value] : query) {
        if (name == key)
            return value;
    }
    return {};
}

QString RecordedRequest::bearerToken() const
{
    // The scheme may be in any case: "bearer abc" gives "abc". Another scheme, or the word
    // "Bearer" alone, gives empty text.
    const QString value = header(QStringLiteral("authorization")).trimmed();
    const QLatin1String scheme("Bearer ");
    return value.startsWith(scheme, Qt::CaseInsensitive) ? value.mid(scheme.size()).trimmed() : QString();
}

QString RecordedRequest::carriedToken() const
{
    // The query wins over the header, even when its "access_token" is empty.
    for (const auto& [name, value] : query) {
        if (name == QLatin1String("access_token"))
            return value;
    }
    return bearerToken();
}

// What lasts from one request to the next. The router and the prefix are set by the constructor
// and only read while requests run. Most of `state` is used under state.mutex, but its media
// release and library event streams are called without it, so a waiting worker does not block the
// other handlers.
struct StandinServer::Private {
    QStringList prefixSegments;
    std::unique_ptr<QTemporaryDir> temporaryDir;
    QString setupError;
    StandinState state;
    Router router;

    // Set only once the listener runs, and reset when it has ended; isRunning() asks nothing else.
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    // Becomes ready when the listening thread is done. A std::thread cannot be joined with a time
    // limit, so start() and stop() poll this instead.
    std::future<void> finished;
    std::atomic<quint16> port{0};
    DiscoveryResponder discovery;

    mutable std::mutex logMutex;
    QList<RecordedRequest> log;

    std::mutex faultMutex;                   // guards faults, resumesRefused, faultsCleared, heldReleases and stopping
    // Woken by stop(), clearFaults() and releaseHeldRequests() alike, so each waiter has to check
    // whether its own reason to go on has come.
    std::condition_variable stopping_changed;
    bool stopping = false;
    QList<FaultEntry> faults;
    // Paths of bodies cut with refuseResume, until a request from the start.
    QSet<QString> resumesRefused;
    // Counts the calls of clearFaults(). A waiter notes the number first and gives up when it
    // differs, so requests that arrive after a clear are not affected by it.
    quint64 faultsCleared = 0;
    quint64 heldReleases = 0;
    // Atomic because endlessBody() adds to it outside faultMutex while endlessFaultBytes() reads
    // it from another thread.
    std::atomic<qint64> endlessBytes{0};

    RouteRequest toRouteRequest(const httplib::Request& req) const;
    std::optional<Fault> takeFault(const QString& method, const QString& path);
    bool refusesResume(const RouteRequest& request);
    bool waitUnlessStoppedOrCleared(std::chrono::milliseconds delay);
    bool waitUntilReleased();
    void stallUntilCleared();
    void drop(const httplib::Request& req, httplib::Response& res);
    void trickleHead(const httplib::Request& req, httplib::Response& res, const Fault& fault);
    void handle(const httplib::Request& req, httplib::Response& res);
    void cutBody(const httplib::Request& req, httplib::Response& res, const QByteArray& body,
                 const QByteArray& contentType, const Fault& fault);
    Response::Streamed endlessBody(const Fault& fault);
};

// The fault's body (or a filler) over and over, 64 KiB at a time, until the
// server stops or the faults are cleared.
Response::Streamed StandinServer::Private::endlessBody(const Fault& fault)
{
    // An empty body counts as none, since appending nothing would never fill the block below.
    QByteArray piece = fault.body && !fault.body->isEmpty() ? *fault.body : QByteArray("endless ");
    QByteArray block;
    // Made of whole pieces, so the text runs on without a seam from block to block. It can pass 64
    // KiB a little: a piece of 3 bytes gives 65538.
    while (block.size() < 64 * 1024)
        block += piece;
    quint64 cleared = 0;
    {
        std::scoped_lock lock(faultMutex);
        cleared = faultsCleared;
    }
    // The offset is ignored, as each read gives the same block. Without a length the answer goes
    // out chunked, and nullopt breaks it off.
    return Response::Streamed{std::nullopt, [this, block, cleared](qint64, qint64) -> std::optional<QByteArray> {
                                  {
                                      std::scoped_lock lock(faultMutex);
                                      if (stopping || faultsCleared != cleared)
                                          return std::nullopt;
                                  }
                                  // Counted as the block is handed over for sending, whether or
                                  // not the client takes it.
                                  endlessBytes += block.size();
                                  return block;
                              }};
}

RouteRequest StandinServer::Private::toRouteRequest(const httplib::Request& req) const
{
    RouteRequest request;
    request.method = QString::fromStdString(req.method);

    // The raw target, not httplib's decoded path: an encoded "/" stays inside its segment.
    const QByteArray target = QByteArray::fromStdString(req.target);
    // Only the first "?" divides the target; later ones belong to the query.
    const qsizetype question = target.indexOf('?');
    const QByteArray rawPath = question < 0 ? target : target.left(question);
    const QByteArray rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);

    QStringList segments;
    const QList<QByteArray> rawSegments = rawPath.split('/');
    // The blank before a leading slash is skipped just as splitPattern() drops it, so a request's
    // segments line up with a pattern's.
    for (qsizetype i = rawPath.startsWith('/') ? 1 : 0; i < rawSegments.size(); ++i)
        segments.append(percentDecoded(rawSegments.at(i), false));

    // The sizes are compared first because std::equal would otherwise read past the end of a short
    // path. Whole segments are compared, so the prefix "/music" does not cover "/musical/x";
    // without a prefix each path passes.
    const bool underPrefix = segments.size() >= prefixSegments.size()
        && std::equal(prefixSegments.begin(), prefixSegments.end(), segments.begin());
    if (underPrefix) {
        segments.remove(0, prefixSegments.size());
    } else {
        request.outsidePrefix = true;
    }
    request.segments = segments;
    // Decoded and without the prefix, so "/music/api/v1/tracks" under "/music" is
    // "/api/v1/tracks". Faults and requestsTo() compare with this form. An encoded slash looks
    // like a separator here; `segments` and `rawPath` keep the difference.
    request.path = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    request.rawPath = QString::fromLatin1(rawPath);

    for (const QByteArray& pair : rawQuery.split('&')) {
        if (pair.isEmpty())
            continue;
        // Split at the first "=", so "q=a=b" has the value "a=b", and a key without "=" gets an
        // empty value.
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        request.query.append({percentDecoded(key, true), percentDecoded(value, true)});
    }

    for (const auto& [name, value] : req.headers) {
        if (isConnectionPseudoHeader(name))
            continue;
        // Header names have no fixed case, so they are stored in small letters, and lookups such
        // as "authorization" must be written that way.
        const QString key = QString::fromStdString(name).toLower();
        const QString text = QString::fromStdString(value);
        const auto existing = request.headers.find(key);
        if (existing == request.headers.end())
            request.headers.insert(key, text);
        else
            existing.value() += QStringLiteral(", ") + text;
    }
    request.body = QByteArray::fromStdString(req.body);
    return request;
}

std::optional<Fault> StandinServer::Private::takeFault(const QString& method, const QString& path)
{
    std::scoped_lock lock(faultMutex);
    // A fault for the exact method ends the search, while one for "*" is only remembered, so the
    // exact one wins whichever was set first. HEAD counts as its own method here, unlike in the
    // router.
    qsizetype found = -1;
    for (qsizetype i = 0; i < faults.size(); ++i) {
        const FaultEntry& entry = faults.at(i);
        if (entry.path != path)
            continue;
        if (entry.method == method) {
            found = i;
            break;
        }
        if (entry.method == QLatin1String("*") && found < 0)
            found = i;
    }
    if (found < 0)
        return std::nullopt;
    Fault fault = faults.at(found).fault;
    // With `times` 2 the first request leaves 1 and the second removes the entry. A negative
    // number is not counted down and lasts until it is cleared or replaced. The copy above is
    // taken first, so removing the entry does not touch it.
    if (fault.times > 0 && --faults[found].fault.times == 0)
        faults.removeAt(found);
    return fault;
}

bool StandinServer::Private::refusesResume(const RouteRequest& request)
{
    // The body's size is not known at this point, so the range is read against the largest
    // possible one.
    const ByteRange range =
        parseByteRange(request.header(QStringLiteral("range")), std::numeric_limits<qint64>::max());
    // Only a partial range that begins past byte 0 is a resume; a request without one starts over.
    const bool fromTheStart = range.kind != ByteRange::Kind::Partial || range.first == 0;
    std::scoped_lock lock(faultMutex);
    if (!resumesRefused.contains(request.path))
        return false;
    // A request from the start lifts the refusal and is served itself. Until then each resume of
    // this path is refused, not just the first.
    if (fromTheStart)
        resumesRefused.remove(request.path);
    return !fromTheStart;
}

// Until the server stops or the faults are cleared.
void StandinServer::Private::stallUntilCleared()
{
    std::unique_lock lock(faultMutex);
    // Read under the lock that the wait gives up, so a clear cannot slip in between unnoticed.
    const quint64 cleared = faultsCleared;
    stopping_changed.wait(lock, [&] { return stopping || faultsCleared != cleared; });
}

bool StandinServer::Private::waitUnlessStoppedOrCleared(std::chrono::milliseconds delay)
{
    std::unique_lock lock(faultMutex);
    const quint64 cleared = faultsCleared;
    // True when the full delay passed, false when it was cut short. A release of held requests may
    // wake the thread, but it does not end this wait.
    return !stopping_changed.wait_for(lock, delay, [&] { return stopping || faultsCleared != cleared; });
}

// Until releaseHeldRequests(); false when the server stops or the faults
// are cleared first.
bool StandinServer::Private::waitUntilReleased()
{
    std::unique_lock lock(faultMutex);
    const quint64 cleared = faultsCleared;
    // Noted as the request begins to wait, so a release made before it arrived does not let it
    // through.
    const quint64 released = heldReleases;
    stopping_changed.wait(lock, [&] { return stopping || faultsCleared != cleared || heldReleases != released; });
    // Checked again since any of the three can end the wait; stopping or clearing wins over a
    // release that came at the same time.
    return !stopping && faultsCleared == cleared;
}

void StandinServer::Private::drop(const httplib::Request& req, httplib::Response& res)
{
    // The peer's address and port pick out this one connection, so others on the same server port
    // go on.
    shutdownConnection(port, QString::fromStdString(req.remote_addr), req.remote_port);
    // Whatever httplib then writes fails on the shut socket and it closes the connection.
    res.status = 500;
    res.set_header("Connection", "close");
}

void StandinServer::Private::trickleHead(const httplib::Request& req, httplib::Response& res, const Fault& fault)
{
    // Written straight to the socket, past httplib, which could not send a head byte by byte. The
    // filler makes it long: at 10 ms a byte those 240 bytes alone take 2.4 seconds.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + fault.contentType + "\r\nX-Slowly: "
        + QByteArray(240, 's') + "\r\nContent-Length: 0\r\n\r\n";
    const QString peerAddress = QString::fromStdString(req.remote_addr);
    for (qsizetype at = 0; at < head.size(); ++at) {
        // The pause follows each byte. A failed write, a stop or cleared faults end the head
        // early.
        if (!writeToConnection(port, peerAddress, req.remote_port, head.mid(at, 1))
            || !waitUnlessStoppedOrCleared(fault.trickledHead))
            break;
    }
    // Reached after a complete head too: the connection has to go, or httplib would send its own
    // answer behind this one.
    drop(req, res);
}

void StandinServer::Private::handle(const httplib::Request& req, httplib::Response& res)
{
    RouteRequest request = toRouteRequest(req);
    {
        // Logged before a fault can drop or hold the request, so requests() also shows those that
        // got no answer, and those outside the prefix.
        std::scoped_lock lock(logMutex);
        log.append(static_cast<const RecordedRequest&>(request));
    }

    Response response;
    std::optional<Fault> fault;
    if (request.outsidePrefix) {
        response = Response::error(404, QStringLiteral("not found"));
    } else {
        // A fault that is set comes first; refusesResume() is then not asked, so a pending refusal
        // stays for a later request.
        fault = takeFault(request.method, request.path);
        if (!fault && refusesResume(request))
            fault = Fault{.status = 503, .body = QByteArray(R"({"error":"unavailable"})")};
        // The steps below are in order, so one fault can combine them: wait, then be held, then
        // drop. A wait cut short by stopping or clearing ends in a dropped connection, not in a
        // late answer.
        if (fault && fault->delay > 0ms && !waitUnlessStoppedOrCleared(fault->delay))
            return drop(req, res);
        if (fault && fault->held && !waitUntilReleased())
            return drop(req, res);
        if (fault && fault->dropConnection)
            return drop(req, res);
        if (fault && fault->trickledHead > 0ms)
            return trickleHead(req, res, *fault);
        // Comes before the plain status and body, since an endless fault uses its body as the
        // piece to repeat.
        if (fault && fault->endless) {
            response.status = fault->status.value_or(200);
            response.contentType = fault->contentType;
            response.streamed = endlessBody(*fault);
        } else if (fault && (fault->status || fault->body)) {
            // A status alone gives an empty body, and a body alone gives 200. The router is not
            // asked, so the state does not change.
            response.status = fault->status.value_or(200);
            if (fault->body) {
                response.body = *fault->body;
                response.contentType = fault->contentType;
            }
        } else {
            // Reached with a fault as well, when it only adds headers, cuts the body or drops the
            // connection after the route: those work on the real answer.
            response = router.dispatch(request, state);
            // dispatch() has given up the state's lock by now, so other requests are served during
            // this wait.
            if (response.delay > 0ms && !waitUnlessStoppedOrCleared(response.delay))
                return drop(req, res);
            if (response.then) {
                // dispatch() no longer holds the mutex, so it is taken again here. The new answer
                // replaces the whole earlier one, and a delay set in it is not waited for.
                std::scoped_lock lock(state.mutex);
                response = response.then(state);
            }
            if (response.makeBody) {
                try {
                    // Runs outside the try block of dispatch(), so an exception needs its own way
                    // to a 500 here.
                    response.body = response.makeBody();
                } catch (const std::exception& e) {
                    response = Response::error(500, QString::fromUtf8(e.what()));
                }
            }
            // By now the handler has made its changes, so this gives a request that took effect
            // but whose answer was lost.
            if (fault && fault->dropAfterRoute)
                return drop(req, res);
        }
        // Added to a fault's own answer and to a routed one alike.
        if (fault)
            response.headers.append(fault->headers);
    }

    res.status = response.status;
    // The server's clock, as a real server tells it with every answer.
    DateHeaderForm dateForm = DateHeaderForm::imfFixdate;
    QDateTime serverNow;
    {
        // Held for the two settings only, not while the answer is sent. Reading both under one
        // lock keeps an offset and a form that were set together together.
        std::scoped_lock lock(state.mutex);
        dateForm = state.dateForm;
        // An offset of 30 seconds at 12:00:00 tells 12:00:30; a negative one sets the clock back.
        serverNow = QDateTime::currentDateTimeUtc().addSecs(state.clockAhead.count());
    }
    if (const std::optional<QString> date = httpDateText(serverNow, dateForm))
        res.set_header("Date", date->toStdString());
    for (const auto& [name, value] : response.headers)
        res.set_header(name.toStdString(), value.toStdString());
    // A fault that cuts the body works on the whole of it; a body without a
    // length on what comes before the cut, and it stays without one.
    if (response.streamed && fault && fault->cutAfterBytes) {
        // One byte more than the cut is asked for, so that the body reaches past it: a cut after
        // 1000 bytes reads 1001. With a cut at 0 the body would otherwise be empty, and an empty
        // body never gets to cutBody().
        if (!response.streamed->length) {
            response.streamed->length = std::max<qint64>(*fault->cutAfterBytes, 0) + 1;
            fault->withoutLength = true;
        }
        // cutBody() works on bytes in memory, so the streamed body is replaced by what was read
        // from it.
        response.body = readWhole(*response.streamed);
        response.streamed.reset();
    }
    // Asked before the branches that send a body, so HEAD starts no reader and no cut.
    if (request.isHead()) {
        // httplib sends no body for HEAD; give the length the GET would have.
        if (!response.contentType.isEmpty())
            res.set_header("Content-Type", response.contentType.toStdString());
        if (!response.streamed)
            res.set_header("Content-Length", std::to_string(response.body.size()));
        else if (response.streamed->length)
            res.set_header("Content-Length", std::to_string(*response.streamed->length));
    } else if (response.streamed) {
        sendStreamed(res, *response.streamed, response.contentType);
    } else if (!response.body.isEmpty()) {
        // Reached only with a body. An empty answer, such as a 204, gets neither content nor a
        // type from here.
        const QByteArray contentType = response.contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                                      : response.contentType;
        if (fault && fault->cutAfterBytes)
            cutBody(req, res, response.body, contentType, *fault);
        else
            res.set_content(response.body.constData(), size_t(response.body.size()), contentType.toStdString());
    }
}

// The first bytes are sent (after the whole length, unless the fault hides
// it); then the answer breaks off the way the fault says.
void StandinServer::Private::cutBody(const httplib::Request& req, httplib::Response& res, const QByteArray& body,
                                     const QByteArray& contentType, const Fault& fault)
{
    // Kept within the body: a cut after 5000 of 1000 bytes sends all 1000 and then breaks off, and
    // a negative one breaks off before the first byte.
    const qint64 limit = std::clamp<qint64>(*fault.cutAfterBytes, 0, body.size());
    const QString peerAddress = QString::fromStdString(req.remote_addr);
    const int peerPort = req.remote_port;
    const Fault::Cut cut = fault.cut;
    const bool refuseResume = fault.refuseResume;
    const bool withoutLength = fault.withoutLength;
    // Worked out in the same decoded form without prefix that refusesResume() looks up.
    const QString path = toRouteRequest(req).path;
    // Values are captured as copies because httplib runs this after handle() has returned. `this`
    // lasts long enough, since stop() waits for the workers.
    const auto provide = [this, body, limit, cut, refuseResume, withoutLength, path, peerAddress,
                          peerPort](size_t offset, size_t length, httplib::DataSink& sink) {
        if (qint64(offset) < limit) {
            // With a cut after 100000 bytes the calls write 65536 and then 34464 bytes; the next
            // call finds the limit reached and goes on to the break below.
            const qint64 count = std::min<qint64>({qint64(length), limit - qint64(offset), 64 * 1024});
            return sink.write(body.constData() + offset, size_t(count));
        }
        if (refuseResume) {
            std::scoped_lock lock(faultMutex);
            // Recorded before the connection ends, so a client that resumes at once already meets
            // the refusal.
            resumesRefused.insert(path);
        }
        switch (cut) {
        case Fault::Cut::reset:
            // Only prepares the socket; it takes effect when httplib closes the connection after
            // the false below.
            resetOnClose(port, peerAddress, peerPort);
            break;
        case Fault::Cut::close:
            if (withoutLength) {
                // With no length told, the client sees a well-formed answer that is merely shorter
                // than the real body.
                sink.done();   // the last chunk: a clean end
                return true;
            }
            shutdownConnection(port, peerAddress, peerPort);
            break;
        case Fault::Cut::stall:
            // The connection stays open without a byte, and its worker stays busy, until the
            // faults are cleared or the server stops; then it closes.
            stallUntilCleared();
            break;
        }
        return false;   // httplib closes the connection
    };
    if (withoutLength) {
        // Nothing tells the length: no range, no size.
        res.status = 200;
        // A route that answered a range has set these, and they would still tell the size that
        // this fault hides. The status goes back to 200 for the same reason.
        res.headers.erase("Content-Range");
        res.headers.erase("Accept-Ranges");
        res.set_chunked_content_provider(contentType.toStdString(), [provide](size_t offset, httplib::DataSink& sink) {
            return provide(offset, 64 * 1024, sink);
        });
    } else {
        // The whole size is promised although the provider stops at the cut, so the client can
        // tell that bytes are missing.
        res.set_content_provider(size_t(body.size()), contentType.toStdString(), provide);
    }
}

StandinServer::StandinServer(StandinOptions options)
    : d(std::make_unique<Private>())
{
    // Stored back in its normal form, because the request matching and baseUrl() both build on it.
    options.pathPrefix = normalisedPrefix(options.pathPrefix);
    d->prefixSegments = Router::splitPattern(options.pathPrefix);
    if (options.pathPrefix.isEmpty())
        d->prefixSegments.clear();
    d->state.options = options;

    QString dataDir = options.dataDir;
    if (dataDir.isEmpty()) {
        // Owned by Private, as QTemporaryDir deletes the folder when it is destroyed and the media
        // files are needed as long as the server exists.
        d->temporaryDir = std::make_unique<QTemporaryDir>();
        if (!d->temporaryDir->isValid())
            d->setupError = QStringLiteral("cannot create a temporary folder: ") + d->temporaryDir->errorString();
        dataDir = d->temporaryDir->path();
    }
    // Errors are kept rather than thrown, so the object can be built and start() reports them.
    if (d->setupError.isEmpty()) {
        try {
            d->state.library = generateDemoLibrary(dataDir, options.longTrackSeconds, options.fullLengthMedia);
            writeLargeTrack(d->state, dataDir, options.largeTrackBytes);
        } catch (const std::exception& e) {
            d->setupError = QString::fromUtf8(e.what());
        }
    }
    // Comes after the library is made, since the catalog is given a pointer to it. The library is
    // a member of the state, so its address does not change.
    d->state.catalog.configure(options.libraryTracks, &d->state.library, options.duplicateSongs);
    d->state.audiobooks.configure(options.audiobooks, options.audiobookBooks, options.longAudiobookSeconds);
    if (options.demo && !d->state.accounts.add(options.demoUser, options.demoPassword, QStringLiteral("admin")))
        d->setupError = QStringLiteral("the demo account needs a user name");

    if (options.xiaoAiBridgeOnly)
        registerXiaoAiBridgeRoutes(d->router);
    else
        registerAllRoutes(d->router);
}

StandinServer::~StandinServer()
{
    // Needed before the members go: destroying a std::thread that was not joined ends the process.
    // It does nothing harmful when the server is not running.
    stop();
}

bool StandinServer::start(QString* error)
{
    const auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // Starting twice succeeds and changes nothing.
    if (isRunning())
        return true;
    if (!d->setupError.isEmpty())
        return fail(d->setupError);

    // Kept in a local until the listener runs, so a failed start leaves isRunning() false and can
    // be tried again.
    auto http = std::make_unique<httplib::Server>();
    http->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // httplib's default adds SO_REUSEPORT, which lets a second server share a
    // port that is in use; a restart on the same port only needs SO_REUSEADDR.
    http->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Headers and body go out in separate writes: with Nagle's algorithm the
    // body would wait for the client's delayed acknowledgement (~40 ms).
    http->set_tcp_nodelay(true);
    // Ranges are answered by the routes; left to httplib, every body with a
    // Range request would be cut, error answers included.
    http->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // Clears only the ranges httplib has parsed. The "Range" header stays, so the routes can
        // still read it, and Unhandled lets the request go on to the handlers.
        const_cast<httplib::Request&>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto handler = [p = d.get()](const httplib::Request& req, httplib::Response& res) { p->handle(req, res); };
    // Unlike ".*" this also matches a line break, which a path can hold once httplib has decoded
    // it.
    const std::string anyPath = "[\\s\\S]*";
    // httplib sends HEAD requests through the GET handlers too, so HEAD needs no line of its own.
    http->Get(anyPath, handler);
    http->Post(anyPath, handler);
    http->Put(anyPath, handler);
    http->Patch(anyPath, handler);
    http->Delete(anyPath, handler);
    http->Options(anyPath, handler);

    const StandinOptions& options = d->state.options;
    const std::string host = options.host.toStdString();
    int port = options.port;
    // The port the system picked is kept in d->port only; the options still say 0, so the next
    // start asks for a free port again.
    if (port == 0)
        port = http->bind_to_any_port(host);
    else if (!http->bind_to_port(host, port))
        port = -1;
    if (port <= 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(options.host).arg(options.port));

    {
        // stop() left these flags set. They are cleared before the listener runs, or waits in the
        // first requests would end at once.
        std::scoped_lock lock(d->faultMutex);
        d->stopping = false;
    }
    d->state.media.release.setStopping(false);
    d->state.libraryEvents.setStopping(false);
    d->state.libraryEvents.setKeepAlive(options.libraryEventKeepAlive);
    std::promise<void> done;
    d->finished = done.get_future();
    // The thread gets a plain pointer. It stays valid because moving the unique_ptr below does not
    // move the server, which is destroyed only after the thread is joined.
    d->thread = std::thread([server = http.get(), done = std::move(done)]() mutable {
        // A client that hangs up mid-answer must not end the process with
        // SIGPIPE; the workers inherit this thread's mask.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        server->listen_after_bind();
        done.set_value();
    });
    // Clients can connect once bound; stop() works only once the accept loop runs.
    while (!http->is_running() && d->finished.wait_for(1ms) != std::future_status::ready) {
    }
    // The loop also ends when the listener gives up. The thread must be joined then, since a later
    // start could not assign to it otherwise.
    if (d->finished.wait_for(0ms) == std::future_status::ready) {
        d->thread.join();
        return fail(QStringLiteral("the server stopped as it started"));
    }
    // Set before baseUrl() is called for the announcement, which reads the port from here.
    d->port = quint16(port);
    d->http = std::move(http);

    QString discoveryError;
    const DiscoveryAnnouncement announcement{.baseUrl = baseUrl(), .port = d->port, .name = options.serverName};
    // Comes after d->http is set, because stop() returns early without it. If the announcement
    // fails, the HTTP server goes down again, so a start succeeds as a whole or not at all.
    if (!d->discovery.start(announcement, options.ssdpPort, options.probePort, &discoveryError)) {
        stop();
        return fail(discoveryError);
    }
    return true;
}

void StandinServer::stop()
{
    d->discovery.stop();
    if (!d->http)
        return;
    {
        // Workers asleep in a fault, in stalled media or in an event stream are woken before the
        // HTTP server is stopped: the listener returns only when its workers have finished.
        std::scoped_lock lock(d->faultMutex);
        d->stopping = true;
    }
    d->stopping_changed.notify_all();
    d->state.media.release.setStopping(true);
    d->state.libraryEvents.setStopping(true);
    d->http->stop();
    // Idle keep-alive connections would hold their workers for seconds.
    do {
        // Repeated every 20 ms, as a worker may take up a connection that was still queued when
        // the last pass ran.
        shutdownConnections(d->port);
    } while (d->finished.wait_for(20ms) != std::future_status::ready);
    d->thread.join();
    // Last of all, when no thread uses the server any more. d->port keeps its value.
    d->http.reset();
}

bool StandinServer::isRunning() const
{
    return d->http != nullptr;
}

quint16 StandinServer::port() const
{
    return d->port;
}

QString StandinServer::origin() const
{
    return QStringLiteral("http://%1:%2").arg(hostForUrl(d->state.options.host)).arg(port());
}

QString StandinServer::baseUrl() const
{
    return origin() + d->state.options.pathPrefix;
}

quint16 StandinServer::ssdpPort() const
{
    return d->discovery.ssdpPort();
}

quint16 StandinServer::probePort() const
{
    return d->discovery.probePort();
}

QList<DiscoveryDatagram> StandinServer::discoveryDatagrams() const
{
    return d->discovery.datagrams();
}

void StandinServer::clearDiscoveryDatagrams()
{
    d->discovery.clearDatagrams();
}

QList<RecordedRequest> StandinServer::requests() const
{
    // A copy is returned, so the caller can go through it while new requests are logged.
    std::scoped_lock lock(d->logMutex);
    return d->log;
}

QList<RecordedRequest> StandinServer::requestsTo(const QString& path) const
{
    std::scoped_lock lock(d->logMutex);
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : d->log) {
        // The path is compared decoded and without the prefix, for any method. Requests outside
        // the prefix are left out, since their full path could happen to read the same.
        if (!request.outsidePrefix && request.path == path)
            matching.append(request);
    }
    return matching;
}

void StandinServer::clearRequests()
{
    std::scoped_lock lock(d->logMutex);
    d->log.clear();
}

void StandinServer::setFault(const QString& method, const QString& path, const Fault& fault)
{
    const QString normalisedMethod = method.toUpper();
    std::scoped_lock lock(d->faultMutex);
    // Each pair of method and path has at most one fault, so the new one replaces the old and its
    // remaining count. With `times` 0 this only removes it.
    d->faults.removeIf([&](const FaultEntry& entry) { return entry.method == normalisedMethod && entry.path == path; });
    if (fault.times != 0)
        d->faults.append({normalisedMethod, path, fault});
}

qint64 StandinServer::endlessFaultBytes() const
{
    return d->endlessBytes;
}

void StandinServer::clearFaults()
{
    {
        std::scoped_lock lock(d->faultMutex);
        d->faults.clear();
        d->resumesRefused.clear();
        // The changed count is what ends the waits. Held and delayed requests are dropped,
        // including those that wait for a route's own delay, and stalled and endless bodies break
        // off.
        ++d->faultsCleared;
        d->endlessBytes = 0;
    }
    d->stopping_changed.notify_all();
}

void StandinServer::releaseHeldRequests()
{
    {
        std::scoped_lock lock(d->faultMutex);
        // Lets through the requests that are waiting now. One that arrives later waits for the
        // next call.
        ++d->heldReleases;
    }
    d->stopping_changed.notify_all();
}

void StandinServer::setMediaBehaviour(const QString& trackId, const MediaBehaviour& behaviour)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.media.behaviours.insert(trackId, behaviour);
}

void StandinServer::clearMediaBehaviours()
{
    {
        std::scoped_lock lock(d->state.mutex);
        d->state.media.behaviours.clear();
    }
    // Done after the behaviours are gone, and without the state's lock, so that woken bodies do
    // not compete with this call for it.
    d->state.media.release.release();
}

void StandinServer::releaseStalledMedia()
{
    // The behaviours stay set, so this lets go only what is waiting at the moment.
    d->state.media.release.release();
}

QString StandinServer::mediaSha256(const QString& trackId)
{
    std::scoped_lock lock(d->state.mutex);
    return QString::fromLatin1(mediaSha256Of(d->state, trackId));
}

QByteArray StandinServer::mediaBytes(const QString& trackId)
{
    std::scoped_lock lock(d->state.mutex);
    return mediaBytesOf(d->state, trackId);
}

const QList<DemoTrack>& StandinServer::tracks() const
{
    // A reference into the server, taken without a lock; it must not outlive the server object.
    return d->state.library.tracks;
}

const StandinOptions& StandinServer::options() const
{
    return d->state.options;
}

bool StandinServer::setListeningReport(const QString& username, int year, const QByteArray& body)
{
    std::scoped_lock lock(d->state.mutex);
    const std::optional<Account> account = d->state.accounts.find(username);
    if (!account)
        return false;
    // An empty body takes the fixture away, and the account gets the generated report for that
    // year again.
    if (body.isEmpty())
        d->state.reports.bodies[account->id].remove(year);
    else
        d->state.reports.bodies[account->id].insert(year, body);
    return true;
}

void StandinServer::setLatestRelease(const QByteArray& body, int status)
{
    std::scoped_lock lock(d->state.mutex);
    // An empty body brings back the built-in release answer, but the status given here applies to
    // that as well.
    d->state.latestRelease = body;
    d->state.latestReleaseStatus = status;
}

void StandinServer::setScrapeEndpoints(bool available)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.scrape.available = available;
}

void StandinServer::setDuplicateHideCountKey(const QString& key)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.plugins.hideCountKey = key;
}

void StandinServer::setDuplicateScanWrongType(bool wrong)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.plugins.scanWrongType = wrong;
}

void StandinServer::setDownloadCoverOrigin(const QString& origin)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.plugins.coverOrigin = origin;
}

void StandinServer::setScrapeDelay(std::chrono::milliseconds delay)
{
    std::scoped_lock lock(d->state.mutex);
    // Goes into answers made from now on; those already waiting keep the delay they were given.
    d->state.scrape.delay = delay;
}

void StandinServer::setLibraryRoots(const QList<LibraryRootFolders>& roots)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.libraryAdmin.roots = roots;
}

void StandinServer::setLibraryScan(std::chrono::milliseconds duration, int newTracks)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.libraryAdmin.scanDuration = duration;
    d->state.libraryAdmin.tracksFoundByScan = newTracks;
}

void StandinServer::setLibraryScanning(std::chrono::milliseconds duration)
{
    std::scoped_lock lock(d->state.mutex);
    // Measured on the steady clock, so neither a change of the system's time nor setServerClock()
    // moves the end of the scan.
    d->state.libraryAdmin.scanningUntil = std::chrono::steady_clock::now() + duration;
}

void StandinServer::emitLibraryEventBytes(const QByteArray& bytes)
{
    // The bytes are passed on as they are, so half an event or a malformed one can be sent too;
    // emitLibraryEvent() builds its block first.
    d->state.libraryEvents.broadcast(bytes);
}

void StandinServer::emitLibraryEvent(const QString& name, const QJsonObject& data)
{
    d->state.libraryEvents.broadcast(libraryEventBlock(name, data));
}

void StandinServer::closeLibraryEventStreams()
{
    d->state.libraryEvents.closeAll();
}

void StandinServer::closeAfterNextLibraryEvent()
{
    d->state.libraryEvents.closeAfterNextEvent();
}

int StandinServer::openLibraryEventStreams() const
{
    return d->state.libraryEvents.openCount();
}

void StandinServer::setLibraryEventFault(LibraryEventFault fault)
{
    d->state.libraryEvents.setFault(fault);
}

qint64 StandinServer::libraryEventFaultBytes() const
{
    return d->state.libraryEvents.faultBytes();
}

bool StandinServer::addUser(const QString& username, const QString& password, const QString& role)
{
    if (role != QLatin1String("admin") && role != QLatin1String("user"))
        return false;
    std::scoped_lock lock(d->state.mutex);
    return d->state.accounts.add(username, password, role);
}

QString StandinServer::issueToken(const QString& username)
{
    std::scoped_lock lock(d->state.mutex);
    const std::optional<Account> account = d->state.accounts.find(username);
    // An unknown user gets empty text rather than a token.
    return account ? d->state.accounts.issueToken(account->id) : QString();
}

bool StandinServer::revokeToken(const QString& token)
{
    std::scoped_lock lock(d->state.mutex);
    return d->state.accounts.revokeToken(token);
}

QString StandinServer::createQrSession(const QString& serverName, const QString& serverUrl)
{
    std::scoped_lock lock(d->state.mutex);
    return d->state.accounts.createQrSession(serverName, serverUrl);
}

void StandinServer::setAirPlayReceivers(const QList<AirPlayReceiver>& receivers)
{
    std::scoped_lock lock(d->state.mutex);
    // The whole bridge is replaced, not just its list, so the statuses of earlier receivers are
    // gone as well.
    d->state.airPlay = AirPlayBridge{.receivers = receivers};
}

AirPlayReceiverStatus StandinServer::airPlayStatus(const QString& id) const
{
    std::scoped_lock lock(d->state.mutex);
    // An id without a status gives a default one, and asking does not add an entry.
    return d->state.airPlay.statuses.value(id);
}

void StandinServer::advanceAirPlayClock(std::chrono::milliseconds elapsed)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.airPlay.advance(elapsed);
}

bool StandinServer::failAirPlayReceiver(const QString& id, const QString& error)
{
    std::scoped_lock lock(d->state.mutex);
    // Checked first because the [] below would create a status for an id that no receiver has.
    if (!d->state.airPlay.find(id))
        return false;
    AirPlayReceiverStatus& status = d->state.airPlay.statuses[id];
    status.state = QStringLiteral("error");
    status.error = error;
    return true;
}

void StandinServer::setAudiobookSeekStream(bool supported)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.audiobooks.seekStream = supported;
}

void StandinServer::setAudiobookTranscodedStreams(bool transcoded)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.audiobooks.transcodedStreams = transcoded;
}

} // namespace velorune::standin

namespace velorune::standin {

int StandinServer::tracksByIdsRequestCount() const
{
    int count = 0;
    // requestsTo() returns a copy and has let go of the log's lock, so the count belongs to one
    // moment. Requests for the plain track list, without "ids", are not counted.
    for (const RecordedRequest& request : requestsTo(QStringLiteral("/api/v1/tracks"))) {
        if (request.method == QLatin1String("GET") && !request.queryValue(QStringLiteral("ids")).isEmpty())
            ++count;
    }
    return count;
}

bool StandinServer::seedPlaylist(const QString& username, const QString& id, const QString& name,
                                 const QStringList& trackIds, bool dated)
{
    std::scoped_lock lock(d->state.mutex);
    const std::optional<Account> account = d->state.accounts.find(username);
    if (!account || id.isEmpty())
        return false;
    // A reference to the live collections, usable because the lock is held to the end of the
    // function.
    AccountCollections& collections = collectionsOf(d->state, *account);
    for (const CollectionsPlaylist& playlist : std::as_const(collections.playlists)) {
        // A taken id is refused before anything is changed, so the account's playlists stay as
        // they were.
        if (playlist.id == id)
            return false;
    }
    CollectionsPlaylist seeded = newCollectionsPlaylist(d->state, id, name, trackIds);
    if (!dated) {
        seeded.createdAt.clear();
        seeded.updatedAt.clear();
    }
    collections.playlists.append(seeded);
    // Raised with the new playlist, so that comparing revisions shows the change.
    ++collections.revision;
    return true;
}

void StandinServer::setCollectionsClockAhead(std::chrono::seconds ahead)
{
    std::scoped_lock lock(d->state.mutex);
    // Separate from setServerClock(): this offset does not touch the "Date" header.
    d->state.collections.clockAhead = ahead;
}

void StandinServer::setServerClock(std::chrono::seconds ahead, DateHeaderForm form)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.clockAhead = ahead;
    d->state.dateForm = form;
}

void StandinServer::setLocalOutput(const LocalOutputService& service)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.localOutput = service;
}

LocalOutputService StandinServer::localOutput() const
{
    std::scoped_lock lock(d->state.mutex);
    // A copy. Changing it and handing it back through setLocalOutput() replaces the whole service,
    // along with anything a request altered in between.
    return d->state.localOutput;
}

void StandinServer::setXiaoAiBridge(const XiaoAiBridge& bridge)
{
    std::scoped_lock lock(d->state.mutex);
    d->state.xiaoAi = bridge;
}

XiaoAiBridge StandinServer::xiaoAiBridge() const
{
    std::scoped_lock lock(d->state.mutex);
    return d->state.xiaoAi;
}

} // namespace velorune::standin
