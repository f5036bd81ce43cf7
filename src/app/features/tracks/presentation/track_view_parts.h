#pragma once

// The C++ halves of the shared track views: the menu's entries with their
// enable rules and the artwork lookup of one track.

#include "core/state/provider_subscription.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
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
    // The track whose download state the Download entry tells.
    Q_PROPERTY(QString trackId MEMBER m_trackId)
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
    QString m_trackId;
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

} // namespace velorune
