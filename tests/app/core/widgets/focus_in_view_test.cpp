// The Tab key brings what it focuses into sight, also when that part of the
// page appeared a moment before and has not been laid out yet.

#include "support/test_registry.h"
#include "widget_harness.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using velorune::testing::WidgetHarness;

namespace {

// A page that scrolls: one row at the top, then a group of rows that shows
// once the page has its data.
const QByteArray kRevealPage = "import QtQuick\n"
                               "import Velorune\n"
                               "Item {\n"
                               "    FocusInView {}\n"
                               "    Flickable {\n"
                               "        objectName: \"area\"\n"
                               "        anchors.fill: parent\n"
                               "        clip: true\n"
                               "        contentHeight: Math.max(height + 1, column.implicitHeight)\n"
                               "        Column {\n"
                               "            id: column\n"
                               "            width: parent.width\n"
                               "            Rectangle { objectName: \"top\"; width: 100; height: 40; activeFocusOnTab: true }\n"
                               "            Column {\n"
                               "                objectName: \"group\"\n"
                               "                visible: false\n"
                               "                width: parent.width\n"
                               "                Repeater {\n"
                               "                    model: 12\n"
                               "                    Rectangle { objectName: \"row\" + index; width: 100; height: 60; activeFocusOnTab: true }\n"
                               "                }\n"
                               "            }\n"
                               "        }\n"
                               "    }\n"
                               "}\n";

} // namespace

// Puts the focus on the top row, shows the hidden group, sends one backward Tab and then checks
// where the newly focused row lies in the scrolling area. The two data rows differ only in whether
// a layout pass runs between showing the group and the key.
class FocusInViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFocusedRowShows_data()
    {
        QTest::addColumn<bool>("laidOut");
        QTest::newRow("rows laid out before the key") << true;
        QTest::newRow("rows shown just before the key") << false;
    }

    void theFocusedRowShows()
    {
        QFETCH(bool, laidOut);
        WidgetHarness h;
        QVERIFY2(h.load(kRevealPage), qPrintable(h.error));
        // Lays the page out with the group still hidden, so both data rows start from a content
        // height that counts the 40 px top row alone.
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QQuickItem* area = h.find(QStringLiteral("area"));
        QVERIFY(area);
        // Key events go to the item with active focus, which depends on the window being the
        // active one.
        h.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.window));
        h.find(QStringLiteral("top"))->forceActiveFocus(Qt::TabFocusReason);
        // The group has to be visible before the key, since hidden items are no stop for Tab.
        h.find(QStringLiteral("group"))->setVisible(true);
        // Without this pass the outer column has not made room for the group yet: contentHeight is
        // still height + 1, which leaves one pixel to scroll.
        if (laidOut)
            QVERIFY(QQuickTest::qWaitForPolish(&h.window));

        // Backwards from the first row: the last row, far below. Sent as it
        // is, with no events handled first (the window would lay out).
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
        QCoreApplication::sendEvent(&h.window, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backtab, Qt::ShiftModifier);
        QCoreApplication::sendEvent(&h.window, &release);
        // sendEvent returns once the event is handled, so the new focus can be read without
        // waiting.
        QQuickItem* last = h.window.activeFocusItem();
        QVERIFY(last);
        QCOMPARE(last->objectName(), QStringLiteral("row11"));
        // Lets a layout still pending at the key run before the position is measured.
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        // Mapped to the area itself, not its content, so scrolling counts. Row 11 starts at 40 +
        // 11 * 60 = 700 in the column, which gives a top of 700 - contentY.
        const QRectF shown = area->mapRectFromItem(last, QRectF(0, 0, last->width(), last->height()));
        // The whole row must fit, not just an edge. In an area 400 high, contentY has to lie
        // between 360 and 700.
        QVERIFY2(shown.top() >= 0 && shown.bottom() <= area->height(),
                 qPrintable(QStringLiteral("row at %1 to %2 in an area of %3 (contentY %4, contentHeight %5)")
                                .arg(shown.top())
                                .arg(shown.bottom())
                                .arg(area->height())
                                .arg(area->property("contentY").toReal())
                                .arg(area->property("contentHeight").toReal())));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "focus_in_view_test.moc"
VELORUNE_TEST_CLASS(FocusInViewTest)
