// The window lists for screen readers only the parts shown, each once: a
// text readers ignore beside a button of the same name is not read again,
// while the parts inside an ignored item still are; a tooltip that repeats
// its control's name is not listed, one that tells more is.

#include "core/widgets/shown_accessibility.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QAccessible>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

const QByteArray kSaBrandPage = R"(
import QtQuick
import QtQuick.Controls
import Velorune
Rectangle {
    color: Theme.scaffold
    AbstractButton {
        x: 10; y: 10; width: 40; height: 40
        Accessible.role: Accessible.Button
        Accessible.name: "Velorune"
    }
    Label {
        x: 60; y: 10
        text: "Velorune"
        Accessible.ignored: true
    }
    Item {
        x: 10; y: 100; width: 200; height: 40
        Accessible.ignored: true
        AbstractButton {
            width: 40; height: 40
            Accessible.role: Accessible.Button
            Accessible.name: "Inside"
        }
    }
    AbstractButton {
        visible: false
        Accessible.role: Accessible.Button
        Accessible.name: "Hidden"
    }
}
)";

// Two icon buttons: one named by its tooltip, one whose tooltip tells more.
const QByteArray kSaTippedPage = R"(
import QtQuick
import QtQuick.Controls
import Velorune
Rectangle {
    color: Theme.scaffold
    RoundButton {
        objectName: "named-by-tip"
        x: 100; y: 100; width: 40; height: 40
        icon.source: Theme.icon("settings")
        ToolTip.text: "Switch mode"
        ToolTip.visible: hovered
        ToolTip.delay: 0
        Accessible.name: ToolTip.text
    }
    RoundButton {
        objectName: "tip-tells-more"
        x: 300; y: 100; width: 40; height: 40
        icon.source: Theme.icon("download_done")
        ToolTip.text: "Stored on this device"
        ToolTip.visible: hovered
        ToolTip.delay: 0
        Accessible.name: "Downloaded"
    }
}
)";

QStringList saPartNames(QQuickWindow& window)
{
    QStringList names;
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(&window);
    for (int i = 0; shown && i < shown->childCount(); ++i) {
        if (QAccessibleInterface* part = shown->child(i)) {
            // Qt names a tooltip only on a desktop with its accessibility bus.
            names << (part->role() == QAccessible::ToolTip ? QStringLiteral("a tooltip")
                                                             : part->text(QAccessible::Name));
        }
    }
    return names;
}

bool saTipShown(QQmlEngine& engine)
{
    QObject* tip = engine.property("_q_QQuickToolTip").value<QObject*>();
    return tip && tip->property("opened").toBool();
}

} // namespace

class ShownAccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        velorune::installShownAccessibility();
        QAccessible::setActive(true);
        // The offscreen platform has no mouse to hover with unless told.
        qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
    }

    void eachShownPartIsListedOnce()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kSaBrandPage), qPrintable(h.error));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&h.window);
        QVERIFY(window);
        QStringList names;
        for (int i = 0; i < window->childCount(); ++i) {
            if (QAccessibleInterface* part = window->child(i))
                names << part->text(QAccessible::Name);
        }
        QCOMPARE(names, QStringList({QStringLiteral("Velorune"), QStringLiteral("Inside")}));
    }

    void aTooltipRepeatingItsControlIsNotReadAgain_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("named by its tooltip") << "named-by-tip"
                                              << QStringList({QStringLiteral("Switch mode"), QStringLiteral("Downloaded")});
        QTest::newRow("a tooltip that tells more")
            << "tip-tells-more"
            << QStringList({QStringLiteral("Switch mode"), QStringLiteral("Downloaded"), QStringLiteral("a tooltip")});
    }
    void aTooltipRepeatingItsControlIsNotReadAgain()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, names);
        WidgetHarness h;
        QVERIFY2(h.load(kSaTippedPage), qPrintable(h.error));
        QQuickItem* hovered = h.find(button);
        QVERIFY(hovered);
        QTest::mouseMove(&h.window, QPoint(10, 10));
        QTest::mouseMove(&h.window, h.centreOf(hovered));
        QTRY_VERIFY_WITH_TIMEOUT(saTipShown(h.engine), 3000);
        QCOMPARE(saPartNames(h.window), names);
    }
};

#include "shown_accessibility_test.moc"
VELORUNE_TEST_CLASS(ShownAccessibilityTest)
