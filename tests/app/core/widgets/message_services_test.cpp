// The page services: transient messages, the confirm dialog and the bottom sheet.

#include "l10n/app_localizations.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using velorune::testing::WidgetHarness;
using velorune::testing::accessibleName;

namespace {

// Calls a QML function; every argument goes as a QVariant (an invalid one is undefined).
template<class... Args>
QVariant call(QObject* object, const char* method, const Args&... args)
{
    // QML functions declared without types take and return QVariant, so the return slot and each
    // argument must be passed as QVariant or the lookup by signature fails. The pack expands to
    // one Q_ARG per argument: show with a text and 30 becomes a call with two. A function that
    // returns nothing leaves an invalid QVariant here.
    QVariant result;
    QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, QVariant(args))...);
    return result;
}

// The callback assigns a new array with concat instead of pushing into the old one, because QML
// signals a change of a var property on assignment. Each answer lengthens the list, so a second
// answer would show up as two entries. The message carries markup on purpose, to give the plain
// text check something to catch.
const QByteArray kDialogQml =
    "import QtQuick\n"
    "import Velorune\n"
    "Item {\n"
    "    property var answers: []\n"
    "    property alias dialog: dialog\n"
    "    function askNow() {\n"
    "        dialog.ask({title: 'Delete playlist', message: '<i>Road trip</i> will be removed',\n"
    "                    confirmText: 'Delete', destructive: true},\n"
    "                   function(ok) { answers = answers.concat([ok]) })\n"
    "    }\n"
    "    ConfirmDialog { id: dialog; objectName: \"dialog\" }\n"
    "}\n";

} // namespace

// Each test builds its own WidgetHarness and loads its QML afresh, so no message, dialog or sheet
// is left over from the test before. The harness's guard is checked last, after all the steps that
// could raise a QML warning.
class MessageServicesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messageBarShowsThenHidesAfterItsDuration()
    {
        WidgetHarness h;
        QVERIFY2(h.load("import Velorune\nMessageBar {}\n"), qPrintable(h.error));
        auto* bar = h.find("message-bar");
        QVERIFY(!bar->isVisible());

        // The duration is in milliseconds. No wait stands between this call and the visibility
        // check, so the bar must appear within the call itself, and 30 ms keeps the later wait
        // short.
        call(h.root.get(), "show", QStringLiteral("Saved <b>3</b> tracks"), 30);
        QVERIFY(bar->isVisible());
        auto* text = h.find("message-bar-text");
        QCOMPARE(text->property("text").toString(), QStringLiteral("Saved <b>3</b> tracks"));
        // The text property gives back the raw string whatever the format, so the comparison
        // before this one would also pass for rendered markup. The format is what proves that the
        // tags appear as characters.
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(accessibleName(bar), QStringLiteral("Saved <b>3</b> tracks"));
        // Polls for up to 2 s, far beyond the 30 ms asked for, so a slow machine does not fail the
        // test.
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 2000);
        QCOMPARE(h.root->property("shown").toBool(), false);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void messageBarDefaultsToFourSecondsAndClears()
    {
        WidgetHarness h;
        QVERIFY2(h.load("import Velorune\nMessageBar {}\n"), qPrintable(h.error));
        // The invalid QVariant arrives in QML as undefined, as if the caller had left the duration
        // out, so the bar has to fall back on its own 4000 ms.
        call(h.root.get(), "show", QStringLiteral("first"), QVariant());
        QCOMPARE(h.root->property("currentDuration").toInt(), 4000);
        QVERIFY(h.root->property("counting").toBool());

        // A new message replaces the current one and restarts the clock.
        call(h.root.get(), "show", QStringLiteral("second"), 5000);
        QCOMPARE(h.root->property("text").toString(), QStringLiteral("second"));
        // 5000 differs from the default of 4000, which shows that the second message brought its
        // own duration and did not keep the one already running.
        QCOMPARE(h.root->property("currentDuration").toInt(), 5000);
        QVERIFY(h.root->property("counting").toBool());

        call(h.root.get(), "clear");
        QVERIFY(!h.find("message-bar")->isVisible());
        // Hiding the bar is not enough: a clock left running could later act on a newer message.
        QVERIFY(!h.root->property("counting").toBool());
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void confirmDialogAnswersOnce_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("accepted");
        // Each row names the button to click by its objectName and the answer that both the signal
        // and the callback must give.
        QTest::newRow("confirm") << "confirm-dialog-confirm" << true;
        QTest::newRow("cancel") << "confirm-dialog-cancel" << false;
    }

    void confirmDialogAnswersOnce()
    {
        QFETCH(QString, button);
        QFETCH(bool, accepted);
        // Set before the QML is loaded and held to the end of the test, because the Cancel label
        // is compared in English and the QML passes no text for it.
        const ScopedAppLanguage english(AppLanguage::english);
        WidgetHarness h;
        QVERIFY2(h.load(kDialogQml), qPrintable(h.error));
        auto* dialog = h.find("dialog");
        // The string form looks the signal up by name at run time, so it needs no C++ class that
        // declares it. The spy is in place before the dialog is asked anything.
        QSignalSpy finished(dialog, SIGNAL(finished(bool)));
        call(h.root.get(), "askNow");
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 2000);

        // findChild follows QObject ownership, not the visual tree, so it also reaches items that
        // a popup shows outside its parent item.
        auto* message = h.root->findChild<QQuickItem*>(QStringLiteral("confirm-dialog-message"));
        QVERIFY(message);
        QCOMPARE(message->property("textFormat").toInt(), int(Qt::PlainText));
        auto* confirm = h.root->findChild<QQuickItem*>(QStringLiteral("confirm-dialog-confirm"));
        auto* cancel = h.root->findChild<QQuickItem*>(QStringLiteral("confirm-dialog-cancel"));
        QVERIFY(confirm && cancel);
        QCOMPARE(accessibleName(confirm), QStringLiteral("Delete"));
        QCOMPARE(accessibleName(cancel), QStringLiteral("Cancel"));

        auto* target = button == QLatin1String("confirm-dialog-confirm") ? confirm : cancel;
        // The click point is computed from the item's geometry, so the button must be visible and
        // have been given a width first.
        QTRY_VERIFY_WITH_TIMEOUT(target->isVisible() && target->width() > 0, 2000);
        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, h.centreOf(target));

        // The signal and the callback are two separate ways out of the dialog. Both are checked,
        // and the list must hold exactly one entry, such as [true] for the confirm row.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 2000);
        QCOMPARE(finished.at(0).at(0).toBool(), accepted);
        QCOMPARE(h.root->property("answers").toList(), QVariantList{accepted});
        // Closing afterwards does not answer a second time.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("opened").toBool(), 2000);
        QCOMPARE(finished.count(), 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void escapeCancelsTheDialog()
    {
        WidgetHarness h;
        QVERIFY2(h.load(kDialogQml), qPrintable(h.error));
        call(h.root.get(), "askNow");
        auto* dialog = h.find("dialog");
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 2000);
        QTest::keyClick(&h.window, Qt::Key_Escape);
        // Escape has to call the callback with false. A dialog that merely closed would leave the
        // list empty and the caller waiting for an answer.
        QTRY_COMPARE_WITH_TIMEOUT(h.root->property("answers").toList(), QVariantList{false}, 2000);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void bottomSheetRisesFromTheBottomEdge()
    {
        WidgetHarness h;
        QVERIFY2(h.load("import QtQuick\nimport QtQuick.Controls\nimport Velorune\n"
                        "Item {\n"
                        "    property alias sheet: sheet\n"
                        "    BottomSheet {\n"
                        "        id: sheet\n"
                        "        title: \"Sort by\"\n"
                        "        Button { objectName: \"sheet-button\"; text: \"Title\"; Accessible.name: text }\n"
                        "    }\n"
                        "}\n"),
                 qPrintable(h.error));
        // The alias hands the sheet over as a plain QObject, which is enough to call open and
        // close and to read its properties by name.
        auto* sheet = h.root->property("sheet").value<QObject*>();
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 2000);
        auto* button = h.root->findChild<QQuickItem*>(QStringLiteral("sheet-button"));
        QVERIFY(button && button->isVisible());
        const qreal height = sheet->property("height").toReal();
        QVERIFY(height > 0);
        // Bottom edge on bottom edge: in a window 600 high, a sheet 200 high must have y at 400.
        // The position is read once the sheet reports opened, since it may still be moving before
        // that.
        QCOMPARE(sheet->property("y").toReal() + height, qreal(h.window.height()));
        QCOMPARE(sheet->property("width").toReal(), qreal(h.window.width()));
        QMetaObject::invokeMethod(sheet, "close");
        // Waits on visible, not opened: a popup stops being opened as soon as it starts to close,
        // but stays visible until its exit transition ends.
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), 2000);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "message_services_test.moc"
VELORUNE_TEST_CLASS(MessageServicesTest)
