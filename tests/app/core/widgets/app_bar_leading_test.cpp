// AdaptiveAppBarLeading: the plain back button on a pushed page, the
// adaptive arrow on a page opened in place of the stack, and where each leads.

#include "l10n/app_localizations.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using velorune::testing::WidgetHarness;
using velorune::testing::accessibleName;

namespace {

// A stand-in router that records what it was asked to do.
const QByteArray kAppBarViewQml =
    "import QtQuick\n"
    "import Velorune\n"
    "Item {\n"
    "    property alias leading: leading\n"
    "    property alias router: router\n"
    "    property alias stack: stack\n"
    "    QtObject {\n"
    "        id: router\n"
    "        property bool canPop: false\n"
    "        property var calls: []\n"
    "        function go(location) { calls = calls.concat(['go ' + location]) }\n"
    "        function pop() { calls = calls.concat(['pop']); return true }\n"
    "    }\n"
    "    QtObject {\n"
    "        id: stack\n"
    "        property int depth: 1\n"
    "        property var pops: 0\n"
    "        function pop() { pops = pops + 1 }\n"
    "    }\n"
    "    AdaptiveAppBarLeading {\n"
    "        id: leading\n"
    "        objectName: \"leading\"\n"
    "        router: router\n"
    "        fallbackLocation: \"/settings\"\n"
    "    }\n"
    "}\n";

// Reads the log that the QML router keeps, oldest call first. The root must come from the view
// above, since the router pointer is used without a check.
QStringList routerCalls(QQuickItem* root)
{
    auto* router = root->property("router").value<QObject*>();
    return router->property("calls").toStringList();
}

} // namespace

class AppBarLeadingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The router starts with canPop false and no navigator is set, so the adaptive arrow shows and
    // a click goes to the fallback location.
    void directlyOpenedPageOpensTheFallback()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        WidgetHarness h;
        QVERIFY2(h.load(kAppBarViewQml), qPrintable(h.error));
        auto* adaptive = h.find("adaptive-app-bar-back-button");
        QVERIFY(adaptive);
        QVERIFY(adaptive->isVisible());
        QVERIFY(!h.find("app-bar-back-button")->isVisible());
        QCOMPARE(accessibleName(adaptive), QStringLiteral("Back"));

        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, h.centreOf(adaptive));
        QCOMPARE(routerCalls(h.root.get()), QStringList{QStringLiteral("go /settings")});
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void pushedPageShowsThePlainBackButton()
    {
        const ScopedAppLanguage chinese(AppLanguage::chinese);
        WidgetHarness h;
        QVERIFY2(h.load(kAppBarViewQml), qPrintable(h.error));
        // Changed after loading, so the buttons have to follow canPop while the page is live, not
        // just read it once at the start.
        h.root->property("router").value<QObject*>()->setProperty("canPop", true);
        auto* back = h.find("app-bar-back-button");
        QVERIFY(back->isVisible());
        QVERIFY(!h.find("adaptive-app-bar-back-button")->isVisible());
        QCOMPARE(accessibleName(back), QStringLiteral("返回"));

        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, h.centreOf(back));
        // The whole log is compared, so an extra "go" next to the pop would fail as well.
        QCOMPARE(routerCalls(h.root.get()), QStringList{QStringLiteral("pop")});
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // A nested navigator that can pop wins over the fallback.
    void arrowPopsANestedNavigatorThatCanPop()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kAppBarViewQml), qPrintable(h.error));
        auto* leading = h.find("leading");
        auto* stack = h.root->property("stack").value<QObject*>();
        leading->setProperty("navigator", QVariant::fromValue<QObject*>(stack));
        // Two entries mean there is a page above the root, so there is something to pop.
        stack->setProperty("depth", 2);
        // Created before the first click, so its count covers both. The string form finds the
        // signal through the meta-object and needs no C++ type for the control.
        QSignalSpy fallbacks(leading, SIGNAL(fallbackRequested(QString)));

        auto* adaptive = h.find("adaptive-app-bar-back-button");
        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, h.centreOf(adaptive));
        QCOMPARE(stack->property("pops").toInt(), 1);
        // The nested pop must be the only effect: no router call and no fallback signal.
        QVERIFY(routerCalls(h.root.get()).isEmpty());
        QCOMPARE(fallbacks.count(), 0);

        // With just the root left, the same click must not pop again: pops stays at 1 and the
        // fallback signal fires with its location.
        stack->setProperty("depth", 1);
        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, h.centreOf(adaptive));
        QCOMPARE(stack->property("pops").toInt(), 1);
        QCOMPARE(fallbacks.count(), 1);
        QCOMPARE(fallbacks.at(0).at(0).toString(), QStringLiteral("/settings"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Returning false from handleBack tells the caller that the guard has not consumed the back
    // action.
    void backExitGuardNeverIntercepts()
    {
        WidgetHarness h;
        QVERIFY2(h.load("import QtQuick\nimport Velorune\n"
                        "RootBackExitGuard { Item { objectName: \"shell\"; anchors.fill: parent } }\n"),
                 qPrintable(h.error));
        // An untyped QML function returns a QVariant to C++, so the result argument must have that
        // type or the call would fail.
        QVariant handled;
        QVERIFY(QMetaObject::invokeMethod(h.root.get(), "handleBack", Q_RETURN_ARG(QVariant, handled)));
        QCOMPARE(handled.toBool(), false);
        auto* shell = h.find("shell");
        QVERIFY(shell);
        // The shell fills its parent, so equal widths show that the guard gives its child the full
        // width.
        QCOMPARE(shell->width(), h.root->width());
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "app_bar_leading_test.moc"
VELORUNE_TEST_CLASS(AppBarLeadingTest)
