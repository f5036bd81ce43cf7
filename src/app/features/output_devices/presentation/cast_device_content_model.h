#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/output_devices/domain/cast_devices.h"
#include "features/output_devices/domain/cast_state.h"
#include "features/output_devices/domain/local_output_status.h"
#include "features/output_devices/domain/output_device_configs.h"
#include "features/output_devices/domain/xiaoai_records.h"
#include "features/output_devices/presentation/cast_device_sheet.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace velorune {

// One speaker card of the sheet: the speaker and what the configuration
// makes of it.
struct XiaoAiSpeakerCard {
    XiaoAiDevice device;
    bool chosen = false;
    bool target = false;
    bool operator==(const XiaoAiSpeakerCard& other) const;
};

// One device row: a renderer or receiver, and whether it is the active one.
struct CastDeviceRow {
    CastDevice device;
    bool active = false;
    bool operator==(const CastDeviceRow& other) const;
};

// Sends the latest value of a slider: one request in flight, the newest
// value waiting behind it, so requests cannot land out of order. A failure is
// handed to `failed` when nothing newer waits (which goes out instead).
class LatestValueSender {
public:
    using Send = std::function<QCoro::Task<void>(int)>;
    using Failed = std::function<void(std::exception_ptr)>;
    void send(int value, Send sender, Failed failed = {});

private:
    QCoro::Task<void> run(int value);

    Send m_sender;
    Failed m_failed;
    std::optional<int> m_pending;
    bool m_inFlight = false;
};

// The content of the output device sheet (CastDeviceContent.qml): the
// request it was opened with, the sections it shows, their rows and the
// actions. Rows are keyed (a renderer or receiver by its composite id, a
// speaker by its id) and changed in place.
class CastDeviceContentModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY requestChanged)
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY requestChanged)
    Q_PROPERTY(bool hasQueue READ hasQueue NOTIFY requestChanged)
    Q_PROPERTY(int queueCount READ queueCount NOTIFY requestChanged)
    Q_PROPERTY(bool bookContext READ bookContext NOTIFY stateChanged)
    Q_PROPERTY(bool showRemote READ showRemote NOTIFY stateChanged)
    Q_PROPERTY(bool showLocalOutput READ showLocalOutput NOTIFY stateChanged)
    Q_PROPERTY(bool showXiaoAi READ showXiaoAi NOTIFY stateChanged)
    Q_PROPERTY(bool showAirPlay READ showAirPlay NOTIFY stateChanged)
    Q_PROPERTY(bool showNoPlugins READ showNoPlugins NOTIFY stateChanged)
    Q_PROPERTY(bool showPluginLink READ showPluginLink NOTIFY stateChanged)
    Q_PROPERTY(bool discovering READ discovering NOTIFY stateChanged)
    Q_PROPERTY(bool casting READ casting NOTIFY stateChanged)
    // The active remote.
    Q_PROPERTY(QString remoteBadge READ remoteBadge NOTIFY stateChanged)
    Q_PROPERTY(QString remoteName READ remoteName NOTIFY stateChanged)
    Q_PROPERTY(bool remoteIsAirPlay READ remoteIsAirPlay NOTIFY stateChanged)
    Q_PROPERTY(QString remoteError READ remoteError NOTIFY stateChanged)
    Q_PROPERTY(bool remotePlaying READ remotePlaying NOTIFY stateChanged)
    Q_PROPERTY(bool remoteProgressShown READ remoteProgressShown NOTIFY stateChanged)
    Q_PROPERTY(double remoteProgress READ remoteProgress NOTIFY stateChanged)
    Q_PROPERTY(QString remotePosition READ remotePosition NOTIFY stateChanged)
    Q_PROPERTY(QString remoteDuration READ remoteDuration NOTIFY stateChanged)
    Q_PROPERTY(int remoteVolume READ remoteVolume NOTIFY stateChanged)
    // compositeId, name, subtitle, airPlay, busyShown, active.
    Q_PROPERTY(velorune::ListModelBase* dlnaRows READ dlnaRows CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* airPlayRows READ airPlayRows CONSTANT)
    Q_PROPERTY(bool airPlayAutoPush READ airPlayAutoPush NOTIFY stateChanged)
    // deviceId, name, hardware, userDevice, chosen, target, isDefault,
    // playing, stateLine, owner.
    Q_PROPERTY(velorune::ListModelBase* speakers READ speakers CONSTANT)
    Q_PROPERTY(bool xiaoAiLoading READ xiaoAiLoading NOTIFY stateChanged)
    Q_PROPERTY(QString xiaoAiBadge READ xiaoAiBadge NOTIFY stateChanged)
    Q_PROPERTY(bool xiaoAiBadgePositive READ xiaoAiBadgePositive NOTIFY stateChanged)
    Q_PROPERTY(bool xiaoAiAutoPush READ xiaoAiAutoPush NOTIFY stateChanged)
    Q_PROPERTY(bool localOnline READ localOnline NOTIFY stateChanged)
    Q_PROPERTY(bool localPlaying READ localPlaying NOTIFY stateChanged)
    Q_PROPERTY(QString localCard READ localCard NOTIFY stateChanged)
    Q_PROPERTY(QString localLine READ localLine NOTIFY stateChanged)
    Q_PROPERTY(int localVolume READ localVolume NOTIFY stateChanged)
    Q_PROPERTY(bool localAutoPush READ localAutoPush NOTIFY stateChanged)
    // Why the last manual addition failed; empty after a success or a new try.
    Q_PROPERTY(QString manualError READ manualError NOTIFY manualErrorChanged)

public:
    explicit CastDeviceContentModel(QObject* parent = nullptr);
    ~CastDeviceContentModel() override;

    // The sheet's three values, fixed while it is open.
    void setRequest(CastSheetRequest request);

    QString subtitle() const;
    bool hasTrack() const { return m_request.track.has_value(); }
    bool hasQueue() const { return m_request.queue && !m_request.queue->isEmpty(); }
    int queueCount() const { return m_request.queue ? int(m_request.queue->size()) : 0; }
    bool bookContext() const { return m_bookContext; }
    bool showRemote() const { return m_sections.remoteCard; }
    bool showLocalOutput() const { return m_sections.localOutput; }
    bool showXiaoAi() const { return m_sections.xiaoAi; }
    bool showAirPlay() const { return m_sections.airPlay; }
    bool showNoPlugins() const { return m_sections.noPlugins; }
    bool showPluginLink() const { return m_sections.pluginLink; }
    bool discovering() const { return m_cast.isDiscovering; }
    bool casting() const { return m_cast.isCasting; }
    QString remoteBadge() const;
    QString remoteName() const;
    bool remoteIsAirPlay() const;
    QString remoteError() const;
    bool remotePlaying() const { return m_remote.isPlaying; }
    bool remoteProgressShown() const { return m_remote.durationMs > 0 || m_remote.positionMs > 0; }
    double remoteProgress() const { return m_remote.progress().value_or(0); }
    QString remotePosition() const { return formatCastDuration(m_remote.positionMs); }
    QString remoteDuration() const;
    int remoteVolume() const { return std::clamp(m_cast.volume, 0, 100); }
    ListModelBase* dlnaRows() { return &m_dlnaRows; }
    ListModelBase* airPlayRows() { return &m_airPlayRows; }
    bool airPlayAutoPush() const { return m_airPlayConfig.autoPushEnabled; }
    ListModelBase* speakers() { return &m_speakers; }
    bool xiaoAiLoading() const { return m_speakersLoading; }
    QString xiaoAiBadge() const;
    bool xiaoAiBadgePositive() const;
    bool xiaoAiAutoPush() const { return m_xiaoAiConfig.autoPushEnabled; }
    bool localOnline() const { return m_local && m_local->serviceOnline; }
    bool localPlaying() const { return m_local && m_local->isPlaying(); }
    QString localCard() const;
    QString localLine() const;
    int localVolume() const { return std::clamp(m_local ? m_local->volume : LocalOutputStatus::defaultVolume, 0, 100); }
    bool localAutoPush() const { return m_localConfig.autoPushEnabled; }
    QString manualError() const { return m_manualError; }

    // After the first frame: discovery and the three refreshes.
    Q_INVOKABLE void startRefreshes();
    // The sheet closed: no message from now on.
    Q_INVOKABLE void closed();
    // Closes the sheet, then pushes the path over the page below.
    Q_INVOKABLE void navigate(const QString& path);

    Q_INVOKABLE void rescan();
    Q_INVOKABLE void castTrack(const QString& compositeId);
    Q_INVOKABLE void castQueue(const QString& compositeId);
    // Ends in manualAdded(true) when a renderer was added.
    Q_INVOKABLE void addManual(const QString& text);
    Q_INVOKABLE void disconnectRemote();
    Q_INVOKABLE void stopRemote();
    Q_INVOKABLE void playPauseRemote();
    Q_INVOKABLE void seekRemote(double fraction);
    Q_INVOKABLE void setRemoteVolume(int volume);
    Q_INVOKABLE void setAirPlayAutoPush(bool on);

    Q_INVOKABLE void refreshXiaoAi();
    Q_INVOKABLE void setXiaoAiAutoPush(bool on);
    Q_INVOKABLE void chooseSpeaker(const QString& deviceId);
    // "previous", "play", "pause" or "next".
    Q_INVOKABLE void speakerControl(const QString& deviceId, const QString& action);
    Q_INVOKABLE void pushSongToSpeaker(const QString& deviceId);
    Q_INVOKABLE void pushQueueToSpeaker(const QString& deviceId);
    Q_INVOKABLE void pushToDefaultSpeaker();

    Q_INVOKABLE void refreshLocal();
    Q_INVOKABLE void setLocalAutoPush(bool on);
    // "pause", "resume" or "stop".
    Q_INVOKABLE void localControl(const QString& action);
    Q_INVOKABLE void setLocalVolume(int volume);
    Q_INVOKABLE void playLocalTrack();
    Q_INVOKABLE void playLocalQueueItem();

    // The same actions, for tests to wait on.
    QCoro::Task<void> castTrackAndWait(QString compositeId);
    QCoro::Task<void> castQueueAndWait(QString compositeId);
    QCoro::Task<void> addManualAndWait(QString text);
    QCoro::Task<void> pushSongAndWait(QString deviceId);
    QCoro::Task<void> pushQueueAndWait(QString deviceId);
    QCoro::Task<void> pushDefaultAndWait();
    QCoro::Task<void> playLocalAndWait(bool queueItem);

Q_SIGNALS:
    void requestChanged();
    void stateChanged();
    void messageRequested(const QString& text);
    void closeRequested();
    void manualAdded();
    void manualErrorChanged();

protected:
    void onAttached() override;

private:
    void update();
    void syncRows();
    void setManualError(const QString& text);
    std::optional<CastDevice> deviceNamed(const QString& compositeId) const;
    std::optional<XiaoAiDevice> speakerNamed(const QString& deviceId) const;
    // Runs an action that ends in a message while the sheet is open.
    // Tells a volume the output did not take.
    LatestValueSender::Failed volumeFailureTeller();
    QCoro::Task<void> act(std::function<QCoro::Task<void>()> action, QString success, QString failurePrefix,
                          bool closeOnSuccess);

    CastSheetRequest m_request;
    bool m_open = true;
    bool m_bookContext = false;
    CastState m_cast;
    CastRemoteState m_remote;
    std::optional<LocalOutputStatus> m_local;
    std::optional<XiaoAiPlaybackStatus> m_xiaoAiStatus;
    QList<XiaoAiDevice> m_speakerList;
    bool m_speakersLoading = false;
    XiaoAiConfig m_xiaoAiConfig;
    AirPlayConfig m_airPlayConfig;
    LocalOutputConfig m_localConfig;
    CastSheetSections m_sections;
    ListModel<CastDeviceRow> m_dlnaRows;
    ListModel<CastDeviceRow> m_airPlayRows;
    ListModel<XiaoAiSpeakerCard> m_speakers;
    std::optional<CastDevice> m_active;
    LatestValueSender m_remoteVolume;
    LatestValueSender m_remoteSeek;
    LatestValueSender m_localVolumeSender;
    QString m_manualError;
};

// The host of the sheet on a screen (CastDeviceSheet.qml): opens it when a
// sheet is asked for and reports when it closed.
class CastDeviceSheetHostModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit CastDeviceSheetHostModel(QObject* parent = nullptr);
    ~CastDeviceSheetHostModel() override;

    // The sheet was closed, by any means.
    Q_INVOKABLE void finish();

Q_SIGNALS:
    void requested();

protected:
    void onAttached() override;

private:
    QMetaObject::Connection m_connection;
};

} // namespace velorune
