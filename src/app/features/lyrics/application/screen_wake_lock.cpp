/*
 * Counts the holders of a wake lock and keeps one desktop screen saver inhibition in step with
 * that count. The count calls setEnabled only when it leaves or reaches zero. The D-Bus side
 * records what is wanted and lets the reply of a running inhibit call settle the rest, so at most
 * one inhibit call is under way.
 */
#include "features/lyrics/application/screen_wake_lock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <optional>

namespace velorune {

void ScreenWakeLock::acquire()
{
    if (++m_holders == 1)
        setEnabled(true);
}

void ScreenWakeLock::release()
{
    // A release without a matching acquire is ignored, so the count stays at zero or above.
    if (m_holders == 0)
        return;
    if (--m_holders == 0)
        setEnabled(false);
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The inhibit call answers with a cookie that the uninhibit call hands back.
// Calls are asynchronous: a missing service costs nothing but a failed reply.
class DBusScreenWakeLock final : public ScreenWakeLock {
protected:
    void setEnabled(bool enabled) override
    {
        m_wanted = enabled;
        // A release while the call is pending does nothing here; the reply handler sees m_wanted
        // and uninhibits.
        if (enabled && !m_cookie && !m_pending)
            inhibit();
        else if (!enabled && m_cookie)
            uninhibit();
    }

private:
    void inhibit()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
        call << QStringLiteral("Velorune") << QStringLiteral("Showing lyrics");
        m_pending = true;
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
        // The watcher is not owned by this object, so its reply may arrive after destruction; the
        // handler checks this before touching members.
        const std::weak_ptr<bool> alive = m_alive;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, alive](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            if (alive.expired())
                return;
            m_pending = false;
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError())
                return;
            m_cookie = reply.value();
            if (!m_wanted)
                uninhibit();
        });
    }

    void uninhibit()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
        // Read before the reset, which lets a later acquire inhibit again.
        call << *m_cookie;
        m_cookie.reset();
        QDBusConnection::sessionBus().asyncCall(call);
    }

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::optional<uint> m_cookie;
    bool m_pending = false;
    bool m_wanted = false;
};

} // namespace

const Provider<std::shared_ptr<ScreenWakeLock>> screenWakeLockProvider(
    QStringLiteral("screenWakeLockProvider"), [](Ref&) -> std::shared_ptr<ScreenWakeLock> {
        return std::make_shared<DBusScreenWakeLock>();
    });

} // namespace velorune
