// Every page of the route table, and audiobook mode's pages, shown and left
// alone on a desktop with its accessibility bus, the bridge on as for a
// screen reader's user: once the page has settled the window draws no frame.
// A page that keeps drawing costs a core for as long as it shows: an
// animation running out of sight, a binding that changes what it shows every
// frame. A child process shows the pages on a desktop of the test's own.

#include "core/routing/app_routes.h"
#include "core/routing/route_table.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "root_view_pages.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/desktop_session.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QTest>

#include <atomic>

using namespace velorune;
using testing::AppHarness;
using testing::awaitTask;

namespace {

constexpr int kStillWait = 20000;
// A page has settled once it drew nothing this long; it must then stay so
// for the stretch after.
constexpr int kStillSettled = 1000;
constexpr int kStillStretch = 2000;
// How long a page may take to settle (answers, artwork, transitions).
constexpr int kStillSettleLimit = 15000;

} // namespace

// Runs only on a desktop with an accessibility bus, in the child process that
// StillPagesTest starts, so CTest does not list it.
class StillPagesOnDisplayTest : public QObject {
    Q_OBJECT

private:
    testing::RootViewPages m_pages;
    std::atomic<int> m_frames{0};

    // Shows the location and waits until it has settled; then what it drew
    // over a stretch left alone, as a fault.
    QStringList stillFaults(AppHarness& harness, const QString& name, const QString& location)
    {
        harness.router()->go(location);
        const auto quiet = [&] {
            const int frames = m_frames;
            return !QTest::qWaitFor([&] { return m_frames != frames; }, kStillSettled);
        };
        if (!QTest::qWaitFor(
                [&] { return !harness.pageTransitionRunning() && !testing::RootViewPages::settling(harness.window) && quiet(); },
                kStillSettleLimit))
            return {name + QStringLiteral(": never settled: still drawing after %1 ms").arg(kStillSettleLimit)};
        const int frames = m_frames;
        QTest::qWait(kStillStretch);
        if (m_frames != frames)
            return {name + QStringLiteral(": drew %1 frames in %2 ms, left alone").arg(m_frames - frames).arg(kStillStretch)};
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a desktop display with its accessibility bus");
        // The bridge comes on once it has found the bus.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), kStillWait);
        const QString problem = m_pages.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { m_pages.stop(); }

    void everyPageLeftAloneStaysStill()
    {
        const std::unique_ptr<AppHarness> harness = m_pages.open(QSize(1440, 900), true);
        ProviderContainer& container = harness->container;
        connect(&harness->window, &QQuickWindow::frameSwapped, this, [this] { ++m_frames; }, Qt::DirectConnection);
        // Nothing moves on by itself: the track paused, the download that
        // runs on stopped.
        awaitTask(container.read(playerControllerProvider.notifier())->pause());
        const std::shared_ptr<OfflineDownloadsController> downloads = container.read(offlineDownloadsProvider.notifier());
        // A queued download can only be paused once it runs.
        const auto running = [&] {
            QStringList moving;
            const AsyncValue<OfflineDownloadsState> stored = container.read(offlineDownloadsProvider);
            for (const OfflineDownloadTask& task : stored.value() ? stored.value()->tasks : QList<OfflineDownloadTask>()) {
                if (task.status() == OfflineDownloadStatus::downloading || task.status() == OfflineDownloadStatus::queued)
                    moving << task.trackId();
            }
            return moving;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QString& trackId : running())
                    awaitTask(downloads->pause(trackId));
                return running().isEmpty();
            },
            kStillWait));

        QStringList faults;
        for (const auto& [name, location] : m_pages.pages()) {
            qInfo("%s", qPrintable(name));
            const QStringList found = stillFaults(*harness, name, location);
            for (const QString& fault : found)
                qInfo("%s", qPrintable(fault));
            faults << found;
        }
        // Audiobook mode with a book open, paused: its pages in place of the
        // primary pages, and the audiobook routes, reachable only there.
        awaitTask(container.read(playerPreferencesProvider.notifier())->setAudiobookModeEnabled(true));
        awaitTask(togglePlayerMode(container));
        const AudiobookDetail book = awaitTask(container.read(audiobookApiProvider)->book(QStringLiteral("ab-shared")));
        awaitTask(container.read(audiobookPlayerProvider.notifier())->open(book, 1, 4500, false));
        QList<std::pair<QString, QString>> books;
        for (const QString& route : {AppRouteNames::tracks, AppRouteNames::discover, AppRouteNames::report,
                                     AppRouteNames::folders, AppRouteNames::plugins, AppRouteNames::audiobookPlayer,
                                     AppRouteNames::audiobookDownloadSearch})
            books.append({QStringLiteral("audiobook mode ") + route, appRouteTable()->namedLocation(route, {})});
        books.append({QStringLiteral("audiobook mode book"),
                      appRouteTable()->namedLocation(AppRouteNames::audiobookBook,
                                                     {{QStringLiteral("bookId"), QStringLiteral("ab-shared")}})});
        for (const auto& [name, location] : books) {
            qInfo("%s", qPrintable(name));
            faults << stillFaults(*harness, name, location);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

class StillPagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageLeftAloneStaysStillOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("StillPagesOnDisplayTest"), {QStringLiteral("everyPageLeftAloneStaysStill")},
                               true);
    }
};

#include "still_pages_test.moc"
VELORUNE_TEST_CLASS(StillPagesTest)
static const velorune::testing::TestRegistration stillPagesOnDisplayRegistration(
    "StillPagesOnDisplayTest", [] { return std::unique_ptr<QObject>(new StillPagesOnDisplayTest); });
