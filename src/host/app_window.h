#pragma once

#include "engine/view_controller.h"

#include <QObject>
#include <QRect>
#include <memory>

class QQuickWindow;

namespace velorune::host {

// The main window: runs the app inside it and shows it only once the app's
// first frame is ready, so the user never sees an empty window.
class AppWindow : public QObject {
    Q_OBJECT
public:
    explicit AppWindow(engine::Project project, QObject* parent = nullptr);
    ~AppWindow() override;

    // Creates the hidden window at the given logical geometry and starts the app in it.
    // False (with the reason) when the engine or its view cannot be created.
    bool open(const QString& title, const QRect& geometry, QString* error = nullptr);

    QQuickWindow* window() const { return m_window.get(); }
    engine::ViewController* controller() const { return m_controller.get(); }

Q_SIGNALS:
    void firstFrameShown();

private:
    void destroyContent();

    engine::Project m_project;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<engine::ViewController> m_controller;
};

} // namespace velorune::host
