#pragma once

#include <QElapsedTimer>
#include <QMetaObject>

#include <chrono>
#include <functional>

class QQuickItem;

namespace velorune {

// Calls back once per frame of an item's window, with the time since the
// ticker (re)started, while it runs; each frame asks the window for the next.
// For views that move on by themselves between the updates they are given.
class FrameTicker {
public:
    using Callback = std::function<void(std::chrono::microseconds elapsed)>;

    FrameTicker(QQuickItem* item, Callback onFrame);
    ~FrameTicker();
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    // Starts, or restarts the clock of a running ticker.
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    // The item is in another window now (QQuickItem::ItemSceneChange).
    void windowChanged();

private:
    void connectFrames();
    void frame();

    QQuickItem* m_item;
    Callback m_onFrame;
    bool m_running = false;
    QElapsedTimer m_clock;
    QMetaObject::Connection m_connection;
};

} // namespace velorune
