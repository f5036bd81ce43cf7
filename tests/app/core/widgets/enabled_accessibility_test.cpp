// A control that does nothing reads as disabled to a screen reader, also
// when a part around it is what is disabled, and a control's own change
// either way is told as it happens (a reader keeps what it read until
// told); a part or page disabled around it, or a text, tells nothing. A
// control a press acts on offers the press and does it once. All else reads
// as Qt Quick tells it: names, roles, text, the parts within; an item that
// goes takes its interfaces with it.

#include "core/widgets/enabled_accessibility.h"
#include "support/accessibility_bridge.h"
#include "support/desktop_session.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

const QByteArray kEaControls = R"(
import QtQuick
import QtQuick.Controls
import Velorune
Column {
    property bool on: true
    property bool partOn: true
    property int rows: 2
    Button { objectName: "button"; text: "Play playlist"; enabled: parent.on }
    Label { objectName: "label"; text: "Now playing"; enabled: parent.on; Accessible.name: text }
    ItemDelegate { objectName: "row"; text: "Check for updates"; focusPolicy: Qt.StrongFocus; enabled: parent.on }
    ToolButton {
        objectName: "tool"; icon.source: Theme.icon("refresh"); enabled: parent.on
        Accessible.name: "Refresh"
    }
    Switch { objectName: "switch"; text: "Watch the folder"; enabled: parent.on }
    TextField { objectName: "field"; text: "Tides"; Accessible.name: "Title"; enabled: parent.on }
    Item {
        width: 200; height: 40; enabled: parent.on
        Button { objectName: "inner"; text: "Apply" }
    }
    Item {
        objectName: "page"
        width: 200; height: 40; enabled: parent.partOn; visible: parent.partOn
        Button { objectName: "on-page"; text: "Search again" }
        Label { objectName: "page-label"; text: "Candidates"; Accessible.name: text }
    }
    Button { objectName: "free"; text: "Always" }
    Repeater {
        model: parent.rows
        Button { required property int index; objectName: "repeated-" + index; text: "Row " + index }
    }
}
)";

// Controls that act on a press, each telling what pressed it.
const QByteArray kEaPressed = R"(
import QtQuick
import QtQuick.Controls
Column {
    property string pressed: ""
    function press(name) { pressed += name + ";" }
    Button { objectName: "push"; text: "Play"; onClicked: parent.press(objectName) }
    ItemDelegate { objectName: "list-row"; text: "Check for updates"; onClicked: parent.press(objectName) }
    ItemDelegate {
        objectName: "rail-entry"; text: "Tracks"; focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.PageTab; onClicked: parent.press(objectName)
    }
    TabButton { objectName: "tab"; text: "Albums"; onClicked: parent.press(objectName) }
    MenuItem { objectName: "menu-entry"; text: "Play next"; onTriggered: parent.press(objectName) }
    ItemDelegate {
        objectName: "own-press"; text: "Open"; onClicked: parent.press(objectName)
        Accessible.onPressAction: parent.press(objectName)
    }
    ComboBox {
        id: combo
        objectName: "combo"; model: ["MP3", "FLAC"]; Accessible.name: "Format"
        Connections { target: combo.popup; function onAboutToShow() { combo.parent.press(combo.objectName) } }
    }
    CheckBox { objectName: "tick"; text: "Watch the folder"; onToggled: parent.press(objectName + checked) }
    ItemDelegate { objectName: "greyed"; text: "Export"; enabled: false; onClicked: parent.press(objectName) }
}
)";

// The state changes told while recording: the object and what changed.
QList<QPair<QObject*, QAccessible::State>> eaToldChanges;

void eaRecord(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::StateChanged)
        eaToldChanges.append({event->object(), static_cast<QAccessibleStateChangeEvent*>(event)->changedStates()});
}

// The changes of a turn of the event loop are told after it.
void eaTurn()
{
    QCoreApplication::processEvents();
}

// Loaded and placed, a turn before anything changes.
bool eaLoad(WidgetHarness& h)
{
    const bool loaded = h.load(kEaControls) != nullptr;
    eaTurn();
    return loaded;
}

// The item of kEaControls named so, also one a repeater made.
QQuickItem* eaFind(WidgetHarness& h, const char* name)
{
    QList<QQuickItem*> pending{h.root.get()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->objectName() == QLatin1String(name))
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

QAccessibleInterface* eaRead(WidgetHarness& h, const char* name)
{
    QQuickItem* item = eaFind(h, name);
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

bool eaToldDisabledChangeOf(QObject* object)
{
    for (const auto& [changed, states] : std::as_const(eaToldChanges)) {
        if (changed == object && states.disabled)
            return true;
    }
    return false;
}

} // namespace

// Runs only on a desktop with an accessibility bus, in the child process
// that EnabledAccessibilityTest starts, so CTest does not list it: Qt reads
// controls for a screen reader only once its bridge has found the bus.
class EnabledAccessibilityOnDesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VELORUNE_REQUIRE_ACCESSIBILITY_BRIDGE();
        velorune::installEnabledAccessibility();
    }

    void init() { eaToldChanges.clear(); }

    void aControlThatDoesNothingReadsDisabled_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("button") << "button";
        QTest::newRow("row") << "row";
        QTest::newRow("icon button") << "tool";
        QTest::newRow("switch") << "switch";
        QTest::newRow("text field") << "field";
        QTest::newRow("inside a disabled part") << "inner";
    }

    void aControlThatDoesNothingReadsDisabled()
    {
        QFETCH(QString, control);
        WidgetHarness h;
        QVERIFY2(eaLoad(h), qPrintable(h.error));
        QAccessibleInterface* read = eaRead(h, qPrintable(control));
        QVERIFY(read);
        QVERIFY(!read->state().disabled);
        h.root->setProperty("on", false);
        QVERIFY(read->state().disabled);
        QVERIFY(!eaRead(h, "free")->state().disabled);
        h.root->setProperty("on", true);
        QVERIFY(!read->state().disabled);
        QVERIFY2(h.guard.warnings().isEmpty(), qPrintable(h.guard.warnings().join(QLatin1Char('\n'))));
    }

    // Read once, then greyed and back: a control's own change is told each
    // way; one inside a part greyed as a whole, one on a page hidden and
    // disabled, and a text are not, though each still reads as it is.
    void onlyAControlsOwnChangeIsTold_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("switched");
        QTest::addColumn<bool>("told");
        QTest::newRow("button") << "button" << "on" << true;
        QTest::newRow("row") << "row" << "on" << true;
        QTest::newRow("icon button") << "tool" << "on" << true;
        QTest::newRow("text field") << "field" << "on" << true;
        QTest::newRow("inside a greyed part") << "inner" << "on" << false;
        QTest::newRow("on a page hidden") << "on-page" << "partOn" << false;
        QTest::newRow("text") << "label" << "on" << false;
        QTest::newRow("text on a page hidden") << "page-label" << "partOn" << false;
    }

    void onlyAControlsOwnChangeIsTold()
    {
        QFETCH(QString, item);
        QFETCH(QString, switched);
        QFETCH(bool, told);
        WidgetHarness h;
        QVERIFY2(eaLoad(h), qPrintable(h.error));
        QAccessibleInterface* read = eaRead(h, qPrintable(item));
        QVERIFY(read);
        QObject* object = read->object();
        const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(eaRecord);
        h.root->setProperty(qPrintable(switched), false);
        eaTurn();
        QAccessible::installUpdateHandler(previous);
        QCOMPARE(eaToldDisabledChangeOf(object), told);
        QVERIFY(read->state().disabled);
        QVERIFY(!eaToldDisabledChangeOf(eaRead(h, "free")->object()));

        eaToldChanges.clear();
        QAccessible::installUpdateHandler(eaRecord);
        h.root->setProperty(qPrintable(switched), true);
        eaTurn();
        QAccessible::installUpdateHandler(previous);
        QCOMPARE(eaToldDisabledChangeOf(object), told);
        QVERIFY(!read->state().disabled);
    }

    // A control greyed by itself while its part is greyed too: told once the
    // part is back and the control's own change follows.
    void aControlsOwnChangeUnderAGreyedPartIsToldOnceShown()
    {
        WidgetHarness h;
        QVERIFY2(eaLoad(h), qPrintable(h.error));
        QQuickItem* inner = eaFind(h, "inner");
        QVERIFY(inner);
        QAccessibleInterface* read = eaRead(h, "inner");
        h.root->setProperty("on", false);
        eaTurn();
        inner->setEnabled(false);
        h.root->setProperty("on", true);
        eaTurn();
        QVERIFY(read->state().disabled);
        const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(eaRecord);
        inner->setEnabled(true);
        eaTurn();
        QAccessible::installUpdateHandler(previous);
        QVERIFY(eaToldDisabledChangeOf(read->object()));
        QVERIFY(!read->state().disabled);
    }

    void everythingElseReadsAsQtQuickTellsIt()
    {
        WidgetHarness h;
        QVERIFY2(eaLoad(h), qPrintable(h.error));
        QAccessibleInterface* button = eaRead(h, "button");
        QVERIFY(button);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Play playlist"));
        QCOMPARE(eaRead(h, "switch")->role(), QAccessible::CheckBox);
        QCOMPARE(eaRead(h, "tool")->text(QAccessible::Name), QStringLiteral("Refresh"));
        // The button offers its press to a reader.
        QVERIFY(button->actionInterface());
        QVERIFY(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // A field's text reads through its own interface.
        QAccessibleInterface* field = eaRead(h, "field");
        QVERIFY(field->textInterface());
        QCOMPARE(field->textInterface()->text(0, 5), QStringLiteral("Tides"));
        // The tree reads the same both ways: a part's parent lists it.
        QAccessibleInterface* row = eaRead(h, "row");
        QAccessibleInterface* around = row->parent();
        QVERIFY(around);
        QCOMPARE(around->child(around->indexOfChild(row)), row);
        QCOMPARE(QAccessible::queryAccessibleInterface(eaFind(h, "row")), row);
    }

    // Whatever a control reads as (a row, a tab, a menu entry, a combo
    // box), a reader finds its press action once, and the press (a tick
    // box's toggle too) does once what a click does; a greyed one stays as
    // it is.
    void aControlThatActsOnAPressOffersIt_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("pressed");
        const QString press = QAccessibleActionInterface::pressAction();
        QTest::newRow("push button") << "push" << press << "push;";
        QTest::newRow("row") << "list-row" << press << "list-row;";
        QTest::newRow("row read as a tab") << "rail-entry" << press << "rail-entry;";
        QTest::newRow("tab") << "tab" << press << "tab;";
        QTest::newRow("menu entry") << "menu-entry" << press << "menu-entry;";
        QTest::newRow("row with a press of its own") << "own-press" << press << "own-press;";
        QTest::newRow("combo box") << "combo" << press << "combo;";
        QTest::newRow("tick box pressed") << "tick" << press << "ticktrue;";
        QTest::newRow("tick box toggled") << "tick" << QAccessibleActionInterface::toggleAction() << "ticktrue;";
        QTest::newRow("greyed row") << "greyed" << press << "";
    }

    void aControlThatActsOnAPressOffersIt()
    {
        QFETCH(QString, control);
        QFETCH(QString, action);
        QFETCH(QString, pressed);
        WidgetHarness h;
        QVERIFY2(h.load(kEaPressed), qPrintable(h.error));
        eaTurn();
        QAccessibleInterface* read = eaRead(h, qPrintable(control));
        QVERIFY(read);
        QAccessibleActionInterface* actions = read->actionInterface();
        QVERIFY(actions);
        const QStringList names = actions->actionNames();
        QVERIFY2(names.count(QAccessibleActionInterface::pressAction()) == 1, qPrintable(names.join(QLatin1Char(','))));
        actions->doAction(action);
        eaTurn();
        QCOMPARE(h.root->property("pressed").toString(), pressed);
        QVERIFY2(h.guard.warnings().isEmpty(), qPrintable(h.guard.warnings().join(QLatin1Char('\n'))));
    }

    // Rows read and then dropped take their interfaces with them; the rows
    // made again read afresh.
    void anItemThatGoesTakesItsInterfaces()
    {
        WidgetHarness h;
        QVERIFY2(eaLoad(h), qPrintable(h.error));
        QAccessibleInterface* first = eaRead(h, "repeated-0");
        QVERIFY(first);
        const QAccessible::Id id = QAccessible::uniqueId(first);
        QPointer<QQuickItem> row = eaFind(h, "repeated-0");
        h.root->setProperty("rows", 0);
        QTRY_VERIFY(row.isNull());
        QVERIFY(!QAccessible::accessibleInterface(id));
        h.root->setProperty("rows", 2);
        QTRY_VERIFY(eaFind(h, "repeated-1"));
        QCOMPARE(eaRead(h, "repeated-1")->text(QAccessible::Name), QStringLiteral("Row 1"));
        QVERIFY(!eaRead(h, "repeated-1")->state().disabled);
    }
};

class EnabledAccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statesReadAsAScreenReaderReadsThem()
    {
        velorune::testing::runOnADesktop(QStringLiteral("EnabledAccessibilityOnDesktopTest"), {}, true);
    }
};

#include "enabled_accessibility_test.moc"
VELORUNE_TEST_CLASS(EnabledAccessibilityTest)
static const velorune::testing::TestRegistration enabledAccessibilityOnDesktopRegistration(
    "EnabledAccessibilityOnDesktopTest", [] { return std::unique_ptr<QObject>(new EnabledAccessibilityOnDesktopTest); });
