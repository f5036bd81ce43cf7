#pragma once

// The server's library events: server-sent events under
// "/api/v1/library/events", read over a plain connection of their own (no
// interceptor, only an idle limit) whose only credential is the
// "access_token" in its URL. Nothing here logs: that URL carries the token.

#include "core/network/http/http_cancel_token.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

// One event: "library.updated" or "book_progress_updated" (no other name is
// ever made), with its JSON object (empty without data, for data that is not
// JSON, and for JSON that is not an object).
struct LibraryEvent {
    QString name;
    QJsonObject data;

    friend bool operator==(const LibraryEvent&, const LibraryEvent&) = default;
};

// The event names a listener may get.
inline constexpr char libraryUpdatedEvent[] = "library.updated";
inline constexpr char bookProgressUpdatedEvent[] = "book_progress_updated";

// The base URL's path, then "api/v1/library/events", with the current media
// token (else the session token) as "access_token"; none without a token.
QUrl buildLibraryEventsUri(const QString& baseUrl);

// A line longer than this, or an event whose data grows longer, ends the
// connection as a failure (a server cannot make the player hold it all).
inline constexpr qsizetype kMaxLibraryEventLineLength = 1024 * 1024;

// The body as text lines: one strict UTF-8 decoding across the chunks
// (a character split between chunks is joined; malformed bytes throw
// FormatError) and lines ended by "\n", "\r\n" or "\r" (a "\r" that ends
// a chunk is remembered, so a "\n" opening the next is no second break).
class LibraryEventLineReader {
public:
    // The lines the chunk completes.
    QStringList feed(const QByteArray& chunk);
    // The end of the body: the last line when it had no break. Throws
    // FormatError when the body ends inside a character.
    QStringList finish();

private:
    void splitInto(QStringView text, QStringList& lines);

    QByteArray m_partialCharacter;
    QString m_line;
    bool m_afterCr = false;
};

// The event stream format over lines, for the two known event names.
class LibraryEventParser {
public:
    // The event an empty line completes, when it is a known one.
    std::optional<LibraryEvent> line(const QString& line);
    // The end of the lines: the pending event once more.
    std::optional<LibraryEvent> finish();

private:
    std::optional<LibraryEvent> complete();

    QString m_name;
    QStringList m_data;
    qsizetype m_dataLength = 0;
};

// Every event of a whole body fed in chunks of `chunkSize` bytes (0: as one
// chunk), as a connection reads it; throws FormatError where it would end.
QList<LibraryEvent> parseLibraryServerSentEvents(const QByteArray& body, qsizetype chunkSize = 0);

// Opens one connection at a time.
class LibraryEventsTransport {
public:
    virtual ~LibraryEventsTransport() = default;
    // Hands every line of the answer to onLine as it arrives and ends with
    // the body; throws when the connection fails, the status is not 200 or
    // the body does not decode. Cancelling closes the connection.
    virtual QCoro::Task<void> open(QUrl uri, std::function<void(const QString&)> onLine, HttpCancelToken cancel) = 0;
};

// Bytes read off the connection ahead of the reader: the line rule sees the
// body in pieces of this size at most, however fast it arrives.
inline constexpr qint64 kLibraryEventsReadBytes = 64 * 1024;
// A connection that brings nothing for this long (no event, no keep-alive
// comment) is taken for dead and opened anew: well above the server's
// keep-alive interval, so a half-open connection (sleep, another network)
// does not leave the stream dead.
inline constexpr std::chrono::milliseconds kLibraryEventsIdleLimit{90'000};

// A fresh HTTP client per connection, closed with it. A refusal is read no
// further than its head.
class HttpLibraryEventsTransport final : public LibraryEventsTransport {
public:
    explicit HttpLibraryEventsTransport(std::chrono::milliseconds idleLimit = kLibraryEventsIdleLimit);
    QCoro::Task<void> open(QUrl uri, std::function<void(const QString&)> onLine, HttpCancelToken cancel) override;

private:
    std::chrono::milliseconds m_idleLimit;
};

// The events of one stream, each signalled once, from the event loop.
// close() (or destruction) ends the stream for good: the connection is
// closed and a pending wait ends.
class LibraryEventStream : public QObject {
    Q_OBJECT
public:
    LibraryEventStream();
    ~LibraryEventStream() override;

    void close();
    bool isClosed() const { return m_cancel.isCancelled(); }
    const HttpCancelToken& cancelToken() const { return m_cancel; }

    // Signals the event later, from the event loop (nothing runs inside the
    // connection's own callbacks).
    void deliver(const LibraryEvent& event);

Q_SIGNALS:
    void eventReceived(const velorune::LibraryEvent& event);

private:
    HttpCancelToken m_cancel;
};

// Waits the duration; ends at once when the token is cancelled.
QCoro::Task<void> waitUnlessCancelled(std::chrono::milliseconds duration, HttpCancelToken cancel);

using LibraryEventsWait = std::function<QCoro::Task<void>(std::chrono::milliseconds, HttpCancelToken)>;

class LibraryEventsClient {
public:
    virtual ~LibraryEventsClient() = default;
    // A stream that never ends on its own and reports no failure. Each
    // connection is opened on the URI `uri` gives at that moment (the token
    // may have been renewed since the last one).
    virtual std::shared_ptr<LibraryEventStream> events(std::function<QUrl()> uri) = 0;
};

// Reconnects after every end or failure: first after initialDelay, each
// further wait twice the last up to maxDelay; an event brings the delay back
// to initialDelay.
class HttpLibraryEventsClient final : public LibraryEventsClient {
public:
    explicit HttpLibraryEventsClient(std::shared_ptr<LibraryEventsTransport> transport,
                                     std::chrono::milliseconds initialDelay = std::chrono::seconds(1),
                                     std::chrono::milliseconds maxDelay = std::chrono::seconds(30),
                                     LibraryEventsWait wait = waitUnlessCancelled);

    std::shared_ptr<LibraryEventStream> events(std::function<QUrl()> uri) override;

private:
    std::shared_ptr<LibraryEventsTransport> m_transport;
    std::chrono::milliseconds m_initialDelay;
    std::chrono::milliseconds m_maxDelay;
    LibraryEventsWait m_wait;
};

} // namespace velorune
