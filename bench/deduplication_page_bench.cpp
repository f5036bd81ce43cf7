// Opens the duplicate page in a real window against the stand-in server on
// 127.0.0.1 (in this process) with a library of 5 000 songs with copies,
// scans, and prints the time from the client having the answer to the first
// visible groups, the time to rebuild the result after hiding every
// selected copy, and the peak resident memory over the page idle with ten
// groups. Targets: first groups <= 300 ms after the answer; rebuild <=
// 50 ms; memory no more than 50 MB above the page with ten groups.

#include "bench_support.h"
#include "window_bench_support.h"
#include "core/config/server_config_keys.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/json_file_shared_preferences.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/application/auth_controller_settings.h"
#include "features/auth/application/auth_runtime_detach.h"
#include "features/plugins/data/deduplication_api.h"
#include "support/low_port_standin.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace velorune;
using namespace velorune::bench;

namespace {

constexpr int kGroups = 5000;
constexpr int kIdleGroups = 10;
constexpr double kFirstGroupsTargetMs = 300;
constexpr double kRebuildTargetMs = 50;
constexpr double kMemoryTargetMiB = 50;
const QString kUser = QStringLiteral("bench");

// The real client, noting when each answer has been read.
class TimedDeduplicationApi final : public DeduplicationApi {
public:
    using DeduplicationApi::DeduplicationApi;

    QCoro::Task<DuplicateScanResult> scanDuplicates(QString strategy) override
    {
        auto scanning = DeduplicationApi::scanDuplicates(std::move(strategy));
        DuplicateScanResult result = co_await scanning;
        answered.start();
        co_return result;
    }

    QCoro::Task<qint64> batchHideDuplicates(QStringList ids) override
    {
        auto hiding = DeduplicationApi::batchHideDuplicates(std::move(ids));
        const qint64 count = co_await hiding;
        answered.start();
        co_return count;
    }

    QElapsedTimer answered;
};

int visibleNamed(QQuickItem* item, const QString& prefix)
{
    int found = 0;
    for (QQuickItem* child : item ? item->childItems() : QList<QQuickItem*>()) {
        if (!child->isVisible())
            continue;
        found += child->objectName().startsWith(prefix) ? 1 : visibleNamed(child, prefix);
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag=false"));

    const auto server = testing::startLowPortStandin(
        standin::StandinOptions{.libraryTracks = kGroups * 2, .duplicateSongs = kGroups});
    server->addUser(kUser, kUser);
    QTemporaryDir dir;
    const auto preferences = JsonFileSharedPreferences::open(dir.filePath(QStringLiteral("shared_preferences.json")));
    run(preferences->setString(ServerConfigKeys::baseUrl, server->baseUrl()));
    std::shared_ptr<TimedDeduplicationApi> api;
    ProviderContainer container({
        overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
        overrideWithValue(secureStorageProvider,
                          std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
        overrideWithValue(authControllerSettingsProvider,
                          AuthControllerSettings{.mediaTokenRefreshInterval = std::chrono::minutes(10),
                                                 .mediaTokenRetryDelay = std::chrono::minutes(10),
                                                 .fnosTokenRefreshInterval = std::chrono::minutes(10)}),
        overrideWithValue(authRuntimeDetachProvider, AuthRuntimeDetach([]() -> QCoro::Task<void> { co_return; })),
        deduplicationApiProvider.overrideWith([&api](Ref& ref) {
            api = std::make_shared<TimedDeduplicationApi>(ref.watch(dioProvider));
            return std::shared_ptr<DeduplicationApi>(api);
        }),
    });
    run(container.read(authControllerProvider.future()));
    run(container.read(authControllerProvider.notifier())->login(kUser, kUser));
    // The stand-in's library (in this process) is made on first use: before
    // anything is measured.
    {
        HttpRequest warm;
        warm.path = QStringLiteral("/api/v1/tracks");
        warm.query.append({QStringLiteral("limit"), QStringLiteral("1")});
        run(container.read(dioProvider)->fetch(warm));
    }

    // Ten groups first: the page idle with them is the memory's baseline.
    standin::Fault small;
    small.status = 200;
    {
        QJsonArray smallGroups;
        for (int i = 0; i < kIdleGroups; ++i) {
            QJsonArray copies;
            for (int c = 0; c < 4; ++c)
                copies.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("idle-%1-%2").arg(i).arg(c)},
                                          {QStringLiteral("title"), QStringLiteral("Idle song %1").arg(i)}});
            smallGroups.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("Idle song %1").arg(i)},
                                           {QStringLiteral("artist"), QStringLiteral("Idle artist")},
                                           {QStringLiteral("keep_track"),
                                            QJsonObject{{QStringLiteral("id"), QStringLiteral("idle-%1").arg(i)},
                                                        {QStringLiteral("title"), QStringLiteral("Idle song %1").arg(i)}}},
                                           {QStringLiteral("duplicate_tracks"), copies}});
        }
        small.body = QJsonDocument(QJsonObject{{QStringLiteral("total_groups"), kIdleGroups},
                                               {QStringLiteral("groups"), smallGroups}})
                         .toJson(QJsonDocument::Compact);
    }
    server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/duplicates"), small);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppScope::bind(&engine, &container);
    QQuickWindow window;
    window.resize(1000, 900);
    window.show();
    QQmlComponent component(&engine, AppScope::pageUrlFor(QStringLiteral("DeduplicationPage")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties({}));
    auto* page = qobject_cast<QQuickItem*>(object.get());
    if (!page) {
        std::fprintf(stderr, "deduplication_page_bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    page->setParentItem(window.contentItem());
    page->setSize(window.size());
    QQuickItem* scan = nullptr;
    waitFor([&] { return (scan = findItem(page, QStringLiteral("deduplication-scan"))) != nullptr; }, 10000);
    const auto scanAndWait = [&](int groups) {
        QMetaObject::invokeMethod(scan, "clicked");
        return waitFor(
            [&] {
                QQuickItem* count = findItem(page, QStringLiteral("deduplication-group-count"));
                return count && count->isVisible()
                    && count->property("text").toString() == QStringLiteral("发现 %1 组重复").arg(groups)
                    && visibleNamed(page, QStringLiteral("deduplication-check-")) > 0;
            },
            60000);
    };
    if (!scanAndWait(kIdleGroups)) {
        std::fprintf(stderr, "deduplication_page_bench: the ten groups never showed\n");
        return 1;
    }
    waitMs(500);
    const double idleMiB = memoryMiB("VmRSS:");

    server->clearFaults();
    if (!scanAndWait(kGroups)) {
        std::fprintf(stderr, "deduplication_page_bench: the %d groups never showed\n", kGroups);
        return 1;
    }
    const double firstGroupsMs = double(api->answered.nsecsElapsed()) / 1e6;
    waitMs(300);

    QQuickItem* hide = findItem(page, QStringLiteral("deduplication-hide-selected"));
    QMetaObject::invokeMethod(hide, "clicked");
    if (!waitFor(
            [&] {
                QQuickItem* clean = findItem(page, QStringLiteral("deduplication-clean"));
                return clean && clean->isVisible();
            },
            60000)) {
        std::fprintf(stderr, "deduplication_page_bench: the hide never finished\n");
        return 1;
    }
    const double rebuildMs = double(api->answered.nsecsElapsed()) / 1e6;
    const double peakMiB = memoryMiB("VmHWM:");

    std::printf("duplicate page, %d groups of 4 copies each (the stand-in in this process), window %dx%d\n", kGroups,
                window.width(), window.height());
    std::printf("  answer read to first visible groups: %.1f ms (target <= %.0f ms: %s)\n", firstGroupsMs,
                kFirstGroupsTargetMs, verdict(firstGroupsMs <= kFirstGroupsTargetMs));
    std::printf("  hide of all %d copies answered to the rebuilt page: %.1f ms (target <= %.0f ms: %s)\n",
                kGroups * 4, rebuildMs, kRebuildTargetMs, verdict(rebuildMs <= kRebuildTargetMs));
    std::printf("  resident memory: idle with %d groups %.1f MiB, peak %.1f MiB, above idle %.1f MiB "
                "(target <= %.0f MB: %s)\n",
                kIdleGroups, idleMiB, peakMiB, peakMiB - idleMiB, kMemoryTargetMiB,
                verdict(peakMiB - idleMiB <= kMemoryTargetMiB));
    return 0;
}
