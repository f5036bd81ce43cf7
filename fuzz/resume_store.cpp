// The local resume point: one preference per field, unscoped or under an
// account's scope. The input is a JSON object of preference values (see
// preferencesFromJson), so the fuzzer can give any field any type. A point
// read has a track and no negative position, and the point the store writes
// for it reads back as the same point.

#include "await_task.h"
#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/playback/data/shared_preferences_playback_resume_repository.h"

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

void checkPoint(const std::optional<QString>& scope, const PreferenceMap& values)
{
    SharedPreferencesPlaybackResumeRepository repository(InMemorySharedPreferences::create(values));
    auto loading = repository.load(scope);
    const std::optional<PlaybackResumeSnapshot> point = awaitTask(loading);
    if (!point)
        return;
    FUZZ_CHECK(!point->trackId.trimmed().isEmpty());
    FUZZ_CHECK(point->position.count() >= 0);

    SharedPreferencesPlaybackResumeRepository fresh(InMemorySharedPreferences::create());
    auto saving = fresh.save(*point, scope);
    awaitTask(saving);
    auto loadingAgain = fresh.load(scope);
    const std::optional<PlaybackResumeSnapshot> again = awaitTask(loadingAgain);
    FUZZ_CHECK(again.has_value(), QStringLiteral("the point stored for %1 does not read").arg(point->trackId));
    FUZZ_CHECK(again->trackId == point->trackId && again->queueTrackIds == point->queueTrackIds
               && again->currentIndex == point->currentIndex);
    // Stored in whole milliseconds.
    FUZZ_CHECK(again->position == std::chrono::duration_cast<std::chrono::milliseconds>(point->position));
    if (point->updatedAt)
        FUZZ_CHECK(again->updatedAt == point->updatedAt, point->updatedAt->toString(Qt::ISODateWithMs));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const PreferenceMap values = fuzz::preferencesFromJson(fuzz::inputBytes(data, size));
    checkPoint(std::nullopt, values);
    checkPoint(QStringLiteral("account"), values);
    return 0;
}
