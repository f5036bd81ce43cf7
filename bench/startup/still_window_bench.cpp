// The processor time of the player with its window shown and still, page by
// page, with accessibility off and on. The player (its own process, on an X
// server of the benchmark's own at 1440x900) signs in to the stand-in server,
// plays a track a moment and pauses it, then shows every page of the route
// table and audiobook mode's pages one after another (the program's still
// tour, VELORUNE_BROWSE_TOUR=still), leaving each alone once it has settled.
// Over that stretch the benchmark reads the process's processor time and
// counts the frames its render loop draws. With accessibility on, the
// session bus carries the desktop's accessibility bus, Qt's bridge is on
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) and a screen reader listens: it has
// asked the bus's registry for the events a reader reads, without which the
// bridge sends nothing, as for a screen reader's user.
// Target: at most 1 % of a core on every still page, either way.
//
// Pin the run away from other work (taskset -c 4-7 still_window_bench); the
// children inherit the pinning.

#include "real_program.h"
#include "support/accessibility_bus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace velorune::bench;

constexpr double kStillCpuTarget = 1.0;
constexpr int kReaderWaitMs = 20000;

// What one still page cost.
struct StillPage {
    QString name;
    double cpuPercent = -1;
    double framesPerSecond = -1;
};

// One run of the still tour, accessibility on or off: the pages in the order
// shown, or an empty list when the tour did not finish.
QList<StillPage> stillRound(const QString& player, Display& display, bool accessibility, int seconds, int tracks,
                            const QString& pages)
{
    RoundServer round;
    if (!round.start(tracks))
        return {};
    QTemporaryDir runtime;
    makePrivate(runtime.path());
    QProcess launcher;
    const QString sessionName = QStringLiteral("still-session");
    const QString readerName = QStringLiteral("still-screen-reader");
    // The reader stays registered until the round ends.
    const auto hangUp = qScopeGuard([&] {
        QDBusConnection::disconnectFromBus(readerName);
        QDBusConnection::disconnectFromBus(sessionName);
    });
    if (accessibility) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.name()));
        if (const QString error = velorune::testing::startAccessibilityBus(launcher, env, round.bus.address());
            !error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return {};
        }
        const QDBusConnection session = QDBusConnection::connectToBus(round.bus.address(), sessionName);
        if (const QString error = velorune::testing::connectScreenReader(session, readerName, kReaderWaitMs);
            !error.isEmpty()) {
            std::fprintf(stderr, "no screen reader: %s\n", qPrintable(error));
            return {};
        }
        const QStringList events = velorune::testing::registeredAccessibilityEvents(session, kReaderWaitMs);
        if (events.isEmpty()) {
            std::fprintf(stderr, "the accessibility registry reports no registered events\n");
            return {};
        }
        std::fprintf(stderr, "  a screen reader listens for: %s\n", qPrintable(events.join(QStringLiteral(", "))));
    }

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    qint64 frames = 0;
    QList<StillPage> shown;
    // Where the page now shown began: its processor time, frames and clock.
    qint64 ticksAtStart = -1;
    qint64 framesAtStart = 0;
    QElapsedTimer clock;
    const QRegularExpression step(QStringLiteral(R"(velorune\.tour: (still|left) (\S+)$)"));

    Await still;
    still.line = QRegularExpression(QStringLiteral("still pages done|still tour failed"));
    still.env = {{QStringLiteral("VELORUNE_BROWSE_TOUR"),
                  pages.isEmpty() ? QStringLiteral("still") : QStringLiteral("still:") + pages},
                 {QStringLiteral("VELORUNE_STILL_SECONDS"), QString::number(seconds)},
                 {QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), round.url},
                 {QStringLiteral("QT_LOGGING_RULES"),
                  QStringLiteral("velorune.startup.debug=true;velorune.tour.info=true;"
                                 "qt.scenegraph.time.renderloop.debug=true")}};
    if (accessibility)
        still.env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    still.timeoutMs = 3600000;
    still.silentSound = true;
    still.countLine = QRegularExpression(QStringLiteral("frame rendered|Frame rendered"));
    still.counted = &frames;
    still.onLine = [&](const QString& line, qint64 pid) {
        const QRegularExpressionMatch match = step.match(line);
        if (!match.hasMatch())
            return;
        if (match.captured(1) == QLatin1String("still")) {
            ticksAtStart = cpuTicks(pid);
            framesAtStart = frames;
            clock.start();
            return;
        }
        if (ticksAtStart < 0)
            return;
        const double elapsed = double(clock.elapsed()) / 1000;
        StillPage page;
        page.name = match.captured(2);
        page.cpuPercent = 100.0 * double(cpuTicks(pid) - ticksAtStart) / double(ticksPerSecond) / elapsed;
        page.framesPerSecond = double(frames - framesAtStart) / elapsed;
        shown.append(page);
        ticksAtStart = -1;
        std::fprintf(stderr, "  accessibility %s, %-36s %5.1f %% of a core  %5.1f frames/s\n",
                     accessibility ? "on " : "off", qPrintable(page.name), page.cpuPercent, page.framesPerSecond);
    };
    const Run run = runOnce(player, display, round.bus.address(), 0, true, &still);
    if (!run.readyMs || run.readyLine.contains(QLatin1String("failed"))) {
        std::fprintf(stderr, "the still tour did not finish: %s\n",
                     run.readyMs ? qPrintable(run.readyLine) : "no end logged");
        return {};
    }
    if (launcher.state() != QProcess::NotRunning) {
        launcher.terminate();
        if (!launcher.waitForFinished(5000))
            launcher.kill();
    }
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Processor time of the player's window shown and still, page by page, with accessibility off and on"));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("How long each page is left alone and measured (5)."),
                                           QStringLiteral("S"), QStringLiteral("5"));
    const QCommandLineOption pagesOption(QStringLiteral("pages"),
                                         QStringLiteral("Only these routes, by name (\"tracks,discover\"; "
                                                        "\"audiobook-mode\" for audiobook mode's pages)."),
                                         QStringLiteral("ROUTES"));
    const QCommandLineOption accessibilityOption(QStringLiteral("accessibility"),
                                                 QStringLiteral("Rounds: both, on or off (both)."),
                                                 QStringLiteral("ROUNDS"), QStringLiteral("both"));
    const QCommandLineOption tracksOption(QStringLiteral("tracks"),
                                          QStringLiteral("Tracks of the stand-in's library (300)."),
                                          QStringLiteral("N"), QStringLiteral("300"));
    const QCommandLineOption playerOption(QStringLiteral("player"),
                                          QStringLiteral("Another player program, e.g. an earlier build (./player)."),
                                          QStringLiteral("PATH"));
    parser.addOptions({secondsOption, pagesOption, accessibilityOption, tracksOption, playerOption});
    parser.process(application);
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const QString rounds = parser.value(accessibilityOption);

    const QDir bin(QCoreApplication::applicationDirPath());
    const QString player = parser.isSet(playerOption) ? QFileInfo(parser.value(playerOption)).absoluteFilePath()
                                                      : bin.filePath(QStringLiteral("player"));
    if (!QFile::exists(player)) {
        std::fprintf(stderr, "%s is missing: build the player target\n", qPrintable(player));
        return 1;
    }
    if (rounds != QLatin1String("off") && velorune::testing::accessibilityLauncher().isEmpty()) {
        std::fprintf(stderr, "at-spi2-core is not installed: no accessibility bus\n");
        return 1;
    }
    Display display;
    if (const QString error = display.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("still window of %s, on %d CPUs; load average before %s\n", qPrintable(player), pinnedCpus(),
                qPrintable(loadAverage()));

    QList<bool> modes;
    if (rounds != QLatin1String("on"))
        modes.append(false);
    if (rounds != QLatin1String("off"))
        modes.append(true);
    QMap<bool, QList<StillPage>> results;
    int status = 0;
    for (const bool accessibility : modes) {
        results[accessibility] =
            stillRound(player, display, accessibility, seconds, parser.value(tracksOption).toInt(), parser.value(pagesOption));
        if (results[accessibility].isEmpty())
            status = 1;
    }

    std::printf("\neach page shown and still over %d s at 1440x900 (processor time of the process, frames drawn; "
                "target <= %.0f %% of a core)\n",
                seconds, kStillCpuTarget);
    std::printf("    %-36s %-24s %-24s\n", "page", "accessibility off", "accessibility on");
    // The pages in the order of the first round that showed them.
    const QList<StillPage>& order = results.value(false).isEmpty() ? results.value(true) : results.value(false);
    int missed = 0;
    for (const StillPage& page : order) {
        QStringList cells;
        for (const bool accessibility : {false, true}) {
            const QList<StillPage> round = results.value(accessibility);
            const auto found = std::find_if(round.cbegin(), round.cend(),
                                            [&](const StillPage& p) { return p.name == page.name; });
            if (found == round.cend()) {
                cells << QStringLiteral("-");
                continue;
            }
            const bool met = found->cpuPercent <= kStillCpuTarget;
            missed += met ? 0 : 1;
            cells << QStringLiteral("%1 % %2 f/s %3")
                         .arg(found->cpuPercent, 5, 'f', 1)
                         .arg(found->framesPerSecond, 5, 'f', 1)
                         .arg(met ? QStringLiteral("met") : QStringLiteral("MISSED"));
        }
        std::printf("    %-36s %-24s %-24s\n", qPrintable(page.name), qPrintable(cells.at(0)), qPrintable(cells.at(1)));
    }
    std::printf("  pages over the target: %d\n", missed);
    std::printf("\nload average after %s\n", qPrintable(loadAverage()));
    return status != 0 || missed > 0 ? 1 : 0;
}
