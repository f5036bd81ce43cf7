// What a screen reader hears as the player's pages change, in the real
// window: the player (its own process, on an X server of the benchmark's own
// at 1440x900, signed in to the stand-in server) with the desktop's
// accessibility bus and Qt's bridge on, and a reader (reader_events.py, a
// process of its own) registered for the events a reader reads, reading each
// event's source. The reader goes through the pages as a reader's user does
// (a control focused through the bus and given Return; Escape): About, then
// Settings and Discover; the tracks page's Albums; the player (opened by a
// track's play button on Discover) closed by Escape; "Export diagnostic log"
// by Return. For each step: the events heard within its stretch (the
// "enabled" and "sensitive" changes among them) and the processor time of
// the reader and of the player meanwhile.
//
// reader_events_bench [--player PATH] [--stretch S]

#include "real_program.h"
#include "support/accessibility_bus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace velorune::bench;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("What a screen reader hears as the player's pages change"));
    parser.addHelpOption();
    const QCommandLineOption playerOption(QStringLiteral("player"),
                                          QStringLiteral("Another player program, e.g. an earlier build (./player)."),
                                          QStringLiteral("PATH"));
    const QCommandLineOption stretchOption(QStringLiteral("stretch"),
                                           QStringLiteral("Seconds each step is listened to (2)."), QStringLiteral("S"),
                                           QStringLiteral("2"));
    parser.addOptions({playerOption, stretchOption});
    parser.process(application);

    const QDir bin(QCoreApplication::applicationDirPath());
    const QString player = parser.isSet(playerOption) ? QFileInfo(parser.value(playerOption)).absoluteFilePath()
                                                      : bin.filePath(QStringLiteral("player"));
    const QString reader = QStringLiteral(VELORUNE_SOURCE_DIR "/bench/startup/reader_events.py");
    if (!QFile::exists(player)) {
        std::fprintf(stderr, "%s is missing: build the player target\n", qPrintable(player));
        return 1;
    }
    if (velorune::testing::accessibilityLauncher().isEmpty()) {
        std::fprintf(stderr, "at-spi2-core is not installed: no accessibility bus\n");
        return 1;
    }
    Display display;
    if (const QString error = display.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    RoundServer round;
    if (!round.start(300))
        return 1;
    QTemporaryDir runtime;
    makePrivate(runtime.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.name()));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), round.bus.address());
    QProcess launcher;
    if (const QString error = velorune::testing::startAccessibilityBus(launcher, env, round.bus.address());
        !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("what a reader hears in %s, on %d CPUs; load average before %s\n", qPrintable(player), pinnedCpus(),
                qPrintable(loadAverage()));

    int status = 1;
    Await idle;
    idle.line = QRegularExpression(QStringLiteral("signed in; idle|idle tour failed"));
    idle.env = {{QStringLiteral("VELORUNE_BROWSE_TOUR"), QStringLiteral("idle")},
                {QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), round.url},
                {QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")},
                {QStringLiteral("LANGUAGE"), QStringLiteral("en")},
                {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.tour.info=true")}};
    idle.timeoutMs = 120000;
    idle.silentSound = true;
    idle.measure = [&](qint64 pid) {
        QProcess listener;
        listener.setProcessEnvironment(env);
        listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        listener.start(QStringLiteral("/usr/bin/python3"),
                       {reader, QString::number(pid), QStringLiteral("--stretch"), parser.value(stretchOption)});
        if (!listener.waitForFinished(300000)) {
            listener.kill();
            std::fprintf(stderr, "the reader did not finish\n");
            return;
        }
        status = listener.exitCode();
        std::printf("    %-32s %8s %10s %12s %12s\n", "step", "events", "enabled/", "reader CPU", "player CPU");
        std::printf("    %-32s %8s %10s %12s %12s\n", "", "", "sensitive", "(s)", "(s)");
        for (const QByteArray& line : listener.readAllStandardOutput().split('\n')) {
            const QJsonObject step = QJsonDocument::fromJson(line).object();
            if (step.isEmpty())
                continue;
            if (step.contains(QStringLiteral("error"))) {
                std::printf("  failed: %s\n", qPrintable(step.value(QStringLiteral("error")).toString()));
                status = 1;
                continue;
            }
            std::printf("    %-32s %8d %10d %12.3f %12.3f   (%.0f s)\n",
                        qPrintable(step.value(QStringLiteral("step")).toString()),
                        step.value(QStringLiteral("events")).toInt(),
                        step.value(QStringLiteral("enabled_sensitive")).toInt(),
                        step.value(QStringLiteral("reader_cpu_s")).toDouble(),
                        step.value(QStringLiteral("player_cpu_s")).toDouble(),
                        step.value(QStringLiteral("stretch_s")).toDouble());
            const QJsonObject kinds = step.value(QStringLiteral("kinds")).toObject();
            QStringList heard;
            for (auto kind = kinds.constBegin(); kind != kinds.constEnd(); ++kind)
                heard << QStringLiteral("%1 %2").arg(kind.key()).arg(kind.value().toInt());
            std::printf("      %s\n", qPrintable(heard.join(QStringLiteral(", "))));
        }
    };
    const Run run = runOnce(player, display, round.bus.address(), 0, true, &idle);
    if (!run.readyMs || run.readyLine.contains(QLatin1String("failed"))) {
        std::fprintf(stderr, "the player did not sign in: %s\n", run.readyMs ? qPrintable(run.readyLine) : "no line");
        status = 1;
    }
    launcher.terminate();
    if (!launcher.waitForFinished(5000))
        launcher.kill();
    std::printf("load average after %s\n", qPrintable(loadAverage()));
    return status;
}
