// The busy indicator every screen uses: its spinner exists only while it
// runs and shows, so one that stops or hides while the window is hidden
// leaves no fade behind to tick the event loop.

#include "support/desktop_session.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

constexpr int kSpinnerWait = 5000;
// Animations tick every 16 ms while anything animates.
constexpr int kTickQuiet = 500;

// Counts the ticks that drive animations on the GUI thread.
class AnimationTicks final : public QObject {
public:
    AnimationTicks() { QCoreApplication::instance()->installEventFilter(this); }
    ~AnimationTicks() override { QCoreApplication::instance()->removeEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Timer)
            return false;
        // With no window to draw, the render loop drives the animations by
        // a timer of its own; else Qt's animation timer does.
        const char* name = watched->metaObject()->className();
        if (qstrcmp(name, "QSGThreadedRenderLoop") == 0 || qstrcmp(name, "QUnifiedTimer") == 0)
            ++count;
        return false;
    }
};

const QByteArray kIndicators = "import QtQuick\n"
                               "import Velorune\n"
                               "Item {\n"
                               "    AppBusyIndicator { objectName: \"indicator\"; running: visible }\n"
                               "    LoadingState { objectName: \"loading\"; y: 100 }\n"
                               "}\n";

// The spinners in the item tree under `under`.
int spinners(QQuickItem* under)
{
    int found = under->objectName() == QLatin1String("busy-indicator-spinner") ? 1 : 0;
    for (QQuickItem* child : under->childItems())
        found += spinners(child);
    return found;
}

} // namespace

class BusyIndicatorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void spinsOnlyWhileRunningAndShown()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kIndicators), qPrintable(h.error));
        QQuickItem* indicator = h.find("indicator");
        QQuickItem* loading = h.find("loading");
        QVERIFY(indicator && loading);
        QCOMPARE(spinners(indicator), 1);
        QCOMPARE(spinners(loading), 1);
        const QSizeF size = indicator->size();

        indicator->setProperty("running", false);
        loading->setVisible(false);
        QTRY_COMPARE_WITH_TIMEOUT(spinners(indicator), 0, kSpinnerWait);
        QTRY_COMPARE_WITH_TIMEOUT(spinners(loading), 0, kSpinnerWait);
        // It keeps its room while stopped.
        QCOMPARE(indicator->size(), size);

        indicator->setProperty("running", true);
        loading->setVisible(true);
        QTRY_COMPARE_WITH_TIMEOUT(spinners(indicator), 1, kSpinnerWait);
        QTRY_COMPARE_WITH_TIMEOUT(spinners(loading), 1, kSpinnerWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Only a window on a display hands the fade to a render thread.
    void stoppedInAHiddenWindowTicksNothing()
    {
        velorune::testing::runOnADesktop(QStringLiteral("BusyIndicatorOnDisplayTest"), {});
    }
};

class BusyIndicatorOnDisplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a desktop display");
    }

    void stoppedOrHiddenWhileTheWindowIsHidden_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hide");
        QTest::newRow("indicator stopped") << "indicator" << false;
        QTest::newRow("indicator hidden") << "indicator" << true;
        QTest::newRow("loading state hidden") << "loading" << true;
    }

    void stoppedOrHiddenWhileTheWindowIsHidden()
    {
        QFETCH(QString, name);
        QFETCH(bool, hide);
        WidgetHarness h;
        QVERIFY2(h.load(kIndicators), qPrintable(h.error));
        QQuickItem* item = h.find(name);
        QVERIFY(item);
        // Drawn spinning at least once, then the window goes (to the tray).
        int frames = 0;
        connect(&h.window, &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        QTRY_VERIFY_WITH_TIMEOUT(frames > 1, kSpinnerWait);
        h.window.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!h.window.isExposed(), kSpinnerWait);

        AnimationTicks ticks;
        if (hide)
            item->setVisible(false);
        else
            item->setProperty("running", false);
        QVERIFY2(!QTest::qWaitFor([&] { return ticks.count > 0; }, kTickQuiet),
                 "animations ticked on in the hidden window");
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "busy_indicator_test.moc"
VELORUNE_TEST_CLASS(BusyIndicatorTest)
VELORUNE_TEST_CLASS(BusyIndicatorOnDisplayTest)
