/*
 * Picks the track an output is to play, either from what the players hold or from a library
 * search. The choice among the players works on two state snapshots, where a non-empty music queue
 * goes before an audiobook; a thin wrapper feeds it the states the container holds at the call.
 * The search stands apart from both and waits on the library.
 */
#include "features/output_devices/application/output_track_sources.h"

#include "core/state/ref.h"
#include "core/util/text_parse.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/domain/audiobook_chapter_track.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "features/playback/application/player_controller.h"
#include "features/tracks/data/tracks_api.h"

namespace velorune {

namespace {

// The record of the current entry. The resolved queue leaves out ids
// without a record, so its positions need not be those of the ids: the
// entry is found by its id first.
std::optional<Track> currentQueueEntry(const PlaybackState& music)
{
    if (music.queue.isEmpty())
        return std::nullopt;
    const int index = music.currentIndex;
    // With ids a, b, c, no record for b and index 2, the id c is found at queue position 1, where
    // position 2 would be out of range.
    if (index >= 0 && index < music.queueTrackIds.size()) {
        const QString& id = music.queueTrackIds.at(index);
        for (const Track& track : music.queue) {
            if (track.id == id)
                return track;
        }
    }
    // The current id has no record: with the same ids and index 1, position 1 gives c, the entry
    // after the missing one.
    if (index >= 0 && index < music.queue.size())
        return music.queue.at(index);
    return music.queue.first();
}

} // namespace

std::optional<TrackAtHand> trackAtHand(const PlaybackState& music, const AudiobookPlaybackState& audiobook)
{
    if (std::optional<Track> entry = currentQueueEntry(music))
        return TrackAtHand{*entry, 0};
    if (!audiobook.detail || audiobook.detail->chapters.isEmpty())
        return std::nullopt;
    const AudiobookDetail& detail = *audiobook.detail;
    // An index outside the chapters falls back to 0, which exists since the list is not empty
    // here.
    const int index = audiobook.chapterIndex >= 0 && audiobook.chapterIndex < detail.chapters.size()
        ? audiobook.chapterIndex
        : 0;
    AudiobookChapterCast cast = audiobookChapterCast(detail, index);
    return TrackAtHand{std::move(cast.track), cast.startMs};
}

std::optional<TrackAtHand> playersTrackAtHand(const Ref& ref)
{
    return trackAtHand(ref.read(playerControllerProvider), ref.read(audiobookPlayerProvider));
}

QCoro::Task<std::optional<Track>> findLibraryTrack(std::shared_ptr<TracksApi> api, QString text)
{
    const QString query = trimText(text);
    if (query.isEmpty())
        co_return std::nullopt;
    TrackPageRequest request;
    // One row is enough, as only the first hit is used.
    request.limit = 1;
    request.offset = 0;
    request.query = query;
    auto searching = api->fetchTracksPage(std::move(request));
    const TracksPageResult page = co_await searching;
    if (page.list.tracks.isEmpty())
        throw OutputDeviceError(QStringLiteral("曲库中未找到与「") + query + QStringLiteral("」相关的歌曲"));
    co_return page.list.tracks.first();
}

} // namespace velorune
