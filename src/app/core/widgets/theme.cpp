#include "core/widgets/theme.h"

#include <algorithm>

namespace velorune {

namespace {

QColor mix(const QColor& from, const QColor& to, double t)
{
    const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

// Tonal palettes around the seed's hue: tone 40 primaries on light, tone 80 on dark.
const Theme::Palette& Theme::lightPalette()
{
    static const Palette palette = {
        QColor(0x6A, 0x4F, 0xC8), QColor(0xFF, 0xFF, 0xFF), QColor(0xE8, 0xDD, 0xFF), QColor(0x21, 0x00, 0x5E),
        QColor(0xE7, 0xDE, 0xF8), QColor(0x1E, 0x19, 0x2B), QColor(0xFD, 0xF7, 0xFF), QColor(0xE6, 0xE0, 0xEE),
        QColor(0xBA, 0x1A, 0x1A), QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0xDA, 0xD6), QColor(0x41, 0x00, 0x02),
        QColor(0x7A, 0x75, 0x82), QColor(0x1D, 0x1B, 0x22), QColor(0x49, 0x45, 0x4F), QColor(0xFD, 0xF7, 0xFF),
        QColor(0xF4, 0xEE, 0xFA), QColor(0x32, 0x2F, 0x37), QColor(0xF5, 0xEF, 0xF7),
    };
    return palette;
}

const Theme::Palette& Theme::darkPalette()
{
    static const Palette palette = {
        QColor(0xCF, 0xBD, 0xFF), QColor(0x38, 0x1E, 0x8F), QColor(0x50, 0x36, 0xA8), QColor(0xE8, 0xDD, 0xFF),
        QColor(0x4A, 0x44, 0x58), QColor(0xE7, 0xDE, 0xF8), QColor(0x14, 0x13, 0x18), QColor(0x36, 0x34, 0x3B),
        QColor(0xFF, 0xB4, 0xAB), QColor(0x69, 0x00, 0x05), QColor(0x93, 0x00, 0x0A), QColor(0xFF, 0xDA, 0xD6),
        QColor(0x94, 0x8F, 0x9B), QColor(0xE6, 0xE1, 0xE9), QColor(0xCA, 0xC4, 0xD0), QColor(0x09, 0x0B, 0x13),
        QColor(0x17, 0x1A, 0x29), QColor(0xE6, 0xE1, 0xE9), QColor(0x32, 0x2F, 0x37),
    };
    return palette;
}

QString Theme::colorName(Role role) const
{
    const QColor& c = m_current[role];
    return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

double Theme::textScale(bool compact, double systemTextScale)
{
    if (!compact || systemTextScale > 1.0)
        return systemTextScale;
    return std::clamp(systemTextScale * 0.92, 0.8, 1.0);
}

Theme::Theme(QObject* parent)
    : QObject(parent)
    , m_from(darkPalette())
    , m_current(darkPalette())
{
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::Linear);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { step(value.toDouble()); });
}

void Theme::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    m_animation.stop();
    // Start from wherever a running switch had got to.
    m_from = m_current;
    Q_EMIT darkChanged();
    if (m_animationDuration <= 0) {
        step(1.0);
        return;
    }
    m_animation.setDuration(m_animationDuration);
    m_animation.start();
}

void Theme::step(double progress)
{
    const Palette& target = m_dark ? darkPalette() : lightPalette();
    for (int i = 0; i < RoleCount; ++i)
        m_current[i] = progress >= 1.0 ? target[i] : mix(m_from[i], target[i], progress);
    Q_EMIT colorsChanged();
}

void Theme::setCompact(bool compact)
{
    if (m_compact == compact)
        return;
    m_compact = compact;
    Q_EMIT densityChanged();
}

void Theme::setSystemTextScale(double scale)
{
    if (!(scale > 0) || qFuzzyCompare(m_systemTextScale, scale))
        return;
    m_systemTextScale = scale;
    Q_EMIT densityChanged();
}

void Theme::setAnimationDuration(int ms)
{
    ms = std::max(0, ms);
    if (m_animationDuration == ms)
        return;
    m_animationDuration = ms;
    Q_EMIT animationDurationChanged();
}

QUrl Theme::icon(const QString& name) const
{
    return QUrl(QStringLiteral("qrc:/Velorune/assets/icons/") + name + QStringLiteral(".svg"));
}

} // namespace velorune
