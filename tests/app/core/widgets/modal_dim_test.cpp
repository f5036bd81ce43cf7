// What a modal popup lays over the window: in the dark theme it dims the page
// behind it, never lightens it to grey.

#include "support/test_registry.h"
#include "widget_harness.h"

#include <QColor>
#include <QImage>
#include <QTest>

using velorune::testing::WidgetHarness;

namespace {

// Milliseconds allowed for a popup to open, its enter transition included.
constexpr int kOpenWait = 3000;

// The popup snippet must declare the id popup, because openPopup and opened refer to it by that
// name. The page around it is the same for both rows.
QByteArray pageWith(const QByteArray& popup)
{
    return "import QtQuick\n"
           "import QtQuick.Controls\n"
           "import Velorune\n"
           "Rectangle {\n"
           "    color: Theme.scaffold\n"
           "    property bool dark: Theme.dark\n"
           "    function openPopup() { popup.open() }\n"
           "    readonly property bool opened: popup.opened\n"
           + popup
           + "\n}\n";
}

} // namespace

class ModalDimTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modalPopupsDimADarkPage_data()
    {
        QTest::addColumn<QByteArray>("popup");
        QTest::newRow("bottom sheet") << QByteArray("BottomSheet { id: popup; title: \"Sheet\" }");
        QTest::newRow("dialog") << QByteArray("AppDialog { id: popup; title: \"Dialog\" }");
    }

    void modalPopupsDimADarkPage()
    {
        QFETCH(QByteArray, popup);
        WidgetHarness h;
        QVERIFY2(h.load(pageWith(popup)), qPrintable(h.error));
        // A precondition: on a light page nearly any overlay darkens, so the comparison below
        // would prove little.
        QVERIFY(h.root->property("dark").toBool());
        const QPoint corner(4, 4);
        // Taken before the popup opens, at the same pixel that is read again afterwards.
        const QColor before = h.window.grabWindow().pixelColor(corner);

        QMetaObject::invokeMethod(h.root.get(), "openPopup");
        QTRY_VERIFY_WITH_TIMEOUT(h.root->property("opened").toBool(), kOpenWait);
        const QColor after = h.window.grabWindow().pixelColor(corner);
        // Equal lightness passes, since a page that is already black cannot get darker. Going from
        // 0.07 to 0.03 passes, from 0.07 to 0.40 fails, and the message then names both colours.
        QVERIFY2(after.lightnessF() <= before.lightnessF(),
                 qPrintable(QStringLiteral("%1 over %2").arg(after.name(), before.name())));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "modal_dim_test.moc"
VELORUNE_TEST_CLASS(ModalDimTest)
