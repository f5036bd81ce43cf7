// The Theme singleton: dark and light palettes, the animated switch, the
// compact text scale, and the colours that must stand out in both palettes.

#include "core/widgets/theme.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QColor>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

// Checks the Theme singleton by loading a small QML page whose properties are bound to it, then
// driving and reading that page from C++. Colours travel from Theme through the bindings to
// colorOf, change signals add to counters read by changesOf, and setters go the other way through
// the page's functions. The contrast checks skip the page and read the two palettes directly.
// Tests that change the palette, animation time or text scale set them back to dark, 200 and
// standard at 1.0 before ending, so nothing carries over should the singleton outlive a harness.
const QByteArray kViewQml =
    "import QtQuick\n"
    "import Velorune\n"
    "Item {\n"
    "    property color scaffold: Theme.scaffold\n"
    "    property color card: Theme.card\n"
    "    property color text: Theme.text\n"
    "    property color primary: Theme.primary\n"
    "    property int scaffoldChanges: 0\n"
    "    property int textChanges: 0\n"
    "    Connections {\n"
    "        target: Theme\n"
    "        function onScaffoldChanged() { scaffoldChanges += 1 }\n"
    "        function onTextChanged() { textChanges += 1 }\n"
    "    }\n"
    "    property bool dark: Theme.dark\n"
    "    function setDark(value) { Theme.dark = value }\n"
    "    function setAnimation(ms) { Theme.animationDuration = ms }\n"
    "    function scaleFor(compact, system) {\n"
    "        Theme.compact = compact\n"
    "        Theme.systemTextScale = system\n"
    "        return Theme.fontScale\n"
    "    }\n"
    "}\n";

// The name must match a property of kViewQml: an unknown one yields an invalid colour, not an
// error.
QColor colorOf(QObject* root, const char* name)
{
    return root->property(name).value<QColor>();
}

// A misspelt name reads as 0 here, the same as a signal that never fired.
int changesOf(QObject* root, const char* name)
{
    return root->property(name).toInt();
}

void setDark(QObject* root, bool dark)
{
    // Untyped parameters of a QML function are QVariant to the meta-object system, so the bool is
    // passed as one for the call to match.
    QMetaObject::invokeMethod(root, "setDark", Q_ARG(QVariant, dark));
}

} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs slots in declaration order, so this check of the starting palette comes before
    // the tests that switch it.
    void startsDarkWithTheFixedColours()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kViewQml), qPrintable(h.error));
        QVERIFY(h.root->property("dark").toBool());
        QCOMPARE(colorOf(h.root.get(), "scaffold"), QColor(QStringLiteral("#090b13")));
        QCOMPARE(colorOf(h.root.get(), "card"), QColor(QStringLiteral("#171a29")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void switchesBetweenPalettesOverTime()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kViewQml), qPrintable(h.error));
        QMetaObject::invokeMethod(h.root.get(), "setAnimation", Q_ARG(QVariant, 40));
        // Taken from the running page before the switch, as the values the way back must reach
        // exactly.
        const QColor darkScaffold = colorOf(h.root.get(), "scaffold");
        const QColor darkText = colorOf(h.root.get(), "text");

        setDark(h.root.get(), false);
        // Animated, not a jump: the value has not reached the light colour yet.
        QCOMPARE(colorOf(h.root.get(), "scaffold"), darkScaffold);
        // The waits run the event loop, which lets the animation advance. Lightness goes from 14
        // for #090b13 to 251 for #fdf7ff, so passing 200 shows the move is well under way; the
        // exact comparison below waits for its end.
        QTRY_VERIFY_WITH_TIMEOUT(colorOf(h.root.get(), "scaffold").lightness() > 200, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(colorOf(h.root.get(), "text").lightness() < 60, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(colorOf(h.root.get(), "scaffold"), QColor(QStringLiteral("#fdf7ff")), 2000);
        QVERIFY(colorOf(h.root.get(), "card") != QColor(QStringLiteral("#171a29")));

        setDark(h.root.get(), true);
        QTRY_COMPARE_WITH_TIMEOUT(colorOf(h.root.get(), "scaffold"), darkScaffold, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(colorOf(h.root.get(), "text"), darkText, 2000);
        QMetaObject::invokeMethod(h.root.get(), "setAnimation", Q_ARG(QVariant, 200));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Each colour notifies for itself, once per step that changes it, and
    // not at all when nothing changes.
    void eachColourNotifiesOnlyWhenItChanges()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kViewQml), qPrintable(h.error));
        // With no duration the switch lands in a single step, so the counts below are exact; an
        // animated one would notify at each step.
        QMetaObject::invokeMethod(h.root.get(), "setAnimation", Q_ARG(QVariant, 0));
        setDark(h.root.get(), true);
        QCOMPARE(changesOf(h.root.get(), "scaffoldChanges"), 0);

        setDark(h.root.get(), false);
        QCOMPARE(changesOf(h.root.get(), "scaffoldChanges"), 1);
        QCOMPARE(changesOf(h.root.get(), "textChanges"), 1);
        QCOMPARE(colorOf(h.root.get(), "primary"), QColor(QStringLiteral("#6a4fc8")));
        // Setting the palette already in use must leave the count at 1.
        setDark(h.root.get(), false);
        QCOMPARE(changesOf(h.root.get(), "scaffoldChanges"), 1);
        // Goes back to dark while the duration is still 0, so no animation is left running when
        // the test ends.
        setDark(h.root.get(), true);
        QMetaObject::invokeMethod(h.root.get(), "setAnimation", Q_ARG(QVariant, 200));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void compactTextScale_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("system");
        QTest::addColumn<double>("scale");
        QTest::newRow("standard keeps the system scale") << false << 1.0 << 1.0;
        // Compact multiplies the system scale by 0.92, but a result never drops below 0.8 and an
        // enlarged scale is left alone: 0.9 gives 0.828, 0.8 stays 0.8 instead of 0.736, and 1.5
        // stays 1.5 instead of 1.38.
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
        // A product such as 0.9 * 0.92 need not equal the literal 0.828 bit for bit, hence the
        // tolerance.
        QVERIFY(qAbs(result.toDouble() - scale) < 1e-9);
        // Called only to put the standard scale back; the returned value is not used.
        QMetaObject::invokeMethod(h.root.get(), "scaleFor", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, false), Q_ARG(QVariant, 1.0));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The focus ring's colour between lines of the page's colour: 9:1 apart,
    // so one of the two stands 3:1 against any colour under the ring (the
    // light palette's primary, 5.6:1 against its page, left mid-grey covers
    // without a ring). A field's hint: 4.5:1 on every surface a field
    // stands on (the style's own was 2.6:1).
    void ringAndHintsStandOutInBothPalettes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void ringAndHintsStandOutInBothPalettes()
    {
        QFETCH(bool, dark);
        const velorune::ThemePalette& palette = dark ? velorune::Theme::darkPalette() : velorune::Theme::lightPalette();
        const auto ratio = [](const QColor& a, const QColor& b) {
            // QColor::rgb() drops transparency, so both colours are compared as if opaque.
            return velorune::testing::contrastRatio(a.rgb(), b.rgb());
        };
        // Contrast ratios multiply along the brightness scale: a colour lying between the two and
        // only 2:1 from the ring is at least 4.5:1 from the page.
        QVERIFY2(ratio(palette.focusRing, palette.scaffold) >= 9.0,
                 qPrintable(QString::number(ratio(palette.focusRing, palette.scaffold))));
        for (const QColor& surface : {palette.scaffold, palette.card, palette.surface, palette.surfaceContainerHighest})
            QVERIFY2(ratio(palette.placeholderText, surface) >= 4.5,
                     qPrintable(surface.name() + QStringLiteral(": ")
                                + QString::number(ratio(palette.placeholderText, surface))));
    }
};

#include "theme_test.moc"
VELORUNE_TEST_CLASS(ThemeTest)
