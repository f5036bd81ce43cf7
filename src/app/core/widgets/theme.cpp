/*
 * Supplies theme values to QML: colours that fade between a dark and a light palette, text scale,
 * line heights and image URLs. A switch in setDark saves the colours on show in m_from and runs an
 * animation whose ticks go to step, which blends from there to the target, stores the result in
 * m_current and signals the roles that changed. A table pairs palette members with their signals,
 * so step needs no code per colour. Icon URLs are served by a provider that create registers with
 * the engine, which must happen before such a URL is loaded.
 */
#include "core/widgets/theme.h"

#include "core/widgets/icon_font.h"
#include "core/widgets/outside_image.h"
#include "core/widgets/rounded_artwork.h"

#include <QFontMetricsF>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QQuickImageProvider>

#include <algorithm>

namespace velorune {

namespace {

// Blends linearly per channel, alpha included. With t from 0 to 1 the results stay within the
// range fromRgbF accepts: a red of 20 going to 253 is 136.5 (of 255) at t = 0.5.
QColor mix(const QColor& from, const QColor& to, double t)
{
    const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

struct ColorRole {
    QColor ThemePalette::*color;
    void (Theme::*changed)();
};

// A palette colour takes part in a switch only through its entry here: without one, step would
// leave it at its starting value and send no signal. The order is also the order in which the
// signals go out.
const ColorRole kColorRoles[] = {
    {&ThemePalette::primary, &Theme::primaryChanged},
    {&ThemePalette::textOnPrimary, &Theme::textOnPrimaryChanged},
    {&ThemePalette::primaryContainer, &Theme::primaryContainerChanged},
    {&ThemePalette::textOnPrimaryContainer, &Theme::textOnPrimaryContainerChanged},
    {&ThemePalette::secondaryContainer, &Theme::secondaryContainerChanged},
    {&ThemePalette::textOnSecondaryContainer, &Theme::textOnSecondaryContainerChanged},
    {&ThemePalette::surface, &Theme::surfaceChanged},
    {&ThemePalette::surfaceContainerHighest, &Theme::surfaceContainerHighestChanged},
    {&ThemePalette::error, &Theme::errorChanged},
    {&ThemePalette::textOnError, &Theme::textOnErrorChanged},
    {&ThemePalette::errorContainer, &Theme::errorContainerChanged},
    {&ThemePalette::textOnErrorContainer, &Theme::textOnErrorContainerChanged},
    {&ThemePalette::outline, &Theme::outlineChanged},
    {&ThemePalette::text, &Theme::textChanged},
    {&ThemePalette::textSecondary, &Theme::textSecondaryChanged},
    {&ThemePalette::scaffold, &Theme::scaffoldChanged},
    {&ThemePalette::card, &Theme::cardChanged},
    {&ThemePalette::inverseSurface, &Theme::inverseSurfaceChanged},
    {&ThemePalette::textOnInverseSurface, &Theme::textOnInverseSurfaceChanged},
    {&ThemePalette::placeholderText, &Theme::placeholderTextChanged},
    {&ThemePalette::focusRing, &Theme::focusRingChanged},
};

} // namespace

// Tonal palettes around the seed's hue: tone 40 primaries on light, tone 80 on dark.
const Theme::Palette& Theme::lightPalette()
{
    // Built once on first use and kept for the life of the process, so references to it stay
    // valid. The designated initialisers have to follow the order in which the palette declares
    // its members.
    static const Palette palette = {
        .primary = QColor(0x6A, 0x4F, 0xC8),
        .textOnPrimary = QColor(0xFF, 0xFF, 0xFF),
        .primaryContainer = QColor(0xE8, 0xDD, 0xFF),
        .textOnPrimaryContainer = QColor(0x21, 0x00, 0x5E),
        .secondaryContainer = QColor(0xE7, 0xDE, 0xF8),
        .textOnSecondaryContainer = QColor(0x1E, 0x19, 0x2B),
        .surface = QColor(0xFD, 0xF7, 0xFF),
        .surfaceContainerHighest = QColor(0xE6, 0xE0, 0xEE),
        .error = QColor(0xBA, 0x1A, 0x1A),
        .textOnError = QColor(0xFF, 0xFF, 0xFF),
        .errorContainer = QColor(0xFF, 0xDA, 0xD6),
        .textOnErrorContainer = QColor(0x41, 0x00, 0x02),
        .outline = QColor(0x7A, 0x75, 0x82),
        .text = QColor(0x1D, 0x1B, 0x22),
        .textSecondary = QColor(0x49, 0x45, 0x4F),
        .scaffold = QColor(0xFD, 0xF7, 0xFF),
        .card = QColor(0xF4, 0xEE, 0xFA),
        .inverseSurface = QColor(0x32, 0x2F, 0x37),
        .textOnInverseSurface = QColor(0xF5, 0xEF, 0xF7),
        .placeholderText = QColor(0x62, 0x5D, 0x69),
        // Tone 25: the primary's tone 40 is only 5.6:1 against the page.
        .focusRing = QColor(0x38, 0x1E, 0x8F),
    };
    return palette;
}

// Unlike in the light palette, the focus ring here is the primary colour itself, and the scaffold
// is darker than the surface instead of equal to it.
const Theme::Palette& Theme::darkPalette()
{
    static const Palette palette = {
        .primary = QColor(0xCF, 0xBD, 0xFF),
        .textOnPrimary = QColor(0x38, 0x1E, 0x8F),
        .primaryContainer = QColor(0x50, 0x36, 0xA8),
        .textOnPrimaryContainer = QColor(0xE8, 0xDD, 0xFF),
        .secondaryContainer = QColor(0x4A, 0x44, 0x58),
        .textOnSecondaryContainer = QColor(0xE7, 0xDE, 0xF8),
        .surface = QColor(0x14, 0x13, 0x18),
        .surfaceContainerHighest = QColor(0x36, 0x34, 0x3B),
        .error = QColor(0xFF, 0xB4, 0xAB),
        .textOnError = QColor(0x69, 0x00, 0x05),
        .errorContainer = QColor(0x93, 0x00, 0x0A),
        .textOnErrorContainer = QColor(0xFF, 0xDA, 0xD6),
        .outline = QColor(0x94, 0x8F, 0x9B),
        .text = QColor(0xE6, 0xE1, 0xE9),
        .textSecondary = QColor(0xCA, 0xC4, 0xD0),
        .scaffold = QColor(0x09, 0x0B, 0x13),
        .card = QColor(0x17, 0x1A, 0x29),
        .inverseSurface = QColor(0xE6, 0xE1, 0xE9),
        .textOnInverseSurface = QColor(0x32, 0x2F, 0x37),
        .placeholderText = QColor(0xA8, 0xA3, 0xAF),
        .focusRing = QColor(0xCF, 0xBD, 0xFF),
    };
    return palette;
}

// Compact layouts shrink the text by 8 percent, but not when the system asks for enlarged text:
// 1.0 becomes 0.92, while 1.3 stays 1.3. The floor of 0.8 stops the reduction from going too far:
// 0.85 would give 0.782 and is raised to 0.8.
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
    // The animation runs over plain progress from 0 to 1, not over a colour, so a single one
    // drives all the roles in step.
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
    // Sent before the colours move: a handler that reads one here still gets the old value, or the
    // one an interrupted switch had reached.
    Q_EMIT darkChanged();
    if (m_animationDuration <= 0) {
        // With no duration the switch is finished before setDark returns, without the animation.
        step(1.0);
        return;
    }
    m_animation.setDuration(m_animationDuration);
    m_animation.start();
}

void Theme::step(double progress)
{
    const Palette& target = m_dark ? darkPalette() : lightPalette();
    for (const ColorRole& role : kColorRoles) {
        // The last step copies the target instead of blending, so no rounding remains and
        // m_current ends equal to the palette.
        const QColor next = progress >= 1.0 ? target.*role.color : mix(m_from.*role.color, target.*role.color, progress);
        if (next == m_current.*role.color)
            continue;
        m_current.*role.color = next;
        // Signals go out while the loop is still running, so a handler that reads a role further
        // down the table sees its previous colour.
        Q_EMIT(this->*role.changed)();
    }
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
    // Written as a negation so that NaN is turned away along with zero and negative scales.
    if (!(scale > 0) || qFuzzyCompare(m_systemTextScale, scale))
        return;
    m_systemTextScale = scale;
    Q_EMIT densityChanged();
}

void Theme::setAnimationDuration(int ms)
{
    // Clamped before the comparison, so a negative value counts as 0 and signals nothing if 0 is
    // already set. A running switch keeps its duration; the new one applies from the next setDark.
    ms = std::max(0, ms);
    if (m_animationDuration == ms)
        return;
    m_animationDuration = ms;
    Q_EMIT animationDurationChanged();
}

// Registers a provider only where the engine has none under that name, so a repeated call for the
// same engine leaves the existing ones in place. The engine takes ownership of the providers; the
// Theme is returned without a parent. With a null engine the Theme is still made, but nothing is
// registered.
Theme* Theme::create(QQmlEngine* qmlEngine, QJSEngine*)
{
    if (qmlEngine && !qmlEngine->imageProvider(QStringLiteral("icons")))
        qmlEngine->addImageProvider(QStringLiteral("icons"), IconFont::createImageProvider());
    if (qmlEngine && !qmlEngine->imageProvider(QStringLiteral("rounded")))
        qmlEngine->addImageProvider(QStringLiteral("rounded"), RoundedArtwork::createImageProvider());
    if (qmlEngine && !qmlEngine->imageProvider(QStringLiteral("roundedpool")))
        qmlEngine->addImageProvider(QStringLiteral("roundedpool"), RoundedArtwork::createPooledImageProvider());
    if (qmlEngine && !qmlEngine->imageProvider(QStringLiteral("outside")))
        qmlEngine->addImageProvider(QStringLiteral("outside"), OutsideImage::createImageProvider());
    return new Theme(nullptr);
}

QUrl Theme::icon(const QString& name, const QColor& color) const
{
    return QUrl(QStringLiteral("image://icons/") + IconFont::imageId(name, color));
}

QUrl Theme::roundedCover(const QUrl& file, double radius) const
{
    return RoundedArtwork::coverUrl(file, radius);
}

QUrl Theme::cellCover(const QUrl& file, double radius) const
{
    return RoundedArtwork::coverUrl(file, radius, true);
}

QUrl Theme::initialTile(const QColor& color, const QString& initial, double radius) const
{
    return RoundedArtwork::initialTileUrl(color, initial, radius);
}

double Theme::lineHeight(int pixelSize, int weight) const
{
    // Size and weight share one integer key: 14 pixels at weight 400 gives 14400.
    const int key = pixelSize * 1000 + weight;
    const auto known = m_lineHeights.constFind(key);
    if (known != m_lineHeights.constEnd())
        return *known;
    QFont font;
    // QFont takes only pixel sizes above zero and weights from 1 to 1000, so both are clamped for
    // measuring; the result is still stored under the values asked for.
    font.setPixelSize(std::max(1, pixelSize));
    font.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    const double height = QFontMetricsF(font).height();
    m_lineHeights.insert(key, height);
    return height;
}

QUrl Theme::roundedTile(const QColor& color, double radius) const
{
    return RoundedArtwork::tileUrl(color, radius);
}

} // namespace velorune
