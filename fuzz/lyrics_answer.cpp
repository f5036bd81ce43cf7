// The server's lyrics answer: any body gives lyrics (possibly empty) or a
// TypeError, and the text it gives parses.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/lyrics/domain/lyrics.h"
#include "features/lyrics/domain/parsed_lyrics.h"

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const auto body = fuzz::serverJson(fuzz::inputBytes(data, size));
    if (!body)
        return 0;
    try {
        const Lyrics lyrics = Lyrics::fromJson(*body);
        (void)lyrics.parsed().displayText();
    } catch (const TypeError&) {
    }
    return 0;
}
