#include "engine/startup_trace.h"

#include <QFile>
#include <QLoggingCategory>

#include <ctime>
#include <unistd.h>

namespace velorune::engine {
namespace {

Q_LOGGING_CATEGORY(lcStartup, "velorune.startup", QtInfoMsg)

// The process's start in the boot-time clock's milliseconds: field 22 of
// /proc/self/stat, after the command name (which may hold spaces).
double processStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 3 is the first after the name; the start time is field 22.
    constexpr int kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex)
        return -1;
    const double ticks = fields.at(kStartTimeIndex).toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double bootClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

} // namespace

double msSinceProcessStart()
{
    static const double start = processStartMs();
    return start < 0 ? -1 : bootClockMs() - start;
}

void markStartup(const char* step)
{
    if (!lcStartup().isDebugEnabled())
        return;
    qCDebug(lcStartup, "%s at %.1f ms", step, msSinceProcessStart());
}

} // namespace velorune::engine
