/*
 * Turns the bytes of one HTTP/1 answer into a status, fields and a body, as a state machine that
 * can stop between bytes and resume. feed() appends to m_in, m_at marks how far it is read, and
 * advance() moves m_state from status line to head to body to done, or to failed. finishHead()
 * picks the framing; takeRaw() then yields raw body bytes under it, which readBody() passes on
 * directly or inflateInto() decompresses. endOfInput() must follow the last feed(), because a body
 * with neither length nor chunks completes only then.
 */
#include "core/network/http/http_response_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace velorune {

namespace {

// Raw bytes handed to the inflater at a time, and what one inflate call
// may write: a compressed body cannot grow past the caller's room by more.
constexpr qsizetype kInflateStep = 64 * 1024;
const char kHeadTooLarge[] = "The answer's head is too large.";
// A chunk-size line, extensions included.
constexpr qint64 kMaxChunkLine = 1024;

bool isTokenChar(char c)
{
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Compares whole list items, so "keep-alive, Close" holds the token "close" but "closed" does not.
bool hasToken(const QByteArray& list, QByteArrayView token)
{
    for (const QByteArray& part : list.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<qint64> parseDecimal(QByteArrayView text)
{
    // Eighteen digits stay below 10^18, which fits a qint64, so the loop cannot overflow. Signs
    // and inner spaces are refused as non-digits.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// State of one decompression across calls. `pending` holds raw bytes already taken from the
// framing, and those from `pendingAt` on are still to be inflated.
struct HttpResponseReader::Inflater {
    z_stream stream{};
    bool gzip = false;
    bool started = false;
    bool ended = false;
    // The last inflate call filled its output, so more may come without new input.
    bool outputFull = false;
    QByteArray pending;
    qsizetype pendingAt = 0;

    ~Inflater()
    {
        // inflateEnd may only follow a successful inflateInit2, which `started` records.
        if (started)
            inflateEnd(&stream);
    }
    qsizetype unread() const { return pending.size() - pendingAt; }
};

HttpResponseReader::HttpResponseReader() : HttpResponseReader(Options{}) {}

HttpResponseReader::HttpResponseReader(Options options) : m_options(options) {}

// Defined here because the unique_ptr needs the complete Inflater type to delete it, and the
// header only declares it.
HttpResponseReader::~HttpResponseReader() = default;

void HttpResponseReader::feed(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_received += bytes.size();
    compact();
    m_in += bytes;
}

void HttpResponseReader::endOfInput()
{
    // Bytes already buffered can still be read. The flag changes what running out of them means:
    // an error, or the end of a body that runs until the close.
    m_ended = true;
}

// Drops bytes already read. Moving the rest waits until more than 64 KiB and over half the buffer
// are read, so each move copies fewer bytes than it frees: with 70 KiB read of 100 KiB, 30 KiB
// move.
void HttpResponseReader::compact()
{
    if (m_at == 0)
        return;
    if (m_at == m_in.size()) {
        m_in.clear();
        m_at = 0;
    } else if (m_at > 64 * 1024 && m_at * 2 > m_in.size()) {
        m_in.remove(0, m_at);
        m_at = 0;
    }
}

bool HttpResponseReader::fail(const QString& why)
{
    // The first failure is kept. The result is false so that callers can write `return fail(...)`.
    if (m_state != State::failed) {
        m_state = State::failed;
        m_failure = why;
    }
    return false;
}

// Takes one line without its line break and charges its full length to `budget`. False means
// either that more bytes are needed or that reading failed; m_state tells which. While a line is
// incomplete, neither m_at nor the budget changes, so the next call scans it again from its start.
bool HttpResponseReader::readLine(QByteArray& line, qint64& budget, const char* tooLong)
{
    const qsizetype end = m_in.indexOf('\n', m_at);
    if (end < 0) {
        // An unfinished line is measured too; otherwise input without a line feed could grow the
        // buffer past the bound.
        if (bufferedBytes() > budget)
            return fail(QString::fromLatin1(tooLong));
        if (m_ended)
            return fail(QStringLiteral("The connection closed in the middle of the answer."));
        return false;
    }
    const qint64 length = end + 1 - m_at;
    budget -= length;
    if (budget < 0)
        return fail(QString::fromLatin1(tooLong));
    line = m_in.mid(m_at, end - m_at);
    if (line.endsWith('\r'))
        line.chop(1);
    m_at = end + 1;
    return true;
}

bool HttpResponseReader::parseStatusLine(const QByteArray& line)
{
    // "HTTP/1.1 200 OK"; the reason may be empty or missing.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line.at(8) != ' ')
        return fail(QStringLiteral("The answer does not begin with an HTTP/1 status line."));
    const char minor = line.at(7);
    if (minor < '0' || minor > '9')
        return fail(QStringLiteral("The answer's HTTP version is not understood."));
    m_httpMinor = minor - '0';
    const std::optional<qint64> status = parseDecimal(QByteArrayView(line).sliced(9, 3));
    // A fourth digit, as in "HTTP/1.1 2000", is caught by requiring a space at 12.
    if (!status || *status < 100 || (line.size() > 12 && line.at(12) != ' '))
        return fail(QStringLiteral("The answer's status is not a number of three digits."));
    m_status = int(*status);
    m_reason = line.size() > 13 ? line.mid(13) : QByteArray();
    return true;
}

// Expects a non-empty line, since it looks at the first character; advance() treats an empty one
// as the end of the head.
bool HttpResponseReader::parseField(const QByteArray& line)
{
    if (line.front() == ' ' || line.front() == '\t') {
        // A folded line continues the field before it.
        if (m_headers.isEmpty())
            return fail(QStringLiteral("The answer's head begins with a folded line."));
        QByteArray& value = m_headers.last().second;
        value += ' ' + line.trimmed();
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    // Zero is refused as well as -1, because a line starting with a colon has an empty name.
    if (colon <= 0)
        return fail(QStringLiteral("The answer's head holds a line that is no field."));
    const QByteArray name = line.left(colon);
    if (!std::all_of(name.cbegin(), name.cend(), isTokenChar))
        return fail(QStringLiteral("The answer's head holds a field with an invalid name."));
    // Counts lines, not distinct names, so repeated fields use up the limit too. Folded lines are
    // bounded by the head's byte budget alone.
    if (++m_fields > kMaxFields)
        return fail(QStringLiteral("The answer's head holds too many fields."));
    const QByteArray value = line.mid(colon + 1).trimmed();
    for (auto& [known, values] : m_headers) {
        if (known.compare(name, Qt::CaseInsensitive) == 0) {
            // Set-Cookie values may contain commas themselves, so joining them with a comma would
            // make them impossible to separate again.
            values += (name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? QByteArrayView("\n")
                                                                              : QByteArrayView(", "));
            values += value;
            return true;
        }
    }
    m_headers.append({name, value});
    return true;
}

void HttpResponseReader::finishHead()
{
    // The result points into m_headers, so it must not be used once the list has changed, as
    // removeIf does below.
    const auto field = [this](QByteArrayView name) -> const QByteArray* {
        for (const auto& [known, value] : m_headers) {
            if (known.compare(name, Qt::CaseInsensitive) == 0)
                return &value;
        }
        return nullptr;
    };
    if (m_status < 200 && m_status != 101) {
        // An interim answer: the real one follows, within the same budget.
        m_headers.clear();
        // The field count starts afresh for the next head, while m_headBudget is left as it is, so
        // a run of interim answers still ends at the byte limit.
        m_fields = 0;
        m_state = State::statusLine;
        return;
    }
    m_hasHead = true;
    // HTTP/1.0 answers are taken as closing the connection. After a 101 the connection no longer
    // carries HTTP/1 answers, so it cannot be reused either.
    m_closes = m_httpMinor == 0 || m_status == 101;
    if (const QByteArray* connection = field("connection"); connection && hasToken(*connection, "close"))
        m_closes = true;

    const QByteArray* transfer = field("transfer-encoding");
    const QByteArray* length = field("content-length");
    // The order of these branches matters: answers without a body come first, since their heads
    // may still name a length, and Transfer-Encoding then wins over Content-Length.
    if (m_options.headRequest || m_status == 204 || m_status == 304 || m_status == 101) {
        m_framing = Framing::none;
    } else if (transfer) {
        const QList<QByteArray> codings = transfer->split(',');
        const bool chunked = codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
        m_framing = chunked ? Framing::chunked : Framing::untilClose;
        // A length beside the chunks is not to be trusted for what follows.
        if (!chunked || length)
            m_closes = true;
    } else if (length) {
        std::optional<qint64> declared;
        // parseField() joins repeated fields, so two lines of 5 arrive here as "5, 5" and are
        // accepted as 5, while "5, 6" fails.
        for (const QByteArray& part : length->split(',')) {
            const std::optional<qint64> value = parseDecimal(part.trimmed());
            if (!value || (declared && *declared != *value)) {
                fail(QStringLiteral("The answer's Content-Length is not one number."));
                return;
            }
            declared = value;
        }
        m_framing = Framing::length;
        m_remaining = *declared;
    } else {
        m_framing = Framing::untilClose;
    }

    // An answer without a body gets no inflater, and so keeps its Content-Length in the headers.
    if (m_options.inflate && m_framing != Framing::none) {
        const QByteArray* encoding = field("content-encoding");
        const QByteArray coding = encoding ? encoding->trimmed().toLower() : QByteArray();
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
            m_inflater = std::make_unique<Inflater>();
            m_inflater->gzip = coding != "deflate";
            // The length is the compressed one, not that of the body handed on.
            m_headers.removeIf([](const auto& pair) { return pair.first.compare("content-length", Qt::CaseInsensitive) == 0; });
        }
    }
    m_state = State::body;
    // An empty body of declared length is complete at once. With an inflater, inflateInto() finds
    // the end on the next read instead.
    if (m_framing == Framing::none || (m_framing == Framing::length && m_remaining == 0 && !m_inflater))
        m_state = State::done;
}

// An empty result has three meanings: more bytes are needed, the raw body has ended, or reading
// failed. Callers check m_state and then rawBodyEnded() to tell them apart.
QByteArray HttpResponseReader::takeRaw(qint64 max)
{
    const qint64 buffered = bufferedBytes();
    switch (m_framing) {
    case Framing::none:
        return {};
    case Framing::untilClose: {
        const qint64 n = std::min(max, buffered);
        QByteArray raw = m_in.mid(m_at, n);
        m_at += n;
        return raw;
    }
    case Framing::length: {
        const qint64 n = std::min({max, buffered, m_remaining});
        QByteArray raw = m_in.mid(m_at, n);
        m_at += n;
        m_remaining -= n;
        if (m_remaining > 0 && m_ended && bufferedBytes() == 0)
            fail(QStringLiteral("The connection closed before the whole body came."));
        return raw;
    }
    case Framing::chunked:
        break;
    }
    // Steps through size, data and end for each chunk until there are bytes to return or input
    // runs out. One call returns bytes of at most one chunk, and m_chunk and m_remaining keep the
    // place between calls.
    for (;;) {
        QByteArray line;
        switch (m_chunk) {
        case Chunk::size: {
            qint64 budget = kMaxChunkLine;
            if (!readLine(line, budget, "A chunk of the body has no valid size."))
                return {};
            const qsizetype extension = line.indexOf(';');
            const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
            // Fifteen hex digits give at most 2^60 - 1, which fits a qint64. A line "1a;name=x"
            // gives the digits "1a", so 26 bytes of data follow.
            bool ok = digits.size() <= 15 && !digits.isEmpty();
            const qint64 size = ok ? digits.toLongLong(&ok, 16) : 0;
            if (!ok || size < 0) {
                fail(QStringLiteral("A chunk of the body has no valid size."));
                return {};
            }
            m_remaining = size;
            m_chunk = size == 0 ? Chunk::trailer : Chunk::data;
            break;
        }
        case Chunk::data: {
            const qint64 n = std::min({max, bufferedBytes(), m_remaining});
            // m_remaining is above zero in this state and the callers pass a positive `max`, so
            // this means the buffer is empty.
            if (n <= 0) {
                if (m_ended && bufferedBytes() == 0)
                    fail(QStringLiteral("The connection closed before the whole body came."));
                return {};
            }
            QByteArray raw = m_in.mid(m_at, n);
            m_at += n;
            m_remaining -= n;
            if (m_remaining == 0)
                m_chunk = Chunk::end;
            return raw;
        }
        case Chunk::end: {
            // Just the line break that closes the data, CR LF or a bare LF, fits in two bytes. It
            // has to be consumed here, or the next size line would read as empty.
            qint64 budget = 2;
            if (!readLine(line, budget, "A chunk of the body runs past its size."))
                return {};
            if (!line.isEmpty()) {
                fail(QStringLiteral("A chunk of the body runs past its size."));
                return {};
            }
            m_chunk = Chunk::size;
            break;
        }
        case Chunk::trailer: {
            // This budget is a member, unlike those of the size and end lines, because it spans
            // all trailer lines and several calls.
            if (!readLine(line, m_trailerBudget, "The body's trailer is too large."))
                return {};
            if (line.isEmpty()) {
                m_chunk = Chunk::finished;
                return {};
            }
            // Trailer lines are counted and dropped, not added to the headers. m_fields still
            // includes the head's count, hence the doubled limit.
            if (++m_fields > 2 * kMaxFields) {
                fail(QStringLiteral("The body's trailer holds too many fields."));
                return {};
            }
            break;
        }
        case Chunk::finished:
            return {};
        }
    }
}

bool HttpResponseReader::rawBodyEnded() const
{
    switch (m_framing) {
    case Framing::none:
        return true;
    case Framing::length:
        return m_remaining == 0;
    case Framing::chunked:
        return m_chunk == Chunk::finished;
    case Framing::untilClose:
        // The close is the only end marker here, so buffered bytes must be used up as well.
        return m_ended && m_at == m_in.size();
    }
    return true;
}

// Appends at most `maxBody` inflated bytes and returns whether anything moved. Each round takes
// raw bytes if the inflater has none, sets it up on first use, then runs one inflate step. It
// leaves when the room is used up, input runs out, the body ends or something fails.
bool HttpResponseReader::inflateInto(qint64 maxBody, QByteArray& body)
{
    Inflater& z = *m_inflater;
    bool moved = false;
    qint64 room = maxBody;
    while (room > 0 && m_state == State::body) {
        if (z.ended) {
            // What follows the compressed stream is not part of the body,
            // but the framing is read to its end.
            z.pending.clear();
            z.pendingAt = 0;
            const QByteArray rest = takeRaw(kInflateStep);
            if (m_state == State::failed)
                return false;
            if (!rest.isEmpty()) {
                moved = true;
                continue;
            }
            if (rawBodyEnded()) {
                m_state = State::done;
                return true;
            }
            return moved;
        }
        const bool needsBytes = z.unread() == 0 && !z.outputFull;
        // Telling the two kinds of "deflate" apart takes two bytes. If just one has arrived, wait
        // for another unless the raw body is over.
        const bool needsHeader = !z.started && !z.gzip && z.unread() < 2 && !rawBodyEnded();
        if (needsBytes || needsHeader) {
            const QByteArray raw = takeRaw(kInflateStep);
            if (m_state == State::failed)
                return false;
            if (raw.isEmpty()) {
                if (!rawBodyEnded())
                    return moved;
                if (!z.started && z.unread() == 0) {
                    // An empty body.
                    m_state = State::done;
                    return true;
                }
                if (needsBytes)
                    return fail(QStringLiteral("The compressed body ends early."));
            } else {
                // Unread bytes go ahead of the new ones; a lone first header byte is kept this
                // way.
                z.pending = z.pending.mid(z.pendingAt) + raw;
                z.pendingAt = 0;
                moved = true;
                continue;
            }
        }
        if (!z.started) {
            int windowBits = 15 + 16;
            if (!z.gzip) {
                // "deflate" comes with the zlib wrapper or, from some servers, without.
                const auto first = uint(uchar(z.pending.at(z.pendingAt)));
                const auto second = z.unread() > 1 ? uint(uchar(z.pending.at(z.pendingAt + 1))) : 0u;
                // A zlib header has method 8 in its low four bits and, read as a 16-bit number, is
                // a multiple of 31: 0x78 0x9c is 30876, or 31 * 996. In windowBits, 15 selects
                // that wrapper, -15 raw deflate, and the added 16 gzip.
                const bool wrapped = (first & 0x0f) == 8 && ((first << 8) | second) % 31 == 0;
                windowBits = wrapped ? 15 : -15;
            }
            if (inflateInit2(&z.stream, windowBits) != Z_OK)
                return fail(QStringLiteral("The compressed body cannot be read."));
            z.started = true;
        }
        const qsizetype step = qsizetype(std::min<qint64>(room, kInflateStep));
        const qsizetype before = body.size();
        // Grows the body by the most this step may write, then cuts it back to what was produced:
        // from 100 bytes with 500 produced, it ends at 600.
        body.resize(before + step);
        // The pointers are set anew each round, because `pending` and `body` may have been
        // reallocated since the last one.
        z.stream.next_in = reinterpret_cast<Bytef*>(z.pending.data() + z.pendingAt);
        // Fits a uInt: new bytes are added when at most one is unread, so `pending` stays within
        // kInflateStep plus one.
        z.stream.avail_in = uInt(z.unread());
        z.stream.next_out = reinterpret_cast<Bytef*>(body.data() + before);
        z.stream.avail_out = uInt(step);
        const qsizetype offered = z.unread();
        const int result = inflate(&z.stream, Z_NO_FLUSH);
        const qsizetype consumed = offered - qsizetype(z.stream.avail_in);
        const qsizetype produced = step - qsizetype(z.stream.avail_out);
        body.resize(before + produced);
        z.pendingAt += consumed;
        room -= produced;
        // A full output may leave more inside the inflater.
        z.outputFull = z.stream.avail_out == 0;
        if (consumed > 0 || produced > 0)
            moved = true;
        if (result == Z_STREAM_END) {
            z.ended = true;
        } else if (result == Z_BUF_ERROR) {
            // No progress: it wants more input (a full output is reported above).
            if (z.unread() > 0 && !z.outputFull)
                return fail(QStringLiteral("The compressed body cannot be read."));
            z.outputFull = false;
            if (rawBodyEnded() && z.unread() == 0 && bufferedBytes() == 0)
                return fail(QStringLiteral("The compressed body ends early."));
        } else if (result != Z_OK) {
            return fail(QStringLiteral("The compressed body is damaged."));
        }
    }
    return moved;
}

// Returns whether anything moved, including the step to done. Loops because takeRaw() stops at
// chunk boundaries.
bool HttpResponseReader::readBody(qint64 maxBody, QByteArray& body)
{
    if (m_inflater)
        return inflateInto(maxBody, body);
    bool moved = false;
    while (maxBody > 0 && m_state == State::body) {
        const QByteArray raw = takeRaw(maxBody);
        if (m_state == State::failed)
            return false;
        if (raw.isEmpty()) {
            if (rawBodyEnded()) {
                m_state = State::done;
                moved = true;
            }
            break;
        }
        body += raw;
        maxBody -= raw.size();
        moved = true;
    }
    // Covers a body that ends just as the room does: with a length of 10 and maxBody 10, the loop
    // stops on maxBody, and without this the answer would stay incomplete until another call.
    if (m_state == State::body && rawBodyEnded()) {
        m_state = State::done;
        moved = true;
    }
    return moved;
}

bool HttpResponseReader::advance(qint64 maxBody, QByteArray& body)
{
    bool moved = false;
    for (;;) {
        switch (m_state) {
        case State::statusLine: {
            QByteArray line;
            // `moved` may already be true from earlier lines when this one fails, so callers need
            // hasFailed() besides the result.
            if (!readLine(line, m_headBudget, kHeadTooLarge))
                return moved;
            moved = true;
            // Blank lines before an answer are tolerated.
            if (!line.isEmpty() && !parseStatusLine(line))
                return false;
            if (!line.isEmpty())
                m_state = State::head;
            break;
        }
        case State::head: {
            QByteArray line;
            if (!readLine(line, m_headBudget, kHeadTooLarge))
                return moved;
            if (line.isEmpty()) {
                finishHead();
                // The caller sees the head before any of the body.
                if (m_state != State::statusLine)
                    return true;
            } else if (!parseField(line)) {
                return false;
            }
            moved = true;
            break;
        }
        case State::body:
            // With no room the body stays buffered, so a caller can read the head alone by passing
            // zero.
            if (maxBody <= 0)
                return moved;
            return readBody(maxBody, body) || moved;
        case State::done:
        case State::failed:
            return moved;
        }
    }
}

bool HttpResponseReader::leavesConnectionReusable() const
{
    // Leftover bytes would be taken for the start of the next answer, so the buffer must be empty
    // too.
    return isComplete() && !m_closes && m_framing != Framing::untilClose && !m_ended && bufferedBytes() == 0;
}

} // namespace velorune
