#pragma once

#include <QString>

#include <optional>

namespace velorune {

// "#" and exactly eight upper-case hexadecimal digits.
QString formatArgbColor(qint64 argb);
// Trimmed, one leading "#" removed, then exactly eight hexadecimal digits of
// either case; anything else is none.
std::optional<qint64> parseArgbColor(const QString& text);

// The colour presets of a colour setting, in their order.
inline constexpr qint64 kArgbPresets[] = {0xFFFFFFFFLL, 0xFF80DEEALL, 0xFFFFD166LL, 0xFFFF8A80LL, 0xFFB39DDBLL};

// A bitrate as typed: trimmed and lower-cased, a whole number from 32 to 512
// without leading zeros followed by "k"; anything else is none.
std::optional<QString> acceptedBitrate(const QString& text);

// "1.0 GB" from 1 GiB on, "1023 KB" below 1 MiB, else whole MB.
QString formatStorageBytes(qint64 bytes);

// The opacity as a whole percentage: "35%" for 0.35.
QString opacityPercentText(double opacity);

// The playback cache quota slider: 128 MiB to 10 GiB in steps of 128 MiB.
inline constexpr qint64 kMinCacheQuotaBytes = 134217728LL;
inline constexpr qint64 kMaxCacheQuotaBytes = 10737418240LL;
qint64 clampCacheQuota(qint64 bytes);
// A slider position as a quota: whole bytes, within the slider's range.
qint64 cacheQuotaFromSlider(double value);
// How full the cache is, 0 to 1; 0 for a quota of 0.
double cacheUsageFraction(qint64 usedBytes, qint64 quotaBytes);

// Lyrics font sizes step by 2 between 14 and 36.
inline constexpr double kMinLyricsFontSize = 14;
inline constexpr double kMaxLyricsFontSize = 36;

} // namespace velorune
