#pragma once

// The XiaoAi output's state beside its settings: the bridge client of the
// current configuration, the speaker list with the default choice, the
// playback status with its poll, the chosen speaker's volume, and what the
// user does with the speakers. None of them asks the bridge before the
// settings are loaded, nor while the output is off or has no address.

#include "core/async/liveness.h"
#include "core/state/async_notifier.h"
#include "core/state/provider.h"
#include "core/state/ref.h"
#include "features/output_devices/domain/xiaoai_control_action.h"
#include "features/output_devices/domain/xiaoai_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QTimer;

namespace velorune {

class XiaoAiBridgeApi;
struct Track;

// The client of the current configuration's connection (mode, address,
// token): another connection replaces it, and the replaced one is closed
// at once (its requests in flight are cancelled).
extern const Provider<std::shared_ptr<XiaoAiBridgeApi>> xiaoAiBridgeApiProvider;

// The speakers the bridge lists. A load that lists speakers keeps a speaker
// chosen: when none is chosen it takes the user's, else the playing one,
// else the bridge's default, else the first; a chosen speaker listed under a
// new name is renamed; one the list does not show stays chosen.
class XiaoAiDevicesNotifier : public AsyncNotifier<QList<XiaoAiDevice>> {
public:
    QCoro::Task<QList<XiaoAiDevice>> build() override;
    QCoro::Task<void> refresh();

private:
    quint64 m_generation = 0;
};

// The bridge's playback status (none: unknown). Polled every 2 s while
// someone holds xiaoAiStatusPollingProvider; a tick is skipped while the
// last one waits, and an answer after the poll stopped or the status was
// built again is dropped.
class XiaoAiStatusNotifier : public AsyncNotifier<std::optional<XiaoAiPlaybackStatus>> {
public:
    ~XiaoAiStatusNotifier() override;
    QCoro::Task<std::optional<XiaoAiPlaybackStatus>> build() override;
    QCoro::Task<void> refresh();
    // Counted: the poll runs while one holder is left, across rebuilds.
    void startPolling();
    void stopPolling();
    bool isPolling() const;

private:
    void startTimer();
    void stopTimer();
    QCoro::Task<void> tick(quint64 pollGeneration);

    std::unique_ptr<QTimer> m_timer;
    // What the newest refresh read, for a build that it overtook.
    std::optional<XiaoAiPlaybackStatus> m_newest;
    int m_pollHolders = 0;
    quint64 m_pollGeneration = 0;
    quint64 m_generation = 0;
    bool m_tickRunning = false;
};

// The chosen speaker's volume 0..100 (none: unknown).
class XiaoAiVolumeNotifier : public AsyncNotifier<std::optional<int>> {
public:
    QCoro::Task<std::optional<int>> build() override;
    QCoro::Task<void> refresh();
    // Shown at once; a failed send reads the bridge's value again and
    // passes the failure on. A read that started before it does not
    // overwrite it.
    QCoro::Task<void> setVolume(int volume);

private:
    quint64 m_generation = 0;
    std::optional<int> m_newest;
};

// The user's operations. No device id means the chosen speaker, and without
// one the bridge's default. A request that went through starts a status
// and a speaker list refresh; every failure reaches the caller.
class XiaoAiActions {
public:
    explicit XiaoAiActions(Ref ref = {});
    virtual ~XiaoAiActions();

    virtual QCoro::Task<void> pushTrack(Track track, std::optional<QString> deviceId = std::nullopt);
    virtual QCoro::Task<void> pushTracks(QList<Track> tracks, std::optional<QString> queueName,
                                         std::optional<QString> deviceId = std::nullopt, int startIndex = 0);
    // Sent as ids under the queue name "本地播放队列".
    virtual QCoro::Task<void> pushTrackIds(QStringList ids, std::optional<QString> deviceId, int startIndex);
    // The music player's queue (its tracks, else its ids), else the loaded
    // audiobook's chapters; fails with "播放器队列为空".
    virtual QCoro::Task<void> pushCurrentPlayerQueue(std::optional<QString> deviceId = std::nullopt);
    virtual QCoro::Task<void> control(XiaoAiControlAction action, std::optional<QString> deviceId = std::nullopt);
    // The bridge searches the trimmed keyword and plays its first hit.
    virtual QCoro::Task<void> searchAndPlay(QString keyword);

private:
    Ref m_ref;
};

extern const AsyncNotifierProvider<XiaoAiDevicesNotifier> xiaoAiDevicesProvider;
extern const AsyncNotifierProvider<XiaoAiStatusNotifier> xiaoAiStatusProvider;
extern const AsyncNotifierProvider<XiaoAiVolumeNotifier> xiaoAiVolumeProvider;
// The status poll's interval (tests shorten it).
extern const Provider<std::chrono::milliseconds> xiaoAiStatusPollIntervalProvider;
// A lease on the status poll: it runs while something watches this.
extern const Provider<int> xiaoAiStatusPollingProvider;
extern const Provider<std::shared_ptr<XiaoAiActions>> xiaoAiActionsProvider;

} // namespace velorune
