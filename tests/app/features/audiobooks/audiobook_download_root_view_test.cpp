// The audiobook download page in the running root view against the
// stand-in on 127.0.0.1: a search shows the found books (the first cover
// fetched from another origin without the server's token or cookies, the
// second's file address never opened), the chapter picker selects every
// chapter and queues the chosen ones, the job then shows with its status,
// and a queuing the server refuses keeps the sheet open.

#include "features/audiobooks/application/audiobook_mode.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// In milliseconds. The waits end as soon as their condition holds, so the full span is spent only
// when something fails.
constexpr int kAudiobookDownloadWait = 30000;

// Accepts null, so a lookup can be passed straight in. The placeholder makes a failed comparison
// tell an absent item from one with empty text.
QString audiobookDownloadText(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

class AudiobookDownloadRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    std::unique_ptr<standin::StandinServer> m_covers;
    std::unique_ptr<AppHarness> m_app;

    // Polls until the item exists and returns null on timeout, so callers have to check the result
    // before using it.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kAudiobookDownloadWait))
            return nullptr;
        return m_app->find(name);
    }

    QString message() { return audiobookDownloadText(m_app->find(QStringLiteral("message-bar-text"))); }

    QQuickItem* pickerRow(int row) { return m_app->find(QStringLiteral("audiobook-chapter-picker-row-%1").arg(row)); }

    // Expects a search to be under way already. It waits for row 2, the third chapter, so the list
    // is filled on return. Its checks end only this helper, which is why callers test
    // currentTestFailed() afterwards.
    void openPickerOfFirstBook()
    {
        QQuickItem* get = waitFor(QStringLiteral("audiobook-download-get-0"));
        // If no book turns up, the page's own error text is printed as the likely cause.
        QVERIFY2(get, qPrintable(audiobookDownloadText(m_app->find(QStringLiteral("audiobook-download-error-text")))));
        m_app->click(get);
        QTRY_VERIFY_WITH_TIMEOUT(pickerRow(2), kAudiobookDownloadWait);
    }

private Q_SLOTS:
    // The order matters: the cover server must be running before its origin can be handed on, the
    // user must exist before signing in, and audiobook mode must be available before its route is
    // pushed.
    void init()
    {
        m_server = startLowPortStandin(standin::StandinOptions{.audiobooks = true});
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        m_covers = std::make_unique<standin::StandinServer>();
        QVERIFY(m_covers->start());
        m_server->setDownloadCoverOrigin(m_covers->origin());
        AppHarnessOptions options;
        options.preferences.insert(PlayerPreferencesKeys::audiobookModeEnabled, true);
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        options.windowSize = QSize(1280, 900);
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kAudiobookDownloadWait));
        QVERIFY(QTest::qWaitFor([&] { return m_app->container.read(audiobookModeAvailableProvider); },
                                kAudiobookDownloadWait));
        m_app->router()->push(QStringLiteral("/audiobooks/downloads"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/audiobooks/downloads"), kAudiobookDownloadWait);
        QVERIFY(waitFor(QStringLiteral("audiobook-download-query")));
        // Clicks go to where an item is on screen, so the tests start only once the page has
        // stopped moving.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kAudiobookDownloadWait);
    }

    // The app goes first, so it never runs against servers that are already gone.
    void cleanup()
    {
        m_app.reset();
        m_server.reset();
        m_covers.reset();
    }

    void searchPickAndQueue()
    {
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("audiobook-download-plugin"))),
                 QStringLiteral("音源插件"));
        // A blank query must not reach the server, so its record of search requests stays empty.
        m_app->typeInto(m_app->find(QStringLiteral("audiobook-download-query")), QStringLiteral("  "));
        m_app->click(m_app->find(QStringLiteral("audiobook-download-search")));
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/audiobooks/download/search")).size(), 0);

        m_app->typeInto(m_app->find(QStringLiteral("audiobook-download-query")), QStringLiteral("Tide <i>"));
        // This search is sent with the Return key, while the blank one above and the refusal test
        // use the button, so both ways in are covered.
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        QVERIFY(waitFor(QStringLiteral("audiobook-download-hit-1")));
        // The angle brackets have to survive the encoding into the address and arrive as typed.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/audiobooks/download/search"))
                     .last()
                     .queryValue(QStringLiteral("q")),
                 QStringLiteral("Tide <i>"));
        QVERIFY(m_app->markupShowing({QStringLiteral("Tide <i> 1")}).isEmpty());
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("audiobook-download-get-0"))),
                 QStringLiteral("选择章节并下载"));

        // The first cover from the other origin, bare; the second never opened.
        QTRY_VERIFY_WITH_TIMEOUT(!m_covers->requestsTo(QStringLiteral("/download-covers/1.png")).isEmpty(),
                                 kAudiobookDownloadWait);
        const standin::RecordedRequest cover = m_covers->requestsTo(QStringLiteral("/download-covers/1.png")).first();
        QCOMPARE(cover.header(QStringLiteral("authorization")), QString());
        QCOMPARE(cover.header(QStringLiteral("cookie")), QString());
        QCOMPARE(cover.carriedToken(), QString());
        // The second book's cover item exists but has an empty source: its file address was
        // dropped before anything could load it.
        QQuickItem* fileCover = m_app->find(QStringLiteral("audiobook-download-cover-1"), false);
        QVERIFY(fileCover);
        QCOMPARE(fileCover->property("source").toUrl(), QUrl());

        // Every chapter starts selected; "取消全选" empties the choice.
        openPickerOfFirstBook();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(audiobookDownloadText(m_app->find(QStringLiteral("audiobook-chapter-picker-counts"))),
                 QStringLiteral("共 3 章 · 已选 3 章"));
        QQuickItem* download = m_app->find(QStringLiteral("audiobook-chapter-picker-download"));
        QCOMPARE(audiobookDownloadText(download), QStringLiteral("下载已选 3 个章节"));
        QQuickItem* all = m_app->find(QStringLiteral("audiobook-chapter-picker-all"));
        QCOMPARE(audiobookDownloadText(all), QStringLiteral("取消全选"));
        // One button serves both ways and its label names the next action. With nothing selected
        // the download button is disabled, so an empty queuing cannot be sent from here.
        m_app->click(all);
        QTRY_COMPARE(audiobookDownloadText(all), QStringLiteral("全选"));
        QVERIFY(!download->isEnabled());
        m_app->click(all);
        QTRY_VERIFY(download->isEnabled());
        // Dropping the middle chapter leaves two, the number that the button label and the posted
        // body must agree on.
        m_app->click(pickerRow(1));
        QTRY_COMPARE(audiobookDownloadText(download), QStringLiteral("下载已选 2 个章节"));
        QCOMPARE(AppHarness::accessibleName(pickerRow(0)), QStringLiteral("Found chapter 1，10 分钟"));

        m_app->click(download);
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已成功加入下载队列"), kAudiobookDownloadWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("audiobook-chapter-picker-download")),
                                 kAudiobookDownloadWait);
        const QList<standin::RecordedRequest> queued =
            m_server->requestsTo(QStringLiteral("/api/v1/audiobooks/download/jobs"));
        // The job list may be read from the same address, so the queuing is picked out by its
        // method rather than by its position.
        const auto post = std::find_if(queued.cbegin(), queued.cend(), [](const standin::RecordedRequest& request) {
            return request.method == u"POST";
        });
        QVERIFY(post != queued.cend());
        const QJsonObject body = QJsonDocument::fromJson(post->body).object();
        QCOMPARE(body.value(QStringLiteral("chapters")).toArray().size(), 2);
        // Row 1 is the second job, so its presence means the list has been read again after the
        // queuing and holds at least two entries.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("audiobook-download-job-status-1")), kAudiobookDownloadWait);
        // Only the start is compared, because a job line can carry a percentage or an error after
        // the status.
        QVERIFY(audiobookDownloadText(m_app->find(QStringLiteral("audiobook-download-job-status-0")))
                    .startsWith(QStringLiteral("queued")));
        QVERIFY(m_app->find(QStringLiteral("audiobook-download-cancel-0")));
    }

    void aRefusedQueuingKeepsTheSheet()
    {
        // Set before the search and limited to POST, so reading the job list from the same address
        // is not affected. The plain text body is what the app must show as the reason after its
        // own prefix.
        standin::Fault fault;
        fault.status = 507;
        fault.body = QByteArray("no room");
        fault.contentType = "text/plain";
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/audiobooks/download/jobs"), fault);
        m_app->typeInto(m_app->find(QStringLiteral("audiobook-download-query")), QStringLiteral("Tide"));
        m_app->click(m_app->find(QStringLiteral("audiobook-download-search")));
        openPickerOfFirstBook();
        if (QTest::currentTestFailed())
            return;
        m_app->click(m_app->find(QStringLiteral("audiobook-chapter-picker-download")));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("加入下载失败: no room"), kAudiobookDownloadWait);
        // The sheet and its full selection of three survive the refusal, so the user could try
        // again without choosing anew.
        QVERIFY(m_app->find(QStringLiteral("audiobook-chapter-picker-download")));
        QCOMPARE(audiobookDownloadText(m_app->find(QStringLiteral("audiobook-chapter-picker-counts"))),
                 QStringLiteral("共 3 章 · 已选 3 章"));
    }
};

VELORUNE_TEST_CLASS(AudiobookDownloadRootViewTest)
#include "audiobook_download_root_view_test.moc"
