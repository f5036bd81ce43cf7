/*
 * Turns method calls on the desktop lyrics channel into calls on a LyricsOverlay and answers with
 * a map that describes the overlay afterwards. A call enters through the handler set in the
 * constructor, and the read helpers check its arguments by type and range before the overlay sees
 * them. replySuccess and replyFailure then update m_state and send the status map, which joins
 * that remembered word with values asked from the overlay at that moment. The handler holds a
 * plain pointer to the channel object, so it has to be removed before the object goes.
 */
#include "host/desktop_lyrics_channel.h"

#include "engine/binary_messenger.h"
#include "host/lyrics_overlay.h"

#include <cmath>
#include <limits>
#include <optional>

namespace velorune::host {

using engine::EncodableMap;
using engine::EncodableValue;

const QString DesktopLyricsChannel::kChannelName = QStringLiteral("com.velorune.player/desktop_lyrics");

namespace {

const QString kPlatform = QStringLiteral("linux");

// Gives null both when there is no argument map and when the key is absent, so the readers treat
// the two alike. The pointer refers into the call's own map and is good only while that map lives.
const EncodableValue* findArgument(const EncodableMap* arguments, const char* key)
{
    if (!arguments)
        return nullptr;
    const auto found = arguments->find(EncodableValue(QString::fromLatin1(key)));
    return found == arguments->end() ? nullptr : &found->second;
}

// Callers must test the optional before its content, since a false that was sent is a valid answer
// and differs from nothing.
std::optional<bool> readBool(const EncodableMap* arguments, const char* key)
{
    const EncodableValue* value = findArgument(arguments, key);
    const bool* flag = value ? value->get<bool>() : nullptr;
    return flag ? std::optional<bool>(*flag) : std::nullopt;
}

// A floating-point value (an integer is refused), finite, within the range.
std::optional<double> readDouble(const EncodableMap* arguments, const char* key, double low, double high)
{
    const EncodableValue* value = findArgument(arguments, key);
    const double* number = value ? value->get<double>() : nullptr;
    // NaN compares false against both bounds, so without the finite test it would get through.
    // Both ends are allowed: with a range of 14 to 36, 36.0 passes and 36.5 does not.
    if (!number || !std::isfinite(*number) || *number < low || *number > high)
        return std::nullopt;
    return *number;
}

// An integer within 0..4294967295: a negative 32-bit value is not read as its unsigned bits.
std::optional<quint32> readColor(const EncodableMap* arguments, const char* key)
{
    const EncodableValue* value = findArgument(arguments, key);
    std::optional<std::int64_t> number;
    // An integer may arrive as a 32-bit or a 64-bit value, so both are tried. Opaque black,
    // 0xFF000000 or 4278190080, lies above the signed 32-bit maximum of 2147483647 and needs the
    // 64-bit kind.
    if (const auto* small = value ? value->get<std::int32_t>() : nullptr)
        number = *small;
    else if (const auto* large = value ? value->get<std::int64_t>() : nullptr)
        number = *large;
    if (!number || *number < 0 || *number > std::int64_t(0xFFFFFFFFu))
        return std::nullopt;
    return quint32(*number);
}

std::optional<int> readIndex(const EncodableMap* arguments, const char* key)
{
    const EncodableValue* value = findArgument(arguments, key);
    std::optional<std::int64_t> number;
    if (const auto* small = value ? value->get<std::int32_t>() : nullptr)
        number = *small;
    else if (const auto* large = value ? value->get<std::int64_t>() : nullptr)
        number = *large;
    // The upper limit keeps the narrowing to int below lossless: 2147483647 is accepted, while
    // 2147483648 is refused rather than wrapped.
    if (!number || *number < 0 || *number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return int(*number);
}

// The codec has already refused text that is not UTF-8.
std::optional<QString> readText(const EncodableMap* arguments, const char* key)
{
    const EncodableValue* value = findArgument(arguments, key);
    const QString* text = value ? value->get<QString>() : nullptr;
    return text ? std::optional<QString>(*text) : std::nullopt;
}

// Words are matched exactly, case included, so "left" is accepted and "Left" is not. There is no
// default: an unknown word gives nothing, just as a missing one does.
std::optional<LyricsAlignment> readAlignment(const EncodableMap* arguments)
{
    const std::optional<QString> word = readText(arguments, "textAlignment");
    if (!word)
        return std::nullopt;
    if (*word == QLatin1String("left"))
        return LyricsAlignment::Left;
    if (*word == QLatin1String("center"))
        return LyricsAlignment::Center;
    if (*word == QLatin1String("right"))
        return LyricsAlignment::Right;
    if (*word == QLatin1String("split"))
        return LyricsAlignment::Split;
    return std::nullopt;
}

// Every value of a word-by-word frame, checked; nothing when one is wrong.
std::optional<WordByWordFrame> readWordByWordFrame(const EncodableMap* arguments)
{
    const std::optional<QString> text = readText(arguments, "text");
    // This is the one optional field. It starts as an empty string that counts as present, and
    // stays so when the key is absent. A key that is there but holds no text turns it into
    // nothing, which fails the whole frame.
    std::optional<QString> secondary = QString();
    if (findArgument(arguments, "secondaryText"))
        secondary = readText(arguments, "secondaryText");
    const std::optional<quint32> base = readColor(arguments, "baseColor");
    const std::optional<quint32> word = readColor(arguments, "wordColor");
    const std::optional<double> progress = readDouble(arguments, "progress", 0, 1);
    const std::optional<int> completed = readIndex(arguments, "completedTextEnd");
    const std::optional<int> start = readIndex(arguments, "activeTextStart");
    const std::optional<int> end = readIndex(arguments, "activeTextEnd");
    const std::optional<double> active = readDouble(arguments, "activeProgress", 0, 1);
    const std::optional<bool> leftToRight = readBool(arguments, "leftToRightFill");
    // These tests ask whether a value was read, not what it is, so a progress of 0, an index of 0
    // or a false fill direction is accepted.
    if (!text || !secondary || !base || !word || !progress || !completed || !start || !end || !active
        || !leftToRight)
        return std::nullopt;
    // The positions must run in order, with equal ones allowed: 4, 4, 9 passes, while 5, 4, 9 is
    // refused because the completed part would reach into the active one.
    if (*completed > *start || *start > *end)
        return std::nullopt;
    WordByWordFrame frame;
    frame.text = *text;
    frame.secondaryText = *secondary;
    frame.baseColor = *base;
    frame.wordColor = *word;
    frame.progress = *progress;
    frame.completedTextEnd = *completed;
    frame.activeTextStart = *start;
    frame.activeTextEnd = *end;
    frame.activeProgress = *active;
    frame.leftToRightFill = *leftToRight;
    return frame;
}

void put(EncodableMap& map, const char* key, EncodableValue value)
{
    map.insert_or_assign(EncodableValue(QString::fromLatin1(key)), std::move(value));
}

} // namespace

// Takes ownership of the overlay, which must not be null, as the other methods use it unchecked. A
// getStatus sent before anything else reports the starting state set here.
DesktopLyricsChannel::DesktopLyricsChannel(engine::BinaryMessenger* messenger, std::unique_ptr<LyricsOverlay> overlay)
    : m_channel(messenger, kChannelName)
    , m_overlay(std::move(overlay))
    , m_state(QStringLiteral("permissionGranted"))
{
    m_channel.setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            handleMethodCall(call, std::move(result));
        });
}

DesktopLyricsChannel::~DesktopLyricsChannel()
{
    // The handler comes off first, because it captures this object and could otherwise still bring
    // a call to an overlay that is being torn down.
    m_channel.setMethodCallHandler({});
    m_overlay->destroyOverlay();
}

// "state" is the word kept from an earlier reply, while readiness, visibility and lock are asked
// from the overlay each time. The two can differ: after a show and then a refused configure,
// "state" is "error" though the lyrics may still be visible.
EncodableValue DesktopLyricsChannel::buildStatusMap(const QString& message) const
{
    EncodableMap map;
    put(map, "platform", kPlatform);
    put(map, "state", m_state);
    put(map, "canDrawOverlays", m_overlay->isRendererReady());
    put(map, "isVisible", m_overlay->isVisible());
    put(map, "isLocked", m_overlay->isLocked());
    put(map, "message", message);
    return EncodableValue(std::move(map));
}

// Each window ability needs a ready renderer as well as the overlay's own support flag, so they
// all read false until the renderer is ready. The notes then carry the overlay's last error in
// place of its support notes.
EncodableValue DesktopLyricsChannel::buildCapabilityMap() const
{
    const bool ready = m_overlay->isRendererReady();
    const LyricsOverlaySupport support = m_overlay->support();
    EncodableMap map;
    put(map, "platform", kPlatform);
    put(map, "supportsSystemOverlay", ready && support.keepsOnTop);
    put(map, "supportsTransparentWindow", ready && support.transparent);
    put(map, "supportsClickThrough", ready && support.clickThrough);
    // A locked overlay stays put because clicks pass through it.
    put(map, "supportsLockPosition", ready && support.clickThrough);
    put(map, "requiresRuntimePermission", false);
    put(map, "supportsDrag", ready && support.drag);
    put(map, "isLocked", m_overlay->isLocked());
    put(map, "notes", ready ? support.notes : m_overlay->lastError());
    return EncodableValue(std::move(map));
}

// An empty state means that the present one is kept, so a query does not wipe out what an earlier
// action reported. The state is set before the map is built because buildStatusMap reads it.
void DesktopLyricsChannel::replySuccess(engine::MethodResult& result, const QString& state, const QString& message)
{
    if (!state.isEmpty())
        m_state = state;
    result.success(buildStatusMap(message));
}

// The failure goes out through success(), so the application receives a map rather than a channel
// error. The "error" state then lasts until a reply brings a new word: getStatus and setLocked
// leave it in place.
void DesktopLyricsChannel::replyFailure(engine::MethodResult& result, const QString& message)
{
    m_state = QStringLiteral("error");
    result.success(buildStatusMap(message.isEmpty() ? QStringLiteral("Unknown desktop lyrics overlay error.")
                                                    : message));
}

// Each branch answers the result once and returns. An action runs before its reply is built, so
// the map shows the overlay as the action left it.
void DesktopLyricsChannel::handleMethodCall(const engine::MethodCall& call,
                                            std::unique_ptr<engine::MethodResult> result)
{
    const QString& method = call.method;
    // Null when the arguments are not a map. That alone is no error: hide and dispose need none,
    // and for the other methods the read helpers report the value as missing.
    const EncodableMap* arguments = call.arguments.get<EncodableMap>();
    const QString unchanged;

    if (method == QLatin1String("getCapability"))
        return result->success(buildCapabilityMap());
    if (method == QLatin1String("getStatus")) {
        return replySuccess(*result, unchanged,
                            m_overlay->isRendererReady() ? QStringLiteral("Desktop lyrics overlay is ready.")
                                                         : m_overlay->lastError());
    }
    if (method == QLatin1String("requestPermission")) {
        if (!m_overlay->isRendererReady())
            return replyFailure(*result, m_overlay->lastError());
        return replySuccess(*result, QStringLiteral("permissionGranted"),
                            QStringLiteral("The desktop lyrics overlay does not require permission."));
    }
    if (method == QLatin1String("configure")) {
        // All five values are read before the overlay is called, so a bad one leaves its
        // configuration as it was. Checking stops at the first failure: if both the opacity and
        // the font size are bad, only the opacity is named.
        const std::optional<double> opacity = readDouble(arguments, "backgroundOpacity", 0, 1);
        if (!opacity)
            return replyFailure(*result, QStringLiteral("The backgroundOpacity argument must be between 0 and 1."));
        const std::optional<quint32> color = readColor(arguments, "textColor");
        if (!color)
            return replyFailure(*result, QStringLiteral("The textColor argument must be a valid ARGB value."));
        const std::optional<double> fontSize = readDouble(arguments, "fontSize", 14, 36);
        if (!fontSize)
            return replyFailure(*result, QStringLiteral("The fontSize argument must be between 14 and 36."));
        const std::optional<LyricsAlignment> alignment = readAlignment(arguments);
        if (!alignment) {
            return replyFailure(*result,
                                QStringLiteral("The textAlignment argument must be left, center, right, or split."));
        }
        const std::optional<bool> resetPosition = readBool(arguments, "resetPosition");
        if (!resetPosition)
            return replyFailure(*result, QStringLiteral("The resetPosition argument is missing or invalid."));
        if (!m_overlay->configure(*opacity, *color, *fontSize, *alignment, *resetPosition))
            return replyFailure(*result, m_overlay->lastError());
        return replySuccess(*result, QStringLiteral("updated"),
                            QStringLiteral("Desktop lyrics configuration was updated."));
    }
    if (method == QLatin1String("show") || method == QLatin1String("update")) {
        const std::optional<QString> text = readText(arguments, "text");
        if (!text)
            return replyFailure(*result, QStringLiteral("The lyrics text argument is missing or invalid."));
        const bool showing = method == QLatin1String("show");
        // show and update take the same text and differ in the overlay call made and in the state
        // word reported after it.
        if (!(showing ? m_overlay->show(*text) : m_overlay->update(*text)))
            return replyFailure(*result, m_overlay->lastError());
        return showing ? replySuccess(*result, QStringLiteral("visible"), QStringLiteral("Lyrics overlay shown."))
                       : replySuccess(*result, QStringLiteral("updated"), QStringLiteral("Lyrics overlay updated."));
    }
    if (method == QLatin1String("updateWordByWord")) {
        const std::optional<WordByWordFrame> frame = readWordByWordFrame(arguments);
        if (!frame)
            return replyFailure(*result, QStringLiteral("The word-by-word lyrics arguments are invalid."));
        if (!m_overlay->updateWordByWord(*frame))
            return replyFailure(*result, m_overlay->lastError());
        return replySuccess(*result, QStringLiteral("updated"),
                            QStringLiteral("Desktop lyrics word progress was updated."));
    }
    if (method == QLatin1String("hide")) {
        m_overlay->hide();
        return replySuccess(*result, QStringLiteral("hidden"), QStringLiteral("Lyrics overlay hidden."));
    }
    if (method == QLatin1String("dispose")) {
        // The channel keeps its handler after this, so later calls still arrive, and the
        // destructor calls destroyOverlay again. That function has to bear being called more than
        // once.
        m_overlay->destroyOverlay();
        return replySuccess(*result, QStringLiteral("disposed"), QStringLiteral("Lyrics overlay resources released."));
    }
    if (method == QLatin1String("setLocked")) {
        const std::optional<bool> locked = readBool(arguments, "locked");
        if (!locked)
            return replyFailure(*result, QStringLiteral("The locked argument is missing or invalid."));
        // The lock is not stored here: "isLocked" in the reply is read back from the overlay. The
        // state word is kept, so locking just after a successful show still reports "visible".
        m_overlay->setLocked(*locked);
        return replySuccess(*result, unchanged,
                            *locked ? QStringLiteral("Lyrics overlay locked with click-through enabled.")
                                    : QStringLiteral("Lyrics overlay unlocked and draggable."));
    }
    // Only a name that no branch matched gets here; a known method with bad arguments has already
    // been answered with a failure map.
    result->notImplemented();
}

} // namespace velorune::host
