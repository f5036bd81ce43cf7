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

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QWheelEvent>
#include <QtQuickTest/quicktest.h>
#include <QSet>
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

    bool start(bool pluginCentre, int duplicateSongs = 2)
    {
        standin::StandinOptions serverOptions;
        serverOptions.libraryTracks = 40;
        serverOptions.duplicateSongs = duplicateSongs;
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
        // Each copy's box and hide button are read with what tells the copy
        // apart (its details and path), not the song's title alone: the
        // copies of one song read alike.
        QStringList boxNames;
        QStringList hideNames;
        for (const QString& copy : copies) {
            boxNames << AppHarness::accessibleName(m_app->find(QStringLiteral("deduplication-check-") + copy));
            hideNames << AppHarness::accessibleName(m_app->find(QStringLiteral("deduplication-hide-") + copy));
        }
        QVERIFY2(boxNames.first().startsWith(m_server->tracks().at(0).title + QStringLiteral(" · ")),
                 qPrintable(boxNames.first()));
        QCOMPARE(hideNames.first(), QStringLiteral("隐藏：") + boxNames.first());
        QCOMPARE(QSet<QString>(boxNames.cbegin(), boxNames.cend()).size(), copies.size());
        QCOMPARE(QSet<QString>(hideNames.cbegin(), hideNames.cend()).size(), copies.size());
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

    // In a small window, where the cards above the groups fill the list:
    // Tab from "隐藏选中" reaches the first copy's box (it went past every
    // row, to the mini player); the wheel turns the list far while that box
    // has the focus, which stays on it, read as before (it turned into
    // another song's box, out of sight), Space unticks that copy alone, and
    // Tab goes on to its hide button.
    void theKeyboardReachesAndKeepsTheChosenCopy()
    {
        QVERIFY(start(true, 12));
        m_app->window.resize(800, 600);
        m_app->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&m_app->window));
        QVERIFY(go(QStringLiteral("/plugins/deduplicate"), QStringLiteral("/plugins/deduplicate")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kDedupWait);
        m_app->click(waitFor(QStringLiteral("deduplication-scan")));
        QQuickItem* hideSelected = waitFor(QStringLiteral("deduplication-hide-selected"));
        QVERIFY(hideSelected);
        QTRY_VERIFY_WITH_TIMEOUT(hideSelected->isEnabled(), kDedupWait);
        QQuickItem* list = m_app->find(QStringLiteral("deduplication-list"));
        list->setProperty("contentY", list->property("originY").toReal() - list->property("topMargin").toReal());
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));

        hideSelected->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Tab);
        const QPointer<QQuickItem> box(m_app->window.activeFocusItem());
        QVERIFY(box);
        QVERIFY2(box->objectName().startsWith(QLatin1String("deduplication-check-")),
                 qPrintable(box->objectName()));
        const QString boxName = box->objectName();
        const QString copy = boxName.mid(QStringLiteral("deduplication-check-").size());
        const QString readAs = AppHarness::accessibleName(box);

        const QPointF middle = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        // Turns of the wheel until the list stands far past the chosen row.
        for (int click = 0; click < 200 && list->property("contentY").toReal() - list->property("originY").toReal()
                                               <= 2 * list->height();
             ++click) {
            QWheelEvent wheel(middle, m_app->window.mapToGlobal(middle), QPoint(), QPoint(0, -360), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // Apart in time, as a hand turns it: a flick takes no wheel event of the same moment.
            wheel.setTimestamp(ulong(1000000 + 500 * click));
            QGuiApplication::sendEvent(&m_app->window, &wheel);
            QVERIFY(QTest::qWaitFor([&] { return !list->property("moving").toBool(); }, kDedupWait));
        }
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        QVERIFY2(list->property("contentY").toReal() - list->property("originY").toReal() > 2 * list->height(),
                 "the wheel did not turn the list far");
        QCOMPARE(m_app->window.activeFocusItem(), box.data());
        QCOMPARE(box->objectName(), boxName);
        QCOMPARE(AppHarness::accessibleName(box), readAs);

        const QString selectedBefore = dedupText(hideSelected);
        QTest::keyClick(&m_app->window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(boxName)->property("checked").toBool(), kDedupWait);
        QVERIFY(dedupText(hideSelected) != selectedBefore);
        QTest::keyClick(&m_app->window, Qt::Key_Tab);
        QCOMPARE(m_app->window.activeFocusItem()->objectName(), QStringLiteral("deduplication-hide-") + copy);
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
