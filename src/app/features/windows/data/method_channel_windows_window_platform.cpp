/*
 * Turns window operations into method calls on one host channel, and the host's own calls into
 * runs of the application's handler. Outgoing operations build a map of named arguments and go
 * through call(), which gives the reply's value or throws; callIgnoringValue() drops that value
 * for the void operations. Incoming calls reach the lambda installed by setEventHandler(), which
 * starts answerHostCall() detached; that task answers the host and maps the handler's exceptions
 * to channel errors.
 */
#include "features/windows/data/method_channel_windows_window_platform.h"

#include "core/async/detached.h"
#include "core/util/errors.h"
#include "engine/method_channel.h"

#include <exception>
#include <limits>
#include <stdexcept>

namespace velorune {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

// Calls are routed by this name, so the host must use the identical string. It also goes into the
// MissingPluginException that call() throws.
const QString MethodChannelWindowsWindowPlatform::kChannelName =
    QStringLiteral("com.velorune.player/windows_window");

namespace {

// The error code the host receives for a failure that carries no code of its own.
const QString kHandlerFailed = QStringLiteral("error");

// Sends one call and gives the success value; a host error or a missing
// method fails the task. The task holds the channel: the client object may
// go away while the host is still answering.
QCoro::Task<EncodableValue> call(std::shared_ptr<engine::MethodChannel> channel, QString method,
                                 EncodableValue arguments = {})
{
    auto pending = channel->invoke(method, std::move(arguments));
    MethodResponse response = co_await pending;
    // Both failure cases are tested before the value is moved out, so a returned value means the
    // host reported success.
    if (response.isError())
        throw PlatformException(response.errorCode, response.errorMessage, response.errorDetails.toVariant());
    if (response.isNotImplemented())
        throw MissingPluginException(method, MethodChannelWindowsWindowPlatform::kChannelName);
    EncodableValue value = std::move(response.value);
    co_return value;
}

// Only the value is dropped: awaiting the inner task rethrows call()'s exceptions, so the void
// operations still fail as the host answers.
QCoro::Task<void> callIgnoringValue(std::shared_ptr<engine::MethodChannel> channel, QString method,
                                    EncodableValue arguments = {})
{
    auto pending = call(std::move(channel), std::move(method), std::move(arguments));
    co_await pending;
}

// Sends the four edges by position, not an origin with a size: a bar from (0, 0) that is 1200 wide
// and 40 high goes out as [0, 0, 1200, 40].
EncodableValue rectValue(const WindowHitRect& rect)
{
    return EncodableValue(EncodableList{EncodableValue(rect.left), EncodableValue(rect.top),
                                        EncodableValue(rect.right), EncodableValue(rect.bottom)});
}

// Integers go on the wire as int32 when they fit, int64 otherwise.
EncodableValue integerValue(std::int64_t value)
{
    // 2147483647 still goes out as int32, 2147483648 as int64.
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
        return EncodableValue(static_cast<std::int32_t>(value));
    return EncodableValue(value);
}

// Only the boolean true counts: any other argument shape is a plain request.
bool readForceExit(const EncodableValue& arguments)
{
    // Missing arguments, a value that is not a map and a map without the key end in the same
    // false.
    const auto* map = arguments.get<EncodableMap>();
    if (!map)
        return false;
    const auto found = map->find(EncodableValue("forceExit"));
    if (found == map->end())
        return false;
    // The typed read gives null for another type, so the number 1 or the text "true" does not
    // force an exit.
    const bool* flag = found->second.get<bool>();
    return flag && *flag;
}

// Details that cannot be encoded are replaced by an empty value. This runs inside a catch block of
// answerHostCall(), where an escaping exception would keep the error from reaching the host.
EncodableValue detailsValue(const QVariant& details)
{
    try {
        return EncodableValue::fromVariant(details);
    } catch (const std::invalid_argument&) {
        return {};
    }
}

// Runs the application's handler for one host call and answers the call when
// it ends: success with no value, or the handler's failure.
QCoro::Task<void> answerHostCall(WindowsWindowEventHandler handler, QString method, bool forceExit,
                                 std::unique_ptr<engine::MethodResult> result)
{
    // The call of the handler is inside the try as well as the await, so a handler that throws
    // before it returns a task is also answered. The catch blocks are tried in order: the two
    // channel exceptions come first to keep their own code or meaning.
    try {
        auto handled = handler(method, forceExit);
        co_await handled;
        result->success();
    } catch (const PlatformException& error) {
        result->error(error.code(), error.platformMessage(), detailsValue(error.details()));
    } catch (const MissingPluginException&) {
        // A handler that does not know the method can throw this, and the host sees the call as
        // not implemented rather than failed.
        result->notImplemented();
    } catch (const std::exception& error) {
        result->error(kHandlerFailed, describeException(error));
    } catch (...) {
        result->error(kHandlerFailed, QStringLiteral("unknown failure"));
    }
}

} // namespace

// The messenger is passed on as a raw pointer and is not owned here.
MethodChannelWindowsWindowPlatform::MethodChannelWindowsWindowPlatform(engine::BinaryMessenger* messenger)
    : m_channel(std::make_shared<engine::MethodChannel>(messenger, kChannelName))
{
}

// Removes no handler itself; to stop the host's calls, pass an empty handler to setEventHandler().
MethodChannelWindowsWindowPlatform::~MethodChannelWindowsWindowPlatform() = default;

// Not a coroutine itself: the arguments are built before it returns, and the task it hands back
// refers to the channel, not to this object. The other void operations work the same way.
QCoro::Task<void> MethodChannelWindowsWindowPlatform::setCloseToTray(bool enabled)
{
    EncodableMap arguments;
    arguments.emplace(EncodableValue("enabled"), EncodableValue(enabled));
    return callIgnoringValue(m_channel, QStringLiteral("setCloseToTray"), EncodableValue(std::move(arguments)));
}

QCoro::Task<void> MethodChannelWindowsWindowPlatform::setWindowTheme(bool dark)
{
    EncodableMap arguments;
    arguments.emplace(EncodableValue("dark"), EncodableValue(dark));
    return callIgnoringValue(m_channel, QStringLiteral("setWindowTheme"), EncodableValue(std::move(arguments)));
}

QCoro::Task<void> MethodChannelWindowsWindowPlatform::setPlaybackState(bool isPlaying)
{
    EncodableMap arguments;
    arguments.emplace(EncodableValue("isPlaying"), EncodableValue(isPlaying));
    return callIgnoringValue(m_channel, QStringLiteral("setPlaybackState"), EncodableValue(std::move(arguments)));
}

// Both flags travel in one call, so the host gets them as a pair and not one after the other.
QCoro::Task<void> MethodChannelWindowsWindowPlatform::setDesktopLyricsState(bool enabled, bool locked)
{
    EncodableMap arguments;
    arguments.emplace(EncodableValue("enabled"), EncodableValue(enabled));
    arguments.emplace(EncodableValue("locked"), EncodableValue(locked));
    return callIgnoringValue(m_channel, QStringLiteral("setDesktopLyricsState"),
                             EncodableValue(std::move(arguments)));
}

// Coordinates are int32, but the version changes to int64 once it outgrows int32, so the receiver
// has to accept both widths for it.
QCoro::Task<void> MethodChannelWindowsWindowPlatform::setHitTestBounds(WindowHitRect titleBar, WindowHitRect maximize,
                                                                       WindowHitRect minimize, WindowHitRect close,
                                                                       std::int64_t version)
{
    EncodableMap arguments;
    arguments.emplace(EncodableValue("titleBar"), rectValue(titleBar));
    arguments.emplace(EncodableValue("maximize"), rectValue(maximize));
    arguments.emplace(EncodableValue("minimize"), rectValue(minimize));
    arguments.emplace(EncodableValue("close"), rectValue(close));
    arguments.emplace(EncodableValue("version"), integerValue(version));
    return callIgnoringValue(m_channel, QStringLiteral("setHitTestBounds"), EncodableValue(std::move(arguments)));
}

// After the call is started nothing of this object is read, so the rest needs only the reply. A
// null reply gives false, while a value of another type fails the task with TypeError.
QCoro::Task<bool> MethodChannelWindowsWindowPlatform::isMaximized()
{
    auto pending = call(m_channel, QStringLiteral("isMaximized"));
    const EncodableValue reply = co_await pending;
    if (reply.isNull())
        co_return false;
    const bool* flag = reply.get<bool>();
    if (!flag)
        throw TypeError(QStringLiteral("isMaximized answered with a value that is not a boolean"));
    const bool maximized = *flag;
    co_return maximized;
}

QCoro::Task<void> MethodChannelWindowsWindowPlatform::toggleMaximize()
{
    return callIgnoringValue(m_channel, QStringLiteral("toggleMaximize"));
}

QCoro::Task<void> MethodChannelWindowsWindowPlatform::minimize()
{
    return callIgnoringValue(m_channel, QStringLiteral("minimize"));
}

QCoro::Task<void> MethodChannelWindowsWindowPlatform::startDragging()
{
    return callIgnoringValue(m_channel, QStringLiteral("startDragging"));
}

QCoro::Task<void> MethodChannelWindowsWindowPlatform::requestClose()
{
    return callIgnoringValue(m_channel, QStringLiteral("requestClose"));
}

QCoro::Task<void> MethodChannelWindowsWindowPlatform::confirmClose()
{
    return callIgnoringValue(m_channel, QStringLiteral("confirmClose"));
}

void MethodChannelWindowsWindowPlatform::setEventHandler(WindowsWindowEventHandler handler)
{
    // An empty handler is replaced by an empty callback here; wrapped in the lambda below, it
    // would throw on the first host call.
    if (!handler) {
        m_channel->setMethodCallHandler({});
        return;
    }
    m_channel->setMethodCallHandler(
        [handler = std::move(handler)](const engine::MethodCall& hostCall,
                                       std::unique_ptr<engine::MethodResult> result) {
            // The call is only borrowed by reference, so its method name and the force flag are
            // copied into the task before the lambda returns. The task also gets its own copy of
            // the handler, so replacing the handler does not pull it from under a running call.
            runDetached(answerHostCall(handler, hostCall.method, readForceExit(hostCall.arguments), std::move(result)),
                        QStringLiteral("window channel host call"));
        });
}

// Building this fails with the messenger provider's StateError when no override was given;
// WindowTitleBarModel::onAttached() catches that failure.
const Provider<std::shared_ptr<WindowsWindowPlatform>> windowsWindowPlatformProvider(
    QStringLiteral("windowsWindowPlatformProvider"), [](Ref& ref) -> std::shared_ptr<WindowsWindowPlatform> {
        return std::make_shared<MethodChannelWindowsWindowPlatform>(ref.watch(appMessengerProvider));
    });

} // namespace velorune
