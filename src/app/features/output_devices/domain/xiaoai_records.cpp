/*
 * Turns the bridge's JSON into speaker, status and track records, and a speaker back into JSON.
 * The text entry points parse to an object first and then share the object readers, so both ways
 * in give the same defaults. Absent fields become defaults or empty optionals, while the nested
 * track is read by one function that speakers and statuses share.
 */
#include "features/output_devices/domain/xiaoai_records.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_codec.h"

namespace velorune {

namespace {

// Text that does not parse and text that parses to something else, such as an array, end in the
// same FormatError. `what` goes into its message and must be Latin-1.
QJsonObject objectFromText(QByteArrayView json, const char* what)
{
    const std::optional<QJsonValue> value = parseJsonValue(decodeUtf8Lenient(json));
    if (!value || !value->isObject())
        throw FormatError(QStringLiteral("The XiaoAi bridge's %1 is not a JSON object.").arg(QLatin1StringView(what)));
    return value->toObject();
}

// An absent value leaves the key out rather than writing null.
void putText(QJsonObject& json, const QString& key, const std::optional<QString>& text)
{
    if (text)
        json.insert(key, *text);
}

} // namespace

std::optional<Track> readXiaoAiBridgeTrack(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const QString id = readText(json, {"id"}).value_or(QString());
    // A missing id was turned into an empty one above, so both cases count as no track. The other
    // fields are not read then.
    if (id.isEmpty())
        return std::nullopt;
    Track track;
    track.id = id;
    track.title = readText(json, {"title"}).value_or(QStringLiteral("未知歌曲"));
    track.artist = readText(json, {"artist"});
    track.album = readText(json, {"album"});
    track.durationSeconds = readStrictInt(json, {"duration_seconds"});
    track.artworkUrl = readText(json, {"artwork_url"});
    return track;
}

XiaoAiDevice XiaoAiDevice::fromJson(const QJsonObject& json)
{
    XiaoAiDevice device;
    device.deviceId = readText(json, {"device_id"}).value_or(QString());
    // The fallback is the name the struct starts with, so the default is written in one place, the
    // header.
    device.name = readText(json, {"name"}).value_or(device.name);
    device.hardware = readText(json, {"hardware"});
    device.miotDid = readText(json, {"miot_did"});
    device.enabled = readStrictBool(json, {"enabled"}).value_or(true);
    device.isSelected = readStrictBool(json, {"is_selected"}).value_or(false);
    device.isUserDevice = readStrictBool(json, {"is_user_device"}).value_or(false);
    device.veloruneUsername = readText(json, {"velorune_username"});
    device.hasCustomAccount = readStrictBool(json, {"has_custom_account"}).value_or(false);
    device.isPlaying = readStrictBool(json, {"is_playing"}).value_or(false);
    device.currentTrack = readXiaoAiBridgeTrack(json.value(QStringLiteral("current_track")));
    device.playMode = readText(json, {"play_mode"});
    return device;
}

XiaoAiDevice XiaoAiDevice::fromJsonText(QByteArrayView json)
{
    return fromJson(objectFromText(json, "speaker"));
}

// XiaoAiSpeakerCard's comparison goes through this object, so a new field left out here would also
// go unnoticed there and its card would not be redrawn.
QJsonObject XiaoAiDevice::toJson() const
{
    QJsonObject json{
        {QStringLiteral("device_id"), deviceId},
        {QStringLiteral("name"), name},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("is_selected"), isSelected},
        {QStringLiteral("is_user_device"), isUserDevice},
        {QStringLiteral("has_custom_account"), hasCustomAccount},
        {QStringLiteral("is_playing"), isPlaying},
    };
    putText(json, QStringLiteral("hardware"), hardware);
    putText(json, QStringLiteral("miot_did"), miotDid);
    putText(json, QStringLiteral("velorune_username"), veloruneUsername);
    putText(json, QStringLiteral("play_mode"), playMode);
    return json;
}

XiaoAiDevice XiaoAiDevice::copyWith(bool userDevice) const
{
    XiaoAiDevice copy = *this;
    copy.isUserDevice = userDevice;
    return copy;
}

XiaoAiPlaybackStatus XiaoAiPlaybackStatus::fromJson(const QJsonObject& json)
{
    XiaoAiPlaybackStatus status;
    status.active = readStrictBool(json, {"is_active", "active"}).value_or(false);

    // Read for their types only: a bridge that sends them wrong is not trusted.
    readString(json, {"state"});
    // The results are dropped on purpose: the calls matter for the error they raise on a wrong
    // type, so they must not be removed as dead code.
    readString(json, {"device_ip", "ip"});
    const QJsonValue selected = json.value(QStringLiteral("selected_device"));
    if (selected.isObject())
        readString(selected.toObject(), {"device_id"});

    status.deviceName = readStringValue(json.value(QStringLiteral("device_name")));
    // selected_device comes in two shapes. For {"name": "Kitchen"} the object's name is taken, and
    // for a bare "Kitchen" the value itself is. Either counts only when device_name gave nothing.
    if (!status.deviceName)
        status.deviceName = selected.isObject() ? readString(selected.toObject(), {"name"}) : readStringValue(selected);

    status.queueName = readString(json, {"queue_name", "queue_source"});
    status.currentTrack = readXiaoAiBridgeTrack(json.value(QStringLiteral("current_track")));
    // Two key names are accepted for the index and for the count. With neither present both stay
    // 0, so an index of 0 does not prove that a queue exists.
    status.currentIndex = readStrictInt(json, {"current_index", "queue_index"}).value_or(0);
    status.queueCount = readStrictInt(json, {"queue_count", "queue_size"}).value_or(0);
    return status;
}

XiaoAiPlaybackStatus XiaoAiPlaybackStatus::fromJsonText(QByteArrayView json)
{
    return fromJson(objectFromText(json, "status"));
}

} // namespace velorune
