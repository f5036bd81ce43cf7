#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/output_devices/domain/cast_state.h"
#include "features/output_devices/domain/output_device_configs.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The AirPlay page: the receivers the cast controller knows, the chosen
// target, auto-push, what the active receiver plays, its transport and
// volume, and the page's casts with their busy flags. There are no previous
// and next on the AirPlay path: those buttons stay disabled.
class AirPlayPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // deviceId, name, subtitle: the receivers found.
    Q_PROPERTY(velorune::ListModelBase* devices READ devices CONSTANT)
    // The receivers of the moment the device dialog was opened.
    Q_PROPERTY(velorune::ListModelBase* dialogDevices READ dialogDevices CONSTANT)
    Q_PROPERTY(QString dialogSelection READ dialogSelection WRITE setDialogSelection NOTIFY dialogSelectionChanged)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY stateChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY stateChanged)
    Q_PROPERTY(bool receiverPlaying READ receiverPlaying NOTIFY stateChanged)
    Q_PROPERTY(QString targetLine READ targetLine NOTIFY stateChanged)
    Q_PROPERTY(bool autoPushEnabled READ autoPushEnabled NOTIFY stateChanged)
    // The drop-down's entry: the stored receiver, else the first; -1 when
    // it is not among those found.
    Q_PROPERTY(int autoPushTargetIndex READ autoPushTargetIndex NOTIFY stateChanged)
    Q_PROPERTY(QString nowPlayingTitle READ nowPlayingTitle NOTIFY stateChanged)
    Q_PROPERTY(QString nowPlayingSubtitle READ nowPlayingSubtitle NOTIFY stateChanged)
    Q_PROPERTY(bool transportEnabled READ transportEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool volumeEnabled READ volumeEnabled NOTIFY stateChanged)
    Q_PROPERTY(int volume READ volume NOTIFY stateChanged)
    Q_PROPERTY(bool discovering READ discovering NOTIFY stateChanged)
    Q_PROPERTY(int queueLength READ queueLength NOTIFY queueLengthChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY busyChanged)
    Q_PROPERTY(bool pushing READ pushing NOTIFY busyChanged)
    Q_PROPERTY(QString repositoryUrl READ repositoryUrl CONSTANT)

public:
    explicit AirPlayPageModel(QObject* parent = nullptr);
    ~AirPlayPageModel() override;

    ListModelBase* devices() { return &m_devices; }
    ListModelBase* dialogDevices() { return &m_dialogDevices; }
    QString dialogSelection() const { return m_dialogSelection; }
    void setDialogSelection(const QString& id);
    int deviceCount() const { return int(m_cast.airPlayDevices.size()); }
    QString badgeText() const;
    bool receiverPlaying() const;
    QString targetLine() const;
    bool autoPushEnabled() const { return m_config.autoPushEnabled; }
    int autoPushTargetIndex() const;
    QString nowPlayingTitle() const;
    QString nowPlayingSubtitle() const;
    bool transportEnabled() const { return airPlayActive(); }
    bool volumeEnabled() const;
    int volume() const { return m_cast.volume; }
    bool discovering() const { return m_cast.isDiscovering; }
    int queueLength() const { return m_queueLength; }
    bool searching() const { return m_searching; }
    bool pushing() const { return m_pushing; }
    QString repositoryUrl() const;

    // A discovery that asks the bridge to look for receivers again.
    Q_INVOKABLE void discover();
    Q_INVOKABLE void setAutoPushEnabled(bool enabled);
    // The drop-down's choice: the receiver at that row of `devices`.
    Q_INVOKABLE void chooseAutoPushTarget(int row);
    // "pause", "resume" or "stop"; nothing is shown.
    Q_INVOKABLE void control(const QString& action);
    // A failure is shown, and volumeRefused brings the slider back to what
    // the output plays.
    Q_INVOKABLE void setVolume(int volume);
    Q_INVOKABLE void searchAndPlay(const QString& text);
    Q_INVOKABLE void pushQueue();
    // Takes the receivers now found for the dialog, with its first choice.
    Q_INVOKABLE void prepareDeviceDialog();
    // "确定": the dialog's choice (if any) becomes the stored receiver.
    Q_INVOKABLE void confirmDeviceDialog();

    QCoro::Task<void> discoverAndWait();
    QCoro::Task<void> searchAndPlayAndWait(QString text);
    QCoro::Task<void> pushQueueAndWait();
    QCoro::Task<void> setVolumeAndWait(int volume);

Q_SIGNALS:
    // A volume the output did not take: the slider shows `volume` again.
    void volumeRefused();
    void stateChanged();
    void queueLengthChanged();
    void busyChanged();
    void dialogSelectionChanged();
    void messageRequested(const QString& text, int milliseconds, bool error);

protected:
    void onAttached() override;

private:
    bool airPlayActive() const;
    std::optional<QString> targetName() const;
    void setFlag(bool& flag, bool value);
    void show(const QString& text, int milliseconds, bool error);

    CastState m_cast;
    AirPlayConfig m_config;
    int m_queueLength = 0;
    bool m_searching = false;
    bool m_pushing = false;
    QString m_dialogSelection;
    ListModel<AirPlayDevice> m_devices;
    ListModel<AirPlayDevice> m_dialogDevices;
};

} // namespace velorune
