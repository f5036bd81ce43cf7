#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The settings screens' value rules for QML: colours as ARGB numbers, and
// the texts of opacities and sizes.
class SettingsRulesQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsRules)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString formatArgb(double argb) const;
    // -1 for text that is not an ARGB colour.
    Q_INVOKABLE double parseArgb(const QString& text) const;
    Q_INVOKABLE QColor argbColor(double argb) const;
    Q_INVOKABLE QString opacityText(double opacity) const;
    Q_INVOKABLE QString storageText(double bytes) const;
    Q_INVOKABLE double cacheUsage(double usedBytes, double quotaBytes) const;
    // The quota shown on the slider: clamped into its range.
    Q_INVOKABLE double sliderQuota(double bytes) const;
};

} // namespace velorune
