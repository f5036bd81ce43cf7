/*
 * Passes QML's double numbers to the settings rules as whole numbers and hands the results back in
 * types QML can hold; nothing is kept between calls.
 */
#include "features/settings/presentation/settings_rules_qml.h"

#include "features/settings/domain/settings_rules.h"

namespace velorune {

QString SettingsRulesQml::formatArgb(double argb) const
{
    return formatArgbColor(qint64(argb));
}

double SettingsRulesQml::parseArgb(const QString& text) const
{
    const std::optional<qint64> value = parseArgbColor(text);
    return value ? double(*value) : -1;
}

QColor SettingsRulesQml::argbColor(double argb) const
{
    // The mask keeps the low 32 bits, with alpha in the top byte: 4278190080 is 0xFF000000 and
    // gives opaque black.
    return QColor::fromRgba(QRgb(quint32(qint64(argb) & 0xFFFFFFFFLL)));
}

QString SettingsRulesQml::opacityText(double opacity) const
{
    return opacityPercentText(opacity);
}

QString SettingsRulesQml::storageText(double bytes) const
{
    return formatStorageBytes(qint64(bytes));
}

double SettingsRulesQml::cacheUsage(double usedBytes, double quotaBytes) const
{
    return cacheUsageFraction(qint64(usedBytes), qint64(quotaBytes));
}

double SettingsRulesQml::sliderQuota(double bytes) const
{
    return double(cacheQuotaFromSlider(bytes));
}

} // namespace velorune
