/*
 * Looks up members of the offline records by key, hands the same key to the shared readers as the
 * member's name, and fills in defaults for nested objects and date-times.
 */
#include "features/offline/domain/offline_json.h"

#include "core/util/json_read.h"

namespace velorune {

std::optional<QString> readTextMember(const QJsonObject& json, QLatin1StringView key)
{
    return readString(json.value(key), QString(key));
}

QJsonObject readObjectMember(const QJsonObject& json, QLatin1StringView key)
{
    return readStrictObject(json.value(key), QString(key)).value_or(QJsonObject());
}

Instant readInstantMember(const QJsonObject& json, QLatin1StringView key)
{
    const std::optional<QString> text = readTextMember(json, key);
    if (!text)
        return {};
    return parseIsoInstant(*text).value_or(Instant{});
}

} // namespace velorune
