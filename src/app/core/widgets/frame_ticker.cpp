/*
 * Drives a callback from the window's afterAnimating signal, each call requesting the next update,
 * so frames keep coming only while the ticker runs and the item has a window.
 */
#include "core/widgets/frame_ticker.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace velorune {

FrameTicker::FrameTicker(QQuickItem* item, Callback onFrame)
    : m_item(item)
    , m_onFrame(std::move(onFrame))
{
}

FrameTicker::~FrameTicker()
{
    QObject::disconnect(m_connection);
}

void FrameTicker::start()
{
    m_clock.start();
    m_running = true;
    connectFrames();
}

void FrameTicker::stop()
{
    QObject::disconnect(m_connection);
    m_running = false;
}

void FrameTicker::windowChanged()
{
    connectFrames();
}

void FrameTicker::connectFrames()
{
    QObject::disconnect(m_connection);
    QQuickWindow* window = m_item->window();
    if (!m_running || !window)
        return;
    m_connection = QObject::connect(window, &QQuickWindow::afterAnimating, m_item, [this] { frame(); });
    window->update();
}

void FrameTicker::frame()
{
    if (!m_running)
        return;
    m_onFrame(std::chrono::microseconds(m_clock.nsecsElapsed() / 1000));
    // The callback may have called stop() or taken the item out of its window, so both are checked
    // again before another frame is requested.
    if (m_running && m_item->window())
        m_item->window()->update();
}

} // namespace velorune
