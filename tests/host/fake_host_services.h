#pragma once

// Stand-ins for what the main window needs of the desktop: a tray that can be
// there or not, a colour-scheme preference set by the test, a window manager
// that records the moves and resizes it was asked for, and a short wait for
// the application's close confirmation.

#include "host/main_window.h"
#include "host/platform/desktop_color_scheme.h"
#include "host/platform/tray_icon.h"
#include "host/platform/window_drag.h"

#include <QList>
#include <QPair>
#include <QString>
#include <memory>

class QMenu;

namespace velorune::testing {

class FakeTrayIcon final : public host::TrayIcon {
public:
    explicit FakeTrayIcon(bool available) : m_available(available) {}

    bool available() const override { return m_available; }
    bool show(const QIcon&, const QString& toolTip, QMenu* menu) override
    {
        if (!m_available)
            return false;
        shown = true;
        this->toolTip = toolTip;
        this->menu = menu;
        return true;
    }
    void hide() override
    {
        shown = false;
        menu = nullptr;
    }
    void showMessage(const QString& title, const QString& text) override { messages.append({title, text}); }

    void setAvailable(bool available) { m_available = available; }
    void click() { Q_EMIT activated(); }

    bool shown = false;
    QString toolTip;
    QMenu* menu = nullptr;
    QList<QPair<QString, QString>> messages;

private:
    bool m_available;
};

class FakeColorScheme final : public host::ColorSchemeSource {
public:
    host::ColorScheme current() const override { return m_scheme; }
    void set(host::ColorScheme scheme)
    {
        m_scheme = scheme;
        Q_EMIT changed();
    }

private:
    host::ColorScheme m_scheme = host::ColorScheme::NoPreference;
};

class FakeWindowDrag final : public host::WindowDrag {
public:
    bool startMove(QWindow&) override
    {
        ++moves;
        return true;
    }
    bool startResize(QWindow&, Qt::Edges edges) override
    {
        resizes.append(edges);
        return true;
    }

    int moves = 0;
    QList<Qt::Edges> resizes;
};

// Hands the window its fakes and keeps pointers to them for the test.
struct FakeHostServices {
    explicit FakeHostServices(bool trayAvailable = false)
    {
        auto trayIcon = std::make_unique<FakeTrayIcon>(trayAvailable);
        auto scheme = std::make_unique<FakeColorScheme>();
        auto windowDrag = std::make_unique<FakeWindowDrag>();
        tray = trayIcon.get();
        colorScheme = scheme.get();
        drag = windowDrag.get();
        services.tray = std::move(trayIcon);
        services.colorScheme = std::move(scheme);
        services.drag = std::move(windowDrag);
        services.closeConfirmationLimit = std::chrono::milliseconds(200);
    }

    // Moves over to the window; the pointers stay valid while it lives.
    host::MainWindow::Services take() { return std::move(services); }

    host::MainWindow::Services services;
    FakeTrayIcon* tray = nullptr;
    FakeColorScheme* colorScheme = nullptr;
    FakeWindowDrag* drag = nullptr;
};

} // namespace velorune::testing
