#pragma once

#include "features/playback/data/playback_resume_repository.h"

namespace velorune {

class SharedPreferencesPlaybackResumeRepository;

// The local point and the server's, kept in step. Only local failures reach
// the caller. A save is stored locally first and marked as not yet on the
// server until the server has taken it; on load a point still so marked
// (its upload failed, or the program ended first) is sent again and wins.
// Otherwise the server's point wins whenever there is one (it is also
// written locally); the two times are not compared.
class SyncedPlaybackResumeRepository final : public PlaybackResumeRepository {
public:
    SyncedPlaybackResumeRepository(std::shared_ptr<SharedPreferencesPlaybackResumeRepository> local,
                                   std::shared_ptr<PlaybackResumeRepository> remote);

    QCoro::Task<void> save(PlaybackResumeSnapshot snapshot, std::optional<QString> scope = std::nullopt) override;
    QCoro::Task<std::optional<PlaybackResumeSnapshot>> load(std::optional<QString> scope = std::nullopt) override;
    QCoro::Task<void> clear(std::optional<QString> scope = std::nullopt) override;

private:
    std::shared_ptr<SharedPreferencesPlaybackResumeRepository> m_local;
    std::shared_ptr<PlaybackResumeRepository> m_remote;
};

} // namespace velorune
