#pragma once

// This process's resident memory, for tests that hold a reader of outside
// data to a bound in memory as well as in bytes.

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace velorune::testing {

// This process's resident memory (VmRSS) in bytes; 0 where it cannot be read.
inline qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong() * 1024;
    }
    return 0;
}

// The most the resident memory grew over what it was when this was made,
// looked at from the event loop every few milliseconds while it lives (a
// reader that piles bytes up and lets them go at its end shows here).
class ResidentGrowth : public QObject {
public:
    ResidentGrowth() : m_start(residentBytes()), m_peak(m_start)
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
        m_timer.start(5);
    }

    qint64 peak()
    {
        look();
        return m_peak - m_start;
    }

private:
    void look() { m_peak = std::max(m_peak, residentBytes()); }

    QTimer m_timer;
    qint64 m_start = 0;
    qint64 m_peak = 0;
};

} // namespace velorune::testing
