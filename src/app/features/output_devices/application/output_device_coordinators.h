#pragma once

// The gates the players call while an output follows them ("auto-push"):
// each reads its output's configuration when called, acts only while the
// output is enabled and on auto-push (a control also when forced), and
// never fails towards its caller: failures are logged (AirPlay's and the
// local output's to the diagnostics log, XiaoAi's to the developer log).
// Each sends to its device one request at a time, in the order called: the
// stop sent as auto-push goes off reaches the device after the push before
// it, though each may travel on a connection of its own.

#include "core/state/provider.h"
#include "core/state/ref.h"
#include "features/output_devices/domain/xiaoai_control_action.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class AsyncSerialQueue;
struct Track;

class XiaoAiPlaybackCoordinator {
public:
    explicit XiaoAiPlaybackCoordinator(Ref ref = {});
    virtual ~XiaoAiPlaybackCoordinator();

    // Plays the track on the selected speaker (the bridge's default one
    // when none is selected).
    virtual QCoro::Task<void> pushTrack(Track track);
    virtual QCoro::Task<void> control(XiaoAiControlAction action, bool force = false);

private:
    Ref m_ref;
    // One exchange with the device at a time, in the order asked.
    std::unique_ptr<AsyncSerialQueue> m_sends;
};

class AirPlayPlaybackCoordinator {
public:
    explicit AirPlayPlaybackCoordinator(Ref ref = {});
    virtual ~AirPlayPlaybackCoordinator();

    // Casts the track to the selected receiver, else to the first one the
    // bridge lists (AirPlayActions::pushTrack), from startMs into its file
    // (a chapter's start).
    virtual QCoro::Task<void> pushTrack(Track track, qint64 startMs = 0);
    // "play" resumes, "pause" pauses, "stop" stops the receiver playing for
    // us; other actions, and a remote that is no AirPlay receiver, are left
    // alone.
    virtual QCoro::Task<void> control(QString action, bool force = false);
    virtual QCoro::Task<void> seek(qint64 positionMs);

private:
    Ref m_ref;
    // One exchange with the device at a time, in the order asked.
    std::unique_ptr<AsyncSerialQueue> m_sends;
};

class LocalOutputPlaybackCoordinator {
public:
    explicit LocalOutputPlaybackCoordinator(Ref ref = {});
    virtual ~LocalOutputPlaybackCoordinator();

    // Plays the track on the server host's sound card at the volume the
    // service last reported (60 before any status); every command that went
    // through starts a status refresh without waiting for it.
    virtual QCoro::Task<void> pushTrack(Track track);
    // The action reaches the service as it is.
    virtual QCoro::Task<void> control(QString action, bool force = false);
    virtual QCoro::Task<void> seek(double seconds);

private:
    Ref m_ref;
    // One exchange with the device at a time, in the order asked.
    std::unique_ptr<AsyncSerialQueue> m_sends;
};

extern const Provider<std::shared_ptr<XiaoAiPlaybackCoordinator>> xiaoAiPlaybackCoordinatorProvider;
extern const Provider<std::shared_ptr<AirPlayPlaybackCoordinator>> airPlayPlaybackCoordinatorProvider;
extern const Provider<std::shared_ptr<LocalOutputPlaybackCoordinator>> localOutputPlaybackCoordinatorProvider;

} // namespace velorune
