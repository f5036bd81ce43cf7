#pragma once

#include <QList>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// An item that tells where its own box lies on whole pixels of the window
// (`pixelBox`, in its own coordinates), following it as it and the items
// around it move, while it shows. A ring drawn there keeps its lines sharp
// where a layout places the item between pixels: a line of 2 px half a pixel
// off spreads over three, the outer two blended with what lies beside them
// and too faint to stand out.
class PixelFrame : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QRectF pixelBox READ pixelBox NOTIFY pixelBoxChanged)

public:
    explicit PixelFrame(QQuickItem* parent = nullptr);
    ~PixelFrame() override;

    QRectF pixelBox() const { return m_pixelBox; }

Q_SIGNALS:
    void pixelBoxChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void follow();
    void unfollow();

    QList<QMetaObject::Connection> m_following;
    QRectF m_pixelBox;
};

} // namespace velorune
