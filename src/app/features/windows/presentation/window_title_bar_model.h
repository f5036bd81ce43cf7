#pragma once

#include "core/widgets/view_model.h"

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>

namespace velorune {

class WindowsWindowPlatform;
struct WindowHitRect;

// The title bar's side of the window channel: the window actions of its
// buttons and drag area, whether the host reports the window maximised, and
// the physical rectangles of the bar and its buttons, so the host's hit test
// matches what is drawn. Only the newest of overlapping syncs sends.
class WindowTitleBarModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool maximized READ maximized NOTIFY maximizedChanged)

public:
    explicit WindowTitleBarModel(QObject* parent = nullptr);
    ~WindowTitleBarModel() override;

    bool maximized() const { return m_maximized; }
    // Number of syncs started; the version the newest one sends.
    std::int64_t hitTestBoundsVersion() const { return m_version; }

    Q_INVOKABLE void minimize();
    Q_INVOKABLE void toggleMaximize();
    Q_INVOKABLE void startDragging();
    Q_INVOKABLE void requestClose();

    // One sync: asks the host whether the window is maximised, then sends the
    // four rectangles (logical pixels of the whole view) scaled by `ratio`.
    // An empty rectangle (nothing laid out yet) sends nothing.
    Q_INVOKABLE void syncHitTestBounds(QRectF titleBar, QRectF maximize, QRectF minimize, QRectF close,
                                       qreal ratio);
    QCoro::Task<void> syncHitTestBoundsNow(QRectF titleBar, QRectF maximize, QRectF minimize, QRectF close,
                                           qreal ratio);
    QCoro::Task<void> toggleMaximizeNow();

    // A logical rectangle in physical pixels, each edge rounded to the
    // nearest integer, halves away from zero.
    static WindowHitRect physicalRect(const QRectF& logical, qreal ratio);

Q_SIGNALS:
    void maximizedChanged();

protected:
    void onAttached() override;

private:
    void setMaximized(bool maximized);

    std::shared_ptr<WindowsWindowPlatform> m_platform;
    bool m_maximized = false;
    std::int64_t m_version = 0;
};

} // namespace velorune
