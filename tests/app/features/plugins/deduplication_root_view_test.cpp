// The duplicate page in the running root view against the stand-in on
// 127.0.0.1, plug-in centre on: a scan with every copy selected, "全选" and
// "取消全选" following the check boxes, one row's hide, the rest hidden
// leaving the clean-library line, the hidden tracks page listing them, a
// second scan with another strategy; with the plug-in centre off the
// plug-in locations lead to the track list.

#include "features/preferences/application/player_preferences_providers.h"
#include "features/playback/application/player_controller.h"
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

constexpr int kDedupWait = 15000;

QString dedupText(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

class DeduplicationRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    std::unique_ptr<AppHarness> m_app;

    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kDedupWait))
            return nullptr;
        return m_app->find(name);
    }

    bool start(bool pluginCentre)
    {
        standin::StandinOptions serverOptions;
        serverOptions.libraryTracks = 40;
        serverOptions.duplicateSongs = 2;
        m_server = startLowPortStandin(serverOptions);
        if (!m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")))
            return false;
        AppHarnessOptions options;
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, pluginCentre),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        options.windowSize = QSize(1280, 1400);
        m_app = std::make_unique<AppHarness>(std::move(options));
        if (!m_app->loadRoot())
            return false;
        return signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"), kDedupWait);
    }

    bool go(const QString& location, const QString& expected)
    {
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == expected; }, kDedupWait);
    }

    // The duplicate ids the page shows, in order.
    QStringList shownCopies()
    {
        QStringList ids;
        for (QQuickItem* box : AppHarness::visibleItemsNamed(m_app->window.contentItem(), QStringLiteral("deduplication-check-")))
            ids.append(box->objectName().mid(QStringLiteral("deduplication-check-").size()));
        return ids;
    }

private Q_SLOTS:
    void cleanup()
    {
        m_app.reset();
        m_server.reset();
    }

    void scanSelectHideAndScanAgain()
    {
        QVERIFY(start(true));
        QVERIFY(go(QStringLiteral("/plugins/deduplicate"), QStringLiteral("/plugins/deduplicate")));
        QVERIFY(waitFor(QStringLiteral("deduplication-page")));
        // Nothing is scanned until asked.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/tracks/duplicates")).size(), 0);

        m_app->click(waitFor(QStringLiteral("deduplication-scan")));
        QQuickItem* summary = waitFor(QStringLiteral("deduplication-group-count"));
        QVERIFY(summary);
        QCOMPARE(dedupText(summary), QStringLiteral("发现 2 组重复"));
        QCOMPARE(dedupText(m_app->find(QStringLiteral("deduplication-track-count"))), QStringLiteral("共 8 首待处理重复项"));
        QTRY_COMPARE_WITH_TIMEOUT(shownCopies().size(), 8, kDedupWait);
        QCOMPARE(dedupText(m_app->find(QStringLiteral("deduplication-select-all"))), QStringLiteral("取消全选"));
        QCOMPARE(dedupText(m_app->find(QStringLiteral("deduplication-hide-selected"))), QStringLiteral("隐藏选中 (8)"));

        // A box off: "全选"; "全选" selects all again; "取消全选" empties.
        const QStringList copies = shownCopies();
        QQuickItem* box = m_app->find(QStringLiteral("deduplication-check-") + copies.first());
        // A check box is named by its track's title.
        QCOMPARE(AppHarness::accessibleName(box), m_server->tracks().at(0).title);
        m_app->click(box);
        QTRY_COMPARE_WITH_TIMEOUT(dedupText(m_app->find(QStringLiteral("deduplication-select-all"))), QStringLiteral("全选"),
                                  kDedupWait);
        QCOMPARE(dedupText(m_app->find(QStringLiteral("deduplication-hide-selected"))), QStringLiteral("隐藏选中 (7)"));
        m_app->click(m_app->find(QStringLiteral("deduplication-select-all")));
        QTRY_COMPARE_WITH_TIMEOUT(dedupText(m_app->find(QStringLiteral("deduplication-select-all"))),
                                  QStringLiteral("取消全选"), kDedupWait);
        QVERIFY(m_app->find(QStringLiteral("deduplication-check-") + copies.first())->property("checked").toBool());
        m_app->click(m_app->find(QStringLiteral("deduplication-select-all")));
        QTRY_COMPARE_WITH_TIMEOUT(dedupText(m_app->find(QStringLiteral("deduplication-hide-selected"))),
                                  QStringLiteral("隐藏选中 (0)"), kDedupWait);
        QVERIFY(!m_app->find(QStringLiteral("deduplication-hide-selected"))->isEnabled());
        m_app->click(m_app->find(QStringLiteral("deduplication-select-all")));

        // One row's hide: that row alone goes.
        m_app->click(m_app->find(QStringLiteral("deduplication-hide-") + copies.first()));
        QTRY_COMPARE_WITH_TIMEOUT(shownCopies(), copies.mid(1), kDedupWait);
        QTRY_VERIFY_WITH_TIMEOUT(dedupText(m_app->find(QStringLiteral("message-bar-text"))).startsWith(
                                     QStringLiteral("已成功隐藏 1 首重复歌曲！")),
                                 kDedupWait);
        QCOMPARE(dedupText(m_app->find(QStringLiteral("deduplication-group-count"))), QStringLiteral("发现 2 组重复"));

        // The rest: the clean-library line.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("deduplication-hide-selected"))->isEnabled(), kDedupWait);
        m_app->click(m_app->find(QStringLiteral("deduplication-hide-selected")));
        QVERIFY(waitFor(QStringLiteral("deduplication-clean")));
        QVERIFY(shownCopies().isEmpty());
        QVERIFY(!m_app->find(QStringLiteral("deduplication-summary")));

        // A second scan with another strategy: the result is replaced (the
        // copies hidden stay hidden, so there is nothing).
        QQuickItem* strategy = m_app->find(QStringLiteral("deduplication-strategy"));
        QVERIFY(QMetaObject::invokeMethod(strategy, "activated", Q_ARG(int, 2)));
        QCOMPARE(strategy->property("currentIndex").toInt(), 2);
        m_app->click(m_app->find(QStringLiteral("deduplication-scan")));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/api/v1/tracks/duplicates")).last().queryValue(
                                      QStringLiteral("strategy")),
                                  QStringLiteral("max_bitrate"), kDedupWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("deduplication-scan"))->isEnabled(), kDedupWait);
        QVERIFY(m_app->find(QStringLiteral("deduplication-clean")));

        // The hidden tracks page lists the copies.
        QVERIFY(go(QStringLiteral("/settings/hidden-tracks"), QStringLiteral("/settings/hidden-tracks")));
        QTRY_VERIFY_WITH_TIMEOUT(
            AppHarness::visibleItemsNamed(m_app->window.contentItem(), QStringLiteral("hidden-track-")).size() >= 8,
            kDedupWait);
    }

    void anotherStrategyReplacesTheShownResult()
    {
        QVERIFY(start(true));
        QVERIFY(go(QStringLiteral("/plugins/deduplicate"), QStringLiteral("/plugins/deduplicate")));
        m_app->click(waitFor(QStringLiteral("deduplication-scan")));
        QTRY_COMPARE_WITH_TIMEOUT(shownCopies().size(), 8, kDedupWait);
        const QStringList bySize = shownCopies();
        m_app->click(m_app->find(QStringLiteral("deduplication-check-") + bySize.first()));
        QVERIFY(QMetaObject::invokeMethod(m_app->find(QStringLiteral("deduplication-strategy")), "activated",
                                          Q_ARG(int, 1)));
        // The old strategy's groups go with it.
        QTRY_VERIFY_WITH_TIMEOUT(shownCopies().isEmpty(), kDedupWait);
        m_app->click(m_app->find(QStringLiteral("deduplication-scan")));
        QTRY_VERIFY_WITH_TIMEOUT(shownCopies().size() == 8 && shownCopies() != bySize, kDedupWait);
        QTRY_COMPARE_WITH_TIMEOUT(dedupText(m_app->find(QStringLiteral("deduplication-select-all"))),
                                  QStringLiteral("取消全选"), kDedupWait);
        QVERIFY(m_app->markupShowing({m_server->tracks().first().title}).isEmpty());
    }

    void switchedOffLeadsToTheTracks_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("centre") << QStringLiteral("/plugins");
        QTest::newRow("duplicates") << QStringLiteral("/plugins/deduplicate");
        QTest::newRow("downloads") << QStringLiteral("/plugins/downloads");
        QTest::newRow("old download route") << QStringLiteral("/music-download");
    }

    void switchedOffLeadsToTheTracks()
    {
        QFETCH(QString, location);
        QVERIFY(start(false));
        QVERIFY(go(location, QStringLiteral("/tracks")));
    }
};

VELORUNE_TEST_CLASS(DeduplicationRootViewTest)
#include "deduplication_root_view_test.moc"
