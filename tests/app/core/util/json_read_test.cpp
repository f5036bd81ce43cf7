// Tolerant readers of server JSON: which alias wins, and what each reader
// makes of every JSON type.

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace velorune;

namespace {

// Parses a fixture that has to be a JSON object. A bad fixture stops the run with qFatal: object()
// on a failed or non-object document returns an empty object, and the readers would then report
// every key as missing instead of showing the typo.
QJsonObject object(const char* json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture %s", json);
    return document.object();
}

// The value of a one-element JSON array text: "[7.5]" -> 7.5.
QJsonValue value(const char* elementJson)
{
    QJsonParseError error{};
    // A JSON scalar is put inside an array because QJsonDocument holds only an array or an object
    // at its top. The text null therefore arrives as a Null value. An Undefined value cannot be
    // written this way, so the tests that need one build it directly.
    const QByteArray json = QByteArray("[") + elementJson + "]";
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s", elementJson);
    return document.array().at(0);
}

// Marks "no result" in the expected column of readInt_data, which can hold only a plain qint64. It
// is min() + 1 because min() itself is a real result there: -1e300 saturates to it.
constexpr qint64 kNoInt = std::numeric_limits<qint64>::min() + 1;

} // namespace

// Qt Test runs each slot here, and a slot with a matching _data slot once per row. Several slots
// bear the name of the function they test, such as readInt, and inside the class that name finds
// the slot first. Those calls need the velorune:: prefix, while readString or readStrictInt can go
// without it. Fixtures come in through object() and value(), so the readers see what Qt's parser
// really produces.
class JsonReadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstPresentAlias_data()
    {
        // Every row reads the keys "snake_key", "camelKey", "third" in that order.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("chosen"); // compact JSON of the chosen value; empty: none
        const auto row = [](const char* name, const char* json, const char* chosen) {
            QTest::newRow(name) << QString::fromUtf8(json) << QString::fromUtf8(chosen);
        };
        row("first wins", R"({"snake_key":1,"camelKey":2,"third":3})", "1");
        // A null is skipped like a missing key, so the search goes on to camelKey and finds 2.
        row("null is absent", R"({"snake_key":null,"camelKey":2})", "2");
        row("missing is absent", R"({"camelKey":2,"third":3})", "2");
        row("all null", R"({"snake_key":null,"camelKey":null,"third":null})", "");
        row("empty object", "{}", "");
        // The compact JSON of an empty string is two quote characters, so this row differs from
        // the rows whose chosen column is empty and which expect no value at all.
        row("empty string is present", R"({"snake_key":"","camelKey":"x"})", "\"\"");
        row("false is present", R"({"snake_key":false,"camelKey":true})", "false");
        row("zero is present", R"({"snake_key":0,"camelKey":5})", "0");
        row("empty array is present", R"({"snake_key":[],"camelKey":[1]})", "[]");
        // Snake_Key does not match snake_key, and camelKey is missing, so the search reaches the
        // last alias and gives 3.
        row("keys are case-sensitive", R"({"Snake_Key":1,"third":3})", "3");
        row("other keys ignored", R"({"snakeKey":1,"camel_key":2})", "");
    }

    void firstPresentAlias()
    {
        QFETCH(QString, json);
        QFETCH(QString, chosen);
        const std::optional<QJsonValue> found =
            firstPresent(object(json.toUtf8().constData()), {"snake_key", "camelKey", "third"});
        // The slot has to end here for rows without a result, since the lines below dereference
        // the optional.
        if (chosen.isEmpty()) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        // The found value is wrapped in an array to serialise it, and the brackets are then cut
        // off: [false] has 7 bytes, and mid(1, 5) leaves false. Comparing text checks the type
        // along with the value, so 0, false and an empty string cannot be confused.
        const QByteArray text = QJsonDocument(QJsonArray{*found}).toJson(QJsonDocument::Compact);
        QCOMPARE(QString::fromUtf8(text.mid(1, text.size() - 2)), chosen);
    }

    void chosenValueAloneIsConverted()
    {
        // The first present value decides even when it does not convert.
        const QJsonObject json = object(R"({"a":"abc","b":5,"c":null,"d":"7"})");
        // Key a is present, so it is chosen, and its text abc gives no integer. The 5 under b is
        // not tried as a fallback.
        QCOMPARE(velorune::readInt(json, {"a", "b"}), std::nullopt);
        // The null under c is passed over and the text 7 under d is converted, so b is not
        // reached.
        QCOMPARE(velorune::readInt(json, {"c", "d", "b"}), 7);
        // The same choice as for readInt above, but readCount turns the failed conversion into 0
        // instead of an empty optional.
        QCOMPARE(velorune::readCount(json, {"a", "b"}), 0);
        QCOMPARE(velorune::readText(json, {"c", "b"}), QStringLiteral("5"));
        QCOMPARE(velorune::readDouble(json, {"x", "d"}), 7.0);
    }

    void isJsonInt_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("isInt");
        QTest::newRow("integer") << "7" << true;
        QTest::newRow("negative integer") << "-3" << true;
        // This is 2^53 + 1, which a double cannot hold. It counts as an integer only if it is kept
        // as a 64-bit number from parsing onwards.
        QTest::newRow("beyond double precision") << "9007199254740993" << true;
        QTest::newRow("fraction") << "7.5" << false;
        // 1e20 is integral but larger than the qint64 maximum of about 9.22e18, so it stays a
        // double and is not reported as an integer.
        QTest::newRow("beyond 64 bits") << "1e20" << false;
        // Qt 6.4 stores integral numbers as integers whatever their spelling.
        QTest::newRow("integral with point") << "7.0" << true;
        QTest::newRow("integral exponent") << "1e3" << true;
        QTest::newRow("numeric text") << "\"7\"" << false;
        QTest::newRow("bool") << "true" << false;
        QTest::newRow("null") << "null" << false;
    }

    void isJsonInt()
    {
        QFETCH(QString, json);
        QFETCH(bool, isInt);
        QCOMPARE(velorune::isJsonInt(value(json.toUtf8().constData())), isInt);
    }

    void jsonValueText_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << "42" << "42";
        QTest::newRow("negative integer") << "-7" << "-7";
        // Going through a double would turn the last digit into 2, so integers have to be
        // formatted from their 64-bit value.
        QTest::newRow("large integer kept exact") << "9007199254740993" << "9007199254740993";
        QTest::newRow("fraction") << "7.5" << "7.5";
        QTest::newRow("tenth") << "0.1" << "0.1";
        // The number is written out in full, without an exponent, and the ending .0 marks it as a
        // double rather than an integer.
        QTest::newRow("integral double beyond 64 bits") << "1e20" << "100000000000000000000.0";
        QTest::newRow("true") << "true" << "true";
        QTest::newRow("false") << "false" << "false";
        QTest::newRow("null") << "null" << "null";
        QTest::newRow("string unchanged") << "\" a/b \"" << " a/b ";
        QTest::newRow("empty string") << "\"\"" << "";
        // Strings lose their quotes inside containers too, so this text is not JSON and cannot be
        // parsed back.
        QTest::newRow("array") << R"([1,"a",null,[true]])" << "[1, a, null, [true]]";
        // The members come out as a, b although the fixture has b first, because QJsonObject keeps
        // its keys sorted.
        QTest::newRow("object") << R"({"b":1,"a":[2.5]})" << "{a: [2.5], b: 1}";
    }

    void jsonValueText()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(velorune::jsonValueText(value(json.toUtf8().constData())), text);
    }

    void jsonValueTextOfMissingValue()
    {
        QCOMPARE(velorune::jsonValueText(QJsonValue(QJsonValue::Undefined)), QStringLiteral("null"));
        // Looking up a key that is not there gives an Undefined value, so this is the same case as
        // the line above, reached the way a caller would reach it.
        QCOMPARE(velorune::jsonValueText(QJsonObject().value(QStringLiteral("id"))), QStringLiteral("null"));
    }

    void readText()
    {
        QCOMPARE(velorune::readText(value("42")), QStringLiteral("42"));
        QCOMPARE(velorune::readText(value("\"x\"")), QStringLiteral("x"));
        QCOMPARE(velorune::readText(value("true")), QStringLiteral("true"));
        // This is where readText parts from jsonValueText: null and Undefined give no text at all,
        // not the word null.
        QCOMPARE(velorune::readText(value("null")), std::nullopt);
        QCOMPARE(velorune::readText(QJsonValue(QJsonValue::Undefined)), std::nullopt);
    }

    void readStringRejectsOtherTypes()
    {
        const QJsonObject json = object(R"({"title":"Song","artist":null,"album":5,"path":[],"url":false})");
        QCOMPARE(readString(json, {"title"}), QStringLiteral("Song"));
        QCOMPARE(readString(json, {"artist"}), std::nullopt);
        QCOMPARE(readString(json, {"missing"}), std::nullopt);
        // A null under the first alias is no type error; the search moves on to title.
        QCOMPARE(readString(json, {"artist", "title"}), QStringLiteral("Song"));
        for (const char* key : {"album", "path", "url"}) {
            try {
                (void)readString(json, {key});
                // Reaching this line means the call returned instead of throwing, which fails the
                // test for that key.
                QFAIL(qPrintable(QStringLiteral("no TypeError for %1").arg(QLatin1String(key))));
            } catch (const TypeError& error) {
                // The message must contain the key, so that a failure in a large server reply can
                // be traced to its field.
                QVERIFY2(error.message().contains(QLatin1String(key)), qPrintable(error.message()));
            }
        }
    }

    // The lenient readers: a string or nothing, never an error.
    void readStringValueIgnoresOtherTypes()
    {
        const QJsonObject json = object(R"({"title":" Song ","blank":" \t","artist":null,"album":5,"path":[]})");
        QCOMPARE(velorune::readStringValue(json.value("title")), QStringLiteral(" Song "));
        QCOMPARE(velorune::readStringValue(json.value("blank")), QStringLiteral(" \t"));
        // Blanks only decide whether the text counts as blank. A text that passes is returned with
        // its outer blanks, not trimmed.
        QCOMPARE(velorune::readNonBlankString(json.value("title")), QStringLiteral(" Song "));
        QCOMPARE(velorune::readNonBlankString(json.value("blank")), std::nullopt);
        // The keys cover null, a number, an array and an Undefined value from a failed lookup;
        // both readers give nothing for each of them.
        for (const char* key : {"artist", "album", "path", "missing"}) {
            QCOMPARE(velorune::readStringValue(json.value(QLatin1String(key))), std::nullopt);
            QCOMPARE(velorune::readNonBlankString(json.value(QLatin1String(key))), std::nullopt);
        }
    }

    void readInt_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("expected"); // kNoInt: none
        QTest::newRow("integer") << "42" << qint64(42);
        // A JSON number loses its fraction toward zero, so 215.7 becomes 215 and, in the next row,
        // -215.7 becomes -215 and not -216.
        QTest::newRow("fraction truncated") << "215.7" << qint64(215);
        QTest::newRow("negative fraction toward zero") << "-215.7" << qint64(-215);
        QTest::newRow("integral with point") << "240.0" << qint64(240);
        QTest::newRow("numeric text") << "\"240\"" << qint64(240);
        QTest::newRow("numeric text with blanks") << "\" 240 \"" << qint64(240);
        QTest::newRow("signed text") << "\"-12\"" << qint64(-12);
        // Text is held to a stricter rule than numbers: the number 215.7 is truncated, but text
        // with a decimal point is refused, even 2.0 in the next row. Outer blanks and a sign are
        // accepted.
        QTest::newRow("fraction text") << "\"240.9\"" << kNoInt;
        QTest::newRow("integral fraction text") << "\"2.0\"" << kNoInt;
        QTest::newRow("empty text") << "\"\"" << kNoInt;
        QTest::newRow("word") << "\"abc\"" << kNoInt;
        QTest::newRow("bool") << "true" << kNoInt;
        QTest::newRow("null") << "null" << kNoInt;
        QTest::newRow("array") << "[1]" << kNoInt;
        QTest::newRow("object") << R"({"a":1})" << kNoInt;
        // Converting a double outside the qint64 range is undefined behaviour in C++, so the
        // expected result is pinned to the nearest limit.
        QTest::newRow("huge saturates") << "1e300" << std::numeric_limits<qint64>::max();
        QTest::newRow("huge negative saturates") << "-1e300" << std::numeric_limits<qint64>::min();
    }

    void readInt()
    {
        QFETCH(QString, json);
        QFETCH(qint64, expected);
        const std::optional<qint64> read = velorune::readInt(value(json.toUtf8().constData()));
        if (expected == kNoInt)
            QCOMPARE(read, std::nullopt);
        else
            QCOMPARE(read, expected);
    }

    void readStrictIntAcceptsNumbersOnly()
    {
        // Strict refers to the type, not to the fraction: 5.9 is a JSON number and is truncated to
        // 5, whereas the text 5 throws. Null and Undefined count as absent and give an empty
        // optional.
        QCOMPARE(readStrictInt(value("5.9")), 5);
        QCOMPARE(readStrictInt(value("-5")), -5);
        QCOMPARE(readStrictInt(value("null")), std::nullopt);
        QCOMPARE(readStrictInt(QJsonValue(QJsonValue::Undefined)), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(TypeError, readStrictInt(value("\"5\""), u"track_count"));
        QVERIFY_THROWS_EXCEPTION(TypeError, readStrictInt(value("true")));
    }

    // The offline store's files: an integer is an integer, a record an
    // object, a list an array; anything else is refused, not repaired.
    void exactReadersRefuseOtherTypes()
    {
        QCOMPARE(readExactInt(value("-5")), -5);
        QCOMPARE(readExactInt(value("9007199254740993")), 9007199254740993LL);
        QCOMPARE(readExactInt(value("null")), std::nullopt);
        // The number 5.9 is refused here, where readStrictInt would return 5. In the same way 1e30
        // throws below, where readInt would saturate.
        QVERIFY_THROWS_EXCEPTION(TypeError, readExactInt(value("5.9"), u"bytes"));
        QVERIFY_THROWS_EXCEPTION(TypeError, readExactInt(value("1e30")));
        QVERIFY_THROWS_EXCEPTION(TypeError, readExactInt(value("\"5\"")));
        QCOMPARE(readStrictObject(value(R"({"a":1})"))->value(QStringLiteral("a")).toInt(), 1);
        // Absence is no error for the exact readers either. A missing record gives an empty
        // optional, and only a present value of another type throws.
        QCOMPARE(readStrictObject(QJsonValue(QJsonValue::Undefined)), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(TypeError, readStrictObject(value("[]")));
        QCOMPARE(readStrictArray(value("[1,2]"))->size(), 2);
        QVERIFY_THROWS_EXCEPTION(TypeError, readStrictArray(value("{}")));
    }

    // The audiobook readers: a list or a nested object of another type fails
    // the whole record; missing ones read as empty.
    void strictListsAndNestedObjects()
    {
        QCOMPARE(readStrictDouble(value("12.5")), 12.5);
        QCOMPARE(readStrictDouble(value("3")), 3.0);
        QCOMPARE(readStrictDouble(value("null")), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(TypeError, readStrictDouble(value("\"0.5\""), u"confidence"));
        // This check is only about whether it throws. The null under n is passed over and the
        // number under m is accepted; an object with none of the keys passes as well.
        checkStrictNumber(object(R"({"n":null,"m":7})"), {"n", "m"});
        checkStrictNumber(object(R"({})"), {"n"});
        QVERIFY_THROWS_EXCEPTION(TypeError, checkStrictNumber(object(R"({"n":"7"})"), {"n"}));

        // Elements that are not objects are dropped without an error, so five entries become two
        // and the object holding b moves from index 4 to index 1. Indexes in the result do not
        // match those in the JSON.
        const QList<QJsonObject> objects = readObjectList(value(R"([{"a":1},2,"x",null,{"b":2}])"));
        QCOMPARE(objects.size(), 2);
        QCOMPARE(objects.at(1).value(QStringLiteral("b")).toInt(), 2);
        QVERIFY(readObjectList(value("null")).isEmpty());
        QVERIFY(readObjectList(QJsonValue(QJsonValue::Undefined)).isEmpty());
        // The tolerance covers the elements only: a container that is not an array throws.
        QVERIFY_THROWS_EXCEPTION(TypeError, readObjectList(value("{}"), u"chapters"));

        // Unlike readObjectList, this reader keeps each of these elements and turns it into text,
        // including null, so the list keeps its length and order.
        QCOMPARE(readTextList(value(R"(["a",2,2.5,true,null])")),
                 QStringList({"a", "2", "2.5", "true", "null"}));
        QVERIFY(readTextList(value("null")).isEmpty());
        QVERIFY_THROWS_EXCEPTION(TypeError, readTextList(value("\"a\""), u"tags"));

        // A null gives an empty object here, not an empty optional as from readStrictObject, so
        // the caller cannot tell it from an empty object in the JSON.
        QVERIFY(readNestedObject(value("null")).isEmpty());
        QCOMPARE(readNestedObject(value(R"({"a":1})")).size(), 1);
        QVERIFY_THROWS_EXCEPTION(TypeError, readNestedObject(value("[]"), u"book"));
    }

    void readStrictBoolAcceptsBooleansOnly()
    {
        QCOMPARE(readStrictBool(value("true")), true);
        // An empty optional does not compare equal to false, so this line also proves that a real
        // false is told apart from an absent value.
        QCOMPARE(readStrictBool(value("false")), false);
        QCOMPARE(readStrictBool(value("null")), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(TypeError, readStrictBool(value("\"true\""), u"enabled"));
        QVERIFY_THROWS_EXCEPTION(TypeError, readStrictBool(value("1")));
        // The first key present and not null is the one judged.
        const QJsonObject json = object(R"({"a":null,"b":false,"c":"yes"})");
        QCOMPARE(readStrictBool(json, {"a", "b", "c"}), false);
        QCOMPARE(readStrictBool(json, {"missing"}), std::nullopt);
        // The null under a is skipped and the text under c is judged, so the call throws although
        // b further on holds a valid boolean.
        QVERIFY_THROWS_EXCEPTION(TypeError, readStrictBool(json, {"a", "c", "b"}));
        QCOMPARE(readStrictInt(object(R"({"a":null,"b":2.5})"), {"a", "b"}), 2);
    }

    void readCount()
    {
        const QJsonObject json = object(R"({"a":null,"b":"12","c":"x","d":3.9})");
        QCOMPARE(velorune::readCount(json, {"missing"}), 0);
        QCOMPARE(velorune::readCount(json, {"a", "b"}), 12);
        // The text x under c is the chosen value and does not convert, so the count is 0 and not
        // the 3 that d would give.
        QCOMPARE(velorune::readCount(json, {"c", "d"}), 0);
        QCOMPARE(velorune::readCount(json, {"d"}), 3);
    }

    void readDouble_data()
    {
        QTest::addColumn<QString>("json");
        // When valid is false, the expected column is only a filler and is not compared.
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("expected");
        QTest::newRow("fraction") << "1.5" << true << 1.5;
        QTest::newRow("integer") << "2" << true << 2.0;
        QTest::newRow("numeric text") << "\"2.5\"" << true << 2.5;
        QTest::newRow("numeric text with blanks") << "\" 3 \"" << true << 3.0;
        // Exponent notation is accepted in text, so 1e2 reads as 100.
        QTest::newRow("exponent text") << "\"1e2\"" << true << 100.0;
        QTest::newRow("word") << "\"abc\"" << false << 0.0;
        QTest::newRow("bool") << "true" << false << 0.0;
        QTest::newRow("null") << "null" << false << 0.0;
        QTest::newRow("array") << "[1.5]" << false << 0.0;
    }

    void readDouble()
    {
        QFETCH(QString, json);
        QFETCH(bool, valid);
        QFETCH(double, expected);
        const std::optional<double> read = velorune::readDouble(value(json.toUtf8().constData()));
        QCOMPARE(read.has_value(), valid);
        if (valid)
            QCOMPARE(*read, expected);
    }

    void readFlag_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("onlyTrue"); // isJsonTrue
        QTest::newRow("true") << "true" << true << true;
        QTest::newRow("false") << "false" << false << false;
        QTest::newRow("text true") << "\"true\"" << true << false;
        QTest::newRow("text TRUE") << "\"TRUE\"" << true << false;
        QTest::newRow("text True") << "\"True\"" << true << false;
        // The text is compared without trimming, though in any letter case. This differs from the
        // number readers, which accept outer blanks.
        QTest::newRow("text with blank") << "\" true\"" << false << false;
        QTest::newRow("text false") << "\"false\"" << false << false;
        QTest::newRow("text yes") << "\"yes\"" << false << false;
        // Only a JSON true or the text true sets the flag in these rows; the number 1 does not.
        QTest::newRow("number 1") << "1" << false << false;
        QTest::newRow("null") << "null" << false << false;
    }

    void readFlag()
    {
        QFETCH(QString, json);
        QFETCH(bool, flag);
        QFETCH(bool, onlyTrue);
        // One parsed value goes to both functions, so each row shows where they differ: the text
        // true sets readFlag but not isJsonTrue.
        const QJsonValue v = value(json.toUtf8().constData());
        QCOMPARE(velorune::readFlag(v), flag);
        QCOMPARE(isJsonTrue(v), onlyTrue);
    }

    void readDateTime()
    {
        const QJsonObject json = object(R"({"blank":"  ","added_at":" 2024-03-05T06:07:08Z ","n":5,"bad":"soon"})");
        // addedAt is missing, so the second alias is used, and its outer blanks do not prevent
        // parsing.
        const std::optional<QDateTime> added = velorune::readDateTime(json, {"addedAt", "added_at"});
        QVERIFY(added);
        // The ending Z means UTC. QDateTime compares moments in time, so reading the text as local
        // time would fail wherever the local offset is not zero.
        QCOMPARE(*added, QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC));
        QCOMPARE(velorune::readDateTime(json, {"blank"}), std::nullopt);
        // A number is not taken as a timestamp; it gives nothing, like blank or unreadable text.
        QCOMPARE(velorune::readDateTime(json, {"n"}), std::nullopt);
        QCOMPARE(velorune::readDateTime(json, {"bad"}), std::nullopt);
        QCOMPARE(velorune::readDateTime(json, {"missing"}), std::nullopt);
    }
};

#include "json_read_test.moc"
VELORUNE_TEST_CLASS(JsonReadTest)
