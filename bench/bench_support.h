#pragma once

// What the benchmarks share: driving a task to its end on an event loop of
// its own, a median, and the memory this process holds.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace velorune::bench {

// Runs the task to its end and gives its value (or throws what it threw).
template<class T>
T run(QCoro::Task<T> task)
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto runner = [](QCoro::Task<T>& awaited, std::optional<Stored>& out, std::exception_ptr& failure, bool& finished,
                     QEventLoop& waiting) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
                out.emplace(true);
            } else {
                out.emplace(co_await awaited);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        waiting.quit();
    }(task, value, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
// Spins the event loop until the condition holds; false after the limit.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// "VmRSS:" or "VmHWM:" of this process, in MiB (0 when unreadable).
inline double memoryMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// How a figure stands against its target, as every bench prints it.
inline const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// Starts the stand-in server program with these arguments and gives the
// address it prints once it listens; empty when it did not start or print
// one within the time-out (the process is then stopped).
inline QString startStandinProgram(QProcess& process, const QString& program, const QStringList& arguments,
                                   int timeoutMs = 10000)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(5000))
        return {};
    const QRegularExpression address(QStringLiteral("server at (http://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
        const auto match = address.match(QString::fromUtf8(output));
        if (match.hasMatch())
            return match.captured(1);
    }
    process.kill();
    process.waitForFinished(3000);
    return {};
}

// Runs this program again with "--idle" and gives the number it prints (the
// window benchmarks' memory baseline, in MiB); 0 when it failed.
inline double idleRunMiB(int timeoutMs)
{
    QProcess baseline;
    baseline.setProgram(QCoreApplication::applicationFilePath());
    baseline.setArguments({QStringLiteral("--idle")});
    baseline.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    baseline.start();
    if (!baseline.waitForFinished(timeoutMs) || baseline.exitCode() != 0)
        return 0;
    return QString::fromUtf8(baseline.readAllStandardOutput()).trimmed().toDouble();
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg has them.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

} // namespace velorune::bench
