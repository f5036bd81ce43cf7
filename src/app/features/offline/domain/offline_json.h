#pragma once

// Small pieces the offline records share to write their JSON forms.

#include "core/util/iso_date_time.h"
#include "core/util/ordered_json.h"

#include <QJsonObject>
#include <QLatin1StringView>

#include <optional>

namespace velorune {

// An absent value is written as null, never left out.
template<class T>
OrderedJsonValue optionalJson(const std::optional<T>& value)
{
    return value ? OrderedJsonValue(*value) : OrderedJsonValue();
}

inline OrderedJsonValue instantJson(Instant instant)
{
    return OrderedJsonValue(formatIsoInstant(instant));
}

// Members of a record's object. Each throws TypeError for a value of another
// type than its own; null counts as absent.
// A text member, or none.
std::optional<QString> readTextMember(const QJsonObject& json, QLatin1StringView key);
// A nested record: an absent one reads as the empty object.
QJsonObject readObjectMember(const QJsonObject& json, QLatin1StringView key);
// A date-time: text parsed leniently (local time without a zone); the epoch
// when absent or unparsable.
Instant readInstantMember(const QJsonObject& json, QLatin1StringView key);

} // namespace velorune
