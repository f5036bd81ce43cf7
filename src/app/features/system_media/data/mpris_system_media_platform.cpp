#include "features/system_media/data/mpris_system_media_platform.h"

#include "core/util/media_time.h"

#include "core/async/detached.h"
#include "features/system_media/data/mpris_adaptors.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstdlib>

namespace velorune {

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNoTrackPath = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackPathPrefix = QStringLiteral("/org/velorune/player/track/");

// A position further than this from where playback should be counts as a
// jump (a seek, told as Seeked). A report less far behind is the engine
// catching up (its output's delay at a start, a report that was on its way):
// the position holds until the clock passes it again.
constexpr qint64 kSeekToleranceMicroseconds = 1'000'000;
// A desktop that follows the signals runs its own clock; when the position
// starts to run, it is told where when its clock is further off than this.
constexpr qint64 kFollowerToleranceMicroseconds = 50'000;

const QString kPlaying = QStringLiteral("Playing");
// The player's own status of a track it plays (or waits to play on).
const QString kPlayerPlaying = QStringLiteral("playing");

// stalled: an item that ran waits for data while it plays.
QString mprisStatus(const QString& status, bool loading, bool stalled, const QString& previous)
{
    // The position stands, and a desktop runs its clock while Playing: a
    // stall is told as a pause, and the run after it as playing again.
    if (stalled)
        return QStringLiteral("Paused");
    // Between tracks and while a stream opens (also once the player counts
    // it as playing, until the engine plays it) the controls keep what they
    // showed, so they do not flicker.
    if (status == QStringLiteral("loading") || (loading && status == QStringLiteral("playing")))
        return previous == QStringLiteral("Stopped") ? QStringLiteral("Paused") : previous;
    if (status == QStringLiteral("playing"))
        return QStringLiteral("Playing");
    if (status == QStringLiteral("paused"))
        return QStringLiteral("Paused");
    return QStringLiteral("Stopped");
}

QString trackPathOf(const QVariantMap& properties)
{
    const QVariantMap metadata = properties.value(QStringLiteral("Metadata")).toMap();
    return metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
}

} // namespace

qint64 MprisSystemMediaPlatform::FollowerClock::position() const
{
    qint64 position = anchorMicroseconds;
    if (runs && since.isValid())
        position += since.nsecsElapsed() / 1000;
    if (lengthMicroseconds > 0)
        position = std::min(position, lengthMicroseconds);
    return std::max<qint64>(position, 0);
}

void MprisSystemMediaPlatform::FollowerClock::anchor(qint64 positionMicroseconds, bool running)
{
    anchorMicroseconds = positionMicroseconds;
    runs = running;
    since.start();
}

// ---- adaptors ----

namespace {

// Runs a call of the desktop on the platform's thread (dropped once the
// platform is gone).
template<class F>
void onPlatform(MprisSystemMediaPlatform* platform, F call)
{
    QMetaObject::invokeMethod(platform, [platform, call] { call(*platform); }, Qt::QueuedConnection);
}

} // namespace

MprisRootAdaptor::MprisRootAdaptor(QObject* busObject, MprisSystemMediaPlatform* platform)
    : QDBusAbstractAdaptor(busObject)
    , m_platform(platform)
{
}

bool MprisRootAdaptor::canRaise() const
{
    return static_cast<bool>(m_platform->options().raise);
}

QString MprisRootAdaptor::identity() const
{
    return m_platform->options().identity;
}

QString MprisRootAdaptor::desktopEntry() const
{
    return m_platform->options().desktopEntry;
}

void MprisRootAdaptor::Raise()
{
    onPlatform(m_platform, [](MprisSystemMediaPlatform& platform) {
        if (platform.options().raise)
            platform.options().raise();
    });
}

MprisPlayerAdaptor::MprisPlayerAdaptor(QObject* busObject, MprisSystemMediaPlatform* platform)
    : QDBusAbstractAdaptor(busObject)
    , m_platform(platform)
{
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_platform->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_platform->metadata();
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_platform->positionMicroseconds();
}

bool MprisPlayerAdaptor::canGoNext() const
{
    return m_platform->canGoNext();
}

bool MprisPlayerAdaptor::canGoPrevious() const
{
    return m_platform->canGoPrevious();
}

bool MprisPlayerAdaptor::canPlay() const
{
    return m_platform->hasPresentation();
}

bool MprisPlayerAdaptor::canPause() const
{
    return m_platform->hasPresentation();
}

bool MprisPlayerAdaptor::canSeek() const
{
    return m_platform->canSeek();
}

void MprisPlayerAdaptor::Next()
{
    onPlatform(m_platform, [](MprisSystemMediaPlatform& platform) { platform.requestNext(); });
}

void MprisPlayerAdaptor::Previous()
{
    onPlatform(m_platform, [](MprisSystemMediaPlatform& platform) { platform.requestPrevious(); });
}

void MprisPlayerAdaptor::Pause()
{
    onPlatform(m_platform, [](MprisSystemMediaPlatform& platform) { platform.requestPause(); });
}

void MprisPlayerAdaptor::PlayPause()
{
    onPlatform(m_platform, [](MprisSystemMediaPlatform& platform) { platform.requestPlayPause(); });
}

// The player's buttons know no stop: stopping holds playback where it is.
void MprisPlayerAdaptor::Stop()
{
    onPlatform(m_platform, [](MprisSystemMediaPlatform& platform) { platform.requestPause(); });
}

void MprisPlayerAdaptor::Play()
{
    onPlatform(m_platform, [](MprisSystemMediaPlatform& platform) { platform.requestPlay(); });
}

void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    onPlatform(m_platform, [Offset](MprisSystemMediaPlatform& platform) { platform.requestSeekBy(Offset); });
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    onPlatform(m_platform, [path = TrackId.path(), Position](MprisSystemMediaPlatform& platform) {
        platform.requestPosition(path, Position);
    });
}

// ---- platform ----

std::shared_ptr<MprisSystemMediaPlatform> MprisSystemMediaPlatform::create(QDBusConnection connection,
                                                                           Options options)
{
    if (!connection.isConnected())
        return nullptr;
    std::shared_ptr<MprisSystemMediaPlatform> platform(
        new MprisSystemMediaPlatform(connection, std::move(options)));
    if (!connection.registerObject(kObjectPath, platform->m_busObject, QDBusConnection::ExportAdaptors))
        return nullptr;
    platform->m_objectRegistered = true;
    QString name = kBusNamePrefix;
    if (!connection.registerService(name)) {
        name = kBusNamePrefix + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!connection.registerService(name))
            return nullptr;
    }
    platform->m_busName = name;
    return platform;
}

MprisSystemMediaPlatform::MprisSystemMediaPlatform(QDBusConnection connection, Options options)
    : m_connection(std::move(connection))
    , m_options(std::move(options))
    , m_busThread(std::make_unique<QThread>())
    , m_busObject(new QObject)
{
    m_busThread->setObjectName(QStringLiteral("mpris"));
    new MprisRootAdaptor(m_busObject, this);
    new MprisPlayerAdaptor(m_busObject, this);
    m_busObject->moveToThread(m_busThread.get());
    m_busThread->start();
    m_announced = playerProperties(m_published);
}

MprisSystemMediaPlatform::~MprisSystemMediaPlatform()
{
    unregister();
    // The bus object goes on its own thread, before that thread ends.
    QObject* busObject = m_busObject;
    QMetaObject::invokeMethod(busObject, [busObject] { delete busObject; }, Qt::BlockingQueuedConnection);
    m_busThread->quit();
    m_busThread->wait();
}

void MprisSystemMediaPlatform::unregister()
{
    if (!m_busName.isEmpty())
        m_connection.unregisterService(m_busName);
    m_busName.clear();
    if (m_objectRegistered)
        m_connection.unregisterObject(kObjectPath);
    m_objectRegistered = false;
}

QString MprisSystemMediaPlatform::trackPath() const
{
    if (!m_state || m_state->mediaId.isEmpty())
        return kNoTrackPath;
    // Path elements allow letters, digits and "_" only.
    return kTrackPathPrefix + QString::fromLatin1(m_state->mediaId.toUtf8().toHex());
}

QVariantMap MprisSystemMediaPlatform::currentMetadata() const
{
    QVariantMap map;
    if (!m_state)
        return map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackPath())));
    map.insert(QStringLiteral("xesam:title"), m_state->title);
    if (m_state->artist)
        map.insert(QStringLiteral("xesam:artist"), QStringList{*m_state->artist});
    if (m_state->album)
        map.insert(QStringLiteral("xesam:album"), *m_state->album);
    if (m_state->durationMs > 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(m_state->durationMs) * 1000);
    if (m_artworkFile)
        map.insert(QStringLiteral("mpris:artUrl"), m_artworkFile->toString(QUrl::FullyEncoded));
    return map;
}

qint64 MprisSystemMediaPlatform::positionMicroseconds() const
{
    const QMutexLocker lock(&m_publishedLock);
    return positionOf(m_published);
}

qint64 MprisSystemMediaPlatform::positionOf(const Published& published)
{
    qint64 position = published.positionMicroseconds;
    if (published.positionAdvancing && published.positionClock.isValid())
        position += published.positionClock.nsecsElapsed() / 1000;
    if (published.lengthMicroseconds > 0)
        position = std::min(position, published.lengthMicroseconds);
    return std::max<qint64>({position, published.positionFloor, 0});
}

QString MprisSystemMediaPlatform::playbackStatus() const
{
    const QMutexLocker lock(&m_publishedLock);
    return m_published.status;
}

QVariantMap MprisSystemMediaPlatform::metadata() const
{
    const QMutexLocker lock(&m_publishedLock);
    return m_published.metadata;
}

bool MprisSystemMediaPlatform::hasPresentation() const
{
    const QMutexLocker lock(&m_publishedLock);
    return m_published.present;
}

bool MprisSystemMediaPlatform::canGoNext() const
{
    const QMutexLocker lock(&m_publishedLock);
    return m_published.canGoNext;
}

bool MprisSystemMediaPlatform::canGoPrevious() const
{
    const QMutexLocker lock(&m_publishedLock);
    return m_published.canGoPrevious;
}

bool MprisSystemMediaPlatform::canSeek() const
{
    const QMutexLocker lock(&m_publishedLock);
    return m_published.canSeek;
}

QVariantMap MprisSystemMediaPlatform::playerProperties(const Published& published) const
{
    return {
        {QStringLiteral("PlaybackStatus"), published.status},
        {QStringLiteral("Metadata"), published.metadata},
        {QStringLiteral("CanGoNext"), published.canGoNext},
        {QStringLiteral("CanGoPrevious"), published.canGoPrevious},
        {QStringLiteral("CanPlay"), published.present},
        {QStringLiteral("CanPause"), published.present},
        {QStringLiteral("CanSeek"), published.canSeek},
    };
}

void MprisSystemMediaPlatform::publishChanges()
{
    Published next;
    next.status = m_status;
    next.metadata = currentMetadata();
    next.present = m_state.has_value();
    next.canGoNext = m_state && m_state->canSkipNext;
    next.canGoPrevious = m_state && m_state->canSkipPrevious;
    next.canSeek = m_state && m_state->durationMs > 0;
    next.positionMicroseconds = m_positionMicroseconds;
    next.positionClock = m_positionClock;
    next.positionAdvancing = m_positionAdvancing;
    next.positionFloor = m_positionFloor;
    next.lengthMicroseconds = m_state ? qint64(m_state->durationMs) * 1000 : 0;
    const QVariantMap now = playerProperties(next);
    const qint64 lengthMicroseconds = next.lengthMicroseconds;
    {
        const QMutexLocker lock(&m_publishedLock);
        // A read between the report and here ran on past the floor taken
        // at the report: it stays the least a later read answers.
        if (m_floorHolds)
            next.positionFloor = std::max(next.positionFloor, positionOf(m_published));
        m_published = std::move(next);
    }
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    if (changed.contains(QStringLiteral("PlaybackStatus")) || changed.contains(QStringLiteral("Metadata"))) {
        // A desktop's clock stops or runs on from where it reached; a new
        // item starts it at the item's start.
        const bool newItem = trackPathOf(m_announced) != trackPathOf(now);
        m_follower.anchor(newItem ? 0 : m_follower.position(), m_status == kPlaying);
    }
    m_follower.lengthMicroseconds = lengthMicroseconds;
    m_announced = now;
    if (changed.isEmpty() || m_busName.isEmpty())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    m_connection.send(signal);
}

QCoro::Task<void> MprisSystemMediaPlatform::update(SystemMediaState state)
{
    if (m_disposed)
        co_return;
    const bool sameItem = m_state && m_state->mediaId == state.mediaId;
    const qint64 expected = positionMicroseconds();
    const qint64 position = qint64(state.positionMs) * 1000;
    const bool ran = m_status == kPlaying && m_positionAdvancing;

    const bool playing = state.status == kPlayerPlaying;
    m_itemRan = sameItem && m_itemRan;
    m_status = mprisStatus(state.status, state.isLoading, m_itemRan && playing && state.isLoading, m_status);
    const bool jumped = sameItem && std::abs(position - expected) > kSeekToleranceMicroseconds;
    // Said once more at this report: a later read never goes below it
    // unless the item changes or the position jumps.
    m_floorHolds = sameItem && !jumped;
    m_positionFloor = m_floorHolds ? expected : 0;
    m_positionMicroseconds = position;
    m_positionAdvancing = playing && !state.isLoading;
    m_positionClock.start();
    m_itemRan = m_itemRan || m_positionAdvancing;
    const bool runs = m_status == kPlaying && m_positionAdvancing;

    const QString artwork = state.artworkUri.value_or(QString());
    m_state = std::move(state);
    if (artwork != m_artworkFor) {
        m_artworkFor = artwork;
        m_artworkFile.reset();
        if (!artwork.isEmpty() && m_options.resolveArtwork)
            runDetached(resolveArtwork(artwork), QStringLiteral("system media artwork"));
    }
    publishChanges();
    // A jump; or the position starts to run (an item that starts away from
    // its start; after a stall, a pause, a wait while the controls kept
    // showing Playing) where a desktop's own clock is not: a Seeked sets
    // that clock, to what a read answers.
    const qint64 told = std::max(position, m_positionFloor);
    if (jumped || (runs && (!sameItem || !ran)
                   && std::abs(m_follower.position() - told) > kFollowerToleranceMicroseconds))
        announceSeek(told);
}

void MprisSystemMediaPlatform::announceSeek(qint64 positionMicroseconds)
{
    m_follower.anchor(positionMicroseconds, m_status == kPlaying);
    if (m_busName.isEmpty())
        return;
    QDBusMessage seeked = QDBusMessage::createSignal(kObjectPath, kPlayerInterface, QStringLiteral("Seeked"));
    seeked << qlonglong(positionMicroseconds);
    m_connection.send(seeked);
}

QCoro::Task<void> MprisSystemMediaPlatform::resolveArtwork(QString artworkUri)
{
    const QPointer<MprisSystemMediaPlatform> alive(this);
    std::optional<QUrl> file;
    try {
        auto resolving = m_options.resolveArtwork(artworkUri);
        file = co_await resolving;
    } catch (...) {
        // No artwork then.
    }
    if (!alive || m_disposed || m_artworkFor != artworkUri)
        co_return;
    // Only a local file goes to the desktop, never a server URL.
    if (!file || !file->isLocalFile())
        co_return;
    m_artworkFile = *file;
    publishChanges();
}

QCoro::Task<void> MprisSystemMediaPlatform::clear()
{
    if (m_disposed)
        co_return;
    m_state.reset();
    m_status = QStringLiteral("Stopped");
    m_positionMicroseconds = 0;
    m_positionFloor = 0;
    m_floorHolds = false;
    m_positionAdvancing = false;
    m_itemRan = false;
    m_artworkFor.clear();
    m_artworkFile.reset();
    publishChanges();
}

QCoro::Task<void> MprisSystemMediaPlatform::setConcurrentPlaybackEnabled(bool)
{
    co_return;
}

QCoro::Task<void> MprisSystemMediaPlatform::refresh()
{
    co_return;
}

QCoro::Task<void> MprisSystemMediaPlatform::dispose()
{
    if (!m_disposed) {
        m_disposed = true;
        unregister();
    }
    co_return;
}

void MprisSystemMediaPlatform::requestPlay()
{
    if (hasPresentation())
        emitAction(SystemMediaAction::play);
}

void MprisSystemMediaPlatform::requestPause()
{
    if (hasPresentation())
        emitAction(SystemMediaAction::pause);
}

void MprisSystemMediaPlatform::requestPlayPause()
{
    if (!hasPresentation())
        return;
    // A track that waits for data shows as paused, yet it plays on as soon
    // as the data comes: the key stops it, as it would once heard.
    const bool playing = m_status == kPlaying || (m_state && m_state->status == kPlayerPlaying);
    emitAction(playing ? SystemMediaAction::pause : SystemMediaAction::play);
}

void MprisSystemMediaPlatform::requestNext()
{
    if (canGoNext())
        emitAction(SystemMediaAction::next);
}

void MprisSystemMediaPlatform::requestPrevious()
{
    if (canGoPrevious())
        emitAction(SystemMediaAction::previous);
}

void MprisSystemMediaPlatform::requestSeekBy(qint64 offsetMicroseconds)
{
    if (!canSeek())
        return;
    const qint64 length = qint64(m_state->durationMs) * 1000;
    // Any offset the bus carries: held at the 64-bit limits, never wrapped.
    const qint64 target = std::max<qint64>(addSaturated(positionMicroseconds(), offsetMicroseconds), 0);
    if (target > length) {
        // Past the end means the next track.
        requestNext();
        return;
    }
    emitSeekRequest(std::chrono::microseconds(target));
}

void MprisSystemMediaPlatform::requestPosition(const QString& trackPath, qint64 positionMicroseconds)
{
    if (!canSeek() || trackPath != this->trackPath())
        return;
    if (positionMicroseconds < 0 || positionMicroseconds > qint64(m_state->durationMs) * 1000)
        return;
    emitSeekRequest(std::chrono::microseconds(positionMicroseconds));
}

} // namespace velorune
