/*
 * Checks how JSON answers about authentication are read into records, without any network. Most
 * tests come in pairs: a `_data` slot fills a table of JSON texts with the expected fields or
 * failure message, and Qt Test then calls the slot of the same name once per row. There `parse`
 * turns the text into a value, `failureOf` runs the reader and yields its message, and rows
 * expected to succeed are read again and compared field by field. The tables pin down which member
 * names are accepted, which one wins, what is trimmed and which types are refused. No state is
 * shared between rows.
 */
#include "core/network/api_error.h"
#include "features/auth/data/auth_api_records.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// The JSON text as a value; the texts of these tables are always valid JSON.
QJsonValue parse(const QByteArray& text)
{
    // A QJsonDocument has an array or an object at its top, so the text is wrapped in brackets to
    // let bare values through. For example `"token"` becomes `["token"]`, whose element 0 is the
    // string, and `null` becomes a real JSON null.
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// The message of the ApiError that `read` throws; a null string when it does
// not throw. Fails the test for any other exception or an ApiError with a status.
template<class F>
QString failureOf(F read)
{
    try {
        read();
    } catch (const ApiError& error) {
        // A reader's failure is about the content of an answer, so it must carry no HTTP status.
        // When one is set, the text returned here matches none of the expected messages, and the
        // caller's comparison fails while showing the status.
        if (error.statusCode())
            return QStringLiteral("unexpected status ") + QString::number(*error.statusCode());
        return error.message();
    }
    // A null string equals the null `failure` cell of a row that should read, so one comparison
    // serves both kinds of row.
    return {};
}

// Messages are compared word for word, so a change of wording in the readers has to be repeated
// here. This one covers both a body that is not an object and a missing or non-boolean flag.
const QString kInvalidStatus = QStringLiteral("服务器返回了无效的初始化状态");
// Sign-in has two messages: this one when the body is not an object, the next when it is an object
// without a usable token.
const QString kInvalidLoginSession = QStringLiteral("服务器返回了无效的登录会话");
const QString kMissingToken = QStringLiteral("服务器未返回登录令牌");
const QString kInvalidIdentity = QStringLiteral("服务器返回了无效的账户信息");
// One message serves both an unusable id and a blank name, so the rows cannot tell which of the
// two was at fault.
const QString kNoIdOrName = QStringLiteral("服务器返回的账户缺少 ID 或用户名");
const QString kInvalidMediaToken = QStringLiteral("媒体访问令牌无效");
// Used when the whole answer is not an object; the next message is for an object whose target or
// identity member is not one.
const QString kInvalidQrRequest = QStringLiteral("二维码登录请求无效");
const QString kInvalidQrConfirmation = QStringLiteral("二维码登录确认信息无效");

} // namespace

class AuthApiRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows for the set-up status. In a row with a failure message the value cells are mere
    // fillers, since `status()` stops before it looks at them.
    void status_data()
    {
        // Each `QFETCH` finds its column by name and type, so these must agree with the variables
        // in `status()`. Cells are streamed in the order the columns are added.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("username");   // null: none
        QTest::addColumn<QString>("failure");    // null: reads

        QTest::newRow("alias is_initialized") << QByteArray(R"({"is_initialized": true})") << true << false
                                              << QString() << QString();
        QTest::newRow("alias setup_complete") << QByteArray(R"({"setup_complete": false})") << false << false
                                              << QString() << QString();
        QTest::newRow("alias configured") << QByteArray(R"({"configured": true})") << true << false << QString()
                                          << QString();
        // JSON null counts as absent: `initialized` is skipped and `configured` supplies true.
        QTest::newRow("null member skipped") << QByteArray(R"({"initialized": null, "configured": true})") << true
                                             << false << QString() << QString();
        // A present false is an answer and not a gap, so the true in `configured` is ignored.
        QTest::newRow("first present wins") << QByteArray(R"({"initialized": false, "configured": true})") << false
                                            << false << QString() << QString();
        // The search stops at the first member that is not null, whatever its type. "yes" is then
        // refused as a non-boolean, although a valid boolean follows in `configured`.
        QTest::newRow("first present is not a boolean")
            << QByteArray(R"({"initialized": "yes", "configured": true})") << false << false << QString()
            << kInvalidStatus;
        QTest::newRow("missing") << QByteArray(R"({"authenticated": true})") << false << false << QString()
                                 << kInvalidStatus;
        QTest::newRow("number 1 is not a boolean") << QByteArray(R"({"initialized": 1})") << false << false
                                                   << QString() << kInvalidStatus;
        QTest::newRow("not an object") << QByteArray(R"([true])") << false << false << QString() << kInvalidStatus;
        // The name keeps its blanks here, unlike the names in the sign-in result and the identity,
        // which are trimmed.
        QTest::newRow("authenticated with name") << QByteArray(R"({"initialized": true, "authenticated": true, "username": " ann "})")
                                                 << true << true << QStringLiteral(" ann ") << QString();
        QTest::newRow("alias is_authenticated") << QByteArray(R"({"initialized": true, "is_authenticated": true})")
                                                << true << true << QString() << QString();
        // `authenticated` follows the same order as the set-up flag but is lenient: the text
        // "true" is present, so the alias is not consulted, and a value that is not a boolean
        // reads as false instead of failing.
        QTest::newRow("authenticated as text is false")
            << QByteArray(R"({"initialized": true, "authenticated": "true", "is_authenticated": true})") << true
            << false << QString() << QString();
        QTest::newRow("name from user object") << QByteArray(R"({"initialized": true, "user": {"username": "bo"}})")
                                               << true << false << QStringLiteral("bo") << QString();
        // Names behave differently from the flags: a value of the wrong type does not end the
        // search. The number 7 is passed over and "bo" is taken from the user object.
        QTest::newRow("name not text falls to user")
            << QByteArray(R"({"initialized": true, "username": 7, "user": {"username": "bo"}})") << true << false
            << QStringLiteral("bo") << QString();
        QTest::newRow("user name not text") << QByteArray(R"({"initialized": true, "user": {"username": 7}})")
                                            << true << false << QString() << QString();
    }

    // Reads the text twice: first for the failure message alone, then, if none is expected, for
    // the values.
    void status()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, initialized);
        QFETCH(bool, authenticated);
        QFETCH(QString, username);
        QFETCH(QString, failure);

        QCOMPARE(failureOf([&] { AuthStatus::fromJson(parse(json)); }), failure);
        // Reading such a row again outside `failureOf` would throw out of the test slot, so it
        // ends here.
        if (!failure.isNull())
            return;
        const AuthStatus status = AuthStatus::fromJson(parse(json));
        QCOMPARE(status.initialized, initialized);
        QCOMPARE(status.authenticated, authenticated);
        // A null cell stands for "no name". An empty but non-null cell would expect an optional
        // that holds an empty string, so rows without a name must use `QString()` and not "".
        QCOMPARE(status.username, username.isNull() ? std::nullopt : std::optional(username));
    }

    // Rows for the sign-in answer. Every row is read with "submitted" as the name the user typed,
    // so that word in the username column means the answer held no usable name.
    void result_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("identityId");   // null: no identity
        QTest::addColumn<QString>("failure");

        QTest::newRow("access_token and user object")
            << QByteArray(R"({"access_token": "t1", "user": {"id": "u1", "username": "ann"}})") << "t1" << "ann"
            << "u1" << QString();
        // The token is trimmed from " t2 " to "t2", and an answer with nothing but a token is
        // accepted without an identity.
        QTest::newRow("token only gives the submitted name") << QByteArray(R"({"token": " t2 "})") << "t2"
                                                             << "submitted" << QString() << QString();
        QTest::newRow("alias session_token") << QByteArray(R"({"session_token": "t3"})") << "t3" << "submitted"
                                             << QString() << QString();
        // The token comes from the inner session object while the name is still taken from the top
        // level.
        QTest::newRow("token inside session") << QByteArray(R"({"session": {"token": "t4"}, "username": "bo"})")
                                              << "t4" << "bo" << QString() << QString();
        QTest::newRow("null token falls to alias") << QByteArray(R"({"token": null, "access_token": "t5"})") << "t5"
                                                   << "submitted" << QString() << QString();
        QTest::newRow("top-level token wins over session")
            << QByteArray(R"({"token": "top", "session": {"token": "inner"}})") << "top" << "submitted" << QString()
            << QString();
        // Without a user object the answer itself is read as the identity: id "9" and the trimmed
        // name "cy".
        QTest::newRow("flat identity") << QByteArray(R"({"token": "t", "id": "9", "username": " cy "})") << "t"
                                       << "cy" << "9" << QString();
        QTest::newRow("blank name gives the submitted one") << QByteArray(R"({"token": "t", "username": "  "})")
                                                            << "t" << "submitted" << QString() << QString();
        // The numeric id 5 makes the identity unusable, yet sign-in succeeds: the identity is
        // dropped, while its name "ann" still replaces the submitted one.
        QTest::newRow("identity without id is dropped")
            << QByteArray(R"({"token": "t", "user": {"id": 5, "username": "ann"}})") << "t" << "ann" << QString()
            << QString();
        // A token made of blanks is empty after trimming and counts as missing, as does one that
        // is not text.
        QTest::newRow("blank token") << QByteArray(R"({"token": "   "})") << "" << "" << QString() << kMissingToken;
        QTest::newRow("token not text") << QByteArray(R"({"token": 42})") << "" << "" << QString() << kMissingToken;
        QTest::newRow("no token") << QByteArray(R"({"user": {"id": "u", "username": "n"}})") << "" << ""
                                  << QString() << kMissingToken;
        QTest::newRow("not an object") << QByteArray(R"("token")") << "" << "" << QString() << kInvalidLoginSession;
    }

    void result()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, token);
        QFETCH(QString, username);
        QFETCH(QString, identityId);
        QFETCH(QString, failure);

        const QString submitted = QStringLiteral("submitted");
        QCOMPARE(failureOf([&] { AuthResult::fromJson(parse(json), submitted); }), failure);
        if (!failure.isNull())
            return;
        const AuthResult result = AuthResult::fromJson(parse(json), submitted);
        QCOMPARE(result.token, token);
        QCOMPARE(result.username, username);
        // The null cell again carries the meaning: a row with `QString()` demands that there is no
        // identity at all, not one with an empty id.
        QCOMPARE(result.identity.has_value(), !identityId.isNull());
        if (result.identity)
            QCOMPARE(result.identity->id, identityId);
    }

    // Rows for the account identity. Role and status are optional and read as empty text; the
    // transcoding flag is true unless the answer says otherwise.
    void identity_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("transcoding");
        QTest::addColumn<QString>("failure");

        QTest::newRow("flat, trimmed") << QByteArray(R"({"id": " u1 ", "username": " ann ", "role": " admin ", "status": "active"})")
                                       << "u1" << "ann" << "admin" << "active" << true << QString();
        // Once `user` is an object, it is read in place of the outer body, so the id is "u2" and
        // "outer" is ignored.
        QTest::newRow("inner user object") << QByteArray(R"({"id": "outer", "user": {"id": "u2", "username": "bo"}})")
                                           << "u2" << "bo" << "" << "" << true << QString();
        // A `user` member that is not an object does not make the answer invalid; the outer body
        // is read instead.
        QTest::newRow("user not an object reads the body")
            << QByteArray(R"({"id": "u3", "username": "cy", "user": "cy"})") << "u3" << "cy" << "" << "" << true
            << QString();
        QTest::newRow("alias user_id") << QByteArray(R"({"user_id": "u4", "username": "di"})") << "u4" << "di" << ""
                                       << "" << true << QString();
        QTest::newRow("null id falls to user_id") << QByteArray(R"({"id": null, "user_id": "u5", "username": "ed"})")
                                                  << "u5" << "ed" << "" << "" << true << QString();
        QTest::newRow("role and status not text") << QByteArray(R"({"id": "u", "username": "n", "role": 1, "status": true})")
                                                  << "u" << "n" << "" << "" << true << QString();
        QTest::newRow("transcoding false") << QByteArray(R"({"id": "u", "username": "n", "transcoding_available": false})")
                                           << "u" << "n" << "" << "" << false << QString();
        // Only a JSON false switches transcoding off. The text "false" is not a boolean, so the
        // default of true stays.
        QTest::newRow("transcoding as text keeps true")
            << QByteArray(R"({"id": "u", "username": "n", "transcoding_available": "false"})") << "u" << "n" << ""
            << "" << true << QString();
        QTest::newRow("numeric id") << QByteArray(R"({"id": 7, "username": "n"})") << "" << "" << "" << "" << true
                                    << kNoIdOrName;
        // Compare the row with a null id above: null passes on to `user_id`, but the number 7 is
        // present and ends the search, so the valid "u" is not used.
        QTest::newRow("numeric id does not fall to user_id")
            << QByteArray(R"({"id": 7, "user_id": "u", "username": "n"})") << "" << "" << "" << "" << true
            << kNoIdOrName;
        QTest::newRow("blank name") << QByteArray(R"({"id": "u", "username": " "})") << "" << "" << "" << "" << true
                                    << kNoIdOrName;
        QTest::newRow("empty object") << QByteArray("{}") << "" << "" << "" << "" << true << kNoIdOrName;
        // The text is JSON null, which gets a different message from the empty object above: an
        // object lacks members, whereas this is no object at all.
        QTest::newRow("not an object") << QByteArray("null") << "" << "" << "" << "" << true << kInvalidIdentity;
        QTest::newRow("array") << QByteArray(R"([{"id": "u", "username": "n"}])") << "" << "" << "" << "" << true
                               << kInvalidIdentity;
    }

    void identity()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(QString, username);
        QFETCH(QString, role);
        QFETCH(QString, status);
        QFETCH(bool, transcoding);
        QFETCH(QString, failure);

        QCOMPARE(failureOf([&] { AuthIdentity::fromJson(parse(json)); }), failure);
        if (!failure.isNull())
            return;
        const AuthIdentity identity = AuthIdentity::fromJson(parse(json));
        QCOMPARE(identity.id, id);
        QCOMPARE(identity.username, username);
        QCOMPARE(identity.role, role);
        QCOMPARE(identity.status, status);
        QCOMPARE(identity.transcodingAvailable, transcoding);
        // No row of this table has a `libraries` member, and its absence must give an empty list
        // and not a failure.
        QVERIFY(identity.libraries.isEmpty());
    }

    // Unlike the identity itself, the library list is read entry by entry: an unusable entry is
    // dropped and the others are kept.
    void libraries()
    {
        // Of the seven entries, "l3" has no name, the blank id is empty after trimming, "l5" has a
        // null name and "l6" is not an object, which leaves three.
        const QByteArray json = R"({"id": "u", "username": "n", "libraries": [
            {"id": " l1 ", "name": " Music ", "permission": " read ", "kind": " music "},
            {"id": 5, "name": "Books"},
            {"id": "l3"},
            {"id": " ", "name": "Blank id"},
            {"id": "l5", "name": null},
            "l6",
            {"id": "l7", "name": "Talks", "permission": 2, "kind": true}
        ]})";
        const AuthIdentity identity = AuthIdentity::fromJson(parse(json));
        // Numbers and booleans become text here: id 5 is "5", permission 2 is "2" and kind true is
        // "true". That is looser than the account id, where a number is refused. The order of the
        // answer is kept.
        const QList<AuthLibraryIdentity> expected{
            {QStringLiteral("l1"), QStringLiteral("Music"), QStringLiteral("read"), QStringLiteral("music")},
            {QStringLiteral("5"), QStringLiteral("Books"), QString(), QString()},
            {QStringLiteral("l7"), QStringLiteral("Talks"), QStringLiteral("2"), QStringLiteral("true")},
        };
        QCOMPARE(identity.libraries, expected);

        // An object in place of the list gives no libraries, and the account is still read.
        QVERIFY(AuthIdentity::fromJson(parse(R"({"id": "u", "username": "n", "libraries": {"id": "l"}})"))
                    .libraries.isEmpty());
    }

    // Rows for the media token, which has just one accepted member name and one failure message,
    // so a null token cell is enough to mark a failure.
    void mediaToken_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("token");   // null: fails
        QTest::newRow("trimmed") << QByteArray(R"({"token": " m1 ", "expires_in": 300})") << "m1";
        QTest::newRow("blank") << QByteArray(R"({"token": "  "})") << QString();
        QTest::newRow("not text") << QByteArray(R"({"token": 12})") << QString();
        // `access_token` is good for signing in but not here, so the two readers must not share
        // their list of aliases.
        QTest::newRow("alias not accepted") << QByteArray(R"({"access_token": "m"})") << QString();
        QTest::newRow("not an object") << QByteArray(R"("m")") << QString();
    }

    void mediaToken()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, token);
        if (token.isNull()) {
            QCOMPARE(failureOf([&] { readMediaToken(parse(json)); }), kInvalidMediaToken);
        } else {
            QCOMPARE(readMediaToken(parse(json)), token);
        }
    }

    // Rows for the answer that describes a QR sign-in. The members may start with a capital or a
    // small letter; the capitalised one is looked at first.
    void qrConfirmation_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("failure");

        QTest::newRow("capitalised members")
            << QByteArray("{\"Target\": {\"server_name\": \" Home \", \"server_url\": \" http://h \"}, \"Identity\": {}}")
            << "Home" << "http://h" << QString();
        // The identity has to be an object but its content is not checked: a numeric id passes
        // here, and so does `{}` in the row above. The missing address reads as empty text.
        QTest::newRow("lower-case members") << QByteArray(R"({"target": {"server_name": "Den"}, "identity": {"id": 1}})")
                                            << "Den" << "" << QString();
        QTest::newRow("null capitalised falls to lower-case")
            << QByteArray(R"({"Target": null, "target": {"server_url": "u"}, "Identity": {}})") << "" << "u"
            << QString();
        // A number is accepted as a server name and turned into the text "42".
        QTest::newRow("number name as text") << QByteArray(R"({"Target": {"server_name": 42}, "Identity": {}})")
                                             << "42" << "" << QString();
        // "x" is not null, so it is chosen over the valid lower-case `target` and then refused for
        // not being an object.
        QTest::newRow("capitalised not an object wins")
            << QByteArray(R"({"Target": "x", "target": {}, "Identity": {}})") << "" << "" << kInvalidQrConfirmation;
        QTest::newRow("no identity") << QByteArray(R"({"Target": {}})") << "" << "" << kInvalidQrConfirmation;
        QTest::newRow("identity not an object") << QByteArray(R"({"Target": {}, "Identity": []})") << "" << ""
                                                << kInvalidQrConfirmation;
        // After wrapping, the value is an empty array, so the answer is refused before its members
        // are looked at, with the request message and not the confirmation one.
        QTest::newRow("not an object") << QByteArray("[]") << "" << "" << kInvalidQrRequest;
    }

    void qrConfirmation()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, serverName);
        QFETCH(QString, serverUrl);
        QFETCH(QString, failure);

        QCOMPARE(failureOf([&] { QRLoginConfirmation::fromJson(parse(json)); }), failure);
        if (!failure.isNull())
            return;
        const QRLoginConfirmation confirmation = QRLoginConfirmation::fromJson(parse(json));
        QCOMPARE(confirmation.serverName, serverName);
        QCOMPARE(confirmation.serverUrl, serverUrl);
    }
};

#include "auth_api_records_test.moc"
VELORUNE_TEST_CLASS(AuthApiRecordsTest)
