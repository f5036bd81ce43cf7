// The ordered writer produces texts that are hashed and compared byte for
// byte: member order, escapes and number forms are all pinned.

#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace velorune;

// QTest::addColumn and QFETCH need a type known to Qt's meta-type system, and writesNumbers uses
// OrderedJsonValue as a column. The macro specialises a Qt template, so it has to stay at global
// scope.
Q_DECLARE_METATYPE(velorune::OrderedJsonValue)

class OrderedJsonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsMemberOrder()
    {
        // The keys are deliberately out of alphabetical order; a QJsonObject would write them as
        // a, b, m, z.
        const OrderedJsonObject json{{"z", 1}, {"a", "x"}, {"m", true}, {"b", nullptr}};
        QCOMPARE(json.toCompactJson(), QByteArray(R"({"z":1,"a":"x","m":true,"b":null})"));
    }

    void insertOfAnExistingKeyKeepsItsPlace()
    {
        OrderedJsonObject json;
        json.insert(QStringLiteral("first"), 1).insert(QStringLiteral("second"), 2);
        // Inserting an existing key replaces the value where it stands, even with another type, so
        // first stays ahead of second and the size stays 2.
        json.insert(QStringLiteral("first"), QStringLiteral("again"));
        QCOMPARE(json.toCompactJson(), QByteArray(R"({"first":"again","second":2})"));
        QCOMPARE(json.size(), 2);

        QVERIFY(json.remove(QStringLiteral("first")));
        QVERIFY(!json.remove(QStringLiteral("first")));
        // Once removed, a key has lost its place, so inserting it again puts it at the end.
        // Removing and inserting is therefore not the same as overwriting, and it changes the
        // bytes that get hashed.
        json.insert(QStringLiteral("first"), 3);
        QCOMPARE(json.toCompactJson(), QByteArray(R"({"second":2,"first":3})"));
        // A missing key reads as null, so value() alone does not tell it from a member stored as
        // null.
        QVERIFY(json.value(QStringLiteral("nothing")).isNull());
    }

    void escapesStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("slash not escaped") << QStringLiteral("http://a/b") << QByteArray("\"http://a/b\"");
        QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QByteArray("\"say \\\"hi\\\"\"");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("\"a\\\\b\"");
        QTest::newRow("short escapes") << QStringLiteral("\n\t\r\b\f") << QByteArray("\"\\n\\t\\r\\b\\f\"");
        // The length is given because the text starts with a NUL character, at which a view made
        // from the literal alone would end. Controls without a short escape take the four-digit
        // form with lower-case hex.
        QTest::newRow("other controls")
            << QStringView(u"\u0000\u0001\u001f", 3).toString() << QByteArray("\"\\u0000\\u0001\\u001f\"");
        // JSON demands escapes only for the quote, the backslash and characters below 0x20, so
        // 0x7f is written as it is.
        QTest::newRow("delete kept") << QStringLiteral("\x7f") << QByteArray("\"\x7f\"");
        QTest::newRow("chinese as utf-8") << QStringView(u"中文").toString() << QByteArray("\"\xE4\xB8\xAD\xE6\x96\x87\"");
        QTest::newRow("emoji as utf-8") << QStringView(u"\U0001F600").toString() << QByteArray("\"\xF0\x9F\x98\x80\"");
        QTest::newRow("line separator kept") << QStringView(u"\u2028").toString() << QByteArray("\"\xE2\x80\xA8\"");
        QTest::newRow("html characters kept") << QStringLiteral("<a href='x'>&</a>")
                                              << QByteArray(R"("<a href='x'>&</a>")");
        // Half of a surrogate pair has no UTF-8 form, so it is written as an escape. This keeps
        // the output valid UTF-8 without losing the character.
        QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + QLatin1Char('x')
                                             << QByteArray("\"\\ud800x\"");
        QTest::newRow("lone low surrogate") << QLatin1Char('x') + QString(QChar(0xDC00))
                                            << QByteArray("\"x\\udc00\"");
        QTest::newRow("empty") << QString() << QByteArray(R"("")");
    }

    void escapesStrings()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        QCOMPARE(jsonStringLiteral(text), json);
        // The text serves as both key and value, which shows that member names go through the same
        // escaping as strings.
        const OrderedJsonObject object{{text, text}};
        QCOMPARE(object.toCompactJson(), "{" + json + ":" + json + "}");
    }

    void standardParsersReadTheTextBack()
    {
        const QString tricky = QStringView(u"a/b \"q\" \\ \n\t\u0001 中文 \U0001F600 \u2028 é").toString();
        const OrderedJsonObject object{{"k", tricky}, {"n", OrderedJsonArray{tricky}}};
        const QByteArray text = object.toCompactJson();
        // The rows above pin the bytes; this checks their meaning, by having Qt's own parser
        // recover the same characters from the text.
        const QJsonDocument document = QJsonDocument::fromJson(text);
        QVERIFY(document.isObject());
        QCOMPARE(document.object().value(QStringLiteral("k")).toString(), tricky);
        QCOMPARE(document.object().value(QStringLiteral("n")).toArray().at(0).toString(), tricky);
    }

    void writesNumbers_data()
    {
        QTest::addColumn<OrderedJsonValue>("value");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("zero") << OrderedJsonValue(0) << QByteArray("0");
        QTest::newRow("negative int") << OrderedJsonValue(-5) << QByteArray("-5");
        QTest::newRow("largest int64")
            << OrderedJsonValue(std::numeric_limits<qint64>::max()) << QByteArray("9223372036854775807");
        // This is the largest 32-bit unsigned value; if it passed through a signed int, it would
        // come out as -1.
        QTest::newRow("unsigned") << OrderedJsonValue(4294967295u) << QByteArray("4294967295");
        QTest::newRow("half") << OrderedJsonValue(0.5) << QByteArray("0.5");
        // The C++ type decides the form: the double 3.0 keeps its .0, while the int 3 would be
        // written as 3.
        QTest::newRow("integral double stays real") << OrderedJsonValue(3.0) << QByteArray("3.0");
        // The sum of these doubles is not exactly 0.3, and all 17 digits are needed to read the
        // same double back.
        QTest::newRow("shortest round trip") << OrderedJsonValue(0.1 + 0.2) << QByteArray("0.30000000000000004");
        // The exponent form is pinned too: a plus sign for large numbers, and no leading zero in
        // the 1.5e-7 of the next row.
        QTest::newRow("large double") << OrderedJsonValue(1e21) << QByteArray("1e+21");
        QTest::newRow("small double") << OrderedJsonValue(1.5e-7) << QByteArray("1.5e-7");
        // QJsonValue(3.0) is already the integer 3 in Qt 6.4.
        QTest::newRow("json integral double") << OrderedJsonValue(QJsonValue(3.0)) << QByteArray("3");
        QTest::newRow("json fraction") << OrderedJsonValue(QJsonValue(2.5)) << QByteArray("2.5");
        QTest::newRow("json integer") << OrderedJsonValue(QJsonValue(qint64(1) << 53)) << QByteArray("9007199254740992");
        QTest::newRow("bool") << OrderedJsonValue(false) << QByteArray("false");
        QTest::newRow("json undefined") << OrderedJsonValue(QJsonValue(QJsonValue::Undefined)) << QByteArray("null");
    }

    void writesNumbers()
    {
        QFETCH(OrderedJsonValue, value);
        QFETCH(QByteArray, json);
        QCOMPARE(value.toCompactJson(), json);
    }

    void rejectsNumbersJsonCannotHold()
    {
        // JSON has no notation for NaN or infinity, so they raise an error instead of being
        // written as null or as invalid text.
        QVERIFY_THROWS_EXCEPTION(ArgumentError,
                                 OrderedJsonValue(std::numeric_limits<double>::quiet_NaN()).toCompactJson());
        QVERIFY_THROWS_EXCEPTION(ArgumentError,
                                 OrderedJsonArray{1, std::numeric_limits<double>::infinity()}.toCompactJson());
        // Nothing is serialised here, so the constructor itself throws: 2^64 - 1 does not fit into
        // a qint64.
        QVERIFY_THROWS_EXCEPTION(RangeError, (void)OrderedJsonValue(std::numeric_limits<quint64>::max()));
    }

    void writesNestedValues()
    {
        QJsonObject sorted;
        sorted.insert(QStringLiteral("b"), 2);
        sorted.insert(QStringLiteral("a"), QJsonArray{1, QStringLiteral("x/y"), QJsonValue()});
        // Both kinds of container are mixed. The ordered ones keep the order written here, while
        // the QJsonObject under qt comes out sorted, a before b, although b was inserted first.
        // The expiry value is beyond 32 bits and must not be shortened.
        const OrderedJsonObject json{
            {"session", OrderedJsonObject{{"token", "t"}, {"expires", 1700000000000}}},
            {"ids", OrderedJsonArray{"b", "a", OrderedJsonArray{}, OrderedJsonObject{}}},
            {"qt", sorted},
            {"list", QJsonArray{true, 1.5}},
        };
        QCOMPARE(json.toCompactJson(),
                 QByteArray(R"({"session":{"token":"t","expires":1700000000000},"ids":["b","a",[],{}],)"
                            R"("qt":{"a":[1,"x/y",null],"b":2},"list":[true,1.5]})"));
        QCOMPARE(toCompactJson(QJsonValue(sorted)), QByteArray(R"({"a":[1,"x/y",null],"b":2})"));
    }

    void valuesAreIndependentCopies()
    {
        OrderedJsonObject inner{{"a", 1}};
        const OrderedJsonObject outer{{"inner", inner}};
        // The change comes after inner was put into outer and must not show up there; a shared
        // reference would alter a text that was already settled.
        inner.insert(QStringLiteral("b"), 2);
        QCOMPARE(outer.toCompactJson(), QByteArray(R"({"inner":{"a":1}})"));
    }
};

#include "ordered_json_test.moc"
VELORUNE_TEST_CLASS(OrderedJsonTest)
