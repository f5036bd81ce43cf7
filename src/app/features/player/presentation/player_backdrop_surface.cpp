/*
 * Paints a backdrop: a blurred picture over a base colour, with a diagonal wash of that colour on
 * top, drawn as a mesh of coloured triangles. loadPicture() has the picture blurred on a worker
 * thread, and the setters and size changes mark the surface dirty. updatePaintNode() then computes
 * the colour at each point of a lattice with backdropColourAt(), and backdropMesh() merges cells
 * wherever two triangles come close enough. m_dirty guards this work, so a repaint without a
 * change reuses the old geometry.
 */
#include "features/player/presentation/player_backdrop_surface.h"

#include "core/widgets/rounded_artwork.h"

#include <QFutureWatcher>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace velorune {

namespace {

// The grid's cell, in pixels of the view.
constexpr double kCell = 20.0;
// The picture is decoded this small: the blur leaves no detail a larger one would keep.
constexpr int kPictureSide = 256;

// Colour channels already multiplied by alpha, from 0 to 1. In this form neighbouring pixels can
// be mixed channel by channel without transparent ones tinting the result.
struct Premultiplied {
    double r = 0, g = 0, b = 0, a = 0;
};

Premultiplied texel(const QImage& image, int x, int y)
{
    x = std::clamp(x, 0, image.width() - 1);
    y = std::clamp(y, 0, image.height() - 1);
    // Reads each pixel as one 32-bit QRgb, so the image must have such a format with premultiplied
    // alpha. It must not be empty either, or the clamps above would have no valid range.
    const QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    return {qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0, qAlpha(p) / 255.0};
}

// As a smooth texture samples it: between the four nearest pixel centres,
// held at the edges.
Premultiplied sample(const QImage& image, double u, double v)
{
    // floor, not a plain cast, keeps the fractions between 0 and 1 left of the first centre too:
    // -0.5 gives pixel -1 and fraction 0.5, and texel() holds both neighbours at pixel 0. For
    // 1.25, pixel 1 counts three quarters and pixel 2 one quarter.
    const double fx = std::floor(u);
    const double fy = std::floor(v);
    const double tx = u - fx;
    const double ty = v - fy;
    const int x = int(fx);
    const int y = int(fy);
    const Premultiplied a = texel(image, x, y);
    const Premultiplied b = texel(image, x + 1, y);
    const Premultiplied c = texel(image, x, y + 1);
    const Premultiplied d = texel(image, x + 1, y + 1);
    const auto mix = [&](double Premultiplied::*channel) {
        const double top = a.*channel + (b.*channel - a.*channel) * tx;
        const double bottom = c.*channel + (d.*channel - c.*channel) * tx;
        return top + (bottom - top) * ty;
    };
    return {mix(&Premultiplied::r), mix(&Premultiplied::g), mix(&Premultiplied::b), mix(&Premultiplied::a)};
}

} // namespace

QColor backdropColourAt(const BackdropLook& look, const QSizeF& view, const QPointF& point)
{
    const double w = view.width();
    const double h = view.height();
    double r = look.base.redF();
    double g = look.base.greenF();
    double b = look.base.blueF();
    // The picture covers a centred square 1.25 times the longer side, so it reaches past the view
    // on all sides. A view of 800 by 600 gives a square of 1000 that starts at -100, -200.
    const double side = std::max(w, h) * 1.25;
    const QImage& picture = look.picture;
    if (!picture.isNull() && side > 0 && look.pictureOpacity > 0) {
        // From view to picture pixels; the half moves from pixel edges to pixel centres, as
        // sample() expects. In that 800 by 600 view with a picture 256 wide, x = 0 gives 100 /
        // 1000 * 256 - 0.5 = 25.1.
        const double u = (point.x() - (w - side) / 2) / side * picture.width() - 0.5;
        const double v = (point.y() - (h - side) / 2) / side * picture.height() - 0.5;
        const Premultiplied p = sample(picture, u, v);
        const double o = look.pictureOpacity;
        // The picture's channels already carry their alpha, so they are scaled by the opacity
        // alone. With opacity 0.5 and an opaque pixel, base 0.2 and picture 0.8 give 0.5.
        r = r * (1 - o * p.a) + p.r * o;
        g = g * (1 - o * p.a) + p.g * o;
        b = b * (1 - o * p.a) + p.b * o;
    }
    const double diagonal = w * w + h * h;
    // How far the point lies along the diagonal, by projection: 0 at the top left, 0.5 in the
    // centre, 1 at the bottom right. In an 800 by 600 view the top right corner gets 640000 /
    // 1000000 = 0.64.
    const double t = diagonal > 0 ? std::clamp(((point.x() - w / 2) * w + (point.y() - h / 2) * h) / diagonal + 0.5, 0.0, 1.0)
                                  : 0.0;
    const double a = std::clamp(look.washStart + (look.washEnd - look.washStart) * t, 0.0, 1.0);
    // The wash leads back to the base colour: at 1 the picture is gone, and without a picture the
    // result is the base everywhere.
    r = r * (1 - a) + look.base.redF() * a;
    g = g * (1 - a) + look.base.greenF() * a;
    b = b * (1 - a) + look.base.blueF() * a;
    return QColor::fromRgbF(float(std::clamp(r, 0.0, 1.0)), float(std::clamp(g, 0.0, 1.0)),
                            float(std::clamp(b, 0.0, 1.0)));
}

double backdropBlur(const QSizeF& view)
{
    const double side = std::max(view.width(), view.height()) * 1.25;
    // Rounded to steps of 0.005 so that small size changes keep the same value and loadPicture()
    // need not blur again: a side of 1000 gives 12.8, rounded to 13, so 0.065, and a side of 1010
    // gives the same. An empty view gives 0, which loadPicture() takes as nothing to do.
    return side > 0 ? std::round(64.0 / side * 200) / 200 : 0.0;
}

namespace {

// A block of lattice cells drawn as two triangles shows every lattice point
// inside it within this much (of 255) of its own colour.
constexpr double kMeshTolerance = 1.5;

// Corners in lattice points, both ends included. A block spans at least one cell each way, since
// blockHolds() divides by its width and height.
struct Block {
    int column0, row0, column1, row1;
};

// The colour the block's two triangles (split from its top right to its
// bottom left) give the lattice point, against the point's own.
bool blockHolds(const QList<QRgb>& colours, int stride, const Block& block)
{
    const auto at = [&](int column, int row) { return colours.at(row * stride + column); };
    const QRgb topLeft = at(block.column0, block.row0);
    const QRgb topRight = at(block.column1, block.row0);
    const QRgb bottomLeft = at(block.column0, block.row1);
    const QRgb bottomRight = at(block.column1, block.row1);
    const double width = block.column1 - block.column0;
    const double height = block.row1 - block.row0;
    for (int row = block.row0; row <= block.row1; ++row) {
        for (int column = block.column0; column <= block.column1; ++column) {
            const double u = (column - block.column0) / width;
            const double v = (row - block.row0) / height;
            const QRgb own = at(column, row);
            // Red, green and blue of a QRgb; alpha is left out because the surface is drawn
            // opaque.
            for (const int shift : {16, 8, 0}) {
                const auto channel = [shift](QRgb colour) { return double((colour >> shift) & 0xff); };
                // Up to u + v = 1 the point lies in the top left triangle and is reached from that
                // corner, beyond it from the bottom right one. On the shared edge both formulas
                // agree: the middle is the mean of top right and bottom left.
                const double drawn = u + v <= 1.0
                    ? channel(topLeft) + u * (channel(topRight) - channel(topLeft))
                          + v * (channel(bottomLeft) - channel(topLeft))
                    : channel(bottomRight) + (1 - u) * (channel(bottomLeft) - channel(bottomRight))
                          + (1 - v) * (channel(topRight) - channel(bottomRight));
                // One channel at one point is enough to refuse the block: drawn 105 against its
                // own 107 differs by 2 and fails.
                if (std::abs(drawn - channel(own)) > kMeshTolerance)
                    return false;
            }
        }
    }
    return true;
}

} // namespace

// Takes the lattice row by row, (columns + 1) * (rows + 1) colours, with at least one column and
// one row. In the result, corners lists the lattice points in use and triangles holds indices into
// that list, not into the lattice. A lattice of one colour ends as a single block with 4 corners
// and 6 indices.
BackdropMesh backdropMesh(const QList<QRgb>& colours, int columns, int rows)
{
    BackdropMesh mesh;
    const int stride = columns + 1;
    QList<int> vertexOf(colours.size(), -1);
    const auto vertex = [&](int column, int row) {
        const int corner = row * stride + column;
        // A lattice point gets its vertex on first use, and blocks that meet there share it; -1
        // marks a point not used so far.
        if (vertexOf[corner] < 0) {
            vertexOf[corner] = int(mesh.corners.size());
            mesh.corners.append(corner);
        }
        return quint32(vertexOf[corner]);
    };
    // Halved until it holds; a single cell always does. The lattice lines
    // are shared, so a large block's edge meets its smaller neighbours'
    // without a gap.
    QList<Block> pending{{0, 0, columns, rows}};
    while (!pending.isEmpty()) {
        const Block block = pending.takeLast();
        const bool single = block.column1 - block.column0 == 1 && block.row1 - block.row0 == 1;
        if (single || blockHolds(colours, stride, block)) {
            const quint32 topLeft = vertex(block.column0, block.row0);
            const quint32 topRight = vertex(block.column1, block.row0);
            const quint32 bottomLeft = vertex(block.column0, block.row1);
            const quint32 bottomRight = vertex(block.column1, block.row1);
            mesh.triangles.append({topLeft, topRight, bottomLeft, topRight, bottomRight, bottomLeft});
            continue;
        }
        // Rounded up, but strictly inside any span of two or more: 0 to 5 splits at 3, 0 to 2 at
        // 1. Both halves keep the middle line, and each is smaller than the block, so the loop
        // ends.
        const int columnMiddle = (block.column0 + block.column1 + 1) / 2;
        const int rowMiddle = (block.row0 + block.row1 + 1) / 2;
        const bool splitColumns = block.column1 - block.column0 > 1;
        const bool splitRows = block.row1 - block.row0 > 1;
        if (splitColumns && splitRows) {
            pending.append({block.column0, block.row0, columnMiddle, rowMiddle});
            pending.append({columnMiddle, block.row0, block.column1, rowMiddle});
            pending.append({block.column0, rowMiddle, columnMiddle, block.row1});
            pending.append({columnMiddle, rowMiddle, block.column1, block.row1});
        } else if (splitColumns) {
            pending.append({block.column0, block.row0, columnMiddle, block.row1});
            pending.append({columnMiddle, block.row0, block.column1, block.row1});
        } else {
            // Only rows are left to split here, because a single cell was drawn above.
            pending.append({block.column0, block.row0, block.column1, rowMiddle});
            pending.append({block.column0, rowMiddle, block.column1, block.row1});
        }
    }
    return mesh;
}

PlayerBackdropSurface::PlayerBackdropSurface(QQuickItem* parent)
    : QQuickItem(parent)
{
    // Without this flag Qt Quick never calls updatePaintNode().
    setFlag(ItemHasContents, true);
}

PlayerBackdropSurface::~PlayerBackdropSurface() = default;

void PlayerBackdropSurface::setSource(const QUrl& source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    // Another track's picture never shows under this one's.
    if (!m_look.picture.isNull()) {
        m_look.picture = QImage();
        changeLook();
        Q_EMIT showsImageChanged();
    }
    loadPicture();
}

void PlayerBackdropSurface::setBaseColor(const QColor& color)
{
    if (color == m_look.base)
        return;
    m_look.base = color;
    changeLook();
}

void PlayerBackdropSurface::setPictureOpacity(double opacity)
{
    if (opacity == m_look.pictureOpacity)
        return;
    m_look.pictureOpacity = opacity;
    changeLook();
}

void PlayerBackdropSurface::setWashStartOpacity(double opacity)
{
    if (opacity == m_look.washStart)
        return;
    m_look.washStart = opacity;
    changeLook();
}

void PlayerBackdropSurface::setWashEndOpacity(double opacity)
{
    if (opacity == m_look.washEnd)
        return;
    m_look.washEnd = opacity;
    changeLook();
}

void PlayerBackdropSurface::changeLook()
{
    // update() only asks for a repaint; without the flag updatePaintNode() would return the old
    // geometry.
    m_dirty = true;
    Q_EMIT lookChanged();
    update();
}

void PlayerBackdropSurface::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone changes neither the colours nor the blur.
    if (newGeometry.size() == oldGeometry.size())
        return;
    m_dirty = true;
    update();
    // The blur depends on the size, and a source set before the item had one is first loaded from
    // here.
    loadPicture();
}

struct PlayerBackdropSurface::Loading {
    QUrl source;
    double blur = 0.0;
};

// Read and blurred on the pool from copies; the result comes back through
// the watcher, and only the newest request's is kept.
void PlayerBackdropSurface::loadPicture()
{
    const double blur = backdropBlur(size());
    if (blur <= 0 || !m_source.isLocalFile())
        return;
    if (m_loading && m_loading->source == m_source && m_loading->blur == blur)
        return;
    // With another load running this shortcut is not taken, since that load's result would replace
    // the fitting picture. A null picture never counts as loaded, so it is tried again at the next
    // call.
    if (!m_loading && !m_look.picture.isNull() && m_pictureSource == m_source && m_pictureBlur == blur)
        return;
    auto loading = std::make_shared<Loading>(Loading{m_source, blur});
    m_loading = loading;
    const QString path = m_source.toLocalFile();
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture(), so a quick finish is not missed. The lambda's copy of the
    // request keeps it alive, and comparing pointers tells two requests apart even when source and
    // blur are equal.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, loading] {
        watcher->deleteLater();
        if (m_loading != loading)
            return;
        m_loading.reset();
        // Taken before the picture is replaced, so the signal goes out only when there being an
        // image changes.
        const bool had = showsImage();
        m_pictureSource = loading->source;
        m_pictureBlur = loading->blur;
        m_look.picture = watcher->result();
        changeLook();
        if (had != showsImage())
            Q_EMIT showsImageChanged();
    });
    watcher->setFuture(QtConcurrent::run([path, blur] { return RoundedArtwork::blurred(path, kPictureSide, blur); }));
}

// Qt Quick calls this on the render thread while the GUI thread waits, so the item's fields can be
// read here. The node handed back is passed in again next time.
QSGNode* PlayerBackdropSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGGeometryNode*>(old);
    if (width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new QSGGeometryNode;
        auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedIntType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        auto* material = new QSGVertexColorMaterial;
        // Every colour is opaque: drawn without blending, and what lies
        // under it is left out.
        material->setFlag(QSGMaterial::Blending, false);
        node->setMaterial(material);
        node->setFlag(QSGNode::OwnsMaterial);
        // A new node has no vertices yet, so it is filled even if nothing changed since the last
        // one.
        m_dirty = true;
    }
    if (!m_dirty)
        return node;
    m_dirty = false;
    const QSizeF view = size();
    // Rounded up, and the cells then shrink to fit: a width of 810 gives 41 columns of about 19.8
    // pixels, so the last lattice line lies exactly on the edge.
    const int columns = std::max(1, int(std::ceil(view.width() / kCell)));
    const int rows = std::max(1, int(std::ceil(view.height() / kCell)));
    QList<QRgb> colours;
    colours.reserve((columns + 1) * (rows + 1));
    for (int row = 0; row <= rows; ++row) {
        for (int column = 0; column <= columns; ++column) {
            const QPointF point(view.width() * column / columns, view.height() * row / rows);
            colours.append(backdropColourAt(m_look, view, point).rgb());
        }
    }
    const BackdropMesh mesh = backdropMesh(colours, columns, rows);
    QSGGeometry* geometry = node->geometry();
    // Discards the old contents, so the data pointers are fetched after it and every vertex and
    // index is written again.
    geometry->allocate(int(mesh.corners.size()), int(mesh.triangles.size()));
    QSGGeometry::ColoredPoint2D* vertices = geometry->vertexDataAsColoredPoint2D();
    for (const int corner : mesh.corners) {
        // Undoes the row by row numbering: with 40 columns, corner 83 is column 1 of row 2. The
        // position uses the same formula as the point its colour was computed for.
        const int column = corner % (columns + 1);
        const int row = corner / (columns + 1);
        const QRgb colour = colours.at(corner);
        vertices++->set(float(view.width() * column / columns), float(view.height() * row / rows), uchar(qRed(colour)),
                        uchar(qGreen(colour)), uchar(qBlue(colour)), 255);
    }
    std::copy(mesh.triangles.cbegin(), mesh.triangles.cend(), geometry->indexDataAsUInt());
    // Tells the renderer to take the new vertices; writing into the geometry alone does not.
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}

} // namespace velorune
