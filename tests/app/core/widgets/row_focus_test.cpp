// The keyboard's focus in a long list or grid that pools its rows stays
// with the entry the user chose, and Tab, Backtab and the arrow keys go
// through the entries in order, into rows the view has not built yet,
// with the view's header before them and what follows the rows after them.

#include "support/test_registry.h"
#include "widget_harness.h"

#include <QPointer>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using velorune::testing::WidgetHarness;

namespace {

constexpr int kRowFocusEntries = 120;

// A stop above the view, a header in its top margin, `kRowFocusEntries`
// rows of two stops each (the row and a button in it), a retry in its
// bottom margin and a stop below the view. The view's own declared parts
// come before its rows among its content's children, as a page's header
// and footer do.
QByteArray rowFocusPage(bool grid)
{
    const QByteArray view = grid ? "GridView" : "ListView";
    QByteArray qml = "import QtQuick\n"
                     "import Velorune\n"
                     "Item {\n"
                     "    Rectangle { objectName: \"above\"; width: 100; height: 20; activeFocusOnTab: true }\n"
                     "    " + view + " {\n"
                     "        id: view\n"
                     "        objectName: \"view\"\n"
                     "        y: 30; width: 600; height: 300\n"
                     "        clip: true\n"
                     "        reuseItems: true\n"
                     "        model: " + QByteArray::number(kRowFocusEntries) + "\n"
                     "        topMargin: 40\n"
                     "        bottomMargin: 40\n";
    if (grid)
        qml += "        cellWidth: 150; cellHeight: 60\n"
               "        RowFocus.enabled: true\n";
    else
        qml += "        spacing: 4\n";
    qml += "        Rectangle {\n"
           "            parent: view.contentItem\n"
           "            y: view.originY - 40; width: 80; height: 30\n"
           "            objectName: \"header\"; activeFocusOnTab: true\n"
           "        }\n"
           "        Rectangle {\n"
           "            parent: view.contentItem\n"
           "            y: view.originY + view.contentHeight; width: 80; height: 30\n"
           "            objectName: \"retry\"; activeFocusOnTab: true\n"
           "        }\n"
           "        delegate: Rectangle {\n"
           "            id: row\n"
           "            required property int index\n"
           "            objectName: \"row\" + index\n"
           "            width: " + QByteArray(grid ? "140" : "view.width") + "; height: 50\n"
           "            activeFocusOnTab: true\n"
           "            " + view + ".onPooled: visible = false\n"
           "            " + view + ".onReused: visible = true\n";
    if (!grid)
        qml += "            KeyboardRow {}\n";
    qml += "            Rectangle {\n"
           "                objectName: \"button\" + row.index\n"
           "                anchors.right: parent.right; width: 20; height: 20\n"
           "                activeFocusOnTab: true\n"
           "            }\n"
           "        }\n"
           "    }\n"
           "    Rectangle { objectName: \"below\"; y: 340; width: 100; height: 20; activeFocusOnTab: true }\n"
           "}\n";
    return qml;
}

// The shown item of that name among the items under `item` (a view's rows
// are no QObject children of the page).
QQuickItem* shownItem(QQuickItem* item, const QString& name)
{
    if (!item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = shownItem(child, name))
            return found;
    }
    return nullptr;
}

QString focusedName(QQuickWindow& window)
{
    QQuickItem* item = window.activeFocusItem();
    return item ? item->objectName() : QString();
}

// Whether the item lies wholly within the view's shown area.
bool inTheView(QQuickItem* item, QQuickItem* view)
{
    const QRectF box = view->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
    return box.top() >= -0.5 && box.bottom() <= view->height() + 0.5;
}

} // namespace

class RowFocusTest : public QObject {
    Q_OBJECT

private:
    static void addViews()
    {
        QTest::addColumn<bool>("grid");
        QTest::newRow("list") << false;
        QTest::newRow("grid") << true;
    }

    static bool open(WidgetHarness& h, bool grid)
    {
        if (!h.load(rowFocusPage(grid)) || !QQuickTest::qWaitForPolish(&h.window))
            return false;
        h.window.requestActivate();
        return QTest::qWaitForWindowActive(&h.window);
    }

private Q_SLOTS:
    // From above the view to below it and back: the header, then each row
    // and its button in the order of the entries, each in the view as it
    // takes the focus, then the retry after the last row. Qt's own order
    // went from the header to the retry, and from the last row built to
    // the stop below, leaving out every row below the fold.
    void tabGoesThroughTheEntriesInOrder_data() { addViews(); }
    void tabGoesThroughTheEntriesInOrder()
    {
        QFETCH(bool, grid);
        WidgetHarness h;
        QVERIFY2(open(h, grid), qPrintable(h.error));
        QQuickItem* view = h.find(QStringLiteral("view"));
        QStringList order{QStringLiteral("header")};
        for (int i = 0; i < kRowFocusEntries; ++i)
            order << QStringLiteral("row%1").arg(i) << QStringLiteral("button%1").arg(i);
        order << QStringLiteral("retry") << QStringLiteral("below");

        h.find(QStringLiteral("above"))->forceActiveFocus(Qt::TabFocusReason);
        for (const QString& expected : std::as_const(order)) {
            QTest::keyClick(&h.window, Qt::Key_Tab);
            QCOMPARE(focusedName(h.window), expected);
            if (expected.startsWith(QLatin1String("row"))) {
                QVERIFY(QQuickTest::qWaitForPolish(&h.window));
                QVERIFY2(inTheView(h.window.activeFocusItem(), view), qPrintable(expected + QStringLiteral(" out of the view")));
            }
        }
        order.removeLast();
        std::reverse(order.begin(), order.end());
        order << QStringLiteral("above");
        for (const QString& expected : std::as_const(order)) {
            QTest::keyClick(&h.window, Qt::Key_Backtab);
            QCOMPARE(focusedName(h.window), expected);
            if (expected.startsWith(QLatin1String("row"))) {
                QVERIFY(QQuickTest::qWaitForPolish(&h.window));
                QVERIFY2(inTheView(h.window.activeFocusItem(), view), qPrintable(expected + QStringLiteral(" out of the view")));
            }
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Scrolled far away while a row has the focus, the view keeps that row
    // for its entry: the focus stays on it, and Tab goes on from it to the
    // next entry, brought back into the view. The row was handed to
    // another entry as it left the view, the focus with it.
    void theFocusedEntryKeepsItsRowWhileScrolledAway_data() { addViews(); }
    void theFocusedEntryKeepsItsRowWhileScrolledAway()
    {
        QFETCH(bool, grid);
        WidgetHarness h;
        QVERIFY2(open(h, grid), qPrintable(h.error));
        QQuickItem* view = h.find(QStringLiteral("view"));
        QQuickItem* row = shownItem(h.root.get(), QStringLiteral("row2"));
        QVERIFY(row);
        row->forceActiveFocus(Qt::TabFocusReason);
        QCOMPARE(view->property("currentIndex").toInt(), 2);
        for (int step = 1; step <= 10; ++step) {
            view->setProperty("contentY", view->property("contentY").toReal() + 300);
            QVERIFY(QQuickTest::qWaitForPolish(&h.window));
            QCOMPARE(focusedName(h.window), QStringLiteral("row2"));
        }
        QVERIFY(!inTheView(h.window.activeFocusItem(), view));
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), QStringLiteral("button2"));
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), QStringLiteral("row3"));
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QVERIFY(inTheView(h.window.activeFocusItem(), view));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Tab from the header of a view scrolled to its middle, with no row
    // focused yet, comes in at the first row in sight; Backtab from the
    // retry after the rows at the last stop of the last row in sight. Qt's
    // order gave whichever row was made first (or last).
    void tabFromAroundTheRowsComesInWhereTheViewShows_data() { addViews(); }
    void tabFromAroundTheRowsComesInWhereTheViewShows()
    {
        QFETCH(bool, grid);
        WidgetHarness h;
        QVERIFY2(open(h, grid), qPrintable(h.error));
        QQuickItem* view = h.find(QStringLiteral("view"));
        // Lines of rows: 50 high, 4 (list) or 10 (grid) apart; 4 cells a line in the grid.
        const int pitch = grid ? 60 : 54;
        const int perLine = grid ? 4 : 1;
        const auto lastHalfShown = [&](int top) {
            int line = top;
            while ((line + 1) * pitch + 25 <= top * pitch + int(view->height()))
                ++line;
            return line;
        };
        view->setProperty("contentY", view->property("originY").toReal() + 10 * pitch);
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        h.find(QStringLiteral("header"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), QStringLiteral("row%1").arg(10 * perLine));

        view->setProperty("contentY", view->property("originY").toReal() + 20 * pitch);
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        h.find(QStringLiteral("retry"))->forceActiveFocus(Qt::BacktabFocusReason);
        QTest::keyClick(&h.window, Qt::Key_Backtab);
        QCOMPARE(focusedName(h.window), QStringLiteral("button%1").arg(lastHalfShown(20) * perLine + perLine - 1));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The arrow keys move the focus with the view's current entry, from
    // the focused one: down and up a list, across and down a grid. The
    // current entry moved alone, from wherever it was, and the focus
    // stayed behind.
    void arrowKeysMoveTheFocusFromTheFocusedEntry_data() { addViews(); }
    void arrowKeysMoveTheFocusFromTheFocusedEntry()
    {
        QFETCH(bool, grid);
        WidgetHarness h;
        QVERIFY2(open(h, grid), qPrintable(h.error));
        shownItem(h.root.get(), QStringLiteral("row5"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.window, grid ? Qt::Key_Right : Qt::Key_Down);
        QCOMPARE(focusedName(h.window), QStringLiteral("row6"));
        QTest::keyClick(&h.window, Qt::Key_Down);
        QCOMPARE(focusedName(h.window), QStringLiteral("row%1").arg(grid ? 10 : 7));
        QTest::keyClick(&h.window, Qt::Key_Up);
        QCOMPARE(focusedName(h.window), QStringLiteral("row6"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Rows whose only stop is a control of their own (a restore button):
    // Tab and the arrows go from button to button in the order of the
    // entries, into rows not built yet, each button showing its focus as
    // the keyboard's. Made current, a row took the focus from its button
    // (which then showed none), or the button lost it to the row's frame.
    void aRowsOwnControlKeepsTheKeyboardsFocus()
    {
        WidgetHarness h;
        const QByteArray qml = "import QtQuick\n"
                               "import QtQuick.Controls\n"
                               "import Velorune\n"
                               "Item {\n"
                               "    Button { objectName: \"above\"; text: \"above\"; focusPolicy: Qt.StrongFocus }\n"
                               "    ListView {\n"
                               "        id: view\n"
                               "        objectName: \"view\"\n"
                               "        y: 50; width: 600; height: 300\n"
                               "        clip: true\n"
                               "        reuseItems: true\n"
                               "        model: 80\n"
                               "        RowFocus.enabled: true\n"
                               "        delegate: Item {\n"
                               "            id: row\n"
                               "            required property int index\n"
                               "            width: 600; height: 50\n"
                               "            ListView.onPooled: visible = false\n"
                               "            ListView.onReused: visible = true\n"
                               "            Button {\n"
                               "                objectName: \"button\" + row.index\n"
                               "                text: row.index\n"
                               "                focusPolicy: Qt.StrongFocus\n"
                               "            }\n"
                               "        }\n"
                               "    }\n"
                               "}\n";
        QVERIFY2(h.load(qml), qPrintable(h.error));
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QQuickItem* view = h.find(QStringLiteral("view"));
        const auto shownAsTheKeyboards = [&](const QString& expected) {
            QQuickItem* focused = h.window.activeFocusItem();
            return focused && focused->objectName() == expected && focused->property("visualFocus").toBool()
                   && inTheView(focused, view);
        };
        shownItem(h.root.get(), QStringLiteral("above"))->forceActiveFocus(Qt::TabFocusReason);
        for (int row = 0; row < 40; ++row) {
            QTest::keyClick(&h.window, Qt::Key_Tab);
            QVERIFY(QQuickTest::qWaitForPolish(&h.window));
            QVERIFY2(shownAsTheKeyboards(QStringLiteral("button%1").arg(row)),
                     qPrintable(QStringLiteral("after %1 Tabs: %2").arg(row + 1).arg(focusedName(h.window))));
        }
        QTest::keyClick(&h.window, Qt::Key_Down);
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QVERIFY2(shownAsTheKeyboards(QStringLiteral("button40")), qPrintable(focusedName(h.window)));
        QTest::keyClick(&h.window, Qt::Key_Up);
        QVERIFY2(shownAsTheKeyboards(QStringLiteral("button39")), qPrintable(focusedName(h.window)));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // A row whose only stop is a button of its own, focused and scrolled far
    // away: the button stays with its entry (its name and what it acts on),
    // Space presses it for that entry, and Tab goes on to the next entry's
    // button, brought back into sight. The view handed the row, focus and
    // all, to the entries scrolled past: the button read another entry's
    // name and acted on it, and Tab went on from there.
    void aFocusedControlStaysWithItsEntryScrolledAway_data() { addViews(); }
    void aFocusedControlStaysWithItsEntryScrolledAway()
    {
        QFETCH(bool, grid);
        WidgetHarness h;
        const QByteArray view = grid ? "GridView" : "ListView";
        const QByteArray qml = "import QtQuick\n"
                               "import QtQuick.Controls\n"
                               "import Velorune\n"
                               "Item {\n"
                               "    property int pressedEntry: -1\n"
                               "    Button { objectName: \"above\"; text: \"above\"; focusPolicy: Qt.StrongFocus }\n"
                               "    " + view + " {\n"
                               "        id: view\n"
                               "        objectName: \"view\"\n"
                               "        y: 50; width: 600; height: 300\n"
                               "        clip: true\n"
                               "        reuseItems: true\n"
                               "        model: 200\n"
                               "        RowFocus.enabled: true\n"
                               + QByteArray(grid ? "        cellWidth: 150; cellHeight: 60\n" : "") +
                               "        delegate: Item {\n"
                               "            id: row\n"
                               "            required property int index\n"
                               "            width: 140; height: 50\n"
                               "            " + view + ".onPooled: visible = false\n"
                               "            " + view + ".onReused: visible = true\n"
                               "            Button {\n"
                               "                objectName: \"restore\" + row.index\n"
                               "                text: \"restore \" + row.index\n"
                               "                focusPolicy: Qt.StrongFocus\n"
                               "                onClicked: pressedEntry = row.index\n"
                               "            }\n"
                               "        }\n"
                               "    }\n"
                               "}\n";
        QVERIFY2(h.load(qml), qPrintable(h.error));
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QQuickItem* list = h.find(QStringLiteral("view"));
        h.find(QStringLiteral("above"))->forceActiveFocus(Qt::TabFocusReason);
        for (int tab = 0; tab < 3; ++tab)
            QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), QStringLiteral("restore2"));
        const QPointer<QQuickItem> chosen(h.window.activeFocusItem());
        for (int step = 1; step <= 10; ++step) {
            list->setProperty("contentY", list->property("contentY").toReal() + 300);
            QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        }
        QCOMPARE(h.window.activeFocusItem(), chosen.data());
        QCOMPARE(focusedName(h.window), QStringLiteral("restore2"));
        QCOMPARE(h.window.activeFocusItem()->property("text").toString(), QStringLiteral("restore 2"));
        QTest::keyClick(&h.window, Qt::Key_Space);
        QCOMPARE(h.root->property("pressedEntry").toInt(), 2);
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), QStringLiteral("restore3"));
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QVERIFY(inTheView(h.window.activeFocusItem(), list));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Tab from a header into rows of which some have no stop (a group's
    // heading over its entries): the first row in sight that has one, also
    // when the header fills the whole view and no row shows yet. Tab went
    // past the rows to what follows the view.
    void tabFromTheHeaderReachesTheFirstRowWithAStop_data()
    {
        QTest::addColumn<int>("headerHeight");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a heading row first in sight") << 40 << QStringLiteral("copy1");
        QTest::newRow("the header filling the view") << 500 << QStringLiteral("copy1");
    }
    void tabFromTheHeaderReachesTheFirstRowWithAStop()
    {
        QFETCH(int, headerHeight);
        QFETCH(QString, expected);
        WidgetHarness h;
        const QByteArray qml = "import QtQuick\n"
                               "import QtQuick.Controls\n"
                               "import Velorune\n"
                               "Item {\n"
                               "    ListView {\n"
                               "        id: view\n"
                               "        objectName: \"view\"\n"
                               "        width: 600; height: 300\n"
                               "        clip: true\n"
                               "        reuseItems: true\n"
                               "        model: 60\n"
                               "        topMargin: head.height\n"
                               "        RowFocus.enabled: true\n"
                               "        Rectangle {\n"
                               "            id: head\n"
                               "            parent: view.contentItem\n"
                               "            y: view.originY - height; width: 600; height: " + QByteArray::number(headerHeight) + "\n"
                               "            Button { objectName: \"header\"; text: \"hide all\"; focusPolicy: Qt.StrongFocus }\n"
                               "        }\n"
                               "        delegate: Item {\n"
                               "            id: row\n"
                               "            required property int index\n"
                               "            width: 600; height: 50\n"
                               "            ListView.onPooled: visible = false\n"
                               "            ListView.onReused: visible = true\n"
                               "            Text { text: \"song\"; visible: row.index % 3 === 0 }\n"
                               "            CheckBox {\n"
                               "                objectName: \"copy\" + row.index\n"
                               "                text: \"copy \" + row.index\n"
                               "                visible: row.index % 3 !== 0\n"
                               "            }\n"
                               "        }\n"
                               "    }\n"
                               "    Button { objectName: \"below\"; y: 320; text: \"below\"; focusPolicy: Qt.StrongFocus }\n"
                               "}\n";
        QVERIFY2(h.load(qml), qPrintable(h.error));
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        shownItem(h.root.get(), QStringLiteral("header"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), expected);
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QVERIFY(inTheView(h.window.activeFocusItem(), h.find(QStringLiteral("view"))));
        // On through the entries, past each heading.
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), QStringLiteral("copy2"));
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), QStringLiteral("copy4"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The last entry removed with the focus on its row's button: the focus
    // goes somewhere shown (the list's header, the list, or the page when
    // the list hides empty), and once rows come again Tab goes to the first
    // row in sight. It stayed on the pooled row, and Tab went on from the
    // entry that row was handed to next.
    void anEmptiedListLeavesTheFocusSomewhereShown_data()
    {
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("hidesEmpty");
        QTest::addColumn<QString>("then");
        QTest::newRow("to the header") << true << false << QStringLiteral("header");
        QTest::newRow("to the list") << false << false << QStringLiteral("view");
        QTest::newRow("to the page") << false << true << QStringLiteral("page");
    }
    void anEmptiedListLeavesTheFocusSomewhereShown()
    {
        QFETCH(bool, header);
        QFETCH(bool, hidesEmpty);
        QFETCH(QString, then);
        WidgetHarness h;
        const QByteArray qml = "import QtQuick\n"
                               "import QtQuick.Controls\n"
                               "import Velorune\n"
                               "Page {\n"
                               "    objectName: \"page\"\n"
                               "    title: \"hidden tracks\"\n"
                               "    ListModel { id: entries; objectName: \"entries\" }\n"
                               "    function fill(n) { for (let i = 0; i < n; ++i) entries.append({ name: \"track \" + i }) }\n"
                               "    Component.onCompleted: fill(3)\n"
                               "    ListView {\n"
                               "        id: view\n"
                               "        objectName: \"view\"\n"
                               "        width: 600; height: 300\n"
                               "        clip: true\n"
                               "        reuseItems: true\n"
                               "        model: entries\n"
                               "        visible: " + QByteArray(hidesEmpty ? "count > 0" : "true") + "\n"
                               "        topMargin: " + QByteArray(header ? "40" : "0") + "\n"
                               "        RowFocus.enabled: true\n"
                               "        Button {\n"
                               "            parent: view.contentItem\n"
                               "            visible: " + QByteArray(header ? "true" : "false") + "\n"
                               "            y: view.originY - 40; width: 100; height: 36\n"
                               "            objectName: \"header\"; text: \"restore all\"; focusPolicy: Qt.StrongFocus\n"
                               "        }\n"
                               "        delegate: Item {\n"
                               "            id: row\n"
                               "            required property int index\n"
                               "            required property string name\n"
                               "            width: 600; height: 50\n"
                               "            ListView.onPooled: visible = false\n"
                               "            ListView.onReused: visible = true\n"
                               "            Button {\n"
                               "                objectName: \"restore\" + row.index\n"
                               "                text: \"restore \" + row.name\n"
                               "                focusPolicy: Qt.StrongFocus\n"
                               "                onClicked: entries.remove(row.index)\n"
                               "            }\n"
                               "        }\n"
                               "    }\n"
                               "}\n";
        QVERIFY2(h.load(qml), qPrintable(h.error));
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        QQuickItem* list = h.find(QStringLiteral("view"));
        shownItem(h.root.get(), QStringLiteral("restore2"))->forceActiveFocus(Qt::TabFocusReason);
        for (int removed = 0; removed < 3; ++removed)
            QTest::keyClick(&h.window, Qt::Key_Space);
        QVERIFY2(QTest::qWaitFor([&] { return focusedName(h.window) == then; }), qPrintable(focusedName(h.window)));
        QVERIFY(h.window.activeFocusItem()->isVisible());
        QCOMPARE(list->property("count").toInt(), 0);

        QVERIFY(QMetaObject::invokeMethod(h.root.get(), "fill", Q_ARG(QVariant, 12)));
        QCOMPARE(list->property("count").toInt(), 12);
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QTest::keyClick(&h.window, Qt::Key_Tab);
        QCOMPARE(focusedName(h.window), QStringLiteral("restore0"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "row_focus_test.moc"
VELORUNE_TEST_CLASS(RowFocusTest)
