#pragma once

// What the local output service (the server host's sound card) reports of
// itself. Read leniently: a value of the wrong type counts as absent.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velorune {

struct LocalOutputStatus {
    static constexpr int defaultVolume = 60;

    bool serviceOnline = false;
    std::optional<QString> card;
    int volume = defaultVolume;
    bool muted = false;
    std::optional<QString> state;
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> error;

    // Online when "service_online" is true, or "success" is true without an
    // error; the volume is the playback's, else the mixer's, else 60 (a
    // number only, truncated).
    static LocalOutputStatus fromJson(const QJsonObject& json);
    static LocalOutputStatus offline(std::optional<QString> error = std::nullopt);

    bool isPlaying() const { return state == QLatin1String("playing"); }
    LocalOutputStatus copyWith(int newVolume) const;

    bool operator==(const LocalOutputStatus&) const = default;
};

} // namespace velorune
