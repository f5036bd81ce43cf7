/*
 * Reads the local output service's JSON report into a flat status. Each nested section is first
 * reduced to an object, possibly an empty one, so the field reads in fromJson need no checks of
 * their own and fall back to absent or default values.
 */
#include "features/output_devices/domain/local_output_status.h"

#include "core/util/json_read.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace velorune {

namespace {

// A section counts only as an object.
QJsonObject section(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    // Looking up a key in the empty object gives an undefined value, which the readers treat like
    // a missing field.
    return value.isObject() ? value.toObject() : QJsonObject();
}

std::optional<int> numericVolume(const QJsonObject& section)
{
    const QJsonValue value = section.value(QStringLiteral("volume"));
    // A volume sent as the text "40" is no number here, so the caller moves on to its next source.
    if (!value.isDouble())
        return std::nullopt;
    // Out-of-range numbers saturate rather than overflow.
    const double truncated = std::trunc(value.toDouble());
    // 54.9 becomes 54 and -3.7 becomes -3. Both limits are tested before the cast, because
    // converting a double outside the range of int is undefined behaviour.
    if (truncated <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (truncated >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(truncated);
}

} // namespace

LocalOutputStatus LocalOutputStatus::fromJson(const QJsonObject& json)
{
    const QJsonObject soundCard = section(json, QStringLiteral("sound_card"));
    const QJsonObject mixer = section(json, QStringLiteral("mixer"));
    const QJsonObject playback = section(json, QStringLiteral("playback"));
    const QJsonValue error = json.value(QStringLiteral("error"));

    LocalOutputStatus status;
    // The second test applies even when "service_online" is false. Only a missing or null error
    // passes it; an empty error text already blocks it.
    status.serviceOnline = isJsonTrue(json.value(QStringLiteral("service_online")))
        || (isJsonTrue(json.value(QStringLiteral("success"))) && (error.isUndefined() || error.isNull()));
    status.card = readText(soundCard.value(QStringLiteral("card")));
    // Presence decides, not size: a playback volume of 0 wins over a mixer volume of 35.
    status.volume = numericVolume(playback).value_or(numericVolume(mixer).value_or(defaultVolume));
    status.muted = isJsonTrue(mixer.value(QStringLiteral("muted")));
    status.state = readText(playback.value(QStringLiteral("state")));
    status.title = readText(playback.value(QStringLiteral("title")));
    status.artist = readText(playback.value(QStringLiteral("artist")));
    status.album = readText(playback.value(QStringLiteral("album")));
    status.error = readText(error);
    return status;
}

LocalOutputStatus LocalOutputStatus::offline(std::optional<QString> error)
{
    // The defaults already describe an offline service, so only the error needs setting.
    LocalOutputStatus status;
    status.error = std::move(error);
    return status;
}

LocalOutputStatus LocalOutputStatus::copyWith(int newVolume) const
{
    LocalOutputStatus next = *this;
    next.volume = newVolume;
    return next;
}

} // namespace velorune
