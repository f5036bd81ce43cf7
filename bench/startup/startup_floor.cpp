// The floor of the start-up benchmark: the barest Qt Quick program, a window
// with one line of text, on the same Qt as the player. It logs its first
// frame the way the player does under "velorune.startup".

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace {

Q_LOGGING_CATEGORY(lcFloor, "velorune.startup", QtInfoMsg)

const char kFloorQml[] = "import QtQuick\n"
                         "Window {\n"
                         "    width: 1280; height: 720; visible: true; title: \"floor\"\n"
                         "    Text { anchors.centerIn: parent; text: \"Velorune\" }\n"
                         "}\n";

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &application, [](QObject* object) {
        auto* window = qobject_cast<QQuickWindow*>(object);
        if (!window)
            return;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] { qCDebug(lcFloor, "first-frame"); },
                         Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    });
    engine.loadData(kFloorQml);
    if (engine.rootObjects().isEmpty())
        return 1;
    return application.exec();
}
