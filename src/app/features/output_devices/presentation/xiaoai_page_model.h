#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/output_devices/domain/output_device_configs.h"
#include "features/output_devices/domain/xiaoai_records.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// The XiaoAi page: where the bridge is reached and whether a speaker
// answers, auto-push with its target speaker, what the speaker plays, its
// transport and volume, the queue push and the quick request, and the
// settings dialog. It holds the status poll while it is attached.
class XiaoAiPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // deviceId, name: the speakers the bridge lists.
    Q_PROPERTY(velorune::ListModelBase* devices READ devices CONSTANT)
    // The speakers of the moment the settings dialog was opened.
    Q_PROPERTY(velorune::ListModelBase* dialogDevices READ dialogDevices CONSTANT)
    Q_PROPERTY(bool statusKnown READ statusKnown NOTIFY statusChanged)
    Q_PROPERTY(bool active READ active NOTIFY statusChanged)
    Q_PROPERTY(QString deviceTitle READ deviceTitle NOTIFY statusChanged)
    Q_PROPERTY(QString addressLine READ addressLine NOTIFY configChanged)
    Q_PROPERTY(bool autoPushEnabled READ autoPushEnabled NOTIFY configChanged)
    // The drop-down's entry: the stored speaker when listed, else the first.
    Q_PROPERTY(int targetIndex READ targetIndex NOTIFY configChanged)
    // Shown instead of the drop-down while no speaker is listed.
    Q_PROPERTY(QString targetFallback READ targetFallback NOTIFY configChanged)
    Q_PROPERTY(QString queueCounter READ queueCounter NOTIFY statusChanged)
    Q_PROPERTY(QString nowPlayingTitle READ nowPlayingTitle NOTIFY statusChanged)
    Q_PROPERTY(QString nowPlayingSubtitle READ nowPlayingSubtitle NOTIFY statusChanged)
    Q_PROPERTY(QString queueLine READ queueLine NOTIFY statusChanged)
    Q_PROPERTY(int volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(int queueLength READ queueLength NOTIFY queueLengthChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY busyChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY busyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY busyChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY busyChanged)

public:
    explicit XiaoAiPageModel(QObject* parent = nullptr);
    ~XiaoAiPageModel() override;

    ListModelBase* devices() { return &m_devices; }
    ListModelBase* dialogDevices() { return &m_dialogDevices; }
    bool statusKnown() const { return m_status.has_value(); }
    bool active() const { return m_status && m_status->active; }
    QString deviceTitle() const;
    QString addressLine() const;
    bool autoPushEnabled() const { return m_config.autoPushEnabled; }
    int targetIndex() const;
    QString targetFallback() const;
    QString queueCounter() const;
    QString nowPlayingTitle() const;
    QString nowPlayingSubtitle() const;
    QString queueLine() const;
    int volume() const { return m_volume.value_or(50); }
    int queueLength() const { return m_queueLength; }
    bool searching() const { return m_searching; }
    bool syncing() const { return m_syncing; }
    bool refreshing() const { return m_refreshing; }
    bool testing() const { return m_testing; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void setAutoPushEnabled(bool enabled);
    // The drop-down's choice: the speaker at that row of `devices`.
    Q_INVOKABLE void chooseTarget(int row);
    // "shuffle", "previous", "play", "pause", "next" or "stop".
    Q_INVOKABLE void control(const QString& action);
    // A failure is shown, and volumeRefused brings the slider back to what
    // the output plays.
    Q_INVOKABLE void setVolume(int volume);
    Q_INVOKABLE void searchAndPlay(const QString& text);
    Q_INVOKABLE void pushQueue();

    // The settings dialog's first values (proxy, baseUrl, token, autoPush,
    // selectedId, serverUrl, defaultBaseUrl); takes the speakers for it.
    Q_INVOKABLE QVariant prepareSettings();
    // The direct address proposed for the server's host.
    Q_INVOKABLE QString defaultBaseUrl() const;
    // The proxy switch's small text.
    Q_INVOKABLE QString proxyNote(bool proxy) const;
    // Ends in testFinished.
    Q_INVOKABLE void testConnection(const QString& baseUrl, const QString& token, bool proxy);
    // Ends in settingsSaved (not on failure).
    Q_INVOKABLE void saveSettings(bool proxy, const QString& baseUrl, const QString& token, bool autoPush,
                                  const QString& selectedId);

    QCoro::Task<void> refreshAndWait();
    QCoro::Task<void> searchAndPlayAndWait(QString text);
    QCoro::Task<void> pushQueueAndWait();
    QCoro::Task<bool> testConnectionAndWait(QString baseUrl, QString token, bool proxy);
    QCoro::Task<bool> saveSettingsAndWait(bool proxy, QString baseUrl, QString token, bool autoPush,
                                          QString selectedId);
    QCoro::Task<void> setVolumeAndWait(int volume);

Q_SIGNALS:
    // A volume the output did not take: the slider shows `volume` again.
    void volumeRefused();
    void statusChanged();
    void configChanged();
    void volumeChanged();
    void queueLengthChanged();
    void busyChanged();
    void testFinished(bool healthy);
    void settingsSaved();
    void messageRequested(const QString& text, int milliseconds, bool error);

protected:
    void onAttached() override;

private:
    void setFlag(bool& flag, bool value);
    void show(const QString& text, int milliseconds, bool error);

    XiaoAiConfig m_config;
    // The configuration the settings dialog opened with.
    XiaoAiConfig m_dialogConfig;
    std::optional<XiaoAiPlaybackStatus> m_status;
    std::optional<int> m_volume;
    std::optional<QString> m_serverUrl;
    QList<XiaoAiDevice> m_deviceList;
    int m_queueLength = 0;
    bool m_searching = false;
    bool m_syncing = false;
    bool m_refreshing = false;
    bool m_testing = false;
    ListModel<XiaoAiDevice> m_devices;
    ListModel<XiaoAiDevice> m_dialogDevices;
};

} // namespace velorune
