// A text button stays readable in every state a person puts it in: focused
// from the keyboard, pressed (a pointer resting on it lays the same tint).
// Its state layer lies under its own text, on whatever surface it sits.

#include "support/clock_wait.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QColor>
#include <QTest>

using velorune::testing::WidgetHarness;
namespace checks = velorune::testing;

namespace {

constexpr int kFrameGap = 200;
constexpr int kSettleWait = 10000;

QByteArray buttonOn(const QByteArray& surface, bool dark)
{
    return "import QtQuick\n"
           "import QtQuick.Controls\n"
           "import Velorune\n"
           "Rectangle {\n"
           "    color: Theme." + surface + "\n"
           "    Component.onCompleted: { Theme.animationDuration = 0; Theme.dark = " + (dark ? "true" : "false") + " }\n"
           "    property alias button: button\n"
           "    TextButton { id: button; x: 20; y: 20; text: \"设为首选\" }\n"
           "}\n";
}

} // namespace

class ButtonStatesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textButtonsStayReadable_data()
    {
        QTest::addColumn<QByteArray>("surface");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("state");
        for (const char* surface : {"card", "scaffold", "surface"}) {
            for (bool dark : {false, true}) {
                for (const char* state : {"focused", "pressed"}) {
                    QTest::addRow("%s %s %s", surface, dark ? "dark" : "light", state)
                        << QByteArray(surface) << dark << QString::fromLatin1(state);
                }
            }
        }
    }

    void textButtonsStayReadable()
    {
        QFETCH(QByteArray, surface);
        QFETCH(bool, dark);
        QFETCH(QString, state);
        WidgetHarness h;
        QVERIFY2(h.load(buttonOn(surface, dark)), qPrintable(h.error));
        auto* button = h.root->property("button").value<QQuickItem*>();
        QVERIFY(button);
        if (state == QLatin1String("focused")) {
            button->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(button->property("visualFocus").toBool());
        } else {
            const QPoint middle = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
            QTest::mousePress(&h.window, Qt::LeftButton, {}, middle);
            QTRY_VERIFY(button->property("down").toBool());
        }
        // What the person reads is where the state layer settles (its ripple
        // runs on a clock of its own): two frames alike a while apart.
        QImage frame = h.window.grabWindow();
        const auto settled = [&] {
            QTest::qWait(kFrameGap);
            QImage next = h.window.grabWindow();
            std::swap(next, frame);
            return next == frame;
        };
        VELORUNE_WAIT_VERIFY2(settled(), "the button never settled", kSettleWait);
        // The state shows: the button's face is no longer the surface.
        const QPoint face = button->mapToScene(QPointF(6, button->height() / 2)).toPoint();
        QVERIFY2(frame.pixel(face) != frame.pixel(2, 2), qPrintable(QColor(frame.pixel(face)).name()));
        const QStringList found = checks::lowContrast(h.window, frame);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

VELORUNE_TEST_CLASS(ButtonStatesTest)
#include "button_states_test.moc"
