#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/view_model.h"
#include "features/offline/domain/offline_download_task.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// The offline download button of one track: its task's state as an icon,
// a tooltip and the one action a press runs (download, cancel a queued one,
// pause a running one, resume a paused or failed one; once stored, a press
// says so). It follows its own task only. While the downloads load, a track
// without a task cannot be pressed. A failed action shows "离线下载操作失败："
// and the error while the button exists.
class OfflineDownloadButtonModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY stateChanged)
    // download, cancel, pause, resume, stored
    Q_PROPERTY(QString action READ action NOTIFY stateChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY stateChanged)
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY stateChanged)
    Q_PROPERTY(bool available READ available NOTIFY stateChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY stateChanged)
    // The part downloaded, 0 to 1; -1 while the size is not known.
    Q_PROPERTY(double progress READ progress NOTIFY stateChanged)

public:
    explicit OfflineDownloadButtonModel(QObject* parent = nullptr);
    ~OfflineDownloadButtonModel() override;

    QString trackId() const { return m_trackId; }
    void setTrackId(const QString& id);
    QString action() const;
    QString icon() const;
    QString toolTip() const;
    bool available() const;
    bool downloading() const { return m_task && m_task->status() == OfflineDownloadStatus::downloading; }
    double progress() const;

    Q_INVOKABLE void press();

Q_SIGNALS:
    void stateChanged();
    void failed(const QString& message);
    // The transient message a press on a stored track showed.
    void told(const QString& message);

protected:
    void onAttached() override;

private:
    void follow();
    void show(std::optional<OfflineDownloadTask> task);
    QCoro::Task<void> run(QString action, QString trackId);

    QString m_trackId;
    std::optional<OfflineDownloadTask> m_task;
    bool m_loading = false;
    ProviderSubscription m_taskSubscription;
    ProviderSubscription m_loadingSubscription;
};

} // namespace velorune
