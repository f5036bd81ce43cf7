// The session record: its JSON as the store writes and reads it, and the
// values derived from it.

#include "features/auth/domain/auth_session.h"
#include "features/auth/domain/auth_state.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// Every optional member is set and transcodingAvailable is false, the opposite of its default, so
// a member lost on the way through JSON makes the comparison with the original fail. The second
// library has an id only, and the time carries 9 ms so that dropped milliseconds would show.
AuthSession fullSession()
{
    return AuthSession{
        .token = QStringLiteral("tok-1"),
        .username = QStringLiteral("Alice"),
        .baseUrl = QStringLiteral("https://music.example/app"),
        .userId = QStringLiteral("u-7"),
        .role = QStringLiteral("admin"),
        .status = QStringLiteral("active"),
        .libraries = {{QStringLiteral("lib-1"), QStringLiteral("Main"), QStringLiteral("rw"), QStringLiteral("music")},
                      {QStringLiteral("lib-2"), QString(), QString(), QString()}},
        .transcodingAvailable = false,
        .serverScopeId = QStringLiteral("scope-9"),
        .offlineCredential = QStringLiteral("cred-1"),
        .lastOnlineValidatedAt = QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 9), Qt::UTC),
    };
}

// Malformed text gives a null document and so an empty object. A writer that produced broken JSON
// would therefore surface as a record without its required texts, not as a parse error.
QJsonObject parse(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// Holds just the three texts a session cannot do without. Tests change or add one member at a
// time, so a different result can only come from that member.
QJsonObject minimalJson()
{
    return QJsonObject{
        {QStringLiteral("token"), QStringLiteral("t")},
        {QStringLiteral("username"), QStringLiteral("bob")},
        {QStringLiteral("serverBaseUrl"), QStringLiteral("http://host")},
    };
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot with the same name plus _data exists, it
// fills a table first and the test then runs once per row, fetching the columns by name and type.
// No test leaves state behind for another: each builds its own records.
class AuthSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jsonRoundTripKeepsEveryField()
    {
        const AuthSession session = fullSession();
        const auto back = AuthSession::fromJson(parse(session.toJson().toCompactJson()));
        // QVERIFY returns from the slot on failure, so the dereferences below are reached only
        // when there is a session.
        QVERIFY(back);
        QCOMPARE(*back, session);
        // QDateTime equality compares instants, so the comparison above would also pass for the
        // same moment held in local time. The time spec needs its own check.
        QCOMPARE(back->lastOnlineValidatedAt->timeSpec(), Qt::UTC);
    }

    void jsonTextHasFixedMemberOrderAndNulls()
    {
        // Members not named here keep their defaults, which is how the text below comes to show
        // true for transcoding, an empty array and nulls.
        const AuthSession session{.token = QStringLiteral("t"), .username = QStringLiteral("bob"),
                                  .baseUrl = QStringLiteral("http://host")};
        // The bytes are compared, not parsed objects, because QJsonObject sorts its keys and would
        // hide a change of member order. Absent values must be written as null rather than left
        // out, and baseUrl goes out under the name serverBaseUrl.
        QCOMPARE(session.toJson().toCompactJson(),
                 QByteArray("{\"token\":\"t\",\"username\":\"bob\",\"serverBaseUrl\":\"http://host\","
                            "\"userId\":null,\"role\":null,\"status\":null,\"transcodingAvailable\":true,"
                            "\"libraries\":[],\"serverScopeId\":null,\"offlineCredential\":null,"
                            "\"lastOnlineValidatedAt\":null}"));
        const QByteArray full = fullSession().toJson().toCompactJson();
        // The 9 ms of the sample time must be padded to three digits, .009, and the UTC marker Z
        // must follow.
        QVERIFY(full.contains("\"lastOnlineValidatedAt\":\"2024-03-05T06:07:08.009Z\""));
        QVERIFY(full.contains("\"libraries\":[{\"id\":\"lib-1\",\"name\":\"Main\",\"permission\":\"rw\",\"kind\":\"music\"},"));
    }

    // For rows that are not kept, the expected text is not compared, since the test returns before
    // that. An Undefined value stands for an absent key, which is a different case from a stored
    // null.
    void requiredTextsDecideWhetherThereIsASession_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("expected");

        QTest::newRow("token trimmed") << "token" << QJsonValue(QStringLiteral("  t2 ")) << true << "t2";
        QTest::newRow("token blank") << "token" << QJsonValue(QStringLiteral(" \t ")) << false << "";
        // A number is not turned into text here, unlike a library id, where 5 is read as "5".
        QTest::newRow("token number") << "token" << QJsonValue(12) << false << "";
        QTest::newRow("token null") << "token" << QJsonValue(QJsonValue::Null) << false << "";
        QTest::newRow("token missing") << "token" << QJsonValue(QJsonValue::Undefined) << false << "";
        QTest::newRow("username blank") << "username" << QJsonValue(QString()) << false << "";
        QTest::newRow("username trimmed") << "username" << QJsonValue(QStringLiteral(" Bob ")) << true << "Bob";
        QTest::newRow("base url missing") << "serverBaseUrl" << QJsonValue(QJsonValue::Undefined) << false << "";
        // The expected column serves as a marker in this row: it tells the test to store a good
        // URL under "baseUrl", which must not make up for the missing "serverBaseUrl".
        QTest::newRow("base url under another name") << "serverBaseUrl" << QJsonValue(QJsonValue::Undefined) << false
                                                     << "baseUrl";
    }

    void requiredTextsDecideWhetherThereIsASession()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, kept);
        QFETCH(QString, expected);

        QJsonObject json = minimalJson();
        // minimalJson already contains the key, so an absent member has to be taken out, not
        // merely left unset.
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
        if (expected == u"baseUrl") // the record's name is not the JSON's
            json.insert(QStringLiteral("baseUrl"), QStringLiteral("http://host"));

        const auto session = AuthSession::fromJson(json);
        // Once this has passed, kept also says whether the optional holds a value, so the early
        // return guards the member access further down.
        QCOMPARE(session.has_value(), kept);
        if (!kept)
            return;
        // A key other than token or username falls through to baseUrl, so a row for a new required
        // text needs its own branch here.
        const QString actual = key == u"token" ? session->token : key == u"username" ? session->username : session->baseUrl;
        QCOMPARE(actual, expected);
    }

    // Anything but non-blank text reads as no value, and text is trimmed: " x " gives "x", while
    // blank text, null and 5 give nothing. None of these may cost the user the session.
    void optionalValuesReadTolerantly_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<std::optional<QString>>("expected");

        QTest::newRow("trimmed") << QJsonValue(QStringLiteral(" x ")) << std::optional<QString>(QStringLiteral("x"));
        QTest::newRow("blank") << QJsonValue(QStringLiteral("  ")) << std::optional<QString>();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << std::optional<QString>();
        QTest::newRow("number") << QJsonValue(5) << std::optional<QString>();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << std::optional<QString>();
    }

    void optionalValuesReadTolerantly()
    {
        QFETCH(QJsonValue, value);
        QFETCH(std::optional<QString>, expected);

        // Each row is tried on all five keys, so the five rows make 25 checks and the members
        // cannot drift apart in how they read.
        for (const QString key : {QStringLiteral("userId"), QStringLiteral("role"), QStringLiteral("status"),
                                  QStringLiteral("serverScopeId"), QStringLiteral("offlineCredential")}) {
            QJsonObject json = minimalJson();
            if (!value.isUndefined())
                json.insert(key, value);
            const auto session = AuthSession::fromJson(json);
            QVERIFY(session);
            const std::optional<QString> actual = key == u"userId" ? session->userId
                : key == u"role"                                  ? session->role
                : key == u"status"                                ? session->status
                : key == u"serverScopeId"                         ? session->serverScopeId
                                                                  : session->offlineCredential;
            // The row name tells only which value was tried, so the key is passed as the message
            // to show which member failed.
            QVERIFY2(actual == expected, qPrintable(key));
        }
    }

    // Only the JSON boolean false turns transcoding off. The text "false" and the number 0 are of
    // another type and leave it on, the same outcome as QJsonValue::toBool with a default of true.
    void transcodingIsTrueUnlessStoredFalse_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("false") << QJsonValue(false) << false;
        QTest::newRow("true") << QJsonValue(true) << true;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("text false") << QJsonValue(QStringLiteral("false")) << true;
        QTest::newRow("zero") << QJsonValue(0) << true;
    }

    void transcodingIsTrueUnlessStoredFalse()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, expected);
        QJsonObject json = minimalJson();
        if (!value.isUndefined())
            json.insert(QStringLiteral("transcodingAvailable"), value);
        QCOMPARE(AuthSession::fromJson(json)->transcodingAvailable, expected);
    }

    // Five entries go in and two come out, in their original order. The numeric id 5 becomes "5";
    // the empty id, the missing id and the bare string are dropped without affecting their
    // neighbours. Texts inside an entry are not trimmed, so " a " stays as it is, unlike the
    // token.
    void librariesKeepEntriesWithAnId()
    {
        QJsonObject json = minimalJson();
        json.insert(QStringLiteral("libraries"),
                    QJsonArray{
                        QJsonObject{{QStringLiteral("id"), 5}},
                        QJsonObject{{QStringLiteral("id"), QString()}, {QStringLiteral("name"), QStringLiteral("x")}},
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("no id")}},
                        QStringLiteral("not an object"),
                        QJsonObject{{QStringLiteral("id"), QStringLiteral(" a ")},
                                    {QStringLiteral("name"), QStringLiteral(" N ")},
                                    {QStringLiteral("permission"), QStringLiteral("read")},
                                    {QStringLiteral("kind"), QStringLiteral("audiobook")}},
                    });
        const auto session = AuthSession::fromJson(json);
        const QList<AuthLibraryAccess> expected{
            {QStringLiteral("5"), QString(), QString(), QString()},
            {QStringLiteral(" a "), QStringLiteral(" N "), QStringLiteral("read"), QStringLiteral("audiobook")},
        };
        QCOMPARE(session->libraries, expected);

        // This replaces the array with a single object. Even though that object has a usable id, a
        // value that is not an array reads as no libraries, and the session itself remains.
        json.insert(QStringLiteral("libraries"), QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}});
        QVERIFY(AuthSession::fromJson(json)->libraries.isEmpty());
    }

    void validationTimeReadsAsUtc_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<std::optional<QDateTime>>("expected");
        const QDateTime instant(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        QTest::newRow("utc") << QJsonValue(QStringLiteral("2024-01-02T03:04:05.000Z")) << std::optional(instant);
        // 05:04:05 at two hours ahead of UTC is 03:04:05 UTC, the same instant as the row above.
        QTest::newRow("offset") << QJsonValue(QStringLiteral("2024-01-02T05:04:05+02:00")) << std::optional(instant);
        // Text without an offset means local time. The expected value is built as local time too,
        // so the row holds in whatever zone the test runs: one hour ahead of UTC, both sides are
        // 02:04:05 UTC.
        QTest::newRow("local") << QJsonValue(QStringLiteral("2024-01-02T03:04:05"))
                               << std::optional(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
        QTest::newRow("not a date") << QJsonValue(QStringLiteral("yesterday")) << std::optional<QDateTime>();
        QTest::newRow("blank") << QJsonValue(QStringLiteral(" ")) << std::optional<QDateTime>();
        // A number is not taken as a count of seconds or milliseconds; only text can give a time.
        QTest::newRow("number") << QJsonValue(1700000000) << std::optional<QDateTime>();
    }

    void validationTimeReadsAsUtc()
    {
        QFETCH(QJsonValue, value);
        QFETCH(std::optional<QDateTime>, expected);
        QJsonObject json = minimalJson();
        json.insert(QStringLiteral("lastOnlineValidatedAt"), value);
        const auto read = AuthSession::fromJson(json)->lastOnlineValidatedAt;
        // Presence is compared first, so when read holds a value, expected does too and both can
        // be dereferenced.
        QCOMPARE(read.has_value(), expected.has_value());
        if (read) {
            QCOMPARE(*read, *expected);
            // The offset and local rows would pass the comparison of instants without conversion;
            // this check makes sure they were converted to UTC.
            QCOMPARE(read->timeSpec(), Qt::UTC);
        }
    }

    // A non-blank user id wins and keeps its case, so " U-1 " gives "U-1" and the username is
    // ignored. Otherwise the username is used, trimmed and lower-cased, so " Alice " and "alice"
    // lead to one id.
    void stableUserId_data()
    {
        QTest::addColumn<std::optional<QString>>("userId");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("expected");
        QTest::newRow("user id trimmed") << std::optional<QString>(QStringLiteral(" U-1 ")) << "Alice" << "U-1";
        QTest::newRow("blank user id") << std::optional<QString>(QStringLiteral("  ")) << " Alice " << "alice";
        // The no-break space must be trimmed like the tab, and Ä must become ä, so ASCII-only
        // trimming or case folding would fail here.
        QTest::newRow("no user id") << std::optional<QString>() << "\u00a0ÄLICE\t" << "älice";
    }

    void stableUserId()
    {
        QFETCH(std::optional<QString>, userId);
        QFETCH(QString, username);
        QFETCH(QString, expected);
        const AuthSession session{.token = QStringLiteral("t"), .username = username, .baseUrl = QStringLiteral("b"),
                                  .userId = userId};
        QCOMPARE(session.stableUserId(), expected);
    }

    void isForServerComparesScopeIdElseBaseUrl_data()
    {
        QTest::addColumn<std::optional<QString>>("scopeId");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("expected");
        QTest::newRow("scope id trimmed") << std::optional<QString>(QStringLiteral(" s1 ")) << "s1" << true;
        QTest::newRow("other scope") << std::optional<QString>(QStringLiteral("s1")) << "s2" << false;
        // The scope given equals the stored URL exactly, yet the answer is false, because there is
        // no falling back to the URL once a scope id is set.
        QTest::newRow("scope id wins over url") << std::optional<QString>(QStringLiteral("s1")) << "http://Host/ "
                                                << false;
        QTest::newRow("no scope id: url as stored") << std::optional<QString>() << "http://Host/ " << true;
        QTest::newRow("blank scope id: url") << std::optional<QString>(QStringLiteral(" ")) << "http://Host/ " << true;
        QTest::newRow("url is not trimmed") << std::optional<QString>() << "http://Host/" << false;
    }

    void isForServerComparesScopeIdElseBaseUrl()
    {
        QFETCH(std::optional<QString>, scopeId);
        QFETCH(QString, scope);
        QFETCH(bool, expected);
        const AuthSession session{.token = QStringLiteral("t"), .username = QStringLiteral("u"),
                                  .baseUrl = QStringLiteral("http://Host/ "), .serverScopeId = scopeId};
        QCOMPARE(session.isForServer(scope), expected);
    }

    void copyWithReplacesOnlyWhatIsGiven()
    {
        const AuthSession session = fullSession();
        const AuthSession moved = session.copyWith({.baseUrl = QStringLiteral("http://other")});
        AuthSession expected = session;
        // Changing one member of a plain copy and comparing whole records shows both that the URL
        // was replaced and that nothing else was.
        expected.baseUrl = QStringLiteral("http://other");
        QCOMPARE(moved, expected);

        const QDateTime now = QDateTime::currentDateTimeUtc();
        const AuthSession all = session.copyWith(
            {.baseUrl = QStringLiteral("http://x"), .serverScopeId = QStringLiteral("s2"), .lastOnlineValidatedAt = now});
        QCOMPARE(all.serverScopeId, std::optional<QString>(QStringLiteral("s2")));
        QCOMPARE(all.lastOnlineValidatedAt, std::optional<QDateTime>(now));
        QCOMPARE(all.token, session.token);
        QCOMPARE(all.libraries, session.libraries);
    }

    void canAuthenticateOfflineNeedsAToken()
    {
        AuthSession session = fullSession();
        QVERIFY(session.canAuthenticateOffline());
        // Whitespace alone counts as no token. The offline credential is still set at this point,
        // so it does not stand in for the token.
        session.token = QStringLiteral(" \n");
        QVERIFY(!session.canAuthenticateOffline());
    }

    void offlineAuthenticationNeedsSessionAndOfflineState()
    {
        QVERIFY(!AuthState{}.isOfflineAuthenticated());
        // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the comma between the initializers would otherwise split the macro argument in two.
        QVERIFY(!(AuthState{.session = std::nullopt, .connectionState = AuthConnectionState::offline}
                      .isOfflineAuthenticated()));
        QVERIFY(!(AuthState{.session = fullSession(), .connectionState = AuthConnectionState::online}
                      .isOfflineAuthenticated()));
        QVERIFY((AuthState{.session = fullSession(), .connectionState = AuthConnectionState::offline}
                     .isOfflineAuthenticated()));
        QVERIFY(AuthState{}.initialized);
    }

    void connectionStateIsStoredByName()
    {
        for (const auto state : {AuthConnectionState::online, AuthConnectionState::offline})
            QCOMPARE(authConnectionStateFromName(toName(state)), std::optional(state));
        // The loop above would pass with any pair of names that map back to each other. This fixes
        // the actual text, which stored values depend on.
        QCOMPARE(toName(AuthConnectionState::offline), QStringLiteral("offline"));
        // Names match by exact case, and an unknown name gives no state instead of a default one.
        QCOMPARE(authConnectionStateFromName(QStringLiteral("Online")), std::optional<AuthConnectionState>());
    }
};

#include "auth_session_test.moc"
VELORUNE_TEST_CLASS(AuthSessionTest)
