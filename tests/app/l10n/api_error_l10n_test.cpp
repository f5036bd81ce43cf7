// How an API error reads on screen in each language.

#include "core/network/api_error.h"
#include "core/network/http/http_exception.h"
#include "l10n/api_error_l10n.h"
#include "support/test_registry.h"

#include <QTest>

#include <optional>

using namespace velorune;

// Feeds ApiError objects to ApiErrorL10n::localizedMessage and compares the result with the exact
// text expected in Chinese and in English. Some errors are built directly from a message and an
// optional status, others come out of ApiError::fromObject, as they do when a request fails. The
// table-driven test passes the localisation explicitly, while the tests that omit it depend on the
// active language, which a ScopedAppLanguage sets for them. The metatype declaration lets an
// optional status travel through the test table as a column.
Q_DECLARE_METATYPE(std::optional<int>)

class ApiErrorL10nTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void localizedMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        // The stream operator stores a value under its static type, which must match the column's,
        // so an absent status needs a typed empty optional rather than std::nullopt.
        const std::optional<int> none;

        // Both parts change with the language here: the sentence is translated, and the suffix has
        // its own form, full-width brackets without a space in Chinese and a space before the
        // bracket in English.
        QTest::newRow("client fallback with status")
            << "Network request failed" << std::optional<int>(502)
            << QStringLiteral("网络请求失败（HTTP 状态码 502）") << "Network request failed (HTTP 502)";
        // Without a status the suffix disappears completely; no empty bracket or zero is left
        // behind.
        QTest::newRow("client fallback without status")
            << "Network request failed" << none << QStringLiteral("网络请求失败")
            << "Network request failed";
        // Text from a server stays as it came even in Chinese, but the status suffix around it
        // still follows the language.
        QTest::newRow("server message with status")
            << "Track not found" << std::optional<int>(404)
            << QStringLiteral("Track not found（HTTP 状态码 404）") << "Track not found (HTTP 404)";
        QTest::newRow("server message without status")
            << "Invalid credentials" << none << "Invalid credentials" << "Invalid credentials";
        // The rule holds in the other direction too: a Chinese server message gets the English
        // suffix and no translation.
        QTest::newRow("server Chinese message kept in English")
            << QStringLiteral("密码错误") << std::optional<int>(401)
            << QStringLiteral("密码错误（HTTP 状态码 401）") << QStringLiteral("密码错误 (HTTP 401)");
        // Only the exact fallback text is translated.
        QTest::newRow("fallback text in other case")
            << "network request failed" << none << "network request failed" << "network request failed";
        // The message is neither trimmed before the comparison nor in the output, so one leading
        // blank is enough to keep it untranslated.
        QTest::newRow("fallback text with blanks")
            << " Network request failed" << none << " Network request failed"
            << " Network request failed";
        // A message is never read as a template.
        QTest::newRow("message with placeholders")
            << "limit %1 of %2 reached" << std::optional<int>(429)
            << QStringLiteral("limit %1 of %2 reached（HTTP 状态码 429）")
            << "limit %1 of %2 reached (HTTP 429)";
        // An empty message is not replaced by the fallback sentence. The suffix stands alone, and
        // the English one keeps its leading space.
        QTest::newRow("empty message with status")
            << "" << std::optional<int>(500) << QStringLiteral("（HTTP 状态码 500）") << " (HTTP 500)";
    }

    // Both tables are passed in explicitly, so a row gives the same result whatever language is
    // active.
    void localizedMessage()
    {
        QFETCH(QString, message);
        QFETCH(std::optional<int>, status);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        const ApiError error(message, status);
        QCOMPARE(ApiErrorL10n::localizedMessage(error, AppLocalizations::forLanguage(AppLanguage::chinese)), zh);
        QCOMPARE(ApiErrorL10n::localizedMessage(error, AppLocalizations::forLanguage(AppLanguage::english)), en);
    }

    void followsTheActiveLanguage()
    {
        // One error serves both languages, which shows that the text is chosen when
        // localizedMessage is called and not when the error is made.
        const ApiError error(QStringLiteral("Network request failed"), 503);
        {
            // The inner block ends the Chinese scope before the English one begins, so the two do
            // not nest.
            const ScopedAppLanguage chinese(AppLanguage::chinese);
            QCOMPARE(ApiErrorL10n::localizedMessage(error), QStringLiteral("网络请求失败（HTTP 状态码 503）"));
        }
        const ScopedAppLanguage english(AppLanguage::english);
        QCOMPARE(ApiErrorL10n::localizedMessage(error), QStringLiteral("Network request failed (HTTP 503)"));
    }

    // A proxy that asked for a sign-in reads so in the user's language,
    // wherever the failure is shown as an API error.
    void aProxyAskingForASignInReadsSo()
    {
        // The exception carries a message but no response, so the resulting error has no status
        // and the expected texts have no suffix.
        const HttpException failure(HttpFailureKind::connectionError, HttpRequest{}, httpProxySignInMessage());
        const ApiError error = ApiError::fromObject(failure);
        QCOMPARE(ApiErrorL10n::localizedMessage(error, AppLocalizations::forLanguage(AppLanguage::chinese)),
                 QStringLiteral("代理服务器要求登录。"));
        QCOMPARE(ApiErrorL10n::localizedMessage(error, AppLocalizations::forLanguage(AppLanguage::english)),
                 QStringLiteral("The proxy server asks for a sign-in."));
    }

    // One asking for a way of signing in the client does not speak names it,
    // in the user's language too.
    void aProxyAskingForAnUnspokenSignInNamesIt()
    {
        // The scheme list is embedded in the message and read back out of it. The Chinese text is
        // a different sentence holding the same list, so a change to the wording has to keep that
        // list recoverable.
        const QString message = httpProxySchemeUnsupportedMessage(QStringLiteral("NTLM, Negotiate"));
        QCOMPARE(httpProxyUnsupportedSchemes(message), QStringLiteral("NTLM, Negotiate"));
        // An empty list tells the plain sign-in message apart from the one that names schemes.
        QVERIFY(httpProxyUnsupportedSchemes(httpProxySignInMessage()).isEmpty());
        const ApiError error = ApiError::fromObject(
            HttpException(HttpFailureKind::connectionError, HttpRequest{}, message));
        QCOMPARE(ApiErrorL10n::localizedMessage(error, AppLocalizations::forLanguage(AppLanguage::chinese)),
                 QStringLiteral("代理服务器要求以 NTLM, Negotiate 方式登录，本程序不支持该方式。"));
        // The English text equals the original message word for word, so the English table and
        // httpProxySchemeUnsupportedMessage must be changed together.
        QCOMPARE(ApiErrorL10n::localizedMessage(error, AppLocalizations::forLanguage(AppLanguage::english)),
                 message);
    }

    // fromObject also takes a plain standard exception: its what() text becomes the message and
    // there is no status. With Chinese active the text still comes through unchanged, because it
    // is not one of the known messages.
    void errorFromAFailureWithoutResponse()
    {
        // What a REST client throws for a failure that is not an HTTP one.
        const ApiError error = ApiError::fromObject(std::runtime_error("Unexpected end of JSON"));
        const ScopedAppLanguage chinese(AppLanguage::chinese);
        QCOMPARE(ApiErrorL10n::localizedMessage(error), QStringLiteral("Unexpected end of JSON"));
    }
};

#include "api_error_l10n_test.moc"
VELORUNE_TEST_CLASS(ApiErrorL10nTest)
