#include "core/util/idle_memory_trim.h"

#include <QCoreApplication>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velorune {

using namespace std::chrono_literals;

IdleMemoryTrim::IdleMemoryTrim(std::chrono::milliseconds quiet, std::function<void()> trim) : m_trim(std::move(trim))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(quiet);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (m_trim)
            m_trim();
    });
}

void IdleMemoryTrim::request()
{
    m_timer.start();
}

IdleMemoryTrim& IdleMemoryTrim::process()
{
    // Long enough for a page being built to finish; the trim itself takes a
    // few milliseconds. Made on the main thread by the first request, kept
    // to the end.
    static auto* trim = new IdleMemoryTrim(1000ms, [] {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
    return *trim;
}

void requestIdleMemoryTrim()
{
    if (QCoreApplication::instance())
        IdleMemoryTrim::process().request();
}

} // namespace velorune
