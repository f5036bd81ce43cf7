#pragma once

#include "features/system_media/application/system_media_platform.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace velorune {

// The desktop's media controls on Linux: a media player object on the
// session bus, under "org.mpris.MediaPlayer2.velorune" (or that name with
// ".instance<pid>" while another process holds it).
//
// Presentations become the player's status, metadata and can-flags; the
// desktop's buttons, seeks and position requests become actions and seek
// requests. The artwork on the bus is only ever a local file: the
// presentation's artwork URL carries the media token and never leaves the
// process. The bus object answers on a thread of its own from what was last
// published, so a desktop's reads never wait for the window (a frame on a
// software renderer holds the GUI thread for tens of milliseconds); its
// calls reach this object on its own thread.
class MprisSystemMediaPlatform final : public QObject, public SystemMediaPlatform {
    Q_OBJECT

public:
    // A local file holding the image of an artwork URL, or none.
    using ArtworkResolver = std::function<QCoro::Task<std::optional<QUrl>>(QString artworkUri)>;

    struct Options {
        QString identity = QStringLiteral("Velorune");
        QString desktopEntry = QStringLiteral("velorune-player");
        ArtworkResolver resolveArtwork;
        // Brings the application's window to the front.
        std::function<void()> raise;
    };

    static inline const QString kBusNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.velorune");
    static inline const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");

    // Null when the bus refuses the object or both names.
    static std::shared_ptr<MprisSystemMediaPlatform> create(QDBusConnection connection, Options options);
    ~MprisSystemMediaPlatform() override;

    QString busName() const { return m_busName; }

    QCoro::Task<void> update(SystemMediaState state) override;
    QCoro::Task<void> clear() override;
    // Playback always runs beside other applications' audio here.
    QCoro::Task<void> setConcurrentPlaybackEnabled(bool enabled) override;
    QCoro::Task<void> refresh() override;
    QCoro::Task<void> dispose() override;

    // What the bus objects read (from any thread: the snapshot last
    // published) and call (on this object's thread).
    const Options& options() const { return m_options; }
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qint64 positionMicroseconds() const;
    bool hasPresentation() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canSeek() const;
    void requestPlay();
    void requestPause();
    void requestPlayPause();
    void requestNext();
    void requestPrevious();
    void requestSeekBy(qint64 offsetMicroseconds);
    void requestPosition(const QString& trackPath, qint64 positionMicroseconds);

private:
    // What the bus reads, as last published.
    struct Published {
        QString status = QStringLiteral("Stopped");
        QVariantMap metadata;
        bool present = false;
        bool canGoNext = false;
        bool canGoPrevious = false;
        bool canSeek = false;
        qint64 positionMicroseconds = 0;
        QElapsedTimer positionClock;
        bool positionAdvancing = false;
        qint64 positionFloor = 0;
        qint64 lengthMicroseconds = 0;
    };

    MprisSystemMediaPlatform(QDBusConnection connection, Options options);

    QString trackPath() const;
    QVariantMap currentMetadata() const;
    QVariantMap playerProperties(const Published& published) const;
    // The position a read of `published` answers now.
    static qint64 positionOf(const Published& published);
    // Publishes the state to the bus and announces what changed.
    void publishChanges();
    void announceSeek(qint64 positionMicroseconds);
    QCoro::Task<void> resolveArtwork(QString artworkUri);
    void unregister();

    QDBusConnection m_connection;
    Options m_options;
    std::unique_ptr<QThread> m_busThread;
    QObject* m_busObject = nullptr;
    mutable QMutex m_publishedLock;
    Published m_published;
    QString m_busName;
    bool m_objectRegistered = false;
    bool m_disposed = false;

    std::optional<SystemMediaState> m_state;
    QString m_status = QStringLiteral("Stopped");
    // The position last told, and since when it runs on (while playing).
    qint64 m_positionMicroseconds = 0;
    QElapsedTimer m_positionClock;
    bool m_positionAdvancing = false;
    // What the desktop was last told of this item: the position never reads
    // less than it until a seek (small steps back of the player's own
    // reports are held out, so the clock seems to wait instead).
    qint64 m_positionFloor = 0;
    // The floor also holds what a read answered up to the publication.
    bool m_floorHolds = false;
    // The artwork URL being (or last) looked up, and its local file.
    QString m_artworkFor;
    std::optional<QUrl> m_artworkFile;
    // The player properties last announced.
    QVariantMap m_announced;
    // The item's position has run since it was first presented.
    bool m_itemRan = false;

    // The clock of a desktop that follows the signals alone (Position is
    // not signalled): the place it was last told or reached at a change of
    // status, run on at the rate while Playing, held at the length.
    struct FollowerClock {
        qint64 anchorMicroseconds = 0;
        QElapsedTimer since;
        bool runs = false;
        qint64 lengthMicroseconds = 0;

        qint64 position() const;
        void anchor(qint64 positionMicroseconds, bool running);
    };
    FollowerClock m_follower;
};

} // namespace velorune
