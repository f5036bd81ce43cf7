#include "host/app_window.h"

#include "host/host_log.h"
#include <QQuickWindow>



namespace velorune::host {

AppWindow::AppWindow(engine::Project project, QObject* parent)
    : QObject(parent)
    , m_project(std::move(project))
{
}

AppWindow::~AppWindow()
{
    destroyContent();
}

bool AppWindow::open(const QString& title, const QRect& geometry, QString* error)
{
    destroyContent();
    m_window = std::make_unique<QQuickWindow>();
    m_window->setTitle(title);
    m_window->setGeometry(geometry);
    m_window->setColor(QColor(0x09, 0x0B, 0x13));

    m_controller = engine::ViewController::create(m_project, m_window.get(), error);
    if (!m_controller)
        return false;
    m_controller->setNextFrameCallback([this] {
        qCInfo(lcHost) << "first frame ready; showing the main window";
        m_window->show();
        Q_EMIT firstFrameShown();
    });
    m_controller->forceRedraw();
    return true;
}

void AppWindow::destroyContent()
{
    // The app goes before the window it draws into.
    m_controller.reset();
    m_window.reset();
}

} // namespace velorune::host
