// The main window with the real app library loaded in-process.

#include "fake_host_services.h"
#include "host/app_window.h"
#include "support/qml_warning_guard.h"
#include "support/test_registry.h"

#include <QAction>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using velorune::host::AppWindow;
using velorune::host::MainWindow;
using velorune::testing::FakeHostServices;

namespace {

// The directory comes from the VELORUNE_BIN_DIR environment variable, which has to be set for the
// run; unset, the path would shrink to "/data". The second argument is non-ASCII on purpose of
// passing through the real entry.
velorune::engine::Project realProject()
{
    velorune::engine::Project project;
    project.dataDirectory = qEnvironmentVariable("VELORUNE_BIN_DIR") + QStringLiteral("/data");
    project.entryArguments = {QStringLiteral("alpha"), QStringLiteral("β")};
    return project;
}

} // namespace

// In each test the fakes are declared before the AppWindow, so they outlive the window that uses
// their services. The spies are set up before the action they watch, because a signal sent earlier
// would not be counted.
class AppWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowStaysHiddenUntilTheFirstFrame()
    {
        // Built before the window, so that QML warnings during loading are caught too; the verdict
        // is read at the end of the test.
        velorune::testing::QmlWarningGuard guard;
        FakeHostServices fakes;
        AppWindow main(realProject(), fakes.take());
        QSignalSpy shown(&main, &AppWindow::firstFrameShown);
        QString error;
        QVERIFY2(main.open(QStringLiteral("Velorune"), QRect(10, 10, 1280, 720), &error), qPrintable(error));

        // The app's first frame comes on a later turn of the event loop.
        QVERIFY(!main.window()->isVisible());
        QVERIFY(!main.controller()->firstFrameSeen());

        // Runs the event loop until the signal comes, or gives up with false after ten seconds.
        // Both the window's visibility and the controller's flag are checked on the far side of
        // this wait.
        QVERIFY(shown.wait(10000));
        QCOMPARE(shown.count(), 1);
        QVERIFY(main.controller()->firstFrameSeen());
        QVERIFY(main.window()->isVisible());
        QCOMPARE(main.window()->title(), QStringLiteral("Velorune"));
        QVERIFY(main.window()->flags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(main.window()->size(), QSize(1280, 720));

        // The app's root view fills the window (beside the popups' overlay
        // and the focus ring drawn over them).
        QList<QQuickItem*> views;
        for (QQuickItem* child : main.window()->contentItem()->childItems()) {
            // The two helper items are told apart by class name, so renaming FocusIndicator or
            // moving it to another namespace would make it count as a view and break the size
            // check below.
            if (!child->inherits("QQuickOverlay") && !child->inherits("velorune::FocusIndicator"))
                views.append(child);
        }
        QCOMPARE(views.size(), 1);
        // The view has to take the full 1280 by 720 given to open(), with no margin for a frame.
        QCOMPARE(views.first()->size(), QSizeF(1280, 720));
        VELORUNE_VERIFY_NO_QML_WARNINGS(guard);
    }

    void missingAppLibraryFailsToOpen()
    {
        velorune::engine::Project project;
        project.dataDirectory = QStringLiteral("/nonexistent/velorune/data");
        // A tray is available here, so the check that no icon was shown reflects the failed
        // opening and not a lack of tray.
        FakeHostServices fakes(true);
        AppWindow main(project, fakes.take());
        QString error;
        QVERIFY(!main.open(QStringLiteral("Velorune"), QRect(10, 10, 640, 480), &error));
        QVERIFY(!error.isEmpty());
        // Either outcome is accepted after a failure: no window, or one that was not put on
        // screen.
        QVERIFY(!main.window() || !main.window()->isVisible());
        QVERIFY(!fakes.tray->shown);
    }

    void reopeningStopsTheFirstApp()
    {
        FakeHostServices fakes;
        AppWindow main(realProject(), fakes.take());
        QSignalSpy shown(&main, &AppWindow::firstFrameShown);
        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 640, 480)));
        QVERIFY(shown.wait(10000));
        // Follows the first item in the window's content; the guarded pointer turns null once that
        // item is destroyed.
        QPointer<QQuickItem> root = main.window()->contentItem()->childItems().value(0);
        QVERIFY(root);
        // Opening again tears the first app down before starting the next.
        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 640, 480)));
        // No event loop turn lies between open() and this check, so the old item must have been
        // destroyed inside the second open().
        QVERIFY(!root);
    }

    // The application answers the host's close request through its own
    // window channel client and the window goes once it has confirmed.
    void aCloseGoesThroughTheApplication()
    {
        // Without a tray the window cannot be hidden, so the close request has to go to the
        // application.
        FakeHostServices fakes(false);
        AppWindow main(realProject(), fakes.take());
        QSignalSpy shown(&main, &AppWindow::firstFrameShown);
        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 800, 600)));
        QVERIFY(shown.wait(10000));
        QSignalSpy destroyed(&main, &MainWindow::windowDestroyed);
        main.window()->close();
        QVERIFY(destroyed.wait(10000));
        QVERIFY(!main.window());
        // The controller must go along with the window; with it goes the running app.
        QVERIFY(!main.controller());
    }

    void trayExitEndsTheProgramOnceTheApplicationConfirms()
    {
        FakeHostServices fakes(true);
        AppWindow main(realProject(), fakes.take());
        QSignalSpy shown(&main, &AppWindow::firstFrameShown);
        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 800, 600)));
        // The icon is up as soon as open() returns, while the window is still waiting for its
        // first frame.
        QVERIFY(fakes.tray->shown);
        QVERIFY(shown.wait(10000));
        QSignalSpy destroyed(&main, &MainWindow::windowDestroyed);
        // Exit is the last entry of the tray menu, so the test depends on that order.
        main.trayMenu()->actions().constLast()->trigger();
        QVERIFY(destroyed.wait(10000));
        QVERIFY(!fakes.tray->shown);
    }
};

#include "app_window_test.moc"
VELORUNE_TEST_CLASS(AppWindowTest)
