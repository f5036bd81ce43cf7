#pragma once

// The client of the server's collections endpoints. Every call answers with
// the user's whole collections.
//
// Each call names the scope whose data it carries and is pinned to that
// account's session: a call made when another account (or nobody) is signed
// in fails without a status and sends nothing, so one account's edits never
// travel under another account's token.

#include "core/network/playback_server_session.h"
#include "core/state/provider.h"
#include "features/collections/domain/collection_records.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class HttpClient;

struct CollectionsApiPaths {
    QString collections = QStringLiteral("/api/v1/me/collections");
    QString favorites = QStringLiteral("/api/v1/me/favorites");
    QString playlists = QStringLiteral("/api/v1/me/playlists");
    QString import = QStringLiteral("/api/v1/me/collections/import");

    // Each id is encoded as one URI component ("/" and " " included).
    QString favorite(const QString& trackId) const;
    QString playlist(const QString& playlistId) const;
    QString playlistTrack(const QString& playlistId, const QString& trackId) const;
};

// Every failure is an ApiError: with the HTTP status for an error answer,
// without one for transport failures, refused sessions and bad answers.
class CollectionsApi {
public:
    virtual ~CollectionsApi() = default;

    virtual QCoro::Task<CollectionsSnapshot> fetchCollections(CollectionsScope scope) = 0;
    virtual QCoro::Task<CollectionsSnapshot> importCollections(CollectionsScope scope, CollectionsSnapshot snapshot) = 0;
    virtual QCoro::Task<CollectionsSnapshot> addFavoriteTrack(CollectionsScope scope, QString trackId) = 0;
    virtual QCoro::Task<CollectionsSnapshot> removeFavoriteTrack(CollectionsScope scope, QString trackId) = 0;
    // The created playlist: the answer's playlist with the id sent, else its
    // last one. An answer without playlists fails with "Server did not
    // return the created playlist.".
    virtual QCoro::Task<Playlist> createPlaylist(CollectionsScope scope, QString id, QString name) = 0;
    // The playlist under its new name; none when the answer lacks it.
    virtual QCoro::Task<std::optional<Playlist>> renamePlaylist(CollectionsScope scope, QString playlistId,
                                                                 QString name) = 0;
    virtual QCoro::Task<CollectionsSnapshot> deletePlaylist(CollectionsScope scope, QString playlistId) = 0;
    virtual QCoro::Task<CollectionsSnapshot> addTrackToPlaylist(CollectionsScope scope, QString playlistId,
                                                                QString trackId) = 0;
    virtual QCoro::Task<CollectionsSnapshot> removeTrackFromPlaylist(CollectionsScope scope, QString playlistId,
                                                                     QString trackId) = 0;
};

class DioCollectionsApi final : public CollectionsApi {
public:
    DioCollectionsApi(std::shared_ptr<HttpClient> client, CollectionsApiPaths paths,
                      PlaybackServerSessionSource session);

    QCoro::Task<CollectionsSnapshot> fetchCollections(CollectionsScope scope) override;
    QCoro::Task<CollectionsSnapshot> importCollections(CollectionsScope scope, CollectionsSnapshot snapshot) override;
    QCoro::Task<CollectionsSnapshot> addFavoriteTrack(CollectionsScope scope, QString trackId) override;
    QCoro::Task<CollectionsSnapshot> removeFavoriteTrack(CollectionsScope scope, QString trackId) override;
    QCoro::Task<Playlist> createPlaylist(CollectionsScope scope, QString id, QString name) override;
    QCoro::Task<std::optional<Playlist>> renamePlaylist(CollectionsScope scope, QString playlistId,
                                                         QString name) override;
    QCoro::Task<CollectionsSnapshot> deletePlaylist(CollectionsScope scope, QString playlistId) override;
    QCoro::Task<CollectionsSnapshot> addTrackToPlaylist(CollectionsScope scope, QString playlistId,
                                                        QString trackId) override;
    QCoro::Task<CollectionsSnapshot> removeTrackFromPlaylist(CollectionsScope scope, QString playlistId,
                                                             QString trackId) override;

private:
    // `once`: never sent again by the client's failover (a creation whose
    // answer is lost is looked for by the next synchronisation instead).
    QCoro::Task<CollectionsSnapshot> send(CollectionsScope scope, QByteArray method, QString path,
                                          std::optional<QByteArray> body = std::nullopt, bool once = false);

    std::shared_ptr<HttpClient> m_client;
    CollectionsApiPaths m_paths;
    PlaybackServerSessionSource m_session;
};

// The snapshot of an answer's body; anything but a JSON object throws
// ApiError "Server returned invalid collections data." without a status.
CollectionsSnapshot collectionsSnapshotFromAnswer(const QJsonValue& body);

// Whether the signed-in session is the scope's own account.
bool sessionBelongsTo(const PlaybackServerSession& session, const CollectionsScope& scope);

extern const Provider<CollectionsApiPaths> collectionsApiPathsProvider;
extern const Provider<std::shared_ptr<CollectionsApi>> collectionsApiProvider;

} // namespace velorune
