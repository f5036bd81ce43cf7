#pragma once

#include <QColor>
#include <QObject>
#include <QUrl>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace velorune {

// Colours, text sizes and density of the whole application (the QML singleton
// `Theme`, one per engine). Both palettes derive from the seed colour #9A7DFF;
// switching `dark` moves every colour linearly over `animationDuration` ms.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString seed READ seedName CONSTANT)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY densityChanged)
    Q_PROPERTY(double systemTextScale READ systemTextScale WRITE setSystemTextScale NOTIFY densityChanged)
    Q_PROPERTY(int animationDuration READ animationDuration WRITE setAnimationDuration NOTIFY animationDurationChanged)

    Q_PROPERTY(QString primary READ primaryName NOTIFY colorsChanged)
    Q_PROPERTY(QString textOnPrimary READ textOnPrimaryName NOTIFY colorsChanged)
    Q_PROPERTY(QString primaryContainer READ primaryContainerName NOTIFY colorsChanged)
    Q_PROPERTY(QString textOnPrimaryContainer READ textOnPrimaryContainerName NOTIFY colorsChanged)
    Q_PROPERTY(QString secondaryContainer READ secondaryContainerName NOTIFY colorsChanged)
    Q_PROPERTY(QString textOnSecondaryContainer READ textOnSecondaryContainerName NOTIFY colorsChanged)
    Q_PROPERTY(QString surface READ surfaceName NOTIFY colorsChanged)
    Q_PROPERTY(QString surfaceContainerHighest READ surfaceContainerHighestName NOTIFY colorsChanged)
    Q_PROPERTY(QString error READ errorName NOTIFY colorsChanged)
    Q_PROPERTY(QString textOnError READ textOnErrorName NOTIFY colorsChanged)
    Q_PROPERTY(QString errorContainer READ errorContainerName NOTIFY colorsChanged)
    Q_PROPERTY(QString textOnErrorContainer READ textOnErrorContainerName NOTIFY colorsChanged)
    Q_PROPERTY(QString outline READ outlineName NOTIFY colorsChanged)
    Q_PROPERTY(QString text READ textName NOTIFY colorsChanged)
    Q_PROPERTY(QString textSecondary READ textSecondaryName NOTIFY colorsChanged)
    Q_PROPERTY(QString scaffold READ scaffoldName NOTIFY colorsChanged)
    Q_PROPERTY(QString card READ cardName NOTIFY colorsChanged)
    Q_PROPERTY(QString inverseSurface READ inverseSurfaceName NOTIFY colorsChanged)
    Q_PROPERTY(QString textOnInverseSurface READ textOnInverseSurfaceName NOTIFY colorsChanged)

    Q_PROPERTY(double fontScale READ fontScale NOTIFY densityChanged)
    Q_PROPERTY(int controlHeight READ controlHeight NOTIFY densityChanged)
    Q_PROPERTY(int spacing READ spacing NOTIFY densityChanged)
    Q_PROPERTY(int pageMargin READ pageMargin NOTIFY densityChanged)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    // How long the pointer rests on a control before its tooltip shows.
    Q_PROPERTY(int toolTipDelay READ toolTipDelay CONSTANT)
    Q_PROPERTY(double titleLarge READ titleLarge NOTIFY densityChanged)
    Q_PROPERTY(double titleMedium READ titleMedium NOTIFY densityChanged)
    Q_PROPERTY(double bodyLarge READ bodyLarge NOTIFY densityChanged)
    Q_PROPERTY(double bodyMedium READ bodyMedium NOTIFY densityChanged)
    Q_PROPERTY(double labelMedium READ labelMedium NOTIFY densityChanged)

public:
    enum Role {
        Primary,
        TextOnPrimary,
        PrimaryContainer,
        TextOnPrimaryContainer,
        SecondaryContainer,
        TextOnSecondaryContainer,
        Surface,
        SurfaceContainerHighest,
        Error,
        TextOnError,
        ErrorContainer,
        TextOnErrorContainer,
        Outline,
        Text,
        TextSecondary,
        Scaffold,
        Card,
        InverseSurface,
        TextOnInverseSurface,
        RoleCount
    };
    using Palette = std::array<QColor, RoleCount>;

    explicit Theme(QObject* parent = nullptr);

    static const Palette& lightPalette();
    static const Palette& darkPalette();
    // The text scale of the compact UI: a system scale above 1 stays as it is,
    // else it shrinks by 0.92 within 0.8..1.0.
    static double textScale(bool compact, double systemTextScale);

    QColor seed() const { return QColor(0x9A, 0x7D, 0xFF); }
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool compact() const { return m_compact; }
    void setCompact(bool compact);
    double systemTextScale() const { return m_systemTextScale; }
    void setSystemTextScale(double scale);
    int animationDuration() const { return m_animationDuration; }
    void setAnimationDuration(int ms);

    QColor color(Role role) const { return m_current[role]; }
    // What QML reads: "#RRGGBB" (or "#AARRGGBB" when translucent); a text
    // binds to a color property without needing the Gui value types.
    QString colorName(Role role) const;
    QString seedName() const { return seed().name(); }
    QColor primary() const { return color(Primary); }
    QColor textOnPrimary() const { return color(TextOnPrimary); }
    QColor primaryContainer() const { return color(PrimaryContainer); }
    QColor textOnPrimaryContainer() const { return color(TextOnPrimaryContainer); }
    QColor secondaryContainer() const { return color(SecondaryContainer); }
    QColor textOnSecondaryContainer() const { return color(TextOnSecondaryContainer); }
    QColor surface() const { return color(Surface); }
    QColor surfaceContainerHighest() const { return color(SurfaceContainerHighest); }
    QColor error() const { return color(Error); }
    QColor textOnError() const { return color(TextOnError); }
    QColor errorContainer() const { return color(ErrorContainer); }
    QColor textOnErrorContainer() const { return color(TextOnErrorContainer); }
    QColor outline() const { return color(Outline); }
    QColor text() const { return color(Text); }
    QColor textSecondary() const { return color(TextSecondary); }
    QColor scaffold() const { return color(Scaffold); }
    QColor card() const { return color(Card); }
    QColor inverseSurface() const { return color(InverseSurface); }
    QColor textOnInverseSurface() const { return color(TextOnInverseSurface); }

    QString primaryName() const { return colorName(Primary); }
    QString textOnPrimaryName() const { return colorName(TextOnPrimary); }
    QString primaryContainerName() const { return colorName(PrimaryContainer); }
    QString textOnPrimaryContainerName() const { return colorName(TextOnPrimaryContainer); }
    QString secondaryContainerName() const { return colorName(SecondaryContainer); }
    QString textOnSecondaryContainerName() const { return colorName(TextOnSecondaryContainer); }
    QString surfaceName() const { return colorName(Surface); }
    QString surfaceContainerHighestName() const { return colorName(SurfaceContainerHighest); }
    QString errorName() const { return colorName(Error); }
    QString textOnErrorName() const { return colorName(TextOnError); }
    QString errorContainerName() const { return colorName(ErrorContainer); }
    QString textOnErrorContainerName() const { return colorName(TextOnErrorContainer); }
    QString outlineName() const { return colorName(Outline); }
    QString textName() const { return colorName(Text); }
    QString textSecondaryName() const { return colorName(TextSecondary); }
    QString scaffoldName() const { return colorName(Scaffold); }
    QString cardName() const { return colorName(Card); }
    QString inverseSurfaceName() const { return colorName(InverseSurface); }
    QString textOnInverseSurfaceName() const { return colorName(TextOnInverseSurface); }

    double fontScale() const { return textScale(m_compact, m_systemTextScale); }
    int controlHeight() const { return m_compact ? 40 : 48; }
    int spacing() const { return m_compact ? 8 : 12; }
    int pageMargin() const { return m_compact ? 16 : 24; }
    int cardRadius() const { return 12; }
    int toolTipDelay() const { return 600; }
    double titleLarge() const { return 22 * fontScale(); }
    double titleMedium() const { return 16 * fontScale(); }
    double bodyLarge() const { return 16 * fontScale(); }
    double bodyMedium() const { return 14 * fontScale(); }
    double labelMedium() const { return 12 * fontScale(); }

    // The application's icon of that name ("home", "settings", ...), a
    // single-colour image that buttons tint.
    Q_INVOKABLE QUrl icon(const QString& name) const;

Q_SIGNALS:
    void darkChanged();
    void densityChanged();
    void animationDurationChanged();
    void colorsChanged();

private:
    void step(double progress);

    bool m_dark = true; // dark until the preferences say otherwise
    bool m_compact = false;
    double m_systemTextScale = 1.0;
    int m_animationDuration = 200;
    Palette m_from;
    Palette m_current;
    QVariantAnimation m_animation;
};

} // namespace velorune
