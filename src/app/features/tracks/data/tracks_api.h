#pragma once

#include "core/state/provider.h"
#include "features/tracks/data/tracks_api_records.h"
#include "features/tracks/domain/track_initials.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune {

class HttpClient;

// The REST client of the track library, over the shared HTTP client. Every
// operation throws ApiError on failure (searchLyrics passes a track that does
// not read on unchanged). Operations copy the client before their first wait,
// so a request in flight outlives this object.
class TracksApi {
public:
    // Ids per request of fetchTracksByIds.
    static constexpr int kIdsPerRequest = 50;

    explicit TracksApi(std::shared_ptr<HttpClient> client);
    virtual ~TracksApi();
    TracksApi(const TracksApi&) = delete;
    TracksApi& operator=(const TracksApi&) = delete;

    // One page. A server that does not page (400, 404, 405 or 501) answers
    // with its whole library instead, filtered by the query and sorted here,
    // with isFallback set.
    virtual QCoro::Task<TracksPageResult> fetchTracksPage(TrackPageRequest request);
    // The whole library in one request.
    virtual QCoro::Task<TrackList> fetchTracks(std::optional<QString> libraryId);
    // Tracks by id, in the server's order; trimmed, blank ids dropped,
    // duplicates kept; batches of 50 one after another.
    virtual QCoro::Task<QList<Track>> fetchTracksByIds(QStringList ids);
    // The track of each distinct id in the requested order; ids the server
    // does not know are skipped.
    virtual QCoro::Task<QList<Track>> fetchAllTracksByIds(QStringList ids);
    // The ordered ids of a query.
    virtual QCoro::Task<QStringList> fetchTrackIds(std::optional<QString> libraryId, QString query = {},
                                                   std::optional<QString> sort = std::nullopt,
                                                   std::optional<QString> order = std::nullopt);
    // The whole library by its id list; total is the number of ids.
    virtual QCoro::Task<TrackList> fetchAllTracks(std::optional<QString> libraryId);
    virtual QCoro::Task<TrackInitialsResponse> fetchTrackInitials(std::optional<QString> libraryId, QString order,
                                                                  QString query, QString sort);
    // Nothing is asked for a trimmed query of fewer than 3 characters.
    virtual QCoro::Task<QList<LyricSearchResult>> searchLyrics(std::optional<QString> libraryId, QString query);
    virtual QCoro::Task<Track> updateMetadata(QString trackId, QJsonObject fields);
    virtual QCoro::Task<QStringList> fetchHiddenTrackIds();
    virtual QCoro::Task<QList<Track>> fetchHiddenTracks();
    virtual QCoro::Task<void> hideTrack(QString trackId);
    virtual QCoro::Task<void> restoreHiddenTrack(QString trackId);
    // One request per hidden id, in order; the first failure ends it.
    virtual QCoro::Task<void> restoreAllHiddenTracks();

private:
    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt whenever the shared client is replaced.
extern const Provider<std::shared_ptr<TracksApi>> tracksApiProvider;

} // namespace velorune
