#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QSizeF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velorune {

// What the full player's backdrop mixes at a point of the view: the page
// colour, the track's artwork blurred, enlarged to 1.25 × the longer side
// and centred (`picture`: premultiplied, may be null) at `pictureOpacity`,
// and over both the page colour again as a wash from `washStart` opacity at
// the top left to `washEnd` at the bottom right. Opaque.
struct BackdropLook {
    QColor base;
    double pictureOpacity = 0.0;
    double washStart = 0.0;
    double washEnd = 0.0;
    QImage picture;
};
QColor backdropColourAt(const BackdropLook& look, const QSizeF& view, const QPointF& point);
// The blur the picture gets, as a fraction of its side: 64 pixels of the
// view, in steps, so a resize seldom blurs it again.
double backdropBlur(const QSizeF& view);

// The surface's triangles over a lattice of `columns` × `rows` cells whose
// corner colours are `colours` (row by row): a block of cells whose two
// triangles show every corner inside it as its own colour (within a level
// and a half of 255) is drawn whole, any other is halved. A smooth picture
// and the wash need far fewer triangles than cells, and a software renderer
// sets up each triangle on its own (a 20-pixel grid over the page cost it
// several milliseconds a frame). `corners` are the lattice corners used, in
// vertex order; `triangles` index them.
struct BackdropMesh {
    QList<int> corners;
    QList<quint32> triangles;
};
BackdropMesh backdropMesh(const QList<QRgb>& colours, int columns, int rows);

// The backdrop drawn as one opaque surface: the colours mixed on the
// processor at the corners of a grid of ~20 pixels and drawn as coloured
// triangles, in blocks as large as the colours allow (`backdropMesh`). The
// blurred picture is smooth at that scale, so it looks as
// the picture, wash and page drawn over each other did, but a software
// renderer fills it as it fills a plain colour (a picture the size of the
// window, blended, cost it ~10 ms a frame), and, opaque, it hides what lies
// under it from the renderer. The picture is read and blurred on the thread
// pool.
class PlayerBackdropSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The local file of the artwork; empty for none.
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor baseColor READ baseColor WRITE setBaseColor NOTIFY lookChanged)
    Q_PROPERTY(double pictureOpacity READ pictureOpacity WRITE setPictureOpacity NOTIFY lookChanged)
    Q_PROPERTY(double washStartOpacity READ washStartOpacity WRITE setWashStartOpacity NOTIFY lookChanged)
    Q_PROPERTY(double washEndOpacity READ washEndOpacity WRITE setWashEndOpacity NOTIFY lookChanged)
    Q_PROPERTY(bool showsImage READ showsImage NOTIFY showsImageChanged)

public:
    explicit PlayerBackdropSurface(QQuickItem* parent = nullptr);
    ~PlayerBackdropSurface() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    QColor baseColor() const { return m_look.base; }
    void setBaseColor(const QColor& color);
    double pictureOpacity() const { return m_look.pictureOpacity; }
    void setPictureOpacity(double opacity);
    double washStartOpacity() const { return m_look.washStart; }
    void setWashStartOpacity(double opacity);
    double washEndOpacity() const { return m_look.washEnd; }
    void setWashEndOpacity(double opacity);
    bool showsImage() const { return !m_look.picture.isNull(); }

Q_SIGNALS:
    void sourceChanged();
    void lookChanged();
    void showsImageChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void changeLook();
    void loadPicture();

    struct Loading;
    QUrl m_source;
    BackdropLook m_look;
    // The picture shown is of this source and blur.
    QUrl m_pictureSource;
    double m_pictureBlur = 0.0;
    std::shared_ptr<Loading> m_loading;
    bool m_dirty = true;
};

} // namespace velorune
