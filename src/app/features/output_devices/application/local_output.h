#pragma once

// The local output's status as the app holds it, and what the user does
// with the local output (the local output page).

#include "core/state/async_notifier.h"
#include "core/state/provider.h"
#include "core/state/ref.h"
#include "features/output_devices/domain/local_output_status.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

struct Track;

// The last status of the service. A refresh keeps the previous status while
// it runs; of overlapping refreshes the one started last sets the state (an
// older answer arriving later is dropped). The status request never fails;
// a failed command refreshes nothing and passes its failure on.
class LocalOutputNotifier : public AsyncNotifier<LocalOutputStatus> {
public:
    QCoro::Task<LocalOutputStatus> build() override;

    QCoro::Task<void> refresh();
    // Each command, then a refresh, awaited.
    QCoro::Task<void> testPlay();
    QCoro::Task<void> playTrack(Track track, int volume);
    QCoro::Task<void> control(QString action);
    // Sent; then a held status takes the new volume (no refresh). One volume
    // is on its way at a time, so the service takes them in the order set: a
    // volume set meanwhile waits (the newest in place of any other waiting)
    // and goes once the one on its way is answered or has failed; its own
    // caller returns at once. The send running reports the last failure,
    // when nothing newer waits, and the held status then has the last volume
    // the service took. A loading or failed state stays as it is.
    QCoro::Task<void> setVolume(int volume);

    // The last status reported (also while a refresh runs); none before one.
    std::optional<LocalOutputStatus> lastStatus() const;

private:
    quint64 m_generation = 0;
    std::optional<LocalOutputStatus> m_newest;
    bool m_sendingVolume = false;
    std::optional<int> m_waitingVolume;
};

// The user's operations; failures reach the caller.
class LocalOutputActions {
public:
    explicit LocalOutputActions(Ref ref = {});

    QCoro::Task<void> testPlay();
    // Always at volume 60; an auto-push plays at the reported volume.
    QCoro::Task<void> pushTrack(Track track);
    // The library's first hit; nothing for a blank text; fails with
    // "曲库中未找到与「<text>」相关的歌曲" when nothing matches.
    QCoro::Task<void> searchAndPlay(QString text);
    // What the players have at hand; fails with "当前播放队列为空".
    QCoro::Task<void> pushCurrentPlayerQueue();
    QCoro::Task<void> setVolume(int volume);
    QCoro::Task<void> control(QString action);

private:
    Ref m_ref;
};

extern const AsyncNotifierProvider<LocalOutputNotifier> localOutputProvider;
extern const Provider<std::shared_ptr<LocalOutputActions>> localOutputActionsProvider;

} // namespace velorune
