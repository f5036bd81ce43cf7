#include "host/app_window.h"

#include "engine/startup_trace.h"
#include "host/desktop_lyrics_channel.h"
#include "host/diagnostics_channel.h"
#include "host/host_log.h"
#include "host/lyrics_overlay_window.h"
#include "host/window_channel.h"

#include <QQuickWindow>

namespace velorune::host {

AppWindow::AppWindow(engine::Project project, Services services, QObject* parent)
    : MainWindow(std::move(services), parent)
    , m_project(std::move(project))
{
}

AppWindow::~AppWindow()
{
    // The base's destructor cannot reach this class's part of the tear-down.
    handleDestroy();
}

bool AppWindow::handleCreate(QString* error)
{
    if (!MainWindow::handleCreate(error))
        return false;
    m_controller.reset();
    m_firstFrameShown = false;
    engine::markStartup("window");
    m_controller = engine::ViewController::create(m_project, window(), error);
    if (!m_controller || !m_controller->engine())
        return false;
    engine::markStartup("app-started");

    // The platform services the app uses (Qt's file dialogs, the keyring
    // through QtKeychain, libmpv, the desktop's URL opener) run inside the
    // app itself here: there is nothing to register on the engine.

    m_desktopLyricsChannel.reset();
    m_desktopLyricsChannel = std::make_unique<DesktopLyricsChannel>(m_controller->engine()->messenger(),
                                                                    std::make_unique<LyricsOverlayWindow>());
    m_windowChannel.reset();
    m_windowChannel = std::make_unique<WindowChannel>(m_controller->engine()->messenger(), this);
    m_diagnosticsChannel.reset();
    m_diagnosticsChannel = std::make_unique<DiagnosticsChannel>(m_controller->engine()->messenger());
    engine::markStartup("host-channels");

    m_controller->setNextFrameCallback([this] {
        qCInfo(lcHost) << "first frame ready; showing the main window";
        m_firstFrameShown = true;
        engine::markStartup("first-frame-ready");
        // The frame the user first sees: the first one drawn after showing.
        QObject::connect(window(), &QQuickWindow::frameSwapped, this,
                         [] { engine::markStartup("first-frame"); },
                         Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        showNormal();
        Q_EMIT firstFrameShown();
    });
    m_controller->forceRedraw();
    return true;
}

void AppWindow::handleDestroy()
{
    // The channel leaves the window before the app stops, so a late tray
    // choice or close request reaches nobody.
    std::unique_ptr<WindowChannel> channel = std::move(m_windowChannel);
    channel.reset();
    // The lyrics overlay goes with the main window.
    std::unique_ptr<DesktopLyricsChannel> lyrics = std::move(m_desktopLyricsChannel);
    lyrics.reset();
    std::unique_ptr<DiagnosticsChannel> diagnostics = std::move(m_diagnosticsChannel);
    diagnostics.reset();
    std::unique_ptr<engine::ViewController> controller = std::move(m_controller);
    controller.reset();
    MainWindow::handleDestroy();
}

} // namespace velorune::host
