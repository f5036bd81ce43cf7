#pragma once

// The stream URL of a track and the short format names the player shows.

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace velorune {

struct PlaybackTranscodingSettings;
struct Track;

// The track's stream under the server: transcoding, bitrate, ".strm" proxying,
// start offset and seek nonce as the settings and arguments ask, then the
// session token (the media token only without one) as "access_token".
// Throws the server URL error for a base URL without a host.
QUrl buildTrackStreamUri(const QString& baseUrl, bool isLan, const std::optional<QString>& sourceExtension,
                         const QString& trackId, const PlaybackTranscodingSettings& settings,
                         std::optional<qint64> startMs = std::nullopt,
                         std::optional<qint64> seekNonce = std::nullopt);

// One of "mp3", "aac", "opus", "flac", "ogg", "wav", "dsf", "dff", "wv",
// "caf", "aiff", "ape", "wma", "strm" for an extension, codec or MIME text.
std::optional<QString> normalizeAudioFormat(const QString& text);
// The normalised extension of a path or URL (query and fragment ignored).
std::optional<QString> audioFormatFromPath(const std::optional<QString>& path);
// Extension, format field, then the file name, path and stream URL.
std::optional<QString> trackAudioFormat(const Track& track);
// "192k" -> 192, "1.5k" -> 1.5; none without the "k".
std::optional<double> parseBitrateKbps(const QString& text);
// A CUE segment's own length, else the track's duration, else zero.
std::chrono::microseconds trackDuration(const Track& track);

} // namespace velorune
