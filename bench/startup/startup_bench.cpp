// Starts the player and the barest Qt Quick program (startup_floor, the
// floor) in turns on an X server of its own (Xvfb), each run with a fresh home
// folder, once with a private session bus and once with none, and prints the
// medians from process start to the first mapped window and to the first
// frame, their ratio to the floor's, the resident memory (RSS and PSS) of both
// 5 s after start, and the player's start-up by phase from the steps it logs
// under "velorune.startup". Targets: first mapped window <= 1.5x the floor,
// first frame <= 1.6x, RSS on the login page <= the floor's + 60 MB.
//
// Then, with a session bus, the memory after use: the player signs in to the
// stand-in server (its own process, --tracks N), scrolls the tracks page's
// list to the last of its 10 000 tracks and plays that one (the program's
// browse tour), into a silent sound server (a PulseAudio null sink of the
// run's own, when PulseAudio is installed); 5 s after it plays, its RSS
// against the floor's. Target: <= the floor's + 100 MB.
//
// Every time is taken on this program's clock: from just before the child is
// started to the map event the X server sends, and to the child's
// "first-frame" line on its error output. Pin the run away from other work
// (taskset -c 4-7 startup_bench); the children inherit the pinning.

#include "real_program.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

using namespace velorune::bench;

constexpr double kMappedRatioTarget = 1.5;
constexpr double kFrameRatioTarget = 1.6;
constexpr double kExtraRssTargetMiB = 60;
constexpr double kBrowsedExtraRssTargetMiB = 100;

// Rss and Pss of a process in MiB, from the kernel's summary of its mappings.
std::pair<double, double> residentMiB(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {-1, -1};
    double rss = -1;
    double pss = -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields.at(0) == "Rss:")
            rss = fields.at(1).toDouble() / 1024;
        else if (fields.at(0) == "Pss:")
            pss = fields.at(1).toDouble() / 1024;
    }
    return {rss, pss};
}

struct Run {
    std::optional<double> mappedMs;
    std::optional<double> frameMs;
    double rssMiB = -1;
    double pssMiB = -1;
    // When the program logged the line it was waited for, and the line.
    std::optional<double> readyMs;
    QString readyLine;
    // The program's own steps: name and milliseconds since its start.
    QMap<QString, double> steps;
};

struct Figures {
    QList<Run> runs;

    QList<double> collect(double (*pick)(const Run&)) const
    {
        QList<double> out;
        for (const Run& run : runs) {
            const double value = pick(run);
            if (value >= 0)
                out.append(value);
        }
        return out;
    }
    double mapped() const { return median(collect([](const Run& r) { return r.mappedMs.value_or(-1); })); }
    double frame() const { return median(collect([](const Run& r) { return r.frameMs.value_or(-1); })); }
    double rss() const { return median(collect([](const Run& r) { return r.rssMiB; })); }
    double pss() const { return median(collect([](const Run& r) { return r.pssMiB; })); }
};

const QRegularExpression kStepLine(QStringLiteral(R"(velorune\.startup: (\S+)(?: at ([0-9.]+) ms)?)"));

// What a run waits for beyond the window: a line on the program's error
// output (the memory is then read settleMs after it), with more environment.
struct Await {
    QRegularExpression line;
    QMap<QString, QString> env;
    int timeoutMs = 30000;
    // A silent sound server of the run's own.
    bool silentSound = false;
    // Called with the program's process id once it settled (instead of
    // reading its memory).
    std::function<void(qint64)> measure;
    // Lines of the program's error output that match are counted here.
    QRegularExpression countLine;
    qint64* counted = nullptr;
};

// waitForFrame: false for a program that logs no steps (a build from
// before they were logged): only its window and memory are measured.
Run runOnce(const QString& program, Display& display, const QString& busAddress, int settleMs, bool waitForFrame,
            const Await* await = nullptr)
{
    QTemporaryDir home;
    QTemporaryDir runtime;
    makePrivate(runtime.path());
    QProcessEnvironment env = programEnvironment(home.path(), runtime.path(), display.name(), busAddress);
    if (await) {
        for (auto it = await->env.cbegin(); it != await->env.cend(); ++it)
            env.insert(it.key(), it.value());
    }
    std::optional<SilentSound> sound;
    if (await && await->silentSound)
        sound.emplace(env);

    Run run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    QElapsedTimer clock;
    QEventLoop loop;
    const auto done = [&] {
        if (run.mappedMs && (run.frameMs || !waitForFrame) && (!await || run.readyMs))
            loop.quit();
    };
    display.drain();
    display.onMapped = [&] {
        if (!run.mappedMs)
            run.mappedMs = double(clock.nsecsElapsed()) / 1e6;
        done();
    };
    QByteArray pending;
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        pending += process.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (await && await->counted && await->countLine.match(line).hasMatch())
                ++*await->counted;
            if (await && !run.readyMs && await->line.match(line).hasMatch()) {
                run.readyMs = now;
                run.readyLine = line;
            }
            const QRegularExpressionMatch match = kStepLine.match(line);
            if (!match.hasMatch())
                continue;
            if (match.captured(1) == QLatin1String("first-frame") && !run.frameMs)
                run.frameMs = now;
            if (!match.captured(2).isEmpty())
                run.steps.insert(match.captured(1), match.captured(2).toDouble());
        }
        done();
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(await ? await->timeoutMs : 30000, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, {});
    loop.exec();

    if (process.state() == QProcess::Running && (!await || run.readyMs)) {
        const qint64 left = settleMs - (clock.elapsed() - qint64(run.readyMs.value_or(0)));
        if (left > 0) {
            QEventLoop settle;
            QTimer::singleShot(int(left), &settle, &QEventLoop::quit);
            settle.exec();
        }
        if (await && await->measure)
            await->measure(process.processId());
        else
            std::tie(run.rssMiB, run.pssMiB) = residentMiB(process.processId());
    }
    if (process.state() == QProcess::Running) {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
    process.waitForFinished(5000);
    display.onMapped = nullptr;
    return run;
}

void printRound(const char* title, const Figures& floor, const Figures& player)
{
    std::printf("\n%s (%lld runs each)\n", title, static_cast<long long>(player.runs.size()));
    const double mappedRatio = player.mapped() / floor.mapped();
    const double frameRatio = player.frame() / floor.frame();
    std::printf("  first mapped window: floor %6.1f ms  player %6.1f ms  ratio %.2f (target <= %.1f) %s\n",
                floor.mapped(), player.mapped(), mappedRatio, kMappedRatioTarget,
                mappedRatio <= kMappedRatioTarget ? "met" : "MISSED");
    if (player.frame() < 0)
        std::printf("  first frame:         floor %6.1f ms  player not logged\n", floor.frame());
    else
        std::printf("  first frame:         floor %6.1f ms  player %6.1f ms  ratio %.2f (target <= %.1f) %s\n",
                    floor.frame(), player.frame(), frameRatio, kFrameRatioTarget,
                    frameRatio <= kFrameRatioTarget ? "met" : "MISSED");
    const double extra = player.rss() - floor.rss();
    std::printf("  RSS 5 s after start: floor %6.1f MB  player %6.1f MB  +%.1f MB (target <= +%.0f) %s\n",
                floor.rss(), player.rss(), extra, kExtraRssTargetMiB,
                extra <= kExtraRssTargetMiB ? "met" : "MISSED");
    std::printf("  PSS 5 s after start: floor %6.1f MB  player %6.1f MB  +%.1f MB\n", floor.pss(), player.pss(),
                player.pss() - floor.pss());

    // The player's steps in the order they happen, by their median time.
    QMap<QString, QList<double>> steps;
    for (const Run& run : player.runs) {
        for (auto it = run.steps.cbegin(); it != run.steps.cend(); ++it)
            steps[it.key()].append(it.value());
    }
    QList<std::pair<double, QString>> order;
    for (auto it = steps.cbegin(); it != steps.cend(); ++it)
        order.append({median(it.value()), it.key()});
    std::sort(order.begin(), order.end());
    std::printf("  player steps (median ms since process start as the program logs it, to 10 ms; +since the step "
                "before; [runs that logged it]):\n");
    double previous = 0;
    for (const auto& [ms, name] : order) {
        std::printf("    %-24s %7.1f  (+%.1f)  [%lld]\n", qPrintable(name), ms, ms - previous,
                    static_cast<long long>(steps.value(name).size()));
        previous = ms;
    }
}

// The memory after use: the floor idle beside the player after its browse tour.
int browseRound(const QString& player, const QString& floorProgram, Display& display, int runs, int settleMs,
                int tracks)
{
    RoundServer round;
    if (!round.start(tracks))
        return 1;
    const QString& url = round.url;
    Await browsed;
    browsed.line = QRegularExpression(QStringLiteral("browsed \\d+ of \\d+ tracks; playing|browse tour failed"));
    browsed.env = {{QStringLiteral("VELORUNE_BROWSE_TOUR"), QStringLiteral("1")},
                   {QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), url},
                   {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.startup.debug=true;velorune.tour.info=true")}};
    browsed.timeoutMs = 300000;
    browsed.silentSound = true;

    Figures floorFigures;
    Figures playerFigures;
    QList<double> browseSeconds;
    for (int i = 0; i < runs; ++i) {
        const bool floorFirst = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isFloor = (turn == 0) == floorFirst;
            Run run = runOnce(isFloor ? floorProgram : player, display, round.bus.address(), settleMs, true,
                              isFloor ? nullptr : &browsed);
            if (!isFloor) {
                std::fprintf(stderr, "  player browse run %d: %s after %.1f s, RSS %.1f MB\n", i + 1,
                             run.readyMs ? qPrintable(run.readyLine.section(QStringLiteral(": "), -1)) : "nothing",
                             run.readyMs.value_or(-1) / 1000, run.rssMiB);
                if (!run.readyMs || run.readyLine.contains(QLatin1String("failed")))
                    run.rssMiB = run.pssMiB = -1;
                else
                    browseSeconds.append(*run.readyMs / 1000);
            } else {
                std::fprintf(stderr, "  floor  run %d: RSS %.1f MB\n", i + 1, run.rssMiB);
            }
            (isFloor ? floorFigures : playerFigures).runs.append(run);
        }
    }

    std::printf("\nafter signing in, browsing %d tracks to the last and playing it (%lld runs each; %s)\n", tracks,
                static_cast<long long>(runs),
                SilentSound::installed() ? "into a PulseAudio null sink" : "PulseAudio not installed: no sound server");
    if (playerFigures.rss() < 0) {
        std::printf("  the player never reported its browse: no figures\n");
        return 1;
    }
    const double extra = playerFigures.rss() - floorFigures.rss();
    std::printf("  from start to playing the last track: %.1f s (median)\n", median(browseSeconds));
    std::printf("  RSS 5 s after it plays: floor %6.1f MB  player %6.1f MB  +%.1f MB (target <= +%.0f) %s\n",
                floorFigures.rss(), playerFigures.rss(), extra, kBrowsedExtraRssTargetMiB,
                extra <= kBrowsedExtraRssTargetMiB ? "met" : "MISSED");
    std::printf("  PSS 5 s after it plays: floor %6.1f MB  player %6.1f MB  +%.1f MB\n", floorFigures.pss(),
                playerFigures.pss(), playerFigures.pss() - floorFigures.pss());
    return 0;
}

// Context switches of each thread of a process, by thread name: each is a
// wake-up (a thread that sleeps and is woken switches in and out once).
QMap<QString, qint64> contextSwitches(qint64 pid)
{
    QMap<QString, qint64> byThread;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QString name;
        qint64 switches = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        // Threads of one name (a pool's) count together; the main thread by its task id.
        byThread[task == QString::number(pid) ? QStringLiteral("main (GUI)") : name] += switches;
    }
    return byThread;
}

// Wake-ups per second of a process over a quiet stretch, in all and by thread.
struct Wakeups {
    double perSecond = -1;
    QMap<QString, double> byThread;
};

Wakeups countWakeups(qint64 pid, int seconds)
{
    const QMap<QString, qint64> before = contextSwitches(pid);
    QElapsedTimer clock;
    clock.start();
    QEventLoop quiet;
    QTimer::singleShot(seconds * 1000, &quiet, &QEventLoop::quit);
    quiet.exec();
    const QMap<QString, qint64> after = contextSwitches(pid);
    const double elapsed = double(clock.elapsed()) / 1000;
    Wakeups wakeups;
    wakeups.perSecond = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // A thread started meanwhile counts from zero.
        const double rate = double(it.value() - before.value(it.key())) / elapsed;
        if (rate > 0)
            wakeups.byThread.insert(it.key(), rate);
        wakeups.perSecond += rate;
    }
    return wakeups;
}

void printWakeups(const char* who, const Wakeups& wakeups)
{
    QList<std::pair<double, QString>> busiest;
    for (auto it = wakeups.byThread.cbegin(); it != wakeups.byThread.cend(); ++it)
        busiest.append({it.value(), it.key()});
    std::sort(busiest.begin(), busiest.end(), std::greater<>());
    QStringList shown;
    for (qsizetype i = 0; i < std::min<qsizetype>(busiest.size(), 5); ++i)
        shown.append(QStringLiteral("%1 %2").arg(busiest.at(i).second).arg(busiest.at(i).first, 0, 'f', 1));
    std::printf("    %-34s %6.1f /s  (%s)\n", who, wakeups.perSecond, qPrintable(shown.join(QStringLiteral(", "))));
}

constexpr double kIdleWakeupsTarget = 1.0;

// An idle player: signed in and left alone, never played, paused after
// playing or played to the end of its queue, its window shown or hidden; its wake-ups per second over a quiet
// stretch beside the floor's (a bare Qt Quick window, idle).
int idleRound(const QString& player, const QString& floorProgram, Display& display, int seconds, int tracks)
{
    RoundServer round;
    if (!round.start(tracks))
        return 1;
    std::printf("\nidle wake-ups per second over %d s (context switches of every thread; busiest threads)\n",
                seconds);
    Await floorIdle;
    floorIdle.line = QRegularExpression(QStringLiteral("first-frame"));
    Wakeups floorWakeups;
    floorIdle.measure = [&](qint64 pid) { floorWakeups = countWakeups(pid, seconds); };
    runOnce(floorProgram, display, round.bus.address(), 2000, true, &floorIdle);
    printWakeups("floor, window shown", floorWakeups);

    int status = 0;
    const struct {
        const char* mode;
        const char* title;
    } kModes[] = {{"idle", "signed in, never played, shown"},
                  {"idle-hidden", "signed in, never played, hidden"},
                  {"paused", "paused after playing, shown"},
                  {"paused-hidden", "paused after playing, hidden"},
                  {"finished", "played to the end, shown"},
                  {"finished-hidden", "played to the end, hidden"}};
    const QString& url = round.url;
    for (const auto& [mode, title] : kModes) {
        Await idle;
        idle.line = QRegularExpression(QStringLiteral("; idle$|tour failed"));
        idle.env = {{QStringLiteral("VELORUNE_BROWSE_TOUR"), QString::fromLatin1(mode)},
                    {QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), url},
                    {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.startup.debug=true;velorune.tour.info=true")}};
        idle.timeoutMs = 300000;
        idle.silentSound = true;
        Wakeups wakeups;
        idle.measure = [&](qint64 pid) { wakeups = countWakeups(pid, seconds); };
        const Run run = runOnce(player, display, round.bus.address(), 2000, true, &idle);
        if (!run.readyMs || run.readyLine.contains(QLatin1String("failed"))) {
            std::printf("    %-34s the tour did not finish\n", title);
            status = 1;
            continue;
        }
        printWakeups(title, wakeups);
        const double above = wakeups.perSecond - std::max(0.0, floorWakeups.perSecond);
        std::printf("    %-34s %+6.1f /s above the floor (target <= %+.1f) %s\n", "", above, kIdleWakeupsTarget,
                    above <= kIdleWakeupsTarget ? "met" : "MISSED");
    }
    return status;
}

constexpr double kPlayingCpuTarget = 5.0;

// The processor time of a process (all its threads) in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The fields after the command name (which may hold spaces).
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// Playing with the window shown (1440x900 on the X server's software
// renderer): frames the render loop drew per second and the process's share
// of a core, on the tracks page with the mini player (and at 800x600 with
// the glass navigation and its disc), on the player page and on the lyrics
// page. Only what changes is drawn, at the rate it changes.
int playingRound(const QString& player, Display& display, int seconds, int tracks)
{
    RoundServer round;
    // Every track as long as its record: the queue does not move on meanwhile.
    if (!round.start(tracks, {QStringLiteral("--full-length")}))
        return 1;
    const QString& url = round.url;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::printf("\nplaying with the window shown, over %d s (frames drawn, processor time of the process; target "
                "<= %.0f %% of a core)\n",
                seconds, kPlayingCpuTarget);
    int status = 0;
    const struct {
        const char* route;
        const char* title;
    } kPages[] = {{"/tracks", "tracks page and mini player"},
                  {"/tracks@800x600", "tracks page, glass (800x600)"},
                  {"/player", "player page"},
                  {"/player/lyrics", "lyrics page"}};
    for (const auto& [route, title] : kPages) {
        qint64 frames = 0;
        Await playing;
        playing.line = QRegularExpression(QStringLiteral("playing; shown$|tour failed"));
        playing.env = {{QStringLiteral("VELORUNE_BROWSE_TOUR"), QStringLiteral("playing:") + QString::fromLatin1(route)},
                       {QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), url},
                       {QStringLiteral("QT_LOGGING_RULES"),
                        QStringLiteral("velorune.startup.debug=true;velorune.tour.info=true;"
                                       "qt.scenegraph.time.renderloop.debug=true")}};
        playing.timeoutMs = 300000;
        playing.silentSound = true;
        playing.countLine = QRegularExpression(QStringLiteral("frame rendered|Frame rendered"));
        playing.counted = &frames;
        double framesPerSecond = -1;
        double cpuPercent = -1;
        playing.measure = [&](qint64 pid) {
            const qint64 framesBefore = frames;
            const qint64 ticksBefore = cpuTicks(pid);
            QElapsedTimer clock;
            clock.start();
            QEventLoop quiet;
            QTimer::singleShot(seconds * 1000, &quiet, &QEventLoop::quit);
            quiet.exec();
            const double elapsed = double(clock.elapsed()) / 1000;
            framesPerSecond = double(frames - framesBefore) / elapsed;
            cpuPercent = 100.0 * double(cpuTicks(pid) - ticksBefore) / double(ticksPerSecond) / elapsed;
        };
        const Run run = runOnce(player, display, round.bus.address(), 2000, true, &playing);
        if (!run.readyMs || run.readyLine.contains(QLatin1String("failed")) || cpuPercent < 0) {
            std::printf("    %-30s the tour did not finish\n", title);
            status = 1;
            continue;
        }
        std::printf("    %-30s %5.1f frames/s  %5.1f %% of a core %s\n", title, framesPerSecond, cpuPercent,
                    cpuPercent <= kPlayingCpuTarget ? "met" : "MISSED");
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Start-up time and memory of the player against a bare Qt Quick window"));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each program per round (10)."),
                                        QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption settleOption(QStringLiteral("settle-ms"),
                                          QStringLiteral("When the memory is read, after start (5000)."),
                                          QStringLiteral("MS"), QStringLiteral("5000"));
    const QCommandLineOption playerOption(QStringLiteral("player"),
                                          QStringLiteral("Another player program, e.g. an earlier build (./player)."),
                                          QStringLiteral("PATH"));
    const QCommandLineOption noStepsOption(QStringLiteral("no-steps"),
                                           QStringLiteral("The player logs no start-up steps: measure its window "
                                                          "and memory only."));
    const QCommandLineOption busOption(QStringLiteral("bus"),
                                       QStringLiteral("Start-up rounds: both, with or without a session bus, or none (both)."),
                                       QStringLiteral("ROUNDS"), QStringLiteral("both"));
    const QCommandLineOption browseOption(QStringLiteral("browse-tracks"),
                                          QStringLiteral("Tracks of the library the player browses after the start-up "
                                                         "rounds (10000; 0: no browse round)."),
                                          QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption browseRunsOption(QStringLiteral("browse-runs"),
                                              QStringLiteral("Runs of each program in the browse round (3)."),
                                              QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption idleOption(QStringLiteral("idle-seconds"),
                                        QStringLiteral("The quiet stretch over which the idle round counts wake-ups "
                                                       "(20; 0: no idle round)."),
                                        QStringLiteral("S"), QStringLiteral("20"));
    const QCommandLineOption idleOnlyOption(QStringLiteral("idle-only"), QStringLiteral("Only the idle round."));
    const QCommandLineOption playingOption(QStringLiteral("playing-seconds"),
                                           QStringLiteral("The stretch over which the playing round counts frames "
                                                          "and processor time (20; 0: no playing round)."),
                                           QStringLiteral("S"), QStringLiteral("20"));
    const QCommandLineOption playingOnlyOption(QStringLiteral("playing-only"), QStringLiteral("Only the playing round."));
    parser.addOptions({runsOption, settleOption, playerOption, noStepsOption, busOption, browseOption, browseRunsOption,
                       idleOption, idleOnlyOption, playingOption, playingOnlyOption});
    parser.process(application);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int settleMs = parser.value(settleOption).toInt();
    const QString rounds = parser.value(busOption);

    const QDir bin(QCoreApplication::applicationDirPath());
    const QString player = parser.isSet(playerOption) ? QFileInfo(parser.value(playerOption)).absoluteFilePath()
                                                      : bin.filePath(QStringLiteral("player"));
    const bool playerSteps = !parser.isSet(noStepsOption);
    const QString floorProgram = bin.filePath(QStringLiteral("startup_floor"));
    for (const QString& path : {player, floorProgram}) {
        if (!QFile::exists(path)) {
            std::fprintf(stderr, "%s is missing: build the player and startup_floor targets\n", qPrintable(path));
            return 1;
        }
    }

    Display display;
    if (const QString error = display.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("start-up of %s against %s, on %d CPUs; load average before %s\n", qPrintable(player),
                qPrintable(floorProgram), pinnedCpus(), qPrintable(loadAverage()));

    const bool playingOnly = parser.isSet(playingOnlyOption);
    const bool idleOnly = parser.isSet(idleOnlyOption) || playingOnly;
    for (const bool withBus : {true, false}) {
        if (idleOnly || rounds == QLatin1String("none")
            || (rounds != QLatin1String("both") && (rounds == QLatin1String("with")) != withBus))
            continue;
        velorune::testing::PrivateSessionBus bus;
        if (withBus) {
            if (const QString error = bus.start(); !error.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
        }
        Figures floorFigures;
        Figures playerFigures;
        for (int i = 0; i < runs; ++i) {
            // Turns alternate who goes first, so neither always follows the other.
            const bool floorFirst = i % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool isFloor = (turn == 0) == floorFirst;
                const Run run = runOnce(isFloor ? floorProgram : player, display, bus.address(), settleMs,
                                        isFloor || playerSteps);
                (isFloor ? floorFigures : playerFigures).runs.append(run);
                std::fprintf(stderr, "  %s run %d: mapped %.1f ms, frame %.1f ms, RSS %.1f MB\n",
                             isFloor ? "floor " : "player", i + 1, run.mappedMs.value_or(-1),
                             run.frameMs.value_or(-1), run.rssMiB);
            }
        }
        printRound(withBus ? "with a session bus" : "without a session bus", floorFigures, playerFigures);
    }
    const int browseTracks = parser.value(browseOption).toInt();
    int status = 0;
    if (browseTracks > 0 && !idleOnly)
        status = browseRound(player, floorProgram, display, std::max(1, parser.value(browseRunsOption).toInt()),
                             settleMs, browseTracks);
    const int idleSeconds = parser.value(idleOption).toInt();
    if (idleSeconds > 0 && !playingOnly)
        status = std::max(status, idleRound(player, floorProgram, display, idleSeconds, 300));
    const int playingSeconds = parser.value(playingOption).toInt();
    if (playingSeconds > 0 && !parser.isSet(idleOnlyOption))
        status = std::max(status, playingRound(player, display, playingSeconds, 300));
    std::printf("\nload average after %s\n", qPrintable(loadAverage()));
    return status;
}
