#pragma once

#include "core/state/provider.h"
#include "features/playback/domain/playback_persistence_scope.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace velorune {

// The resume point of one account. `scope` is a PlaybackPersistenceScope's
// storage key, or none.
class PlaybackResumeRepository {
public:
    virtual ~PlaybackResumeRepository() = default;

    virtual QCoro::Task<void> save(PlaybackResumeSnapshot snapshot, std::optional<QString> scope = std::nullopt) = 0;
    virtual QCoro::Task<std::optional<PlaybackResumeSnapshot>> load(std::optional<QString> scope = std::nullopt) = 0;
    virtual QCoro::Task<void> clear(std::optional<QString> scope = std::nullopt) = 0;
};

// The local point and the signed-in user's point on the server, kept in step.
extern const Provider<std::shared_ptr<PlaybackResumeRepository>> playbackResumeRepositoryProvider;

} // namespace velorune
