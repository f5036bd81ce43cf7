#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The mini player disc's ring (the QML item `CircularProgressRing`): a faint
// full circle and, over it, a round-capped arc from the top, clockwise, for
// the played fraction. It repaints only when the fraction or a colour changes.
class CircularProgressRing : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY trackColorChanged)
    Q_PROPERTY(QColor progressColor READ progressColor WRITE setProgressColor NOTIFY progressColorChanged)
    Q_PROPERTY(double strokeWidth READ strokeWidth CONSTANT)

public:
    explicit CircularProgressRing(QQuickItem* parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    QColor trackColor() const { return m_trackColor; }
    void setTrackColor(const QColor& color);
    QColor progressColor() const { return m_progressColor; }
    void setProgressColor(const QColor& color);
    double strokeWidth() const { return 2.8; }

    void paint(QPainter* painter) override;

    // How often paint() ran; tests see that unchanged values repaint nothing.
    int paintCount() const { return m_paintCount; }

Q_SIGNALS:
    void progressChanged();
    void trackColorChanged();
    void progressColorChanged();

private:
    double m_progress = 0.0;
    QColor m_trackColor;
    QColor m_progressColor;
    int m_paintCount = 0;
};

} // namespace velorune
