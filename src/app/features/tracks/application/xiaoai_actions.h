#pragma once

// Pushing tracks to a XiaoAi speaker. This is the least form, which has no
// bridge to talk to and fails every push, until the output devices feature
// takes these names over.

#include "core/state/provider.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class XiaoAiActions {
public:
    virtual ~XiaoAiActions() = default;

    // Plays the track on the device (the configured one by default).
    virtual QCoro::Task<void> pushTrack(Track track, std::optional<QString> deviceId = std::nullopt);
    // Plays the tracks as a queue from startIndex; the queue name is sent
    // only when given.
    virtual QCoro::Task<void> pushTracks(QList<Track> tracks, std::optional<QString> queueName,
                                         std::optional<QString> deviceId = std::nullopt, int startIndex = 0);
};

extern const Provider<std::shared_ptr<XiaoAiActions>> xiaoAiActionsProvider;

} // namespace velorune
