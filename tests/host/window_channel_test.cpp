// The host's end of the window channel: every method's argument rules and
// replies against a window that records what it is asked, the events that go
// to the application, and the close confirmation against the real window.

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "fake_host_services.h"
#include "host/main_window.h"
#include "host/window_channel.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>
#include <limits>

using namespace velorune::host;
using velorune::engine::EncodableList;
using velorune::engine::EncodableMap;
using velorune::engine::EncodableValue;
using velorune::engine::LocalBinaryMessenger;
using velorune::engine::MethodChannel;
using velorune::engine::MethodResponse;
using velorune::testing::awaitTask;

// Lets Qt's meta-type system hold the value type, which the arguments column of methods_data() and
// its QFETCH in methods() rely on. The macro has to stand at global scope, outside the anonymous
// namespace.
Q_DECLARE_METATYPE(velorune::engine::EncodableValue)

namespace {

// Writes down every call as text.
class RecordingWindow final : public HostWindow {
public:
    // Flags are written as numbers, true as 1 and false as 0, so the table expects texts such as
    // setCloseToTray(1) and setWindowTheme(0).
    void setCloseToTray(bool enabled) override { log(QStringLiteral("setCloseToTray(%1)").arg(enabled)); }
    void setPlaybackState(bool isPlaying) override { log(QStringLiteral("setPlaybackState(%1)").arg(isPlaying)); }
    void setWindowTheme(bool dark) override { log(QStringLiteral("setWindowTheme(%1)").arg(dark)); }
    void setDesktopLyricsState(bool enabled, bool locked) override
    {
        log(QStringLiteral("setDesktopLyricsState(%1,%2)").arg(enabled).arg(locked));
    }
    // The rectangles are written in a fixed order, title bar, maximize, minimize, close, each as
    // left, top, right, bottom. kBoundsCall is spelled in the same order, so the two have to
    // change together.
    void setHitTestBounds(const HitTestBounds& b, std::uint64_t version) override
    {
        QStringList rects;
        for (const HitRect& r : {b.titleBar, b.maximize, b.minimize, b.close})
            rects.append(QStringLiteral("%1,%2,%3,%4").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom));
        log(QStringLiteral("setHitTestBounds(%1|v%2)").arg(rects.join(QLatin1Char('|'))).arg(version));
    }
    void minimize() override { log(QStringLiteral("minimize")); }
    void toggleMaximize() override { log(QStringLiteral("toggleMaximize")); }
    bool isMaximized() const override { return maximized; }
    void startDragging() override { log(QStringLiteral("startDragging")); }
    void requestClose() override { log(QStringLiteral("requestClose")); }
    void showAndFocus() override { log(QStringLiteral("showAndFocus")); }
    void confirmClose() override { log(QStringLiteral("confirmClose")); }
    // Keeps the handler so that a test can call it in the window's place, and can see when the
    // channel has put an empty one back.
    void setCloseRequestHandler(CloseRequestHandler handler) override { closeHandler = std::move(handler); }
    void setTrayCommandHandler(TrayCommandHandler handler) override { trayHandler = std::move(handler); }
    void addTrayIcon() override { log(QStringLiteral("addTrayIcon")); }

    void log(const QString& call) { calls.append(call); }

    QStringList calls;
    bool maximized = true;
    CloseRequestHandler closeHandler;
    TrayCommandHandler trayHandler;
};

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries)
{
    EncodableMap out;
    for (const auto& [key, value] : entries)
        out.emplace(EncodableValue(key), value);
    return EncodableValue(out);
}

EncodableValue list(std::initializer_list<EncodableValue> items)
{
    return EncodableValue(EncodableList(items));
}

EncodableValue rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
{
    return list({l, t, r, b});
}

// Valid rectangles, with one entry replaced or added.
EncodableValue bounds(const char* key = nullptr, const EncodableValue& value = {}, bool remove = false)
{
    EncodableMap out;
    // The three buttons share edges, minimize ending at 700 where maximize begins and maximize
    // ending at 746 where close begins. All four rectangles differ, so one mistaken for another
    // shows in the logged text.
    out.emplace(EncodableValue("titleBar"), rect(0, 0, 800, 36));
    out.emplace(EncodableValue("maximize"), rect(700, 0, 746, 36));
    out.emplace(EncodableValue("minimize"), rect(654, 0, 700, 36));
    out.emplace(EncodableValue("close"), rect(746, 0, 800, 36));
    // No key leaves the valid set as it is. A key of "version" adds an entry, "close" swaps one,
    // and remove set to true drops the entry and ignores the value.
    if (key) {
        // Has to come before emplace, which does not overwrite an entry that is already in a map.
        out.erase(EncodableValue(key));
        if (!remove)
            out.emplace(EncodableValue(key), value);
    }
    return EncodableValue(out);
}

// What the window logs for an unchanged bounds(). The version stays open as %1, and the edges must
// match the numbers in that function.
const QString kBoundsCall =
    QStringLiteral("setHitTestBounds(0,0,800,36|700,0,746,36|654,0,700,36|746,0,800,36|v%1)");
const QString kBadBounds = QStringLiteral("window hit test bounds are invalid.");
const QString kBadVersion = QStringLiteral("version must be a non-negative integer.");

// Compared with int(response.kind) in methods(), so the order here must be that of the response's
// own kinds. Being unscoped, the names can be used directly in the table.
enum Reply { Success, Error, NotImplemented };

// Two messengers joined in process, one for the channel under test and one for the application's
// side. Tests declare this before the channels that take pointers to its members, so that it is
// destroyed after them.
struct Ends {
    LocalBinaryMessenger host;
    LocalBinaryMessenger app;
    Ends() { LocalBinaryMessenger::join(host, app); }
};

} // namespace

class WindowChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test fills this table before it runs methods() once for each row. The message counts only
    // for an Error reply; an empty call means the window must not have been touched.
    void methods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("call");

        const EncodableValue none;
        QTest::newRow("setCloseToTray") << "setCloseToTray" << map({{"enabled", true}}) << int(Success) << QString()
                                        << "setCloseToTray(1)";
        QTest::newRow("setCloseToTray: not a map") << "setCloseToTray" << list({true}) << int(Error)
                                                   << "enabled must be a bool." << QString();
        // A flag has to be an encoded bool: neither the number 1 nor, further down, the text
        // "true" is converted.
        QTest::newRow("setCloseToTray: a number") << "setCloseToTray" << map({{"enabled", 1}}) << int(Error)
                                                  << "enabled must be a bool." << QString();
        QTest::newRow("setCloseToTray: missing") << "setCloseToTray" << map({}) << int(Error)
                                                 << "enabled must be a bool." << QString();
        QTest::newRow("setWindowTheme") << "setWindowTheme" << map({{"dark", false}}) << int(Success) << QString()
                                        << "setWindowTheme(0)";
        QTest::newRow("setWindowTheme: text") << "setWindowTheme" << map({{"dark", "light"}}) << int(Error)
                                              << "dark must be a bool." << QString();
        QTest::newRow("setPlaybackState") << "setPlaybackState" << map({{"isPlaying", false}}) << int(Success)
                                          << QString() << "setPlaybackState(0)";
        QTest::newRow("setPlaybackState: text") << "setPlaybackState" << map({{"isPlaying", "true"}}) << int(Error)
                                                << "isPlaying must be a bool." << QString();
        QTest::newRow("setDesktopLyricsState") << "setDesktopLyricsState"
                                               << map({{"enabled", true}, {"locked", false}}) << int(Success)
                                               << QString() << "setDesktopLyricsState(1,0)";
        // One flag missing refuses the whole call; enabled is not applied on its own.
        QTest::newRow("setDesktopLyricsState: only enabled")
            << "setDesktopLyricsState" << map({{"enabled", true}}) << int(Error) << "enabled and locked must be bools."
            << QString();
        QTest::newRow("setDesktopLyricsState: null locked")
            << "setDesktopLyricsState" << map({{"enabled", true}, {"locked", none}}) << int(Error)
            << "enabled and locked must be bools." << QString();

        QTest::newRow("bounds with a version") << "setHitTestBounds" << bounds("version", 7) << int(Success)
                                               << QString() << kBoundsCall.arg(7);
        // Without a version entry the window is told 0. An entry that is there but null is another
        // matter and is refused below.
        QTest::newRow("bounds without a version") << "setHitTestBounds" << bounds() << int(Success) << QString()
                                                  << kBoundsCall.arg(0);
        // The width of the integers does not matter as long as the values fit: 800 sent as 64 bits
        // gives the same call as in 32.
        QTest::newRow("bounds in 64-bit integers")
            << "setHitTestBounds"
            << bounds("titleBar", list({std::int64_t(0), std::int64_t(0), std::int64_t(800), std::int64_t(36)}))
            << int(Success) << QString() << kBoundsCall.arg(0);
        // Equal edges pass, here 5 and 5; a right below the left or a bottom above the top is
        // refused, as 9 against 10 in the rows below.
        QTest::newRow("an empty rectangle is valid")
            << "setHitTestBounds" << bounds("close", rect(5, 5, 5, 5)) << int(Success) << QString()
            << "setHitTestBounds(0,0,800,36|700,0,746,36|654,0,700,36|5,5,5,5|v0)";
        // The largest version accepted, 2^31 - 1. The row with 2147483648, one more, is refused.
        QTest::newRow("version 2147483647 as 64 bits")
            << "setHitTestBounds" << bounds("version", std::int64_t(2147483647)) << int(Success) << QString()
            << kBoundsCall.arg(2147483647);
        QTest::newRow("five numbers") << "setHitTestBounds" << bounds("maximize", list({1, 2, 3, 4, 5})) << int(Error)
                                      << kBadBounds << QString();
        QTest::newRow("floating-point numbers")
            << "setHitTestBounds" << bounds("minimize", list({1.0, 2.0, 3.0, 4.0})) << int(Error) << kBadBounds
            << QString();
        QTest::newRow("right left of left") << "setHitTestBounds" << bounds("close", rect(10, 0, 9, 36)) << int(Error)
                                            << kBadBounds << QString();
        QTest::newRow("bottom above top") << "setHitTestBounds" << bounds("titleBar", rect(0, 10, 800, 9))
                                          << int(Error) << kBadBounds << QString();
        // The right edge is 4294967296, whose lower 32 bits are all zero. Cut down to 32 bits it
        // would become 0, and 0,0,0,36 would pass as an empty rectangle, so the range has to be
        // checked before narrowing.
        QTest::newRow("a 64-bit edge beyond 32 bits")
            << "setHitTestBounds"
            << bounds("titleBar", list({std::int64_t(0), std::int64_t(0), std::int64_t(1) << 32, std::int64_t(36)}))
            << int(Error) << kBadBounds << QString();
        // The four numbers would make a valid rectangle, but a typed integer list is a different
        // kind of value from the general list that rect() builds, and it is not accepted in its
        // place.
        QTest::newRow("a typed integer list") << "setHitTestBounds"
                                              << bounds("close", EncodableValue(QList<std::int32_t>{0, 0, 1, 1}))
                                              << int(Error) << kBadBounds << QString();
        // The third argument drops the entry, so the value passed is ignored. One absent rectangle
        // fails the whole call and the other three are not applied.
        QTest::newRow("a rectangle missing") << "setHitTestBounds" << bounds("close", none, true) << int(Error)
                                             << kBadBounds << QString();
        QTest::newRow("not a map") << "setHitTestBounds" << list({}) << int(Error) << kBadBounds << QString();
        QTest::newRow("version -1") << "setHitTestBounds" << bounds("version", -1) << int(Error) << kBadVersion
                                    << QString();
        QTest::newRow("version 2147483648") << "setHitTestBounds" << bounds("version", std::int64_t(2147483648))
                                            << int(Error) << kBadVersion << QString();
        QTest::newRow("version null") << "setHitTestBounds" << bounds("version", none) << int(Error) << kBadVersion
                                      << QString();
        QTest::newRow("version 1.0") << "setHitTestBounds" << bounds("version", 1.0) << int(Error) << kBadVersion
                                     << QString();

        // minimize takes no arguments and does not look at what it is sent, so a stray text is no
        // error.
        QTest::newRow("minimize reads nothing") << "minimize" << EncodableValue("junk") << int(Success) << QString()
                                                << "minimize";
        QTest::newRow("toggleMaximize") << "toggleMaximize" << none << int(Success) << QString() << "toggleMaximize";
        QTest::newRow("startDragging") << "startDragging" << none << int(Success) << QString() << "startDragging";
        QTest::newRow("requestClose") << "requestClose" << none << int(Success) << QString() << "requestClose";
        QTest::newRow("showWindow") << "showWindow" << none << int(Success) << QString() << "showAndFocus";
        QTest::newRow("confirmClose") << "confirmClose" << none << int(Success) << QString() << "confirmClose";
        QTest::newRow("an unknown method") << "setFullScreen" << map({{"enabled", true}}) << int(NotImplemented)
                                           << QString() << QString();
        // Method names are matched by case, so this one is as unknown as setFullScreen.
        QTest::newRow("a name in another case") << "Minimize" << none << int(NotImplemented) << QString()
                                                << QString();
    }

    void methods()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(int, reply);
        QFETCH(QString, message);
        QFETCH(QString, call);
        Ends ends;
        RecordingWindow window;
        WindowChannel channel(&ends.host, &window);
        // Constructing the channel has already logged addTrayIcon; once cleared, the list holds
        // just what the method under test causes.
        window.calls.clear();

        MethodChannel app(&ends.app, WindowChannel::kChannelName);
        auto pending = app.invoke(method, arguments);
        const MethodResponse response = awaitTask(pending);
        QCOMPARE(int(response.kind), reply);
        // Tells a method the channel declined from a call that found no handler at all, since both
        // come back as not implemented.
        QVERIFY(!response.noHandler);
        if (reply == Error) {
            QCOMPARE(response.errorCode, QStringLiteral("invalid_arguments"));
            QCOMPARE(response.errorMessage.value_or(QString()), message);
            QVERIFY(response.errorDetails.isNull());
        }
        if (reply == Success && method != QLatin1String("isMaximized"))
            QVERIFY(response.value.isNull());
        // A refused call leaves the window alone.
        QCOMPARE(window.calls, call.isEmpty() ? QStringList() : QStringList{call});
    }

    // One channel is asked twice with the state changed in between, so an answer remembered from
    // the first call would fail the second.
    void isMaximizedAnswersTheWindowsState()
    {
        Ends ends;
        RecordingWindow window;
        WindowChannel channel(&ends.host, &window);
        MethodChannel app(&ends.app, WindowChannel::kChannelName);
        for (const bool maximized : {true, false}) {
            window.maximized = maximized;
            auto pending = app.invoke(QStringLiteral("isMaximized"));
            const MethodResponse response = awaitTask(pending);
            QVERIFY(response.isSuccess());
            QVERIFY(response.value.get<bool>());
            QCOMPARE(*response.value.get<bool>(), maximized);
        }
    }

    void eventsReachTheApplication()
    {
        Ends ends;
        RecordingWindow window;
        auto channel = std::make_unique<WindowChannel>(&ends.host, &window);
        QCOMPARE(window.calls, QStringList{QStringLiteral("addTrayIcon")});
        QVERIFY(window.closeHandler);
        QVERIFY(window.trayHandler);

        QStringList received;
        MethodChannel app(&ends.app, WindowChannel::kChannelName);
        app.setMethodCallHandler([&received](const velorune::engine::MethodCall& call,
                                             std::unique_ptr<velorune::engine::MethodResult> result) {
            const auto* arguments = call.arguments.get<EncodableMap>();
            QVERIFY(arguments);
            QCOMPARE(arguments->size(), size_t(1));
            const bool* forceExit = arguments->at(EncodableValue("forceExit")).get<bool>();
            QVERIFY(forceExit);
            // An exclamation mark stands for forceExit being true, which tells the tray's Exit
            // from an ordinary close request: both arrive as closeRequested.
            received.append(call.method + (*forceExit ? QStringLiteral("!") : QString()));
            result->success();
        });

        window.closeHandler(false);
        // Seven commands give six events, since Show is handled by the host; with the close
        // request before them that makes the seven entries of expected, in the order sent.
        for (const TrayCommand command :
             {TrayCommand::Show, TrayCommand::PlayPause, TrayCommand::Previous, TrayCommand::Next,
              TrayCommand::ToggleDesktopLyrics, TrayCommand::ToggleDesktopLyricsLock, TrayCommand::Exit})
            window.trayHandler(command);
        const QStringList expected{"closeRequested", "trayPlayPause", "trayPrevious", "trayNext",
                                   "trayToggleDesktopLyrics", "trayToggleDesktopLyricsLock", "closeRequested!"};
        QTRY_COMPARE_WITH_TIMEOUT(received, expected, 5000);
        // Show is the host's own business.
        QCOMPARE(window.calls, (QStringList{"addTrayIcon", "showAndFocus"}));

        // Gone, the channel leaves the window and answers nothing more.
        channel.reset();
        // The window outlives the channel, so handlers left in place would call into a destroyed
        // object.
        QVERIFY(!window.closeHandler);
        QVERIFY(!window.trayHandler);
        MethodChannel caller(&ends.app, WindowChannel::kChannelName);
        auto pending = caller.invoke(QStringLiteral("minimize"));
        const MethodResponse response = awaitTask(pending);
        QVERIFY(response.isNotImplemented());
        // The opposite of the check in methods(): with the channel gone there is no handler on the
        // host's messenger, so nobody is there to decline the call.
        QVERIFY(response.noHandler);
    }

    void confirmCloseIsAnsweredBeforeTheWindowGoes()
    {
        velorune::testing::FakeHostServices fakes(false);
        MainWindow main(fakes.take());
        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 640, 480)));
        main.showNormal();
        Ends ends;
        auto channel = std::make_unique<WindowChannel>(&ends.host, &main);
        QStringList order;
        // Records the moment the window goes and drops the channel at once. The reply to
        // confirmClose has to be out by then, which the order list checks.
        connect(&main, &MainWindow::windowDestroyed, this, [&] {
            order.append(QStringLiteral("destroyed"));
            channel.reset();
        });

        // The application's side: a close request is answered by a confirmation.
        MethodChannel app(&ends.app, WindowChannel::kChannelName);
        int closeRequests = 0;
        app.setMethodCallHandler([&](const velorune::engine::MethodCall& call,
                                     std::unique_ptr<velorune::engine::MethodResult> result) {
            if (call.method == QLatin1String("closeRequested"))
                ++closeRequests;
            result->success();
        });
        main.setCloseToTray(false);
        auto requesting = app.invoke(QStringLiteral("requestClose"));
        // Success says merely that the request was taken; closeRequested travels separately as a
        // call the other way, hence the wait on the counter that follows.
        QVERIFY(awaitTask(requesting).isSuccess());
        QTRY_COMPARE_WITH_TIMEOUT(closeRequests, 1, 5000);
        // Asked again while the application answers: nothing more is sent.
        auto again = app.invoke(QStringLiteral("requestClose"));
        QVERIFY(awaitTask(again).isSuccess());

        // A named closure: the coroutine refers to its captures.
        const auto confirm = [&]() -> QCoro::Task<void> {
            auto call = app.invoke(QStringLiteral("confirmClose"));
            const MethodResponse response = co_await call;
            order.append(response.isSuccess() ? QStringLiteral("answered") : QStringLiteral("failed"));
        };
        auto confirming = confirm();
        awaitTask(confirming);
        // The reply may be in before the window is destroyed, so the full order is waited for
        // rather than compared at once. A list that began with "destroyed" would never match and
        // would time out.
        QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"answered", "destroyed"}), 5000);
        QVERIFY(!main.window());
        QCOMPARE(closeRequests, 1);
    }
};

#include "window_channel_test.moc"
VELORUNE_TEST_CLASS(WindowChannelTest)
