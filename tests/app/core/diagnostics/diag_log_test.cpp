#include "core/diagnostics/diag_log.h"
#include "support/test_registry.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <stdexcept>

using velorune::DiagDetails;
using velorune::DiagFields;
using velorune::DiagLog;

class DiagLogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        DiagLog::clear();
        // Keep the developer log quiet; the ring is what is checked.
        QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag.*=false"));
    }

    void lineFormat()
    {
        DiagLog::warn(QStringLiteral("network"), QStringLiteral("server_probe_failed"),
                      {.error = QStringLiteral("boom"),
                       .fields = {{QStringLiteral("baseUrl"), QStringLiteral("http://192.168.1.5:8080")},
                                  {QStringLiteral("attempt"), 2}}});
        const QString line = DiagLog::lines().constFirst();
        static const QRegularExpression shape(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\[WARN\\] module=network "
            "action=server_probe_failed fields=\\{baseUrl: http://192\\.168\\.1\\.5:8080, attempt: 2\\} error=boom$"));
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    }

    void optionalParts_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("withFields");
        QTest::addColumn<bool>("withError");
        QTest::addColumn<QString>("expectedTail");
        QTest::newRow("diagnostic, no fields") << 0 << false << false << "[DIAGNOSTIC] module=player action=started";
        QTest::newRow("warn, no fields, no error") << 1 << false << false << "[WARN] module=player action=started";
        QTest::newRow("error with error only") << 2 << false << true << "[ERROR] module=player action=started error=bad";
        QTest::newRow("error with fields only") << 2 << true << false << "[ERROR] module=player action=started fields={k: v}";
    }

    void optionalParts()
    {
        QFETCH(int, level);
        QFETCH(bool, withFields);
        QFETCH(bool, withError);
        QFETCH(QString, expectedTail);
        const DiagFields fields = withFields ? DiagFields{{QStringLiteral("k"), QStringLiteral("v")}} : DiagFields{};
        const DiagDetails details{.error = withError ? std::optional<QString>(QStringLiteral("bad")) : std::nullopt,
                                  .fields = fields, .stackTrace = {}};
        if (level == 0)
            DiagLog::diagnostic(QStringLiteral("player"), QStringLiteral("started"), fields);
        else if (level == 1)
            DiagLog::warn(QStringLiteral("player"), QStringLiteral("started"), details);
        else
            DiagLog::error(QStringLiteral("player"), QStringLiteral("started"), details);
        const QString line = DiagLog::lines().constFirst();
        QVERIFY2(line.endsWith(QLatin1Char(' ') + expectedTail), qPrintable(line));
    }

    void redaction_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("authorization header") << QVariant(QStringLiteral("Authorization: Bearer abc.def"))
                                              << "Authorization=<redacted> <redacted>";
        QTest::newRow("bearer alone") << QVariant(QStringLiteral("sent Bearer xyz123 ok"))
                                      << "sent Bearer <redacted> ok";
        QTest::newRow("basic header") << QVariant(QStringLiteral("Authorization: Basic dXNlcjpwYXNz"))
                                      << "Authorization=<redacted> <redacted>";
        QTest::newRow("basic alone") << QVariant(QStringLiteral("sent basic dXNlcjpwYXNz= ok"))
                                     << "sent Basic <redacted> ok";
        QTest::newRow("user info in a text address")
            << QVariant(QStringLiteral("probe http://bob:hunter2@nas.local:5666/app failed"))
            << "probe http://<redacted>@nas.local:5666/app failed";
        QTest::newRow("at sign in a path stays") << QVariant(QStringLiteral("GET https://h:8080/u/a@b"))
                                                 << "GET https://h:8080/u/a@b";
        QTest::newRow("access token in text") << QVariant(QStringLiteral("GET /s?access_token=sec&x=1"))
                                              << "GET /s?access_token=<redacted>";
        QTest::newRow("named values") << QVariant(QStringLiteral("password=hunter2, ticket: T-1}"))
                                      << "password=<redacted>, ticket=<redacted>}";
        QTest::newRow("json quoted") << QVariant(QStringLiteral("{\"token\":\"s3cr3t\",\"user\":\"x\"}"))
                                     << "{\"token\"=<redacted>,\"user\":\"x\"}";
        QTest::newRow("case insensitive") << QVariant(QStringLiteral("USERNAME=alice"))
                                          << "USERNAME=<redacted>";
        QTest::newRow("null") << QVariant() << "null";
        QTest::newRow("url keeps host and path")
            << QVariant(QUrl(QStringLiteral("http://h:8080/api/v1/tracks/t1/stream?access_token=A&token=B&x=1")))
            << "http://h:8080/api/v1/tracks/t1/stream?access_token=<redacted>&token=<redacted>&x=1";
        QTest::newRow("url password") << QVariant(QUrl(QStringLiteral("http://alice:pw1@h:8080/x")))
                                      << "http://alice:redacted@h:8080/x";
        QTest::newRow("plain text unchanged") << QVariant(QStringLiteral("tokens are fine")) << "tokens are fine";
    }

    void redaction()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(DiagLog::safeValue(value), expected);
    }

    void fieldNamedAfterASecretIsRedacted()
    {
        DiagLog::warn(QStringLiteral("auth"), QStringLiteral("login_failed"),
                      {.error = std::nullopt,
                       .fields = {{QStringLiteral("username"), QStringLiteral("alice")},
                                  {QStringLiteral("Token"), QStringLiteral("abc")},
                                  {QStringLiteral("server"), QStringLiteral("h")}}});
        const QString line = DiagLog::lines().constFirst();
        QVERIFY2(line.endsWith(QStringLiteral("fields={username: <redacted>, Token: <redacted>, server: h}")),
                 qPrintable(line));
        QVERIFY(!line.contains(QStringLiteral("alice")));
    }

    void longValuesAreCut()
    {
        const QString error(300, QLatin1Char('e'));
        DiagLog::error(QStringLiteral("network"), QStringLiteral("request_failed"), {.error = error});
        const QString line = DiagLog::lines().constFirst();
        QVERIFY(line.endsWith(QStringLiteral(" error=") + QString(240, QLatin1Char('e')) + QChar(0x2026)));
    }

    void ringEvictsByLineCount()
    {
        for (int i = 0; i <= DiagLog::kMaxLines; ++i)
            DiagLog::diagnostic(QStringLiteral("player"), QStringLiteral("line_%1").arg(i));
        const auto lines = DiagLog::lines();
        QCOMPARE(lines.size(), DiagLog::kMaxLines);
        QVERIFY(lines.constFirst().endsWith(QStringLiteral("action=line_1")));
        QVERIFY(lines.constLast().endsWith(QStringLiteral("action=line_400")));
    }

    void ringEvictsByCharacterCountFirst()
    {
        // Each line is about 1000 characters: the character bound is reached long before 400 lines.
        const QString chunk(230, QLatin1Char('x'));
        const DiagFields fields = {{QStringLiteral("a"), chunk}, {QStringLiteral("b"), chunk},
                                   {QStringLiteral("c"), chunk}, {QStringLiteral("d"), chunk}};
        for (int i = 0; i < 200; ++i)
            DiagLog::warn(QStringLiteral("player"), QStringLiteral("long_%1").arg(i), {.error = {}, .fields = fields});
        const auto lines = DiagLog::lines();
        QVERIFY(lines.size() < 200);
        qsizetype total = 0;
        for (const auto& l : lines)
            total += l.size();
        QVERIFY(total <= DiagLog::kMaxCharacters);
        QVERIFY(lines.constLast().contains(QStringLiteral("action=long_199")));
        QCOMPARE(DiagLog::exportText(), lines.join(QLatin1Char('\n')));
    }

    // The developer log (stderr) stays quiet about diagnostics unless asked;
    // warnings and errors always show.
    void developerLogPrintsDiagnosticsOnlyWhenAsked_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("default") << QString() << QStringList{QStringLiteral("warned"), QStringLiteral("failed")};
        QTest::newRow("asked") << QStringLiteral("VeloruneDiag.info=true")
                               << QStringList{QStringLiteral("noted"), QStringLiteral("warned"), QStringLiteral("failed")};
    }

    void developerLogPrintsDiagnosticsOnlyWhenAsked()
    {
        QFETCH(QString, rules);
        QFETCH(QStringList, printed);
        static QStringList seen;
        seen.clear();
        QLoggingCategory::setFilterRules(rules);
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
                if (QByteArray(context.category) == "VeloruneDiag")
                    seen.append(text.section(QLatin1Char(' '), 2, 2).section(QLatin1Char('='), 1));
            });
        DiagLog::diagnostic(QStringLiteral("player"), QStringLiteral("noted"));
        DiagLog::warn(QStringLiteral("player"), QStringLiteral("warned"));
        DiagLog::error(QStringLiteral("player"), QStringLiteral("failed"));
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag.*=false"));
        QCOMPARE(seen, printed);
        QCOMPARE(DiagLog::lines().size(), 3);
    }

    void errorTextOfCaughtFailures()
    {
        QCOMPARE(DiagLog::errorText(std::make_exception_ptr(std::runtime_error("disk full"))),
                 QStringLiteral("disk full"));
        QCOMPARE(DiagLog::errorText(std::exception_ptr()), QStringLiteral("null"));
    }
};

#include "diag_log_test.moc"
VELORUNE_TEST_CLASS(DiagLogTest)
