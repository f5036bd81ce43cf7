// The listening report in the running root view against the stand-in server
// on 127.0.0.1, signed in as a person does: a failing report offers only a
// retry, which loads it; the year's totals, tiles (four or two a row), the
// heatmap and the popular tracks, whose rows play; another account sees its
// own report.

#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/playback/application/player_controller.h"
#include "features/reports/presentation/listening_report_page_model.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QDate>
#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using namespace velorune::testing;

namespace {

// In milliseconds, and an upper bound only: each wait ends as soon as its condition holds.
constexpr int kReportWait = 15000;
const QString kReportPath = QStringLiteral("/api/v1/listening/report");

// A missing item gives an empty text, so a comparison fails, or is tried again, where a null
// pointer would crash.
QString reportTextOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

} // namespace

// One long scenario in which the steps build on each other: the failed load comes first, then the
// page is examined, a row is played and the account is changed.
class ReportRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server, so the app is destroyed first even without cleanup.
    std::unique_ptr<AppHarness> m_app;

    // Runs the event loop until the item exists, and gives null on a timeout, which callers must
    // check before they use it.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kReportWait))
            return nullptr;
        return m_app->find(name);
    }

    // The password is fixed, so it works only for accounts that init created with the same one.
    bool signIn(const QString& user)
    {
        return signInThroughLoginPage(*m_app, m_server->port(), user, QStringLiteral("pw"), kReportWait);
    }

    // Waits for the router's location only. The page may still be loading, so callers wait for its
    // items separately.
    bool go(const QString& location)
    {
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == location; }, kReportWait);
    }

private Q_SLOTS:
    void init()
    {
        // Fixes the language, because texts such as "Retry" and "12 plays" are compared literally.
        AppLocalizations::setCurrent(AppLanguage::english);
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        QVERIFY(m_server->addUser(QStringLiteral("bob"), QStringLiteral("pw")));
        AppHarnessOptions options;
        // Both stores are created here in memory, so neither settings nor a signed-in session
        // carry over from an earlier run.
        options.overrides = {
            overrideWithValue(sharedPreferencesProvider,
                              std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        // Wide enough for the metrics area to reach the 760 pixels that four tiles a row need.
        options.windowSize = QSize(1280, 1200);
        m_app = std::make_unique<AppHarness>(std::move(options));
        // When init fails, QtTest skips the test function, so the test never runs on a root that
        // did not load.
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
    }

    void cleanup()
    {
        // The app goes first, so it does not lose the server while it is still running.
        m_app.reset();
        m_server.reset();
    }

    void theYearsReportShowsItsFiguresAndItsRowsPlay()
    {
        // The page is opened without a year and is expected to show the current one, so both
        // reports are stored under it.
        const int year = QDate::currentDate().year();
        const QString first = QStringLiteral("%1-01-02").arg(year);
        const QString second = QStringLiteral("%1-02-03").arg(year);
        // 3725000 ms is 3600 + 120 + 5 seconds, shown as 1:02:05. The days and tracks mix several
        // key spellings, and the tags in the first title serve the plain text checks. Passing both
        // dates to one arg call fills %1 and %2 in a single pass.
        QVERIFY(m_server->setListeningReport(
            QStringLiteral("alice"), year,
            QStringLiteral("{\"data\": {\"total_listened_ms\": 3725000, \"total_plays\": 12, \"listening_days\": 2, "
                           "\"unique_tracks\": 7, \"unique_albums\": 3, \"daily_listening\": [{\"date\": \"%1\", "
                           "\"count\": 8}, {\"day\": \"%2\", \"plays\": 2}], \"popular_tracks\": [{\"track\": {\"id\": "
                           "\"t1\", \"title\": \"<b>Morning</b>\", \"artist\": \"Wren\"}, \"play_count\": 12}, "
                           "{\"track_id\": \"t2\", \"title\": \"Second Song\", \"plays\": 5}]}}")
                .arg(first, second)
                .toUtf8()));
        // Differs from the first report in every figure checked later, so a leftover from the
        // other account would show.
        QVERIFY(m_server->setListeningReport(QStringLiteral("bob"), year,
                                             R"({"total_seconds": 61, "plays": 1, "top_tracks": []})"));
        standin::Fault failing;
        failing.status = 500;
        // Set before signing in, so the first load of the report is the one that fails.
        m_server->setFault(QStringLiteral("GET"), kReportPath, failing);

        QVERIFY(signIn(QStringLiteral("alice")));
        QVERIFY(go(QStringLiteral("/report")));

        // A failure offers the retry alone, which loads the report.
        QQuickItem* retry = waitFor(QStringLiteral("report-retry"));
        QVERIFY(retry);
        QCOMPARE(AppHarness::accessibleName(retry), QStringLiteral("Retry"));
        QVERIFY(!m_app->find(QStringLiteral("report-content")));
        QVERIFY(!m_app->find(QStringLiteral("error-state-message")));
        // Has to come before the click, or the retry would meet the same 500.
        m_server->clearFaults();
        m_app->click(retry);
        QVERIFY(waitFor(QStringLiteral("report-content")));
        QVERIFY(!m_app->find(QStringLiteral("report-retry")));

        QCOMPARE(reportTextOf(m_app->find(QStringLiteral("report-hero-value"))), QStringLiteral("1:02:05"));
        // This label and the heatmap's name are expected in Chinese even with English chosen in
        // init.
        QCOMPARE(reportTextOf(m_app->find(QStringLiteral("report-hero-label"))), QStringLiteral("累计听歌时长"));
        // In tile order: plays, active days, songs, albums.
        const QStringList values{"12", "2", "7", "3"};
        for (int i = 0; i < values.size(); ++i) {
            QQuickItem* tile = m_app->find(QStringLiteral("report-metric-%1").arg(i));
            QVERIFY(tile);
            // Looked up inside each tile, because the value items share one name.
            QCOMPARE(reportTextOf(AppHarness::findIn(tile, QStringLiteral("report-metric-value"), true)), values.at(i));
        }
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("report-metric-0"))), QStringLiteral("Plays: 12"));

        // The heatmap: every day of this year, the busiest in full colour.
        QQuickItem* heatmap = m_app->find(QStringLiteral("report-heatmap"));
        QVERIFY(heatmap);
        QCOMPARE(AppHarness::accessibleName(heatmap), QStringLiteral("聆听热力图"));
        // The model is a child object of the page; its heatmap can be checked cell by cell,
        // without reading colours off the screen.
        auto* model = m_app->find(QStringLiteral("report-page"))->findChild<ListeningReportPageModel*>();
        QVERIFY(model);
        const ReportHeatmap& cells = model->view()->heatmap();
        QCOMPARE(cells.year, year);
        // The day number of 31 December is the length of the year, 365 or 366, so the test holds
        // in leap years.
        QCOMPARE(cells.cells.size(), QDate(year, 12, 31).dayOfYear());
        // Cells start at 1 January with index 0, so 2 January is index 1. Its 8 plays are the
        // maximum, hence level 1.0.
        QCOMPARE(cells.cells.at(1).level, 1.0);
        // 3 February is day 34, at index 33, and 2 plays out of a maximum of 8 give 0.25.
        QCOMPARE(cells.cells.at(QDate(year, 2, 3).dayOfYear() - 1).level, 0.25);
        QVERIFY(!m_app->find(QStringLiteral("report-empty-notice")));

        // Popular tracks, the server's text shown as it is.
        QQuickItem* firstRow = m_app->find(QStringLiteral("report-rank-0-0"));
        QVERIFY(firstRow);
        // Named with the artist shown under the title, also where there is none.
        QCOMPARE(AppHarness::accessibleName(firstRow), QStringLiteral("<b>Morning</b> · Wren"));
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("report-rank-0-1"))),
                 QStringLiteral("Second Song · Unknown artist"));
        // With plain text the tags appear as characters; a rich text format would swallow them and
        // show a bold word.
        QCOMPARE(AppHarness::findIn(firstRow, QStringLiteral("report-rank-title"), true)->property("textFormat").toInt(),
                 int(Qt::PlainText));
        QCOMPARE(m_app->markupShowing({QStringLiteral("<b>Morning</b>")}), QStringList());
        QCOMPARE(reportTextOf(AppHarness::findIn(firstRow, QStringLiteral("report-rank-trailing"), true)),
                 QStringLiteral("12 plays"));
        QCOMPARE(reportTextOf(AppHarness::findIn(m_app->find(QStringLiteral("report-rank-0-1")),
                                                 QStringLiteral("report-rank-title"), true)),
                 QStringLiteral("Second Song"));

        // Four tiles a row from 760 logical pixels on, two below.
        QQuickItem* metrics = m_app->find(QStringLiteral("report-metrics"));
        // The check of four tiles a row means something only at this width, so the width is
        // confirmed first.
        QVERIFY(metrics->width() >= 760);
        // Qt Quick places items during the polish step; until then the y values may be those of an
        // earlier layout.
        QQuickTest::qWaitForPolish(&m_app->window);
        // The first and the fourth tile at the same height means that all four share a row.
        QCOMPARE(m_app->find(QStringLiteral("report-metric-3"))->y(), m_app->find(QStringLiteral("report-metric-0"))->y());
        m_app->window.resize(700, 1200);
        // The resize reaches the items through the event loop, so the new width has to be waited
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(metrics->width() < 760, kReportWait);
        QQuickTest::qWaitForPolish(&m_app->window);
        QQuickItem* tile0 = m_app->find(QStringLiteral("report-metric-0"));
        QTRY_COMPARE(m_app->find(QStringLiteral("report-metric-1"))->y(), tile0->y());
        // The third tile starts the second row.
        QVERIFY(m_app->find(QStringLiteral("report-metric-2"))->y() > tile0->y());
        // Two tiles share the width less one gap of 10: at 660, for example, each would be 325
        // wide.
        QCOMPARE(tile0->width(), (metrics->width() - 10) / 2);
        // Back to the first size, so the click below meets the wide layout.
        m_app->window.resize(1280, 1200);

        // A row plays its track and opens the player.
        QQuickTest::qWaitForPolish(&m_app->window);
        // The second row is used, so a click that always played the first track would be noticed.
        m_app->click(m_app->find(QStringLiteral("report-rank-0-1")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/player"), kReportWait);
        // The location may change before the track is set, so this waits by itself, and tests that
        // there is a track before reading its id.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->container.read(playerControllerProvider).currentTrack
                                     && m_app->container.read(playerControllerProvider).currentTrack->id
                                            == QLatin1String("t2"),
                                 kReportWait);

        // Another account: its own report, never the one before.
        awaitTask(m_app->auth()->login(QStringLiteral("pw"), QStringLiteral("bob")));
        QVERIFY(go(QStringLiteral("/report")));
        // The item may be missing while the page is built; the empty text then simply leads to
        // another try. 61 seconds read as 1:01.
        QTRY_COMPARE_WITH_TIMEOUT(reportTextOf(m_app->find(QStringLiteral("report-hero-value"))), QStringLiteral("1:01"),
                                  kReportWait);
        QQuickItem* noRanking = m_app->find(QStringLiteral("report-ranking-empty"));
        QVERIFY(noRanking);
        // The earlier account had a row here, and the empty list must leave none of it.
        QVERIFY(!m_app->find(QStringLiteral("report-rank-0-0")));
        // Comes last so that warnings from all the steps above are included.
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }
};

// The moc include has to stay below the class, which it completes.
VELORUNE_TEST_CLASS(ReportRootViewTest)
#include "report_root_view_test.moc"
