// The plug-in centre in the running root view against the stand-in on
// 127.0.0.1, plug-in centre on: the counts and the six cards; both count
// requests failing show the failure card, a disabled "搜索下载" and the
// local file line of "导入歌单", and a later refresh that works removes the
// card; an offline local output reads so and does not open; the cards lead
// to their pages.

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

// Milliseconds. It is an upper limit: each wait ends as soon as its condition holds, so a large
// value costs time just when a check fails.
constexpr int kCentreWait = 15000;

// Gives "<missing>" for a null item, so a comparison on a card that is not there fails with a
// readable text instead of dereferencing null. An item without the named property gives an empty
// string.
QString centreText(QQuickItem* item, const char* property = "text")
{
    return item ? item->property(property).toString() : QStringLiteral("<missing>");
}

} // namespace

class PluginCenterRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server, so that it is also destroyed before it when the test object goes
    // away. cleanup() keeps the same order by hand.
    std::unique_ptr<AppHarness> m_app;

    // Runs the event loop until an item of that name exists. The result is null after a timeout,
    // so a caller that needs the item has to check it.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kCentreWait))
            return nullptr;
        return m_app->find(name);
    }

    // Looks the card up on each call. The QTRY macros evaluate their expression again at every
    // poll, so they see a card that was rebuilt in the meantime.
    QString subtitle(const QString& card) { return centreText(m_app->find(card), "subtitle"); }

    // Pulls the list down far enough to refresh, and waits for the refresh.
    void refresh()
    {
        // Taken before the gesture: the page has already asked for this status while loading, so
        // just a growing number tells the refresh from the first load.
        const qsizetype before = m_server->requestsTo(QStringLiteral("/api/v1/local-output/status")).size();
        QQuickItem* list = m_app->find(QStringLiteral("plugin-center-list"));
        // Starts 20 pixels below the top edge of the list. With a height of 800 the point lies 800
        // / 2 - 20 = 380 above the centre, which leaves the room below it for the pull.
        const QPoint from = m_app->centreOf(list) - QPoint(0, int(list->height() / 2) - 20);
        QTest::mousePress(&m_app->window, Qt::LeftButton, {}, from);
        // Twenty moves of 15 pixels make 300 in all, the offset at which the button is released.
        // The 16 ms before each one spread the drag over about a third of a second, so that the
        // list sees a movement and not one jump.
        for (int step = 1; step <= 20; ++step)
            QTest::mouseMove(&m_app->window, from + QPoint(0, step * 15), 16);
        QTest::mouseRelease(&m_app->window, Qt::LeftButton, {}, from + QPoint(0, 300), 16);
        // The new request shows that the refresh began, and the vanished loading item below shows
        // that it ended. Checking the loading item alone could pass before the refresh had
        // started.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/api/v1/local-output/status")).size() > before,
                                 kCentreWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("plugin-center-loading")), kCentreWait);
    }

private Q_SLOTS:
    void init()
    {
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        // Set before the application loads, so that the first load of the page already finds the
        // receiver that the expected total of 5 includes.
        m_server->setAirPlayReceivers({standin::AirPlayReceiver{QStringLiteral("living"), QStringLiteral("Living Room")}});
        AppHarnessOptions options;
        // The options are moved into the harness below, so the overrides and the window size have
        // to be complete before it is made.
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        options.windowSize = QSize(1280, 1400);
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"), kCentreWait));
        // Goes to the page directly once the sign-in is through. The location can change before
        // the page's items exist, hence the separate wait for the page itself.
        m_app->router()->go(QStringLiteral("/plugins"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/plugins"), kCentreWait);
        QVERIFY(waitFor(QStringLiteral("plugin-center-page")));
    }

    void cleanup()
    {
        // The application goes first, while the server it talks to still exists. The check on the
        // server covers an init() that ended before there was one.
        m_app.reset();
        if (m_server)
            m_server->clearFaults();
        m_server.reset();
    }

    void countsAndCards()
    {
        // Two sources, one import plug-in, the online local output and a receiver.
        QTRY_COMPARE_WITH_TIMEOUT(centreText(m_app->find(QStringLiteral("plugin-center-count"))),
                                  QStringLiteral("5 个插件可用"), kCentreWait);
        // Read without waiting: the total of 5 above can be reached just when both sources and the
        // import plug-in have been counted.
        QCOMPARE(subtitle(QStringLiteral("plugin-card-downloads")), QStringLiteral("2 个音源可用"));
        QCOMPARE(subtitle(QStringLiteral("plugin-card-playlists")), QStringLiteral("1 个插件可用"));
        QTRY_COMPARE_WITH_TIMEOUT(subtitle(QStringLiteral("plugin-card-local-output")),
                                  QStringLiteral("就绪 · 3.5mm / ALSA 直出"), kCentreWait);
        QCOMPARE(subtitle(QStringLiteral("plugin-card-airplay")), QStringLiteral("发现 1 台 AirPlay 音箱"));
        // The stand-in's bridge reports its speaker, not playing.
        QTRY_COMPARE_WITH_TIMEOUT(subtitle(QStringLiteral("plugin-card-xiaoai")), QStringLiteral("已连接 · 客厅小爱"), kCentreWait);
        QCOMPARE(subtitle(QStringLiteral("plugin-card-deduplicate")), QStringLiteral("查找并清理曲库重复歌曲"));
        // The accessible name joins the card's title and its subtitle with a space, so a changed
        // subtitle changes this text too.
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("plugin-card-deduplicate"))),
                 QStringLiteral("查重去重 查找并清理曲库重复歌曲"));
        QVERIFY(!m_app->find(QStringLiteral("plugin-center-failure")));

        m_app->click(m_app->find(QStringLiteral("plugin-card-deduplicate")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/plugins/deduplicate"), kCentreWait);
        // The second card can be clicked after a return to the centre. The card is waited for
        // because the page may have to be built again.
        m_app->router()->go(QStringLiteral("/plugins"));
        m_app->click(waitFor(QStringLiteral("plugin-card-downloads")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/plugins/downloads"), kCentreWait);
    }

    void failedCountsShowTheFailureCardUntilARefreshWorks()
    {
        // Waits for a complete first load, so that the refresh with faults starts from known
        // counts and the drop from 5 to 2 is its doing.
        QTRY_COMPARE_WITH_TIMEOUT(centreText(m_app->find(QStringLiteral("plugin-center-count"))),
                                  QStringLiteral("5 个插件可用"), kCentreWait);
        standin::Fault fault;
        fault.status = 500;
        fault.body = R"({"error": "down"})";
        // Faults are set by method and path. The two provider lists fail while the output requests
        // keep working, which is what separates the parts of the count.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/download/providers"), fault);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/playlist-import/providers"), fault);
        refresh();
        QVERIFY(waitFor(QStringLiteral("plugin-center-failure")));
        // Of 2 + 1 + 1 + 1 the two sources and the import plug-in drop out. The local output and
        // the receiver remain, which makes 2.
        QCOMPARE(centreText(m_app->find(QStringLiteral("plugin-center-count"))), QStringLiteral("2 个插件可用"));
        QVERIFY(!m_app->find(QStringLiteral("plugin-card-downloads"))->isEnabled());
        QCOMPARE(subtitle(QStringLiteral("plugin-card-downloads")), QStringLiteral("暂无可用音源"));
        QCOMPARE(subtitle(QStringLiteral("plugin-card-playlists")), QStringLiteral("支持本地文件导入"));
        // A click on the disabled card must leave the location as it is. The playlist card keeps a
        // line of its own, since local files can be imported without any plug-in.
        m_app->click(m_app->find(QStringLiteral("plugin-card-downloads")));
        QCOMPARE(m_app->location(), QStringLiteral("/plugins"));

        // The faults stay in force until they are cleared, so this has to come before the refresh
        // that is meant to work.
        m_server->clearFaults();
        refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("plugin-center-failure")), kCentreWait);
        QCOMPARE(centreText(m_app->find(QStringLiteral("plugin-center-count"))), QStringLiteral("5 个插件可用"));
    }

    void offlineLocalOutputDoesNotOpen()
    {
        // The ready state has to be shown first. Otherwise the offline line further down could
        // come from a first load and prove nothing about the refresh.
        QTRY_COMPARE_WITH_TIMEOUT(subtitle(QStringLiteral("plugin-card-local-output")),
                                  QStringLiteral("就绪 · 3.5mm / ALSA 直出"), kCentreWait);
        m_server->setLocalOutput({.online = false});
        m_server->setAirPlayReceivers({});
        refresh();
        QTRY_COMPARE_WITH_TIMEOUT(subtitle(QStringLiteral("plugin-card-local-output")),
                                  QStringLiteral("服务未启动或未安装"), kCentreWait);
        QVERIFY(!m_app->find(QStringLiteral("plugin-card-local-output"))->isEnabled());
        m_app->click(m_app->find(QStringLiteral("plugin-card-local-output")));
        QCOMPARE(m_app->location(), QStringLiteral("/plugins"));
        // The receiver stays known; the count holds sources, import and it.
        QCOMPARE(subtitle(QStringLiteral("plugin-card-airplay")), QStringLiteral("发现 1 台 AirPlay 音箱"));
        QCOMPARE(centreText(m_app->find(QStringLiteral("plugin-center-count"))), QStringLiteral("4 个插件可用"));
        // The counterpart to the disabled card above: a card whose receiver is still known opens
        // its page.
        m_app->click(m_app->find(QStringLiteral("plugin-card-airplay")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/plugins/airplay"), kCentreWait);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included below it.
VELORUNE_TEST_CLASS(PluginCenterRootViewTest)
#include "plugin_center_root_view_test.moc"
