// The head of a request to the LAN authorisation's callback server (the bytes
// before its blank line, or the whole input when it has none). Any bytes give
// a head or none; a head's body length is within the bound, and its path is
// a path alone (no query, no fragment).

#include "fuzz_support.h"

#include "features/auth/data/lan_qr_request_head.h"

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QByteArray bytes = fuzz::inputBytes(data, size);
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    constexpr qint64 maxBody = 1024 * 1024;
    const std::optional<LanQrRequestHead> head = parseLanQrRequestHead(end < 0 ? bytes : bytes.first(end), maxBody);
    if (!head)
        return 0;
    FUZZ_CHECK(head->contentLength >= 0 && head->contentLength <= maxBody);
    FUZZ_CHECK(!head->path.contains(QLatin1Char('?')) && !head->path.contains(QLatin1Char('#')), head->path);
    return 0;
}
