#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/view_model.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The image behind the player's artwork: an http(s) address goes through the
// artwork cache (current token, "size" asked for); a local file is shown
// only where the caller names one itself (`localFileAllowed`), never for an
// address that came with server data. `source` stays empty while loading,
// on failure and without an image: the view shows its fallback, coloured by
// `accent` and lettered by `initial`.
class PlayerArtworkSource : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString artworkUrl READ artworkUrl WRITE setArtworkUrl NOTIFY requestChanged)
    Q_PROPERTY(QString identity READ identity WRITE setIdentity NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY requestChanged)
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY requestChanged)
    Q_PROPERTY(bool localFileAllowed READ localFileAllowed WRITE setLocalFileAllowed NOTIFY requestChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY requestChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY requestChanged)

public:
    explicit PlayerArtworkSource(QObject* parent = nullptr);
    ~PlayerArtworkSource() override;

    QString artworkUrl() const { return m_artworkUrl; }
    void setArtworkUrl(const QString& url);
    QString identity() const { return m_identity; }
    void setIdentity(const QString& identity);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    int size() const { return m_size; }
    void setSize(int size);
    bool localFileAllowed() const { return m_localFileAllowed; }
    void setLocalFileAllowed(bool allowed);
    QUrl source() const { return m_source; }
    QColor accent() const;
    QString initial() const;

    // The local image a "file" URI names: a regular file without a host
    // part; none otherwise.
    static QUrl localImageFile(const QUrl& uri);

Q_SIGNALS:
    void requestChanged();
    void sourceChanged();

protected:
    void onAttached() override;

private:
    void changed();
    void lookUp();
    void lookUpCache(const QString& url);
    void setSource(const QUrl& source);

    QString m_artworkUrl;
    QString m_identity;
    QString m_title;
    int m_size = 128;
    bool m_localFileAllowed = false;
    QUrl m_source;
    QString m_requested;
    ProviderSubscription m_lookup;
};

} // namespace velorune
