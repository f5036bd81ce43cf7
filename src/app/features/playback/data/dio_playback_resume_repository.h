#pragma once

#include "features/playback/data/playback_resume_repository.h"
#include "core/network/playback_server_session.h"

namespace velorune {

class HttpClient;

// The signed-in user's one resume point on the server,
// "/api/v1/me/playback-progress". Each call takes the session at the moment
// it is made and acts only when the session's scope is the one asked for
// (StateError otherwise): a late save never lands on another account. A save
// or clear that names no scope belongs to no account and is not sent.
class DioPlaybackResumeRepository final : public PlaybackResumeRepository {
public:
    DioPlaybackResumeRepository(std::shared_ptr<HttpClient> client, PlaybackServerSessionSource session);

    QCoro::Task<void> save(PlaybackResumeSnapshot snapshot, std::optional<QString> scope = std::nullopt) override;
    QCoro::Task<std::optional<PlaybackResumeSnapshot>> load(std::optional<QString> scope = std::nullopt) override;
    QCoro::Task<void> clear(std::optional<QString> scope = std::nullopt) override;

    static inline const QString path = QStringLiteral("/api/v1/me/playback-progress");

    // The point a GET body describes, or none.
    static std::optional<PlaybackResumeSnapshot> fromJson(const QJsonValue& body);
    // The PUT body: the track always inside the queue, the index on it.
    static QJsonObject toJson(const PlaybackResumeSnapshot& snapshot);

private:
    PlaybackServerSession sessionFor(const std::optional<QString>& scope, bool scopeRequired) const;

    std::shared_ptr<HttpClient> m_client;
    PlaybackServerSessionSource m_session;
};

} // namespace velorune
