// Unfinished downloads: each input is read both as "partials.json" and as a
// partial's state file. The summary keeps only partials of the store's scope
// with a track id; what either reader reads encodes to a file that reads the
// same. Then a store of the state's scope works on both files (listing,
// rebuilding the summary, resuming, completing the download under a name made
// from the stored snapshot) over a file system that fails the run when any
// path leaves the scope directory.

#include "await_task.h"
#include "fuzz_support.h"
#include "offline_store_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_store_files.h"

#include <algorithm>

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

using PartialMap = QMap<QString, OfflinePartialDownload>;

PartialMap mapOf(const QList<OfflinePartialDownload>& partials)
{
    PartialMap map;
    for (const OfflinePartialDownload& partial : partials)
        map.insert(partial.trackId(), partial);
    return map;
}

void checkSummary(const QByteArray& bytes)
{
    const OfflineCacheScope& scope = fuzz::fuzzScope();
    const OfflinePartialIndexFile file = readOfflinePartialIndexFile(bytes, scope);
    for (const OfflinePartialDownload& partial : file.partials) {
        FUZZ_CHECK(partial.scope().cacheKey() == scope.cacheKey());
        FUZZ_CHECK(!isBlank(partial.trackId()));
    }
    const PartialMap map = mapOf(file.partials);
    const OfflinePartialIndexFile again = readOfflinePartialIndexFile(encodeOfflinePartialIndex(map, scope), scope);
    FUZZ_CHECK(again.readable && mapOf(again.partials) == map,
               QStringLiteral("%1 partials read back otherwise").arg(map.size()));
}

std::optional<OfflinePartialDownload> readState(const QByteArray& bytes)
{
    std::optional<OfflinePartialDownload> state;
    try {
        state = readOfflinePartialStateFile(bytes);
    } catch (const AppException&) {
        return std::nullopt;
    }
    if (state) {
        const QByteArray written = state->toJson().toCompactJson();
        FUZZ_CHECK(readOfflinePartialStateFile(written) == state, QString::fromUtf8(written));
    }
    return state;
}

// What the store lists is what its summary now says.
void checkSummaryWritten(fuzz::ConfinedStore& confined, const QList<OfflinePartialDownload>& listed)
{
    const QByteArray written = confined.fs->files.value(confined.path(QStringLiteral("partials.json")));
    const OfflinePartialIndexFile file = readOfflinePartialIndexFile(written, confined.store->scope());
    FUZZ_CHECK(file.readable && mapOf(file.partials) == mapOf(listed));
}

void runStore(const QByteArray& bytes, const std::optional<OfflinePartialDownload>& state)
{
    fuzz::ConfinedStore confined(state ? state->scope() : fuzz::fuzzScope());
    OfflineCacheRepository& store = *confined.store;
    confined.fs->files.insert(confined.path(QStringLiteral("partials.json")), bytes);
    const bool staged = state && !isBlank(state->trackId());
    if (staged) {
        confined.fs->files.insert(store.partStatePath(state->trackId()), bytes);
        const qint64 length = std::clamp<qint64>(state->downloadedBytes(), 0, 64);
        confined.fs->files.insert(store.partPath(state->trackId()), QByteArray(int(length), 'p'));
    }

    auto indexed = store.listIndexedPartials();
    awaitTask(indexed);
    auto listing = store.listPartials();
    checkSummaryWritten(confined, awaitTask(listing));
    if (!staged)
        return;
    auto reading = store.readPartial(state->trackId());
    const std::optional<OfflinePartialDownload> partial = awaitTask(reading);
    if (!partial)
        return;
    auto completing = store.completePartial(*partial);
    const OfflineCacheEntry entry = awaitTask(completing);
    FUZZ_CHECK(isSafeManagedOfflineFileName(entry.fileName()), entry.fileName());
    FUZZ_CHECK(confined.fs->files.contains(confined.path(entry.fileName())));
    const OfflineIndexFile index =
        readOfflineIndexFile(confined.fs->files.value(confined.path(QStringLiteral("index.json"))));
    FUZZ_CHECK(index.entries.size() == 1 && index.entries.constFirst() == entry,
               QStringLiteral("the completed download reads back otherwise"));
    auto listingAgain = store.listPartials();
    checkSummaryWritten(confined, awaitTask(listingAgain));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QByteArray bytes = fuzz::inputBytes(data, size);
    checkSummary(bytes);
    runStore(bytes, readState(bytes));
    return 0;
}
