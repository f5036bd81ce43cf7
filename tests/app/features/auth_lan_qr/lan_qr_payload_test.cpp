// The QR payload of the requesting device, the confirm code both devices
// show, and the checks of a callback against the open authorisation.

#include "core/util/errors.h"
#include "features/auth/domain/auth_lan_qr_payload.h"
#include "features/auth/domain/qr_authorization.h"
#include "support/test_registry.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

using namespace velorune;

// Checks the parts of the exchange that need no network, by passing the time in instead of reading
// a clock. Confirm codes are compared with fixed answers, QR texts are parsed and written back,
// and callback bodies go through the validator. Helpers start from one valid JSON object and
// change single members, so a row shows just what is wrong with it. Many rows break two things at
// once to pin down which failure is reported first, and that order is part of the behaviour under
// test.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// The fixed present in milliseconds since the epoch. Creation times are written relative to it, so
// rows one millisecond apart on either side of a limit give the same result on each run.
constexpr qint64 kNow = 1'700'000'000'000;

// The refusal texts are compared whole, as they are what the user gets to read. Changing a wording
// in the parser means changing it here too.
const QString kNotOurs = QStringLiteral("不是 Velorune 扫码登录二维码。");
const QString kMissingId = QStringLiteral("二维码缺少授权 ID 或挑战值。");
const QString kBadCallback = QStringLiteral("二维码中的局域网回调地址无效。");
const QString kMissingKey = QStringLiteral("二维码缺少临时公钥。");
const QString kExpired = QStringLiteral("二维码已过期，请在登录设备重新生成。");

// Leaves out created_at and device_name, the two members parse can do without. Expiry therefore
// plays no part in a row unless the row adds a creation time.
QJsonObject validPayload()
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("velorune-authorize")},
        {QStringLiteral("id"), QStringLiteral("auth-1")},
        {QStringLiteral("challenge"), QStringLiteral("Y2hhbGxlbmdl")},
        {QStringLiteral("callback_url"), QStringLiteral("http://192.168.1.5:48765/authorize")},
        {QStringLiteral("public_key"), QStringLiteral("cHVibGlj")},
    };
}

// An undefined value removes the member, any other value replaces or adds it. That keeps "missing"
// apart from "empty", which rows pass as a blank string. QJsonObject sorts its keys, so the text
// does not keep the order written above.
QString withMembers(std::initializer_list<std::pair<QString, QJsonValue>> changes)
{
    QJsonObject json = validPayload();
    for (const auto& [key, value] : changes) {
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
    }
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

} // namespace

class LanQrConfirmCodeTest : public QObject {
    Q_OBJECT

private slots:
    // Values computed apart from this code base (SHA-256 of tag + challenge
    // as lower-case hex, Jenkins one-at-a-time, low 30 bits, mod 900000).
    void knownAnswers_data()
    {
        // The challenge is hashed as text and not decoded from Base64 first, which is why plain
        // words serve as rows too. The empty row still gives two different codes, because the tag
        // in front of the challenge differs between the kinds.
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<QString>("standard");
        QTest::addColumn<QString>("photo");
        QTest::newRow("empty") << QString() << "763248" << "872783";
        QTest::newRow("ascii") << "abc" << "919307" << "227625";
        QTest::newRow("base64 challenge") << "q5Xb0XvGJ4g2m7S0bqz3Jr8cC1mH2sQ9yT6uV0wW1xY=" << "103742" << "319673";
        QTest::newRow("non-ascii hashed as UTF-8") << QStringLiteral("挑战") << "217461" << "156079";
    }
    void knownAnswers()
    {
        QFETCH(QString, challenge);
        QFETCH(QString, standard);
        QFETCH(QString, photo);
        QCOMPARE(confirmCodeForChallenge(challenge), standard);
        QCOMPARE(confirmCodeForPhotoChallenge(challenge), photo);
    }

    // Random challenges look for codes that come out too short, which a few fixed answers could
    // miss. A remainder of 900000 runs from 0 to 899999; moved up by 100000 it fills 100000 to
    // 999999, six digits without a leading zero.
    void everyCodeHasSixDigitsAndIsStable()
    {
        auto* random = QRandomGenerator::global();
        for (int i = 0; i < 500; ++i) {
            QByteArray bytes(32, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = char(random->bounded(256));
            const QString challenge = QString::fromLatin1(bytes.toBase64());
            const QString code = confirmCodeForChallenge(challenge);
            QCOMPARE(code.size(), 6);
            // toInt gives 0 for text that is no number, so this range also rules out anything but
            // digits. The code is printed on failure because the challenge is random and differs
            // on the next run.
            QVERIFY2(code.toInt() >= 100000 && code.toInt() <= 999999, qPrintable(code));
            QCOMPARE(confirmCodeForChallenge(challenge), code);
            QCOMPARE(confirmCodeForPhotoChallenge(challenge).size(), 6);
        }
    }
};

class AuthLanQrPayloadTest : public QObject {
    Q_OBJECT

private slots:
    // Rows whose name says "comes before" break two members and expect the message of the earlier
    // check. Together they fix the order: id and challenge, then callback, then public key, then
    // expiry.
    void parseRefusesWithTheTextToShow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("failure");

        QTest::newRow("not JSON") << "http://192.168.1.5/" << kNow << kNotOurs;
        QTest::newRow("JSON list") << "[1,2]" << kNow << kNotOurs;
        QTest::newRow("JSON text") << "\"velorune-authorize\"" << kNow << kNotOurs;
        QTest::newRow("no type") << withMembers({{"type", QJsonValue::Undefined}}) << kNow << kNotOurs;
        QTest::newRow("other type") << withMembers({{"type", "velorune-login"}}) << kNow << kNotOurs;
        QTest::newRow("type is case-sensitive") << withMembers({{"type", "Velorune-Authorize"}}) << kNow << kNotOurs;
        QTest::newRow("no id") << withMembers({{"id", QJsonValue::Undefined}}) << kNow << kMissingId;
        // Members are trimmed before they are tested for being empty, so blanks count as missing.
        // Id and challenge share one message.
        QTest::newRow("blank challenge") << withMembers({{"challenge", "  "}}) << kNow << kMissingId;
        QTest::newRow("no id comes before a bad callback")
            << withMembers({{"id", ""}, {"callback_url", ""}}) << kNow << kMissingId;
        QTest::newRow("no callback") << withMembers({{"callback_url", QJsonValue::Undefined}}) << kNow << kBadCallback;
        QTest::newRow("callback without host") << withMembers({{"callback_url", "/authorize"}}) << kNow << kBadCallback;
        QTest::newRow("callback not a URL") << withMembers({{"callback_url", "http://exa mple/authorize"}}) << kNow
                                           << kBadCallback;
        QTest::newRow("bad callback comes before no key")
            << withMembers({{"callback_url", "nothing"}, {"public_key", QJsonValue::Undefined}}) << kNow << kBadCallback;
        QTest::newRow("no public key") << withMembers({{"public_key", " "}}) << kNow << kMissingKey;
        // An age of 120,001 ms is the first that is refused; the row with 120,000 ms among the
        // accepted ones is the other side of the limit.
        QTest::newRow("one ms past the lifetime")
            << withMembers({{"created_at", kNow - 120'001}}) << kNow << kExpired;
        // Digits in a string are read as a time. Were they ignored, this payload would count as
        // having no creation time and be accepted, although it is 200,000 ms old.
        QTest::newRow("created_at as numeric text")
            << withMembers({{"created_at", QString::number(kNow - 200'000)}}) << kNow << kExpired;
        // A creation time of 1 lies decades before kNow, so the payload has certainly expired, and
        // still the missing key is what gets reported.
        QTest::newRow("no key comes before expiry")
            << withMembers({{"public_key", ""}, {"created_at", 1}}) << kNow << kMissingKey;
    }
    void parseRefusesWithTheTextToShow()
    {
        QFETCH(QString, text);
        QFETCH(qint64, now);
        QFETCH(QString, failure);
        // QFAIL returns from the test when parse accepts the text. An exception of another type is
        // not caught here, so it fails the row as well.
        try {
            AuthLanQrPayload::parse(text, now);
            QFAIL("parse accepted the text");
        } catch (const FormatError& error) {
            QCOMPARE(error.message(), failure);
        }
    }

    void parseAcceptsWithinTheLifetime_data()
    {
        QTest::addColumn<QString>("text");
        // The column type needs the metatype declaration at the top, because QTest::addColumn and
        // QFETCH go through Qt's type system.
        QTest::addColumn<std::optional<qint64>>("createdAt");

        // The lifetime includes its last millisecond here. The validator draws its line
        // differently and refuses from the expiry instant itself, so the two limits should not be
        // merged without care.
        QTest::newRow("exactly 120000 ms old") << withMembers({{"created_at", kNow - 120'000}})
                                               << std::optional<qint64>(kNow - 120'000);
        // A clock running ahead on the other device gives a negative age, here -3,600,000 ms,
        // which is below the limit and accepted. The time is kept as it was sent.
        QTest::newRow("made in the future") << withMembers({{"created_at", kNow + 3'600'000}})
                                            << std::optional<qint64>(kNow + 3'600'000);
        QTest::newRow("no creation time never expires") << withMembers({}) << std::optional<qint64>();
        // A creation time that cannot be used is treated as if it were absent, and such a payload
        // does not expire. The same goes for the fraction, zero and the negative number below;
        // taken as real times, those three would be long past the lifetime.
        QTest::newRow("unreadable creation time") << withMembers({{"created_at", "yesterday"}})
                                                  << std::optional<qint64>();
        QTest::newRow("fractional creation time") << withMembers({{"created_at", 12.5}}) << std::optional<qint64>();
        QTest::newRow("zero creation time") << withMembers({{"created_at", 0}}) << std::optional<qint64>();
        QTest::newRow("negative creation time") << withMembers({{"created_at", -5}}) << std::optional<qint64>();
    }
    void parseAcceptsWithinTheLifetime()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, createdAt);
        const AuthLanQrPayload payload = AuthLanQrPayload::parse(text, kNow);
        QCOMPARE(payload.createdAt, createdAt);
    }

    // Puts blanks around each text member and around the document, so a member that is not trimmed
    // shows up in the comparison. The type is the player kind, which is accepted but has no place
    // in the parsed payload.
    void parseTrimsAndReadsEveryMember()
    {
        const QString text = QStringLiteral("  {\"type\":\" velorune-player-authorize \",\"id\":\" auth-1 \","
                                            "\"challenge\":\" ch \",\"callback_url\":\" http://10.0.0.7:48765/authorize \","
                                            "\"public_key\":\" pk \",\"device_name\":\" Study PC \",\"created_at\":%1}\n")
                                 .arg(kNow);
        const AuthLanQrPayload payload = AuthLanQrPayload::parse(text, kNow);
        // The extra parentheses keep the commas of the initialiser from being read as further
        // arguments of the QCOMPARE macro.
        QCOMPARE(payload, (AuthLanQrPayload{
                              .id = QStringLiteral("auth-1"),
                              .challenge = QStringLiteral("ch"),
                              .callbackUrl = QStringLiteral("http://10.0.0.7:48765/authorize"),
                              .publicKey = QStringLiteral("pk"),
                              .deviceName = QStringLiteral("Study PC"),
                              .createdAt = kNow,
                          }));
        // A blank name is no name.
        QCOMPARE(AuthLanQrPayload::parse(withMembers({{"device_name", "  "}}), kNow).deviceName, std::nullopt);
    }

    // The kind is lost in parsing, so a payload read from a photo code is written out with the
    // standard type.
    void toJsonWritesTheStandardTypeInFixedOrder()
    {
        const AuthLanQrPayload photo = AuthLanQrPayload::parse(
            withMembers({{"type", "velorune-photo-authorize"}, {"device_name", "pc"}, {"created_at", kNow - 5}}), kNow);
        // 1699999999995 is kNow minus 5, the payload's own creation time. The time passed to
        // toJson is not used when the payload has one.
        QCOMPARE(photo.toJson(kNow).toCompactJson(),
                 QByteArray("{\"type\":\"velorune-authorize\",\"id\":\"auth-1\",\"challenge\":\"Y2hhbGxlbmdl\","
                            "\"callback_url\":\"http://192.168.1.5:48765/authorize\",\"public_key\":\"cHVibGlj\","
                            "\"device_name\":\"pc\",\"created_at\":1699999999995}"));

        // Without a creation time the map is stamped when it is taken.
        const AuthLanQrPayload plain = AuthLanQrPayload::parse(withMembers({}), kNow);
        // Here the passed time is used: kNow plus 7 gives 1700000000007. The absent device name is
        // left out altogether and not written as null.
        QCOMPARE(plain.toJson(kNow + 7).toCompactJson(),
                 QByteArray("{\"type\":\"velorune-authorize\",\"id\":\"auth-1\",\"challenge\":\"Y2hhbGxlbmdl\","
                            "\"callback_url\":\"http://192.168.1.5:48765/authorize\",\"public_key\":\"cHVibGlj\","
                            "\"created_at\":1700000000007}"));
        // Its own text reads back as the same payload.
        const AuthLanQrPayload again =
            AuthLanQrPayload::parse(QString::fromUtf8(photo.toJson(kNow).toCompactJson()), kNow);
        // Equality holds because the photo payload carried its own creation time. The plain one
        // would come back with the stamp it was given on writing and differ from the original.
        QCOMPARE(again, photo);
    }

    // Takes a raw JSON value, so a missing type or one that is no string yields false without the
    // caller checking first. Blanks around the text are forgiven, a difference in case is not.
    void isSupportedType_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("supported");
        QTest::newRow("standard") << QJsonValue("velorune-authorize") << true;
        QTest::newRow("photo") << QJsonValue("velorune-photo-authorize") << true;
        QTest::newRow("player") << QJsonValue("velorune-player-authorize") << true;
        QTest::newRow("trimmed") << QJsonValue(" velorune-authorize\t") << true;
        QTest::newRow("upper case") << QJsonValue("VELORUNE-AUTHORIZE") << false;
        QTest::newRow("login type") << QJsonValue("velorune-login") << false;
        QTest::newRow("null") << QJsonValue() << false;
        QTest::newRow("number") << QJsonValue(1) << false;
    }
    void isSupportedType()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, supported);
        QCOMPARE(AuthLanQrPayload::isSupportedType(value), supported);
    }
};

class QrAuthorizationValidatorTest : public QObject {
    Q_OBJECT

    static QDateTime expiry() { return QDateTime::fromMSecsSinceEpoch(kNow, Qt::UTC); }

    // The confirm code is computed from the same challenge the validator is built with, so the two
    // must be changed together. The envelope is a plain word: the validator asks only that it is
    // there, and decrypting it is not its task.
    static QJsonObject goodBody()
    {
        return QJsonObject{
            {QStringLiteral("id"), QStringLiteral("auth-1")},
            {QStringLiteral("challenge"), QStringLiteral("abc")},
            {QStringLiteral("confirm_code"), confirmCodeForChallenge(QStringLiteral("abc"))},
            {QStringLiteral("encrypted"), QStringLiteral("envelope")},
        };
    }

    // Same rule as withMembers, but it returns the object itself, because the validator works on a
    // body that is already parsed.
    static QJsonObject changed(std::initializer_list<std::pair<QString, QJsonValue>> changes)
    {
        QJsonObject body = goodBody();
        for (const auto& [key, value] : changes) {
            if (value.isUndefined())
                body.remove(key);
            else
                body.insert(key, value);
        }
        return body;
    }

private slots:
    // Each row breaks its own check and, where it can, every later one too:
    // the first check in the order wins.
    void firstFailingCheckIsReturned_data()
    {
        QTest::addColumn<QJsonObject>("body");
        // Milliseconds relative to the expiry: -1 is the last moment at which a callback passes, 0
        // is already too late.
        QTest::addColumn<qint64>("nowOffset");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("field");

        const QJsonValue gone = QJsonValue::Undefined;
        // An empty body would fail the later checks as well, yet the answer is 410, so time is
        // looked at before any member.
        QTest::newRow("expired at the expiry itself") << QJsonObject() << qint64(0) << 410 << "expired" << "";
        QTest::newRow("expired after") << goodBody() << qint64(1) << 410 << "expired" << "";
        QTest::newRow("other id") << changed({{"id", "auth-2"}, {"confirm_code", gone}}) << qint64(-1) << 409
                                  << "authorization_mismatch" << "id";
        // The id is compared as it stands. Parsing the QR text trims its members, but a callback
        // has to send the id back exactly.
        QTest::newRow("id differs by blanks") << changed({{"id", " auth-1"}}) << qint64(-1) << 409
                                              << "authorization_mismatch" << "id";
        QTest::newRow("no id") << changed({{"id", gone}}) << qint64(-1) << 409 << "authorization_mismatch" << "id";
        QTest::newRow("other challenge") << changed({{"challenge", "abd"}, {"encrypted", gone}}) << qint64(-1) << 409
                                         << "challenge_mismatch" << "challenge";
        QTest::newRow("no confirm code") << changed({{"confirm_code", gone}, {"encrypted", gone}}) << qint64(-1)
                                         << 400 << "missing_field" << "confirm_code";
        QTest::newRow("empty confirm code") << changed({{"confirm_code", ""}}) << qint64(-1) << 400
                                            << "missing_field" << "confirm_code";
        // The code is wrong too, but missing members are reported before the code is compared. The
        // full order is expiry, id, challenge, confirm code present, envelope present, confirm
        // code right.
        QTest::newRow("no envelope") << changed({{"encrypted", gone}, {"confirm_code", "000000"}}) << qint64(-1)
                                     << 400 << "missing_field" << "encrypted";
        QTest::newRow("wrong confirm code") << changed({{"confirm_code", "123456"}}) << qint64(-1) << 400
                                            << "confirm_code_mismatch" << "confirm_code";
    }
    void firstFailingCheckIsReturned()
    {
        QFETCH(QJsonObject, body);
        QFETCH(qint64, nowOffset);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, field);
        const QrAuthorizationValidator validator{QStringLiteral("auth-1"), QStringLiteral("abc"), expiry()};
        const auto failure = validator.validate(body, expiry().addMSecs(nowOffset));
        // The result is empty when the body passes. QVERIFY leaves the test in that case, before
        // the lines below reach into it.
        QVERIFY(failure);
        QCOMPARE(failure->statusCode(), status);
        QCOMPARE(failure->error(), error);
        // The empty string in the table stands for no field at all, as with an expired
        // authorisation, and so becomes nullopt for the comparison.
        QCOMPARE(failure->field(), field.isEmpty() ? std::nullopt : std::optional<QString>(field));
    }

    // Success is an empty result. Both bodies are checked one millisecond before the expiry, the
    // latest time that still passes.
    void acceptsEitherKindOfConfirmCode()
    {
        const QrAuthorizationValidator validator{QStringLiteral("auth-1"), QStringLiteral("abc"), expiry()};
        const QDateTime before = expiry().addMSecs(-1);
        QVERIFY(!validator.validate(goodBody(), before));
        QVERIFY(!validator.validate(changed({{"confirm_code", confirmCodeForPhotoChallenge("abc")}}), before));
        // Without an expiry nothing expires.
        const QrAuthorizationValidator open{QStringLiteral("auth-1"), QStringLiteral("abc"), std::nullopt};
        QVERIFY(!open.validate(goodBody(), expiry().addYears(5)));
    }

    // Absent parts are left out of the JSON and the order is error, field, detail. The text
    // prefers the detail and falls back to the error code, so it is not empty for a bare failure
    // either; describeException gives that same text.
    void failureJsonAndText()
    {
        const QrAuthorizationFailure full(400, QStringLiteral("decrypt_failed"), QStringLiteral("encrypted"),
                                          QStringLiteral("bad tag"));
        QCOMPARE(full.toJson().toCompactJson(),
                 QByteArray("{\"error\":\"decrypt_failed\",\"field\":\"encrypted\",\"detail\":\"bad tag\"}"));
        QCOMPARE(full.text(), QStringLiteral("bad tag"));

        const QrAuthorizationFailure bare(410, QStringLiteral("expired"));
        QCOMPARE(bare.toJson().toCompactJson(), QByteArray("{\"error\":\"expired\"}"));
        QCOMPARE(bare.text(), QStringLiteral("expired"));
        QCOMPARE(describeException(bare), QStringLiteral("expired"));
    }
};

VELORUNE_TEST_CLASS(LanQrConfirmCodeTest)
VELORUNE_TEST_CLASS(AuthLanQrPayloadTest)
VELORUNE_TEST_CLASS(QrAuthorizationValidatorTest)

#include "lan_qr_payload_test.moc"
