// The server's lyrics answer: any body gives lyrics (possibly empty) or a
// TypeError, and the text it gives parses.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/lyrics/domain/lyrics.h"
#include "features/lyrics/domain/parsed_lyrics.h"

using namespace velorune;

namespace {

void checkLyrics(const QJsonValue& body)
{
    try {
        const Lyrics lyrics = Lyrics::fromJson(body);
        (void)lyrics.parsed().displayText();
    } catch (const TypeError&) {
    }
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkLyrics)
