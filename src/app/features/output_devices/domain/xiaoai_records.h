#pragma once

// What the XiaoAi speaker bridge reports: one speaker of its list and its
// playback status. Unlike the server's JSON, the bridge's is read strictly:
// a value of a type a field does not take fails the whole read (TypeError).

#include "features/tracks/domain/track.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace velorune {

struct XiaoAiDevice {
    QString deviceId;
    QString name = QStringLiteral("小爱音箱");
    std::optional<QString> hardware;
    std::optional<QString> miotDid;
    bool enabled = true;
    // The bridge's own default speaker.
    bool isSelected = false;
    // The signed-in user's speaker.
    bool isUserDevice = false;
    // Dedicated to one Velorune account, named by veloruneUsername.
    std::optional<QString> veloruneUsername;
    bool hasCustomAccount = false;
    bool isPlaying = false;
    std::optional<Track> currentTrack;
    std::optional<QString> playMode;

    static XiaoAiDevice fromJson(const QJsonObject& json);
    // The same from a JSON text; a text that is no JSON object fails with FormatError.
    static XiaoAiDevice fromJsonText(QByteArrayView json);
    // Never the current track.
    QJsonObject toJson() const;
    XiaoAiDevice copyWith(bool userDevice) const;
};

struct XiaoAiPlaybackStatus {
    bool active = false;
    std::optional<QString> deviceName;
    std::optional<QString> queueName;
    std::optional<Track> currentTrack;
    // 0-based.
    qint64 currentIndex = 0;
    qint64 queueCount = 0;

    static XiaoAiPlaybackStatus fromJson(const QJsonObject& json);
    // The same from a JSON text; a text that is no JSON object fails with FormatError.
    static XiaoAiPlaybackStatus fromJsonText(QByteArrayView json);
};

// The track the bridge names under "current_track": none for a value that is
// not an object or an object without an id.
std::optional<Track> readXiaoAiBridgeTrack(const QJsonValue& value);

} // namespace velorune
