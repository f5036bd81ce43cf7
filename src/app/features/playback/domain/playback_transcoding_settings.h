#pragma once

// How the player asks the server for a stream: transcoding, its target, and
// the strategies per network and for ".strm" sources.

#include <QString>

#include <optional>

namespace velorune {

enum class PlaybackTranscodingFormat { mp3, aac, opus };
enum class PlaybackStrategy { direct, transcode };
enum class StrmPlaybackStrategy { redirect, proxy };

QString playbackTranscodingFormatName(PlaybackTranscodingFormat format);
QString playbackStrategyName(PlaybackStrategy strategy);
QString strmPlaybackStrategyName(StrmPlaybackStrategy strategy);

// The value whose name equals the text exactly (case matters); the fallback
// for no text or no match.
PlaybackTranscodingFormat playbackTranscodingFormatFromString(const std::optional<QString>& text,
                                                              PlaybackTranscodingFormat fallback);
PlaybackStrategy playbackStrategyFromString(const std::optional<QString>& text, PlaybackStrategy fallback);
StrmPlaybackStrategy strmPlaybackStrategyFromString(const std::optional<QString>& text,
                                                    StrmPlaybackStrategy fallback);

// Two or three digits and "k" (blanks around and case ignored), 32 to 512.
bool isValidTranscodingBitrate(const QString& text);

struct PlaybackTranscodingSettings {
    // No screen offers it; every save writes back what was loaded.
    bool transcodingEnabled = false;
    PlaybackTranscodingFormat format = PlaybackTranscodingFormat::mp3;
    QString bitrate = QStringLiteral("192k");
    PlaybackStrategy lanStrategy = PlaybackStrategy::direct;
    PlaybackStrategy wanStrategy = PlaybackStrategy::direct;
    StrmPlaybackStrategy strmStrategy = StrmPlaybackStrategy::redirect;

    bool operator==(const PlaybackTranscodingSettings&) const = default;

    // Every default; the player uses it until the stored settings are loaded.
    static const PlaybackTranscodingSettings defaults;
};

namespace PlaybackTranscodingKeys {
inline const QString enabled = QStringLiteral("playback.transcoding.enabled.v1");
inline const QString format = QStringLiteral("playback.transcoding.format.v1");
inline const QString bitrate = QStringLiteral("playback.transcoding.bitrate.v1");
inline const QString lanStrategy = QStringLiteral("playback.strategy.lan.v1");
inline const QString wanStrategy = QStringLiteral("playback.strategy.wan.v1");
inline const QString strmStrategy = QStringLiteral("playback.strategy.strm.v1");
} // namespace PlaybackTranscodingKeys

} // namespace velorune
