// A renderer's position and duration texts ("h:mm:ss.fff" as it writes
// them, or anything else): the time is a count of milliseconds that a
// duration holds, 0 for what is no time.

#include "fuzz_support.h"

#include "features/output_devices/domain/cast_state.h"

#include <cstdlib>

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(fuzz::inputBytes(data, size));
    const qint64 ms = parseDlnaTimeMs(text);
    FUZZ_CHECK(ms > -9'000'000'000'000'000'000LL && ms < 9'000'000'000'000'000'000LL);
    FUZZ_CHECK(text.count(QLatin1Char(':')) == 2 || ms == 0, QStringLiteral("a time of %1 parts").arg(text.count(u':') + 1));
    return 0;
}
