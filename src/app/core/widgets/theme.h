#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velorune {

struct ThemePalette {
    QColor primary;
    QColor textOnPrimary;
    QColor primaryContainer;
    QColor textOnPrimaryContainer;
    QColor secondaryContainer;
    QColor textOnSecondaryContainer;
    QColor surface;
    QColor surfaceContainerHighest;
    QColor error;
    QColor textOnError;
    QColor errorContainer;
    QColor textOnErrorContainer;
    QColor outline;
    QColor text;
    QColor textSecondary;
    QColor scaffold;
    QColor card;
    QColor inverseSurface;
    QColor textOnInverseSurface;
    // A text field's hint: 4.5:1 on every surface a field stands on.
    QColor placeholderText;
    // The core of the keyboard's focus ring, drawn between lines of
    // `scaffold`: the two at least 9:1 apart, so one of them is 3:1 against
    // any colour under the ring (a cover, a control's own face).
    QColor focusRing;
};

// Colours, text sizes and density of the whole application (the QML singleton
// `Theme`, one per engine). Both palettes derive from the seed colour #9A7DFF;
// switching `dark` moves every colour linearly over `animationDuration` ms.
// This is the one place a theme change is animated; each colour notifies on
// its own, so a binding follows only the colour it reads.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor seed READ seed CONSTANT)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY densityChanged)
    Q_PROPERTY(double systemTextScale READ systemTextScale WRITE setSystemTextScale NOTIFY densityChanged)
    Q_PROPERTY(int animationDuration READ animationDuration WRITE setAnimationDuration NOTIFY animationDurationChanged)

    Q_PROPERTY(QColor primary READ primary NOTIFY primaryChanged)
    Q_PROPERTY(QColor textOnPrimary READ textOnPrimary NOTIFY textOnPrimaryChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY primaryContainerChanged)
    Q_PROPERTY(QColor textOnPrimaryContainer READ textOnPrimaryContainer NOTIFY textOnPrimaryContainerChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY secondaryContainerChanged)
    Q_PROPERTY(QColor textOnSecondaryContainer READ textOnSecondaryContainer NOTIFY textOnSecondaryContainerChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY surfaceChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY surfaceContainerHighestChanged)
    Q_PROPERTY(QColor error READ error NOTIFY errorChanged)
    Q_PROPERTY(QColor textOnError READ textOnError NOTIFY textOnErrorChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY errorContainerChanged)
    Q_PROPERTY(QColor textOnErrorContainer READ textOnErrorContainer NOTIFY textOnErrorContainerChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY outlineChanged)
    Q_PROPERTY(QColor text READ text NOTIFY textChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY textSecondaryChanged)
    Q_PROPERTY(QColor scaffold READ scaffold NOTIFY scaffoldChanged)
    Q_PROPERTY(QColor card READ card NOTIFY cardChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY inverseSurfaceChanged)
    Q_PROPERTY(QColor textOnInverseSurface READ textOnInverseSurface NOTIFY textOnInverseSurfaceChanged)
    Q_PROPERTY(QColor placeholderText READ placeholderText NOTIFY placeholderTextChanged)
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY focusRingChanged)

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
    using Palette = ThemePalette;

    // Not default-constructible, so that the engine makes its singleton
    // through create().
    explicit Theme(QObject* parent);
    // The engine's singleton; also gives the engine the icon images.
    static Theme* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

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

    QColor primary() const { return m_current.primary; }
    QColor textOnPrimary() const { return m_current.textOnPrimary; }
    QColor primaryContainer() const { return m_current.primaryContainer; }
    QColor textOnPrimaryContainer() const { return m_current.textOnPrimaryContainer; }
    QColor secondaryContainer() const { return m_current.secondaryContainer; }
    QColor textOnSecondaryContainer() const { return m_current.textOnSecondaryContainer; }
    QColor surface() const { return m_current.surface; }
    QColor surfaceContainerHighest() const { return m_current.surfaceContainerHighest; }
    QColor error() const { return m_current.error; }
    QColor textOnError() const { return m_current.textOnError; }
    QColor errorContainer() const { return m_current.errorContainer; }
    QColor textOnErrorContainer() const { return m_current.textOnErrorContainer; }
    QColor outline() const { return m_current.outline; }
    QColor text() const { return m_current.text; }
    QColor textSecondary() const { return m_current.textSecondary; }
    QColor scaffold() const { return m_current.scaffold; }
    QColor card() const { return m_current.card; }
    QColor inverseSurface() const { return m_current.inverseSurface; }
    QColor textOnInverseSurface() const { return m_current.textOnInverseSurface; }
    QColor placeholderText() const { return m_current.placeholderText; }
    QColor focusRing() const { return m_current.focusRing; }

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

    // The icon of that name in the application's icon font ("home",
    // "play_arrow", ...), drawn in `color` (white without one, for a view
    // that tints it itself, as a Controls button does).
    Q_INVOKABLE QUrl icon(const QString& name, const QColor& color = QColor()) const;
    // A cover file with rounded corners, `radius` a fraction of its side
    // ("image://rounded/cover/..."); empty for an empty or non-local address.
    Q_INVOKABLE QUrl roundedCover(const QUrl& file, double radius) const;
    // The same for a cell of a long view: made on a few threads at once
    // ("image://roundedpool/cover/..."), always asynchronously.
    Q_INVOKABLE QUrl cellCover(const QUrl& file, double radius) const;
    // The player's drawn tile in that colour with rounded corners.
    Q_INVOKABLE QUrl roundedTile(const QColor& color, double radius) const;
    // The tile behind a missing book cover: the colour's gradient, a book
    // glyph and `initial` (none when empty).
    Q_INVOKABLE QUrl initialTile(const QColor& color, const QString& initial, double radius) const;
    // The height of a line of the application's font at that size and
    // weight: one figure for every cell of a grid, no metrics item each.
    Q_INVOKABLE double lineHeight(int pixelSize, int weight) const;

Q_SIGNALS:
    void darkChanged();
    void densityChanged();
    void animationDurationChanged();
    void primaryChanged();
    void textOnPrimaryChanged();
    void primaryContainerChanged();
    void textOnPrimaryContainerChanged();
    void secondaryContainerChanged();
    void textOnSecondaryContainerChanged();
    void surfaceChanged();
    void surfaceContainerHighestChanged();
    void errorChanged();
    void textOnErrorChanged();
    void errorContainerChanged();
    void textOnErrorContainerChanged();
    void outlineChanged();
    void textChanged();
    void textSecondaryChanged();
    void scaffoldChanged();
    void cardChanged();
    void inverseSurfaceChanged();
    void textOnInverseSurfaceChanged();
    void placeholderTextChanged();
    void focusRingChanged();

private:
    void step(double progress);

    bool m_dark = true; // dark until the preferences say otherwise
    bool m_compact = false;
    double m_systemTextScale = 1.0;
    int m_animationDuration = 200;
    Palette m_from;
    Palette m_current;
    mutable QHash<int, double> m_lineHeights;
    QVariantAnimation m_animation;
};

} // namespace velorune
