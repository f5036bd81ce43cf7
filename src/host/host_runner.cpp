#include "host/host_runner.h"

#include "engine/allocator_policy.h"
#include "engine/startup_trace.h"
#include "host/app_window.h"
#include "host/host_log.h"
#include "host/platform/single_instance.h"
#include "host/platform/termination_signals.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QStringDecoder>
#include <clocale>
#include <dlfcn.h>
#include <thread>

Q_LOGGING_CATEGORY(lcHost, "velorune.host")

namespace velorune::host {
namespace {

const QRect kWindowGeometry(10, 10, 1280, 720);

// Arguments reach the app as UTF-8 text; bytes that are not valid UTF-8 become
// an empty string in their place, so positions stay as given.
QStringList entryArguments(int argc, char** argv)
{
    QStringList out;
    for (int i = 1; i < argc; ++i) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(QByteArrayView(argv[i]));
        out.append(decoder.hasError() ? QString() : text);
    }
    return out;
}

// Qt Quick sizes its texture atlas for small pictures by the window: 2048x1024
// for this one, 8 MB that the software renderer clears page by page when the
// first icon goes in, on the first frame's path, and then keeps. A 512x512
// atlas holds the icons, the logo and list covers; larger pictures get their
// own textures and look the same. A value set in the environment wins.
void applyTextureAtlasSize()
{
    for (const char* name : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, "512");
    }
}

// The app library (tens of megabytes) is mapped and relocated on a thread of
// its own while the main thread sets up the tray and the window's first look
// at OpenGL; the view controller's load then finds it loaded. Loaded with the
// flags the controller's QLibrary uses, never unloaded; a library that fails
// here fails there again with its message.
class AppLibraryPreload {
public:
    explicit AppLibraryPreload(const QString& path)
        : m_thread([file = path.toLocal8Bit()] { dlopen(file.constData(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE); })
    {
    }
    ~AppLibraryPreload() { m_thread.join(); }
    AppLibraryPreload(const AppLibraryPreload&) = delete;
    AppLibraryPreload& operator=(const AppLibraryPreload&) = delete;

private:
    std::thread m_thread;
};

} // namespace

QString windowTitleFor(const QStringList& preferredLanguages)
{
    // The first of the user's languages that the program speaks decides.
    for (const QString& name : preferredLanguages) {
        const QString language = name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
        if (language.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("弦栖");
        if (language.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
            break;
    }
    return QStringLiteral("Velorune");
}

int runHost(int argc, char** argv)
{
    engine::applyAllocatorPolicy();
    // Before any thread starts: Qt reads it on the render thread.
    applyTextureAtlasSize();
    engine::markStartup("main");
    // Before anything else: a second start only brings the first one back.
    SingleInstance instance;
    const SingleInstance::Role role = instance.acquire();
    engine::markStartup("single-instance");
    switch (role) {
    case SingleInstance::Role::Failed:
        return 1;
    case SingleInstance::Role::Secondary:
        if (!instance.askRunningToActivate())
            qCInfo(lcHost) << "the running player did not answer";
        return 0;
    case SingleInstance::Role::Primary:
        break;
    }

    QApplication application(argc, argv);
    engine::markStartup("application");
    // libmpv refuses to start under any other numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Velorune"));
    QApplication::setApplicationVersion(QStringLiteral("0.2.8+150"));
    // The desktop entry: its name and icon in menus, task switchers and media controls.
    QApplication::setDesktopFileName(QStringLiteral("velorune-player"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velorune/host/velorune-player.png")));
    // Hidden in the tray is not the end of the program; a confirmed close is.
    QApplication::setQuitOnLastWindowClosed(false);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &application, &QCoreApplication::quit);

    engine::Project project;
    project.dataDirectory = QStringLiteral("data");
    project.entryArguments = entryArguments(argc, argv);
    // Once the application is named and set up, as the library's own start finds it.
    const AppLibraryPreload preload(project.appLibraryPath());

    AppWindow mainWindow(project, MainWindow::Services::system());
    QString error;
    if (!mainWindow.open(windowTitleFor(QLocale::system().uiLanguages()), kWindowGeometry, &error)) {
        qCCritical(lcHost).noquote() << "the application could not be started:" << error;
        return 1;
    }
    mainWindow.setExitOnDestroy(true);

    QObject::connect(&instance, &SingleInstance::activationRequested, &mainWindow, [&mainWindow] {
        qCInfo(lcHost) << "a second start asked for the main window";
        // Before its first frame the window shows itself anyway.
        if (mainWindow.hasShownFirstFrame())
            mainWindow.showAndFocus();
    });
    instance.listen();
    return application.exec();
}

} // namespace velorune::host
