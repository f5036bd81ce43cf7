// The window lists for screen readers only the parts shown, each once: a
// text readers ignore beside a button of the same name is not read again,
// while the parts inside an ignored item still are.

#include "core/widgets/shown_accessibility.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QAccessible>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

const QByteArray kBrandPage = R"(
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

} // namespace

class ShownAccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        velorune::installShownAccessibility();
        QAccessible::setActive(true);
    }

    void eachShownPartIsListedOnce()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kBrandPage), qPrintable(h.error));
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&h.window);
        QVERIFY(window);
        QStringList names;
        for (int i = 0; i < window->childCount(); ++i) {
            if (QAccessibleInterface* part = window->child(i))
                names << part->text(QAccessible::Name);
        }
        QCOMPARE(names, QStringList({QStringLiteral("Velorune"), QStringLiteral("Inside")}));
    }
};

#include "shown_accessibility_test.moc"
VELORUNE_TEST_CLASS(ShownAccessibilityTest)
