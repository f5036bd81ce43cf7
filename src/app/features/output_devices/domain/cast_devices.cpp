/*
 * Turns what DLNA renderers and the AirPlay bridge report into records, and folds either kind into
 * one CastDevice for the screens. Bridge JSON passes through fromJson into a device or a status;
 * fromDlna and fromAirPlay then build the common target and keep the source record inside it.
 * Identity rests on text: DlnaDevice::key() feeds compositeId(), and both hashes are taken from
 * the same strings that the equality operators compare. A change to either string therefore
 * changes which devices count as the same.
 */
#include "features/output_devices/domain/cast_devices.h"

#include "core/util/json_read.h"
#include "core/util/shown_name.h"
#include "core/util/text_parse.h"

#include <QHashFunctions>
#include <QStringList>

#include <algorithm>

namespace velorune {

namespace {

const QString kDotSeparator = QStringLiteral(" \u00B7 ");

bool isPresent(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

QString castDeviceKindName(CastDeviceKind kind)
{
    // These words become the prefix of composite ids, so renaming one changes the identity of
    // every target of that kind.
    return kind == CastDeviceKind::airplay ? QStringLiteral("airplay") : QStringLiteral("dlna");
}

QString DlnaDevice::key() const
{
    // Id "tv" on host "box" gives "tv@box"; without a host the bare id is the key, with no
    // trailing "@".
    return host.isEmpty() ? id : id + QLatin1Char('@') + host;
}

size_t qHash(const DlnaDevice& device, size_t seed) noexcept
{
    // Must hash exactly what operator== compares: two equal renderers with different hashes would
    // both fit into one hashed set.
    return qHash(device.key(), seed);
}

bool DlnaPlaybackStatus::isPlaying() const
{
    // A state such as "TRANSITIONING" is neither playing nor paused, so callers cannot take one as
    // the opposite of the other.
    return transportState.toUpper() == QLatin1String("PLAYING");
}

bool DlnaPlaybackStatus::isPaused() const
{
    return transportState.toUpper() == QLatin1String("PAUSED_PLAYBACK");
}

AirPlayDevice AirPlayDevice::fromJson(const QJsonObject& json)
{
    AirPlayDevice device;
    // A missing id or name ends as an empty string and the device is still returned; the optional
    // fields below keep "absent" as a state of its own.
    device.id = readText(json, {"id"}).value_or(QString());
    device.name = readText(json, {"name"}).value_or(QString());
    device.model = readText(json, {"model"});
    device.address = readText(json, {"address"});
    device.port = readInt(json, {"port"});
    device.protocol = readText(json, {"protocol"});
    device.isBusy = isJsonTrue(json.value(QStringLiteral("is_busy")));
    return device;
}

bool AirPlayDevice::isAirPlay2() const
{
    return protocol.value_or(QString()).toLower() == QLatin1String("airplay2");
}

QString AirPlayDevice::modelLabel() const
{
    const QString code = trimText(model.value_or(QString()));
    // A missing or blank model code falls back to a label chosen by protocol, so the label is
    // never empty.
    if (code.isEmpty())
        return isAirPlay2() ? QStringLiteral("AirPlay 2 音箱") : QStringLiteral("AirPlay 音箱");
    static const QList<std::pair<QString, QString>> exact = {
        {QStringLiteral("AudioAccessory1,1"), QStringLiteral("HomePod")},
        {QStringLiteral("AudioAccessory5,1"), QStringLiteral("HomePod mini")},
        {QStringLiteral("AudioAccessory6,1"), QStringLiteral("HomePod (第二代)")},
        {QStringLiteral("AppleTV6,2"), QStringLiteral("Apple TV 4K")},
        {QStringLiteral("AirPort10,115"), QStringLiteral("AirPort Express")},
    };
    // Exact codes have to be tried before the prefixes below: "AudioAccessory5,1" would otherwise
    // end as plain "HomePod". A code outside the table, such as "AudioAccessory1,2", still gets
    // its family name from the prefix.
    for (const auto& [known, label] : exact) {
        if (code == known)
            return label;
    }
    if (code.startsWith(QLatin1String("AudioAccessory")))
        return QStringLiteral("HomePod");
    if (code.startsWith(QLatin1String("AppleTV")))
        return QStringLiteral("Apple TV");
    return code;
}

QString AirPlayDevice::subtitle() const
{
    QStringList parts{modelLabel()};
    // Address "box" with port 7000 shows "box:7000"; port 0 or a negative one is left out and
    // shows "box". A port without an address is not shown at all.
    if (isPresent(address))
        parts.append(port && *port >= 1 ? *address + QLatin1Char(':') + QString::number(*port) : *address);
    return parts.join(kDotSeparator);
}

AirPlayPlaybackStatus AirPlayPlaybackStatus::fromJson(const QJsonObject& json)
{
    AirPlayPlaybackStatus status;
    status.state = readText(json, {"state"}).value_or(QStringLiteral("stopped"));
    status.deviceId = readText(json, {"device_id"});
    status.deviceName = readText(json, {"device_name"});
    status.trackId = readText(json, {"track_id"});
    status.title = readText(json, {"title"});
    status.artist = readText(json, {"artist"});
    status.album = readText(json, {"album"});
    status.durationMs = readCount(json, {"duration_ms"});
    status.positionMs = readCount(json, {"position_ms"});
    status.volume = readCount(json, {"volume"});
    status.error = readText(json, {"error"});
    return status;
}

AirPlayPlaybackStatus AirPlayPlaybackStatus::offline()
{
    AirPlayPlaybackStatus status;
    status.state = QStringLiteral("offline");
    return status;
}

bool AirPlayPlaybackStatus::isPlaying() const
{
    // Buffering counts as playing, so a receiver that fills its buffer does not flicker to another
    // state on screen.
    return state == QLatin1String("playing") || state == QLatin1String("buffering");
}

bool AirPlayPlaybackStatus::isPaused() const
{
    return state == QLatin1String("paused");
}

bool AirPlayPlaybackStatus::isStopped() const
{
    // A failed playback counts as stopped, while the "offline" state set by offline() matches none
    // of the three tests.
    return state == QLatin1String("stopped") || state == QLatin1String("error");
}

CastDevice CastDevice::fromDlna(const DlnaDevice& device)
{
    QStringList parts;
    // The host is wrapped in an optional only to give the list one element type; empty parts are
    // skipped so that no separator stands alone.
    for (const std::optional<QString>& part :
         {device.modelName, device.manufacturer, std::optional<QString>(device.host)}) {
        if (isPresent(part))
            parts.append(*part);
    }
    CastDevice target;
    target.kind = CastDeviceKind::dlna;
    target.id = device.id;
    target.name = shownNameText(device.friendlyName);
    // The cleaning runs on the joined text, which covers the model, maker and host that the
    // renderer supplied. isBusy keeps its default of false for this kind.
    target.subtitle = shownNameText(parts.isEmpty() ? QStringLiteral("DLNA 投屏设备") : parts.join(kDotSeparator));
    target.dlnaDevice = device;
    return target;
}

CastDevice CastDevice::fromAirPlay(const AirPlayDevice& device)
{
    CastDevice target;
    target.kind = CastDeviceKind::airplay;
    target.id = device.id;
    target.name = shownNameText(device.name);
    target.subtitle = shownNameText(device.subtitle());
    target.isBusy = device.isBusy;
    target.airPlayDevice = device;
    return target;
}

QString CastDevice::compositeId() const
{
    // A renderer gives "dlna:tv@box" and a receiver "airplay:tv". A dlna target without its source
    // record falls back to the plain id, and so does not equal the same renderer built by fromDlna
    // when that has a host.
    const QString identity = kind == CastDeviceKind::dlna && dlnaDevice ? dlnaDevice->key() : id;
    return castDeviceKindName(kind) + QLatin1Char(':') + identity;
}

size_t qHash(const CastDevice& device, size_t seed) noexcept
{
    return qHash(device.compositeId(), seed);
}

std::optional<double> CastRemoteState::progress() const
{
    // Keeps a zero or negative duration out of the division. Otherwise 1500 of 6000 ms gives 0.25,
    // and a position past the end is held at 1.0.
    if (durationMs <= 0)
        return std::nullopt;
    return std::clamp(double(positionMs) / double(durationMs), 0.0, 1.0);
}

} // namespace velorune
