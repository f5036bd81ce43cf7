/*
 * Feeds libmpv's reads from HTTP transfers that run on the owner's event loop. urlFor files a URL
 * with its headers under a number; openStream looks the number up, posts a fetch and blocks until
 * the response head or a failure is known. startFetch connects a channel whose signal leads to
 * pull, which moves bytes into the stream's chunks, where readStream takes them. The stream's
 * mutex and condition variable join the two threads. A new request raises the stream's generation,
 * and whatever still arrives for an older one is dropped.
 */
#include "core/platform/media/routed_streams.h"

#include "core/async/detached.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_connections.h"
#include "core/network/http/http_exception.h"
#include "core/network/http/http_stream_channel.h"

#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <mpv/client.h>
#include <mpv/stream_cb.h>

namespace velorune {

namespace {

// What waits for libmpv's reads, beyond what the channel holds: the
// transfer is held back while this much is unread.
constexpr qint64 kBufferedBytes = 2 * 1024 * 1024;
constexpr qint64 kChannelBytes = 1024 * 1024;
// URLs kept for libmpv to open: the open file, the one set to follow, a
// few before them.
constexpr std::size_t kKeptUrls = 8;

// "bytes first-last/total": first and total (-1 when "*").
std::optional<std::pair<qint64, qint64>> contentRange(const QString& value)
{
    const QString text = value.trimmed();
    if (!text.startsWith(QLatin1String("bytes ")))
        return std::nullopt;
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (dash < 0 || slash < dash)
        return std::nullopt;
    bool ok = false;
    const qint64 first = text.mid(6, dash - 6).trimmed().toLongLong(&ok);
    if (!ok || first < 0)
        return std::nullopt;
    const QString total = text.mid(slash + 1).trimmed();
    if (total == QLatin1String("*"))
        return std::pair{first, qint64(-1)};
    const qint64 size = total.toLongLong(&ok);
    return ok && size >= 0 ? std::optional(std::pair{first, size}) : std::nullopt;
}

// How a request's failure reads among libmpv's own lines.
QString failureLine(std::exception_ptr failure)
{
    // An exception_ptr can only be examined by rethrowing it, so the pointer must not be null.
    // With a response the server answered and the line carries its status; without one the
    // connection itself failed.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpException& error) {
        if (error.response())
            return QStringLiteral("http: HTTP error %1 %2").arg(error.response()->status).arg(error.response()->statusMessage);
        return QStringLiteral("tcp: %1 (%2)").arg(error.message(), error.errorText());
    } catch (const std::exception& error) {
        return QStringLiteral("tcp: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
    }
    return QStringLiteral("tcp: the stream failed");
}

} // namespace

// State shared by the streams. The mutex guards entries, nextId and live; closing and open are
// atomic because they are also used without it. Streams and libmpv hold a bare pointer to this
// struct, so it has to outlive them.
struct RoutedStreams::Core {
    RoutedStreams* owner = nullptr;
    Timeouts timeouts;
    std::mutex mutex;
    struct Entry {
        quint64 id = 0;
        QUrl url;
        HttpHeaderList headers;
    };
    // Oldest first. An opened stream has copied its URL and headers, so dropping its entry does
    // not disturb it.
    std::deque<Entry> entries;
    quint64 nextId = 1;
    // Weak, so the list keeps no closed stream alive; expired ones are swept at the next open.
    std::vector<std::weak_ptr<Stream>> live;
    std::atomic<bool> closing{false};
    std::atomic<int> open{0};
    // The event loop's only.
    std::shared_ptr<HttpClient> client;
};

// One stream libmpv opened. libmpv's thread reads, seeks and waits; the
// event loop's fetches fill it. Everything above `channel` is under `mutex`.
struct RoutedStreams::Stream {
    Core* core = nullptr;
    QUrl url;
    HttpHeaderList headers;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> chunks;
    qint64 frontTaken = 0; // of chunks.front()
    qint64 buffered = 0;
    qint64 readAt = 0; // the place of the next byte libmpv reads
    std::optional<qint64> size;
    bool headKnown = false;
    bool ended = false;
    // Set when the transfer broke or was refused. Chunks that came before it are still handed out
    // first.
    QString failure;
    // A break-off mid-body that a new request from the place reached mends,
    // once while nothing came since.
    bool resumable = false;
    int resumesSinceData = 0;
    bool cancelled = false;
    bool closed = false;
    // The number of the current request. A refetch, a seek to the end, a failed open and a close
    // raise it; work carrying an older number does nothing to the buffer.
    quint64 generation = 0;
    // True from posting a pull until it starts, so a run of small reads queues one event, not one
    // each.
    bool pullPending = false;

    // The event loop's only.
    std::shared_ptr<HttpStreamChannel> channel;
    // The request that channel belongs to. It is compared with generation under the mutex to tell
    // whether libmpv has moved on since.
    quint64 channelGeneration = 0;
    qint64 channelOffset = 0;
    // Bytes still to be thrown away at the front of a response that began at 0 instead of at
    // channelOffset.
    qint64 discard = 0;
    bool channelHead = false;
    bool pulling = false;

    // The wait condition of readStream, to be called with the mutex held.
    bool stopsWaiting() const { return !chunks.empty() || ended || !failure.isEmpty() || cancelled || core->closing; }

    void drop()
    {
        chunks.clear();
        frontTaken = 0;
        buffered = 0;
    }

    // From libmpv's thread: a new request from `offset`.
    void refetch(qint64 offset)
    {
        // The caller holds the mutex. Raising the generation in the same locked step as emptying
        // the buffer keeps late bytes of the old transfer from landing at the new place. size and
        // headKnown stay, as they describe the resource, and resumesSinceData stays so that a
        // retry remains counted.
        drop();
        ++generation;
        ended = false;
        failure.clear();
        resumable = false;
        readAt = offset;
        post(generation, offset);
    }

    void post(quint64 gen, qint64 offset)
    {
        // Queued, because the HTTP side belongs to the owner's thread. The captured shared_ptr
        // keeps the stream alive until the event has run, even if libmpv closes it meanwhile.
        RoutedStreams* owner = core->owner;
        std::shared_ptr<Stream> self = selfRef.lock();
        QMetaObject::invokeMethod(owner, [owner, self, gen, offset] { owner->startFetch(self, gen, offset); },
                                  Qt::QueuedConnection);
    }

    void askForMore()
    {
        // Asks again only once 1 MiB or less is left of the 2 MiB limit, so refilling goes in
        // batches and not after each read. The caller holds the mutex.
        if (pullPending || ended || !failure.isEmpty() || buffered > kBufferedBytes / 2)
            return;
        pullPending = true;
        RoutedStreams* owner = core->owner;
        std::shared_ptr<Stream> self = selfRef.lock();
        QMetaObject::invokeMethod(owner, [self] { pull(self); }, Qt::QueuedConnection);
    }

    static void pull(const std::shared_ptr<Stream>& s);

    std::weak_ptr<Stream> selfRef;
};

namespace {

using Stream = RoutedStreams::Stream;

// What libmpv carries as its opaque pointer: a heap object with a strong reference, made in
// openStream and deleted in closeStream.
struct Cookie {
    std::shared_ptr<Stream> stream;
};

// Stops the stream's transfer, on the event loop whose it is.
void dropTransferLater(const std::shared_ptr<Stream>& stream)
{
    // The channel may be touched on the event loop only, so libmpv's thread just posts this.
    // Disconnecting comes before cancel, so that a signal from the cancelling does not reach the
    // handler.
    QMetaObject::invokeMethod(stream->core->owner, [stream] {
        if (stream->channel) {
            stream->channel->disconnect();
            stream->channel->cancel();
            stream->channel.reset();
        }
    }, Qt::QueuedConnection);
}

int64_t readStream(void* cookie, char* buffer, uint64_t bytes)
{
    Stream& s = *static_cast<Cookie*>(cookie)->stream;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&s] { return s.stopsWaiting(); });
        // Cancelling and shutting down win over data still in the buffer; -1 is a read error to
        // libmpv.
        if (s.cancelled || s.core->closing)
            return -1;
        if (!s.chunks.empty())
            break;
        // Reached only with the buffer empty, so what came before the break is delivered first and
        // the new request starts right behind it. refetch clears the failure, so the loop goes
        // back to waiting. If that request breaks off without a byte, pull leaves resumable false
        // and the read fails.
        if (s.resumable) {
            ++s.resumesSinceData;
            s.refetch(s.readAt);
            continue;
        }
        // Zero tells libmpv the stream is over, -1 that it failed.
        return s.ended ? 0 : -1;
    }
    uint64_t copied = 0;
    // Hands out what is there without waiting to fill the buffer. With 100 bytes wanted and chunks
    // of 60 and 80, the first is used up and popped, then 40 bytes of the second are copied and
    // frontTaken becomes 40.
    while (copied < bytes && !s.chunks.empty()) {
        const QByteArray& front = s.chunks.front();
        const qint64 part = std::min<qint64>(qint64(bytes - copied), front.size() - s.frontTaken);
        std::memcpy(buffer + copied, front.constData() + s.frontTaken, std::size_t(part));
        copied += uint64_t(part);
        s.frontTaken += part;
        if (s.frontTaken == front.size()) {
            s.chunks.pop_front();
            s.frontTaken = 0;
        }
    }
    // buffered and readAt move by the same amount, so their sum stays the end of what has arrived;
    // seekStream relies on that.
    s.buffered -= qint64(copied);
    s.readAt += qint64(copied);
    s.askForMore();
    return int64_t(copied);
}

int64_t seekStream(void* cookie, int64_t offset)
{
    Stream& s = *static_cast<Cookie*>(cookie)->stream;
    std::unique_lock lock(s.mutex);
    // A place outside the known size is refused with nothing changed, so reading can go on from
    // where it was.
    if (offset < 0 || (s.size && offset > *s.size))
        return MPV_ERROR_GENERIC;
    if (offset >= s.readAt && offset <= s.readAt + s.buffered) {
        // Within what came: skipped, no new request.
        qint64 skip = offset - s.readAt;
        // With readAt 1000 and chunks of 300 and 200, a seek to 1350 skips 350: the first chunk is
        // popped, frontTaken becomes 50 and buffered falls from 500 to 150. A seek to 1500 empties
        // the buffer and the transfer simply continues.
        while (skip > 0) {
            const qint64 part = std::min<qint64>(skip, s.chunks.front().size() - s.frontTaken);
            s.frontTaken += part;
            skip -= part;
            if (s.frontTaken == s.chunks.front().size()) {
                s.chunks.pop_front();
                s.frontTaken = 0;
            }
        }
        s.buffered -= offset - s.readAt;
        s.readAt = offset;
        s.askForMore();
        return offset;
    }
    // No byte lies at the very end, so a range request from there could not be satisfied. The
    // stream is marked ended instead, the next read returns 0, and the raised generation cuts off
    // the running transfer.
    if (s.size && offset == *s.size) {
        s.drop();
        ++s.generation;
        s.readAt = offset;
        s.failure.clear();
        s.resumable = false;
        s.ended = true;
        return offset;
    }
    // Backwards, or beyond what has come. The seek reports success at once; if the new request
    // fails, the next read shows it.
    s.refetch(offset);
    return offset;
}

int64_t sizeOfStream(void* cookie)
{
    Stream& s = *static_cast<Cookie*>(cookie)->stream;
    const std::lock_guard lock(s.mutex);
    // Unknown until a response head named a length; libmpv takes the error as a stream of unknown
    // size.
    return s.size ? *s.size : MPV_ERROR_UNSUPPORTED;
}

void cancelStream(void* cookie)
{
    Stream& s = *static_cast<Cookie*>(cookie)->stream;
    // Taken although only a flag is set: a reader that has just tested its condition is then
    // surely asleep before the notification, and cannot miss it. Nothing resets cancelled, so
    // later reads fail too.
    const std::lock_guard lock(s.mutex);
    s.cancelled = true;
    s.changed.notify_all();
}

void closeStream(void* cookie)
{
    auto* holder = static_cast<Cookie*>(cookie);
    // Moved out first, because the cookie is deleted next and the stream is still needed below.
    std::shared_ptr<Stream> s = std::move(holder->stream);
    delete holder;
    {
        const std::lock_guard lock(s->mutex);
        // Makes a fetch that is still queued return without connecting.
        s->closed = true;
        ++s->generation;
        s->drop();
    }
    --s->core->open;
    dropTransferLater(s);
}

int openStream(void* userData, char* uri, mpv_stream_cb_info* info)
{
    auto* core = static_cast<RoutedStreams::Core*>(userData);
    const QString name = QString::fromUtf8(uri);
    const QString prefix = QLatin1String(RoutedStreams::kProtocol) + QLatin1String("://");
    bool ok = false;
    const quint64 id = name.startsWith(prefix) ? name.mid(prefix.size()).toULongLong(&ok) : 0;
    auto stream = std::make_shared<Stream>();
    stream->core = core;
    stream->selfRef = stream;
    {
        const std::lock_guard lock(core->mutex);
        // Tested under the mutex that shutDown holds while setting it: a stream is either listed
        // before shutDown collects them, and woken, or refused here.
        if (core->closing)
            return MPV_ERROR_LOADING_FAILED;
        auto found = std::find_if(core->entries.begin(), core->entries.end(),
                                  [id](const RoutedStreams::Core::Entry& entry) { return entry.id == id; });
        if (!ok || found == core->entries.end())
            return MPV_ERROR_LOADING_FAILED;
        stream->url = found->url;
        stream->headers = found->headers;
        std::erase_if(core->live, [](const std::weak_ptr<Stream>& known) { return known.expired(); });
        core->live.push_back(stream);
    }
    std::unique_lock lock(stream->mutex);
    // Generation 0 is the one a new stream starts with. The wait below blocks for work done on the
    // owner's thread, so libmpv must call this from another one.
    stream->post(0, 0);
    // The head, or why there is none: the request's own time-outs end the wait.
    stream->changed.wait(lock, [&stream] {
        return stream->headKnown || !stream->failure.isEmpty() || stream->cancelled || stream->core->closing;
    });
    // libmpv does not call close_fn for an opening that failed, so the transfer is stopped here.
    // The raised generation also turns away a fetch not yet started.
    if (!stream->headKnown) {
        ++stream->generation;
        lock.unlock();
        dropTransferLater(stream);
        return MPV_ERROR_LOADING_FAILED;
    }
    lock.unlock();
    ++core->open;
    // From here libmpv owns the cookie, until closeStream.
    info->cookie = new Cookie{stream};
    info->read_fn = readStream;
    info->seek_fn = seekStream;
    info->size_fn = sizeOfStream;
    info->close_fn = closeStream;
    info->cancel_fn = cancelStream;
    return 0;
}

} // namespace

void RoutedStreams::Stream::pull(const std::shared_ptr<Stream>& s)
{
    // Taking bytes lets the transfer push more at once, which calls this
    // again: the outer call goes on taking them, in order.
    if (s->pulling)
        return;
    s->pulling = true;
    const auto done = qScopeGuard([&s] { s->pulling = false; });
    {
        const std::lock_guard lock(s->mutex);
        s->pullPending = false;
    }
    // A copy of its own: take() can lead back into the handler, which may replace or reset
    // s->channel while this loop still uses the old one.
    const std::shared_ptr<HttpStreamChannel> channel = s->channel;
    if (!channel)
        return;
    const quint64 gen = s->channelGeneration;
    while (channel->hasData()) {
        {
            const std::lock_guard lock(s->mutex);
            // With 2 MiB held, the rest is left in the channel until askForMore posts the next
            // pull. The test comes before the take, so the limit can be passed by one piece. The
            // lock is let go before take(), which may signal.
            if (gen != s->generation || s->buffered >= kBufferedBytes)
                return;
        }
        QByteArray bytes = channel->take();
        // A server that answered a range request with the whole body: the
        // bytes before the place asked for are passed over.
        if (s->discard > 0) {
            // If 1000 bytes are to be skipped and pieces of 600 arrive, the first goes whole,
            // leaving 400, and the second keeps its last 200.
            const qint64 skip = std::min<qint64>(s->discard, bytes.size());
            s->discard -= skip;
            bytes.remove(0, skip);
            if (bytes.isEmpty())
                continue;
        }
        const std::lock_guard lock(s->mutex);
        // Tested again, as a seek may have come between the two locks.
        if (gen != s->generation)
            return;
        s->buffered += bytes.size();
        s->chunks.push_back(std::move(bytes));
        // Something came: a later break-off may be mended again.
        s->resumesSinceData = 0;
        s->changed.notify_all();
    }
    // Empty but not finished: the channel's next signal brings the loop back here.
    if (!channel->atEnd())
        return;
    const std::exception_ptr failure = channel->failure();
    s->channel.reset();
    const std::lock_guard lock(s->mutex);
    if (gen != s->generation)
        return;
    if (!failure) {
        s->ended = true;
    } else if (s->headKnown && s->resumesSinceData == 0 && !channel->isCancelled()) {
        // Broken off mid-body (also while libmpv read nothing for long, as
        // when paused): a new request from the place reached, once.
        s->resumable = true;
        // Set for a resumable break too, since it is what wakes the waiting read. No problem is
        // reported yet, as the retry may mend it.
        s->failure = failureLine(failure);
    } else {
        s->failure = failureLine(failure);
        s->resumable = false;
        const QString line = s->failure;
        // Posted and not emitted here, because the mutex is held and a receiver could call back
        // into the stream.
        QMetaObject::invokeMethod(s->core->owner, [owner = s->core->owner, line] { Q_EMIT owner->problem(line); },
                                  Qt::QueuedConnection);
    }
    s->changed.notify_all();
}

RoutedStreams::RoutedStreams(Timeouts timeouts, QObject* parent) : QObject(parent), d(std::make_unique<Core>())
{
    d->owner = this;
    d->timeouts = timeouts;
}

RoutedStreams::~RoutedStreams()
{
    shutDown();
}

bool RoutedStreams::isRouted(const QString& url)
{
    return url.startsWith(QLatin1String(kProtocol) + QLatin1String("://"));
}

QString RoutedStreams::urlFor(const QString& url, const HttpHeaderList& headers)
{
    const QUrl parsed(url.trimmed());
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return url;
    // None when no proxy can carry it: the request then fails saying so.
    const std::optional<detail::HttpRoute> route = detail::HttpRoute::to(parsed);
    if (route && route->way == detail::HttpRoute::Way::direct)
        return url;
    const std::lock_guard lock(d->mutex);
    // Numbers are not reused, so a name whose entry was dropped fails to open and cannot reach
    // another URL. After nine calls that file a URL, number 1 is gone and 2 to 9 remain.
    const quint64 id = d->nextId++;
    d->entries.push_back({id, parsed, headers});
    while (d->entries.size() > kKeptUrls)
        d->entries.pop_front();
    return QLatin1String(kProtocol) + QLatin1String("://") + QString::number(id);
}

bool RoutedStreams::registerWith(mpv_handle* handle)
{
    // The Core pointer is the user data openStream gets back, so the player must open nothing more
    // once this object is gone.
    return mpv_stream_cb_add_ro(handle, kProtocol, d.get(), openStream) >= 0;
}

void RoutedStreams::shutDown()
{
    // Strong references, collected under the Core mutex and used after it is released, so the two
    // kinds of lock are not nested here. A second call does no harm; the destructor makes one.
    std::vector<std::shared_ptr<Stream>> streams;
    {
        const std::lock_guard lock(d->mutex);
        d->closing = true;
        for (const std::weak_ptr<Stream>& known : d->live) {
            if (std::shared_ptr<Stream> stream = known.lock())
                streams.push_back(std::move(stream));
        }
    }
    for (const std::shared_ptr<Stream>& stream : streams) {
        // closing is not guarded by this mutex. Taking it makes sure a thread that saw closing
        // still false is already asleep when notified.
        const std::lock_guard lock(stream->mutex);
        stream->changed.notify_all();
    }
}

int RoutedStreams::openStreams() const
{
    return d->open;
}

void RoutedStreams::startFetch(const std::shared_ptr<Stream>& s, quint64 generation, qint64 offset)
{
    // The old transfer is stopped even if this request is stale itself. After two quick seeks the
    // first event finds a newer generation below and returns, so only the last place is connected
    // to.
    if (s->channel) {
        s->channel->disconnect(this);
        s->channel->cancel();
        s->channel.reset();
    }
    {
        const std::lock_guard lock(s->mutex);
        if (generation != s->generation || s->closed || d->closing)
            return;
    }
    if (!d->client) {
        d->client = std::make_shared<HttpClient>(
            HttpClientOptions{.connectTimeout = d->timeouts.connect, .receiveTimeout = d->timeouts.receive});
    }
    auto channel = std::make_shared<HttpStreamChannel>(kChannelBytes);
    s->channel = channel;
    s->channelGeneration = generation;
    s->channelOffset = offset;
    s->discard = 0;
    s->channelHead = false;

    HttpRequest request;
    request.path = s->url.toString(QUrl::FullyEncoded);
    request.connectionPool = HttpConnectionPool::media;
    for (const auto& [name, value] : s->headers)
        request.headers.set(name, value);
    // The first request asks for no range, so a 200 reply can give the whole length. From 1000 on
    // the header reads "bytes=1000-".
    if (offset > 0)
        request.headers.set(QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(offset));
    // Audio as it is: no compression of the client's asking.
    request.headers.set(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));

    // Not the channel itself: the connection lives in it.
    connect(channel.get(), &HttpStreamChannel::changed, this, [this, s, raw = channel.get()] {
        // A signal of a channel already replaced is ignored; the pointer is compared before it is
        // used.
        if (s->channel.get() != raw)
            return;
        HttpStreamChannel* channel = raw;
        if (!s->channelHead && channel->head()) {
            s->channelHead = true;
            const HttpStreamChannel::Head& head = *channel->head();
            std::optional<qint64> total;
            QString refused;
            if (head.status == 206) {
                // The size comes from Content-Range, not Content-Length, which in a 206 covers
                // only the part sent: from 500 of 1000 it says 500, while the total is 1000.
                const auto range = contentRange(head.headers.value(QStringLiteral("Content-Range")));
                if (!range || range->first != s->channelOffset)
                    refused = QStringLiteral("http: the server's range does not start at %1").arg(s->channelOffset);
                else if (range->second >= 0)
                    total = range->second;
            } else if (head.status == 200) {
                bool ok = false;
                const qint64 length = head.headers.value(QStringLiteral("Content-Length")).toLongLong(&ok);
                if (ok && length >= 0)
                    total = length;
                // A 200 starts at byte 0 whatever was asked, so pull has to drop everything before
                // the offset. For a first request this is 0.
                s->discard = s->channelOffset;
            } else {
                refused = QStringLiteral("http: HTTP error %1").arg(head.status);
            }
            // Only a 200's length counts this body. A 206's total includes the bytes before the
            // range and would be too large a limit.
            if (total && head.status == 200)
                channel->limitBody(*total);
            {
                const std::lock_guard lock(s->mutex);
                // If libmpv has moved on, this head says nothing about the current request. A size
                // once known is kept.
                if (s->channelGeneration == s->generation) {
                    if (!refused.isEmpty()) {
                        s->failure = refused;
                    } else {
                        if (total && !s->size)
                            s->size = total;
                        s->headKnown = true;
                    }
                    s->changed.notify_all();
                }
            }
            if (!refused.isEmpty()) {
                // Its signal comes back here: not under the stream's lock.
                const std::shared_ptr<HttpStreamChannel> kept = std::exchange(s->channel, nullptr);
                kept->disconnect(this);
                kept->cancel();
                Q_EMIT problem(refused);
                return;
            }
        }
        // Runs for the head's signal as well, since the first bytes may have come with it.
        Stream::pull(s);
    });
    runDetached(streamIntoChannel(d->client, std::move(request), channel), QStringLiteral("routed stream"));
}

} // namespace velorune
