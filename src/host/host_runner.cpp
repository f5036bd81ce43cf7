#include "host/host_runner.h"

#include "host/app_window.h"
#include "host/platform/termination_signals.h"

#include <QApplication>
#include "host/host_log.h"
#include <QStringDecoder>
#include <clocale>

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

} // namespace

int runHost(int argc, char** argv)
{
    QApplication application(argc, argv);
    // libmpv refuses to start under any other numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Velorune"));
    QApplication::setApplicationVersion(QStringLiteral("0.2.8+150"));
    QApplication::setDesktopFileName(QStringLiteral("velorune-player"));

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &application, &QCoreApplication::quit);

    engine::Project project;
    project.dataDirectory = QStringLiteral("data");
    project.entryArguments = entryArguments(argc, argv);

    AppWindow mainWindow(project);
    QString error;
    if (!mainWindow.open(QStringLiteral("Velorune"), kWindowGeometry, &error)) {
        qCCritical(lcHost).noquote() << "the application could not be started:" << error;
        return 1;
    }
    return application.exec();
}

} // namespace velorune::host
