/*
 * Follows the engine's shared tooltip from control to control and closes it when its control is
 * disabled or hidden, or its time is up. The installed guard belongs to the engine; after the
 * creation delay attach() finds or makes the tooltip, and follow() then runs on each change of its
 * visibility or parent. The control's signals and the timer both lead to close().
 */
#include "core/widgets/tool_tip_guard.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

namespace velorune {

namespace {

// Where Qt keeps the engine's shared tooltip (made on the first attached
// ToolTip shown, or here first in the same way).
constexpr char kSharedToolTip[] = "_q_QQuickToolTip";
constexpr char kGuard[] = "_velorune_toolTipGuard";

class ToolTipGuard final : public QObject {
    Q_OBJECT

public:
    ToolTipGuard(QQmlEngine& engine, ToolTipGuardTimings timings)
        : QObject(&engine)
        , m_engine(&engine)
    {
        m_timeout.setSingleShot(true);
        m_timeout.setInterval(timings.timeout);
        connect(&m_timeout, &QTimer::timeout, this, &ToolTipGuard::timedOut);
        QTimer::singleShot(timings.creationDelay, this, &ToolTipGuard::attach);
    }

private:
    void attach()
    {
        QObject* tip = m_engine->property(kSharedToolTip).value<QObject*>();
        if (!tip) {
            QQmlComponent component(m_engine);
            component.setData("import QtQuick.Controls\nToolTip {}\n", QUrl());
            tip = component.create();
            if (!tip)
                return;
            tip->setParent(m_engine);
            // Stored under Qt's own key, so that attached tooltips use this object instead of
            // making a second one the guard would not see.
            m_engine->setProperty(kSharedToolTip, QVariant::fromValue(tip));
        }
        m_tip = tip;
        // The tooltip is known only as a QObject, so its signals are connected by name; follow()
        // must stay a slot for that.
        connect(tip, SIGNAL(visibleChanged()), this, SLOT(follow()));
        connect(tip, SIGNAL(parentChanged()), this, SLOT(follow()));
        follow();
    }

private Q_SLOTS:
    void follow()
    {
        // Without this, a control left earlier could still close the tooltip now shown for
        // another.
        if (m_control)
            disconnect(m_control, nullptr, this, nullptr);
        m_control = nullptr;
        m_timeout.stop();
        if (!m_tip || !m_tip->property("visible").toBool())
            return;
        m_control = m_tip->property("parent").value<QQuickItem*>();
        if (!m_control)
            return;
        connect(m_control, &QQuickItem::enabledChanged, this, &ToolTipGuard::check);
        connect(m_control, &QQuickItem::visibleChanged, this, &ToolTipGuard::check);
        m_timeout.start();
        // The control may already be disabled or hidden, and then no signal would come.
        check();
    }

private:
    void check()
    {
        if (m_control && (!m_control->isEnabled() || !m_control->isVisible()))
            close();
    }

    void timedOut()
    {
        // A value shown while held (a slider's) stays while it is held.
        if (m_control && m_control->property("pressed").toBool()) {
            // The timer is single-shot, so it needs a new start: with 5000 ms, a slider released
            // at 6 s loses its tooltip at 10 s.
            m_timeout.start();
            return;
        }
        close();
    }

    void close()
    {
        if (m_tip)
            QMetaObject::invokeMethod(m_tip, "close");
    }

    QQmlEngine* m_engine;
    QPointer<QObject> m_tip;
    QPointer<QQuickItem> m_control;
    QTimer m_timeout;
};

} // namespace

void installToolTipGuard(QQmlEngine& engine, ToolTipGuardTimings timings)
{
    if (engine.property(kGuard).toBool())
        return;
    engine.setProperty(kGuard, true);
    new ToolTipGuard(engine, timings);
}

} // namespace velorune

#include "tool_tip_guard.moc"
