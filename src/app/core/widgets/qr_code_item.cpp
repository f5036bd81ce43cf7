#include "core/widgets/qr_code_item.h"

#include <QAccessible>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velorune {

QrCodeItem::QrCodeItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void QrCodeItem::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    rebuild();
    Q_EMIT textChanged();
}

void QrCodeItem::setDarkColor(const QColor& color)
{
    if (color == m_darkColor)
        return;
    m_darkColor = color;
    rebuild();
    Q_EMIT darkColorChanged();
}

void QrCodeItem::setLightColor(const QColor& color)
{
    if (color == m_lightColor)
        return;
    m_lightColor = color;
    rebuild();
    Q_EMIT lightColorChanged();
}

QImage QrCodeItem::render(const QString& text, int modulePixels, const QColor& dark, const QColor& light)
{
    if (text.isEmpty() || modulePixels < 1)
        return {};
    const QByteArray bytes = text.toUtf8();
    // Byte mode takes any bytes (a NUL included); null when the text does not fit.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};

    const int modules = code->width + 2 * kQuietZoneModules;
    QImage image(modules * modulePixels, modules * modulePixels, QImage::Format_ARGB32);
    image.fill(light);
    const QRgb darkPixel = dark.rgba();
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // Bit 0 of each byte: the module is dark.
            if (!(code->data[row * code->width + column] & 1))
                continue;
            const int x0 = (column + kQuietZoneModules) * modulePixels;
            const int y0 = (row + kQuietZoneModules) * modulePixels;
            for (int y = y0; y < y0 + modulePixels; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                std::fill(line + x0, line + x0 + modulePixels, darkPixel);
            }
        }
    }
    return image;
}

void QrCodeItem::rebuild()
{
    const bool wasValid = isValid();
    m_modules = render(m_text, 1, m_darkColor, m_lightColor);
    if (wasValid != isValid())
        Q_EMIT validChanged();
    update();
}

void QrCodeItem::paint(QPainter* painter)
{
    if (m_modules.isNull())
        return;
    const int modules = m_modules.width();
    const qreal side = std::min(width(), height());
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Whole device pixels per module; an item too small for that still shows
    // the code, scaled down.
    const qreal devicePixels = std::floor(side * ratio / modules);
    const qreal module = devicePixels >= 1 ? devicePixels / ratio : side / modules;
    const qreal extent = module * modules;
    const qreal x = std::round((width() - extent) / 2 * ratio) / ratio;
    const qreal y = std::round((height() - extent) / 2 * ratio) / ratio;

    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(QRectF(x, y, extent, extent), m_modules);
}

void QrCodeItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    // A picture to assistive technology, unless the page chose another role.
    // The attached Accessible object has no public C++ API; it is reached by
    // its QML name, which the creating document knows through its QtQuick import.
    QQmlProperty role(this, QStringLiteral("Accessible.role"), qmlContext(this));
    if (role.isValid() && role.read().toInt() == QAccessible::NoRole)
        role.write(QVariant::fromValue(QAccessible::Graphic));
}

} // namespace velorune
