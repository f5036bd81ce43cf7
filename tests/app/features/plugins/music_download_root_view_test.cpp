// The music download page in the running root view against the stand-in on
// 127.0.0.1, plug-in centre on: a query of blanks sends nothing, a search
// shows its hits (their covers fetched from another origin without the
// server's token or cookies), a hit without qualities says so, a download
// queues a job that moves on with each refresh, an active job is cancelled
// and a finished one removed, and a server's error body shows as text.

#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Upper limit in milliseconds for a single wait, not for a whole test:
// searchQueueCancelAndRemove() chains many of them.
constexpr int kDownloadWait = 15000;

QString downloadText(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

// init() leaves each test signed in on the download page, with one server for the API and another
// for covers. The tests then drive the page by clicks and check both what it shows and what the
// servers recorded. Job states move only through refresh(), so the order of clicks and refreshes
// in a test decides which status it may expect.
class MusicDownloadRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // A server of its own, so covers have another origin than the API and its record shows exactly
    // what the app sends there.
    std::unique_ptr<standin::StandinServer> m_covers;
    std::unique_ptr<AppHarness> m_app;

    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kDownloadWait))
            return nullptr;
        return m_app->find(name);
    }

    // An item of the list once a refresh has ended (while one runs the page
    // shows only its progress ring).
    QQuickItem* listed(const QString& name)
    {
        // Passes at once when no progress ring is up. Items looked up while a refresh runs would
        // be absent, so list buttons are fetched through here before a click.
        if (!QTest::qWaitFor([&] { return !m_app->find(QStringLiteral("music-download-loading")); }, kDownloadWait))
            return nullptr;
        // The list may still be filling when the ring goes, hence a second wait for the item
        // itself.
        return waitFor(name);
    }

    // Looks the bar up on each call, so it can be polled by QTRY_COMPARE and reads "<missing>"
    // while no message shows.
    QString message() { return downloadText(m_app->find(QStringLiteral("message-bar-text"))); }

    // Presses refresh and returns once the server has seen a new jobs request and the list is
    // back.
    void refresh()
    {
        // The quality sheet has gone (its dim would take the click).
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("music-download-quality-0")), kDownloadWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("music-download-list")), kDownloadWait);
        // Counted before the click. The total grows through the whole test, so only a rise above
        // this value proves that this click sent a request.
        const qsizetype before = m_server->requestsTo(QStringLiteral("/api/v1/download/jobs")).size();
        m_app->click(m_app->find(QStringLiteral("music-download-refresh")));
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/api/v1/download/jobs")).size() > before,
                                 kDownloadWait);
        // The request being recorded does not mean its answer is shown. The list's return marks
        // the end of the refresh.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("music-download-list")), kDownloadWait);
    }

private Q_SLOTS:
    // Runs before each test, so no jobs, messages or faults carry over from one to the next.
    void init()
    {
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        m_covers = std::make_unique<standin::StandinServer>();
        QVERIFY(m_covers->start());
        // Set before any search, so that the hits' cover addresses point to the second server.
        m_server->setDownloadCoverOrigin(m_covers->origin());
        AppHarnessOptions options;
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        options.windowSize = QSize(1280, 1400);
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kDownloadWait));
        // The old address leads to the page.
        m_app->router()->go(QStringLiteral("/music-download"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/plugins/downloads"), kDownloadWait);
        QVERIFY(waitFor(QStringLiteral("music-download-query")));
    }

    void cleanup()
    {
        // The client goes before both servers, so none of its requests can meet a server that is
        // already gone.
        m_app.reset();
        m_server.reset();
        m_covers.reset();
    }

    // One long run, because each stage needs the one before: the search gives the hits, a hit
    // gives the job, and the cancelled job must be removed before row numbers start again at 0.
    void searchQueueCancelAndRemove()
    {
        // Blanks send nothing.
        m_app->typeInto(m_app->find(QStringLiteral("music-download-query")), QStringLiteral("   "));
        m_app->click(m_app->find(QStringLiteral("music-download-search")));
        // Return is tried as well as the button, since both can start a search; neither may send
        // the blanks.
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/download/search")).size(), 0);

        m_app->typeInto(m_app->find(QStringLiteral("music-download-query")), QStringLiteral("Rain <b>"));
        m_app->click(m_app->find(QStringLiteral("music-download-search")));
        QQuickItem* hit = waitFor(QStringLiteral("music-download-hit-0"));
        QVERIFY(hit);
        QVERIFY(waitFor(QStringLiteral("music-download-hit-1")));
        // The blank and the angle brackets must survive URL encoding: the server reads back
        // exactly what was typed.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/download/search")).last().queryValue(QStringLiteral("q")),
                 QStringLiteral("Rain <b>"));
        QVERIFY(m_app->markupShowing({QStringLiteral("   Rain <b> (Live)")}).isEmpty());
        QVERIFY(m_app->markupShowing({QStringLiteral("Rain <b> (Live)")}).isEmpty());

        // The cover comes from the other origin, bare; the second hit's
        // file address is never opened.
        QTRY_VERIFY_WITH_TIMEOUT(!m_covers->requestsTo(QStringLiteral("/download-covers/1.png")).isEmpty(),
                                 kDownloadWait);
        // The first recorded request is the one to inspect. header() is compared with an empty
        // string for a header that was not sent.
        const standin::RecordedRequest cover = m_covers->requestsTo(QStringLiteral("/download-covers/1.png")).first();
        QCOMPARE(cover.header(QStringLiteral("authorization")), QString());
        QCOMPARE(cover.header(QStringLiteral("cookie")), QString());
        QCOMPARE(cover.carriedToken(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("music-download-cover-0")), kDownloadWait);
        QQuickItem* other = m_app->find(QStringLiteral("music-download-cover-1"), false);
        QVERIFY(other);
        // An empty source leaves the item nothing to load. Checking it is firmer than waiting for
        // a request that should not come.
        QCOMPARE(other->property("source").toUrl(), QUrl());

        // No quality: a message, nothing sent.
        m_app->click(listed(QStringLiteral("music-download-get-1")));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("该歌曲没有可用音质。"), kDownloadWait);
        // The jobs path also serves the list, so GETs are expected here. Any other method would
        // mean that a job had been sent despite the missing quality.
        for (const standin::RecordedRequest& request : m_server->requestsTo(QStringLiteral("/api/v1/download/jobs")))
            QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("music-download-get-1"))),
                 QStringLiteral("选择音质并下载"));

        // The qualities of the first hit; the first queues a job.
        m_app->click(listed(QStringLiteral("music-download-get-0")));
        QQuickItem* quality = waitFor(QStringLiteral("music-download-quality-1"));
        QVERIFY(quality);
        QCOMPARE(downloadText(quality), QStringLiteral("320k"));
        m_app->click(m_app->find(QStringLiteral("music-download-quality-0")));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已加入下载队列。"), kDownloadWait);
        QQuickItem* status = waitFor(QStringLiteral("music-download-job-status-0"));
        QVERIFY(status);
        // Looked up again on each poll rather than through the pointer above, as a refresh may
        // replace the row.
        QTRY_COMPARE_WITH_TIMEOUT(downloadText(m_app->find(QStringLiteral("music-download-job-status-0"))),
                                  QStringLiteral("queued · 0%"), kDownloadWait);

        // It moves on with each refresh.
        refresh();
        // One refresh, one step: queued, then resolving, then downloading at 25%. An extra refresh
        // before this check would skip the state it expects.
        QTRY_COMPARE_WITH_TIMEOUT(downloadText(m_app->find(QStringLiteral("music-download-job-status-0"))),
                                  QStringLiteral("resolving · 0%"), kDownloadWait);
        refresh();
        QTRY_COMPARE_WITH_TIMEOUT(downloadText(m_app->find(QStringLiteral("music-download-job-status-0"))),
                                  QStringLiteral("downloading · 25%"), kDownloadWait);

        // Active: cancel; then final: remove.
        QVERIFY(!m_app->find(QStringLiteral("music-download-remove-0")));
        // The job is still downloading, so the row offers cancel and not remove. Once cancelled it
        // counts as final, and remove takes its place.
        m_app->click(listed(QStringLiteral("music-download-cancel-0")));
        QTRY_COMPARE_WITH_TIMEOUT(downloadText(m_app->find(QStringLiteral("music-download-job-status-0"))),
                                  QStringLiteral("cancelled · 100%"), kDownloadWait);
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/download/jobs/mjob/1/cancel")).size() == 1);
        // The job id is "mjob/1". Its slash has to travel as %2F, or it would split the id into
        // two path segments. The lookup above uses the decoded path, so only rawPath shows the
        // difference.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/download/jobs/mjob/1/cancel")).first().rawPath,
                 QStringLiteral("/api/v1/download/jobs/mjob%2F1/cancel"));
        m_app->click(listed(QStringLiteral("music-download-remove-0")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("music-download-job-0")), kDownloadWait);

        // A job that fails shows its message; one without a size its status.
        m_app->click(listed(QStringLiteral("music-download-get-0")));
        QVERIFY(waitFor(QStringLiteral("music-download-quality-1")));
        m_app->click(m_app->find(QStringLiteral("music-download-quality-1")));
        // The earlier job is gone, so this one takes row 0 again.
        QVERIFY(listed(QStringLiteral("music-download-job-0")));
        // The sheet must close before the next click on the page beneath it.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("music-download-quality-0")), kDownloadWait);
        m_app->click(listed(QStringLiteral("music-download-get-0")));
        QVERIFY(waitFor(QStringLiteral("music-download-quality-2")));
        m_app->click(m_app->find(QStringLiteral("music-download-quality-2")));
        // Row 1 exists only when both jobs are listed, so the refreshes below move the two
        // together.
        QVERIFY(listed(QStringLiteral("music-download-job-1")));
        // Four refreshes bring both jobs to an end, one failed and one completed. Both must then
        // offer remove.
        for (int i = 0; i < 4; ++i)
            refresh();
        QTRY_COMPARE_WITH_TIMEOUT(downloadText(m_app->find(QStringLiteral("music-download-job-status-0"))),
                                  QStringLiteral("failed · 源站拒绝了下载"), kDownloadWait);
        // No percentage follows the status here, unlike "downloading · 25%" above.
        QCOMPARE(downloadText(m_app->find(QStringLiteral("music-download-job-status-1"))), QStringLiteral("completed"));
        QVERIFY(m_app->find(QStringLiteral("music-download-remove-0")));
        QVERIFY(m_app->find(QStringLiteral("music-download-remove-1")));
    }

    void serverErrorBodyShowsAsText()
    {
        // The body is markup on purpose: if the page rendered it, the tags would vanish and the
        // text would turn bold.
        standin::Fault fault;
        fault.status = 503;
        fault.body = QByteArray("<b>下载服务不可用</b>");
        fault.contentType = "text/plain; charset=utf-8";
        // Applies to GET on the jobs path and stays until clearFaults(), so the refresh that
        // follows meets it.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/download/jobs"), fault);
        // refresh() waits for the list to come back even though the request fails, so the error
        // has to show along with the list, not in its place.
        refresh();
        QQuickItem* error = waitFor(QStringLiteral("music-download-error"));
        QVERIFY(error);
        QCOMPARE(downloadText(m_app->find(QStringLiteral("music-download-error-text"))),
                 QStringLiteral("<b>下载服务不可用</b>"));
        // The text property holds the tags either way; this checks that nothing on screen treats
        // them as markup.
        QVERIFY(m_app->markupShowing({QStringLiteral("<b>下载服务不可用</b>")}).isEmpty());

        // A later refresh that works clears it.
        m_server->clearFaults();
        refresh();
        // Retried, since the old error may stay up until the good answer has been handled.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("music-download-error")), kDownloadWait);
    }
};

// Registers the class for the test runner. The moc include below has to stay last, after the class
// it describes.
VELORUNE_TEST_CLASS(MusicDownloadRootViewTest)
#include "music_download_root_view_test.moc"
