#pragma once

#include "binary_messenger.h"
#include "plugin_registrar.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLibrary;
class QObject;
class QQuickWindow;

namespace velorune::engine {

// Where the engine finds the app: a project directory (relative paths are
// taken against the program's own directory) and the entry arguments.

struct Project {
    QString dataDirectory = QStringLiteral("data");
    QStringList entryArguments;
    // Full path of the app library inside dataDirectory.
    QString appLibraryPath() const;
};

// A running engine: the messenger, the plug-in registrars, and the loaded app.
class Engine {
public:
    ~Engine();
    // The host's end of the channels; the app gets the other end.
    BinaryMessenger* messenger() const;
    BinaryMessenger* appMessenger() const;
    PluginRegistrar* registrarForPlugin(const QString& name);
    PluginRegistry& plugins();

private:
    friend class ViewController;
    Engine();
    struct Private;
    std::unique_ptr<Private> d;
};

// Loads the app into a window and runs it. Create fails (with a reason) when the
// library or its entry is missing, or when the entry reports failure.
class ViewController {
public:
    static std::unique_ptr<ViewController> create(const Project& project, QQuickWindow* window,
                                                  QString* errorMessage = nullptr);
    ~ViewController();  // stops the app: everything under its lifetime object goes

    Engine* engine() const;
    QQuickWindow* view() const;
    // Called once, when the app's first frame is ready; set before or after it came.
    void setNextFrameCallback(std::function<void()> callback);
    bool firstFrameSeen() const;
    // Asks the window for a new frame.
    void forceRedraw();
    // Tells the app that the set of installed fonts changed: posts a
    // QEvent::ApplicationFontChange to the window, which the app can filter.
    void reloadSystemFonts();

private:
    ViewController();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velorune::engine
