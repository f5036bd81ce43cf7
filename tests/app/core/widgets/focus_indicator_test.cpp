// The ring around what the keyboard focused: around the control, inside what
// clips it, following it as it scrolls, left to a control that draws its
// own; and a control disabled with the keyboard's focus on it shows it
// again once enabled.

#include "core/widgets/focus_indicator.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QQuickWindow>
#include <QTest>

#include <cmath>

using velorune::FocusIndicator;
using velorune::testing::WidgetHarness;

namespace {

// A button on its own, one in a short scrolling area, one that draws its own
// ring, and a row of a list.
const QByteArray kFocusPage = "import QtQuick\n"
                              "import QtQuick.Controls\n"
                              "import Velorune\n"
                              "Item {\n"
                              "    FocusIndicator { Rectangle { anchors.fill: parent; color: \"transparent\"; border.width: 2 } }\n"
                              "    ToolButton { objectName: \"alone\"; x: 40; y: 20; width: 40; height: 40; text: \"A\" }\n"
                              "    Flickable {\n"
                              "        objectName: \"area\"\n"
                              "        x: 200; y: 100; width: 200; height: 100\n"
                              "        clip: true\n"
                              "        contentHeight: 400\n"
                              "        ToolButton { objectName: \"scrolled\"; x: 0; y: 80; width: 200; height: 40; text: \"B\" }\n"
                              "    }\n"
                              "    AbstractButton {\n"
                              "        objectName: \"ringed\"; x: 40; y: 300; width: 40; height: 40\n"
                              "        FocusFrame { visible: parent.visualFocus }\n"
                              "    }\n"
                              "    Rectangle { objectName: \"row\"; x: 120; y: 300; width: 60; height: 40; activeFocusOnTab: true }\n"
                              "}\n";

FocusIndicator* ringOf(WidgetHarness& h)
{
    const QList<FocusIndicator*> rings = h.root ? h.root->findChildren<FocusIndicator*>() : QList<FocusIndicator*>{};
    return rings.size() == 1 ? rings.constFirst() : nullptr;
}

// Where the ring stands in the window.
QRectF ringAt(FocusIndicator* ring)
{
    return ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
}

} // namespace

class FocusIndicatorTest : public QObject {
    Q_OBJECT

private:
    // The page shown in an active window, its ring placed over it.
    static bool open(WidgetHarness& h)
    {
        if (!h.load(kFocusPage))
            return false;
        h.window.requestActivate();
        return QTest::qWaitForWindowActive(&h.window)
               && QTest::qWaitFor([&] { return ringOf(h) && ringOf(h)->parentItem() == h.window.contentItem(); });
    }

private Q_SLOTS:
    // Around the control, four pixels out, inside what clips it; none
    // where the focus came by a click or the control draws its own.
    void theRingShowsWhereTheKeyboardFocusIs_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("a button") << QStringLiteral("alone") << int(Qt::TabFocusReason) << QRectF(36, 16, 48, 48);
        QTest::newRow("backwards") << QStringLiteral("alone") << int(Qt::BacktabFocusReason) << QRectF(36, 16, 48, 48);
        QTest::newRow("a row") << QStringLiteral("row") << int(Qt::TabFocusReason) << QRectF(116, 296, 68, 48);
        // The area cuts the ring off at its sides: the ring lies on its edge.
        QTest::newRow("clipped") << QStringLiteral("scrolled") << int(Qt::TabFocusReason) << QRectF(200, 176, 200, 24);
        QTest::newRow("clicked") << QStringLiteral("alone") << int(Qt::MouseFocusReason) << QRectF();
        QTest::newRow("its own ring") << QStringLiteral("ringed") << int(Qt::TabFocusReason) << QRectF();
    }

    void theRingShowsWhereTheKeyboardFocusIs()
    {
        QFETCH(QString, control);
        QFETCH(int, reason);
        QFETCH(QRectF, expected);
        WidgetHarness h;
        QVERIFY2(open(h), qPrintable(h.error));
        FocusIndicator* ring = ringOf(h);
        h.find(control)->forceActiveFocus(Qt::FocusReason(reason));
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QCOMPARE(ring->isVisible(), !expected.isEmpty());
        if (!expected.isEmpty())
            QCOMPARE(ringAt(ring), expected);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The area scrolls the control up: the ring goes with it, and goes once
    // the control has left the area.
    void theRingFollowsTheControl()
    {
        WidgetHarness h;
        QVERIFY2(open(h), qPrintable(h.error));
        FocusIndicator* ring = ringOf(h);
        QQuickItem* area = h.find(QStringLiteral("area"));
        h.find(QStringLiteral("scrolled"))->forceActiveFocus(Qt::TabFocusReason);
        area->setProperty("contentY", 40);
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QVERIFY(ring->isVisible());
        QCOMPARE(ringAt(ring), QRectF(200, 136, 200, 48));
        area->setProperty("contentY", 300);
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QVERIFY(!ring->isVisible());
    }

    // Disabled while it had the keyboard's focus (busy with what it started)
    // and enabled again: the control has the focus back as from the
    // keyboard, and its ring. Qt gave it back as focus by code.
    void aControlEnabledAgainShowsItsFocus()
    {
        WidgetHarness h;
        QVERIFY2(open(h), qPrintable(h.error));
        FocusIndicator* ring = ringOf(h);
        QQuickItem* button = h.find(QStringLiteral("alone"));
        button->forceActiveFocus(Qt::TabFocusReason);
        button->setEnabled(false);
        QVERIFY(!button->hasActiveFocus());
        button->setEnabled(true);
        QVERIFY(button->hasActiveFocus());
        QVERIFY(button->property("visualFocus").toBool());
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        QVERIFY(ring->isVisible());
        // Focus that went elsewhere meanwhile is not given back as keyboard
        // focus.
        button->setEnabled(false);
        h.find(QStringLiteral("row"))->forceActiveFocus(Qt::MouseFocusReason);
        button->setEnabled(true);
        button->forceActiveFocus(Qt::MouseFocusReason);
        QVERIFY(!button->property("visualFocus").toBool());
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // A ring drawn around an item a layout placed between pixels lies on
    // whole pixels: half a pixel off, a line of 2 px spread over three, each
    // too faint against what lay beside it.
    void aRingLiesOnWholePixels_data()
    {
        QTest::addColumn<QPointF>("at");
        QTest::newRow("on pixels") << QPointF(40, 20);
        QTest::newRow("half a pixel off") << QPointF(40.5, 20.5);
        QTest::newRow("a quarter off") << QPointF(40.25, 20.75);
    }

    void aRingLiesOnWholePixels()
    {
        QFETCH(QPointF, at);
        WidgetHarness h;
        QVERIFY2(h.load("import QtQuick\nimport Velorune\n"
                        "Item {\n"
                        "    Item { objectName: \"card\"; width: 61.5; height: 40; focus: true\n"
                        "        FocusFrame { objectName: \"frame\" } }\n"
                        "}\n"),
                 qPrintable(h.error));
        QQuickItem* card = h.find(QStringLiteral("card"));
        card->setPosition(at);
        card->forceActiveFocus();
        QQuickItem* frame = h.find(QStringLiteral("frame"));
        QVERIFY(frame && frame->isVisible());
        QVERIFY(QQuickTest::qWaitForPolish(&h.window));
        const QRectF box = frame->mapRectToScene(frame->property("pixelBox").toRectF());
        for (const qreal edge : {box.left(), box.top(), box.right(), box.bottom()})
            QCOMPARE(edge, std::round(edge));
        // Where the frame asked for, to the nearest pixel.
        const QRectF asked = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        QVERIFY(qAbs(box.left() - asked.left()) <= 0.5 && qAbs(box.right() - asked.right()) <= 0.5);
        QVERIFY(qAbs(box.top() - asked.top()) <= 0.5 && qAbs(box.bottom() - asked.bottom()) <= 0.5);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "focus_indicator_test.moc"
VELORUNE_TEST_CLASS(FocusIndicatorTest)
