/*
 * Defines auto-disposed futures that fetch track data through the watched API object. Each body
 * takes what it needs from the ref before its first co_await and works on locals from there on.
 */
#include "features/tracks/application/track_providers.h"

#include "core/network/api_error.h"
#include "core/util/text_parse.h"
#include "features/tracks/application/current_library_controller.h"
#include "features/tracks/data/tracks_api.h"

namespace velorune {

const FutureProvider<TrackList> tracksProvider = FutureProvider<TrackList>::autoDispose(
    QStringLiteral("tracksProvider"), [](Ref& ref) -> QCoro::Task<TrackList> {
        // The library id is watched along with the API object, so the list is tied to the selected
        // library and not to a key passed in by the screen.
        const QString libraryId = ref.watch(currentLibraryIdProvider);
        const std::shared_ptr<TracksApi> api = ref.watch(tracksApiProvider);
        auto task = api->fetchAllTracks(libraryId);
        co_return co_await task;
    });

const FutureProvider<QStringList> hiddenTracksProvider = FutureProvider<QStringList>::autoDispose(
    QStringLiteral("hiddenTracksProvider"), [](Ref& ref) -> QCoro::Task<QStringList> {
        const std::shared_ptr<TracksApi> api = ref.watch(tracksApiProvider);
        auto task = api->fetchHiddenTrackIds();
        co_return co_await task;
    });

const ProviderFamily<FutureProvider<Track>, QString> trackByIdProvider =
    FutureProvider<Track>::autoDisposeFamily<QString>(
        QStringLiteral("trackByIdProvider"), [](Ref& ref, const QString& key) -> QCoro::Task<Track> {
            // Request and comparison below must use the same text, so the key is trimmed once: "
            // 42 " asks for "42" and matches only a track whose id is "42". An empty answer runs
            // past the loop to the throw.
            const QString id = trimText(key);
            const std::shared_ptr<TracksApi> api = ref.watch(tracksApiProvider);
            auto task = api->fetchTracksByIds({id});
            const QList<Track> tracks = co_await task;
            // The server may answer with other tracks; only this id counts.
            for (const Track& track : tracks) {
                if (track.id == id)
                    co_return track;
            }
            throw ApiError(QStringLiteral("Track is no longer available."));
        });

const ProviderFamily<FutureProvider<TrackInitialsResponse>, TrackInitialsRequest> trackInitialsProvider =
    FutureProvider<TrackInitialsResponse>::autoDisposeFamily<TrackInitialsRequest>(
        QStringLiteral("trackInitialsProvider"),
        [](Ref& ref, const TrackInitialsRequest& key) -> QCoro::Task<TrackInitialsResponse> {
            // The key arrives by reference; the copy lives in the coroutine frame and does not
            // depend on the caller's object.
            const TrackInitialsRequest request = key;
            const std::shared_ptr<TracksApi> api = ref.watch(tracksApiProvider);
            auto task = api->fetchTrackInitials(request.libraryId, request.order, request.query, request.sort);
            co_return co_await task;
        });

} // namespace velorune
