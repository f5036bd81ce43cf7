// Where a screen reader's press leaves the focus: on the control, as Space
// from the keyboard would have it there (a page the press opens then takes
// it as opened from the keyboard).

#include "core/widgets/enabled_accessibility.h"
#include "support/accessibility_bridge.h"
#include "support/desktop_session.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

// Things a reader presses, beside the control the focus is on.
const QByteArray kRfPressed = R"(
import QtQuick
import QtQuick.Controls
import Velorune
Column {
    property string pressed: ""
    function press(name) { pressed += name + ";" }
    Button { objectName: "elsewhere"; text: "Shuffle" }
    Button { objectName: "push"; text: "Resume"; onClicked: parent.press(objectName) }
    ItemDelegate {
        objectName: "stop-row"; text: "Tracks"; focusPolicy: Qt.StrongFocus; onClicked: parent.press(objectName)
    }
    ItemDelegate { objectName: "plain-row"; text: "Check for updates"; onClicked: parent.press(objectName) }
    Rectangle {
        id: track
        objectName: "track-row"
        width: 200; height: 40
        activeFocusOnTab: true
        Accessible.role: Accessible.ListItem
        Accessible.name: "First track"
        Accessible.focusable: true
        Accessible.onPressAction: parent.press(objectName)
    }
    Button { objectName: "greyed"; text: "Export"; enabled: false; onClicked: parent.press(objectName) }
}
)";

QQuickItem* rfFind(WidgetHarness& h, const QString& name)
{
    QList<QQuickItem*> pending{h.root.get()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->objectName() == name)
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

} // namespace

// Runs only on a desktop with an accessibility bus, in the child process
// that ReaderFocusTest starts: Qt offers a reader anything only once its
// bridge has found the bus.
class ReaderFocusOnDesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VELORUNE_REQUIRE_ACCESSIBILITY_BRIDGE();
        velorune::installEnabledAccessibility();
    }

    void aReadersPressFocusesAsSpaceWould_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("pressed");
        QTest::newRow("push button") << "push" << true << "push;";
        QTest::newRow("row that is a Tab stop") << "stop-row" << true << "stop-row;";
        QTest::newRow("item with a press of its own") << "track-row" << true << "track-row;";
        QTest::newRow("row that is no Tab stop") << "plain-row" << false << "plain-row;";
        QTest::newRow("greyed button") << "greyed" << false << "";
    }

    // Pressed by a reader with the keyboard's focus elsewhere: the control
    // has it as from the keyboard (its ring, and a page it opens takes it
    // at its first stop), then the press acts. What takes no focus from
    // Tab, or does nothing, leaves it where it was.
    void aReadersPressFocusesAsSpaceWould()
    {
        QFETCH(QString, control);
        QFETCH(bool, focused);
        QFETCH(QString, pressed);
        WidgetHarness h;
        QVERIFY2(h.load(kRfPressed), qPrintable(h.error));
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QQuickItem* elsewhere = rfFind(h, QStringLiteral("elsewhere"));
        elsewhere->forceActiveFocus(Qt::TabFocusReason);
        QQuickItem* item = rfFind(h, control);
        QVERIFY(item);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(item);
        QVERIFY(read && read->actionInterface());
        read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        QCOMPARE(h.root->property("pressed").toString(), pressed);
        QQuickItem* now = h.window.activeFocusItem();
        QCOMPARE(now ? now->objectName() : QString(), focused ? control : QStringLiteral("elsewhere"));
        if (focused && item->property("focusReason").isValid())
            QCOMPARE(item->property("focusReason").toInt(), int(Qt::TabFocusReason));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

class ReaderFocusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void focusLandsWhereAReaderExpectsIt()
    {
        velorune::testing::runOnADesktop(QStringLiteral("ReaderFocusOnDesktopTest"), {}, true);
    }
};

#include "reader_focus_test.moc"
VELORUNE_TEST_CLASS(ReaderFocusTest)
static const velorune::testing::TestRegistration readerFocusOnDesktopRegistration(
    "ReaderFocusOnDesktopTest", [] { return std::unique_ptr<QObject>(new ReaderFocusOnDesktopTest); });
