#include "core/diagnostics/diag_log.h"
#include "core/diagnostics/diagnostics_platform.h"
#include "core/util/errors.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QLoggingCategory>
#include <QTest>

#include <functional>
#include <memory>

using namespace velorune;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

namespace {

const QString kFallbackSuffix =
    QStringLiteral("\napplication diagnostics unavailable: exportRecentLogV2 method unavailable");

// What the host saw and how it answers, per method. A method without an
// answer is reported as not implemented.
struct FakeHost {
    using Answer = std::function<void(MethodResult&)>;
    std::optional<Answer> v2;
    std::optional<Answer> v1;
    QList<MethodCall> calls;
};

QStringList linesWith(const QString& action)
{
    QStringList found;
    for (const QString& line : DiagLog::lines()) {
        if (line.contains(QStringLiteral(" action=") + action))
            found.append(line);
    }
    return found;
}

} // namespace

class DiagnosticsPlatformTest : public QObject {
    Q_OBJECT

    std::unique_ptr<engine::LocalBinaryMessenger> m_messenger;
    std::unique_ptr<engine::MethodChannel> m_hostChannel;
    std::shared_ptr<FakeHost> m_host;

    void serveHost()
    {
        m_hostChannel = std::make_unique<engine::MethodChannel>(m_messenger.get(), DiagnosticsPlatform::kChannelName);
        m_hostChannel->setMethodCallHandler(
            [host = m_host](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                host->calls.append(call);
                const auto& answer = call.method == QLatin1String("exportRecentLogV2") ? host->v2 : host->v1;
                if (answer)
                    (*answer)(*result);
                else
                    result->notImplemented();
            });
    }

    // Runs the export; the failure, if any, is returned through `failure`.
    std::optional<DiagnosticExportResult> runExport(std::exception_ptr* failure)
    {
        DiagnosticsPlatform platform(m_messenger.get());
        auto task = platform.exportRecentLog();
        try {
            return velorune::testing::awaitTask(task);
        } catch (...) {
            *failure = std::current_exception();
            return std::nullopt;
        }
    }

    static QString platformCodeOf(const std::exception_ptr& failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const PlatformException& e) {
            return e.code();
        } catch (const MissingPluginException&) {
            return QStringLiteral("<missing plugin>");
        } catch (...) {
            return QStringLiteral("<other>");
        }
    }

private Q_SLOTS:
    void init()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag=false"));
        DiagLog::clear();
        DiagLog::warn(QStringLiteral("network"), QStringLiteral("request_failed"),
                      {.error = QStringLiteral("boom"), .fields = {}, .stackTrace = {}});
        m_messenger = std::make_unique<engine::LocalBinaryMessenger>();
        m_host = std::make_shared<FakeHost>();
    }

    void cleanup()
    {
        m_hostChannel.reset();
        m_messenger.reset();
        DiagLog::clear();
    }

    void v2Success()
    {
        const QString logText = DiagLog::exportText();
        m_host->v2 = [](MethodResult& result) {
            result.success(EncodableValue(EncodableMap{{EncodableValue("path"), EncodableValue("/tmp/diag.log")},
                                                       {EncodableValue("applicationDiagnosticsIncluded"), EncodableValue(true)}}));
        };
        serveHost();

        std::exception_ptr failure;
        const auto result = runExport(&failure);
        QVERIFY(!failure);
        QCOMPARE(result, std::optional(DiagnosticExportResult{.applicationDiagnosticsIncluded = true,
                                                              .path = QStringLiteral("/tmp/diag.log")}));

        QCOMPARE(m_host->calls.size(), 1);
        const auto* arguments = m_host->calls.first().arguments.get<EncodableMap>();
        QVERIFY(arguments);
        QCOMPARE(arguments->at(EncodableValue("format")), EncodableValue("velorune-diagnostics-v2"));
        QCOMPARE(arguments->at(EncodableValue("diagnostics")), EncodableValue(logText));
        QCOMPARE(DiagLog::exportText(), logText);  // success logs nothing
    }

    // Answers of "exportRecentLogV2" and what the export makes of them.
    void v2Replies_data()
    {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("included");
        const auto map = [](const QVariant& path, const QVariant& included = {}) {
            QVariantMap m{{QStringLiteral("path"), path}};
            if (included.isValid())
                m.insert(QStringLiteral("applicationDiagnosticsIncluded"), included);
            return QVariant(m);
        };
        QTest::newRow("included") << map(QStringLiteral("/x.log"), true) << false << true;
        QTest::newRow("not included") << map(QStringLiteral("/x.log"), false) << false << false;
        QTest::newRow("flag absent") << map(QStringLiteral("/x.log")) << false << false;
        QTest::newRow("flag as text") << map(QStringLiteral("/x.log"), QStringLiteral("true")) << false << false;
        QTest::newRow("empty path") << map(QString(""), true) << true << false;
        QTest::newRow("blank path") << map(QStringLiteral("  ")) << true << false;
        QTest::newRow("path not a text") << map(7) << true << false;
        QTest::newRow("no path") << QVariant(QVariantMap{}) << true << false;
        QTest::newRow("a text is not enough for V2") << QVariant(QStringLiteral("/x.log")) << true << false;
        QTest::newRow("null") << QVariant() << true << false;
    }

    void v2Replies()
    {
        QFETCH(QVariant, reply);
        QFETCH(bool, fails);
        QFETCH(bool, included);
        const EncodableValue encoded = EncodableValue::fromVariant(reply);
        m_host->v2 = [encoded](MethodResult& result) { result.success(encoded); };
        serveHost();

        std::exception_ptr failure;
        const auto result = runExport(&failure);
        if (!fails) {
            QVERIFY(!failure);
            QCOMPARE(result->applicationDiagnosticsIncluded, included);
            return;
        }
        QCOMPARE(platformCodeOf(failure), QStringLiteral("empty_export_path"));
        const QStringList logged = linesWith(QStringLiteral("native_export_failed"));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(QStringLiteral("[ERROR] module=diagnostics action=native_export_failed "
                                                        "fields={code: empty_export_path}")),
                 qPrintable(logged.first()));
        QCOMPARE(m_host->calls.size(), 1);  // no fallback after a real answer
    }

    void hostErrorPassesOn()
    {
        m_host->v2 = [](MethodResult& result) {
            result.error(QStringLiteral("write_failed"), QStringLiteral("Disk full"), EncodableValue("details"));
        };
        m_host->v1 = [](MethodResult& result) { result.success(EncodableValue("/never.log")); };
        serveHost();

        std::exception_ptr failure;
        QVERIFY(!runExport(&failure));
        try {
            std::rethrow_exception(failure);
        } catch (const PlatformException& e) {
            QCOMPARE(e.code(), QStringLiteral("write_failed"));
            QCOMPARE(e.platformMessage(), std::optional<QString>(QStringLiteral("Disk full")));
            QCOMPARE(e.details(), QVariant(QStringLiteral("details")));
        }
        QCOMPARE(m_host->calls.size(), 1);
        QCOMPARE(linesWith(QStringLiteral("native_export_failed")).size(), 1);
        QVERIFY(linesWith(QStringLiteral("native_export_failed")).first().contains(
            QStringLiteral("fields={code: write_failed}")));
    }

    void fallbackWithTextReply()
    {
        const QString logText = DiagLog::exportText();
        m_host->v1 = [](MethodResult& result) { result.success(EncodableValue("/tmp/old.log")); };
        serveHost();

        std::exception_ptr failure;
        const auto result = runExport(&failure);
        QVERIFY(!failure);
        QCOMPARE(result, std::optional(DiagnosticExportResult{.applicationDiagnosticsIncluded = false,
                                                              .path = QStringLiteral("/tmp/old.log")}));

        QCOMPARE(m_host->calls.size(), 2);
        QCOMPARE(m_host->calls.at(1).method, QStringLiteral("exportRecentLog"));
        QCOMPARE(m_host->calls.at(1).arguments, EncodableValue(logText + kFallbackSuffix));

        const QStringList unavailable = linesWith(QStringLiteral("native_export_v2_unavailable"));
        QCOMPARE(unavailable.size(), 1);
        QVERIFY2(unavailable.first().contains(QStringLiteral(
                     "[ERROR] module=diagnostics action=native_export_v2_unavailable fields={fallback: exportRecentLog}")),
                 qPrintable(unavailable.first()));
        QVERIFY(linesWith(QStringLiteral("native_export_failed")).isEmpty());
    }

    void fallbackWithMapReply()
    {
        m_host->v1 = [](MethodResult& result) {
            result.success(EncodableValue(EncodableMap{{EncodableValue("path"), EncodableValue("/tmp/old.log")},
                                                       {EncodableValue("applicationDiagnosticsIncluded"), EncodableValue(true)}}));
        };
        serveHost();

        std::exception_ptr failure;
        const auto result = runExport(&failure);
        QVERIFY(!failure);
        QVERIFY(result->applicationDiagnosticsIncluded);
        QCOMPARE(result->path, QStringLiteral("/tmp/old.log"));
    }

    void fallbackWithBlankPathFails()
    {
        m_host->v1 = [](MethodResult& result) { result.success(EncodableValue(" ")); };
        serveHost();

        std::exception_ptr failure;
        QVERIFY(!runExport(&failure));
        QCOMPARE(platformCodeOf(failure), QStringLiteral("empty_export_path"));
        QCOMPARE(linesWith(QStringLiteral("native_export_v2_unavailable")).size(), 1);
        QCOMPARE(linesWith(QStringLiteral("native_export_failed")).size(), 1);
    }

    // The host serves no diagnostics channel at all (as on Windows).
    void noHandlerAtAll()
    {
        std::exception_ptr failure;
        QVERIFY(!runExport(&failure));
        QCOMPARE(platformCodeOf(failure), QStringLiteral("<missing plugin>"));

        const QStringList unavailable = linesWith(QStringLiteral("native_export_v2_unavailable"));
        const QStringList failed = linesWith(QStringLiteral("native_export_failed"));
        QCOMPARE(unavailable.size(), 1);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().contains(QStringLiteral("fields={code: missing_plugin}")), qPrintable(failed.first()));
        // Oldest first: the fallback notice precedes the failure.
        const QStringList all = DiagLog::lines();
        QVERIFY(all.indexOf(unavailable.first()) < all.indexOf(failed.first()));
    }

    void platformMayGoAwayDuringExport()
    {
        m_host->v2 = [](MethodResult& result) {
            result.success(EncodableValue(EncodableMap{{EncodableValue("path"), EncodableValue("/x.log")}}));
        };
        serveHost();
        auto platform = std::make_unique<DiagnosticsPlatform>(m_messenger.get());
        auto task = platform->exportRecentLog();
        platform.reset();
        const DiagnosticExportResult result = velorune::testing::awaitTask(task);
        QVERIFY(!result.applicationDiagnosticsIncluded);
    }
};

#include "diagnostics_platform_test.moc"
VELORUNE_TEST_CLASS(DiagnosticsPlatformTest)
