/*
 * Translates the overlay's enums to and from their channel names and builds a status from a reply
 * map. The name tables serve both directions by position, so their order is tied to the enums.
 * Reading a reply is strict about the type of its text entries but lenient about everything else:
 * unknown names and missing entries get defaults, and unusable flags become false.
 */
#include "features/desktop_lyrics/domain/lyrics_overlay_status.h"

#include "core/util/errors.h"

#include <array>

namespace velorune {

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// Indexed by the enum's numeric value, so a new enumerator needs its name at the same position.
// For example linuxDesktop is 3 and gives "linux".
const std::array<const char*, 4> kPlatformNames{"windows", "android", "unsupported", "linux"};
const std::array<const char*, 11> kStateNames{
    "unsupported", "permissionGranted", "permissionDenied", "permissionRequestOpened",
    "notificationPermissionDenied", "showRequested", "visible", "updated", "hidden", "disposed", "error"};
const std::array<const char*, 4> kAlignmentNames{"left", "center", "right", "split"};

// The pointer refers into the map and is valid only while that entry exists.
const EncodableValue* entry(const EncodableMap& map, const char* key)
{
    const auto found = map.find(EncodableValue(QString::fromLatin1(key)));
    return found == map.end() ? nullptr : &found->second;
}

// Text or absent; anything else makes the reply invalid.
std::optional<QString> optionalText(const EncodableMap& map, const char* key)
{
    const EncodableValue* value = entry(map, key);
    if (!value || value->isNull())
        return std::nullopt;
    if (const QString* text = value->get<QString>())
        return *text;
    throw TypeError(QStringLiteral("The overlay status entry \"%1\" is not text.").arg(QLatin1String(key)));
}

bool isTrue(const EncodableMap& map, const char* key)
{
    const EncodableValue* value = entry(map, key);
    const bool* flag = value ? value->get<bool>() : nullptr;
    return flag && *flag;
}

// The match is exact and case-sensitive, so "Linux" gives -1, which the callers turn into an empty
// optional.
template<std::size_t N>
int indexOfName(const std::array<const char*, N>& names, const QString& name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return int(i);
    }
    return -1;
}

} // namespace

QString toName(LyricsOverlayPlatform value)
{
    return QString::fromLatin1(kPlatformNames[std::size_t(value)]);
}

QString overlayMessagePrefix(LyricsOverlayPlatform host)
{
    return host == LyricsOverlayPlatform::windows ? QStringLiteral("Windows desktop lyrics ")
                                                  : QStringLiteral("Desktop lyrics ");
}

QString toName(LyricsOverlayState value)
{
    return QString::fromLatin1(kStateNames[std::size_t(value)]);
}

QString toName(LyricsTextAlignment value)
{
    return QString::fromLatin1(kAlignmentNames[std::size_t(value)]);
}

QString toText(LyricsOverlayState value)
{
    return QStringLiteral("LyricsOverlayState.") + toName(value);
}

std::optional<LyricsOverlayPlatform> lyricsOverlayPlatformFromName(const QString& name)
{
    const int index = indexOfName(kPlatformNames, name);
    return index < 0 ? std::nullopt : std::optional(LyricsOverlayPlatform(index));
}

std::optional<LyricsOverlayState> lyricsOverlayStateFromName(const QString& name)
{
    const int index = indexOfName(kStateNames, name);
    return index < 0 ? std::nullopt : std::optional(LyricsOverlayState(index));
}

// States not listed count as success, including hidden, disposed and permissionRequestOpened. A
// new failure state has to be added here.
bool LyricsOverlayStatus::isSuccess() const
{
    switch (state) {
    case LyricsOverlayState::error:
    case LyricsOverlayState::permissionDenied:
    case LyricsOverlayState::notificationPermissionDenied:
    case LyricsOverlayState::unsupported:
        return false;
    default:
        return true;
    }
}

// The state is not set because a default-constructed status already has error.
LyricsOverlayStatus LyricsOverlayStatus::error(const QString& message)
{
    LyricsOverlayStatus status;
    status.message = message;
    return status;
}

LyricsOverlayStatus LyricsOverlayStatus::fromNativeMap(const EncodableMap& map)
{
    const std::optional<QString> platform = optionalText(map, "platform");
    const std::optional<QString> state = optionalText(map, "state");
    const std::optional<QString> message = optionalText(map, "message");
    LyricsOverlayStatus status;
    // {"state": "visible"} alone gives the host's platform, state visible, the default message and
    // every flag false; as a reply to show, the missing canDrawOverlays then turns it into an
    // error.
    status.platform = platform ? lyricsOverlayPlatformFromName(*platform).value_or(kHostOverlayPlatform)
                               : kHostOverlayPlatform;
    status.state = state ? lyricsOverlayStateFromName(*state).value_or(LyricsOverlayState::error)
                         : LyricsOverlayState::error;
    // Replaces only a missing or null message; an empty text from the host stays empty.
    status.message = message.value_or(QStringLiteral("Unknown desktop lyrics overlay status."));
    status.canDrawOverlays = isTrue(map, "canDrawOverlays");
    status.canPostNotifications = isTrue(map, "canPostNotifications");
    status.isVisible = isTrue(map, "isVisible");
    return status;
}

} // namespace velorune
