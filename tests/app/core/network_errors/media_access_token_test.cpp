/*
 * Checks how access tokens are chosen and which URLs may carry them. The token state is reached
 * through static calls and outlives a single test, so each test starts from a reset plus two known
 * endpoints. Tests set a session, then a media token, and read back the effective token, or pass a
 * URL to the append and refresh functions and compare the text that comes out. The data tables use
 * a null QString for "no value" and a blank string for "given but empty", and the test bodies turn
 * null into std::nullopt.
 */
#include "core/network/media_access_token.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// Gives the expected side of a comparison the same optional type as the getters, so a held value
// and std::nullopt can be checked alike.
std::optional<QString> text(const char* value)
{
    return QString::fromUtf8(value);
}

} // namespace

class MediaAccessTokenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and again before every data row, so rows cannot
    // pass tokens on to each other.
    void init()
    {
        MediaAccessToken::resetForTesting();
        // The configured server: "h" over plain HTTP and over HTTPS.
        MediaAccessToken::useServerEndpoints({QStringLiteral("http://h"), QStringLiteral("https://h/app")});
    }
    void cleanup() { MediaAccessToken::resetForTesting(); }

    void useSessionCleansAndHolds()
    {
        // Spaces around both values go, and so do all three trailing slashes, not just one.
        MediaAccessToken::useSession(QStringLiteral(" http://192.168.1.5:8080/// "), QStringLiteral(" sess "));
        QCOMPARE(MediaAccessToken::serverBaseUrl(), text("http://192.168.1.5:8080"));
        QCOMPARE(MediaAccessToken::sessionToken(), text("sess"));

        // A blank address and a null token both end up as no value, not as an empty string, and
        // replace the session held before.
        MediaAccessToken::useSession(QStringLiteral("  "), QString());
        QCOMPARE(MediaAccessToken::serverBaseUrl(), std::nullopt);
        QCOMPARE(MediaAccessToken::sessionToken(), std::nullopt);
    }

    void mediaTokenBelongsToItsSession()
    {
        MediaAccessToken::useSession(QStringLiteral("http://a"), QStringLiteral("s1"));
        MediaAccessToken::setMediaToken(QStringLiteral("m1"));
        QCOMPARE(MediaAccessToken::effectiveToken(), text("m1"));

        // The same session (written differently) keeps the media token.
        MediaAccessToken::useSession(QStringLiteral("http://a/"), QStringLiteral(" s1 "));
        QCOMPARE(MediaAccessToken::mediaToken(), text("m1"));

        // A new session token: the session token serves until a new media token arrives.
        MediaAccessToken::useSession(QStringLiteral("http://a"), QStringLiteral("s2"));
        QCOMPARE(MediaAccessToken::mediaToken(), std::nullopt);
        QCOMPARE(MediaAccessToken::effectiveToken(), text("s2"));

        // The session token stays s2 here and the server alone changes from a to b. That is enough
        // to drop m2, so a media token never follows the user to another server.
        MediaAccessToken::setMediaToken(QStringLiteral("m2"));
        MediaAccessToken::useSession(QStringLiteral("http://b"), QStringLiteral("s2"));
        QCOMPARE(MediaAccessToken::mediaToken(), std::nullopt);

        MediaAccessToken::setMediaToken(QStringLiteral("m3"));
        MediaAccessToken::clear();
        QCOMPARE(MediaAccessToken::mediaToken(), std::nullopt);
        QCOMPARE(MediaAccessToken::sessionToken(), std::nullopt);
        QCOMPARE(MediaAccessToken::serverBaseUrl(), std::nullopt);
        QCOMPARE(MediaAccessToken::effectiveToken(), std::nullopt);
    }

    // Qt Test pairs this with effectiveToken by the _data suffix. The order of preference is the
    // media token, then the session token, then none, with each trimmed before it is judged blank.
    void effectiveToken_data()
    {
        QTest::addColumn<QString>("media");    // null: none
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("expected"); // null: none
        QTest::newRow("media first") << " m " << "s" << "m";
        QTest::newRow("blank media falls to session") << "  " << " s " << "s";
        QTest::newRow("no media") << QString() << "s" << "s";
        QTest::newRow("nothing") << QString() << QString() << QString();
        QTest::newRow("blank media, no session") << " " << QString() << QString();
    }

    void effectiveToken()
    {
        QFETCH(QString, media);
        QFETCH(QString, session);
        QFETCH(QString, expected);
        MediaAccessToken::useSession(QStringLiteral("http://a"), session);
        // This has to come after useSession, since a changed session drops the media token. isNull
        // is false for a blank string, so the blank rows really hand over a blank token.
        MediaAccessToken::setMediaToken(media.isNull() ? std::nullopt : std::optional<QString>(media));
        QCOMPARE(MediaAccessToken::effectiveToken(),
                 expected.isNull() ? std::nullopt : std::optional<QString>(expected));
    }

    void append_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");     // null: the default (effective) token
        QTest::addColumn<QString>("effective"); // session token held meanwhile; null: none
        QTest::addColumn<QString>("expected");
        // A null QString, which append reads as "not given". An empty literal would not do, as
        // isNull is false for it.
        const QString none;
        QTest::newRow("added last") << "http://h/api/v1/tracks/1/stream?b=2&a=1" << "t" << none
                                    << "http://h/api/v1/tracks/1/stream?b=2&a=1&access_token=t";
        QTest::newRow("replaced in its place") << "http://h/x?a=1&access_token=old&b=2" << "new" << none
                                               << "http://h/x?a=1&access_token=new&b=2";
        // The last value wins but keeps the first one's place: a=1, b=2, a=3 becomes a=3, b=2.
        QTest::newRow("one value per name") << "http://h/x?a=1&b=2&a=3" << "t" << none
                                            << "http://h/x?a=3&b=2&access_token=t";
        // The inner space, slash and plus are percent-encoded. A bare plus in a query is read as a
        // space by many servers, which would alter the token.
        QTest::newRow("token trimmed and encoded") << "http://h/x" << " a b/c+d " << none
                                                   << "http://h/x?access_token=a%20b%2Fc%2Bd";
        QTest::newRow("other parameters keep their encoding") << "http://h/x?q=a%20b&p=%2F%26" << "t" << none
                                                              << "http://h/x?q=a%20b&p=%2F%26&access_token=t";
        QTest::newRow("default is the effective token") << "http://h/x?size=64" << none << "sess"
                                                        << "http://h/x?size=64&access_token=sess";
        QTest::newRow("no token removes the parameter") << "http://h/x?a=1&access_token=old" << none << none
                                                        << "http://h/x?a=1";
        QTest::newRow("no token, only parameter") << "http://h/x?access_token=old" << none << none << "http://h/x";
        // A blank token given explicitly does not fall back to the session token "sess"; it means
        // no token.
        QTest::newRow("explicit blank token removes") << "http://h/x?access_token=old" << " " << "sess"
                                                      << "http://h/x";
        // With nothing to remove the query is not rebuilt, so the repeated a survives, unlike in
        // the "one value per name" row.
        QTest::newRow("no token, nothing to remove") << "http://h/x?a=1&a=2" << none << none << "http://h/x?a=1&a=2";
        QTest::newRow("fragment kept") << "http://h/x#f" << "t" << none << "http://h/x?access_token=t#f";
        // Scheme and host match whatever their case, and port 80 equals the endpoint's unwritten
        // default. The port stays in the result.
        QTest::newRow("endpoint origin written otherwise") << "HTTP://H:80/x" << "t" << none
                                                           << "http://h:80/x?access_token=t";
        // Only the configured server's origins get a token, whoever gives it.
        QTest::newRow("another host gets no token") << "http://cdn.example/c.jpg" << "t" << "sess"
                                                    << "http://cdn.example/c.jpg";
        QTest::newRow("another host loses its token") << "http://cdn.example/c.jpg?a=1&access_token=old" << "t"
                                                      << "sess" << "http://cdn.example/c.jpg?a=1";
        QTest::newRow("another port") << "http://h:8080/x" << none << "sess" << "http://h:8080/x";
        QTest::newRow("the HTTPS endpoint") << "https://h/x" << none << "sess" << "https://h/x?access_token=sess";
        // Host and port equal those of the HTTPS endpoint, but the scheme differs, so the token is
        // not sent in plain text.
        QTest::newRow("plain HTTP on the HTTPS port") << "http://h:443/x" << none << "sess" << "http://h:443/x";
        QTest::newRow("relative URL gets none") << "/api/v1/tracks/7/stream" << "t" << none
                                                << "/api/v1/tracks/7/stream";
    }

    void append()
    {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(QString, effective);
        QFETCH(QString, expected);
        if (!effective.isNull())
            MediaAccessToken::useSession(QStringLiteral("http://h"), effective);
        const QUrl result = appendMediaAccessToken(
            QUrl(url), token.isNull() ? std::nullopt : std::optional<QString>(token));
        // Compared fully encoded, because the default text form of a QUrl may decode escapes such
        // as %20 and hide a difference.
        QCOMPARE(result.toString(QUrl::FullyEncoded), expected);
    }

    // Two things make a URL eligible here: a track's stream, artwork or lyrics path, or an
    // access_token parameter already present. Other text comes back as it was.
    void refresh_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("media");  // null: no token at all
        QTest::addColumn<QString>("expected");
        const QString none;
        QTest::newRow("stream gains the token") << "http://h/api/v1/tracks/7/stream" << "m"
                                                << "http://h/api/v1/tracks/7/stream?access_token=m";
        QTest::newRow("artwork token renewed") << "https://h/app/api/v1/tracks/7/artwork?size=256&access_token=old"
                                               << "m" << "https://h/app/api/v1/tracks/7/artwork?size=256&access_token=m";
        QTest::newRow("lyrics") << "http://h/api/v1/tracks/7/lyrics" << "m" << "http://h/api/v1/tracks/7/lyrics?access_token=m";
        QTest::newRow("encoded id kept") << "http://h/api/v1/tracks/a%2Fb/stream" << "m"
                                         << "http://h/api/v1/tracks/a%2Fb/stream?access_token=m";
        QTest::newRow("relative URL left without a token") << "/api/v1/tracks/7/artwork?size=64&access_token=old"
                                                           << "m" << "/api/v1/tracks/7/artwork?size=64";
        QTest::newRow("other track endpoint left alone") << "http://h/api/v1/tracks/7/details" << "m"
                                                         << "http://h/api/v1/tracks/7/details";
        QTest::newRow("other kind of URL left alone") << "http://h/covers/7.jpg" << "m" << "http://h/covers/7.jpg";
        QTest::newRow("book cover left alone") << "http://h/api/v1/books/7/cover" << "m"
                                               << "http://h/api/v1/books/7/cover";
        // The path is no track endpoint; the parameter it already carries is what gets it renewed.
        QTest::newRow("endpoint URL with the parameter renewed") << "https://h/app/covers/c.jpg?access_token=old"
                                                                 << "m" << "https://h/app/covers/c.jpg?access_token=m";
        QTest::newRow("another host's URL loses the parameter") << "http://cdn.example/c.jpg?access_token=old"
                                                                << "m" << "http://cdn.example/c.jpg";
        QTest::newRow("another host's stream gets none") << "http://cdn.example/api/v1/tracks/7/stream" << "m"
                                                         << "http://cdn.example/api/v1/tracks/7/stream";
        QTest::newRow("no token: parameter removed") << "http://h/api/v1/tracks/7/stream?access_token=old" << none
                                                     << "http://h/api/v1/tracks/7/stream";
        QTest::newRow("no token: stream unchanged") << "http://h/api/v1/tracks/7/stream" << none
                                                    << "http://h/api/v1/tracks/7/stream";
        QTest::newRow("unparsable text unchanged") << "http://[bad/api/v1/tracks/7/stream" << "m"
                                                   << "http://[bad/api/v1/tracks/7/stream";
        // Unlike append, which lowercases scheme and host through QUrl, an ineligible text is
        // returned character for character.
        QTest::newRow("text left exactly as given") << "HTTP://H/covers/a%20b.jpg" << "m" << "HTTP://H/covers/a%20b.jpg";
        QTest::newRow("empty text") << "" << "m" << "";
    }

    void refresh()
    {
        QFETCH(QString, url);
        QFETCH(QString, media);
        QFETCH(QString, expected);
        // For null rows no session is set either, otherwise its token would serve as the effective
        // one.
        if (!media.isNull()) {
            MediaAccessToken::useSession(QStringLiteral("http://h"), QStringLiteral("session"));
            MediaAccessToken::setMediaToken(media);
        }
        QCOMPARE(refreshMediaAccessTokenUrl(url), expected);
    }

    // Until a configuration is known (or once its client is gone) no origin
    // is the server's.
    void noConfiguredServerNoToken()
    {
        MediaAccessToken::useServerEndpoints({});
        MediaAccessToken::useSession(QStringLiteral("http://h"), QStringLiteral("sess"));
        // Even a token passed explicitly is withheld, and the old one is stripped, once the
        // endpoint list is empty.
        QCOMPARE(appendMediaAccessToken(QUrl(QStringLiteral("http://h/x?access_token=old")), QStringLiteral("t"))
                     .toString(QUrl::FullyEncoded),
                 QStringLiteral("http://h/x"));
        // Entries without a scheme and host yield no origin, so they must not match a real URL by
        // accident.
        MediaAccessToken::useServerEndpoints({QStringLiteral("not a url"), QString()});
        QVERIFY(!MediaAccessToken::isServerOrigin(QUrl(QStringLiteral("http://h/x"))));
    }
};

#include "media_access_token_test.moc"
VELORUNE_TEST_CLASS(MediaAccessTokenTest)
