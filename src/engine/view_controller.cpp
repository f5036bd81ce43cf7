#include "engine/view_controller.h"

#include "engine/app_entry.h"
#include "engine/startup_trace.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <exception>

namespace velorune::engine {
namespace {

Q_LOGGING_CATEGORY(lcEngine, "velorune.engine")

} // namespace

QString Project::appLibraryPath() const
{
    QString directory = dataDirectory;
    if (QDir::isRelativePath(directory))
        directory = QDir(QCoreApplication::applicationDirPath()).filePath(directory);
    return QDir::cleanPath(
        QDir(directory).filePath(QStringLiteral("lib%1.so").arg(QLatin1String(kAppLibraryBaseName))));
}

struct Engine::Private {
    // The host's end (plug-ins, host channels) and the app's end of the channels.
    LocalBinaryMessenger messenger;
    LocalBinaryMessenger appMessenger;
    PluginRegistry plugins{&messenger};
};

Engine::Engine() : d(std::make_unique<Private>())
{
    LocalBinaryMessenger::join(d->messenger, d->appMessenger);
}

Engine::~Engine() = default;

BinaryMessenger* Engine::messenger() const
{
    return &d->messenger;
}

BinaryMessenger* Engine::appMessenger() const
{
    return &d->appMessenger;
}

PluginRegistrar* Engine::registrarForPlugin(const QString& name)
{
    return d->plugins.registrarForPlugin(name);
}

PluginRegistry& Engine::plugins()
{
    return d->plugins;
}

struct ViewController::Private {
    // Queued calls posted here are dropped with the controller.
    QObject context;
    std::unique_ptr<Engine> engine;
    QPointer<QQuickWindow> window;
    // Parent of everything the app creates.
    std::unique_ptr<QObject> lifetime;
    // The entry gets a pointer to these; they stay valid while the app runs.
    QStringList arguments;
    // Never unloaded: types the app registered with Qt must stay valid.
    std::unique_ptr<QLibrary> library;
    std::function<void()> nextFrame;
    bool firstFrameSeen = false;

    void firstFrame()
    {
        if (firstFrameSeen)
            return;
        firstFrameSeen = true;
        runNextFrame();
    }

    // The host's callback runs on its own turn, never inside the app's code.
    void runNextFrame()
    {
        if (!nextFrame)
            return;
        QMetaObject::invokeMethod(&context, std::exchange(nextFrame, nullptr), Qt::QueuedConnection);
    }
};

ViewController::ViewController() : d(std::make_unique<Private>()) {}

ViewController::~ViewController()
{
    d->nextFrame = nullptr;
    // The app's objects go while the messenger they talk through still exists.
    d->lifetime.reset();
    d->engine.reset();
}

std::unique_ptr<ViewController> ViewController::create(const Project& project, QQuickWindow* window,
                                                       QString* errorMessage)
{
    const auto fail = [errorMessage](const QString& text) -> std::unique_ptr<ViewController> {
        qCWarning(lcEngine).noquote() << text;
        if (errorMessage)
            *errorMessage = text;
        return nullptr;
    };

    if (!window)
        return fail(QStringLiteral("there is no window to run the app in"));

    const QString path = project.appLibraryPath();
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("the app library %1 does not exist").arg(path));

    auto library = std::make_unique<QLibrary>(path);
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load()) {
        return fail(QStringLiteral("the app library %1 could not be loaded: %2").arg(path, library->errorString()));
    }
    markStartup("app-library-loaded");
    const auto entry = reinterpret_cast<VeloruneAppEntry>(library->resolve(kAppEntrySymbol));
    if (!entry) {
        return fail(QStringLiteral("the app library %1 has no entry %2: %3")
                        .arg(path, QLatin1String(kAppEntrySymbol), library->errorString()));
    }

    std::unique_ptr<ViewController> controller(new ViewController);
    Private* d = controller->d.get();
    d->engine.reset(new Engine);
    d->window = window;
    d->lifetime = std::make_unique<QObject>();
    d->lifetime->setObjectName(QStringLiteral("velorune.engine.appLifetime"));
    d->arguments = project.entryArguments;
    d->library = std::move(library);

    VeloruneAppEntryArgs args{};
    args.abiVersion = kVeloruneAppAbiVersion;
    args.arguments = &d->arguments;
    args.messenger = d->engine->appMessenger();
    args.window = window;
    args.lifetime = d->lifetime.get();
    args.frameContext = d;
    args.notifyFirstFrame = [](void* context) { static_cast<Private*>(context)->firstFrame(); };

    int code = 0;
    try {
        code = entry(&args);
    } catch (const std::exception& e) {
        return fail(QStringLiteral("the app entry %1 of %2 threw: %3")
                        .arg(QLatin1String(kAppEntrySymbol), path, QString::fromUtf8(e.what())));
    } catch (...) {
        return fail(QStringLiteral("the app entry %1 of %2 threw").arg(QLatin1String(kAppEntrySymbol), path));
    }
    if (code != 0) {
        // The controller goes here, and with it whatever the app created.
        return fail(QStringLiteral("the app entry %1 of %2 failed with code %3")
                        .arg(QLatin1String(kAppEntrySymbol), path)
                        .arg(code));
    }
    return controller;
}

Engine* ViewController::engine() const
{
    return d->engine.get();
}

QQuickWindow* ViewController::view() const
{
    return d->window;
}

void ViewController::setNextFrameCallback(std::function<void()> callback)
{
    d->nextFrame = std::move(callback);
    if (d->firstFrameSeen)
        d->runNextFrame();
}

bool ViewController::firstFrameSeen() const
{
    return d->firstFrameSeen;
}

void ViewController::forceRedraw()
{
    if (d->window)
        d->window->update();
}

void ViewController::reloadSystemFonts()
{
    // The app hears of new fonts through this event on its window; it
    // re-applies its fonts from there.
    if (d->window)
        QCoreApplication::postEvent(d->window, new QEvent(QEvent::ApplicationFontChange));
}

} // namespace velorune::engine
