/*
 * Pins down how a request's URL is made from a base, a path and query parameters, and when two
 * URLs count as one origin. Qt Test calls each `_data` slot first and then runs the slot of the
 * same name once per row, so a case is added as a row and the body stays as it is. Joined URLs are
 * compared in their encoded form, while unusable bases are only checked to give an invalid QUrl.
 * No row touches the network.
 */
#include "core/network/http/http_request.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

using QueryList = QList<QPair<QString, QString>>;

class HttpRequestUrlTest : public QObject {
    Q_OBJECT

private slots:
    void joinsBaseAndPath_data()
    {
        // Column names and types must match the QFETCH lines of the test slot, since QFETCH looks
        // a column up by name at run time.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        QTest::newRow("base with a path prefix")
            << "http://h:1/app/velorune" << "/api/v1/x" << "http://h:1/app/velorune/api/v1/x";
        QTest::newRow("base with a trailing slash")
            << "http://h:1/app/velorune/" << "/api/v1/x" << "http://h:1/app/velorune/api/v1/x";
        QTest::newRow("path without a leading slash")
            << "http://h:1/app" << "api/v1/x" << "http://h:1/app/api/v1/x";
        QTest::newRow("base without a path") << "https://h" << "/healthz" << "https://h/healthz";
        QTest::newRow("empty path keeps the base") << "http://h:1/app/" << "" << "http://h:1/app";
        // Decoding %2F would turn the one segment "a%2Fb" into two and address another resource,
        // so the escape has to come through untouched.
        QTest::newRow("encoded slash stays in its segment")
            << "http://h/app" << "/api/v1/users/a%2Fb/password" << "http://h/app/api/v1/users/a%2Fb/password";
        QTest::newRow("absolute http path ignores the base")
            << "http://h:1/app" << "http://other:2/x?y=1" << "http://other:2/x?y=1";
        QTest::newRow("absolute https path ignores the base")
            << "http://h:1/app" << "https://other/x" << "https://other/x";
        QTest::newRow("the absolute test is case-sensitive")
            << "http://h:1/app" << "HTTP/x" << "http://h:1/app/HTTP/x";
        QTest::newRow("path carrying its own query")
            << "http://h/app" << "/search?q=a" << "http://h/app/search?q=a";
    }

    void joinsBaseAndPath()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        const QUrl url = joinRequestUrl(base, path);
        QVERIFY(url.isValid());
        // The encoded form shows escapes as they would be sent; a decoded one could hide the
        // difference between %2F and a slash. It is pure ASCII, so Latin-1 loses nothing.
        QCOMPARE(QString::fromLatin1(url.toEncoded()), expected);

        // The request's own url() has to agree with the free function, so every row covers both
        // ways to the URL.
        const HttpRequest request{.path = path, .baseUrl = base};
        QCOMPARE(request.url(), url);
    }

    void rejectsUnusableBases_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");

        QTest::newRow("no base") << "" << "/api/v1/x";
        // QUrl can read "h:1" as the scheme "h" with the path "1", so parsing without an error is
        // not enough to accept a base.
        QTest::newRow("base without a scheme") << "h:1" << "/x";
        QTest::newRow("base without a host") << "http://" << "/x";
    }

    void rejectsUnusableBases()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QVERIFY(!joinRequestUrl(base, path).isValid());
    }

    void encodesQueryParameters_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QueryList>("query");
        QTest::addColumn<QString>("expected");

        QTest::newRow("order and repeats kept")
            << "/x" << QueryList{{"b", "2"}, {"a", "1"}, {"b", "3"}} << "http://h/app/x?b=2&a=1&b=3";
        // Space becomes %20 and a literal plus %2B, because many servers read a bare plus in a
        // query as a space. An unescaped & or = would split the one value into several parameters.
        QTest::newRow("reserved characters encoded")
            << "/x" << QueryList{{"q", "a b+c&d=e/f?"}} << "http://h/app/x?q=a%20b%2Bc%26d%3De%2Ff%3F";
        // é is the UTF-8 bytes C3 A9 and 中 is E4 B8 AD, each byte escaped on its own.
        QTest::newRow("non-ASCII as UTF-8") << "/x" << QueryList{{"name", "é中"}}
                                            << "http://h/app/x?name=%C3%A9%E4%B8%AD";
        QTest::newRow("key encoded too") << "/x" << QueryList{{"a b", ""}} << "http://h/app/x?a%20b=";
        QTest::newRow("appended to the path's query")
            << "/x?keep=1" << QueryList{{"more", "2"}} << "http://h/app/x?keep=1&more=2";
        QTest::newRow("unreserved characters stay") << "/x" << QueryList{{"v", "a-b_c.d~e"}}
                                                    << "http://h/app/x?v=a-b_c.d~e";
    }

    void encodesQueryParameters()
    {
        QFETCH(QString, path);
        // The QueryList alias keeps the comma of the pair type out of the macro's argument list.
        QFETCH(QueryList, query);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromLatin1(joinRequestUrl(QStringLiteral("http://h/app"), path, query).toEncoded()),
                 expected);
    }

    // The one rule the shared client, its interceptor and the media token
    // follow for where credentials may go.
    void sameOriginRule_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");

        QTest::newRow("path, query and user info do not matter")
            << "http://h:8080/app?x=1" << "http://user@h:8080/other" << true;
        QTest::newRow("scheme in any case") << "HTTPS://h/x" << "https://h/y" << true;
        QTest::newRow("host in any case") << "http://Music.Example/x" << "http://music.example/y" << true;
        QTest::newRow("default http port") << "http://h/x" << "http://h:80/y" << true;
        QTest::newRow("default https port") << "https://h:443/x" << "https://h/y" << true;
        QTest::newRow("other scheme") << "http://h/x" << "https://h/x" << false;
        // Both sides come to port 80, the first by name and the second by default, so only the
        // scheme tells them apart.
        QTest::newRow("https on port 80 is not http") << "https://h:80/x" << "http://h/x" << false;
        QTest::newRow("other port") << "http://h:8080/x" << "http://h:8081/x" << false;
        // The second host begins with the first, which a comparison by prefix would let through.
        QTest::newRow("other host") << "http://h/x" << "http://h.evil/x" << false;
        // From here on most rows pair a URL with itself and still expect false: without a scheme
        // and host there is no origin to share, and equal text does not make one.
        QTest::newRow("no host") << "file:///etc/passwd" << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "/api/v1/x" << "/api/v1/x" << false;
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("invalid") << "http://[bad/x" << "http://[bad/x" << false;
    }

    void sameOriginRule()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(sameOrigin(QUrl(a), QUrl(b)), same);
        // The rule must be symmetric, so each row is asked in both orders.
        QCOMPARE(sameOrigin(QUrl(b), QUrl(a)), same);
    }
};

#include "http_request_url_test.moc"
VELORUNE_TEST_CLASS(HttpRequestUrlTest)
