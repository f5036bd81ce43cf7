// The artwork cache's index file ("index.json") as the cache finds it on disk:
// any bytes give entries (none for a file it did not write); every entry
// names a plain file inside the cache folder and keeps its bounds, and the
// index the cache writes for them reads back as the same entries.

#include "fuzz_support.h"

#include "core/artwork/artwork_cache_entry.h"

using namespace velorune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const ArtworkCacheEntries entries = decodeArtworkCacheIndex(fuzz::inputBytes(data, size));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const ArtworkCacheEntry& entry = it.value();
        FUZZ_CHECK(!entry.fileName.isEmpty() && !entry.fileName.contains(QLatin1Char('/'))
                       && !entry.fileName.contains(QLatin1Char('\\')) && entry.fileName != QLatin1String(".")
                       && entry.fileName != QLatin1String(".."),
                   entry.fileName);
        FUZZ_CHECK(entry.bytes >= 0 && entry.bytes <= kArtworkEntryMaxBytes);
        FUZZ_CHECK(entry.hits >= 0 && entry.hits <= kArtworkEntryMaxHits);
        FUZZ_CHECK(nextArtworkHits(entry.hits) <= kArtworkEntryMaxHits);
    }
    const ArtworkCacheEntries again = decodeArtworkCacheIndex(encodeArtworkCacheIndex(entries));
    FUZZ_CHECK(again == entries, QStringLiteral("%1 entries read back as %2").arg(entries.size()).arg(again.size()));
    return 0;
}
