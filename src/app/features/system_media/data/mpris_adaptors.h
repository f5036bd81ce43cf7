/*
 * Answers the desktop's reads of the media player and turns its calls into requests. Playback
 * properties come from the platform's mutex-guarded snapshot, while a slot queues its request and
 * returns before it has run. The properties carry no notify signal, because the platform compares
 * successive snapshots and sends PropertiesChanged itself.
 */
#pragma once

// The two bus interfaces of the media player object; both only forward to
// their platform object. They live on the platform's bus thread: what they
// read is the platform's published snapshot, what they are asked to do goes
// to the platform's thread.

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace velorune {

class MprisSystemMediaPlatform;

class MprisRootAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    // The bus object becomes the parent, so the adaptor moves threads and dies with it; the
    // platform is only borrowed and deletes that object in its destructor.
    MprisRootAdaptor(QObject* busObject, MprisSystemMediaPlatform* platform);

    bool canQuit() const { return false; }
    bool canRaise() const;
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise();
    void Quit() {}

private:
    MprisSystemMediaPlatform* m_platform;
};

class MprisPlayerAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    MprisPlayerAdaptor(QObject* busObject, MprisSystemMediaPlatform* platform);

    QString playbackStatus() const;
    double rate() const { return 1.0; }
    double volume() const { return 1.0; }
    QVariantMap metadata() const;
    // Microseconds, run on from the last report: 10 s reported 2 s ago while advancing reads as 12
    // s, capped at a known length.
    qlonglong position() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;
    bool canControl() const { return true; }

public Q_SLOTS:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    // Relative, in microseconds. A target below zero becomes 0; one past the end skips on: 15 s
    // forward from 170 s of a 180 s track asks for the next.
    void Seek(qlonglong Offset);
    // Dropped when TrackId is not the current item's path, so a late call cannot move its
    // successor, or when Position lies outside the track.
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString&) {}

Q_SIGNALS:
    void Seeked(qlonglong Position);

private:
    MprisSystemMediaPlatform* m_platform;
};

} // namespace velorune
