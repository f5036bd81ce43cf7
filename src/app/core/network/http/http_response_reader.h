#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace velorune {

// Reads one HTTP/1.1 answer off the bytes of a connection as they arrive:
// the status line and the header fields, then the body by its framing (a
// declared length, chunks, or everything up to the close), inflated when it
// is compressed and the request offered that. Every status is read the same
// way: the head within its bounds, the body only as far as the caller takes
// it, so a reader that does not keep up holds the connection back.
class HttpResponseReader {
public:
    struct Options {
        // An answer to HEAD has no body, whatever its head says.
        bool headRequest = false;
        // A body sent with Content-Encoding gzip or deflate is inflated.
        bool inflate = false;
    };

    // The head (interim answers included) and the trailer of a chunked body
    // may hold this much, in this many fields each.
    static constexpr qint64 kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxFields = 100;

    HttpResponseReader();
    explicit HttpResponseReader(Options options);
    ~HttpResponseReader();
    HttpResponseReader(const HttpResponseReader&) = delete;
    HttpResponseReader& operator=(const HttpResponseReader&) = delete;

    // Bytes that came off the connection.
    void feed(const QByteArray& bytes);
    // The connection closed: nothing more comes.
    void endOfInput();

    // Reads what the bytes fed so far allow: the head, then at most
    // `maxBody` bytes of the body, appended to `body`. False when nothing
    // moved: it needs more bytes (or it is complete or failed).
    bool advance(qint64 maxBody, QByteArray& body);

    bool hasHead() const { return m_hasHead; }
    int status() const { return m_status; }
    const QByteArray& reason() const { return m_reason; }
    // The fields in the order they came; a name sent again is one field with
    // the values joined (", ", or a line break for Set-Cookie). Without
    // Content-Length when the body is inflated.
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    // The answer was read whole.
    bool isComplete() const { return m_state == State::done; }
    bool hasFailed() const { return m_state == State::failed; }
    QString failure() const { return m_failure; }
    // Some byte of an answer has come.
    bool hasAnswerBytes() const { return m_received > 0; }
    // Bytes fed and not read yet.
    qint64 bufferedBytes() const { return m_in.size() - m_at; }
    // Those bytes themselves: after a 101's head, the new protocol's.
    QByteArray unreadBytes() const { return m_in.mid(m_at); }
    // Once complete: the connection may carry the next request.
    bool leavesConnectionReusable() const;

private:
    enum class State { statusLine, head, body, done, failed };
    enum class Framing { none, length, chunked, untilClose };
    enum class Chunk { size, data, end, trailer, finished };
    struct Inflater;

    bool readLine(QByteArray& line, qint64& budget, const char* tooLong);
    bool parseStatusLine(const QByteArray& line);
    bool parseField(const QByteArray& line);
    void finishHead();
    bool readBody(qint64 maxBody, QByteArray& body);
    // Raw body bytes that the framing lets through now, at most `max`.
    QByteArray takeRaw(qint64 max);
    bool rawBodyEnded() const;
    bool inflateInto(qint64 maxBody, QByteArray& body);
    bool fail(const QString& why);
    void compact();

    Options m_options;
    State m_state = State::statusLine;
    Framing m_framing = Framing::none;
    QByteArray m_in;
    qsizetype m_at = 0;
    bool m_ended = false;
    bool m_hasHead = false;
    qint64 m_received = 0;
    qint64 m_headBudget = kMaxHeadBytes;
    qint64 m_trailerBudget = kMaxHeadBytes;
    int m_fields = 0;
    int m_httpMinor = 1;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    Chunk m_chunk = Chunk::size;
    qint64 m_remaining = 0; // of the declared length, or of the current chunk
    bool m_closes = false;
    std::unique_ptr<Inflater> m_inflater;
    QString m_failure;
};

} // namespace velorune
