// The server's resume point (GET /api/v1/me/playback-progress). Any body gives
// a point or none; a point has a track and a position not below zero, and the
// body the player would send for it reads back as the same point.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "features/playback/data/dio_playback_resume_repository.h"

#include <QJsonObject>

using namespace velorune;

namespace {

void checkResumePoint(const QJsonValue& body)
{
    const std::optional<PlaybackResumeSnapshot> point = DioPlaybackResumeRepository::fromJson(body);
    if (!point)
        return;
    FUZZ_CHECK(!point->trackId.trimmed().isEmpty());
    FUZZ_CHECK(point->position.count() >= 0);

    const std::optional<PlaybackResumeSnapshot> again =
        DioPlaybackResumeRepository::fromJson(DioPlaybackResumeRepository::toJson(*point));
    FUZZ_CHECK(again.has_value(), QStringLiteral("the point sent for %1 does not read").arg(point->trackId));
    FUZZ_CHECK(again->trackId == point->trackId);
    // The body carries whole milliseconds.
    FUZZ_CHECK(again->position == std::chrono::duration_cast<std::chrono::milliseconds>(point->position));
    FUZZ_CHECK(again->currentIndex >= 0 && again->currentIndex < again->queueTrackIds.size()
               && again->queueTrackIds.at(again->currentIndex) == point->trackId);
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkResumePoint)
