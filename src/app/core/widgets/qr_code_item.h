#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// A QR code of `text` (byte mode, UTF-8, error correction level M) with a
// quiet zone of four modules, as the QML item `QrCodeView`. Modules are drawn
// as whole device pixels and the code is centred in the item, so it stays
// sharp at any size. An empty text, or one too long for a QR code, paints
// nothing and makes `valid` false.
//
// Its accessible role is Graphic; the page names it:
//     QrCodeView { text: payload; Accessible.name: "登录二维码" }
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCodeView)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor darkColor READ darkColor WRITE setDarkColor NOTIFY darkColorChanged)
    Q_PROPERTY(QColor lightColor READ lightColor WRITE setLightColor NOTIFY lightColorChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY validChanged)

public:
    static constexpr int kQuietZoneModules = 4;

    explicit QrCodeItem(QQuickItem* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QColor darkColor() const { return m_darkColor; }
    void setDarkColor(const QColor& color);
    QColor lightColor() const { return m_lightColor; }
    void setLightColor(const QColor& color);
    bool isValid() const { return !m_modules.isNull(); }

    // The code of `text` with its quiet zone, `modulePixels` pixels per module
    // (so the image is (modules + 8) * modulePixels wide and high). A null
    // image for an empty or unencodable text or a module size below 1.
    static QImage render(const QString& text, int modulePixels, const QColor& dark = Qt::black,
                         const QColor& light = Qt::white);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void textChanged();
    void darkColorChanged();
    void lightColorChanged();
    void validChanged();

protected:
    void componentComplete() override;

private:
    void rebuild();

    QString m_text;
    QColor m_darkColor = Qt::black;
    QColor m_lightColor = Qt::white;
    // One pixel per module, quiet zone included; null when there is no code.
    QImage m_modules;
};

} // namespace velorune
