#pragma once

// The C++ halves of the shared track views: the menu's entries with their
// enable rules, the artwork lookup of one track, and the state and action of
// a track's offline download button.

#include "core/state/provider_subscription.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/tracks/application/offline_downloads_service.h"
#include "features/tracks/presentation/track_presentation.h"

#include <QCoro/QCoroTask>
#include <QBasicTimer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The entries of a track's action menu; the view builds them again each time
// it opens (refresh()), so the labels and enabled flags follow the track. It
// also performs the one action the menu does itself: hiding the track from
// the user's library. Roles: actionName, iconName, label, available,
// dividerBefore.
class TrackMenuEntries : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString album MEMBER m_album)
    Q_PROPERTY(QString artist MEMBER m_artist)
    Q_PROPERTY(bool favorite MEMBER m_favorite)
    Q_PROPERTY(bool showDownloadButton MEMBER m_showDownloadButton)
    Q_PROPERTY(bool canDeleteDownload MEMBER m_canDeleteDownload)
    Q_PROPERTY(velorune::ListModelBase* entries READ entries CONSTANT)

public:
    explicit TrackMenuEntries(QObject* parent = nullptr);

    ListModelBase* entries() { return &m_entries; }
    const QList<TrackMenuEntry>& rows() const { return m_entries.rows(); }

    Q_INVOKABLE void refresh();
    // Hides the track on the server, then renews every track list; reports
    // "已从我的曲库隐藏", or the failure, while the menu still exists.
    Q_INVOKABLE void hideTrack(const QString& trackId);

Q_SIGNALS:
    void hidden(const QString& trackId);
    void hideFailed(const QString& message);

protected:
    void onAttached() override {}

private:
    QCoro::Task<void> hide(QString trackId);

    QString m_album;
    QString m_artist;
    bool m_favorite = false;
    bool m_showDownloadButton = false;
    bool m_canDeleteDownload = false;
    ListModel<TrackMenuEntry> m_entries;
};

// The artwork of one track from the artwork cache: the size bucket, the
// address, and the local file once the cache has it (empty meanwhile, on
// failure and when there is no image: the view shows its placeholder).
class TrackArtworkSource : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY requestChanged)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl WRITE setServerBaseUrl NOTIFY requestChanged)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY requestChanged)
    Q_PROPERTY(double devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY requestChanged)
    Q_PROPERTY(int bucket READ bucket NOTIFY requestChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)
    // Off while a list keeps the view in its pool of unused delegates.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY requestChanged)

public:
    explicit TrackArtworkSource(QObject* parent = nullptr);
    ~TrackArtworkSource() override;

    QString trackId() const { return m_trackId; }
    void setTrackId(const QString& id);
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    void setServerBaseUrl(const QString& url);
    double size() const { return m_size; }
    void setSize(double size);
    double devicePixelRatio() const { return m_devicePixelRatio; }
    void setDevicePixelRatio(double ratio);
    int bucket() const { return trackArtworkBucket(m_size, m_devicePixelRatio); }
    QUrl source() const { return m_source; }
    bool active() const { return m_active; }
    void setActive(bool active);

Q_SIGNALS:
    void requestChanged();
    void sourceChanged();

protected:
    void onAttached() override;
    void timerEvent(QTimerEvent* event) override;

private:
    void changed();
    QString requestKey() const;
    void settle();
    void lookUp();
    void setSource(const QUrl& source);

    QString m_trackId;
    QString m_serverBaseUrl;
    double m_size = 58;
    double m_devicePixelRatio = 1;
    bool m_active = true;
    QUrl m_source;
    QString m_requested; // the request now watched
    ProviderSubscription m_lookup;
    QBasicTimer m_settle;
};

// The offline download button of one track: its task's state as an icon,
// a tooltip and the one action a press runs (download, cancel a queued one,
// pause a running one, resume a paused or failed one; none once done). A
// failed action shows "离线下载操作失败：" and the error while the button
// exists.
class OfflineDownloadButtonModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY stateChanged)
    // download, cancel, pause, resume, none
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
    bool available() const { return action() != QStringLiteral("none"); }
    bool downloading() const { return m_task && m_task->status() == OfflineDownloadStatus::downloading; }
    double progress() const;

    Q_INVOKABLE void press();

Q_SIGNALS:
    void stateChanged();
    void failed(const QString& message);

protected:
    void onAttached() override;

private:
    void show(const OfflineDownloadsState& state);
    QCoro::Task<void> run(QString action, QString trackId);

    QString m_trackId;
    OfflineDownloadsState m_state;
    std::optional<OfflineDownloadTask> m_task;
};

} // namespace velorune
