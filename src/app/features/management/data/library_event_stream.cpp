/*
 * Keeps a server-sent event connection open and turns its bytes into library events. Each attempt
 * of the reconnect loop opens the transport, whose line reader cuts the bytes into lines; the
 * loop's parser gathers these into events, and the stream emits them to its listeners. Reader and
 * parser carry state from chunk to chunk and are made anew for each connection. The stream's
 * cancel token ties it together: closing the stream ends the request, the wait and the loop.
 */
#include "features/management/data/library_event_stream.h"

#include "core/async/detached.h"
#include "core/async/next_signal.h"
#include "core/config/server_url.h"
#include "core/network/api_error.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_stream_channel.h"
#include "core/network/media_access_token.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>

namespace velorune {
namespace {

// Where the bytes stop being whole characters: the start of a last sequence
// that needs more bytes than the chunk has left (malformed bytes are the
// decoder's to find).
qsizetype wholeCharactersEnd(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    // Four bytes back are enough, as no UTF-8 sequence is longer.
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        // A continuation byte (10xxxxxx) says nothing about the length, so the search goes on to
        // the lead byte.
        if ((byte & 0xC0) == 0x80)
            continue;
        // "abc" followed by E2 82, the first two bytes of a three-byte character, has size 5 and
        // its lead byte at 3: 3 + 3 > 5, so the end is 3 and two bytes wait for the next chunk.
        const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return i + needed > size ? i : size;
    }
    return size;
}

// Used for a single line and for the joined data of one event, which share the same limit. Thrown
// while a connection is read, it ends that connection and the loop tries again after its delay.
void tooLong()
{
    throw FormatError(QStringLiteral("A library event is longer than the player reads."));
}

} // namespace

QUrl buildLibraryEventsUri(const QString& baseUrl)
{
    const QUrl uri = buildServerUri(
        baseUrl, {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("library"), QStringLiteral("events")});
    return appendMediaAccessToken(uri);
}

// Puts the bytes held back by the last call in front of the chunk and returns the lines this chunk
// completes, possibly none. Text after the last line end stays in m_line for the next call.
QStringList LibraryEventLineReader::feed(const QByteArray& chunk)
{
    QByteArray bytes = m_partialCharacter + chunk;
    const qsizetype end = wholeCharactersEnd(bytes);
    m_partialCharacter = bytes.mid(end);
    bytes.truncate(end);
    QStringList lines;
    if (bytes.isEmpty())
        return lines;
    // Whole characters only, so each call stands alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // A character merely cut by the chunk's end was held back above, so it does not raise this
    // error.
    if (decoder.hasError())
        throw FormatError(QStringLiteral("The library event stream is not valid UTF-8."));
    splitInto(text, lines);
    return lines;
}

// For the end of the input: bytes still held back can no longer become a character, hence the
// error, while a last line without a line end is returned as it is.
QStringList LibraryEventLineReader::finish()
{
    if (!m_partialCharacter.isEmpty())
        throw FormatError(QStringLiteral("The library event stream is not valid UTF-8."));
    QStringList lines;
    if (!m_line.isEmpty())
        lines.append(std::exchange(m_line, QString()));
    return lines;
}

void LibraryEventLineReader::splitInto(QStringView text, QStringList& lines)
{
    qsizetype start = 0;
    const qsizetype size = text.size();
    // For "a\r" and then "\nb", the line "a" was already returned at the CR. Without this flag the
    // LF would add an empty line, which the parser takes as the end of an event.
    if (m_afterCr && size > 0) {
        m_afterCr = false;
        if (text.at(0) == QLatin1Char('\n'))
            start = 1;
    }
    for (qsizetype i = start; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        // Checked before appending, so m_line does not outgrow the limit; a line of exactly the
        // limit still passes.
        if (m_line.size() + (i - start) > kMaxLibraryEventLineLength)
            tooLong();
        m_line.append(text.mid(start, i - start));
        lines.append(std::exchange(m_line, QString()));
        if (c == QLatin1Char('\r')) {
            if (i + 1 == size) {
                m_afterCr = true;
            } else if (text.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
        }
        start = i + 1;
    }
    // The unfinished rest counts too, or a line that never ends would grow without bound.
    if (m_line.size() + (size - start) > kMaxLibraryEventLineLength)
        tooLong();
    m_line.append(text.mid(start));
}

// Takes one line without its line end. Field lines are only collected; an empty line completes the
// event. The state is cleared even when complete() gives nothing, so the data of an ignored event
// does not leak into the next one.
std::optional<LibraryEvent> LibraryEventParser::line(const QString& line)
{
    if (line.isEmpty()) {
        std::optional<LibraryEvent> event = complete();
        m_name.clear();
        m_data.clear();
        m_dataLength = 0;
        return event;
    }
    if (line.startsWith(QLatin1Char(':')))
        return std::nullopt;
    // "data: x" gives the field "data" and the value "x", with one leading space dropped; "data"
    // without a colon gives an empty value.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QStringView field = colon < 0 ? QStringView(line) : QStringView(line).left(colon);
    QStringView value = colon < 0 ? QStringView() : QStringView(line).mid(colon + 1);
    if (value.startsWith(QLatin1Char(' ')))
        value = value.mid(1);
    if (field == QLatin1String("event")) {
        m_name = value.toString();
    } else if (field == QLatin1String("data")) {
        // The extra one stands for the newline that joins the lines: values of 3 and 4 characters
        // count as 9. This bounds an event made of many short lines.
        m_dataLength += value.size() + 1;
        if (m_dataLength > kMaxLibraryEventLineLength)
            tooLong();
        m_data.append(value.toString());
    }
    // "id", "retry" and any other field change nothing.
    return std::nullopt;
}

// Acts as if an empty line had followed, so a named event at the very end of the input is not
// lost.
std::optional<LibraryEvent> LibraryEventParser::finish()
{
    std::optional<LibraryEvent> event = complete();
    m_name.clear();
    m_data.clear();
    m_dataLength = 0;
    return event;
}

// Leaves the clearing to its callers. Names other than these two give nothing, and so does data
// without a name. Data that is empty, malformed or not a JSON object still gives the event, with
// an empty object, so listeners learn that it happened.
std::optional<LibraryEvent> LibraryEventParser::complete()
{
    if (m_name != QLatin1String(libraryUpdatedEvent) && m_name != QLatin1String(bookProgressUpdatedEvent))
        return std::nullopt;
    LibraryEvent event{m_name, {}};
    const QString text = trimText(m_data.join(QLatin1Char('\n')));
    if (!text.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            event.data = document.object();
    }
    return event;
}

QList<LibraryEvent> parseLibraryServerSentEvents(const QByteArray& body, qsizetype chunkSize)
{
    LibraryEventLineReader reader;
    LibraryEventParser parser;
    QList<LibraryEvent> events;
    const auto take = [&](const QStringList& lines) {
        for (const QString& line : lines) {
            if (std::optional<LibraryEvent> event = parser.line(line))
                events.append(std::move(*event));
        }
    };
    // At least 1, so the loop advances. A body of 10 bytes with a chunk size of 4 is fed as 4, 4
    // and 2 bytes; a size of 0 or less feeds it whole.
    const qsizetype step = chunkSize > 0 ? chunkSize : std::max<qsizetype>(body.size(), 1);
    for (qsizetype at = 0; at < body.size(); at += step)
        take(reader.feed(body.mid(at, step)));
    take(reader.finish());
    if (std::optional<LibraryEvent> event = parser.finish())
        events.append(std::move(*event));
    return events;
}

HttpLibraryEventsTransport::HttpLibraryEventsTransport(std::chrono::milliseconds idleLimit) : m_idleLimit(idleLimit) {}

// Runs a single connection and leaves reconnecting to the caller. Lines go to onLine as they
// arrive; a refusal, a failed transfer or unreadable text is thrown once the connection is closed.
QCoro::Task<void> HttpLibraryEventsTransport::open(QUrl uri, std::function<void(const QString&)> onLine,
                                                   HttpCancelToken cancel)
{
    if (cancel.isCancelled())
        co_return;
    // One client per connection: closing it closes the connection.
    auto client = std::make_shared<HttpClient>(HttpClientOptions{});
    auto channel = std::make_shared<HttpStreamChannel>(kLibraryEventsReadBytes);
    cancel.onCancel(channel.get(), [stream = channel.get()](const QString&) { stream->cancel(); });
    HttpRequest request;
    request.path = uri.toString(QUrl::FullyEncoded);
    request.headers.set(QStringLiteral("accept"), QStringLiteral("text/event-stream"));
    request.headers.set(QStringLiteral("cache-control"), QStringLiteral("no-cache"));
    request.connectTimeout = std::chrono::milliseconds(0);
    // Runs from the start and again after every byte: the idle limit.
    request.receiveTimeout = m_idleLimit;
    // Every answer is streamed, so a refusal is not read whole into memory.
    request.acceptStatus = [](int) { return true; };
    // Kept until the channel and the client are closed below, so success and failure share one
    // cleanup.
    std::exception_ptr failure;
    try {
        auto opening = openHttpStream(client, std::move(request), channel);
        if (!co_await opening)
            throw StateError(QStringLiteral("The library events request ended without an answer."));
        const int status = channel->head()->status;
        // The request accepts any status, so refusals have to be caught here.
        if (status != 200)
            throw ApiError(QStringLiteral("Library events request failed with status %1.").arg(status), status);
        LibraryEventLineReader reader;
        while (!channel->atEnd()) {
            if (channel->hasData()) {
                for (const QString& line : reader.feed(channel->take()))
                    onLine(line);
                continue;
            }
            // Reached only with no data at hand, and connected before suspending, so that the next
            // change wakes the loop.
            NextSignal next;
            next.on(channel.get(), &HttpStreamChannel::changed);
            co_await next;
        }
        // Comes after the loop, so lines read before a failure have already been delivered.
        if (channel->failure())
            std::rethrow_exception(channel->failure());
        if (!cancel.isCancelled()) {
            for (const QString& line : reader.finish())
                onLine(line);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    channel->cancel();
    client->close(true);
    if (failure)
        std::rethrow_exception(failure);
}

LibraryEventStream::LibraryEventStream() = default;

// The reconnect loop holds only a QPointer to the stream, so letting go of the last shared pointer
// gets here and ends the loop.
LibraryEventStream::~LibraryEventStream()
{
    close();
}

void LibraryEventStream::close()
{
    m_cancel.cancel();
}

// Queued, so listeners run from the event loop and not in the middle of reading. The stream may be
// closed before the call runs, which is why isClosed() is asked then and not here.
void LibraryEventStream::deliver(const LibraryEvent& event)
{
    QMetaObject::invokeMethod(
        this,
        [this, event] {
            if (!isClosed())
                Q_EMIT eventReceived(event);
        },
        Qt::QueuedConnection);
}

// Returns normally after the time or on cancellation; the caller has to look at the token to tell
// which.
QCoro::Task<void> waitUnlessCancelled(std::chrono::milliseconds duration, HttpCancelToken cancel)
{
    if (cancel.isCancelled())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // Restarting with 0 wakes the wait through the same timeout signal it already listens for.
    cancel.onCancel(&timer, [&timer](const QString&) { timer.start(0); });
    timer.start(duration);
    NextSignal next;
    next.on(&timer, &QTimer::timeout);
    co_await next;
}

namespace {

// Parameters are taken by value because the coroutine runs on after events() has returned.
QCoro::Task<void> reconnectLoop(std::shared_ptr<LibraryEventsTransport> transport, std::function<QUrl()> uri,
                                std::chrono::milliseconds initialDelay, std::chrono::milliseconds maxDelay,
                                LibraryEventsWait wait, QPointer<LibraryEventStream> stream, HttpCancelToken cancel)
{
    auto delay = std::make_shared<std::chrono::milliseconds>(initialDelay);
    while (!cancel.isCancelled()) {
        auto parser = std::make_shared<LibraryEventParser>();
        // A completed event, not a mere connection, sets the delay back. The delay is shared
        // because this lambda changes it while the loop is suspended in open().
        const auto deliver = [stream, delay, initialDelay](std::optional<LibraryEvent> event) {
            if (!event)
                return;
            *delay = initialDelay;
            if (stream)
                stream->deliver(*event);
        };
        try {
            // uri() is called inside the try, so a failure to build the address counts as a failed
            // attempt. If open() throws, parser->finish() is skipped and a half-read event is
            // dropped with its parser.
            auto opened = transport->open(
                uri(), [parser, deliver](const QString& line) { deliver(parser->line(line)); }, cancel);
            co_await opened;
            deliver(parser->finish());
        } catch (...) {
            // Failures never reach the listener: the next attempt follows.
        }
        if (cancel.isCancelled())
            break;
        // Waits first and doubles afterwards: from 1 s with a maximum of 30 s, fruitless attempts
        // are followed by 1, 2, 4, 8, 16, 30 and again 30 s.
        auto waiting = wait(*delay, cancel);
        co_await waiting;
        *delay = std::min(*delay * 2, maxDelay);
    }
}

} // namespace

HttpLibraryEventsClient::HttpLibraryEventsClient(std::shared_ptr<LibraryEventsTransport> transport,
                                                 std::chrono::milliseconds initialDelay,
                                                 std::chrono::milliseconds maxDelay, LibraryEventsWait wait)
    : m_transport(std::move(transport))
    , m_initialDelay(initialDelay)
    , m_maxDelay(maxDelay)
    , m_wait(std::move(wait))
{
}

// Returns at once while the loop runs detached. As deliver() queues its events, a caller that
// connects right after this call misses none. The caller has to keep the stream: the loop does not
// own it.
std::shared_ptr<LibraryEventStream> HttpLibraryEventsClient::events(std::function<QUrl()> uri)
{
    auto stream = std::make_shared<LibraryEventStream>();
    runDetached(reconnectLoop(m_transport, std::move(uri), m_initialDelay, m_maxDelay, m_wait,
                              QPointer<LibraryEventStream>(stream.get()), stream->cancelToken()),
                QStringLiteral("library events"));
    return stream;
}

} // namespace velorune
