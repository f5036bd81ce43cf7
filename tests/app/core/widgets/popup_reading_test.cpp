// Popups as a reader and the keyboard meet them. A combo box tells its value
// and its changes, its list opens with the focus on the entry chosen, the
// arrow keys move the focus (each entry told as it takes it), Escape closes
// it, also opened by a reader's press while the focus was elsewhere, and it
// reads in both themes. A menu or sheet opened from the keyboard has the
// focus on its checked entry, else its first; a key pressed while it fades
// out reaches the control that opened it. A reader's press acts only on
// what a user could press on screen.

#include "core/widgets/enabled_accessibility.h"
#include "support/accessibility_bridge.h"
#include "support/desktop_session.h"
#include "support/held_animations.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

constexpr int kPrWait = 10000;

const QByteArray kPrCombo = R"qml(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorune
Item {
    id: root
    property bool dark: true
    Binding { target: Theme; property: "dark"; value: root.dark }
    // As the root view: the theme on the views, not on the window.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.background: Theme.scaffold
    Material.foreground: Theme.text
    Rectangle { anchors.fill: parent; color: Theme.scaffold }
    FocusReturn {}
    Column {
        x: 20; y: 20; width: 300; spacing: 12
        TextField { objectName: "search"; width: parent.width; Accessible.name: "Search" }
        AppComboBox {
            objectName: "picker"; width: parent.width
            model: ["全部曲库", "Music (12)", "Classical (3)"]
            entryName: "entry-"
            Accessible.name: "当前曲库"
        }
    }
}
)qml";

const QByteArray kPrMenus = R"qml(
import QtQuick
import QtQuick.Controls
import Velorune
Item {
    id: root
    property int opened: 0
    FocusReturn {}
    Column {
        x: 20; y: 20; spacing: 12
        Button {
            id: choices; objectName: "choices"; text: "Sort"
            onClicked: { root.opened++; choiceMenu.open() }
            ChoiceMenu {
                id: choiceMenu
                objectName: "choices-popup"
                MenuChoice { objectName: "by-title"; text: "Title"; choiceMenu: choiceMenu }
                MenuChoice { objectName: "by-artist"; text: "Artist"; choiceMenu: choiceMenu; current: true }
            }
        }
        Button {
            objectName: "actions"; text: "More"
            onClicked: { root.opened++; actionMenu.open() }
            Menu {
                id: actionMenu
                objectName: "actions-popup"
                MenuItem { objectName: "play-next"; text: "Play next" }
                MenuItem { objectName: "add-to-queue"; text: "Add to queue" }
            }
        }
        Button {
            objectName: "sheet-opener"; text: "Sleep timer"
            onClicked: { root.opened++; sheet.open() }
        }
    }
    BottomSheet {
        id: sheet
        objectName: "sheet-opener-popup"
        title: "Sleep timer"
        TextButton { objectName: "fifteen"; text: "15 minutes" }
        TextButton { objectName: "thirty"; text: "30 minutes" }
    }
}
)qml";

const QByteArray kPrPresses = R"qml(
import QtQuick
import QtQuick.Controls
Item {
    id: root
    property string pressed: ""
    function press(name) { pressed += name + ";" }
    Column {
        Button { objectName: "shown"; text: "Play"; onClicked: root.press(objectName) }
        Button { objectName: "hidden"; text: "Hidden"; visible: false; onClicked: root.press(objectName) }
        Item {
            width: 200; height: 40; visible: false
            Button { objectName: "in-hidden"; text: "Inside"; onClicked: root.press(objectName) }
        }
        Button {
            objectName: "menu-opener"; text: "More"
            Menu {
                id: closedMenu
                MenuItem { objectName: "closed-entry"; text: "Play next"; onTriggered: root.press(objectName) }
            }
        }
        Item {
            width: 300; height: 80
            Page {
                anchors.fill: parent
                Button { objectName: "under-a-page"; text: "Below"; onClicked: root.press(objectName) }
            }
            // A page pushed over the one below.
            Page { anchors.fill: parent; title: "Album" }
        }
    }
}
)qml";

// The objects a reader was told took the focus, and the values it was told.
QList<QObject*> prFocused;
QStringList prValues;
QAccessible::UpdateHandler prPassOn = nullptr;

void prRecord(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::Focus)
        prFocused.append(event->object());
    if (event->type() == QAccessible::ValueChanged)
        prValues.append(static_cast<QAccessibleValueChangeEvent*>(event)->value().toString());
    if (prPassOn)
        prPassOn(event);
}

QQuickItem* prFind(WidgetHarness& h, const QString& name)
{
    QList<QQuickItem*> pending{h.window.contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->objectName() == name && item->isVisible())
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

QString prNameOf(QObject* object)
{
    QAccessibleInterface* read = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return read ? read->text(QAccessible::Name) : QString();
}

QObject* prPopupOf(QQuickItem* control)
{
    return control->property("popup").value<QObject*>();
}

} // namespace

// Runs only on a desktop with an accessibility bus, in the child process
// that PopupReadingTest starts: Qt tells a reader anything only once its
// bridge has found the bus.
class PopupReadingOnDesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VELORUNE_REQUIRE_ACCESSIBILITY_BRIDGE();
        velorune::installEnabledAccessibility();
        prPassOn = QAccessible::installUpdateHandler(prRecord);
    }

    void init()
    {
        prFocused.clear();
        prValues.clear();
    }

    // The box reads its value as text, and tells it anew when it changes.
    void aComboBoxTellsItsValue()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kPrCombo), qPrintable(h.error));
        QQuickItem* picker = prFind(h, QStringLiteral("picker"));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(picker);
        QCOMPARE(read->role(), QAccessible::ComboBox);
        QCOMPARE(read->text(QAccessible::Name), QString::fromUtf8("当前曲库"));
        QCOMPARE(read->text(QAccessible::Value), QString::fromUtf8("全部曲库"));
        QAccessibleTextInterface* text = read->textInterface();
        QVERIFY(text);
        QCOMPARE(text->text(0, text->characterCount()), QString::fromUtf8("全部曲库"));
        prValues.clear();
        picker->setProperty("currentIndex", 2);
        QCOMPARE(read->text(QAccessible::Value), QStringLiteral("Classical (3)"));
        QCOMPARE(prValues, QStringList{QStringLiteral("Classical (3)")});
        QVERIFY2(h.guard.warnings().isEmpty(), qPrintable(h.guard.warnings().join(QLatin1Char('\n'))));
    }

    // However the list opens (Space on the box, a reader's press while the
    // focus is in the search field), it holds the focus on the chosen entry,
    // reads by the box's name, moves the focus with the arrow keys, and
    // Escape closes it with the focus back on the box.
    void aComboListMovesTheFocusAndClosesOnEscape_data()
    {
        QTest::addColumn<bool>("byReader");
        QTest::newRow("Space") << false;
        QTest::newRow("a reader's press, typing in the field") << true;
    }

    void aComboListMovesTheFocusAndClosesOnEscape()
    {
        QFETCH(bool, byReader);
        WidgetHarness h;
        QVERIFY2(h.load(kPrCombo), qPrintable(h.error));
        QQuickItem* picker = prFind(h, QStringLiteral("picker"));
        picker->setProperty("currentIndex", 1);
        QObject* list = prPopupOf(picker);
        if (byReader) {
            QQuickItem* search = prFind(h, QStringLiteral("search"));
            search->forceActiveFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(search->hasActiveFocus());
            QAccessible::queryAccessibleInterface(picker)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
        } else {
            picker->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(picker->hasActiveFocus());
            QTest::keyClick(&h.window, Qt::Key_Space);
        }
        QTRY_VERIFY_WITH_TIMEOUT(list->property("opened").toBool(), kPrWait);
        QTRY_COMPARE_WITH_TIMEOUT(prNameOf(h.window.activeFocusItem()), QStringLiteral("Music (12)"), kPrWait);
        QVERIFY(prFocused.contains(h.window.activeFocusItem()));
        QQuickItem* popupItem = h.window.activeFocusItem()->parentItem();
        while (popupItem && !popupItem->inherits("QQuickPopupItem"))
            popupItem = popupItem->parentItem();
        QVERIFY(popupItem);
        QCOMPARE(prNameOf(popupItem), QString::fromUtf8("当前曲库"));

        QTest::keyClick(&h.window, Qt::Key_Down);
        QTRY_COMPARE(prNameOf(h.window.activeFocusItem()), QStringLiteral("Classical (3)"));
        QVERIFY(prFocused.contains(h.window.activeFocusItem()));
        QTest::keyClick(&h.window, Qt::Key_Up);
        QTest::keyClick(&h.window, Qt::Key_Up);
        QTRY_COMPARE(prNameOf(h.window.activeFocusItem()), QString::fromUtf8("全部曲库"));
        // Moving chooses nothing.
        QCOMPARE(picker->property("currentIndex").toInt(), 1);

        QTest::keyClick(&h.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!list->property("visible").toBool(), kPrWait);
        QTRY_VERIFY(picker->hasActiveFocus());
        QCOMPARE(picker->property("currentIndex").toInt(), 1);
        QVERIFY2(h.guard.warnings().isEmpty(), qPrintable(h.guard.warnings().join(QLatin1Char('\n'))));
    }

    // Return chooses the entry the arrows moved to: the box tells its value.
    void aComboListChoosesByReturn()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kPrCombo), qPrintable(h.error));
        QQuickItem* picker = prFind(h, QStringLiteral("picker"));
        picker->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(prPopupOf(picker)->property("opened").toBool(), kPrWait);
        QTest::keyClick(&h.window, Qt::Key_Down);
        QTRY_COMPARE(prNameOf(h.window.activeFocusItem()), QStringLiteral("Music (12)"));
        prValues.clear();
        QTest::keyClick(&h.window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!prPopupOf(picker)->property("visible").toBool(), kPrWait);
        QCOMPARE(picker->property("currentIndex").toInt(), 1);
        QCOMPARE(prValues.value(0), QStringLiteral("Music (12)"));
        QTRY_VERIFY(picker->hasActiveFocus());
    }

    // The open list's entries stand 4.5:1 against the list in both themes
    // (the style's list was white under the dark theme's text).
    void anOpenComboListReadsInBothThemes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void anOpenComboListReadsInBothThemes()
    {
        QFETCH(bool, dark);
        WidgetHarness h;
        QVERIFY2(h.load(kPrCombo), qPrintable(h.error));
        h.root->setProperty("dark", dark);
        QQuickItem* picker = prFind(h, QStringLiteral("picker"));
        picker->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(prPopupOf(picker)->property("opened").toBool(), kPrWait);
        QStringList faults;
        QTRY_VERIFY2_WITH_TIMEOUT((faults = velorune::testing::lowContrast(h.window, h.window.grabWindow())).isEmpty(),
                                  qPrintable(faults.join(QLatin1Char('\n'))), kPrWait);
        QTest::keyClick(&h.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!prPopupOf(picker)->property("visible").toBool(), kPrWait);
    }

    // Opened from the keyboard, a menu or sheet has the focus on its checked
    // entry, else its first, at once; opened by the pointer, on none (a
    // menu's entry under the pointer takes it as Qt gives it).
    void aPopupOpenedFromTheKeyboardFocusesAnEntry_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<bool>("byKeyboard");
        QTest::addColumn<QString>("focused");
        QTest::newRow("choices, keyboard") << "choices" << true << "by-artist";
        QTest::newRow("menu, keyboard") << "actions" << true << "play-next";
        QTest::newRow("sheet, keyboard") << "sheet-opener" << true << "fifteen";
        QTest::newRow("sheet, pointer") << "sheet-opener" << false << "";
    }

    void aPopupOpenedFromTheKeyboardFocusesAnEntry()
    {
        QFETCH(QString, opener);
        QFETCH(bool, byKeyboard);
        QFETCH(QString, focused);
        WidgetHarness h;
        QVERIFY2(h.load(kPrMenus), qPrintable(h.error));
        QQuickItem* button = prFind(h, opener);
        if (byKeyboard) {
            button->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(button->hasActiveFocus());
            QTest::keyClick(&h.window, Qt::Key_Space);
        } else {
            QTest::mouseClick(&h.window, Qt::LeftButton, {}, h.centreOf(button));
        }
        QTRY_COMPARE(h.root->property("opened").toInt(), 1);
        const auto focusInPopup = [&] {
            for (QQuickItem* up = h.window.activeFocusItem(); up; up = up->parentItem()) {
                if (up->inherits("QQuickPopupItem"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(focusInPopup(), kPrWait);
        if (focused.isEmpty()) {
            // Shown whole, and still on none of its entries.
            auto* popup = h.root->findChild<QObject*>(opener + QStringLiteral("-popup"));
            QVERIFY(popup);
            QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), kPrWait);
            QCoreApplication::processEvents();
            QVERIFY2(!h.window.activeFocusItem()->inherits("QQuickAbstractButton"),
                     qPrintable(h.window.activeFocusItem()->objectName()));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(h.window.activeFocusItem()->objectName(), focused, kPrWait);
            QVERIFY(prFocused.contains(h.window.activeFocusItem()));
        }
        QVERIFY2(h.guard.warnings().isEmpty(), qPrintable(h.guard.warnings().join(QLatin1Char('\n'))));
    }

    // Escape closes a menu; a Space pressed at once, while it fades out,
    // presses the button that opened it again.
    void aKeyWhileAMenuClosesReachesItsControl()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kPrMenus), qPrintable(h.error));
        QQuickItem* button = prFind(h, QStringLiteral("actions"));
        button->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasActiveFocus());
        QTest::keyClick(&h.window, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(h.window.activeFocusItem()->objectName(), QStringLiteral("play-next"), kPrWait);
        velorune::testing::HeldAnimations clock;
        QTest::keyClick(&h.window, Qt::Key_Escape);
        // 100 ms on: the menu still fades out.
        clock.run(100);
        QCoreApplication::processEvents();
        QTest::keyClick(&h.window, Qt::Key_Space);
        QCOMPARE(h.root->property("opened").toInt(), 2);
    }

    // A reader's press acts on what a user could press on screen only:
    // never on a hidden button, one inside a hidden part, an entry of a
    // closed menu or a button under a page over it.
    void onlyWhatShowsIsPressed_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("pressed");
        QTest::newRow("shown") << "shown" << "shown;";
        QTest::newRow("hidden") << "hidden" << "";
        QTest::newRow("inside a hidden part") << "in-hidden" << "";
        QTest::newRow("entry of a closed menu") << "closed-entry" << "";
        QTest::newRow("under a page") << "under-a-page" << "";
    }

    void onlyWhatShowsIsPressed()
    {
        QFETCH(QString, control);
        QFETCH(QString, pressed);
        WidgetHarness h;
        QVERIFY2(h.load(kPrPresses), qPrintable(h.error));
        QQuickItem* item = h.root->findChild<QQuickItem*>(control);
        QVERIFY(item);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(item);
        QVERIFY(read && read->actionInterface());
        read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        QCOMPARE(h.root->property("pressed").toString(), pressed);
    }
};

class PopupReadingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void popupsReadAsAReaderAndTheKeyboardMeetThem()
    {
        velorune::testing::runOnADesktop(QStringLiteral("PopupReadingOnDesktopTest"), {}, true);
    }
};

#include "popup_reading_test.moc"
VELORUNE_TEST_CLASS(PopupReadingTest)
static const velorune::testing::TestRegistration popupReadingOnDesktopRegistration(
    "PopupReadingOnDesktopTest", [] { return std::unique_ptr<QObject>(new PopupReadingOnDesktopTest); });
