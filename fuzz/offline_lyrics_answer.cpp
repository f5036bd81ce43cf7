// The server's lyrics answer as the download engine reads it before storing
// it beside a track: any body gives lyrics, nothing or a TypeError; lyrics
// read hold text, and the side file written from them reads back the same.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/data/offline_store_files.h"

using namespace velorune;

namespace {

void checkOfflineLyricsAnswer(const QJsonValue& body)
{
    std::optional<OfflineCachedLyrics> lyrics;
    try {
        lyrics = offlineLyricsFromAnswer(body);
    } catch (const TypeError&) {
        return;
    }
    if (!lyrics)
        return;
    FUZZ_CHECK(!lyrics->content.trimmed().isEmpty());
    const QByteArray written = lyrics->encode();
    FUZZ_CHECK(readOfflineLyricsFile(written) == lyrics, QString::fromUtf8(written));
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkOfflineLyricsAnswer)
