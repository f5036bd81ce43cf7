#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The square behind a missing cover, as the QML item `RoundedPlaceholder`:
// `color` with rounded corners (`radius` in pixels) and a large decorative
// `glyph` in `glyphColor` near the bottom right corner, running over the
// edges by `glyphOverhang` and cut at the rounded corner. Drawn by itself,
// not clipped through a layer; a change of colour (the theme's switch)
// draws it again.
class RoundedPlaceholder : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY appearanceChanged)
    Q_PROPERTY(QColor glyphColor READ glyphColor WRITE setGlyphColor NOTIFY appearanceChanged)
    Q_PROPERTY(QFont glyphFont READ glyphFont WRITE setGlyphFont NOTIFY appearanceChanged)
    Q_PROPERTY(QPointF glyphOverhang READ glyphOverhang WRITE setGlyphOverhang NOTIFY appearanceChanged)

public:
    explicit RoundedPlaceholder(QQuickItem* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QString glyph() const { return m_glyph; }
    void setGlyph(const QString& glyph);
    QColor glyphColor() const { return m_glyphColor; }
    void setGlyphColor(const QColor& color);
    QFont glyphFont() const { return m_glyphFont; }
    void setGlyphFont(const QFont& font);
    QPointF glyphOverhang() const { return m_glyphOverhang; }
    void setGlyphOverhang(const QPointF& overhang);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void appearanceChanged();

private:
    template<typename T>
    void set(T& field, const T& value);

    QColor m_color = Qt::transparent;
    qreal m_radius = 0;
    QString m_glyph;
    QColor m_glyphColor = Qt::transparent;
    QFont m_glyphFont;
    QPointF m_glyphOverhang;
};

} // namespace velorune
