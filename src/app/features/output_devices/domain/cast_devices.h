#pragma once

// The devices that playback can be handed to and what they report: a DLNA
// renderer found on the local network, an AirPlay receiver as the server's
// AirPlay bridge lists it, one target record for either kind, and the view of
// the active remote that screens show.

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace velorune {

enum class CastDeviceKind { dlna, airplay };

// "dlna" or "airplay": the first half of a target's composite id.
QString castDeviceKindName(CastDeviceKind kind);

// A UPnP media renderer as its device description tells it.
struct DlnaDevice {
    // The UDN; the description URL when the description has none.
    QString id;
    QString friendlyName;
    std::optional<QString> manufacturer;
    std::optional<QString> modelName;
    // Absolute; every transport action goes here.
    QString avTransportControlUrl;
    // None: the renderer has no volume that we read or set.
    std::optional<QString> renderingControlUrl;
    // The host of the description URL (may be empty).
    QString host;

    // What tells renderers apart: the UDN and the host. Renderers of one
    // model may share a fixed UDN, and a host of the network must not take
    // over another's renderer by announcing its UDN.
    QString key() const;

    bool operator==(const DlnaDevice& other) const { return key() == other.key(); }
};

size_t qHash(const DlnaDevice& device, size_t seed = 0) noexcept;

// One status read of a renderer.
struct DlnaPlaybackStatus {
    // As the renderer reports it; "STOPPED" when it could not be read.
    QString transportState = QStringLiteral("STOPPED");
    // False when the transport state could not be read (the renderer did not
    // answer, or answered without one): it then shows as stopped, but nothing
    // may take it for a finished item.
    bool transportStateRead = true;
    // False when the renderer gave no answer at all (gone, or too slow): a
    // status that says nothing about the renderer.
    bool answered = true;
    // "h:mm:ss" as the renderer writes them.
    std::optional<QString> relTime;
    std::optional<QString> trackDuration;
    std::optional<int> volume;

    // Without regard to case.
    bool isPlaying() const;
    bool isPaused() const;
};

// One receiver of the AirPlay bridge's device list.
struct AirPlayDevice {
    QString id;
    QString name;
    std::optional<QString> model;
    std::optional<QString> address;
    std::optional<qint64> port;
    std::optional<QString> protocol;
    bool isBusy = false;

    // Never fails: a missing key reads as its default.
    static AirPlayDevice fromJson(const QJsonObject& json);

    bool isAirPlay2() const;
    // A readable name for the model code ("HomePod mini" for AudioAccessory5,1).
    QString modelLabel() const;
    // The model label, then the address (with its port when known).
    QString subtitle() const;
};

// The AirPlay bridge's playback status.
struct AirPlayPlaybackStatus {
    QString state = QStringLiteral("stopped");
    std::optional<QString> deviceId;
    std::optional<QString> deviceName;
    std::optional<QString> trackId;
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    qint64 durationMs = 0;
    qint64 positionMs = 0;
    qint64 volume = 0;
    std::optional<QString> error;

    // Never fails: a missing key or a value that is no number reads as its default.
    static AirPlayPlaybackStatus fromJson(const QJsonObject& json);
    // What the client reports when the bridge cannot be reached: "offline".
    static AirPlayPlaybackStatus offline();

    // Exact, with case: "Playing" is none of the three.
    bool isPlaying() const;
    bool isPaused() const;
    bool isStopped() const;
};

// A target of either kind; equal when the composite ids are.
struct CastDevice {
    CastDeviceKind kind = CastDeviceKind::dlna;
    QString id;
    QString name;
    QString subtitle;
    bool isBusy = false;
    std::optional<DlnaDevice> dlnaDevice;       // exactly for dlna
    std::optional<AirPlayDevice> airPlayDevice; // exactly for airplay

    // The name and subtitle as shown: without control and bidirectional
    // formatting characters.
    static CastDevice fromDlna(const DlnaDevice& device);
    static CastDevice fromAirPlay(const AirPlayDevice& device);

    // The kind's name, a colon and the id (a renderer's key): a renderer and
    // a receiver that share an id stay apart.
    QString compositeId() const;

    bool operator==(const CastDevice& other) const { return compositeId() == other.compositeId(); }
};

size_t qHash(const CastDevice& device, size_t seed = 0) noexcept;

// What screens show of the active remote. The default value is idle.
struct CastRemoteState {
    std::optional<CastDevice> device;
    bool isPlaying = false;
    bool isPaused = false;
    std::optional<QString> title;  // AirPlay only
    std::optional<QString> artist; // AirPlay only
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    std::optional<QString> error;  // AirPlay only
    // Several status reads in a row went unanswered.
    bool unresponsive = false;
    // A renderer that says it plays but never left 0:00:00.
    bool stalled = false;

    // The position over the duration, within 0..1; none without a duration.
    std::optional<double> progress() const;
};

} // namespace velorune
