#pragma once

// What the benchmarks with a window share: waiting on the event loop and
// finding an item by its object name.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace velorune::bench {

// Runs the event loop for that long.
inline void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds; false after the limit.
// The thread sleeps between events, looking again at least every 2 ms: a
// loop that never sleeps takes a core from the window it measures and, on a
// busy machine, is preempted like any program that never waits, frames and
// all.
template<class F>
bool waitFor(F condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(2);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The item or its first descendant of that name; none without one.
inline QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// What the application's engine has done before its first frame, long
// before any page but the first is opened: the first import of the Qt Quick
// modules, the controls' style and the app's module, and the theme and the
// text tables made. A page measured on a fresh engine would count these
// start-up costs (bench/startup measures them) as its own. Gives the time
// taken, or -1 when it failed.
inline double warmUpEngineAsAtStart(QQmlEngine& engine)
{
    QElapsedTimer clock;
    clock.start();
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "import QtQuick.Controls\n"
                      "import QtQuick.Layouts\n"
                      "import Velorune\n"
                      "Label { color: Theme.text; text: L10n.text[\"common.loading\"] }\n",
                      QUrl(QStringLiteral("qrc:/bench/StartUp.qml")));
    const std::unique_ptr<QObject> made(component.create());
    return made ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

// Frames of a window, swap to swap, while it lives. Per frame it keeps the
// interval and the GUI thread's work in it: the interval less the time the
// event loop slept (from blocking to the first event it then handled), and
// the thread's processor time in it. Offscreen, frames are paced by a 16 ms update timer, so
// about half the intervals of an empty window are over 16 ms: a frame is
// late when the thread worked longer than the budget for it, or when its
// interval missed a whole frame (twice the budget) while one was due. A
// thread that slept through twice the budget at a stretch had no frame due
// (a due frame wakes it): the window stood still, say while a picture
// loaded, and the frame after is no frame missed.
class FrameMeter {
public:
    explicit FrameMeter(QQuickWindow& window)
        : m_wakeFilter([this] { endSleep(); })
    {
        m_clock.start();
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        // The sleep ends with the first event handled after it: the glib
        // dispatcher says "awake" only once the events it woke for are
        // handled, which would count their work as sleep (and give it to the
        // next frame when one of them is the swap).
        QCoreApplication::instance()->installEventFilter(&m_wakeFilter);
        m_connections = {
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                             [this] { m_sleepStart = m_clock.nsecsElapsed(); }),
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [this] { endSleep(); }),
            QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
                endSleep();
                const qint64 now = m_clock.nsecsElapsed();
                const qint64 processor = threadProcessorNs();
                if (m_last >= 0 && m_running) {
                    m_intervals.push_back(double(now - m_last) / 1e6);
                    m_work.push_back(double(now - m_last - m_slept) / 1e6);
                    m_processor.push_back(double(processor - m_lastProcessor) / 1e6);
                    m_longestSleep.push_back(double(m_longestSlept) / 1e6);
                }
                m_last = now;
                m_lastProcessor = processor;
                m_slept = 0;
                m_longestSlept = 0;
            }),
        };
    }
    ~FrameMeter()
    {
        QCoreApplication::instance()->removeEventFilter(&m_wakeFilter);
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
    }
    FrameMeter(const FrameMeter&) = delete;
    FrameMeter& operator=(const FrameMeter&) = delete;

    // Counting stops; what was counted stays.
    void pause() { m_running = false; }

    int frames() const { return int(m_intervals.size()); }
    // Frames whose work or interval was over the budget as described above.
    int late(double budgetMs) const
    {
        int count = 0;
        for (std::size_t i = 0; i < m_intervals.size(); ++i)
            count += m_work[i] > budgetMs || (m_intervals[i] > 2 * budgetMs && m_longestSleep[i] <= 2 * budgetMs) ? 1 : 0;
        return count;
    }
    // Intervals over the budget, as a bare count of swap-to-swap times.
    int intervalsOver(double budgetMs) const
    {
        return int(std::count_if(m_intervals.begin(), m_intervals.end(), [budgetMs](double ms) { return ms > budgetMs; }));
    }
    double workPercentile(double share) const { return percentileOf(m_work, share); }
    double intervalPercentile(double share) const { return percentileOf(m_intervals, share); }
    // The GUI thread's processor time per frame: its work less the time it
    // waited (for the render thread) or stood preempted on a busy machine.
    double processorPercentile(double share) const { return percentileOf(m_processor, share); }

private:
    // Calls back on every event of the application, before it is handled.
    class WakeFilter : public QObject {
    public:
        explicit WakeFilter(std::function<void()> onEvent)
            : m_onEvent(std::move(onEvent))
        {
        }
        bool eventFilter(QObject*, QEvent*) override
        {
            m_onEvent();
            return false;
        }

    private:
        std::function<void()> m_onEvent;
    };

    static qint64 threadProcessorNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    void endSleep()
    {
        if (m_sleepStart >= 0) {
            const qint64 slept = m_clock.nsecsElapsed() - m_sleepStart;
            m_slept += slept;
            m_longestSlept = std::max(m_longestSlept, slept);
        }
        m_sleepStart = -1;
    }

    static double percentileOf(std::vector<double> values, double share)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, std::size_t(share * double(values.size() - 1) + 0.5))];
    }

    WakeFilter m_wakeFilter;
    QElapsedTimer m_clock;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<double> m_intervals;
    std::vector<double> m_work;
    std::vector<double> m_processor;
    // The thread's longest sleep at a stretch in each interval.
    std::vector<double> m_longestSleep;
    qint64 m_last = -1;
    qint64 m_lastProcessor = 0;
    qint64 m_slept = 0;
    qint64 m_longestSlept = 0;
    qint64 m_sleepStart = -1;
    bool m_running = true;
};

} // namespace velorune::bench
