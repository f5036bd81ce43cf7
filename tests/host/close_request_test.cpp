// Closing the main window: hidden in the tray while close-to-tray is on and a
// tray can bring it back, otherwise the application is asked once and the
// window goes only when it confirms. The tray icon's menu and clicks.

#include "fake_host_services.h"
#include "host/main_window.h"
#include "support/test_registry.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace velorune::host;
using velorune::testing::FakeHostServices;

Q_DECLARE_METATYPE(velorune::host::TrayCommand)

namespace {

// An opened window whose handlers write down what they are told and do not answer. Confirming a
// close is left to the test, so the time between the question and the answer can be examined. The
// fakes stand before the window, so the window is destroyed first.
struct Opened {
    FakeHostServices fakes;
    std::unique_ptr<MainWindow> main;
    QList<bool> closeRequests;
    QList<TrayCommand> trayCommands;

    explicit Opened(bool tray) : fakes(tray)
    {
        main = std::make_unique<MainWindow>(fakes.take());
        main->open(QStringLiteral("Velorune"), QRect(10, 10, 1280, 720));
        // Both handlers hold a pointer to this object, so an Opened has to stay where it was built
        // and must not be moved.
        main->setCloseRequestHandler([this](bool forceExit) { closeRequests.append(forceExit); });
        main->setTrayCommandHandler([this](TrayCommand command) { trayCommands.append(command); });
        main->addTrayIcon();
        // No app runs behind this window, so it is shown by hand and not by a first frame.
        main->showNormal();
    }
    QQuickWindow* window() const { return main->window(); }
    // Separators become "-", so one list comparison covers the labels, their order and the place
    // of the dividing line.
    QStringList menuLabels() const
    {
        QStringList labels;
        for (QAction* action : main->trayMenu()->actions())
            labels.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return labels;
    }
};

} // namespace

class CloseRequestTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // For a run of close requests, each row states whether the window ends up hidden, how many
    // questions reach the application and how many tray messages appear.
    void closeRequests_data()
    {
        QTest::addColumn<bool>("tray");
        // -1: the application has not said; 0 or 1: its close-to-tray setting.
        QTest::addColumn<int>("closeToTray");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("balloons");

        QTest::newRow("before the app says, the tray takes it") << true << -1 << 1 << true << 0 << 1;
        // The second and third request reach a window that is already hidden and must not bring up
        // another message.
        QTest::newRow("close-to-tray: one balloon per run") << true << 1 << 3 << true << 0 << 1;
        // The second close comes while the first question is still unanswered, so it is absorbed
        // and one question is counted.
        QTest::newRow("close-to-tray off: asked once for two closes") << true << 0 << 2 << false << 1 << 0;
        QTest::newRow("no tray, before the app says: asked") << false << -1 << 1 << false << 1 << 0;
        // The setting alone is not enough: without a tray to bring the window back, the
        // application is asked as if it were off.
        QTest::newRow("no tray, close-to-tray on: asked once") << false << 1 << 2 << false << 1 << 0;
        QTest::newRow("no tray, close-to-tray off") << false << 0 << 1 << false << 1 << 0;
    }

    void closeRequests()
    {
        QFETCH(bool, tray);
        QFETCH(int, closeToTray);
        QFETCH(int, requests);
        QFETCH(bool, hidden);
        QFETCH(int, sent);
        QFETCH(int, balloons);
        Opened o(tray);
        QCOMPARE(o.fakes.tray->shown, tray);
        // For -1 the setter is not called at all, which keeps "not said" apart from an explicit
        // false.
        if (closeToTray >= 0)
            o.main->setCloseToTray(closeToTray == 1);

        // The window system's close and the application's request alike.
        for (int i = 0; i < requests; ++i) {
            // Even turns close the window itself and odd turns go through requestClose(), so three
            // requests run as close, requestClose, close.
            if (i % 2 == 0)
                o.window()->close();
            else
                o.main->requestClose();
        }

        QCOMPARE(!o.window()->isVisible(), hidden);
        // Builds a list of as many false values as questions expected: one gives {false}, none
        // gives an empty list. This checks the count and also that no question was a forced exit.
        QCOMPARE(o.closeRequests, QList<bool>(sent, false));
        QCOMPARE(o.fakes.tray->messages.size(), balloons);
        // Reading the first message needs a non-empty list, so the text is compared just in the
        // rows that expect one.
        if (balloons) {
            QCOMPARE(o.fakes.tray->messages.constFirst().first, QStringLiteral("Velorune"));
            QCOMPARE(o.fakes.tray->messages.constFirst().second, QStringLiteral("应用已收进系统托盘，播放将继续"));
        }
        // Nothing closed the window for good.
        QVERIFY(o.window());
    }

    void aTrayThatWentAwayNoLongerHides()
    {
        Opened o(true);
        // The tray vanishes after its icon was added. Hiding now would leave the user no way back
        // to the window, so it stays visible and the application is asked.
        o.fakes.tray->setAvailable(false);
        o.main->requestClose();
        QVERIFY(o.window()->isVisible());
        QCOMPARE(o.closeRequests.size(), 1);
    }

    void aTrayThatCameLaterTakesTheWindow()
    {
        Opened o(false);
        QVERIFY(!o.fakes.tray->shown);
        o.fakes.tray->setAvailable(true);
        // Availability is judged at the time of the request and not just at startup: the icon is
        // added now and the window hides behind it, without a question to the application.
        o.main->requestClose();
        QVERIFY(o.fakes.tray->shown);
        QVERIFY(!o.window()->isVisible());
        QVERIFY(o.closeRequests.isEmpty());
    }

    void confirmingTheCloseDestroysTheWindow()
    {
        Opened o(true);
        // With close-to-tray off, the request goes to the application even though a tray is there.
        o.main->setCloseToTray(false);
        o.main->requestClose();
        QCOMPARE(o.closeRequests.size(), 1);
        QSignalSpy destroyed(o.main.get(), &MainWindow::windowDestroyed);
        o.main->confirmClose();
        // Gone from the screen at once, torn down on the next turn.
        QVERIFY(!o.window()->isVisible());
        // The window object must still exist when confirmClose() returns, since the confirmation
        // may arrive from code that is still using it; the signal follows from the event loop.
        QCOMPARE(destroyed.count(), 0);
        QVERIFY(destroyed.wait(5000));
        QVERIFY(!o.window());
        QVERIFY(!o.fakes.tray->shown);
        // A request after the end reaches nobody.
        o.main->requestClose();
        QCOMPARE(o.closeRequests.size(), 1);
    }

    void withoutAnyoneToAskTheWindowCloses()
    {
        Opened o(false);
        // An empty handler replaces the recording one, so there is nobody to confirm and the
        // window has to close by itself. No tray is present that could hide it instead.
        o.main->setCloseRequestHandler({});
        QSignalSpy destroyed(o.main.get(), &MainWindow::windowDestroyed);
        o.main->requestClose();
        QVERIFY(destroyed.wait(5000));
        QVERIFY(!o.window());
    }

    // An application that never answers cannot keep the window open: once
    // the wait has passed, the window closes without its confirmation. The
    // window's own close and the tray's exit alike.
    void anUnconfirmedCloseClosesTheWindowAfterTheWait_data()
    {
        QTest::addColumn<bool>("fromTray");
        QTest::newRow("window close") << false;
        QTest::newRow("tray exit") << true;
    }

    void anUnconfirmedCloseClosesTheWindowAfterTheWait()
    {
        QFETCH(bool, fromTray);
        Opened o(true);
        o.main->setCloseToTray(false);
        o.main->setCloseRequestHandler([&o](bool forceExit) { o.closeRequests.append(forceExit); });
        QSignalSpy destroyed(o.main.get(), &MainWindow::windowDestroyed);
        QElapsedTimer waited;
        // Started before the request, so the measured time covers the whole wait for an answer.
        waited.start();
        if (fromTray) {
            // A tray exit reaches this handler and not the close handler. Recording it as true in
            // the same list lets both rows be compared in one way: {false} for a window close,
            // {true} for an exit.
            o.main->setTrayCommandHandler([&o](TrayCommand command) {
                if (command == TrayCommand::Exit)
                    o.closeRequests.append(true);
            });
            o.main->trayMenu()->actions().constLast()->trigger();
        } else {
            o.main->requestClose();
            // Swallowed while the application answers.
            o.main->requestClose();
        }
        QCOMPARE(o.closeRequests, QList<bool>{fromTray});
        // The request alone must not take the window away; it stays on screen while the answer is
        // awaited.
        QVERIFY(o.window()->isVisible());
        QVERIFY(destroyed.wait(5000));
        // The lower bound shows that the window did not go at once, and the five-second limit
        // above shows that it does go. The real wait has to lie between the two.
        QVERIFY(waited.elapsed() >= 150);
        QVERIFY(!o.window());
        QCOMPARE(o.closeRequests.size(), 1);
    }

    void trayMenuFollowsTheReportedState()
    {
        Opened o(true);
        QCOMPARE(o.fakes.tray->menu, o.main->trayMenu());
        QCOMPARE(o.fakes.tray->toolTip, QStringLiteral("Velorune"));
        QCOMPARE(o.menuLabels(), (QStringList{"显示主界面", "播放", "上一首", "下一首", "开启桌面歌词", "锁定桌面歌词",
                                              "-", "退出程序"}));
        o.main->setPlaybackState(true);
        // The first flag turns the show-lyrics entry into its "close" form and the second turns
        // the lock entry into "unlock"; the two are independent, as the call further down with
        // true and false shows.
        o.main->setDesktopLyricsState(true, true);
        QCOMPARE(o.menuLabels(), (QStringList{"显示主界面", "暂停", "上一首", "下一首", "关闭桌面歌词", "解锁桌面歌词",
                                              "-", "退出程序"}));
        o.main->setPlaybackState(false);
        o.main->setDesktopLyricsState(true, false);
        // Takes five labels from index 1, leaving out the show entry at 0 and the separator and
        // exit at the end.
        QCOMPARE(o.menuLabels().mid(1, 5),
                 (QStringList{"播放", "上一首", "下一首", "关闭桌面歌词", "锁定桌面歌词"}));
    }

    void trayChoicesReachTheHandler()
    {
        Opened o(true);
        // The menu has eight actions, one of them a separator, so triggering the others in order
        // has to give seven commands in that same order.
        const QList<QAction*> actions = o.main->trayMenu()->actions();
        for (QAction* action : actions) {
            if (!action->isSeparator())
                action->trigger();
        }
        QCOMPARE(o.trayCommands,
                 (QList<TrayCommand>{TrayCommand::Show, TrayCommand::PlayPause, TrayCommand::Previous,
                                     TrayCommand::Next, TrayCommand::ToggleDesktopLyrics,
                                     TrayCommand::ToggleDesktopLyricsLock, TrayCommand::Exit}));
        // Without a handler a choice does nothing.
        o.main->setTrayCommandHandler({});
        // The count must stay at seven: the entry can still be triggered, but its command goes
        // nowhere.
        actions.constLast()->trigger();
        QCOMPARE(o.trayCommands.size(), 7);
    }

    void aTrayClickBringsTheWindowBack()
    {
        Opened o(true);
        // No close-to-tray setting was given, so the tray takes the window by default and the
        // click has something to bring back.
        o.main->requestClose();
        QVERIFY(!o.window()->isVisible());
        o.fakes.tray->click();
        QVERIFY(o.window()->isVisible());
        // The application is not told.
        QVERIFY(o.closeRequests.isEmpty());
        QVERIFY(o.trayCommands.isEmpty());
    }
};

#include "close_request_test.moc"
VELORUNE_TEST_CLASS(CloseRequestTest)
