/*
 * Translates between method calls on the window channel and the host window. Calls from the
 * application have their arguments checked first, and the window is touched only when all of them
 * are valid; otherwise the call gets an invalid_arguments error. In the other direction, the
 * window's close requests and most tray commands become events sent to the application. The window
 * is borrowed: it must outlive the channel, whose destructor still uses it.
 */
#include "host/window_channel.h"

#include "engine/binary_messenger.h"

#include <limits>
#include <optional>

namespace velorune::host {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

const QString WindowChannel::kChannelName = QStringLiteral("com.velorune.player/windows_window");

namespace {

const QString kInvalidArguments = QStringLiteral("invalid_arguments");

// The value under the key; a key present with a null value counts as present.
const EncodableValue* findArgument(const EncodableMap* arguments, const QString& key)
{
    // Null when the call's arguments were not a map; every key then counts as absent.
    if (!arguments)
        return nullptr;
    const auto found = arguments->find(EncodableValue(key));
    return found == arguments->end() ? nullptr : &found->second;
}

// An absent key, a null value and a value of another type all give nothing, so a caller needs only
// one check to reject them.
std::optional<bool> readBool(const EncodableMap* arguments, const QString& key)
{
    const EncodableValue* value = findArgument(arguments, key);
    const bool* flag = value ? value->get<bool>() : nullptr;
    return flag ? std::optional<bool>(*flag) : std::nullopt;
}

// A 32-bit integer, or a 64-bit one that fits 32 bits; never a floating-point number.
std::optional<std::int32_t> readInt32(const EncodableValue& value)
{
    if (const auto* small = value.get<std::int32_t>())
        return *small;
    // A 64-bit 2147483647 is accepted, while 2147483648 gives nothing instead of wrapping to a
    // negative number.
    if (const auto* large = value.get<std::int64_t>()) {
        if (*large >= std::numeric_limits<std::int32_t>::min() && *large <= std::numeric_limits<std::int32_t>::max())
            return std::int32_t(*large);
    }
    return std::nullopt;
}

// [left, top, right, bottom] with right >= left and bottom >= top.
std::optional<HitRect> readRect(const EncodableMap* arguments, const QString& key)
{
    const EncodableValue* value = findArgument(arguments, key);
    const EncodableList* list = value ? value->get<EncodableList>() : nullptr;
    // A shorter or longer list is refused, which also keeps the four reads below in range.
    if (!list || list->size() != 4)
        return std::nullopt;
    std::int32_t edges[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::optional<std::int32_t> edge = readInt32(list->at(i));
        if (!edge)
            return std::nullopt;
        edges[i] = *edge;
    }
    const HitRect rect{edges[0], edges[1], edges[2], edges[3]};
    // Equal edges pass, so a control without area can be stated: [10, 0, 10, 40] is accepted, [10,
    // 0, 9, 40] is not.
    if (rect.right < rect.left || rect.bottom < rect.top)
        return std::nullopt;
    return rect;
}

// Absent: 0. Present: an integer from 0 to 2147483647, else nothing.
std::optional<std::uint64_t> readVersion(const EncodableMap* arguments)
{
    const EncodableValue* value = findArgument(arguments, QStringLiteral("version"));
    // Only a missing key means 0. A key present with a null value goes on to readInt32, finds no
    // integer there and is refused.
    if (!value)
        return 0;
    const std::optional<std::int32_t> version = readInt32(*value);
    if (!version || *version < 0)
        return std::nullopt;
    return std::uint64_t(*version);
}

void replyInvalidArguments(engine::MethodResult& result, const QString& message)
{
    result.error(kInvalidArguments, message);
}

} // namespace

// Both handlers and the channel's own capture this object, so the destructor has to take them out
// again. The tray icon is added last, when its commands already have a receiver.
WindowChannel::WindowChannel(engine::BinaryMessenger* messenger, HostWindow* window)
    : m_channel(messenger, kChannelName)
    , m_window(window)
{
    m_channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            handleMethodCall(call, std::move(result));
        });
    m_window->setCloseRequestHandler([this](bool forceExit) { sendCloseRequested(forceExit); });
    m_window->setTrayCommandHandler([this](TrayCommand command) { handleTrayCommand(command); });
    m_window->addTrayIcon();
}

WindowChannel::~WindowChannel()
{
    // The tray icon stays until the window goes.
    m_channel.setMethodCallHandler({});
    // These callbacks point at this object and the window lives on, so a close request or tray
    // choice after this point must not reach them.
    m_window->setCloseRequestHandler({});
    m_window->setTrayCommandHandler({});
}

// Every event carries the same one-key map; the tray choices other than Exit send false in it.
void WindowChannel::sendEvent(const QString& event, bool forceExit)
{
    EncodableMap arguments;
    arguments.emplace(EncodableValue(QStringLiteral("forceExit")), EncodableValue(forceExit));
    m_channel.invokeMethod(event, EncodableValue(std::move(arguments)));
}

void WindowChannel::sendCloseRequested(bool forceExit)
{
    sendEvent(QStringLiteral("closeRequested"), forceExit);
}

// Owns the result and answers it exactly once on each path: success, invalid arguments or not
// implemented. Methods are matched by exact name, and those that take no arguments ignore whatever
// was sent.
void WindowChannel::handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result)
{
    const QString& method = call.method;
    // Null when the arguments are not a map; the readers accept that and report the values as
    // missing.
    const EncodableMap* arguments = call.arguments.get<EncodableMap>();

    if (method == QLatin1String("setCloseToTray")) {
        const std::optional<bool> enabled = readBool(arguments, QStringLiteral("enabled"));
        if (!enabled)
            return replyInvalidArguments(*result, QStringLiteral("enabled must be a bool."));
        m_window->setCloseToTray(*enabled);
        return result->success();
    }
    if (method == QLatin1String("setWindowTheme")) {
        const std::optional<bool> dark = readBool(arguments, QStringLiteral("dark"));
        if (!dark)
            return replyInvalidArguments(*result, QStringLiteral("dark must be a bool."));
        m_window->setWindowTheme(*dark);
        return result->success();
    }
    if (method == QLatin1String("setPlaybackState")) {
        const std::optional<bool> playing = readBool(arguments, QStringLiteral("isPlaying"));
        if (!playing)
            return replyInvalidArguments(*result, QStringLiteral("isPlaying must be a bool."));
        m_window->setPlaybackState(*playing);
        return result->success();
    }
    if (method == QLatin1String("setDesktopLyricsState")) {
        const std::optional<bool> enabled = readBool(arguments, QStringLiteral("enabled"));
        const std::optional<bool> locked = readBool(arguments, QStringLiteral("locked"));
        // Both values are read before the window is told, so a call with only one valid flag
        // changes neither.
        if (!enabled || !locked)
            return replyInvalidArguments(*result, QStringLiteral("enabled and locked must be bools."));
        m_window->setDesktopLyricsState(*enabled, *locked);
        return result->success();
    }
    if (method == QLatin1String("setHitTestBounds")) {
        // Filled locally and handed over only after all four rectangles and the version have
        // passed, so a bad call leaves the window's earlier bounds in place.
        HitTestBounds bounds;
        const QString keys[] = {QStringLiteral("titleBar"), QStringLiteral("maximize"), QStringLiteral("minimize"),
                                QStringLiteral("close")};
        // Must keep the order of the keys above: the loop pairs them by index, so the rectangle
        // under "maximize", index 1, lands in bounds.maximize.
        HitRect* targets[] = {&bounds.titleBar, &bounds.maximize, &bounds.minimize, &bounds.close};
        for (int i = 0; i < 4; ++i) {
            const std::optional<HitRect> rect = readRect(arguments, keys[i]);
            if (!rect)
                return replyInvalidArguments(*result, QStringLiteral("window hit test bounds are invalid."));
            *targets[i] = *rect;
        }
        const std::optional<std::uint64_t> version = readVersion(arguments);
        if (!version)
            return replyInvalidArguments(*result, QStringLiteral("version must be a non-negative integer."));
        // An outdated version is ignored by the window, and still succeeds.
        m_window->setHitTestBounds(bounds, *version);
        return result->success();
    }
    if (method == QLatin1String("minimize")) {
        m_window->minimize();
        return result->success();
    }
    if (method == QLatin1String("toggleMaximize")) {
        m_window->toggleMaximize();
        return result->success();
    }
    // The one method here whose success carries a value.
    if (method == QLatin1String("isMaximized"))
        return result->success(EncodableValue(m_window->isMaximized()));
    if (method == QLatin1String("startDragging")) {
        // The window manager's move runs on its own; it ends with the button.
        m_window->startDragging();
        return result->success();
    }
    if (method == QLatin1String("requestClose")) {
        m_window->requestClose();
        return result->success();
    }
    if (method == QLatin1String("showWindow")) {
        m_window->showAndFocus();
        return result->success();
    }
    if (method == QLatin1String("confirmClose")) {
        // Answered before the window goes, so the application's call ends.
        result->success();
        m_window->confirmClose();
        return;
    }
    // A name that matched nothing above is reported as not implemented, which the caller can tell
    // apart from bad arguments.
    result->notImplemented();
}

// Show acts on the window directly, so it needs nothing from the application. The other commands
// change nothing here: they are sent on as events, and the application decides what follows.
void WindowChannel::handleTrayCommand(TrayCommand command)
{
    switch (command) {
    case TrayCommand::Show:
        m_window->showAndFocus();
        return;
    case TrayCommand::PlayPause:
        return sendEvent(QStringLiteral("trayPlayPause"), false);
    case TrayCommand::Previous:
        return sendEvent(QStringLiteral("trayPrevious"), false);
    case TrayCommand::Next:
        return sendEvent(QStringLiteral("trayNext"), false);
    case TrayCommand::ToggleDesktopLyrics:
        return sendEvent(QStringLiteral("trayToggleDesktopLyrics"), false);
    case TrayCommand::ToggleDesktopLyricsLock:
        return sendEvent(QStringLiteral("trayToggleDesktopLyricsLock"), false);
    // Sent as closeRequested with forceExit true, the same event the window's own close requests
    // use, so the application handles both in one place.
    case TrayCommand::Exit:
        // Whatever close-to-tray and a pending close say.
        return sendCloseRequested(true);
    }
}

} // namespace velorune::host
