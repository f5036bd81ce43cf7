// Reading the text of a login QR code: the five forms, their order, and the
// failure texts the scanner and confirmation pages show.

#include "core/util/errors.h"
#include "features/auth/domain/qr_login_payload.h"
#include "support/test_registry.h"

#include <QTest>

namespace velorune {

// Readable QCOMPARE failures.
char* toString(const QRLoginPayload& payload)
{
    return QTest::toString(QStringLiteral("{serverUrl=%1, qrToken=%2, token=%3, username=%4, mobileLogin=%5}")
                               .arg(payload.serverUrl, payload.qrToken,
                                    payload.token.value_or(QStringLiteral("<none>")),
                                    payload.username.value_or(QStringLiteral("<none>")),
                                    payload.mobileLogin ? QStringLiteral("true") : QStringLiteral("false")));
}

} // namespace velorune

using namespace velorune;

// Lets QTest::addColumn and QFETCH carry the payload in a QVariant. It has to stand at global
// scope and ahead of those uses.
Q_DECLARE_METATYPE(velorune::QRLoginPayload)

namespace {

// The fixed "now" of the tables: the expiry times in the rows are chosen around
// 2025-03-01T12:00:00Z, so changing it changes which of them count as expired.
const QDateTime kNow(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

// These texts are compared in full, so a change of wording in the parser has to be made here too.
// This one is for text that is neither JSON nor an http or https address with a host.
const QString kNotValid = QStringLiteral("不是有效的 Velorune 二维码。");
// For text that is JSON but not an object with one of the known types.
const QString kNotLogin = QStringLiteral("不是 Velorune 登录二维码。");
// Differs from kLoginMissing only in the kind of token named: an authorisation token here, a login
// token there.
const QString kMobileMissing = QStringLiteral("二维码缺少服务器地址或授权令牌。");
const QString kMobileExpired = QStringLiteral("移动端登录二维码已过期。");
const QString kLoginMissing = QStringLiteral("二维码缺少服务器地址或登录令牌。");
const QString kLoginExpired = QStringLiteral("二维码登录请求已过期。");
const QString kServerMissing = QStringLiteral("二维码缺少服务器地址。");

// The builders leave the other fields at their defaults, so comparing with their result also
// checks that parse() filled in nothing else.
QRLoginPayload address(const QString& serverUrl)
{
    return QRLoginPayload{.serverUrl = serverUrl};
}

QRLoginPayload webLogin(const QString& serverUrl, const QString& qrToken)
{
    return QRLoginPayload{.serverUrl = serverUrl, .qrToken = qrToken};
}

// The one builder that sets mobileLogin; its token goes into token, while a web login's goes into
// qrToken.
QRLoginPayload mobile(const QString& serverUrl, const QString& token, std::optional<QString> username)
{
    return QRLoginPayload{.serverUrl = serverUrl, .token = token, .username = std::move(username), .mobileLogin = true};
}

// The failure text of parsing `text`; empty when it parsed.
QString failureOf(const QString& text, const QDateTime& now = kNow)
{
    // Only FormatError is turned into a text. Another exception type would leave this function and
    // fail the test instead of passing for a parse failure.
    try {
        QRLoginPayload::parse(text, now);
    } catch (const FormatError& error) {
        return error.message();
    }
    return {};
}

} // namespace

// The two tables run parse() against kNow, which keeps their results independent of the clock;
// only defaultsToTheCurrentTime leaves the time out. Success rows compare the whole payload and
// failure rows the exact message, so together they also fix the order in which parse() makes its
// checks.
class QrLoginPayloadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsEachForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRLoginPayload>("expected");

        // Form 1: a link to a QR login session.
        QTest::newRow("session url")
            << "https://music.example.com/api/v1/auth/qr/sessions/abc123"
            << webLogin("https://music.example.com", "abc123");
        // The path in front of the session path stays in the server address, as does the port;
        // query and fragment end up in neither the address nor the id.
        QTest::newRow("session url with base path, port, query and fragment")
            << "https://nas.example.com:5666/app/velorune/api/v1/auth/qr/sessions/abc?source=web&x=1#top"
            << webLogin("https://nas.example.com:5666/app/velorune", "abc");
        QTest::newRow("session url: the id ends at the next slash")
            << "http://192.168.1.10:8080/api/v1/auth/qr/sessions/abc/confirm"
            << webLogin("http://192.168.1.10:8080", "abc");
        // The id is cut before it is decoded. Decoding first would turn %2F into a slash and end
        // the id at "a".
        QTest::newRow("session url: the id is url-decoded")
            << "http://192.168.1.10:8080/api/v1/auth/qr/sessions/a%2Fb%20c%E4%B8%AD"
            << webLogin("http://192.168.1.10:8080", QStringLiteral("a/b c中"));
        QTest::newRow("session url: cut at the first session path")
            << "http://host/x/api/v1/auth/qr/sessions/one/api/v1/auth/qr/sessions/two"
            << webLogin("http://host/x", "one");
        QTest::newRow("session url: blanks around it")
            << "\n  https://music.example.com/api/v1/auth/qr/sessions/abc \t\n"
            << webLogin("https://music.example.com", "abc");
        // The session form is recognised by its path under any scheme here, whereas a plain
        // address must be http or https, as the ftp row among the failures shows.
        QTest::newRow("session url of another scheme")
            << "velorune://music.example.com/api/v1/auth/qr/sessions/abc"
            << webLogin("velorune://music.example.com", "abc");
        // Without an id the session path is just a path of a plain address.
        QTest::newRow("session path without an id is an address")
            << "https://music.example.com/api/v1/auth/qr/sessions/"
            << address("https://music.example.com/api/v1/auth/qr/sessions/");

        // Form 2: mobile login.
        QTest::newRow("mobile login")
            << R"({"type":"velorune-mobile-login","server_url":" http://192.168.1.10:8080 ","token":" tok-1 ","username":" alice ","expires_at":"2025-03-01T12:00:01Z"})"
            << mobile("http://192.168.1.10:8080", "tok-1", QStringLiteral("alice"));
        // An expiry that cannot be read counts as none, so the login is accepted instead of
        // refused.
        QTest::newRow("mobile login without user name and an unreadable expiry")
            << R"({"type":"velorune-mobile-login","server_url":"http://h:8080","token":"t","expires_at":"soon"})"
            << mobile("http://h:8080", "t", std::nullopt);
        // Taken as a Unix time, 1 would have expired long ago; that the row parses shows that
        // numbers are ignored.
        QTest::newRow("mobile login with a numeric expiry (not a date-time text)")
            << R"({"type":"velorune-mobile-login","server_url":"http://h:8080","token":"t","expires_at":1})"
            << mobile("http://h:8080", "t", std::nullopt);
        // 20:00:01 at +08:00 is 12:00:01Z, one second after kNow. Comparing the clock digits
        // without the offset would put it eight hours ahead.
        QTest::newRow("mobile login expiring one second from now in another zone")
            << R"({"type":"velorune-mobile-login","server_url":"http://h","token":"t","expires_at":"2025-03-01T20:00:01+08:00"})"
            << mobile("http://h", "t", std::nullopt);
        // The type alone picks the form: the extra qr_token is dropped and does not turn this into
        // a web login.
        QTest::newRow("mobile login also carrying a qr token")
            << R"({"type":"velorune-mobile-login","server_url":"http://h","token":"t","qr_token":"q"})"
            << mobile("http://h", "t", std::nullopt);

        // Form 3: web login request.
        QTest::newRow("velorune-login")
            << R"({"type":"velorune-login","server_url":"https://music.example.com","qr_token":"s-1","expires_at":"2025-03-01T12:05:00Z"})"
            << webLogin("https://music.example.com", "s-1");
        // Blanks around the type are removed before it is compared, and around the token before it
        // is kept; letter case, by contrast, has to match.
        QTest::newRow("velorune-auth with a padded type")
            << R"({"type":" velorune-auth ","server_url":"https://music.example.com","qr_token":" s-2 "})"
            << webLogin("https://music.example.com", "s-2");

        // Form 4: server address.
        QTest::newRow("velorune-server")
            << R"({"type":"velorune-server","server_url":"192.168.1.10:8080","qr_token":"ignored"})"
            << address("192.168.1.10:8080");
        // The address is taken as it stands: the type has already decided the form, so the session
        // path is not split off again.
        QTest::newRow("velorune-config holding a session url")
            << R"({"type":"velorune-config","server_url":"http://h/api/v1/auth/qr/sessions/x"})"
            << address("http://h/api/v1/auth/qr/sessions/x");

        // Form 5: a plain address.
        QTest::newRow("https address")
            << "https://music.example.com" << address("https://music.example.com");
        // The trailing slash is kept, so callers may receive addresses with or without one.
        QTest::newRow("http address with port and path")
            << "http://192.168.1.10:8080/velorune/" << address("http://192.168.1.10:8080/velorune/");
        QTest::newRow("address with a query")
            << "https://music.example.com/?lang=zh" << address("https://music.example.com/?lang=zh");
        // Scheme and host come back in lower case, so an expected value has to be written that
        // way.
        QTest::newRow("upper-case scheme and host")
            << "HTTPS://Music.Example.com" << address("https://music.example.com");
        QTest::newRow("IPv6 address") << "http://[fd00::1]:8080" << address("http://[fd00::1]:8080");
    }

    void readsEachForm()
    {
        QFETCH(QString, text);
        QFETCH(QRLoginPayload, expected);
        QCOMPARE(QRLoginPayload::parse(text, kNow), expected);
    }

    void failsWithItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure");

        // A plain address needs its scheme; unlike the server_url of a velorune-server code, a
        // bare host is not accepted.
        QTest::newRow("bare host") << "music.example.com" << kNotValid;
        QTest::newRow("host and port without scheme") << "192.168.1.10:8080" << kNotValid;
        QTest::newRow("ftp address") << "ftp://music.example.com" << kNotValid;
        QTest::newRow("scheme without host") << "http://" << kNotValid;
        QTest::newRow("empty") << "" << kNotValid;
        QTest::newRow("blank") << " \n\t" << kNotValid;
        // Text that fails to read as JSON is tried as an address next, and gets the general
        // message when that fails too.
        QTest::newRow("broken JSON") << R"({"type":"velorune-login")" << kNotValid;
        // Each number would be JSON by itself, as the "42" row shows, but the whole text must be
        // one value.
        QTest::newRow("two JSON values") << "1, 2" << kNotValid;

        // A valid array is refused at once; the object inside it is not looked at.
        QTest::newRow("JSON array") << R"([{"type":"velorune-login"}])" << kNotLogin;
        QTest::newRow("JSON number") << "42" << kNotLogin;
        // Read as JSON first, so a quoted address is not an address.
        QTest::newRow("JSON string holding an address") << R"("https://music.example.com")" << kNotLogin;
        QTest::newRow("no type") << R"({"server_url":"http://h","qr_token":"q"})" << kNotLogin;
        QTest::newRow("unknown type") << R"({"type":"velorune-other","server_url":"http://h"})" << kNotLogin;
        QTest::newRow("type in another case") << R"({"type":"Velorune-Login","server_url":"http://h","qr_token":"q"})"
                                              << kNotLogin;
        QTest::newRow("LAN authorisation type") << R"({"type":"velorune-authorize","id":"x"})" << kNotLogin;

        QTest::newRow("mobile: no token")
            << R"({"type":"velorune-mobile-login","server_url":"http://h"})" << kMobileMissing;
        // Blanks are removed before the check, so a blank value, a null and an absent key all
        // count as missing.
        QTest::newRow("mobile: blank server url")
            << R"({"type":"velorune-mobile-login","server_url":"  ","token":"t"})" << kMobileMissing;
        QTest::newRow("mobile: null token")
            << R"({"type":"velorune-mobile-login","server_url":"http://h","token":null})" << kMobileMissing;
        // The expiry has to be strictly later than now: 12:00:00Z equals kNow and is refused,
        // while 12:00:01Z in the table above is accepted.
        QTest::newRow("mobile: expires now")
            << R"({"type":"velorune-mobile-login","server_url":"http://h","token":"t","expires_at":"2025-03-01T12:00:00Z"})"
            << kMobileExpired;
        QTest::newRow("mobile: expires now, written in another zone")
            << R"({"type":"velorune-mobile-login","server_url":"http://h","token":"t","expires_at":"2025-03-01T20:00:00.000+08:00"})"
            << kMobileExpired;
        // A date without a time is a readable expiry too. Taken as midnight it is past in every
        // zone: even at UTC-12 it is 2025-02-28T12:00Z, a day before kNow.
        QTest::newRow("mobile: expired yesterday")
            << R"({"type":"velorune-mobile-login","server_url":"http://h","token":"t","expires_at":"2025-02-28"})"
            << kMobileExpired;
        // The code is long expired as well, so the message shows which check runs first.
        QTest::newRow("mobile: missing token reported before expiry")
            << R"({"type":"velorune-mobile-login","server_url":"http://h","expires_at":"2000-01-01T00:00:00Z"})"
            << kMobileMissing;

        QTest::newRow("login: no qr token")
            << R"({"type":"velorune-login","server_url":"http://h"})" << kLoginMissing;
        QTest::newRow("auth: no server url") << R"({"type":"velorune-auth","qr_token":"q"})" << kLoginMissing;
        QTest::newRow("login: expires now")
            << R"({"type":"velorune-login","server_url":"http://h","qr_token":"q","expires_at":"2025-03-01T12:00:00Z"})"
            << kLoginExpired;
        QTest::newRow("login: missing qr token reported before expiry")
            << R"({"type":"velorune-login","server_url":"http://h","qr_token":" ","expires_at":"2000-01-01T00:00:00Z"})"
            << kLoginMissing;

        // These types need no token, so their message names the server address only.
        QTest::newRow("config without server url") << R"({"type":"velorune-config"})" << kServerMissing;
        QTest::newRow("server with blank server url")
            << R"({"type":"velorune-server","server_url":" "})" << kServerMissing;
    }

    void failsWithItsText()
    {
        QFETCH(QString, text);
        QFETCH(QString, failure);
        QCOMPARE(failureOf(text), failure);
    }

    // A date-time without a zone is local time, as the server's other times are.
    void zonelessExpiryIsLocalTime()
    {
        // Writes the moment in the machine's own zone and leaves the zone out, so the test holds
        // wherever it runs. At UTC+8, kNow becomes 20:00:00; read as UTC that would lie eight
        // hours ahead and not be expired.
        const auto text = [](const QDateTime& expiry) {
            return QStringLiteral("{\"type\":\"velorune-login\",\"server_url\":\"http://h\",\"qr_token\":\"q\",\"expires_at\":\"%1\"}")
                .arg(expiry.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        };
        QCOMPARE(failureOf(text(kNow)), kLoginExpired);
        // One second later is enough to parse, which pins the local reading down to the second.
        QCOMPARE(failureOf(text(kNow.addSecs(1))), QString());
    }

    // Without a given time the current UTC time decides.
    void defaultsToTheCurrentTime()
    {
        const auto text = [](const QDateTime& expiry) {
            return QStringLiteral("{\"type\":\"velorune-mobile-login\",\"server_url\":\"http://h\",\"token\":\"t\",\"expires_at\":\"%1\"}")
                .arg(expiry.toUTC().toString(Qt::ISODate));
        };
        // The margins of a minute and an hour absorb the milliseconds that Qt::ISODate drops and
        // the time the test takes between this line and the parsing.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY_THROWS_EXCEPTION(FormatError, QRLoginPayload::parse(text(now.addSecs(-60))));
        QCOMPARE(QRLoginPayload::parse(text(now.addSecs(3600))).token, std::optional<QString>(QStringLiteral("t")));
    }
};

#include "qr_login_payload_test.moc"
VELORUNE_TEST_CLASS(QrLoginPayloadTest)
