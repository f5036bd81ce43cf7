// The Theme singleton: dark and light palettes, the animated switch and the
// compact text scale.

#include "support/test_registry.h"
#include "widget_harness.h"

#include <QColor>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

const QByteArray kViewQml =
    "import QtQuick\n"
    "import Velorune\n"
    "Item {\n"
    "    property string scaffold: Theme.scaffold\n"
    "    property string card: Theme.card\n"
    "    property string text: Theme.text\n"
    "    property string primary: Theme.primary\n"
    "    property bool dark: Theme.dark\n"
    "    function setDark(value) { Theme.dark = value }\n"
    "    function setAnimation(ms) { Theme.animationDuration = ms }\n"
    "    function scaleFor(compact, system) {\n"
    "        Theme.compact = compact\n"
    "        Theme.systemTextScale = system\n"
    "        return Theme.fontScale\n"
    "    }\n"
    "}\n";

void setDark(QObject* root, bool dark)
{
    QMetaObject::invokeMethod(root, "setDark", Q_ARG(QVariant, dark));
}

} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsDarkWithTheFixedColours()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kViewQml), qPrintable(h.error));
        QVERIFY(h.root->property("dark").toBool());
        QCOMPARE(h.root->property("scaffold").toString(), QStringLiteral("#090b13"));
        QCOMPARE(h.root->property("card").toString(), QStringLiteral("#171a29"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void switchesBetweenPalettesOverTime()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kViewQml), qPrintable(h.error));
        QMetaObject::invokeMethod(h.root.get(), "setAnimation", Q_ARG(QVariant, 40));
        const QString darkScaffold = h.root->property("scaffold").toString();
        const QString darkText = h.root->property("text").toString();

        setDark(h.root.get(), false);
        // Animated, not a jump: the value has not reached the light colour yet.
        QVERIFY(h.root->property("scaffold").toString() == darkScaffold);
        QTRY_VERIFY_WITH_TIMEOUT(QColor(h.root->property("scaffold").toString()).lightness() > 200, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(QColor(h.root->property("text").toString()).lightness() < 60, 2000);
        QVERIFY(h.root->property("card").toString() != QStringLiteral("#171a29"));

        setDark(h.root.get(), true);
        QTRY_COMPARE_WITH_TIMEOUT(h.root->property("scaffold").toString(), darkScaffold, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(h.root->property("text").toString(), darkText, 2000);
        QMetaObject::invokeMethod(h.root.get(), "setAnimation", Q_ARG(QVariant, 200));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void compactTextScale_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("system");
        QTest::addColumn<double>("scale");
        QTest::newRow("standard keeps the system scale") << false << 1.0 << 1.0;
        QTest::newRow("compact at 1.0") << true << 1.0 << 0.92;
        QTest::newRow("compact keeps an enlarged scale") << true << 1.5 << 1.5;
        QTest::newRow("compact clamps at 0.8") << true << 0.8 << 0.8;
        QTest::newRow("compact at 0.9") << true << 0.9 << 0.828;
    }

    void compactTextScale()
    {
        QFETCH(bool, compact);
        QFETCH(double, system);
        QFETCH(double, scale);
        WidgetHarness h;
        QVERIFY2(h.load(kViewQml), qPrintable(h.error));
        QVariant result;
        QMetaObject::invokeMethod(h.root.get(), "scaleFor", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, compact), Q_ARG(QVariant, system));
        QVERIFY(qAbs(result.toDouble() - scale) < 1e-9);
        QMetaObject::invokeMethod(h.root.get(), "scaleFor", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, false), Q_ARG(QVariant, 1.0));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "theme_test.moc"
VELORUNE_TEST_CLASS(ThemeTest)
