// The book list read straight from the answer's bytes: where it reads an
// answer, the books are the general reader's; where the answer leaves the
// usual form, it leaves it to the general reader.

#include "core/network/http/http_response.h"
#include "core/util/errors.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/data/audiobook_book_list_reader.h"
#include "features/audiobooks/domain/audiobook_records.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// The general reader as the client has it; none when it rejects the answer.
std::optional<QList<AudiobookSummary>> readGenerally(const QByteArray& body)
{
    try {
        // Follows the general path step by step: decode the bytes as JSON, take the map, read its
        // "books" records. Its result is what the direct reader is measured against.
        const HttpResponseData data = decodeResponseBody(body, QStringLiteral("application/json"), HttpResponseType::json);
        // get_if gives null when the decoded data holds another kind of value. An undefined JSON
        // value then goes on to audiobookMapBody().
        const QJsonValue* json = std::get_if<QJsonValue>(&data);
        const QJsonObject map = audiobookMapBody(json ? *json : QJsonValue(QJsonValue::Undefined));
        return readAudiobookRecords<AudiobookSummary>(map.value(QStringLiteral("books")), u"books");
    } catch (const AppException&) {
        // Only AppException counts as a rejection. Any other exception leaves this helper and
        // fails the test.
        return std::nullopt;
    }
}

// One book with its library and series filled in. usualBookFields() compares these values
// literally, so a change here needs one there too.
const char* const kUsualBook = R"({"book": {"author": "Ann", "chapter_count": 4, "cover_source": "embedded:1",
  "description": "Three chapters.", "id": "ab-1", "library_id": "ab1", "narrator": "Ned", "rel_path": "books/ab-1",
  "skip_intro_ms": 300, "skip_outro_ms": 0, "title": "The Long Road", "total_duration_ms": 13000},
  "library": {"id": "ab1", "name": "有声书"}, "series": [{"id": "s1", "series_index": 1.5, "title": "Roads"}]})";

QByteArray listOf(std::initializer_list<const char*> books)
{
    // Puts ready JSON texts into the "books" list, with a comma before each but the first. The
    // texts are not checked, so a test can pass in broken ones; no books at all give an empty
    // list.
    QByteArray body = R"({"books": [)";
    bool first = true;
    for (const char* book : books) {
        if (!first)
            body += ',';
        body += book;
        first = false;
    }
    return body + "]}";
}

// A list long enough to be read in parts: every book other, its title
// holding what ends an element outside a string (commas, brackets, an
// escaped quote); `fault` replaces the book at that place (-1: none).
QByteArray longList(int count, int fault = -1, const QByteArray& faulty = {})
{
    // There is a key before the list and one after it, the latter with a "]" inside a string, so
    // the end of the list cannot be found by looking for the first or last bracket.
    QByteArray body = "{\"total\": 1, \"books\": [";
    for (int i = 0; i < count; ++i) {
        // Every seventh separator, before books 7, 14 and so on, also has a line break and a
        // space, so the bytes between two books are not the same everywhere.
        if (i > 0)
            body += i % 7 == 0 ? ",\n " : ",";
        // The comma is already written, so the faulty text takes exactly one book's place and its
        // neighbours stay as they are.
        if (i == fault) {
            body += faulty;
            continue;
        }
        // The title of book 5 reads as: Part 5, [of] {all} "x" \. The escaped backslash stands
        // right before the closing quote, so a reader that looks back just one character would
        // miss the string's end.
        body += "{\"book\": {\"id\": \"b" + QByteArray::number(i) + "\", \"title\": \"Part " + QByteArray::number(i)
                + ", [of] {all} \\\"x\\\" \\\\\", \"author\": \"Author " + QByteArray::number(i % 13)
                + "\"}, \"library\": {\"name\": \"L\"}, \"series\": [{\"title\": \"S, ]\"}]}";
    }
    return body + "], \"after\": [1, {\"x\": \"]\"}]}";
}

} // namespace

class AudiobookBookListReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheUsualFormAsTheGeneralReader_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::newRow("a usual book") << listOf({kUsualBook}) << 1;
        QTest::newRow("no books key") << QByteArray("{}") << 0;
        QTest::newRow("books null") << QByteArray(R"({"books": null})") << 0;
        QTest::newRow("no books") << QByteArray(R"({"books": [], "total": 0})") << 0;
        // Three books in one answer: fields that are null, whole objects that are null, and an
        // object with nothing in it. Each still counts as a book.
        QTest::newRow("nulls and missing fields take the defaults")
            << listOf({R"({"book": {"title": null, "author": null, "chapter_count": null, "skip_intro_ms": null,
                 "total_duration_ms": null}, "library": {"name": null}, "series": [{"title": null}]})",
                       R"({"book": null, "library": null, "series": null})", "{}"})
            << 3;
        QTest::newRow("escapes")
            << listOf({"{\"book\": {\"title\": \"A \\\"quoted\\\" \\\\ path\\/x\\n\\t\\b\\f\\r\", \"author\": \"Ren\\u00e9e \\u6709\\u58f0\", "
                 "\"narrator\": \"\\ud83d\\ude00 and \\u0000\"}}"})
            << 1;
        QTest::newRow("UTF-8 as it is") << listOf({"{\"book\": {\"title\": \"有声书 é \xf0\x9f\x98\x80\"}}"}) << 1;
        // Unknown keys have to be skipped with their whole value, nested lists and objects
        // included, and the known keys after them still have to be read.
        QTest::newRow("unknown keys of every kind")
            << listOf({R"({"extra": {"a": [1, -2.25, 0, true, false, null, "x", {}, []]}, "book": {"tags": ["a"],
                 "title": "T", "more": {"deep": [[[]]]}}, "library": {"other": 1, "name": "L"}, "series": [{"x": "y"}]})"})
            << 1;
        QTest::newRow("whitespace everywhere")
            << QByteArray(" \r\n\t{ \"books\" : [ { \"book\" : { \"id\" : \"b\" , \"chapter_count\" : -3 } } ] } \n")
            << 1;
        QTest::newRow("a book with the same names as another") << listOf({kUsualBook, kUsualBook}) << 2;
        QTest::newRow("commas and brackets inside strings")
            << listOf({"{\"book\": {\"title\": \"a, b]}\", \"author\": \"\\\"],[{\\\\\"}, "
                       "\"x\": [\"],\", {\"}\": \"[\"}]}",
                       "{}"})
            << 2;
    }

    // A long list is read in parts at once: the books keep their order
    // across the parts, and a book out of the usual form in any part leaves
    // the whole answer to the general reader.
    void aLongListReadInPartsIsTheGeneralReadersList_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QByteArray>("faulty");
        // Has to equal the count in the test function, because the rows place their faults by it:
        // 4499 is the last book, 2250 and 2251 lie in the middle.
        const int count = 4500;
        QTest::newRow("no fault") << -1 << QByteArray();
        QTest::newRow("a key twice in the first part") << 3 << QByteArray(R"({"book": {"id": "a", "id": "b"}})");
        QTest::newRow("a number in the last part") << count - 1 << QByteArray("7");
        // Only a space between two commas, so the list has a gap where a book should be.
        QTest::newRow("an empty element in a middle part") << count / 2 << QByteArray(" ");
        // The extra "]" comes inside a book, where a scan that only counts brackets could take it
        // for the end of the list.
        QTest::newRow("a bracket too many in a middle part") << count / 2 + 1 << QByteArray(R"({"book": {}]})");
    }

    void aLongListReadInPartsIsTheGeneralReadersList()
    {
        QFETCH(int, fault);
        QFETCH(QByteArray, faulty);
        const int count = 4500;
        const QByteArray body = longList(count, fault, faulty);
        const std::optional<QList<AudiobookSummary>> direct = readAudiobookBookListDirectly(body);
        // With a fault just the refusal is checked. The general reader may read such an answer or
        // reject it, so there is nothing to compare.
        if (fault >= 0) {
            QVERIFY(!direct);
            return;
        }
        QVERIFY(direct);
        QCOMPARE(direct->size(), count);
        const std::optional<QList<AudiobookSummary>> general = readGenerally(body);
        QVERIFY(general);
        // Compares every book in order, so parts put together in the wrong order would show even
        // with the right number of books.
        QVERIFY(*direct == *general);
        // Checked against a fixed text as well: an error common to both readers would pass the
        // comparison above.
        QCOMPARE(direct->at(count - 1).book.title, QStringLiteral("Part 4499, [of] {all} \"x\" \\"));
    }

    void readsTheUsualFormAsTheGeneralReader()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        const std::optional<QList<AudiobookSummary>> direct = readAudiobookBookListDirectly(body);
        QVERIFY(direct);
        // The expected count comes from the row, so two readers that lose the same book do not
        // pass by agreeing with each other.
        QCOMPARE(direct->size(), count);
        const std::optional<QList<AudiobookSummary>> general = readGenerally(body);
        QVERIFY(general);
        QVERIFY(*direct == *general);
    }

    void usualBookFields()
    {
        // The values are fixed here and do not come from the general reader. The second, empty
        // book shows the default title.
        const std::optional<QList<AudiobookSummary>> books = readAudiobookBookListDirectly(listOf({kUsualBook, "{}"}));
        QVERIFY(books && books->size() == 2);
        const AudiobookSummary& first = books->at(0);
        QCOMPARE(first.book.id, QStringLiteral("ab-1"));
        QCOMPARE(first.book.title, QStringLiteral("The Long Road"));
        QCOMPARE(first.book.chapterCount, 4);
        QCOMPARE(first.book.skipIntroMs, 300);
        QCOMPARE(first.libraryName, QStringLiteral("有声书"));
        QCOMPARE(first.series.size(), 1);
        QCOMPARE(first.series.at(0).title, QStringLiteral("Roads"));
        QCOMPARE(books->at(1).book.title, QStringLiteral("未命名有声书"));
    }

    // Thousands of books by a few authors in a few libraries hold each name once.
    void repeatedNamesAreOneString()
    {
        const std::optional<QList<AudiobookSummary>> books = readAudiobookBookListDirectly(listOf({kUsualBook, kUsualBook}));
        QVERIFY(books && books->size() == 2);
        // Compares addresses, not text: equal pointers mean that both books share one string's
        // storage. Two equal strings stored separately would fail.
        QCOMPARE(books->at(0).book.author.constData(), books->at(1).book.author.constData());
        QCOMPARE(books->at(0).book.libraryId.constData(), books->at(1).book.libraryId.constData());
        QCOMPARE(books->at(0).libraryName.constData(), books->at(1).libraryName.constData());
    }

    void leavesOtherAnswersToTheGeneralReader_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Read by the general reader, in its own way.
        QTest::newRow("a title as a number") << listOf({R"({"book": {"title": 5}})"});
        QTest::newRow("a chapter count with a fraction") << listOf({R"({"book": {"chapter_count": 2.5}})"});
        QTest::newRow("a number with an exponent") << listOf({R"({"book": {"total_duration_ms": 1e3}})"});
        // This number is above 2^53 (9007199254740992) and odd, so a double, the usual form of a
        // JSON number, cannot hold it exactly.
        QTest::newRow("a number of many digits") << listOf({R"({"book": {"chapter_count": 12345678901234567}})"});
        // Twenty nines are more than even an unsigned 64-bit number can hold, which ends at
        // 18446744073709551615, so adding digit by digit would overflow.
        QTest::newRow("a number past a whole number's range")
            << listOf({R"({"book": {"id": "a", "duration_seconds": 99999999999999999999}})"});
        QTest::newRow("a negative number past the range")
            << listOf({R"({"book": {"chapter_count": -999999999999999999999999}})"});
        // The usual form writes this key as skip_intro_ms. Skipping the other spelling as an
        // unknown key would silently lose the value.
        QTest::newRow("the other spelling of a key") << listOf({R"({"book": {"skipIntroMs": 5}})"});
        QTest::newRow("a key twice") << listOf({R"({"book": {"title": "a", "title": "b"}})"});
        QTest::newRow("a book key twice") << listOf({R"({"book": {}, "book": {"title": "b"}})"});
        QTest::newRow("a key with an escape") << listOf({"{\"book\": {\"t\\u0069tle\": \"b\"}}"});
        QTest::newRow("an element that is not an object") << listOf({"1", kUsualBook});
        QTest::newRow("a series that is not an object") << listOf({R"({"series": ["Roads"]})"});
        QTest::newRow("a lone surrogate") << listOf({"{\"book\": {\"title\": \"\\ud800x\"}}"});
        // Rejected by the general reader.
        QTest::newRow("books not a list") << QByteArray(R"({"books": {}})");
        QTest::newRow("a library not an object") << listOf({R"({"library": "L"})"});
        QTest::newRow("a list at the top") << QByteArray("[]");
        QTest::newRow("nothing") << QByteArray("  ");
        QTest::newRow("more after the answer") << QByteArray(R"({"books": []} x)");
        // The last three characters are the closing brace of the book, the bracket of the list and
        // the brace of the answer.
        QTest::newRow("cut short") << listOf({kUsualBook}).chopped(3);
        QTest::newRow("a bad escape") << listOf({"{\"book\": {\"title\": \"\\x\"}}"});
        QTest::newRow("a control character") << listOf({"{\"book\": {\"title\": \"a\x01\"}}"});
        // The byte C3 starts a two-byte character, but 28 is an opening parenthesis and cannot
        // continue it.
        QTest::newRow("bad UTF-8") << listOf({"{\"book\": {\"title\": \"\xc3\x28\"}}"});
        // C0 AF is a slash spread over two bytes, which UTF-8 forbids; the next row encodes the
        // surrogate U+D800, which is forbidden too.
        QTest::newRow("an overlong UTF-8 form") << listOf({"{\"book\": {\"title\": \"\xc0\xaf\"}}"});
        QTest::newRow("an encoded surrogate") << listOf({"{\"book\": {\"title\": \"\xed\xa0\x80\"}}"});
        QTest::newRow("a leading zero") << listOf({R"({"book": {"chapter_count": 01}})"});
        QTest::newRow("a bare word") << listOf({R"({"book": {"extra": nul}})"});
        QTest::newRow("a missing comma") << listOf({R"({"book": {"id": "a" "title": "b"}})"});
        QTest::newRow("deep nesting") << QByteArray(R"({"x": )") + QByteArray(100, '[') + QByteArray(100, ']') + "}";
        // The temporary array lives until the whole expression ends, so the pointer stays valid
        // while listOf() copies the text.
        QTest::newRow("deep nesting in a book")
            << listOf({(QByteArray(R"({"x": )") + QByteArray(100, '[') + QByteArray(100, ']') + "}").constData()});
        QTest::newRow("a comma after the last book") << QByteArray(R"({"books": [{}, ]})");
        QTest::newRow("the list not closed") << QByteArray(R"({"books": [{}, {})");
        QTest::newRow("a list closed by a brace") << QByteArray(R"({"books": [{}}})");
        QTest::newRow("a string not closed in the list") << QByteArray("{\"books\": [{\"book\": {\"title\": \"a]}}");
        // The input ends right after a backslash, where a reader that skips the escaped character
        // unchecked would step past the end.
        QTest::newRow("an escape at the end") << QByteArray("{\"books\": [{\"x\": \"\\");
    }

    void leavesOtherAnswersToTheGeneralReader()
    {
        QFETCH(QByteArray, body);
        // No value is not the same as an empty list. An answer without books gives a list of size
        // 0 in the test above; here the reader must give no list at all, so that the general
        // reader decides.
        QVERIFY(!readAudiobookBookListDirectly(body));
    }
};

VELORUNE_TEST_CLASS(AudiobookBookListReaderTest)
#include "audiobook_book_list_reader_test.moc"
