/*
 * Reads the book list answer from its UTF-8 bytes straight into records, without building a JSON
 * tree, and returns none for anything out of the ordinary so that the caller can turn to the
 * general reader. It takes two passes: the first checks the outer object and cuts the list into
 * byte spans, the second parses each span in full. A long list is split into parts, each with its
 * own reader and its own stretch of a result sized beforehand. Giving up is an exception thrown at
 * whatever depth the trouble is found and caught once per pass or part. The body must stay
 * unchanged during the call, as spans and shared names are views into it.
 */
#include "features/audiobooks/data/audiobook_book_list_reader.h"

#include <QChar>
#include <QString>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velorune {

namespace {

// The answer leaves the usual form: the general reader takes over.
struct Unusual {};

// Deeper than any answer of the server nests; the general reader decides.
constexpr int kMaxDepth = 64;
// Digits of a number read exactly as a double (and so as the general reader has it).
constexpr int kMaxDigits = 15;
// Distinct shared names kept: a library of many authors shares what it can.
constexpr std::size_t kMaxShared = 8192;
// A list read in parts takes at least this many books a part, and at most
// this many parts.
constexpr std::size_t kBooksPerPart = 1000;
constexpr int kMaxParts = 4;

// Never returns, so functions that give a value may end in it without a return of their own.
[[noreturn]] void unusual()
{
    throw Unusual{};
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    unusual();
}

// Reads four bytes without a bounds check, so callers must know they are there. "00e9" gives
// 0x00E9.
char16_t hex4(const char* p)
{
    return char16_t((hexDigit(p[0]) << 12) | (hexDigit(p[1]) << 8) | (hexDigit(p[2]) << 4) | hexDigit(p[3]));
}

// Continuation bytes have the top bits 10, which is 0x80 to 0xBF.
bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// A string's bytes between its quotes, and whether it has escapes.
struct RawString {
    // A view into the body with the escapes still in place. It holds the text as it is only when
    // `escaped` is false; otherwise decode() has to resolve it.
    std::string_view bytes;
    bool escaped = false;
};

// The bytes of one element of the book list.
struct Span {
    // Half open: `end` is the comma or bracket after the element. White space around the element
    // is included.
    const char* begin;
    const char* end;
};

// A cursor, m_p, that moves towards m_end. A reading method starts at the cursor and leaves it
// just behind what it read; on anything unexpected it throws through unusual(), after which the
// reader is not used again.
class BookListReader {
public:
    explicit BookListReader(QByteArrayView body)
        : m_p(body.data())
        , m_end(body.data() + body.size())
    {
    }

    // The answer checked around its book list, and the list's elements
    // found (each is read and checked by readSpans).
    std::vector<Span> read()
    {
        std::vector<Span> books;
        bool seen = false;
        object([&](std::string_view key) {
            if (key != "books") {
                skipValue(1);
                return;
            }
            // A second "books" makes the reader give up. A missing or null list does not: it
            // yields no spans and so an empty list.
            once(seen);
            if (!null())
                books = arrayElements();
        });
        // Only white space may follow the closing brace.
        skipSpace();
        if (m_p != m_end)
            unusual();
        return books;
    }

    // Each element a book, into `out` in order.
    void readSpans(const Span* first, const Span* last, AudiobookSummary* out)
    {
        // Each element gets its own bounds, so a faulty one cannot read into its neighbour. The
        // shared names stay from one element to the next, which is what makes them shared.
        for (; first != last; ++first, ++out) {
            m_p = first->begin;
            m_end = first->end;
            // An empty span is caught by next(): "[{},]" leaves one behind its last comma.
            if (next() != '{')
                unusual();
            *out = readSummary();
            // Rejects leftovers within a span, such as the second object in "{} {}".
            skipSpace();
            if (m_p != m_end)
                unusual();
        }
    }

private:
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // Looks at the next byte after white space without consuming it. Since it throws at the end of
    // the input, callers may read or step over that one byte unchecked.
    char next()
    {
        skipSpace();
        if (m_p == m_end)
            unusual();
        return *m_p;
    }

    void expect(char c)
    {
        if (next() != c)
            unusual();
        ++m_p;
    }

    // Guards against a repeated key. Which of the two values counts is for the general reader to
    // decide.
    static void once(bool& seen)
    {
        if (seen)
            unusual();
        seen = true;
    }

    // Moves only on a match. The size is compared first, as the view would otherwise reach past
    // the end. What follows the word is not looked at: in "nullx" the caller stumbles over the x
    // when it expects a comma or bracket.
    bool literal(std::string_view word)
    {
        if (std::size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    // A null stands for a missing value in every field read here.
    bool null()
    {
        // When this is false the cursor is still at the value, ready for its reader. A misspelt
        // "nul" is also false, and the value reader that follows then gives up.
        return next() == 'n' && literal("null");
    }

    // Each member of an object, its key (without escapes) given to the
    // member reader, which reads the value.
    template<class Member>
    void object(Member&& member)
    {
        expect('{');
        if (next() == '}') {
            ++m_p;
            return;
        }
        while (true) {
            const RawString key = string();
            if (key.escaped)
                unusual();
            expect(':');
            // The member reader must consume exactly one value, as a comma or closing brace is
            // expected next. After a comma a new key has to follow, so "{"a":1,}" is refused.
            member(key.bytes);
            const char c = next();
            ++m_p;
            if (c == '}')
                return;
            if (c != ',')
                unusual();
        }
    }

    // The element reader must consume one element per call. A comma before the closing bracket is
    // refused by that reader, which finds the bracket where a value should start.
    template<class Element>
    void array(Element&& element)
    {
        expect('[');
        if (next() == ']') {
            ++m_p;
            return;
        }
        while (true) {
            element();
            const char c = next();
            ++m_p;
            if (c == ']')
                return;
            if (c != ',')
                unusual();
        }
    }

    // A string token, checked: its escapes, no raw control character, well
    // formed UTF-8 without surrogates or noncharacters.
    RawString string()
    {
        expect('"');
        const char* begin = m_p;
        bool escaped = false;
        while (true) {
            if (m_p == m_end)
                unusual();
            // Unsigned, because a plain char may be signed: bytes from 0x80 up would then be
            // negative and pass for control characters.
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                if (m_end - m_p < 2)
                    unusual();
                const char kind = m_p[1];
                if (kind == 'u') {
                    // Six bytes are the backslash, the u and four hex digits. The digits are only
                    // checked here; whether surrogates form pairs is checked by decode(), for the
                    // strings that are kept.
                    if (m_end - m_p < 6)
                        unusual();
                    (void)hex4(m_p + 2);
                    m_p += 6;
                } else if (std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos) {
                    m_p += 2;
                } else {
                    unusual();
                }
                continue;
            }
            if (c < 0x20)
                unusual();
            if (c < 0x80) {
                ++m_p;
                continue;
            }
            utf8Sequence();
        }
        // The view leaves out both quotes; the cursor then steps over the closing one.
        const RawString raw{std::string_view(begin, std::size_t(m_p - begin)), escaped};
        ++m_p;
        return raw;
    }

    // Checks one character of two to four bytes and moves past it. For "é", bytes C3 A9, the lead
    // gives 3 and the second byte 0x29, together 0xE9.
    void utf8Sequence()
    {
        const auto at = [this](std::ptrdiff_t i) {
            if (m_end - m_p <= i)
                unusual();
            return static_cast<unsigned char>(m_p[i]);
        };
        const unsigned char lead = at(0);
        int length = 0;
        char32_t code = 0;
        // Bytes 0x80 to 0xC1 cannot lead: they are continuation bytes or could only begin an
        // overlong form. Above 0xF4 the code would pass 0x10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            unusual();
        }
        for (int i = 1; i < length; ++i) {
            const unsigned char c = at(i);
            if (!isContinuation(c))
                unusual();
            code = (code << 6) | (c & 0x3F);
        }
        // The least code that needs this length. E0 80 80 comes out as 0, below 0x800, and is
        // refused as overlong.
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // Noncharacters are U+FDD0 to U+FDEF and the last two codes of each plane: for U+1FFFF the
        // masked value is 0xFFFE.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0xFDD0 && code <= 0xFDEF)
            || (code & 0xFFFE) == 0xFFFE)
            unusual();
        m_p += length;
    }

    // Expects a token that string() has checked: each backslash then has a complete, known escape
    // behind it, which is why the bytes after it are read without bounds checks.
    static QString decode(const RawString& raw)
    {
        if (!raw.escaped)
            return QString::fromUtf8(raw.bytes.data(), qsizetype(raw.bytes.size()));
        QString text;
        // Enough for the whole text, as neither a UTF-8 sequence nor an escape gives more UTF-16
        // units than it has bytes.
        text.reserve(qsizetype(raw.bytes.size()));
        const char* p = raw.bytes.data();
        const char* const end = p + raw.bytes.size();
        // Start of the plain stretch not copied yet. In "a\nb" the "a" is appended when the
        // backslash is met, then the line break, and `run` moves to "b", which is appended after
        // the loop.
        const char* run = p;
        while (p < end) {
            if (*p != '\\') {
                ++p;
                continue;
            }
            text.append(QString::fromUtf8(run, p - run));
            const char kind = p[1];
            p += 2;
            switch (kind) {
            case 'b': text.append(QChar(u'\b')); break;
            case 'f': text.append(QChar(u'\f')); break;
            case 'n': text.append(QChar(u'\n')); break;
            case 'r': text.append(QChar(u'\r')); break;
            case 't': text.append(QChar(u'\t')); break;
            case 'u': {
                const char16_t unit = hex4(p);
                p += 4;
                if (QChar::isLowSurrogate(unit))
                    unusual();
                text.append(QChar(unit));
                if (QChar::isHighSurrogate(unit)) {
                    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                        unusual();
                    const char16_t low = hex4(p + 2);
                    if (!QChar::isLowSurrogate(low))
                        unusual();
                    text.append(QChar(low));
                    p += 6;
                }
                break;
            }
            default: text.append(QLatin1Char(kind)); break; // '"', '\\' or '/'
            }
            run = p;
        }
        text.append(QString::fromUtf8(run, end - run));
        return text;
    }

    // A text field: a string, or null for none.
    std::optional<QString> text()
    {
        if (null())
            return std::nullopt;
        return decode(string());
    }

    // A text field that many books repeat: one string for them all.
    std::optional<QString> sharedText()
    {
        // The table is keyed by the raw bytes in the body, so a repeated name costs one lookup and
        // a shared QString instead of a decode and an allocation.
        if (null())
            return std::nullopt;
        const RawString raw = string();
        // Names with escapes bypass the table and get a string of their own.
        if (raw.escaped)
            return decode(raw);
        if (const auto found = m_shared.find(raw.bytes); found != m_shared.end())
            return found->second;
        QString text = decode(raw);
        // Once the table is full, names already in it are still found; new ones are decoded each
        // time.
        if (m_shared.size() < kMaxShared)
            m_shared.emplace(raw.bytes, text);
        return text;
    }

    // A number token with at most kMaxDigits digits each side of its point
    // and no exponent; gives whether it had a fraction.
    bool number(qint64* integer = nullptr)
    {
        // Throws at the end of the input, so the first byte can be read below.
        next();
        bool negative = false;
        if (*m_p == '-') {
            negative = true;
            ++m_p;
        }
        const char* digits = m_p;
        qint64 value = 0;
        // Digits past the bound are only counted: the value would overflow.
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            if (m_p - digits < kMaxDigits)
                value = value * 10 + (*m_p - '0');
            ++m_p;
        }
        const auto count = m_p - digits;
        // Refuses a lone minus sign, more than 15 digits and leading zeros such as "007"; "0" and
        // "0.5" pass.
        if (count == 0 || count > kMaxDigits || (count > 1 && *digits == '0'))
            unusual();
        bool fraction = false;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            const char* decimals = m_p;
            // Digits after the point are checked and counted but not kept.
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == decimals || m_p - decimals > kMaxDigits)
                unusual();
            fraction = true;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E'))
            unusual();
        // For "-12.5" this stores -12 and the return value is true, so a caller wanting a whole
        // number must look at the result.
        if (integer)
            *integer = negative ? -value : value;
        return fraction;
    }

    // An integer field: a whole number, or null for none.
    qint64 integer()
    {
        if (null())
            return 0;
        qint64 value = 0;
        // The form decides, not the value: "3.0" has a fraction part and is refused too.
        if (number(&value))
            unusual();
        return value;
    }

    // A field only checked to be a number (or none).
    void checkNumber()
    {
        // A text or object here makes the reader give up, so a field of the wrong type is not
        // passed over silently.
        if (!null())
            number();
    }

    void skipValue(int depth)
    {
        // Bounds the recursion and with it the stack. The depth counts from the members of the
        // outer object, which are 1, so a value at level 64 is still read and one at 65 is not.
        if (depth > kMaxDepth)
            unusual();
        switch (next()) {
        case '{':
            object([&](std::string_view) { skipValue(depth + 1); });
            return;
        case '[':
            array([&] { skipValue(depth + 1); });
            return;
        case '"':
            string();
            return;
        case 't':
            if (!literal("true"))
                unusual();
            return;
        case 'f':
            if (!literal("false"))
                unusual();
            return;
        case 'n':
            if (!literal("null"))
                unusual();
            return;
        default:
            // Whatever starts with none of the characters above must be a number; a stray
            // character ends there with a digit count of 0.
            number();
        }
    }

    // The elements of an array, found by their commas and brackets outside
    // strings only: what lies between is read and checked element by
    // element, so the elements can be read on several threads.
    std::vector<Span> arrayElements()
    {
        expect('[');
        std::vector<Span> spans;
        if (next() == ']') {
            ++m_p;
            return spans;
        }
        const char* begin = m_p;
        // Counts levels inside the list only, and does not check that brackets match in kind; a
        // mismatch comes to light when the element is parsed.
        int depth = 0;
        bool inString = false;
        for (; m_p < m_end; ++m_p) {
            const char c = *m_p;
            if (inString) {
                if (c == '\\') {
                    // Steps over the escaped byte as well, so that an escaped quote does not end
                    // the string.
                    if (m_end - m_p < 2)
                        unusual();
                    ++m_p;
                } else if (c == '"') {
                    inString = false;
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // At depth 0 a closing bracket can only be that of the list itself, and it also
                // ends the last element.
                if (depth == 0) {
                    if (c != ']')
                        unusual();
                    spans.push_back({begin, m_p});
                    ++m_p;
                    return spans;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                // Only commas between elements cut. In "[{"a":1,"b":2},{}]" the first comma is at
                // depth 1 and stays inside its element, which gives two spans.
                spans.push_back({begin, m_p});
                begin = m_p + 1;
            }
        }
        // The input ended before the list was closed.
        unusual();
    }

    AudiobookSummary readSummary()
    {
        AudiobookSummary summary;
        bool book = false;
        bool library = false;
        bool series = false;
        // Members may come in any order. One that is missing or null leaves the default of the
        // record.
        object([&](std::string_view key) {
            if (key == "book") {
                once(book);
                if (!null())
                    summary.book = readBook();
            } else if (key == "library") {
                once(library);
                if (!null())
                    summary.libraryName = readLibraryName();
            } else if (key == "series") {
                once(series);
                if (!null())
                    readSeries(summary.series);
            } else {
                // Unknown members are skipped but still checked as JSON. The 3 is their true
                // level: the list is 1, its elements are 2 and their members 3, so the depth limit
                // holds for the answer as a whole.
                skipValue(3);
            }
        });
        return summary;
    }

    Audiobook readBook()
    {
        Audiobook book;
        // One bit for each known field, to catch a repeated key. A field added here needs a bit of
        // its own; 0 to 11 are taken.
        unsigned seen = 0;
        const auto first = [&seen](unsigned field) {
            if (seen & field)
                unusual();
            seen |= field;
        };
        object([&](std::string_view key) {
            if (key == "id") {
                first(1u << 0);
                book.id = text().value_or(QString());
            } else if (key == "library_id") {
                first(1u << 1);
                book.libraryId = sharedText().value_or(QString());
            } else if (key == "rel_path") {
                first(1u << 2);
                book.relPath = text().value_or(QString());
            } else if (key == "title") {
                first(1u << 3);
                // Unlike the other texts, a null title keeps the default of the record instead of
                // becoming empty.
                if (std::optional<QString> title = text())
                    book.title = std::move(*title);
            } else if (key == "author") {
                first(1u << 4);
                book.author = sharedText().value_or(QString());
            } else if (key == "narrator") {
                first(1u << 5);
                book.narrator = sharedText().value_or(QString());
            } else if (key == "description") {
                first(1u << 6);
                book.description = text().value_or(QString());
            } else if (key == "chapter_count") {
                first(1u << 7);
                book.chapterCount = integer();
            } else if (key == "cover_source") {
                first(1u << 8);
                book.coverSource = text().value_or(QString());
            } else if (key == "skip_intro_ms") {
                first(1u << 9);
                book.skipIntroMs = integer();
            } else if (key == "skip_outro_ms") {
                first(1u << 10);
                book.skipOutroMs = integer();
            } else if (key == "total_duration_ms") {
                first(1u << 11);
                // Not stored, but it must still be a number or null.
                checkNumber();
            } else if (key == "skipIntroMs" || key == "skipOutroMs") {
                // These spellings are left to the general reader; skipping them as unknown would
                // lose their values without notice.
                unusual();
            } else {
                skipValue(4);
            }
        });
        return book;
    }

    QString readLibraryName()
    {
        QString name;
        bool seen = false;
        object([&](std::string_view key) {
            if (key != "name") {
                skipValue(4);
                return;
            }
            once(seen);
            // Books of one library repeat its name, so it goes through the shared table.
            name = sharedText().value_or(QString());
        });
        return name;
    }

    void readSeries(QList<AudiobookSeries>& series)
    {
        array([&] {
            // A null entry is refused here, although a null in place of the whole list was
            // accepted by the caller.
            if (next() != '{')
                unusual();
            AudiobookSeries one;
            bool title = false;
            bool index = false;
            object([&](std::string_view key) {
                if (key == "title") {
                    once(title);
                    one.title = text().value_or(QString());
                } else if (key == "series_index") {
                    once(index);
                    // Checked to be a number but not stored in the record.
                    checkNumber();
                } else {
                    skipValue(5);
                }
            });
            series.append(std::move(one));
        });
    }

    const char* m_p;
    const char* m_end;
    // Belongs to one reader, so threads need no lock. The keys point into the body, which must
    // outlive the reader.
    std::unordered_map<std::string_view, QString> m_shared;
};

} // namespace

std::optional<QList<AudiobookSummary>> readAudiobookBookListDirectly(QByteArrayView body)
{
    std::vector<Span> spans;
    try {
        // The reader is a temporary, but the spans point into the body and so remain valid after
        // it.
        spans = BookListReader(body).read();
    } catch (const Unusual&) {
        return std::nullopt;
    }
    // Filled with default records up front, so that each part can assign to its own places and the
    // list never grows while threads write.
    QList<AudiobookSummary> books(qsizetype(spans.size()));
    // Taken once, before any thread starts: data() may detach the list, while writing through the
    // pointer does not touch the list itself.
    AudiobookSummary* const out = books.data();
    // A long list is read in parts at once, each part on a thread of its own
    // with its own shared names.
    const auto threads = std::size_t(std::clamp(QThread::idealThreadCount(), 1, kMaxParts));
    // 999 books give 0, raised to 1 part; 2500 give 2; 10000 give 4 if the machine runs that many
    // threads.
    const std::size_t parts = std::clamp<std::size_t>(spans.size() / kBooksPerPart, 1, threads);
    const auto readPart = [&spans, out, parts](std::size_t part) {
        // The end of one part is the start of the next, so none is missed or read twice: 3001
        // books in 3 parts are cut at 1000 and 2000.
        const std::size_t from = spans.size() * part / parts;
        const std::size_t to = spans.size() * (part + 1) / parts;
        try {
            // The empty body is only a placeholder, as readSpans sets the bounds for each element.
            BookListReader({}).readSpans(spans.data() + from, spans.data() + to, out + from);
            return true;
        } catch (const Unusual&) {
            // A refusal becomes a result instead of an exception, so a failure in part 0 cannot
            // leave this function while other parts are still writing.
            return false;
        }
    };
    std::vector<QFuture<bool>> others;
    // Starts at 1 because part 0 runs on the calling thread; a short list therefore starts no
    // other.
    for (std::size_t part = 1; part < parts; ++part)
        others.push_back(QtConcurrent::run(readPart, part));
    // In the loop that follows, result() stands before `usual`, so that a failure already known
    // cannot short-circuit the wait for the remaining parts.
    bool usual = readPart(0);
    // Every part ends before the list goes: they write into it.
    for (QFuture<bool>& other : others)
        usual = other.result() && usual;
    // One refused book drops the whole list, including the parts that were read well; the general
    // reader starts afresh.
    if (!usual)
        return std::nullopt;
    return books;
}

} // namespace velorune
