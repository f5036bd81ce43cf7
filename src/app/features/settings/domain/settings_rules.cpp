/*
 * Holds the rules for settings values: colours and bitrates from text, sizes and opacity as text,
 * and the limits of the cache quota. The functions depend only on their arguments, and the two
 * parsers answer bad input with none instead of throwing. Slider values pass through
 * clampCacheQuota, so both ways to a quota share one range.
 */
#include "features/settings/domain/settings_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace velorune {

QString formatArgbColor(qint64 argb)
{
    // The mask keeps the low 32 bits, so a sign-extended value still gives eight digits; zero
    // padding turns 0x0F000000 into "#0F000000".
    return QStringLiteral("#%1").arg(quint32(argb & 0xFFFFFFFFLL), 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<qint64> parseArgbColor(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(u'#'))
        digits.remove(0, 1);
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!hex.match(digits).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<QString> acceptedBitrate(const QString& text)
{
    const QString bitrate = text.trimmed().toLower();
    // The pattern admits 10 to 999 and the range test narrows that: "320K" gives "320k", "032k"
    // fails here and "600k" fails below.
    static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{1,2})k$"));
    const QRegularExpressionMatch match = form.match(bitrate);
    if (!match.hasMatch())
        return std::nullopt;
    const int value = match.captured(1).toInt();
    if (value < 32 || value > 512)
        return std::nullopt;
    return bitrate;
}

QString formatStorageBytes(qint64 bytes)
{
    constexpr qint64 kGiB = 1073741824LL;
    constexpr qint64 kMiB = 1048576LL;
    // Units are powers of 1024: 1610612736 bytes give "1.5 GB", and 1536 bytes round to "2 KB".
    if (bytes >= kGiB)
        return QString::number(double(bytes) / double(kGiB), 'f', 1) + QStringLiteral(" GB");
    if (bytes < kMiB)
        return QString::number(std::llround(double(bytes) / 1024.0)) + QStringLiteral(" KB");
    return QString::number(std::llround(double(bytes) / double(kMiB))) + QStringLiteral(" MB");
}

QString opacityPercentText(double opacity)
{
    return QString::number(std::lround(std::clamp(opacity, 0.0, 1.0) * 100)) + QLatin1Char('%');
}

qint64 clampCacheQuota(qint64 bytes)
{
    return std::clamp(bytes, kMinCacheQuotaBytes, kMaxCacheQuotaBytes);
}

} // namespace velorune

namespace velorune {

qint64 cacheQuotaFromSlider(double value)
{
    if (!std::isfinite(value))
        return kMinCacheQuotaBytes;
    // Clamping comes before rounding because llround has no defined result for a double beyond its
    // range.
    return clampCacheQuota(qint64(std::llround(std::clamp(value, double(kMinCacheQuotaBytes), double(kMaxCacheQuotaBytes)))));
}

double cacheUsageFraction(qint64 usedBytes, qint64 quotaBytes)
{
    // Avoids a division by zero, and covers a negative quota too.
    if (quotaBytes <= 0)
        return 0;
    return std::clamp(double(usedBytes) / double(quotaBytes), 0.0, 1.0);
}

} // namespace velorune
