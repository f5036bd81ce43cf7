// The title bar: where it tells the host its bar and buttons are, which of
// overlapping syncs may send, and the window actions of its buttons, first on
// its view-model, then drawn in the root view offscreen.

#include "core/state/provider_container.h"
#include "features/windows/data/method_channel_windows_window_platform.h"
#include "features/windows/presentation/window_title_bar_model.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/test_registry.h"
#include "window_test_fixture.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using velorune::testing::AppHarness;
using velorune::testing::AppHarnessOptions;
using velorune::testing::awaitTask;
using velorune::testing::ScriptedWindowPlatform;

namespace {

// Upper limit in milliseconds for the waiting checks. They stop as soon as their condition holds,
// so only a failing test takes this long.
constexpr int kWait = 5000;

// As a list of left, top, right and bottom, a rectangle can be compared in one QCOMPARE.
QList<int> edges(const WindowHitRect& rect)
{
    return {rect.left, rect.top, rect.right, rect.bottom};
}

// A title bar model attached to a container whose window channel is `platform`.
struct ModelFixture {
    // The order of the members matters: the container's override needs the platform, and the
    // model, declared last, is destroyed before the container it is attached to.
    std::shared_ptr<ScriptedWindowPlatform> platform = std::make_shared<ScriptedWindowPlatform>();
    ProviderContainer container{
        {windowsWindowPlatformProvider.overrideWithValue(std::shared_ptr<WindowsWindowPlatform>(platform))}};
    WindowTitleBarModel model;

    // Attaching makes the model ask isMaximized once by itself. Tests that count or hold those
    // calls have to wait for this one or clear it first.
    ModelFixture() { model.attachTo(container); }

    // Starts a sync of a 1280-wide bar and its buttons at the right edge.
    QCoro::Task<void> sync(qreal ratio = 1)
    {
        // The order is bar, maximise, minimise, close, which is not the order on screen: minimise
        // starts at 1142, maximise at 1188 and close at 1234, ending at 1280.
        return model.syncHitTestBoundsNow(QRectF(0, 0, 1280, 36), QRectF(1188, 0, 46, 36),
                                          QRectF(1142, 0, 46, 36), QRectF(1234, 0, 46, 36), ratio);
    }
};

} // namespace

class WindowTitleBarModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void physicalRectRoundsHalvesAwayFromZero_data()
    {
        QTest::addColumn<QRectF>("logical");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QList<int>>("physical");

        // The right edge is (1000 + 46) * 1.25 = 1307.5 and becomes 1308; the bottom is 36 * 1.25
        // = 45.
        QTest::newRow("a button at 125 %") << QRectF(1000, 0, 46, 36) << qreal(1.25) << QList<int>{1250, 0, 1308, 45};
        QTest::newRow("10.5 goes up") << QRectF(10.5, 0, 1, 1) << qreal(1) << QList<int>{11, 0, 12, 1};
        QTest::newRow("10.4 goes down") << QRectF(10.4, 0, 1, 1) << qreal(1) << QList<int>{10, 0, 11, 1};
        // The left edge -10.5 becomes -11 and the top -2.5 becomes -3; rounding halves upwards
        // would give -10 and -2. The right edge is -10.5 + 20 = 9.5, so 10.
        QTest::newRow("negative halves go away from zero")
            << QRectF(-10.5, -2.5, 20, 5) << qreal(1) << QList<int>{-11, -3, 10, 3};
        // Position and size are both scaled: (3 + 46) * 2 = 98 and (4 + 36) * 2 = 80.
        QTest::newRow("double density") << QRectF(3, 4, 46, 36) << qreal(2) << QList<int>{6, 8, 98, 80};
    }

    void physicalRectRoundsHalvesAwayFromZero()
    {
        QFETCH(QRectF, logical);
        QFETCH(qreal, ratio);
        QFETCH(QList<int>, physical);
        QCOMPARE(edges(WindowTitleBarModel::physicalRect(logical, ratio)), physical);
    }

    void aSyncAsksThenSendsTheFourRectangles()
    {
        ModelFixture f;
        // Drops the query made on attaching, so the list below holds this sync's calls only.
        f.platform->calls.clear();
        awaitTask(f.sync(1.25));
        QCOMPARE(f.platform->calls, (QStringList{"isMaximized", "setHitTestBounds"}));
        QCOMPARE(f.platform->bounds.size(), 1);
        const auto& sent = f.platform->bounds.first();
        QCOMPARE(edges(sent.titleBar), (QList<int>{0, 0, 1600, 45}));
        QCOMPARE(edges(sent.maximize), (QList<int>{1485, 0, 1543, 45}));
        // Edges are rounded one by one, not widths: 1142 * 1.25 = 1427.5 gives 1428, while 1188 *
        // 1.25 is exactly 1485. The button is thus 57 wide and maximise 58, but they share the
        // edge 1485 without a gap.
        QCOMPARE(edges(sent.minimize), (QList<int>{1428, 0, 1485, 45}));
        QCOMPARE(edges(sent.close), (QList<int>{1543, 0, 1600, 45}));
        // The first version, so the query made on attaching used none up.
        QCOMPARE(sent.version, std::int64_t(1));
    }

    // Replies of the host's isMaximized come back in either order: only the
    // newest sync sends, with its own version.
    void onlyTheNewestOfOverlappingSyncsSends_data()
    {
        QTest::addColumn<bool>("newestAnswersFirst");
        QTest::newRow("replies in order") << false;
        QTest::newRow("replies reversed") << true;
    }

    void onlyTheNewestOfOverlappingSyncsSends()
    {
        QFETCH(bool, newestAnswersFirst);
        ModelFixture f;
        // The query from attaching must be out of the way before replies are held, or it could be
        // among the held ones and shift their indexes.
        QTRY_COMPARE_WITH_TIMEOUT(f.platform->count("isMaximized"), 1, kWait);
        f.platform->holdMaximized = true;
        auto first = f.sync();
        auto second = f.sync();
        // Both syncs have already run as far as their question to the host, without a turn of the
        // event loop.
        QCOMPARE(f.platform->heldMaximized(), 2);
        if (newestAnswersFirst) {
            // Index 1 is the newer sync. Taking it first leaves the older one at index 0.
            f.platform->releaseMaximized(1, false);
            f.platform->releaseMaximized(0, false);
        } else {
            // Index 0 twice: once the older reply is taken, the newer one moves into its place.
            f.platform->releaseMaximized(0, false);
            f.platform->releaseMaximized(0, false);
        }
        awaitTask(first);
        awaitTask(second);
        // The overtaken sync ends normally but sends nothing. It had version 1, so the one set
        // that goes out carries 2.
        QCOMPARE(f.platform->bounds.size(), 1);
        QCOMPARE(f.platform->bounds.first().version, std::int64_t(2));

        // The counter only grows: the next set is above every earlier one.
        f.platform->holdMaximized = false;
        awaitTask(f.sync());
        QCOMPARE(f.platform->bounds.constLast().version, std::int64_t(3));
    }

    void nothingIsSentBeforeLayout()
    {
        ModelFixture f;
        // An empty maximise rectangle stands for a button that has no place yet. One such
        // rectangle is enough to hold back the whole set.
        awaitTask(f.model.syncHitTestBoundsNow(QRectF(0, 0, 1280, 36), QRectF(), QRectF(1142, 0, 46, 36),
                                               QRectF(1234, 0, 46, 36), 1));
        QVERIFY(f.platform->bounds.isEmpty());
        // The version is counted even though nothing was sent, so the numbers the host sees may
        // have gaps.
        QCOMPARE(f.model.hitTestBoundsVersion(), std::int64_t(1));
    }

    // The button shows restore only once the host says the window is maximised.
    void maximiseFollowsTheHostsReply()
    {
        ModelFixture f;
        QTRY_COMPARE_WITH_TIMEOUT(f.platform->count("isMaximized"), 1, kWait);
        QVERIFY(!f.model.maximized());
        f.platform->holdMaximized = true;
        // Runs up to the held reply: the toggle has gone out, but the model waits for the host's
        // word before it changes its own state.
        auto toggling = f.model.toggleMaximizeNow();
        QCOMPARE(f.platform->count("toggleMaximize"), 1);
        QVERIFY(!f.model.maximized());
        QCOMPARE(f.platform->heldMaximized(), 1);
        f.platform->releaseMaximized(0, true);
        awaitTask(toggling);
        QVERIFY(f.model.maximized());
    }

    // A failed host call ends that sync; what the bar knew stays.
    void aFailedHostCallKeepsThePreviousState()
    {
        ModelFixture f;
        // Set after attaching, so it is the sync below that brings the model to true.
        f.platform->maximized = true;
        awaitTask(f.sync());
        QVERIFY(f.model.maximized());
        f.platform->failMaximized = true;
        bool threw = false;
        try {
            awaitTask(f.sync());
        } catch (const PlatformException&) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(f.model.maximized());
        // Still the one set from the first sync: the question to the host comes before the
        // sending, so its failure prevents the send.
        QCOMPARE(f.platform->bounds.size(), 1);
        // And the invokable form swallows it.
        f.model.syncHitTestBounds(QRectF(0, 0, 10, 10), QRectF(0, 0, 1, 1), QRectF(0, 0, 1, 1), QRectF(0, 0, 1, 1), 1);
        // The four are the query on attaching, the sync that worked, the one that threw and this
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(f.platform->count("isMaximized"), 4, kWait);
        QCOMPARE(f.platform->bounds.size(), 1);
    }
};

class WindowTitleBarViewTest : public QObject {
    Q_OBJECT

    struct ViewFixture {
        // Declared before the harness, whose options take it as the override for the window
        // channel.
        std::shared_ptr<ScriptedWindowPlatform> platform = std::make_shared<ScriptedWindowPlatform>();
        AppHarness harness{AppHarnessOptions{
            .overrides = {windowsWindowPlatformProvider.overrideWithValue(
                std::shared_ptr<WindowsWindowPlatform>(platform))}}};
    };

private Q_SLOTS:
    // In the root view the bar tops the window and the pages start under it;
    // the host hears where the bar and its buttons are.
    void theRootViewReportsTheBarAndItsButtons()
    {
        ViewFixture f;
        QVERIFY2(f.harness.loadRoot(), qPrintable(f.harness.error));
        QQuickItem* bar = f.harness.find(QStringLiteral("window-title-bar"));
        QVERIFY(bar);
        // The report follows layout, so it may come only after some turns of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!f.platform->bounds.isEmpty(), kWait);
        QQuickItem* router = f.harness.find(QStringLiteral("router-view"));
        QVERIFY(router);
        QCOMPARE(router->mapToScene(QPointF(0, 0)).y(), 36.0);

        const auto sent = f.platform->bounds.constLast();
        // The figures equal the logical layout, so the scale here is 1: a bar of 1280 by 36 with
        // three buttons of 46 at its right end.
        QCOMPARE(edges(sent.titleBar), (QList<int>{0, 0, 1280, 36}));
        QCOMPARE(edges(sent.close), (QList<int>{1234, 0, 1280, 36}));
        QCOMPARE(edges(sent.maximize), (QList<int>{1188, 0, 1234, 36}));
        QCOMPARE(edges(sent.minimize), (QList<int>{1142, 0, 1188, 36}));
        // Holds only if every version counted so far was also sent, with no sync overtaken or
        // skipped during loading.
        QCOMPARE(sent.version, std::int64_t(f.platform->bounds.size()));
    }

    void aResizeSendsTheNewRectanglesOnce()
    {
        ViewFixture f;
        QVERIFY2(f.harness.loadRoot(), qPrintable(f.harness.error));
        QTRY_VERIFY_WITH_TIMEOUT(!f.platform->bounds.isEmpty(), kWait);
        // Taken after the first report, so that the queries made while loading are not counted
        // against the resize.
        const int before = f.platform->count("isMaximized");
        // Three layout changes within one turn of the event loop.
        f.harness.root->setWidth(1000);
        f.harness.root->setWidth(1100);
        f.harness.root->setWidth(1200);
        // At the final width of 1200 the close button starts at 1200 - 46 = 1154. The widths in
        // between would put it at 954 and 1054.
        QTRY_VERIFY_WITH_TIMEOUT(edges(f.platform->bounds.constLast().close) == (QList<int>{1154, 0, 1200, 36}),
                                 kWait);
        // One question to the host for three changes: the model merges them into a single sync.
        QCOMPARE(f.platform->count("isMaximized"), before + 1);
    }

    // Each row gives the item to find, the accessible name it must carry and the platform method
    // that a click must reach.
    void theButtonsWorkTheWindow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("call");
        QTest::newRow("minimise") << "window-minimize-button" << QStringLiteral("最小化窗口") << "minimize";
        QTest::newRow("maximise") << "window-maximize-button" << QStringLiteral("最大化窗口") << "toggleMaximize";
        QTest::newRow("close") << "window-close-button" << QStringLiteral("关闭窗口") << "requestClose";
    }

    void theButtonsWorkTheWindow()
    {
        QFETCH(QString, button);
        QFETCH(QString, name);
        QFETCH(QString, call);
        ViewFixture f;
        QVERIFY2(f.harness.loadRoot(), qPrintable(f.harness.error));
        QQuickItem* item = f.harness.find(button);
        QVERIFY(item);
        // Checked before the click, because clicking maximise changes that button's name.
        QCOMPARE(AppHarness::accessibleName(item), name);
        f.harness.click(item);
        QTRY_COMPARE_WITH_TIMEOUT(f.platform->count(call), 1, kWait);
    }

    // After a maximise the button restores, named so, and the host hears the
    // rectangles again under a newer version.
    void maximisingTurnsTheButtonIntoRestore()
    {
        ViewFixture f;
        QVERIFY2(f.harness.loadRoot(), qPrintable(f.harness.error));
        QTRY_VERIFY_WITH_TIMEOUT(!f.platform->bounds.isEmpty(), kWait);
        QQuickItem* maximize = f.harness.find(QStringLiteral("window-maximize-button"));
        // Copied before the click, since later reports are appended to the same list.
        const qint64 version = f.platform->bounds.constLast().version;
        f.harness.click(maximize);
        // The scripted host flips its state on toggleMaximize, so the model's next question is
        // answered with true and the name changes.
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(maximize), QStringLiteral("还原窗口"), kWait);
        QCOMPARE(maximize->property("tip").toString(), QStringLiteral("还原"));
        // Clickable areas must be reported afresh after the change, and a higher version marks the
        // set as newer.
        QTRY_VERIFY_WITH_TIMEOUT(f.platform->bounds.constLast().version > version, kWait);

        // The second click flips the host back, so the first name has to return.
        f.harness.click(maximize);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(maximize), QStringLiteral("最大化窗口"), kWait);
    }

    void aDoubleClickOnTheBarTogglesMaximise()
    {
        ViewFixture f;
        QVERIFY2(f.harness.loadRoot(), qPrintable(f.harness.error));
        QQuickItem* drag = f.harness.find(QStringLiteral("window-title-bar-drag-area"));
        QVERIFY(drag);
        // Once the bar has been reported it has been laid out, so the centre computed below lies
        // within it.
        QTRY_VERIFY_WITH_TIMEOUT(!f.platform->bounds.isEmpty(), kWait);
        QTest::mouseDClick(&f.harness.window, Qt::LeftButton, {}, f.harness.centreOf(drag));
        QTRY_COMPARE_WITH_TIMEOUT(f.platform->count("toggleMaximize"), 1, kWait);
    }
};

#include "window_title_bar_test.moc"
VELORUNE_TEST_CLASS(WindowTitleBarModelTest)
VELORUNE_TEST_CLASS(WindowTitleBarViewTest)
