// A lyrics side file of the offline store. Bytes that are not UTF-8, and
// members of the wrong type, throw the app's own errors; lyrics read are
// written back (encode) to a file that reads as the same lyrics.

#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/offline/data/offline_store_files.h"

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    std::optional<OfflineCachedLyrics> lyrics;
    try {
        lyrics = readOfflineLyricsFile(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const AppException&) {
        return 0;
    }
    if (lyrics) {
        const QByteArray written = lyrics->encode();
        FUZZ_CHECK(readOfflineLyricsFile(written) == lyrics, QString::fromUtf8(written));
    }
    return 0;
}
