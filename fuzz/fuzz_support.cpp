#include "fuzz_support.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace velorune::fuzz {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "velorune-fuzz";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends; libFuzzer never returns to a destructor.
    new QCoreApplication(argc, argv);
    // Readers warn about what they refuse; millions of runs would drown the
    // fuzzer's own report. VELORUNE_FUZZ_LOG=1 keeps them.
    if (qEnvironmentVariableIsEmpty("VELORUNE_FUZZ_LOG"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

Split splitFirstByte(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    return {std::uint8_t(bytes.at(0)), bytes.mid(1)};
}

void fail(const char* file, int line, const char* check, const QString& detail)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, check);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

} // namespace velorune::fuzz
