/*
 * Puts the tray interface on one QSystemTrayIcon. Clicks on it come out as activated(), and show()
 * reports whether the icon became visible, so a caller can tell when there is no tray to rely on.
 */
#include "host/platform/tray_icon.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace velorune::host {
namespace {

class SystemTrayIcon final : public TrayIcon {
public:
    SystemTrayIcon()
    {
        connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as the right click that opens the menu, emit nothing.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                Q_EMIT activated();
        });
    }

    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool show(const QIcon& icon, const QString& toolTip, QMenu* menu) override
    {
        if (!available())
            return false;
        m_icon.setIcon(icon);
        m_icon.setToolTip(toolTip);
        // The icon does not take ownership: the caller keeps the menu alive until hide() lets go
        // of it.
        m_icon.setContextMenu(menu);
        m_icon.show();
        return m_icon.isVisible();
    }

    void hide() override
    {
        m_icon.hide();
        m_icon.setContextMenu(nullptr);
    }

    void showMessage(const QString& title, const QString& text) override
    {
        // Without a visible icon the notice is dropped silently.
        if (m_icon.isVisible() && QSystemTrayIcon::supportsMessages())
            m_icon.showMessage(title, text, QSystemTrayIcon::Information);
    }

private:
    QSystemTrayIcon m_icon;
};

} // namespace

std::unique_ptr<TrayIcon> createSystemTrayIcon()
{
    return std::make_unique<SystemTrayIcon>();
}

} // namespace velorune::host
