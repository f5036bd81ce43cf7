#pragma once

#include <QObject>
#include <memory>

class QIcon;
class QMenu;

namespace velorune::host {

// The program's icon in the desktop's tray (a status notifier item, or the
// XEmbed tray of an X11 panel).
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the desktop has a tray that shows icons right now.
    virtual bool available() const = 0;
    // Shows the icon with its tooltip and menu; false when no tray can show it.
    virtual bool show(const QIcon& icon, const QString& toolTip, QMenu* menu) = 0;
    virtual void hide() = 0;
    // A short notice beside the icon (a desktop notification).
    virtual void showMessage(const QString& title, const QString& text) = 0;

Q_SIGNALS:
    // A left click or a double click on the icon.
    void activated();
};

// The desktop's own tray, through QSystemTrayIcon.
std::unique_ptr<TrayIcon> createSystemTrayIcon();

} // namespace velorune::host
