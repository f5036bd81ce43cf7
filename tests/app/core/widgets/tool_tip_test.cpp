// A tooltip closes once the pointer is no longer over its control: the
// pointer moved off, left the window, the control hid, was disabled, went
// away or moved from under the pointer, a popup opened over it; and it
// closes by itself after a while, though not while its control is held.

#include "core/widgets/tool_tip_guard.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QQuickWindow>
#include <QTest>

using velorune::ToolTipGuardTimings;
using velorune::testing::WidgetHarness;

namespace {

using namespace std::chrono_literals;

constexpr int kTipWait = 3000;

// A control with a tooltip as the pages make it, and a slider whose value
// shows while it is held.
QByteArray tipPageWith(const QByteArray& control)
{
    return R"(
import QtQuick
import QtQuick.Controls
import Velorune
Rectangle {
    id: root
    color: Theme.scaffold
    property bool shown: true
    property bool usable: true
    property bool loaded: true
    property real buttonX: 100
    function openPopup() { popup.open() }
    Loader {
        active: root.loaded
        x: root.buttonX
        y: 100
        sourceComponent: Component {
            )" + control + R"(
                objectName: "tipped"
                visible: root.shown
                enabled: root.usable
            }
        }
    }
    Slider {
        id: slider
        objectName: "held"
        x: 100
        y: 300
        width: 200
        ToolTip.text: Math.round(value * 100) + "%"
        ToolTip.visible: pressed
        Accessible.name: "Volume"
    }
    Popup {
        id: popup
        modal: true
        x: 50; y: 50; width: 300; height: 300
    }
}
)";
}

// A bare icon button, and the settings rows' help button.
const QByteArray kTipIconButton = R"(RoundButton {
                width: 40
                height: 40
                icon.source: Theme.icon("settings")
                ToolTip.text: "Settings"
                ToolTip.visible: hovered
                ToolTip.delay: 0
                Accessible.name: ToolTip.text)";
const QByteArray kTipHelpButton = R"(SettingHelpButton {
                title: "Theme"
                helpText: "Light, dark or as the system")";

QObject* sharedTip(QQmlEngine& engine)
{
    return engine.property("_q_QQuickToolTip").value<QObject*>();
}

bool tipShown(QQmlEngine& engine)
{
    QObject* tip = sharedTip(engine);
    return tip && tip->property("visible").toBool();
}

} // namespace

class ToolTipTest : public QObject {
    Q_OBJECT

    // The page with its tooltip guard, the pointer resting on the button
    // and its tooltip up.
    static bool hoverButton(WidgetHarness& h, ToolTipGuardTimings timings, QPoint* over,
                            const QByteArray& control = kTipIconButton)
    {
        velorune::installToolTipGuard(h.engine, timings);
        if (!h.load(tipPageWith(control)))
            return false;
        QQuickItem* button = h.find(QStringLiteral("tipped"));
        if (!button)
            return false;
        *over = h.centreOf(button);
        QTest::mouseMove(&h.window, QPoint(over->x() + 200, over->y() + 200));
        QTest::mouseMove(&h.window, *over);
        return QTest::qWaitFor([&h] { return tipShown(h.engine); }, kTipWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The offscreen platform has no mouse to hover with unless told.
        qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
    }

    void closesWhenThePointerIsNoLongerOverItsControl_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("control");
        for (const char* how : {"moved off", "left the window", "hidden", "disabled", "disabled, then moved off", "gone",
                                "moved away", "popup over it"}) {
            QTest::addRow("icon button %s", how) << QString::fromLatin1(how) << kTipIconButton;
            QTest::addRow("help button %s", how) << QString::fromLatin1(how) << kTipHelpButton;
        }
    }
    void closesWhenThePointerIsNoLongerOverItsControl()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, control);
        WidgetHarness h;
        QPoint over;
        QVERIFY2(hoverButton(h, {.timeout = 60s, .creationDelay = 0ms}, &over, control), qPrintable(h.error));
        const QPoint off(over.x() + 200, over.y() + 200);

        if (how == u"moved off") {
            QTest::mouseMove(&h.window, off);
        } else if (how == u"left the window") {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(&h.window, &leave);
        } else if (how == u"hidden") {
            h.root->setProperty("shown", false);
        } else if (how.startsWith(u"disabled")) {
            h.root->setProperty("usable", false);
            if (how.endsWith(u"moved off"))
                QTest::mouseMove(&h.window, off);
        } else if (how == u"gone") {
            h.root->setProperty("loaded", false);
        } else if (how == u"moved away") {
            h.root->setProperty("buttonX", 400);
        } else {
            QMetaObject::invokeMethod(h.root.get(), "openPopup");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!tipShown(h.engine), kTipWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void closesByItselfAfterAWhile()
    {
        WidgetHarness h;
        QPoint over;
        QVERIFY2(hoverButton(h, {.timeout = 300ms, .creationDelay = 0ms}, &over), qPrintable(h.error));
        QTRY_VERIFY_WITH_TIMEOUT(!tipShown(h.engine), kTipWait);

        // Shown again once the pointer comes back.
        QTest::mouseMove(&h.window, QPoint(over.x() + 200, over.y() + 200));
        QTest::mouseMove(&h.window, over);
        QTRY_VERIFY_WITH_TIMEOUT(tipShown(h.engine), kTipWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void aValueShownWhileHeldStaysWhileHeld()
    {
        WidgetHarness h;
        QPoint over;
        QVERIFY2(hoverButton(h, {.timeout = 300ms, .creationDelay = 0ms}, &over), qPrintable(h.error));
        QQuickItem* slider = h.find(QStringLiteral("held"));
        QVERIFY(slider);
        const QPoint handle = h.centreOf(slider);
        QTest::mousePress(&h.window, Qt::LeftButton, {}, handle);
        QTRY_VERIFY_WITH_TIMEOUT(slider->property("pressed").toBool(), kTipWait);
        QTRY_VERIFY_WITH_TIMEOUT(tipShown(h.engine), kTipWait);
        // Three timeouts pass while it is held.
        QVERIFY(!QTest::qWaitFor([&h] { return !tipShown(h.engine); }, 900));
        QTest::mouseRelease(&h.window, Qt::LeftButton, {}, handle);
        QTRY_VERIFY_WITH_TIMEOUT(!tipShown(h.engine), kTipWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "tool_tip_test.moc"
VELORUNE_TEST_CLASS(ToolTipTest)
