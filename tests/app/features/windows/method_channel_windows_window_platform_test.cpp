/*
 * Exercises the method-channel client of the window platform from both ends of one channel, with
 * local messengers in place of a real host. Calls from the application pass through one messenger,
 * where serveHost installs a fake that records each call and answers from m_host. Calls from the
 * host pass through a second messenger, where the client under test installs its event handler and
 * sendFromHost does the sending. Both messengers and the record must exist before a client is
 * built, which init sees to. Table-driven slots take their rows from the slot of the same name
 * ending in _data.
 */
#include "core/state/provider_container.h"
#include "core/util/errors.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "features/windows/data/app_messenger_provider.h"
#include "features/windows/data/method_channel_windows_window_platform.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QCoroSignal>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace velorune;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResponse;
using engine::MethodResult;

using PlatformCall = std::function<QCoro::Task<void>(WindowsWindowPlatform&)>;

// How the fake host answers the next call.
enum class HostAnswer { Success, Error, NotImplemented };

// QFETCH and addColumn carry these types through QVariant, so each must be a known meta-type. The
// macro has to stand at global scope, hence its place before the anonymous namespace and the full
// name of the engine type.
Q_DECLARE_METATYPE(velorune::engine::EncodableValue)
Q_DECLARE_METATYPE(PlatformCall)
Q_DECLARE_METATYPE(HostAnswer)

namespace {

// The host's end of the window channel: records every call and answers as told.
struct FakeHost {
    // Kept in order of arrival and never cleared here; init supplies a new record instead.
    QList<MethodCall> calls;
    HostAnswer answer = HostAnswer::Success;
    // Sent only with HostAnswer::Success. Left alone it is the null value, which the calls without
    // a result accept.
    EncodableValue value;
    // The code and message reappear joined in hostError further down, so a change to either text
    // has to be made there too.
    QString errorCode = QStringLiteral("invalid_arguments");
    QString errorMessage = QStringLiteral("enabled must be a bool.");
};

// An event as the application's handler got it, after the client has reduced the channel arguments
// to one flag.
struct RecordedEvent {
    QString method;
    bool forceExit = false;
};

// Builds a channel map from name and value pairs. Elements of an initializer_list are const, so
// the entries are copied in; only the finished map is moved.
EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries)
{
    EncodableMap result;
    for (const auto& [key, value] : entries)
        result.emplace(EncodableValue(key), value);
    return EncodableValue(std::move(result));
}

// Takes edges, not a size: rect(1250, 0, 1308, 45) is 58 wide and 45 high. The int32 parameters
// fix the wire type of every number in the list.
EncodableValue rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    return EncodableValue(EncodableList{EncodableValue(left), EncodableValue(top), EncodableValue(right),
                                        EncodableValue(bottom)});
}

// Turns the outcome of a call into text, so that an expected failure can be a table column. An
// empty string means nothing was thrown; a host error with code "busy" and message "still closing"
// gives "platform busy still closing".
QString failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const PlatformException& e) {
        // The message is optional. Without one the text ends in the space after the code.
        return QStringLiteral("platform ") + e.code() + QStringLiteral(" ") + e.platformMessage().value_or(QString());
    } catch (const MissingPluginException&) {
        return QStringLiteral("missing plugin");
    } catch (const TypeError&) {
        return QStringLiteral("type error");
    } catch (const StateError&) {
        return QStringLiteral("state error");
    } catch (...) {
        // No row expects this text, so an exception of another type shows up as a failed
        // comparison instead of escaping from the slot.
        return QStringLiteral("other");
    }
    return QString();
}

} // namespace

// Qt Test finds the slots through the meta-object and runs init and cleanup around every row of a
// table, not just around every function, so rows don't share calls or handlers.
class MethodChannelWindowsWindowPlatformTest : public QObject {
    Q_OBJECT

    // Calls of the application go to the host's messenger; the host's calls go
    // to the application's, as the two ends of the channel see each other.
    std::unique_ptr<engine::LocalBinaryMessenger> m_hostMessenger;
    std::unique_ptr<engine::LocalBinaryMessenger> m_appMessenger;
    std::unique_ptr<engine::MethodChannel> m_hostChannel;
    // Shared with the handler that serveHost installs, so a test can alter the answer or read the
    // calls while the handler is in place.
    std::shared_ptr<FakeHost> m_host;

    // Left out of init on purpose of the tests: a test that doesn't call this has a channel with
    // no host behind it, which is a case of its own.
    void serveHost()
    {
        m_hostChannel = std::make_unique<engine::MethodChannel>(m_hostMessenger.get(),
                                                                MethodChannelWindowsWindowPlatform::kChannelName);
        // The capture copies the shared pointer, not this. The fields are read when a call comes
        // in, so an answer counts if it is set before the call, even after serveHost.
        m_hostChannel->setMethodCallHandler([host = m_host](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            host->calls.append(call);
            // Each branch answers the result exactly once; the caller's task waits for that
            // answer.
            switch (host->answer) {
            case HostAnswer::Success:
                result->success(host->value);
                break;
            case HostAnswer::Error:
                result->error(host->errorCode, host->errorMessage);
                break;
            case HostAnswer::NotImplemented:
                result->notImplemented();
                break;
            }
        });
    }

    // The host sends one call to the application and gives its reply.
    MethodResponse sendFromHost(const QString& method, const EncodableValue& arguments)
    {
        // The sending end is a local object. Awaiting before the return keeps it alive until the
        // reply has come.
        engine::MethodChannel toApp(m_appMessenger.get(), MethodChannelWindowsWindowPlatform::kChannelName);
        // The reply comes back as a MethodResponse, so tests can inspect an error or a missing
        // handler as a value, without catching anything.
        auto pending = toApp.invoke(method, arguments);
        return velorune::testing::awaitTask(pending);
    }

    // Gives a handler that appends to the caller's list. The client keeps the handler after this
    // function returns, so the list is shared and not referred to.
    static WindowsWindowEventHandler recordingHandler(std::shared_ptr<QList<RecordedEvent>> events)
    {
        // Captures of a coroutine lambda live in the closure, not in the coroutine frame. This
        // body never suspends, so it is done with them when the call returns.
        return [events](QString method, bool forceExit) -> QCoro::Task<void> {
            events->append(RecordedEvent{method, forceExit});
            co_return;
        };
    }

private Q_SLOTS:
    // New objects for each row mean that a count of one call refers to that row alone.
    void init()
    {
        m_hostMessenger = std::make_unique<engine::LocalBinaryMessenger>();
        m_appMessenger = std::make_unique<engine::LocalBinaryMessenger>();
        m_host = std::make_shared<FakeHost>();
    }

    // The channel holds a plain pointer to the host messenger, so it has to go first. Clients are
    // locals of the test slots and are already gone by now.
    void cleanup()
    {
        m_hostChannel.reset();
        m_hostMessenger.reset();
        m_appMessenger.reset();
    }

    // Each row pairs an operation with the method name and arguments it must put on the channel.
    // The generic lambdas convert to PlatformCall, so one slot can run them all.
    void callsSendExactMethodAndArguments_data()
    {
        QTest::addColumn<PlatformCall>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");

        // The four rectangles differ, so swapped arguments would show. Maximise comes before
        // minimise in the parameter list although it lies to the right: minimise ends at 1250,
        // where maximise begins.
        const WindowHitRect titleBar{0, 0, 1250, 45};
        const WindowHitRect maximize{1250, 0, 1308, 45};
        const WindowHitRect minimize{1193, 0, 1250, 45};
        const WindowHitRect close{1308, 0, 1365, 45};
        // The version is a 64-bit integer in the interface, but 7 is expected on the wire as an
        // int32.
        const EncodableValue bounds = map({{"titleBar", rect(0, 0, 1250, 45)},
                                           {"maximize", rect(1250, 0, 1308, 45)},
                                           {"minimize", rect(1193, 0, 1250, 45)},
                                           {"close", rect(1308, 0, 1365, 45)},
                                           {"version", EncodableValue(std::int32_t(7))}});

        QTest::newRow("close to tray on") << PlatformCall([](auto& p) { return p.setCloseToTray(true); })
                                          << "setCloseToTray" << map({{"enabled", EncodableValue(true)}});
        QTest::newRow("close to tray off") << PlatformCall([](auto& p) { return p.setCloseToTray(false); })
                                           << "setCloseToTray" << map({{"enabled", EncodableValue(false)}});
        QTest::newRow("playing") << PlatformCall([](auto& p) { return p.setPlaybackState(true); })
                                 << "setPlaybackState" << map({{"isPlaying", EncodableValue(true)}});
        // One flag is true and the other false, so that mixing up the two entries can't pass.
        QTest::newRow("desktop lyrics")
            << PlatformCall([](auto& p) { return p.setDesktopLyricsState(true, false); }) << "setDesktopLyricsState"
            << map({{"enabled", EncodableValue(true)}, {"locked", EncodableValue(false)}});
        // Captured by value, because the operation runs after this function and its locals are
        // gone.
        QTest::newRow("hit test bounds as int32 lists")
            << PlatformCall([=](auto& p) { return p.setHitTestBounds(titleBar, maximize, minimize, close, 7); })
            << "setHitTestBounds" << bounds;
        // The client must not clamp, reorder or drop odd rectangles: -8 stays -8, a rectangle with
        // equal edges is still sent, and 2147483647, the largest int32, arrives whole.
        QTest::newRow("negative and empty rectangles pass unchanged")
            << PlatformCall([](auto& p) {
                   return p.setHitTestBounds({-8, -8, 100, 28}, {5, 5, 5, 5}, {0, 0, 0, 0},
                                             {2147483647, 0, 2147483647, 1}, 1);
               })
            << "setHitTestBounds"
            << map({{"titleBar", rect(-8, -8, 100, 28)},
                    {"maximize", rect(5, 5, 5, 5)},
                    {"minimize", rect(0, 0, 0, 0)},
                    {"close", rect(2147483647, 0, 2147483647, 1)},
                    {"version", EncodableValue(std::int32_t(1))}});
        // Operations without parameters send a null value, not an empty map.
        QTest::newRow("toggle maximize") << PlatformCall([](auto& p) { return p.toggleMaximize(); })
                                         << "toggleMaximize" << EncodableValue();
        QTest::newRow("minimize") << PlatformCall([](auto& p) { return p.minimize(); }) << "minimize"
                                  << EncodableValue();
        QTest::newRow("start dragging") << PlatformCall([](auto& p) { return p.startDragging(); })
                                        << "startDragging" << EncodableValue();
        QTest::newRow("request close") << PlatformCall([](auto& p) { return p.requestClose(); }) << "requestClose"
                                       << EncodableValue();
        QTest::newRow("confirm close") << PlatformCall([](auto& p) { return p.confirmClose(); }) << "confirmClose"
                                       << EncodableValue();
    }

    void callsSendExactMethodAndArguments()
    {
        QFETCH(PlatformCall, operation);
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        serveHost();

        MethodChannelWindowsWindowPlatform platform(m_hostMessenger.get());
        auto task = operation(platform);
        velorune::testing::awaitTask(task);

        // Exactly one call: the client neither repeats the operation nor asks the host something
        // else on the way.
        QCOMPARE(m_host->calls.size(), 1);
        QCOMPARE(m_host->calls.first().method, method);
        // Equality tells the wire types apart: int32 from int64, a list of
        // numbers from a typed int list, a bool from an integer.
        QVERIFY(m_host->calls.first().arguments == arguments);
    }

    // A null reply reads as false, but a value of another type is an error: int32 1 is not taken
    // for true. In the failing row the expected column has no meaning beyond seeding the variable.
    void isMaximizedReadsReply_data()
    {
        QTest::addColumn<EncodableValue>("reply");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("failure");

        QTest::newRow("true") << EncodableValue(true) << true << QString();
        QTest::newRow("false") << EncodableValue(false) << false << QString();
        QTest::newRow("no value") << EncodableValue() << false << QString();
        QTest::newRow("not a bool") << EncodableValue(std::int32_t(1)) << false << QStringLiteral("type error");
    }

    void isMaximizedReadsReply()
    {
        QFETCH(EncodableValue, reply);
        QFETCH(bool, expected);
        QFETCH(QString, failure);
        m_host->value = reply;
        serveHost();

        MethodChannelWindowsWindowPlatform platform(m_hostMessenger.get());
        // Starts as the opposite of the expected value, so the comparison below passes only if a
        // reply was really assigned. For an expected false it starts as true.
        bool maximized = !expected;
        const QString seen = failureOf([&] {
            auto task = platform.isMaximized();
            maximized = velorune::testing::awaitTask(task);
        });
        QCOMPARE(seen, failure);
        // After a failure the variable still holds its seed, so there is nothing to compare.
        if (failure.isEmpty())
            QCOMPARE(maximized, expected);
        // Checked for the failing row as well: the request went out properly and only reading its
        // reply failed.
        QCOMPARE(m_host->calls.size(), 1);
        QCOMPARE(m_host->calls.first().method, QStringLiteral("isMaximized"));
        QVERIFY(m_host->calls.first().arguments.isNull());
    }

    // Nothing is caught: the caller gets the host's failure.
    void hostFailuresFailTheCall_data()
    {
        QTest::addColumn<PlatformCall>("operation");
        QTest::addColumn<HostAnswer>("answer");
        QTest::addColumn<bool>("hostPresent");
        QTest::addColumn<QString>("failure");

        // The rectangles don't matter here, since the host's answer doesn't depend on the
        // arguments.
        const PlatformCall bounds = [](auto& p) { return p.setHitTestBounds({0, 0, 1, 1}, {}, {}, {}, 1); };
        // Adapts a task with a bool to the void signature of PlatformCall. Awaiting it drops the
        // value but lets its exception through.
        const PlatformCall maximized = [](auto& p) -> QCoro::Task<void> {
            auto t = p.isMaximized();
            co_await t;
        };
        // Spelled as failureOf joins the parts: the word platform, the code, then the message.
        const QString hostError = QStringLiteral("platform invalid_arguments enabled must be a bool.");

        QTest::newRow("void call, host error") << bounds << HostAnswer::Error << true << hostError;
        QTest::newRow("void call, not implemented")
            << bounds << HostAnswer::NotImplemented << true << QStringLiteral("missing plugin");
        // With no host the answer column is never read; Success only fills the place. The caller
        // sees the same exception as for a host that answers not implemented.
        QTest::newRow("void call, no host") << bounds << HostAnswer::Success << false << QStringLiteral("missing plugin");
        QTest::newRow("isMaximized, host error") << maximized << HostAnswer::Error << true << hostError;
        QTest::newRow("isMaximized, not implemented")
            << maximized << HostAnswer::NotImplemented << true << QStringLiteral("missing plugin");
        QTest::newRow("isMaximized, no host")
            << maximized << HostAnswer::Success << false << QStringLiteral("missing plugin");
    }

    void hostFailuresFailTheCall()
    {
        QFETCH(PlatformCall, operation);
        QFETCH(HostAnswer, answer);
        QFETCH(bool, hostPresent);
        QFETCH(QString, failure);
        m_host->answer = answer;
        if (hostPresent)
            serveHost();

        MethodChannelWindowsWindowPlatform platform(m_hostMessenger.get());
        // Both starting and awaiting happen inside the lambda, so a throw at either point is
        // turned into text.
        const QString seen = failureOf([&] {
            auto task = operation(platform);
            velorune::testing::awaitTask(task);
        });
        QCOMPARE(seen, failure);
    }

    void hostEventsReachHandler_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<bool>("forceExit");

        // The usual arguments for rows in which only the method name matters.
        const EncodableValue stay = map({{"forceExit", EncodableValue(false)}});
        QTest::newRow("close requested") << "closeRequested" << stay << false;
        QTest::newRow("exit from tray") << "closeRequested" << map({{"forceExit", EncodableValue(true)}}) << true;
        QTest::newRow("play pause") << "trayPlayPause" << stay << false;
        QTest::newRow("previous") << "trayPrevious" << stay << false;
        QTest::newRow("next") << "trayNext" << stay << false;
        QTest::newRow("desktop lyrics") << "trayToggleDesktopLyrics" << stay << false;
        QTest::newRow("desktop lyrics lock") << "trayToggleDesktopLyricsLock" << stay << false;
        // The client doesn't filter names; choosing what to do with an unknown one is left to the
        // handler.
        QTest::newRow("unknown method still delivered") << "somethingNew" << stay << false;
        // From here on the flag is absent or malformed. Only a real bool true under forceExit
        // gives true; a lone true, the text "true" and the number 1 all read as false. Unlike a
        // bad isMaximized reply, this is no failure, and the event still arrives.
        QTest::newRow("arguments not a map") << "closeRequested" << EncodableValue(true) << false;
        QTest::newRow("no arguments") << "closeRequested" << EncodableValue() << false;
        QTest::newRow("no forceExit entry") << "closeRequested" << map({{"other", EncodableValue(true)}}) << false;
        QTest::newRow("forceExit as text") << "closeRequested" << map({{"forceExit", EncodableValue("true")}})
                                           << false;
        QTest::newRow("forceExit as number")
            << "closeRequested" << map({{"forceExit", EncodableValue(std::int32_t(1))}}) << false;
    }

    void hostEventsReachHandler()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(bool, forceExit);

        auto events = std::make_shared<QList<RecordedEvent>>();
        // Built on the application's messenger, the one sendFromHost sends through. On the host
        // messenger its handler would hear nothing.
        MethodChannelWindowsWindowPlatform platform(m_appMessenger.get());
        platform.setEventHandler(recordingHandler(events));

        const MethodResponse reply = sendFromHost(method, arguments);

        QCOMPARE(events->size(), 1);
        QCOMPARE(events->first().method, method);
        QCOMPARE(events->first().forceExit, forceExit);
        QVERIFY(reply.isSuccess());
        // The handler returns nothing, so the host gets a success with a null value.
        QVERIFY(reply.value.isNull());
    }

    // The host hears back only once the handler is done.
    void hostCallAnsweredAfterHandlerEnds()
    {
        // Not started yet, so the handler stays suspended until the test itself opens the gate.
        QTimer gate;
        gate.setSingleShot(true);
        auto entered = std::make_shared<bool>(false);
        auto finished = std::make_shared<bool>(false);
        MethodChannelWindowsWindowPlatform platform(m_appMessenger.get());
        // The body uses a captured pointer again after its co_await, so the closure has to stay
        // alive until the body ends.
        platform.setEventHandler([&gate, entered, finished](QString, bool) -> QCoro::Task<void> {
            *entered = true;
            auto opened = qCoro(&gate, &QTimer::timeout);
            co_await opened;
            *finished = true;
        });

        // sendFromHost would wait for the reply before returning, and the gate could then never be
        // opened. The callback form hands control back while the call is pending, and the optional
        // stays empty until the answer comes.
        engine::MethodChannel toApp(m_appMessenger.get(), MethodChannelWindowsWindowPlatform::kChannelName);
        std::optional<MethodResponse> reply;
        toApp.invokeMethod(QStringLiteral("closeRequested"), map({{"forceExit", EncodableValue(false)}}),
                           [&reply](MethodResponse response) { reply = std::move(response); });

        // Without this wait, a missing reply could simply mean that the handler had not begun.
        QTRY_VERIFY_WITH_TIMEOUT(*entered, 5000);
        // A few turns of the event loop give a reply sent too early the chance to arrive before
        // the check.
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        QVERIFY(!reply.has_value());

        // A zero timeout fires on a later turn of the event loop and resumes the handler.
        gate.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 5000);
        // Set by the handler's last statement, so a reply without it would have been sent too
        // soon.
        QVERIFY(*finished);
        QVERIFY(reply->isSuccess());
    }

    // The kind picks the throw in the handler below. A PlatformException hands its own code to the
    // host, a runtime_error becomes the general code "error", and a MissingPluginException becomes
    // a not-implemented reply, which is why that row has no code.
    void handlerFailureFailsHostCall_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("notImplemented");

        QTest::newRow("platform failure keeps its code") << 0 << "busy" << false;
        QTest::newRow("other failure") << 1 << "error" << false;
        QTest::newRow("thrown before the first suspension") << 2 << "error" << false;
        QTest::newRow("missing plugin") << 3 << QString() << true;
    }

    void handlerFailureFailsHostCall()
    {
        QFETCH(int, kind);
        QFETCH(QString, code);
        QFETCH(bool, notImplemented);

        MethodChannelWindowsWindowPlatform platform(m_appMessenger.get());
        platform.setEventHandler([kind](QString, bool) -> QCoro::Task<void> {
            // The co_awaits below make the whole lambda a coroutine, so even this early throw ends
            // up in the returned task and not in the code that called the handler.
            if (kind == 2)
                throw std::runtime_error("handler broke");
            // A local of the coroutine lives in its frame and so survives the suspension.
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(0);
            auto ticked = qCoro(&tick, &QTimer::timeout);
            // The throws after this point happen when the event loop resumes the body, long after
            // the handler has returned its task.
            co_await ticked;
            if (kind == 0)
                throw PlatformException(QStringLiteral("busy"), QStringLiteral("still closing"));
            if (kind == 3)
                throw MissingPluginException(QStringLiteral("x"), QStringLiteral("y"));
            // Reached by kind 1 alone, as the other kinds have thrown by now.
            throw std::runtime_error("handler broke");
        });

        const MethodResponse reply = sendFromHost(QStringLiteral("trayNext"), map({{"forceExit", EncodableValue(false)}}));
        // Such a reply is not an error reply, so the checks on the code don't apply.
        if (notImplemented) {
            QVERIFY(reply.isNotImplemented());
            return;
        }
        QVERIFY(reply.isError());
        QCOMPARE(reply.errorCode, code);
    }

    // One handler per channel, whichever client installed it last.
    void setEventHandlerReplacesAndRemoves()
    {
        auto first = std::make_shared<QList<RecordedEvent>>();
        auto second = std::make_shared<QList<RecordedEvent>>();
        // Both clients share one messenger and one channel name, and so compete for the same
        // handler slot.
        MethodChannelWindowsWindowPlatform one(m_appMessenger.get());
        MethodChannelWindowsWindowPlatform other(m_appMessenger.get());
        one.setEventHandler(recordingHandler(first));
        other.setEventHandler(recordingHandler(second));

        const EncodableValue args = map({{"forceExit", EncodableValue(false)}});
        QVERIFY(sendFromHost(QStringLiteral("trayPlayPause"), args).isSuccess());
        QCOMPARE(first->size(), 0);
        QCOMPARE(second->size(), 1);

        // An empty handler clears the slot, even though the handler in it was installed by the
        // other client.
        one.setEventHandler({});
        QVERIFY(!m_appMessenger->hasHandler(MethodChannelWindowsWindowPlatform::kChannelName));
        const MethodResponse lost = sendFromHost(QStringLiteral("trayPlayPause"), args);
        QVERIFY(lost.isNotImplemented());
        // A handler that throws MissingPluginException also yields a not-implemented reply. This
        // flag shows that nobody was listening at all.
        QVERIFY(lost.noHandler);
        QCOMPARE(second->size(), 1);
    }

    void providerNeedsEngineMessenger()
    {
        // With no messenger supplied, reading the provider throws a StateError instead of giving a
        // client that can't send.
        ProviderContainer unwired;
        QCOMPARE(failureOf([&] { (void)unwired.read(windowsWindowPlatformProvider); }), QStringLiteral("state error"));

        m_host->value = EncodableValue(true);
        serveHost();
        // The override passes a plain pointer and the fixture keeps ownership. The container is a
        // local, so it is gone before cleanup destroys the messenger.
        ProviderContainer container({appMessengerProvider.overrideWithValue(m_hostMessenger.get())});
        const auto platform = container.read(windowsWindowPlatformProvider);
        auto task = platform->isMaximized();
        // The true set on the fake host comes back only if the provider built its client on the
        // overriding messenger.
        QVERIFY(velorune::testing::awaitTask(task));
        QCOMPARE(m_host->calls.size(), 1);
    }
};

#include "method_channel_windows_window_platform_test.moc"
VELORUNE_TEST_CLASS(MethodChannelWindowsWindowPlatformTest)
