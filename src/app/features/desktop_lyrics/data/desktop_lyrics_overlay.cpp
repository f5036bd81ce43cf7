/*
 * Turns each overlay operation into one call on the host channel and each outcome into a value the
 * caller can read. The operations pack their arguments into a map and pass it to invokeStatus,
 * which sorts the reply by kind and hands a reply map to statusFromNativeMap for the last checks.
 * The capability query takes its own path through invokeCapability, where the reason for a failure
 * is dropped. The channel is the only state, and each call holds its own shared_ptr to it, so a
 * pending call does not need the overlay object to stay alive. The providers at the end build the
 * overlay, send its final dispose and ask for the capability.
 */
#include "features/desktop_lyrics/data/desktop_lyrics_overlay.h"

#include "core/async/detached.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "engine/method_channel.h"
#include "features/windows/data/app_messenger_provider.h"

#include <cmath>
#include <exception>
#include <limits>

namespace velorune {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

const QString MethodChannelDesktopLyricsOverlay::kChannelName = QStringLiteral("com.velorune.player/desktop_lyrics");

namespace {

// Built during static initialization; overlayMessagePrefix() reads no other global, so the order
// in which source files are initialized does not matter.
const QString kPrefix = overlayMessagePrefix();

bool blank(const std::optional<QString>& message)
{
    return !message || isBlank(*message);
}

// Picks the 32-bit form when the value fits and the 64-bit form otherwise, so one key can arrive
// in either width: the colour 0x00FFFFFF (16777215) goes as int32, while 0xFFFFFFFF (4294967295)
// is above 2147483647 and goes as int64.
EncodableValue integerValue(qint64 value)
{
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
        return EncodableValue(static_cast<std::int32_t>(value));
    return EncodableValue(static_cast<std::int64_t>(value));
}

void put(EncodableMap& map, const char* key, EncodableValue value)
{
    map.insert_or_assign(EncodableValue(QString::fromLatin1(key)), std::move(value));
}

// Parses the reply, then applies the rules that depend on the method called. A TypeError from the
// parsing passes through to the handlers in invokeStatus.
LyricsOverlayStatus statusFromNativeMap(const EncodableMap& map, const QString& method)
{
    const LyricsOverlayStatus status = LyricsOverlayStatus::fromNativeMap(map);
    // A missing or unknown platform name was already replaced by the host's, so this rejects only
    // a known name of another platform: "windows" in reply to show gives "Desktop lyrics show
    // returned a windows status."
    if (status.platform != kHostOverlayPlatform) {
        return LyricsOverlayStatus::error(kPrefix + method + QStringLiteral(" returned a ") + toName(status.platform)
                                          + QStringLiteral(" status."));
    }
    // For these methods a success means little unless the overlay can draw. Others, such as hide,
    // keep their success even when canDrawOverlays is false.
    const bool mustDraw = method == QLatin1String("getStatus") || method == QLatin1String("requestPermission")
                          || method == QLatin1String("show") || method == QLatin1String("update");
    // Only a success is rewritten. A reply such as permissionDenied goes through unchanged, so
    // callers can still tell it from a plain error.
    if (mustDraw && status.isSuccess() && !status.canDrawOverlays) {
        return LyricsOverlayStatus::error(isBlank(status.message)
                                              ? kPrefix + QStringLiteral("overlay is unavailable.")
                                              : status.message);
    }
    return status;
}

// One call whose reply is a status. Never throws.
QCoro::Task<LyricsOverlayStatus> invokeStatus(std::shared_ptr<engine::MethodChannel> channel, QString method,
                                              EncodableMap arguments = {})
{
    try {
        // With no arguments given this still sends an empty map, not a null value. The parameters
        // are taken by value because the coroutine outlives the call expression that started it.
        auto pending = channel->invoke(method, EncodableValue(std::move(arguments)));
        const MethodResponse response = co_await pending;
        if (response.isNotImplemented()) {
            // The exception is built only for its text and is not thrown.
            const QString message =
                MissingPluginException(method, MethodChannelDesktopLyricsOverlay::kChannelName).message();
            co_return LyricsOverlayStatus::error(
                kPrefix + method + QStringLiteral(" is unavailable: ")
                + (isBlank(message) ? QStringLiteral("the native channel is not registered.") : message));
        }
        // A reply with code "X" and no message reads "Desktop lyrics show failed (X): no native
        // error message was provided."
        if (response.isError()) {
            co_return LyricsOverlayStatus::error(
                kPrefix + method + QStringLiteral(" failed (") + response.errorCode + QStringLiteral("): ")
                + (blank(response.errorMessage) ? QStringLiteral("no native error message was provided.")
                                                  : *response.errorMessage));
        }
        const EncodableMap* map = response.value.get<EncodableMap>();
        if (!map)
            co_return LyricsOverlayStatus::error(kPrefix + method + QStringLiteral(" returned an invalid status."));
        // Must stay inside the try, since a "state" that is a number, for instance, makes the
        // parsing throw.
        const LyricsOverlayStatus status = statusFromNativeMap(*map, method);
        co_return status;
    } catch (const std::exception& error) {
        co_return LyricsOverlayStatus::error(kPrefix + method + QStringLiteral(" failed unexpectedly: ")
                                             + describeException(error));
    } catch (...) {
        // Catches what does not derive from std::exception, where there is no object to describe.
        // Both handlers only co_return, because C++ forbids co_await inside a handler.
        co_return LyricsOverlayStatus::error(kPrefix + method
                                             + QStringLiteral(" failed unexpectedly: unknown failure"));
    }
}

// An absent key, a null and a value of another type all count as false, so a flag is set only by a
// real boolean true.
bool isTrue(const EncodableMap& map, const char* key)
{
    const auto found = map.find(EncodableValue(QString::fromLatin1(key)));
    const bool* flag = found == map.end() ? nullptr : found->second.get<bool>();
    return flag && *flag;
}

// Stricter than the status path: one invalid part discards the whole reply instead of being filled
// in with a default.
QCoro::Task<LyricsOverlayCapability> invokeCapability(std::shared_ptr<engine::MethodChannel> channel)
{
    try {
        auto pending = channel->invoke(QStringLiteral("getCapability"));
        const MethodResponse response = co_await pending;
        if (!response.isSuccess())
            co_return LyricsOverlayCapability::unavailable();
        const EncodableMap* map = response.value.get<EncodableMap>();
        if (!map)
            co_return LyricsOverlayCapability::unavailable();
        // A missing platform is not taken to be the host's here, unlike in
        // LyricsOverlayStatus::fromNativeMap; the reply has to name it.
        const auto platform = map->find(EncodableValue(QStringLiteral("platform")));
        const QString* platformName = platform == map->end() ? nullptr : platform->second.get<QString>();
        if (!platformName || *platformName != toName(kHostOverlayPlatform))
            co_return LyricsOverlayCapability::unavailable();
        // Notes are text or nothing; anything else makes the reply invalid.
        const auto notes = map->find(EncodableValue(QStringLiteral("notes")));
        if (notes != map->end() && !notes->second.isNull() && !notes->second.is<QString>())
            co_return LyricsOverlayCapability::unavailable();
        LyricsOverlayCapability capability;
        capability.platform = kHostOverlayPlatform;
        capability.supportsSystemOverlay = isTrue(*map, "supportsSystemOverlay");
        capability.supportsTransparentWindow = isTrue(*map, "supportsTransparentWindow");
        capability.supportsClickThrough = isTrue(*map, "supportsClickThrough");
        capability.supportsLockPosition = isTrue(*map, "supportsLockPosition");
        capability.requiresRuntimePermission = isTrue(*map, "requiresRuntimePermission");
        if (notes != map->end() && notes->second.is<QString>())
            capability.notes = *notes->second.get<QString>();
        co_return capability;
    } catch (...) {
        co_return LyricsOverlayCapability::unavailable();
    }
}

// Wraps a status that is already known in a task, so configure can reject a value without being a
// coroutine itself.
QCoro::Task<LyricsOverlayStatus> ready(LyricsOverlayStatus status)
{
    co_return status;
}

} // namespace

// The messenger is passed on as a raw pointer and is not owned here.
MethodChannelDesktopLyricsOverlay::MethodChannelDesktopLyricsOverlay(engine::BinaryMessenger* messenger)
    : m_channel(std::make_shared<engine::MethodChannel>(messenger, kChannelName))
{
}

MethodChannelDesktopLyricsOverlay::~MethodChannelDesktopLyricsOverlay() = default;

// The checks run during the call itself, not when the task is awaited, and the first one that
// fails decides the message.
QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::configure(double backgroundOpacity,
                                                                              qint64 textColor, double fontSize,
                                                                              LyricsTextAlignment textAlignment,
                                                                              bool resetPosition)
{
    // The isfinite test is needed for NaN, which compares false with both bounds and would
    // otherwise pass. Both 0 and 1 are accepted.
    if (!std::isfinite(backgroundOpacity) || backgroundOpacity < 0 || backgroundOpacity > 1)
        return ready(LyricsOverlayStatus::error(QStringLiteral("backgroundOpacity must be between 0 and 1.")));
    // The value is held in 64 bits because the upper half of the ARGB range does not fit a signed
    // 32-bit integer; 4294967296 is the first value rejected at the top.
    if (textColor < 0 || textColor > 0xFFFFFFFFLL) {
        return ready(LyricsOverlayStatus::error(
            QStringLiteral("textColor must be an ARGB value between 0x00000000 and 0xFFFFFFFF.")));
    }
    if (!std::isfinite(fontSize) || fontSize < 14 || fontSize > 36)
        return ready(LyricsOverlayStatus::error(QStringLiteral("fontSize must be between 14 and 36.")));
    EncodableMap arguments;
    put(arguments, "backgroundOpacity", EncodableValue(backgroundOpacity));
    put(arguments, "textColor", integerValue(textColor));
    put(arguments, "fontSize", EncodableValue(fontSize));
    put(arguments, "textAlignment", EncodableValue(toName(textAlignment)));
    put(arguments, "resetPosition", EncodableValue(resetPosition));
    return invokeStatus(m_channel, QStringLiteral("configure"), std::move(arguments));
}

QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::show(QString text)
{
    EncodableMap arguments;
    put(arguments, "text", EncodableValue(text));
    return invokeStatus(m_channel, QStringLiteral("show"), std::move(arguments));
}

QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::update(QString text)
{
    EncodableMap arguments;
    put(arguments, "text", EncodableValue(text));
    return invokeStatus(m_channel, QStringLiteral("update"), std::move(arguments));
}

// Sends the frame as it was given, with no range check like those in configure, so the caller has
// to keep the index order and progress ranges the host expects.
QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::updateWordByWord(DesktopLyricsWordFrame frame)
{
    EncodableMap arguments;
    put(arguments, "text", EncodableValue(frame.text));
    put(arguments, "secondaryText", EncodableValue(frame.secondaryText));
    put(arguments, "baseColor", integerValue(frame.baseColor));
    put(arguments, "wordColor", integerValue(frame.wordColor));
    put(arguments, "progress", EncodableValue(frame.progress));
    put(arguments, "leftToRightFill", EncodableValue(frame.leftToRightFill));
    put(arguments, "completedTextEnd", integerValue(frame.completedTextEnd));
    put(arguments, "activeTextStart", integerValue(frame.activeTextStart));
    put(arguments, "activeTextEnd", integerValue(frame.activeTextEnd));
    put(arguments, "activeProgress", EncodableValue(frame.activeProgress));
    return invokeStatus(m_channel, QStringLiteral("updateWordByWord"), std::move(arguments));
}

QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::hide()
{
    return invokeStatus(m_channel, QStringLiteral("hide"));
}

// Only tells the host; the channel stays in place on this side.
QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::dispose()
{
    return invokeStatus(m_channel, QStringLiteral("dispose"));
}

QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::setLocked(bool locked)
{
    EncodableMap arguments;
    put(arguments, "locked", EncodableValue(locked));
    return invokeStatus(m_channel, QStringLiteral("setLocked"), std::move(arguments));
}

QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::getStatus()
{
    return invokeStatus(m_channel, QStringLiteral("getStatus"));
}

QCoro::Task<LyricsOverlayStatus> MethodChannelDesktopLyricsOverlay::requestPermission()
{
    return invokeStatus(m_channel, QStringLiteral("requestPermission"));
}

QCoro::Task<LyricsOverlayCapability> MethodChannelDesktopLyricsOverlay::getCapability()
{
    return invokeCapability(m_channel);
}

const Provider<std::shared_ptr<DesktopLyricsOverlay>> desktopLyricsOverlayProvider(
    QStringLiteral("desktopLyricsOverlayProvider"), [](Ref& ref) -> std::shared_ptr<DesktopLyricsOverlay> {
        auto overlay = std::make_shared<MethodChannelDesktopLyricsOverlay>(ref.watch(appMessengerProvider));
        // The callback holds its own shared_ptr, so the overlay still exists when the provider is
        // disposed.
        ref.onDispose([overlay] {
            runDetached(
                [](std::shared_ptr<DesktopLyricsOverlay> held) -> QCoro::Task<void> {
                    // The overlay comes in as a parameter, not a capture: parameters are copied
                    // into the coroutine frame, while captures live in the lambda object, which is
                    // a temporary here and may be gone when the coroutine resumes.
                    auto disposing = held->dispose();
                    co_await disposing;
                }(overlay),
                QStringLiteral("desktop lyrics overlay dispose"));
        });
        return overlay;
    });

const FutureProvider<LyricsOverlayCapability> desktopLyricsCapabilityProvider(
    QStringLiteral("desktopLyricsCapabilityProvider"), [](Ref& ref) -> QCoro::Task<LyricsOverlayCapability> {
        std::shared_ptr<DesktopLyricsOverlay> overlay;
        try {
            // Uses read and not watch, so a rebuilt overlay does not cause the capability to be
            // asked for again.
            overlay = ref.read(desktopLyricsOverlayProvider);
        } catch (...) {
            // No engine messenger: no host to ask.
            co_return LyricsOverlayCapability::unavailable();
        }
        auto asking = overlay->getCapability();
        co_return co_await asking;
    });

} // namespace velorune
