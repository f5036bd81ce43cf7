/*
 * Checks how a response body becomes JSON, text or raw bytes, and how header fields are looked up
 * and changed. The type the caller asked for comes first; when that is JSON, the content type and
 * then the parse decide whether the result is JSON or falls back to text. Each row names the kind
 * of result it expects, and the test slot picks its assertions by that name. The header test
 * stands apart and works on one object step by step, so the order of its checks matters.
 */
#include "core/network/http/http_response.h"
#include "support/test_registry.h"

#include <QJsonObject>
#include <QTest>

using namespace velorune;


class HttpResponseDecodingTest : public QObject {
    Q_OBJECT

private slots:
    void decodesByTypeAndContentType_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<HttpResponseType>("type");
        // "null" is a kind of its own here, for a JSON null, which must not be mistaken for having
        // no JSON at all.
        QTest::addColumn<QString>("kind");      // json, text or bytes
        QTest::addColumn<QVariant>("expected"); // JSON as QVariant, or the text/bytes

        using T = HttpResponseType;
        QTest::newRow("json object") << QByteArray(R"({"status":"ok"})") << "application/json" << T::json
                                     << "json" << QVariant(QVariantMap{{"status", "ok"}});
        QTest::newRow("json with charset, any case")
            << QByteArray("[1,2]") << "Application/JSON; charset=utf-8" << T::json << "json"
            << QVariant(QVariantList{1, 2});
        QTest::newRow("problem+json") << QByteArray(R"({"error":"x"})") << "application/problem+json" << T::json
                                      << "json" << QVariant(QVariantMap{{"error", "x"}});
        QTest::newRow("json scalar") << QByteArray("\"abc\"") << "application/json" << T::json << "json"
                                     << QVariant(QStringLiteral("abc"));
        // The expected value is left empty because the "null" branch of the test never compares
        // it.
        QTest::newRow("json null") << QByteArray("null") << "application/json" << T::json << "null" << QVariant();
        QTest::newRow("plain text under json type")
            << QByteArray("invalid token") << "text/plain" << T::json << "text" << QVariant(QStringLiteral("invalid token"));
        // The content type decides, not the look of the body: this would parse, but text/html
        // keeps it as text.
        QTest::newRow("json-looking text without a json type")
            << QByteArray(R"({"a":1})") << "text/html" << T::json << "text" << QVariant(QStringLiteral(R"({"a":1})"));
        QTest::newRow("broken json kept as text")
            << QByteArray(R"({"a":)") << "application/json" << T::json << "text" << QVariant(QStringLiteral(R"({"a":)"));
        // Put between brackets, as one might do to parse a bare scalar, this body reads [1],[2],
        // which is two arrays. It has to stay text.
        QTest::newRow("two values are not one") << QByteArray("1],[2") << "application/json" << T::json << "text"
                                                << QVariant(QStringLiteral("1],[2"));
        // An empty body is not valid JSON, so it comes out as an empty string and not as null.
        QTest::newRow("empty json body") << QByteArray() << "application/json" << T::json << "text"
                                         << QVariant(QString());
        // The explicit length of 4 is needed because the data starts with a zero byte, at which
        // the plain string constructor would stop.
        QTest::newRow("bytes untouched") << QByteArray("\x00\x01{}", 4) << "application/json" << T::bytes << "bytes"
                                         << QVariant(QByteArray("\x00\x01{}", 4));
        // Asking for text overrides the JSON content type. The five bytes decode to four
        // characters, C3 A9 being the single é.
        QTest::newRow("text as UTF-8") << QByteArray("caf\xc3\xa9") << "application/json" << T::text << "text"
                                       << QVariant(QStringLiteral("café"));
    }

    void decodesByTypeAndContentType()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(HttpResponseType, type);
        QFETCH(QString, kind);
        QFETCH(QVariant, expected);

        const HttpResponse response{.data = decodeResponseBody(body, contentType, type)};
        if (kind == QLatin1String("null")) {
            QVERIFY(response.hasJson());
            QVERIFY(response.json().isNull());
        } else if (kind == QLatin1String("json")) {
            QVERIFY(response.hasJson());
            QCOMPARE(response.json().toVariant(), expected);
        } else if (kind == QLatin1String("text")) {
            QVERIFY(std::holds_alternative<QString>(response.data));
            QCOMPARE(response.text(), expected.toString());
            // Text answers json() with undefined, which callers can tell from the null that a real
            // JSON null gives.
            QVERIFY(response.json().isUndefined());
        } else {
            // Checking the alternative held, and not only the bytes, catches a body that was
            // decoded to text on the way.
            QVERIFY(std::holds_alternative<QByteArray>(response.data));
            QCOMPARE(response.bytes(), expected.toByteArray());
        }
    }

    void headersIgnoreCase()
    {
        HttpHeaders headers{{"Content-Type", "text/plain"}, {"X-Api-Token", "a"}};
        QVERIFY(headers.contains(QStringLiteral("content-type")));
        QCOMPARE(headers.value(QStringLiteral("CONTENT-TYPE")), QStringLiteral("text/plain"));

        // Setting a name that differs only in case replaces the value in place: still two fields,
        // the second keeping its first spelling "X-Api-Token" and now holding "b".
        headers.set(QStringLiteral("x-api-token"), QStringLiteral("b"));
        QCOMPARE(headers.size(), 2);
        // The extra parentheses stop the comma in the template arguments from splitting the macro
        // call.
        QCOMPARE(headers.fields().at(1), (QPair<QString, QString>("X-Api-Token", "b")));

        headers.remove(QStringLiteral("CONTENT-type"));
        QVERIFY(!headers.contains(QStringLiteral("Content-Type")));
        // The second argument is returned only when the field is absent, so this also confirms the
        // removal above.
        QCOMPARE(headers.value(QStringLiteral("Content-Type"), QStringLiteral("none")), QStringLiteral("none"));
    }
};

#include "http_response_decoding_test.moc"
VELORUNE_TEST_CLASS(HttpResponseDecodingTest)
