/*
 * Drives one audio backend through a queue of tracks and publishes the playback state that
 * results. Selections run one at a time on selectionChain: each puts the ids in order, resolves
 * the track through the cache, opens its URL and publishes loading, then playing or paused. The
 * open, play, pause, seek and stop steps queue on backendChain and compare operationGeneration
 * where a newer selection or stop must cancel them. lastState is the working copy the methods
 * read, and publish and publishTick pass it on to listeners. The controller may go during any
 * wait, so the liveness token is checked before members are used again.
 */
#include "features/playback/application/player_controller_impl.h"

#include "core/async/detached.h"
#include "core/async/thread_pool_work.h"
#include "core/diagnostics/diag_log.h"
#include "features/playback/application/listening_tracker.h"
#include "features/playback/data/audio_player_backend.h"
#include "features/playback/data/playback_resume_repository.h"
#include "features/playback/domain/track_stream.h"

#include <QCoro/QCoroFuture>
#include <QRandomGenerator>
#include <QSet>
#include <QRegularExpression>
#include <QUrlQuery>

#include <typeinfo>

// The threshold is warning, so the info lines of trace stay off until a logging rule turns them
// on. Callers build their text either way, while the redaction runs only for a line that is
// written.
Q_LOGGING_CATEGORY(lcPlayerDiag, "VeloruneDiag", QtWarningMsg)

namespace velorune {

using namespace std::chrono;
using namespace player_detail;

namespace player_detail {

QString redactAccessTokens(QString text)
{
    // The match ends at the next ampersand, white space or quote, so the rest of a URL or message
    // survives: in access_token=abc&id=7 only abc is replaced. Being static, the pattern is
    // compiled once.
    static const QRegularExpression token(QStringLiteral("(access_token=)[^&\\s\"']*"));
    return text.replace(token, QStringLiteral("\\1<redacted>"));
}

void trace(const QString& line)
{
    qCInfo(lcPlayerDiag).noquote() << redactAccessTokens(line);
}

QString orNull(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("null");
}

// Rethrows the error to sort it by type, so it must not be null. The order of the handlers counts:
// OfflinePlaybackUnavailableException derives from StateError and would be reported as one if that
// handler came first. For other standard exceptions the name is the compiler's own spelling, which
// differs between platforms.
QString errorTypeOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OfflinePlaybackUnavailableException&) {
        return QStringLiteral("OfflinePlaybackUnavailableException");
    } catch (const RangeError&) {
        return QStringLiteral("RangeError");
    } catch (const ArgumentError&) {
        return QStringLiteral("ArgumentError");
    } catch (const StateError&) {
        return QStringLiteral("StateError");
    } catch (const TimeoutError&) {
        return QStringLiteral("TimeoutException");
    } catch (const std::exception& other) {
        return QString::fromLatin1(typeid(other).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Takes the same non-null error as errorTypeOf. Something thrown that is not a std::exception has
// no text to read, hence the fixed wording.
QString errorTextOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return describeException(failure);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// One of the two fields is enough. Such a track is opened as not seekable, and seek hands it to
// scheduleTranscodedSeek unless a local copy plays.
bool isCueSegment(const Track& track)
{
    return track.cueOffsetMs.has_value() || track.cueDurationMs.has_value();
}

// Compared in lower case, so STRM counts as well; a track without an extension does not.
bool isStrmSource(const Track& track)
{
    return track.extension && track.extension->toLower() == QStringLiteral("strm");
}

// Returns a copy and leaves the order of age alone. A caller that wants the record to stay longer
// passes it to remember, as resolveQueueTrack does.
std::optional<Track> TrackCache::value(const QString& id) const
{
    const auto found = m_records.constFind(id);
    if (found == m_records.constEnd())
        return std::nullopt;
    return *found;
}

// Makes the track the newest record and evicts the oldest ones above the limit. m_order runs from
// oldest to newest, and m_positions keeps an iterator into it for each id, so moving an id needs
// no search. With a limit of 3 and the order a, b, c, remembering a gives b, c, a, and remembering
// d then evicts b. The stored iterators rely on a container where inserting or erasing one element
// leaves the iterators to the others valid.
void TrackCache::remember(const Track& track)
{
    const auto found = m_positions.find(track.id);
    if (found != m_positions.end()) {
        m_order.erase(*found);
        m_positions.erase(found);
    }
    m_order.push_back(track.id);
    m_positions.insert(track.id, std::prev(m_order.end()));
    m_records.insert(track.id, track);
    while (int(m_order.size()) > PlayerController::kTrackCacheLimit) {
        // Copied, because pop_front destroys the string that the two removals still need as their
        // key.
        const QString oldest = m_order.front();
        m_order.pop_front();
        m_positions.remove(oldest);
        m_records.remove(oldest);
    }
}

// All three are emptied together: an iterator left in m_positions would point into a list that no
// longer has its element.
void TrackCache::clear()
{
    m_records.clear();
    m_order.clear();
    m_positions.clear();
}

} // namespace player_detail

namespace {

// The backend of a controller that has none: it opens nothing and reports nothing.
class SilentAudioPlayerBackend final : public AudioPlayerBackend {
public:
    // These calls end at once without failing, so selections and seeks still go through all their
    // state changes. As no signal follows, the position stays where the controller itself puts it.
    QCoro::Task<void> open(QString, bool, std::optional<microseconds>) override { co_return; }
    QCoro::Task<void> play() override { co_return; }
    QCoro::Task<void> pause() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> seek(microseconds) override { co_return; }
    void setVolume(double) override {}
    void setHttpHeaders(const HttpHeaderList&) override {}
    void setStreamSeekable(bool) override {}
    void dispose() override {}
};

// Finds no local copy for any id, so a controller without a resolver streams its tracks.
class NoopOfflinePlaybackSourceResolver final : public OfflinePlaybackSourceResolver {
public:
    QCoro::Task<std::optional<QString>> resolve(QString) override { co_return std::nullopt; }
};

// An ended status: the track is no longer open in the backend.
bool isInactiveStatus(PlaybackStatus status)
{
    // Paused and completed are not in the list: such a track is still open, and selecting it again
    // reuses it. After a stop or an error the same id is opened anew.
    return status == PlaybackStatus::idle || status == PlaybackStatus::stopped || status == PlaybackStatus::error;
}

// The upper bound shown is the last valid index: index 5 in a queue of 3 reads as not in 0..2. For
// an empty queue the range reads 0..-1.
QString indexRangeMessage(int value, int length, const QString& name)
{
    return QStringLiteral("RangeError (%1): Invalid value: Not in inclusive range 0..%2: %3")
        .arg(name)
        .arg(length - 1)
        .arg(value);
}

} // namespace

// The text is written for the listener: it says in Chinese that the device is offline, that this
// track has no local download and that it has to be downloaded first. As a StateError it is also
// caught by handlers for that type.
OfflinePlaybackUnavailableException::OfflinePlaybackUnavailableException(const Track& track)
    : StateError(QStringLiteral("当前处于离线状态，且“") + track.title
                 + QStringLiteral("”没有可用的本地下载。请先联网下载后再播放。"))
    , m_track(track)
{
}

// ---- construction ---------------------------------------------------------

PlayerController::Impl::Impl(PlayerController* owner)
    : q(owner)
{
    // Settled from the start, since no resume save is under way yet that anyone would have to wait
    // for.
    resumeDrain.setValue();
}

// Leaves the controller unbound, with its dependencies empty; the first build fetches them from
// the container.
PlayerController::PlayerController()
    : d(std::make_unique<Impl>(this))
{
}

// Setting bound here makes build skip the container and its listeners, so the dependencies given
// stay in use. The defaults have to be filled in before subscribe, which uses the backend without
// a null check.
PlayerController::PlayerController(PlayerControllerDependencies dependencies)
    : d(std::make_unique<Impl>(this))
{
    d->deps = std::move(dependencies);
    d->bound = true;
    d->applyDefaults();
    d->subscribe();
}

// After an earlier dispose this does nothing, as dispose returns at once when it has already run.
PlayerController::~PlayerController()
{
    dispose();
}

// May be called again: the bound flag keeps the backend's signals from being connected twice, and
// a later call returns lastState, so a rebuild does not reset what is playing. The order is fixed:
// what the container leaves empty is filled by applyDefaults before subscribe needs it.
PlaybackState PlayerController::build()
{
    if (!d->bound) {
        d->bound = true;
        d->bindFromContainer();
        d->applyDefaults();
        d->subscribe();
        d->listenToContainer();
    }
    return d->lastState;
}

// Fills only what is missing. From here on the backend, the offline resolver and the listening
// tracker are not null, and the methods below use them without checking. Callbacks stay optional
// and are tested before each call.
void PlayerController::Impl::applyDefaults()
{
    if (!deps.backend)
        deps.backend = std::make_shared<SilentAudioPlayerBackend>();
    if (!deps.offlineSourceResolver)
        deps.offlineSourceResolver = std::make_shared<NoopOfflinePlaybackSourceResolver>();
    if (!deps.listeningTracker)
        deps.listeningTracker = std::make_shared<NoopListeningPlaybackTracker>();
    if (!deps.queueRepository || !deps.playbackResumeRepository)
        bindDefaultStores();
}

// Connects the backend's signals to the handlers. The backend is also the context object, so a
// connection ends with it at the latest. The lambdas hold a plain this, and the shared backend can
// outlive the controller; that is why the connections are kept for dispose to cut.
void PlayerController::Impl::subscribe()
{
    AudioPlayerBackend* backend = deps.backend.get();
    QObject* context = backend;
    subscriptions = {
        QObject::connect(backend, &AudioPlayerBackend::playingChanged, context, [this](bool v) { handlePlaying(v); }),
        QObject::connect(backend, &AudioPlayerBackend::bufferingChanged, context,
                         [this](bool v) { handleBuffering(v); }),
        QObject::connect(backend, &AudioPlayerBackend::completedChanged, context,
                         [this](bool v) { handleCompleted(v); }),
        QObject::connect(backend, &AudioPlayerBackend::advancedToNext, context, [this] { handleAdvancedToNext(); }),
        QObject::connect(backend, &AudioPlayerBackend::positionChanged, context,
                         [this](microseconds v) { handlePosition(v); }),
        QObject::connect(backend, &AudioPlayerBackend::durationChanged, context,
                         [this](microseconds v) { handleDuration(v); }),
        QObject::connect(backend, &AudioPlayerBackend::errorOccurred, context,
                         [this](const QString& v) { handleError(v); }),
        QObject::connect(backend, &AudioPlayerBackend::bufferChanged, context,
                         [this](microseconds v) { handleBuffer(v); }),
        QObject::connect(backend, &AudioPlayerBackend::audioBitrateChanged, context,
                         [this](std::optional<double> v) { handleAudioBitrate(v); }),
        QObject::connect(backend, &AudioPlayerBackend::audioCodecChanged, context,
                         [this](std::optional<QString> v) { handleAudioCodec(std::move(v)); }),
        QObject::connect(backend, &AudioPlayerBackend::audioSampleRateChanged, context,
                         [this](std::optional<qint64> v) { handleAudioSampleRate(v); }),
    };
}

// Runs its body once. The resume point comes first, while the last state still describes the
// track; then the signals are cut and the timers stopped before the backend goes, so nothing it
// reports while closing reaches the handlers.
void PlayerController::dispose()
{
    if (d->disposed)
        return;
    // The last position is kept for the next run; not waited for. A stopped
    // player saved its point when it stopped and reports zero since.
    if (d->bound && d->deps.playbackResumeRepository && d->lastState.status != PlaybackStatus::stopped) {
        if (auto snapshot = d->makeResumeSnapshot()) {
            runDetached(d->deps.playbackResumeRepository->save(std::move(*snapshot), d->persistenceScopeKey),
                        QStringLiteral("player resume snapshot on dispose"));
        }
    }
    // Set before the teardown: from now on publish records a state without telling listeners, and
    // the transport methods return early.
    d->disposed = true;
    for (const auto& connection : std::as_const(d->subscriptions))
        QObject::disconnect(connection);
    d->subscriptions.clear();
    if (d->eofPauseConfirmationTimer)
        d->eofPauseConfirmationTimer->stop();
    if (d->transcodedSeekTimer)
        d->transcodedSeekTimer->stop();
    if (d->startupBufferingTimer)
        d->startupBufferingTimer->stop();
    if (d->prepareTimer)
        d->prepareTimer->stop();
    // Whoever waits for a postponed seek would stay suspended for good if its completer went away
    // unsettled.
    if (d->transcodedSeekCompleter) {
        d->transcodedSeekCompleter->setValue();
        d->transcodedSeekCompleter.reset();
    }
    // A controller that was never bound still has empty dependencies here, hence the null checks.
    if (d->deps.listeningTracker)
        d->deps.listeningTracker->onPlaybackStopped();
    if (d->deps.cancelStreamOriginRequests)
        d->deps.cancelStreamOriginRequests();
    if (d->deps.backend) {
        // The destructor comes through here, and an exception leaving a destructor ends the
        // program.
        try {
            d->deps.backend->dispose();
        } catch (...) {
        }
    }
}

bool PlayerController::isPlaying() const
{
    return d->lastState.status == PlaybackStatus::playing;
}

std::optional<Track> PlayerController::currentTrack() const
{
    return d->lastState.currentTrack;
}

// ---- state helpers --------------------------------------------------------

void PlayerController::Impl::publish(const PlaybackState& next)
{
    // The working copy changes even after disposal; only the announcements to listeners end then.
    lastState = next;
    if (disposed)
        return;
    // publishTick measures against these two, so they hold what listeners last received and not
    // the latest report.
    publishedPosition = next.position;
    publishedBuffer = next.buffer;
    q->setState(next);
    setPositionSource(next.position);
    announcePlayingTrack(next);
}

// Tells the outside which track is on, only when that changes. Loading, paused, completed and
// failed tracks still count; stopped and idle give no id. Pausing and resuming therefore announce
// nothing, while a stop announces an empty value and playing again announces the id once more.
void PlayerController::Impl::announcePlayingTrack(const PlaybackState& state)
{
    std::optional<QString> playing;
    if (state.currentTrack && state.status != PlaybackStatus::stopped && state.status != PlaybackStatus::idle)
        playing = state.currentTrack->id;
    if (playing == announcedPlayingTrack)
        return;
    // Stored before the callback, so a publish set off by it finds nothing new to announce.
    announcedPlayingTrack = playing;
    if (deps.playingTrackChanged)
        deps.playingTrackChanged(std::move(playing));
}

// Takes the frequent position and buffer reports without sending a full state for each. If 12.1 s
// was published last, a report of 12.9 s changes lastState and the position source only, and one
// of 13.0 s goes out in full. The comparison is with the last published values, so small steps
// cannot add up unnoticed.
void PlayerController::Impl::publishTick(const PlaybackState& next)
{
    const bool sameSecond = duration_cast<seconds>(next.position) == duration_cast<seconds>(publishedPosition)
                            && duration_cast<seconds>(next.buffer) == duration_cast<seconds>(publishedBuffer);
    // The first report past a track's start says it is heard (the desktop's
    // clock runs from it).
    const bool leavesTheStart = publishedPosition <= microseconds(0) && next.position > microseconds(0);
    // A disposed controller goes this way too: publish then keeps the state and leaves the
    // position source alone.
    if (!sameSecond || leavesTheStart || disposed) {
        publish(next);
        return;
    }
    lastState = next;
    setPositionSource(next.position);
}

void PlayerController::Impl::setPositionSource(microseconds position)
{
    if (!q->mounted())
        return;
    // An exception from the container ends here, so publish still gets to announce the playing
    // track.
    try {
        q->ref().read(playbackPositionProvider.notifier())->setState(position);
    } catch (...) {
    }
}

// The playback mode is a choice that does not depend on the queue, so it outlives the emptied
// state.
PlaybackState PlayerController::Impl::emptyState() const
{
    PlaybackState empty;
    empty.playbackMode = lastState.playbackMode;
    return empty;
}

QString PlayerController::Impl::currentId() const
{
    return lastState.currentTrack ? lastState.currentTrack->id : QStringLiteral("null");
}

void PlayerController::Impl::rememberTracks(const QList<Track>& tracks)
{
    // Of a long list only the records of its last kTrackCacheLimit distinct
    // ids stay in the cache: remembering the others first would copy each
    // record of a 100 000-track queue only to evict it again.
    qsizetype from = 0;
    // Walks back from the end until enough distinct ids are found. With a limit of 2 and the ids
    // a, b, c, c the walk stops at b, and b, c, c are remembered in their order. Repeated ids do
    // not use up the limit.
    if (tracks.size() > PlayerController::kTrackCacheLimit) {
        QSet<QString> newest;
        from = tracks.size();
        while (from > 0 && newest.size() < PlayerController::kTrackCacheLimit)
            newest.insert(tracks.at(--from).id);
    }
    for (qsizetype i = from; i < tracks.size(); ++i)
        trackCache.remember(tracks.at(i));
}

QList<Track> PlayerController::Impl::resolvedQueue(const QStringList& ids) const
{
    return resolvedFrom(ids, trackCache.snapshot());
}

// Keeps the order of ids and leaves out those without a record, so the result may be shorter. With
// a, b, c and no record of b it holds a and c, where c has index 1 instead of 2. An index into the
// queue therefore has to be used with the ids and not with this list.
QList<Track> PlayerController::Impl::resolvedFrom(const QStringList& ids, const QHash<QString, Track>& records)
{
    QList<Track> tracks;
    // Only cached records resolve: a queue of many more ids than the cache
    // holds would otherwise keep room for every id in each state.
    tracks.reserve(std::min(ids.size(), records.size()));
    for (const QString& id : ids) {
        const auto found = records.constFind(id);
        if (found != records.cend() && !id.trimmed().isEmpty())
            tracks.append(*found);
    }
    return tracks;
}

// Takes the stored index while it lies within the queue, else the place of the current track, else
// 0. The 0 also comes back for an empty queue, so callers make sure there are ids before they use
// it.
int PlayerController::Impl::resolvedCurrentIndex() const
{
    const PlaybackState& s = lastState;
    const QStringList ids = s.effectiveQueueTrackIds();
    if (s.currentIndex >= 0 && s.currentIndex < ids.size())
        return s.currentIndex;
    if (s.currentTrack) {
        const int found = int(ids.indexOf(s.currentTrack->id));
        return found >= 0 ? found : 0;
    }
    return 0;
}

// An empty queue refuses every index, 0 included, so a caller may use ids.at once this has
// returned.
void PlayerController::Impl::checkQueueIndex(int index, int length, const QString& name)
{
    if (index < 0 || index >= length)
        throw RangeError(indexRangeMessage(index, length, name));
}

// Trims the ids, drops empty ones and keeps the first of equal ones: " a", "b", "a" and "" become
// a, b. An index in a selection is checked and used against this result, not against the raw list.
// Unique ids are also what lets indexOf find the one place of a track.
QStringList PlayerController::Impl::normalizedTrackIds(const QStringList& ids)
{
    QStringList normalized;
    normalized.reserve(ids.size());
    QSet<QString> seen;
    seen.reserve(ids.size());
    for (const QString& raw : ids) {
        const QString id = raw.trimmed();
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        normalized.append(id);
    }
    return normalized;
}

// queueTrackIds wins whenever it is given, even when it is empty; the tracks are the second
// choice, and neither gives an empty list. It touches no member, so a long queue can be handled on
// the thread pool.
QStringList PlayerController::Impl::requestedTrackIds(const std::optional<QList<Track>>& queue,
                                                     const std::optional<QStringList>& queueTrackIds)
{
    if (queueTrackIds)
        return normalizedTrackIds(*queueTrackIds);
    QStringList ids;
    if (queue) {
        ids.reserve(queue->size());
        for (const Track& track : *queue)
            ids.append(track.id);
    }
    return normalizedTrackIds(ids);
}

// The shuffle history and pool hold indexes, which mean other tracks once the queue has changed,
// so both start again from the current index. The prepared next goes too, since another track may
// follow now.
void PlayerController::Impl::markQueueChanged()
{
    ++queueRevision;
    resetShuffleHistory(lastState.currentIndex, int(lastState.effectiveQueueTrackIds().size()));
    invalidatePreparedNext();
}

// Without a resolver this finds nothing and does not throw; resolveQueueTrack turns the missing
// track into an error of its own.
QCoro::Task<QList<Track>> PlayerController::Impl::fetchTracks(QStringList ids)
{
    if (!deps.resolveTracksByIds)
        co_return QList<Track>();
    auto fetching = deps.resolveTracksByIds(std::move(ids));
    co_return co_await fetching;
}

// Looks in the cache first and asks the resolver on a miss. A hit comes back even when its refresh
// fails, whereas a miss that cannot be resolved throws, and the selection shows that error.
QCoro::Task<Track> PlayerController::Impl::resolveQueueTrack(QString id)
{
    const auto alive = this->alive.token();
    QElapsedTimer stopwatch;
    stopwatch.start();
    // A copy of the record, so it can still be returned if it is evicted, or the controller goes,
    // during the refresh below.
    if (const auto cached = trackCache.value(id)) {
        const auto format = trackAudioFormat(*cached);
        trace(QStringLiteral("resolveQueueTrack cacheHit trackId=%1 format=%2")
                  .arg(id, format.value_or(QStringLiteral("unknown"))));
        // Looking a record up does not make it newer; remembering it again does, which keeps
        // tracks in use from being evicted.
        trackCache.remember(*cached);
        // A record whose audio format is unknown is asked for again. If the answer lacks the id or
        // the request fails, the cached record is used as it is.
        if (!format) {
            try {
                auto fetching = fetchTracks({id});
                const QList<Track> fetched = co_await fetching;
                if (!alive)
                    co_return *cached;
                for (const Track& track : fetched) {
                    if (track.id == id) {
                        rememberTracks(fetched);
                        co_return track;
                    }
                }
            } catch (...) {
                trace(QStringLiteral("resolveQueueTrack metadata refresh failed trackId=%1 errorType=%2")
                          .arg(id, errorTypeOf(std::current_exception())));
            }
        }
        co_return *cached;
    }
    trace(QStringLiteral("resolveQueueTrack cacheMiss trackId=%1").arg(id));
    trace(QStringLiteral("resolveQueueTrack request trackId=%1").arg(id));
    QList<Track> fetched;
    try {
        auto fetching = fetchTracks({id});
        fetched = co_await fetching;
    } catch (...) {
        const auto error = std::current_exception();
        trace(QStringLiteral("resolveQueueTrack exception trackId=%1 errorType=%2 message=%3")
                  .arg(id, errorTypeOf(error), errorTextOf(error)));
        throw;
    }
    // The cache went with the controller, so the answer cannot be stored; throwing ends the wait
    // without touching members.
    if (!alive)
        throw StateError(QStringLiteral("The player was disposed."));
    // The answer may hold other tracks or none, so only an exact match of the id counts. On a
    // match the whole answer is remembered.
    for (const Track& track : fetched) {
        if (track.id == id) {
            rememberTracks(fetched);
            trace(QStringLiteral("resolveQueueTrack success trackId=%1 elapsedMs=%2").arg(id).arg(stopwatch.elapsed()));
            co_return track;
        }
    }
    const QString message = QStringLiteral("Bad state: Unable to resolve queue track: ") + id;
    trace(QStringLiteral("resolveQueueTrack failed trackId=%1 errorType=StateError message=%2").arg(id, message));
    throw StateError(message);
}

// Loads the records of up to two tracks on each side that the cache lacks. In a queue of 10, index
// 5 covers 3 to 7 and index 0 covers 0 to 2. A failure is traced and goes no further, because the
// selected track can play without its neighbours; the resolved queue just has gaps then.
QCoro::Task<void> PlayerController::Impl::prefetchQueueNeighbors(QStringList ids, int index)
{
    const auto alive = this->alive.token();
    QStringList missing;
    for (int i = std::max(0, index - 2); i <= std::min(int(ids.size()) - 1, index + 2); ++i) {
        if (!trackCache.contains(ids.at(i)))
            missing.append(ids.at(i));
    }
    if (missing.isEmpty())
        co_return;
    try {
        auto fetching = fetchTracks(missing);
        const QList<Track> fetched = co_await fetching;
        if (alive)
            rememberTracks(fetched);
    } catch (...) {
        const auto error = std::current_exception();
        trace(QStringLiteral("prefetchQueueNeighbors failed index=%1 missing=%2 errorType=%3 message=%4")
                  .arg(index)
                  .arg(missing.size())
                  .arg(errorTypeOf(error), errorTextOf(error)));
    }
}

// ---- selection ------------------------------------------------------------

QCoro::Task<void> PlayerController::select(Track track, std::optional<microseconds> resumePosition)
{
    // Decides where the track goes. One already in the queue is played at its place; with an empty
    // queue or no current track it goes to the end; otherwise it goes right after the current one.
    // In a, b, c with b current, a new d gives a, b, d, c and target 2. The track is remembered
    // first, so resolving its id can use the record given here.
    d->rememberTracks({track});
    QStringList ids = d->lastState.effectiveQueueTrackIds();
    int target = int(ids.indexOf(track.id));
    if (target >= 0) {
        d->rememberTracks({track});
    } else if (ids.isEmpty() || !d->lastState.currentTrack) {
        ids.append(track.id);
        target = int(ids.size()) - 1;
    } else {
        target = std::min(d->resolvedCurrentIndex() + 1, int(ids.size()));
        ids.insert(target, track.id);
    }
    auto selecting = d->selectQueueTrack(
        {.autoplay = true, .index = target, .resetShuffle = true, .queueTrackIds = ids, .resumePosition = resumePosition});
    co_await selecting;
}

QCoro::Task<void> PlayerController::Impl::selectQueueTrack(SelectionRequest request)
{
    const auto alive = this->alive.token();
    // Fixed when the selection is asked for and not when its step runs, so a change of account
    // scope while it waits in the chain is noticed.
    if (!request.scopeEpoch)
        request.scopeEpoch = scopeEpoch;
    // A pause asked for while an earlier track loaded is not one of this
    // selection; one asked for while this one waits or loads is.
    pauseRequestedWhileLoading = false;
    // The step works on its own copy of the request, and tests the token first because the chain
    // may reach it after the controller has gone.
    auto step = selectionChain.enqueue([this, alive, request]() -> QCoro::Task<void> {
        if (!alive)
            co_return;
        const int length = request.queueTrackIds ? int(request.queueTrackIds->size())
                           : request.queue       ? int(request.queue->size())
                                                 : 0;
        trace(QStringLiteral("selectQueueTrack start index=%1 queueLength=%2 autoplay=%3")
                  .arg(request.index)
                  .arg(length)
                  .arg(request.autoplay ? QStringLiteral("true") : QStringLiteral("false")));
        try {
            auto running = selectQueueTrackInternal(request);
            co_await running;
        } catch (...) {
            const auto error = std::current_exception();
            trace(QStringLiteral("selectQueueTrack failed index=%1 errorType=%2 message=%3")
                      .arg(request.index)
                      .arg(errorTypeOf(error), errorTextOf(error)));
            // Passed on after the trace, so whoever waits for the selection still gets the error.
            throw;
        }
    });
    co_await step;
}

QCoro::Task<void> PlayerController::Impl::selectQueueTrackInternal(SelectionRequest request)
{
    const auto alive = this->alive.token();
    // A step asked for in an account scope that has been left since (the
    // restore of a scope switched away from) touches neither the player nor
    // the new scope's stores.
    const auto leftScope = [this, epoch = request.scopeEpoch] { return epoch && *epoch != scopeEpoch; };
    if (disposed || leftScope())
        co_return;
    // A postponed seek was meant for the track that is on now; left alone, it could act on the one
    // selected here.
    cancelTranscodedSeekRequests();
    if (request.queue)
        rememberTracks(*request.queue);
    const qsizetype length = request.queueTrackIds ? request.queueTrackIds->size()
                             : request.queue       ? request.queue->size()
                                                   : 0;
    QStringList ids;
    if (length > kLongQueue) {
        // A long queue is put in order on the thread pool, from copies of
        // its own; the steps of the chain wait meanwhile.
        const QFuture<QStringList> normalizing = runOnThreadPool(
            [queue = request.queue, queueTrackIds = request.queueTrackIds] { return requestedTrackIds(queue, queueTrackIds); });
        ids = co_await normalizing;
        if (!alive || disposed || leftScope())
            co_return;
    } else {
        ids = requestedTrackIds(request.queue, request.queueTrackIds);
    }
    // The start track is looked up in the normalized ids, where its place may differ from that in
    // the raw list. One that is not found starts the queue at 0.
    if (request.startTrackId)
        request.index = std::max(0, int(ids.indexOf(*request.startTrackId)));
    // An empty list or an index outside it throws here, before ids.at and before the current track
    // is stopped.
    checkQueueIndex(request.index, int(ids.size()));
    const QString id = ids.at(request.index);

    trace(QStringLiteral("resolve current index=%1 trackId=%2 queueLength=%3").arg(request.index).arg(id).arg(ids.size()));
    Track track;
    try {
        auto resolving = resolveQueueTrack(id);
        track = co_await resolving;
    } catch (...) {
        const auto error = std::current_exception();
        if (!alive || leftScope())
            co_return;
        trace(QStringLiteral("selectQueueTrack resolve failed trackId=%1 index=%2 queueLength=%3 errorType=%4 message=%5")
                  .arg(id)
                  .arg(request.index)
                  .arg(ids.size())
                  .arg(errorTypeOf(error), errorTextOf(error)));
        // A track that cannot be resolved ends up in the error state instead of throwing to the
        // caller, unless the controller or its scope has gone.
        setError(error);
        co_return;
    }
    if (!alive)
        co_return;
    {
        // Waited for, so the queue resolved next already has the neighbours' records; their
        // failure was dealt with inside.
        auto prefetching = prefetchQueueNeighbors(ids, request.index);
        co_await prefetching;
    }
    if (!alive || disposed || leftScope())
        co_return;
    const QList<Track> queue = resolvedQueue(ids);

    const PlaybackState before = lastState;
    // The track is still open and no reload is asked for: the queue and index are replaced around
    // it without opening it again, so the sound is not interrupted.
    const bool sameTrack = !request.forceReload && before.currentTrack && before.currentTrack->id == id
                           && !isInactiveStatus(before.status);
    if (sameTrack) {
        ++queueRevision;
        if (request.resetShuffle)
            resetShuffleHistory(request.index, int(ids.size()));
        patch({.currentTrack = track,
               .queue = queue,
               .queueTrackIds = ids,
               .queueTrackCache = trackCache.snapshot(),
               .currentIndex = request.index});
        invalidatePreparedNext();
        // A transcoded stream is opened as not seekable, so the resume position is left aside for
        // it.
        if (request.resumePosition && !before.isTranscoding) {
            const microseconds position = std::max(*request.resumePosition, microseconds(0));
            {
                // Resume saving comes back on whatever happens to the seek.
                struct Suppress {
                    Impl* impl;
                    LivenessToken alive;
                    ~Suppress()
                    {
                        if (alive)
                            impl->suppressResumeSnapshots = false;
                    }
                } suppress{this, alive};
                // No resume point is to be saved from what is reported while the engine is still
                // on its way to the position.
                suppressResumeSnapshots = true;
                auto seeking = runBackendOperation([this, position]() -> QCoro::Task<void> {
                    auto seeking = deps.backend->seek(position);
                    co_await seeking;
                });
                co_await seeking;
            }
            if (!alive || disposed || leftScope())
                co_return;
            patch({.position = position});
            // The position just set counts as saved; the next save is due when another bucket
            // begins. With a bucket of, say, 5 s, 12 s lies in bucket 2.
            lastResumeBucket = position / kResumeBucket;
        }
        auto persisting = persistQueue(ids);
        co_await persisting;
        // Asked to play the track that is paused or has ended: it plays.
        if (alive && !disposed && !leftScope() && request.autoplay
            && (before.status == PlaybackStatus::paused || before.status == PlaybackStatus::completed)) {
            auto playing = q->play();
            co_await playing;
        }
        co_return;
    }

    // The local copy is looked up before the loading state goes out, and the
    // engine gets its URL in the same turn as that state: the lookup takes a
    // few turns of the event loop, which would otherwise each wait behind the
    // work that state sets off in the views (a frame of the window each, on
    // a software renderer tens of milliseconds, before the engine starts).
    std::optional<QString> localSource;
    if (preparedNext && preparedNext->trackId == id && !preparedNext->recheck && !request.streamOnly) {
        // Looked up when it was handed to the engine to follow (the next
        // track, as Next goes on to): no turn of the event loop now.
        if (preparedNext->local)
            localSource = preparedNext->uri.toString(QUrl::FullyEncoded);
    } else {
        // When only streaming is wanted this gives no local source without asking the resolver.
        auto resolvingLocal = selectionSourceOf(id, request.streamOnly);
        localSource = co_await resolvingLocal;
    }
    if (!alive || disposed || leftScope())
        co_return;
    // Paused meanwhile: the pause is one of this selection.
    if (before.status == PlaybackStatus::playing && lastState.status == PlaybackStatus::paused)
        pauseRequestedWhileLoading = true;
    // Raised after the lookups, so the earlier track plays on undisturbed until here. From now on,
    // steps still queued with the old number find themselves out of date and do nothing.
    const quint64 generation = ++operationGeneration;
    // A forced reload of the same id goes on with its listening session; a change of track ends
    // it.
    if (before.currentTrack && before.currentTrack->id != id)
        deps.listeningTracker->onPlaybackStopped();
    ++queueRevision;
    if (request.resetShuffle)
        resetShuffleHistory(request.index, int(ids.size()));
    const bool resuming = request.resumePosition.has_value();
    // Decided before anything is opened: offline and without a local copy, the engine is not
    // touched at all, and the exception is thrown below once the track is shown as loading.
    const bool offlineWithoutCopy = !localSource && deps.isOfflineAuthenticated && deps.isOfflineAuthenticated();
    const microseconds startPosition = resuming ? std::max(*request.resumePosition, microseconds(0)) : microseconds(0);
    QUrl uri = sourceUri(track, localSource);
    const bool transcoded = QUrlQuery(uri).hasQueryItem(QStringLiteral("transcode"));
    // A transcoded stream gets no start position: it begins at its own zero, is not sought after
    // the open, and has 0 published as its position.
    const std::optional<microseconds> openStart =
        resuming && !transcoded ? std::optional<microseconds>(startPosition) : std::nullopt;
    // The engine gets the URL before the views hear of the new track, and
    // loads it while they show it.
    std::optional<QCoro::Task<void>> opening;
    if (!offlineWithoutCopy) {
        // QCoro tasks start at once, so part of the open may run inside emplace. The source flag
        // has to be set before, because the startup diagnostics read it. openingAhead is true just
        // for that first part, while lastState still holds the previous track.
        playingLocalSource = localSource.has_value();
        streamOriginMs = 0;
        openingAhead = true;
        opening.emplace(openForOperation(request.autoplay && !pauseRequestedWhileLoading, generation, uri, openStart,
                                         std::nullopt, track));
        openingAhead = false;
    }
    {
        // Built from scratch, so the old track's error, position and buffer are not carried over.
        // The playback mode is copied by hand, and the buffering flag comes from the engine, which
        // may have reported already.
        PlaybackState fresh;
        fresh.currentTrack = track;
        fresh.queue = queue;
        fresh.queueTrackIds = ids;
        fresh.queueTrackCache = trackCache.snapshot();
        fresh.currentIndex = request.index;
        fresh.playbackMode = before.playbackMode;
        fresh.status = PlaybackStatus::loading;
        fresh.duration = trackDuration(track);
        fresh.isBuffering = engineBuffering;
        fresh.audioFormat = trackAudioFormat(track);
        if (track.sampleRateHz && *track.sampleRateHz > 0)
            fresh.sampleRateHz = track.sampleRateHz;
        // Without an open source there is nothing to describe, so the offline case goes out
        // without source metadata.
        publish(offlineWithoutCopy ? fresh : fresh.copyWith(sourceMetadata(track, uri)));
    }
    // Written in the order of the steps: waited for at the end, whatever happens.
    SharedOutcome<void> queueWritten;
    detail::settleFromTask(queueWritten, persistQueue(ids));
    if (resuming)
        suppressResumeSnapshots = true;

    std::exception_ptr failure;
    try {
        if (offlineWithoutCopy)
            throw OfflinePlaybackUnavailableException(track);
        std::exception_ptr openFailure;
        // Caught apart from the outer handler, because a failed stream gets a second try while a
        // failed local copy does not. If a newer operation has taken over, the failure is dropped
        // altogether.
        try {
            co_await *opening;
        } catch (...) {
            openFailure = std::current_exception();
        }
        if (!alive)
            co_return;
        if (isCurrent(generation)) {
            if (openFailure) {
                // One failover to another endpoint and one more open.
                if (localSource)
                    std::rethrow_exception(openFailure);
                bool moved = false;
                if (deps.recoverServerEndpoint) {
                    auto recovering = deps.recoverServerEndpoint();
                    moved = co_await recovering;
                }
                if (!alive)
                    co_return;
                if (!moved)
                    std::rethrow_exception(openFailure);
                // Built again, because the base URL may name another endpoint after the failover.
                uri = buildStreamUri(track);
                auto reopening = openForOperation(request.autoplay && !pauseRequestedWhileLoading, generation, uri,
                                                  openStart, std::nullopt, track);
                co_await reopening;
            }
            if (!alive)
                co_return;
            // The backend can also report an error by signal while the open itself returns
            // normally; that error must not be overwritten with playing.
            if (isCurrent(generation) && lastState.status != PlaybackStatus::error) {
                if (resuming && !transcoded) {
                    // The generation is tested again inside the step, since a newer selection or
                    // stop may come while it waits in the queue.
                    auto seeking = runBackendOperation([this, generation, startPosition]() -> QCoro::Task<void> {
                        if (!isCurrent(generation))
                            co_return;
                        auto seeking = deps.backend->seek(startPosition);
                        co_await seeking;
                    });
                    co_await seeking;
                    if (!alive)
                        co_return;
                }
                if (isCurrent(generation)) {
                    // Read after the waits: a pause asked for during loading makes the track come
                    // up paused although autoplay was wanted.
                    const bool play = request.autoplay && !pauseRequestedWhileLoading;
                    patch({.status = play ? PlaybackStatus::playing : PlaybackStatus::paused,
                           .position = transcoded ? microseconds(0) : startPosition,
                           .clearError = true});
                    announceStartedTrack(track, play);
                    // A fresh start saves its point at once. No position falls into bucket -1, so
                    // the next report counts as a new bucket. A resumed track takes the bucket of
                    // its start as already saved, and saving is allowed again further down.
                    if (!resuming || transcoded) {
                        lastResumeBucket = -1;
                        suppressResumeSnapshots = false;
                        runDetached(persistResumeSnapshot(), QStringLiteral("player resume snapshot"));
                    } else {
                        lastResumeBucket = startPosition / kResumeBucket;
                    }
                    schedulePrepareNext();
                }
            }
        }
    } catch (...) {
        // Carried out of the handler, where co_await is not allowed, so that resume saving comes
        // back and the queue's write is waited for after a failure too.
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // The generation goes along so that a failure belonging to an overtaken selection can be told
    // from a current one.
    if (failure)
        setOperationError(generation, failure);
    if (resuming)
        suppressResumeSnapshots = false;
    auto written = queueWritten.wait();
    co_await written;
}

// Reads the URL and not the settings, so it describes what was really asked for. With
// transcode=mp3 and bitrate=192k in the query the format is mp3 at 192 kbps. The track's own
// sample rate is used only for an untouched source, and a rate of 0 or less counts as unknown.
PlaybackStatePatch PlayerController::Impl::sourceMetadata(const Track& track, const QUrl& uri) const
{
    const QUrlQuery query(uri);
    const bool transcoded = query.hasQueryItem(QStringLiteral("transcode"));
    PlaybackStatePatch metadata{.isTranscoding = transcoded, .clearAudioMetadata = true};
    if (transcoded) {
        metadata.audioFormat = query.queryItemValue(QStringLiteral("transcode"));
        if (const auto kbps = parseBitrateKbps(query.queryItemValue(QStringLiteral("bitrate"))))
            metadata.bitrateKbps = *kbps;
    } else {
        if (const auto format = trackAudioFormat(track))
            metadata.audioFormat = *format;
        if (track.sampleRateHz && *track.sampleRateHz > 0)
            metadata.sampleRateHz = *track.sampleRateHz;
    }
    return metadata;
}

// Runs once a selection is ready, playing or paused. With an external output active the local
// backend is muted and not stopped, so it goes on reporting the position.
void PlayerController::Impl::announceStartedTrack(const Track& track, bool play)
{
    if (play) {
        if (isExternalOutputActive()) {
            setBackendVolume(0);
            notifyExternalTrackStarted(track);
        }
        deps.listeningTracker->onPlaybackStarted(track.id);
    } else if (isExternalOutputActive()) {
        setBackendVolume(0);
    }
    // The pause request has been answered by this start and must not hold back a later one.
    pauseRequestedWhileLoading = false;
    if (!playingLocalSource) {
        // Only a streamed track is fetched. Automatic download comes before automatic cache: while
        // it is on, the cache is not tried. Both run detached, so playback does not wait for them.
        if (deps.autoDownloadEnabled && deps.autoDownloadEnabled()) {
            if (deps.autoDownloadTrack)
                runDetached(deps.autoDownloadTrack(track), QStringLiteral("automatic download"));
        } else if (deps.autoCacheEnabled && deps.autoCacheEnabled()) {
            if (deps.cacheTrack)
                runDetached(deps.cacheTrack(track), QStringLiteral("automatic cache"));
        }
    }
}

QCoro::Task<void> PlayerController::Impl::stopBackend()
{
    // A stop empties the engine's list: the prepared next goes with it.
    forgetPreparedNext();
    auto stopping = deps.backend->stop();
    co_await stopping;
}

// A failed lookup counts as no local copy, so the track is streamed instead of failing.
QCoro::Task<std::optional<QString>> PlayerController::Impl::localSourceOf(QString id)
{
    try {
        auto resolving = deps.offlineSourceResolver->resolve(std::move(id));
        co_return co_await resolving;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> PlayerController::Impl::selectionSourceOf(QString id, bool streamOnly)
{
    if (streamOnly)
        co_return std::nullopt;
    auto resolving = localSourceOf(std::move(id));
    co_return co_await resolving;
}

// A local source with :// in it is taken as a complete URL, anything else as a file path.
// fromLocalFile matters for the latter: a # in a file name stays part of the path instead of
// starting a fragment.
QUrl PlayerController::Impl::sourceUri(const Track& track, const std::optional<QString>& localSource) const
{
    if (!localSource)
        return buildStreamUri(track);
    return localSource->contains(QStringLiteral("://")) ? QUrl(*localSource) : QUrl::fromLocalFile(*localSource);
}

// The address, the LAN state and the settings are asked for at each call, so an open after a
// change uses the new ones. Without the callbacks the base is empty, the connection counts as not
// LAN and the default settings apply.
QUrl PlayerController::Impl::buildStreamUri(const Track& track, std::optional<qint64> startMs,
                                            std::optional<qint64> seekNonce) const
{
    const QString base = deps.serverBaseUrl ? deps.serverBaseUrl() : QString();
    const bool lan = deps.isLan && deps.isLan();
    const PlaybackTranscodingSettings settings =
        deps.transcodingSettings ? deps.transcodingSettings() : PlaybackTranscodingSettings::defaults;
    return buildTrackStreamUri(base, lan, track.extension, track.id, settings, startMs, seekNonce);
}

// Stops the engine and opens the URL as one step of the backend queue, so no other step comes
// between the two. The generation is tested before and after the stop, because a newer operation
// may begin during either wait; an overtaken step returns without an error.
QCoro::Task<void> PlayerController::Impl::openForOperation(bool play, quint64 generation, QUrl uri,
                                                           std::optional<microseconds> startPosition,
                                                           std::optional<qint64> originMs, std::optional<Track> opened)
{
    auto operation = runBackendOperation([this, play, generation, uri, startPosition, originMs,
                                          opened]() -> QCoro::Task<void> {
        const auto alive = this->alive.token();
        if (!isCurrent(generation))
            co_return;
        {
            auto stopping = stopBackend();
            co_await stopping;
        }
        if (!alive || !isCurrent(generation))
            co_return;
        const QUrlQuery query(uri);
        const bool transcoded = query.hasQueryItem(QStringLiteral("transcode"));
        bool startParsed = false;
        const qint64 startMs = query.queryItemValue(QStringLiteral("start_ms")).toLongLong(&startParsed);
        // The track is passed in for an open that runs before the loading state is published, as
        // lastState still names the previous track then.
        const Track track = opened ? *opened : lastState.currentTrack.value_or(Track{});
        const bool cue = isCueSegment(track);
        const bool strm = isStrmSource(track);
        // Where in the track the stream begins. A given originMs comes before start_ms, and a
        // negative value becomes 0: start_ms=90000 without originMs gives 90000. A plain source
        // begins at 0, even if its URL has a start_ms.
        if (transcoded || ((cue || strm) && startParsed))
            streamOriginMs = std::max<qint64>(0, originMs ? *originMs : (startParsed ? startMs : 0));
        else
            streamOriginMs = 0;
        // The seekable flag and the headers are set before open, so that they hold for the new
        // source from its first request. Missing headers are passed as an empty list, which keeps
        // those of the previous source from staying in use.
        deps.backend->setStreamSeekable(!(transcoded || cue || strm));
        deps.backend->setHttpHeaders(deps.playbackHttpHeaders ? deps.playbackHttpHeaders().value_or(HttpHeaderList())
                                                              : HttpHeaderList());
        beginStartupDiagnostics(generation, transcoded);
        sourcePlays = false;
        auto opening = deps.backend->open(uri.toString(QUrl::FullyEncoded), play, startPosition);
        co_await opening;
        if (alive)
            logStartupMilestone(QStringLiteral("open_returned"));
    });
    co_await operation;
}

// Waits until the operation has had its turn and ended. An operation must not call this and wait
// for it: its inner step would queue behind the one that waits. That is why openForOperation calls
// stopBackend directly.
QCoro::Task<void> PlayerController::Impl::runBackendOperation(std::function<QCoro::Task<void>()> operation)
{
    // The queue runs its steps after the controller is gone (a recovery
    // queued as a test or the window ends): such a step must not start.
    auto queued = backendChain->enqueue<void>(
        [alive = alive.token(), operation = std::move(operation)]() -> QCoro::Task<void> {
            if (!alive)
                co_return;
            auto running = operation();
            co_await running;
        });
    co_await queued;
}

void PlayerController::Impl::setBackendVolume(double value)
{
    // A volume that cannot be set must not make the play or the selection around it fail.
    try {
        deps.backend->setVolume(value);
    } catch (...) {
    }
}

// One of the three outputs is enough, and a missing callback counts as off. It is asked anew each
// time, as an output may be switched while a track plays.
bool PlayerController::Impl::isExternalOutputActive() const
{
    return (deps.isXiaoAiAutoPushEnabled && deps.isXiaoAiAutoPushEnabled() == true)
           || (deps.isLocalOutputAutoPushEnabled && deps.isLocalOutputAutoPushEnabled() == true)
           || (deps.isAirPlayAutoPushEnabled && deps.isAirPlayAutoPushEnabled() == true);
}

// Each push runs detached, so a slow output delays neither the local player nor the other outputs.
void PlayerController::Impl::notifyExternalTrackStarted(const Track& track)
{
    if (deps.isXiaoAiAutoPushEnabled && deps.isXiaoAiAutoPushEnabled() && deps.onXiaoAiTrackStarted)
        runDetached(deps.onXiaoAiTrackStarted(track), QStringLiteral("XiaoAi track push"));
    if (deps.isLocalOutputAutoPushEnabled && deps.isLocalOutputAutoPushEnabled() && deps.onLocalOutputTrackStarted)
        runDetached(deps.onLocalOutputTrackStarted(track), QStringLiteral("local output track push"));
    if (deps.isAirPlayAutoPushEnabled && deps.isAirPlayAutoPushEnabled() && deps.onAirPlayTrackStarted)
        runDetached(deps.onAirPlayTrackStarted(track), QStringLiteral("AirPlay track push"));
}

// XiaoAi takes an enum value, where an action other than the four named ones becomes play; the
// other two outputs get the word itself.
void PlayerController::Impl::notifyExternalControl(const QString& action)
{
    if (deps.isXiaoAiAutoPushEnabled && deps.isXiaoAiAutoPushEnabled() && deps.onXiaoAiControl) {
        XiaoAiControlAction mapped = XiaoAiControlAction::play;
        if (action == QStringLiteral("pause"))
            mapped = XiaoAiControlAction::pause;
        else if (action == QStringLiteral("stop"))
            mapped = XiaoAiControlAction::stop;
        else if (action == QStringLiteral("next"))
            mapped = XiaoAiControlAction::next;
        else if (action == QStringLiteral("previous"))
            mapped = XiaoAiControlAction::previous;
        runDetached(deps.onXiaoAiControl(mapped), QStringLiteral("XiaoAi control"));
    }
    if (deps.isLocalOutputAutoPushEnabled && deps.isLocalOutputAutoPushEnabled() && deps.onLocalOutputControl)
        runDetached(deps.onLocalOutputControl(action), QStringLiteral("local output control"));
    if (deps.isAirPlayAutoPushEnabled && deps.isAirPlayAutoPushEnabled() && deps.onAirPlayControl)
        runDetached(deps.onAirPlayControl(action), QStringLiteral("AirPlay control"));
}

void PlayerController::Impl::notifyExternalSeek(microseconds target)
{
    if (deps.isLocalOutputAutoPushEnabled && deps.isLocalOutputAutoPushEnabled() && deps.onLocalOutputSeek)
        runDetached(deps.onLocalOutputSeek(double(target.count()) / 1e6), QStringLiteral("local output seek"));
    if (deps.isAirPlayAutoPushEnabled && deps.isAirPlayAutoPushEnabled() && deps.onAirPlaySeek)
        runDetached(deps.onAirPlaySeek(duration_cast<milliseconds>(target).count()), QStringLiteral("AirPlay seek"));
}

// ---- transport ------------------------------------------------------------

QCoro::Task<void> PlayerController::play()
{
    const auto alive = d->alive.token();
    const PlaybackState s = d->lastState;
    trace(QStringLiteral("play requested trackId=%1 status=%2").arg(d->currentId(), playbackStatusText(s.status)));
    if (d->disposed || !s.currentTrack)
        co_return;
    // The selection under way will start the track by itself; it is enough to take back a pause
    // asked for since.
    if (s.status == PlaybackStatus::loading) {
        d->pauseRequestedWhileLoading = false;
        co_return;
    }
    // Nothing is open in the backend after a stop or an error, so the track is selected again. A
    // stop puts the position to 0, which means a start from the beginning; with a position of 40 s
    // it is resumed there.
    if (s.status == PlaybackStatus::stopped || s.status == PlaybackStatus::error) {
        auto selecting = select(*s.currentTrack, s.position > microseconds(0)
                                                     ? std::optional<microseconds>(s.position)
                                                     : std::nullopt);
        co_await selecting;
        co_return;
    }
    const quint64 generation = d->operationGeneration;
    try {
        auto operation = d->runBackendOperation([this, generation, s]() -> QCoro::Task<void> {
            const auto alive = d->alive.token();
            if (!d->isCurrent(generation))
                co_return;
            // Works from the state at the time of the call. A completed track is wound back, and a
            // paused one at 40 s is sought to 40 s before it plays. A transcoded stream is not
            // sought at all, and a cue segment only after its end.
            if (s.status == PlaybackStatus::completed && !s.isTranscoding) {
                auto seeking = d->deps.backend->seek(microseconds(0));
                co_await seeking;
            } else if (!s.isTranscoding && !isCueSegment(*s.currentTrack) && s.position > microseconds(0)) {
                auto seeking = d->deps.backend->seek(s.position);
                co_await seeking;
            }
            // The seek may have taken a while; a selection made meanwhile must not have its engine
            // started by this older request.
            if (!alive || !d->isCurrent(generation))
                co_return;
            if (d->isExternalOutputActive())
                d->setBackendVolume(0);
            auto playing = d->deps.backend->play();
            co_await playing;
        });
        co_await operation;
    } catch (...) {
        if (alive && !d->disposed)
            d->setError(std::current_exception());
        co_return;
    }
    if (!alive || !d->isCurrent(generation))
        co_return;
    // Except after an end, the position is taken from the latest state, since reports may have
    // moved it during the waits.
    d->patch({.status = PlaybackStatus::playing,
              .position = s.status == PlaybackStatus::completed ? microseconds(0) : d->lastState.position,
              .clearError = true});
    if (d->lastState.currentTrack)
        d->deps.listeningTracker->onPlaybackStarted(d->lastState.currentTrack->id);
    if (d->isExternalOutputActive())
        d->notifyExternalControl(QStringLiteral("play"));
    // Played again after its end, the track has a next to hand over again.
    d->schedulePrepareNext();
}

QCoro::Task<void> PlayerController::pause()
{
    const auto alive = d->alive.token();
    const PlaybackState s = d->lastState;
    if (d->disposed || !s.currentTrack)
        co_return;
    // The flag is what counts: the selection reads it when the track is ready and comes up paused.
    // The engine is told as well in case it already plays, and a failure there is ignored for the
    // same reason. No generation is tested, as the pause is for whatever is loading.
    if (s.status == PlaybackStatus::loading) {
        d->pauseRequestedWhileLoading = true;
        try {
            auto pausing = d->runBackendOperation([this]() -> QCoro::Task<void> {
                auto pausing = d->deps.backend->pause();
                co_await pausing;
            });
            co_await pausing;
        } catch (...) {
        }
        co_return;
    }
    if (s.status != PlaybackStatus::playing)
        co_return;
    d->cancelPendingEofPauseConfirmation();
    const quint64 generation = d->operationGeneration;
    try {
        auto pausing = d->runBackendOperation([this, generation]() -> QCoro::Task<void> {
            if (!d->isCurrent(generation))
                co_return;
            auto pausing = d->deps.backend->pause();
            co_await pausing;
        });
        co_await pausing;
        if (!alive || !d->isCurrent(generation))
            co_return;
        // The paused state goes out before the resume point is written, so the views do not wait
        // for the store. External outputs hear of the pause after the write.
        d->patch({.status = PlaybackStatus::paused});
        d->deps.listeningTracker->onPlaybackPaused();
        auto saving = d->persistResumeSnapshot();
        co_await saving;
        if (!alive)
            co_return;
        if (d->isExternalOutputActive())
            d->notifyExternalControl(QStringLiteral("pause"));
    } catch (...) {
        if (alive && !d->disposed)
            d->setError(std::current_exception());
    }
}

QCoro::Task<void> PlayerController::stop()
{
    const auto alive = d->alive.token();
    d->cancelTranscodedSeekRequests();
    if (d->disposed)
        co_return;
    quint64 generation = d->operationGeneration;
    if (d->lastState.currentTrack) {
        d->cancelPendingEofPauseConfirmation();
        // Saved first, while the state still has the position; the stop sets it to 0.
        auto saving = d->persistResumeSnapshot();
        co_await saving;
        if (!alive)
            co_return;
        // Raised after the save, so steps queued earlier for this track lapse, while the stop
        // below carries the new number and still runs.
        generation = ++d->operationGeneration;
        d->deps.listeningTracker->onPlaybackStopped();
        // Positions the engine reports while it empties must not replace the point just saved.
        d->suppressResumeSnapshots = true;
    }
    try {
        auto stopping = d->runBackendOperation([this, generation]() -> QCoro::Task<void> {
            if (!d->isCurrent(generation))
                co_return;
            auto stopping = d->stopBackend();
            co_await stopping;
        });
        co_await stopping;
        if (!alive)
            co_return;
        // A newer operation owns the state now: marking it stopped would hide the track it is
        // loading.
        if (!d->isCurrent(generation)) {
            d->suppressResumeSnapshots = false;
            co_return;
        }
        d->patch({.status = PlaybackStatus::stopped,
                  .position = microseconds(0),
                  .buffer = microseconds(0),
                  .isBuffering = false,
                  .clearError = true});
        if (d->isExternalOutputActive())
            d->notifyExternalControl(QStringLiteral("stop"));
    } catch (...) {
        if (alive && !d->disposed)
            d->setError(std::current_exception());
    }
    if (alive)
        d->suppressResumeSnapshots = false;
}

QCoro::Task<void> PlayerController::next()
{
    trace(QStringLiteral("next requested trackId=%1 index=%2 mode=%3")
              .arg(d->currentId())
              .arg(d->lastState.currentIndex)
              .arg(playbackModeText(d->lastState.playbackMode)));
    auto moving = d->moveToNext(true);
    co_await moving;
}

// Goes on to the track that follows, or does nothing when there is no other. A queue without a
// current track starts at its first entry. The shuffle history is kept, which lets previous go
// back the way it came.
QCoro::Task<void> PlayerController::Impl::moveToNext(bool play)
{
    const PlaybackState s = lastState;
    if (disposed)
        co_return;
    const QStringList ids = s.effectiveQueueTrackIds();
    if (ids.isEmpty())
        co_return;
    if (!s.currentTrack) {
        auto selecting = selectQueueTrack({.autoplay = play, .index = 0, .resetShuffle = true, .queueTrackIds = ids});
        co_await selecting;
        co_return;
    }
    const int current = resolvedCurrentIndex();
    const auto target = nextIndex(current, int(ids.size()), s.playbackMode == PlaybackMode::repeatAll);
    if (target && *target != current) {
        auto selecting =
            selectQueueTrack({.autoplay = play, .index = *target, .resetShuffle = false, .queueTrackIds = ids});
        co_await selecting;
    }
}

QCoro::Task<void> PlayerController::previous()
{
    const PlaybackState s = d->lastState;
    trace(QStringLiteral("previous requested trackId=%1 index=%2 mode=%3")
              .arg(d->currentId())
              .arg(s.currentIndex)
              .arg(playbackModeText(s.playbackMode)));
    if (d->disposed)
        co_return;
    const QStringList ids = s.effectiveQueueTrackIds();
    if (ids.isEmpty())
        co_return;
    if (!s.currentTrack) {
        auto selecting = d->selectQueueTrack({.autoplay = true, .index = 0, .resetShuffle = true, .queueTrackIds = ids});
        co_await selecting;
        co_return;
    }
    const int current = d->resolvedCurrentIndex();
    const auto target = d->previousIndex(current, int(ids.size()));
    // With nowhere to go back to, a track that has begun is restarted and one still at 0 is left
    // alone. At index 0 of 3 tracks this applies in plain order, whereas repeat-all gives index 2.
    if (!target || *target == current) {
        if (s.position <= microseconds(0))
            co_return;
        auto restarting = d->restartCurrentTrack();
        co_await restarting;
        co_return;
    }
    auto selecting =
        d->selectQueueTrack({.autoplay = true, .index = *target, .resetShuffle = false, .queueTrackIds = ids});
    co_await selecting;
}

// Bounded by the duration in the state: with 200 s a target of 250 s becomes 200 s, and a duration
// of 0 gives 0 for any target.
microseconds PlayerController::Impl::clampPosition(microseconds position) const
{
    if (position < microseconds(0))
        return microseconds(0);
    return std::min(position, lastState.duration);
}

QCoro::Task<void> PlayerController::seek(microseconds position)
{
    const auto alive = d->alive.token();
    if (d->disposed || !d->lastState.currentTrack)
        co_return;
    const microseconds target = d->clampPosition(position);
    // External outputs get the bounded target at once, without waiting for the local engine.
    if (d->isExternalOutputActive())
        d->notifyExternalSeek(target);
    const Track track = *d->lastState.currentTrack;
    // A local copy can be sought in place even for a cue or strm track. Streams of these kinds and
    // transcoded ones are opened as not seekable, so scheduleTranscodedSeek takes care of them.
    const bool plain =
        !d->lastState.isTranscoding && (d->playingLocalSource || (!isCueSegment(track) && !isStrmSource(track)));
    if (!plain) {
        auto scheduled = d->scheduleTranscodedSeek(target);
        co_await scheduled;
        co_return;
    }
    const quint64 generation = d->operationGeneration;
    try {
        auto seeking = d->runBackendOperation([this, generation, target]() -> QCoro::Task<void> {
            if (!d->isCurrent(generation))
                co_return;
            auto seeking = d->deps.backend->seek(target);
            co_await seeking;
        });
        co_await seeking;
        if (!alive || !d->isCurrent(generation))
            co_return;
        // The target is published when the engine has taken the seek, and its bucket is marked as
        // saved because the snapshot below stores this point.
        d->patch({.position = target});
        d->lastResumeBucket = target / kResumeBucket;
        runDetached(d->persistResumeSnapshot(), QStringLiteral("player resume snapshot after seek"));
    } catch (...) {
        if (alive && !d->disposed)
            d->setError(std::current_exception());
    }
}

// Matters only when the prepared next is a local copy, which may be gone now. The recheck mark
// makes a selection look the source up again instead of using the prepared URL.
void PlayerController::offlineSourcesChanged()
{
    if (d->disposed || !d->preparedNext || !d->preparedNext->local)
        return;
    d->preparedNext->recheck = true;
    d->schedulePrepareNext();
}

// Keeps the wanted volume as given, even while an external output mutes the engine, so that
// syncVolume can bring it back once that output is off. The limits of 0 and 100 are applied on the
// way to the backend: 130 is stored and 100 is sent.
void PlayerController::setVolume(double volume)
{
    d->volume = volume;
    syncVolume();
}

void PlayerController::syncVolume()
{
    if (d->disposed)
        return;
    d->setBackendVolume(d->isExternalOutputActive() ? 0.0 : std::clamp(d->volume, 0.0, 100.0));
}

PlaybackMode PlayerController::cyclePlaybackMode()
{
    const PlaybackMode next = nextPlaybackMode(d->lastState.playbackMode);
    setPlaybackMode(next);
    return next;
}

// The mode decides which track follows, so the shuffle history and the prepared next are both
// renewed. Setting the mode already in use returns early and keeps the history.
void PlayerController::setPlaybackMode(PlaybackMode mode)
{
    if (d->disposed || mode == d->lastState.playbackMode)
        return;
    d->patch({.playbackMode = mode});
    d->resetShuffleHistory(d->lastState.currentIndex, int(d->lastState.effectiveQueueTrackIds().size()));
    d->invalidatePreparedNext();
}

// In shuffle mode this is a move and not a question: it advances the history, so it is called when
// the player really goes on; peekShuffleIndex looks ahead. In plain order index 2 of 3 gives 0
// with wrap and nothing without it. A single track has no next either way.
std::optional<int> PlayerController::Impl::nextIndex(int current, int length, bool wrap)
{
    if (lastState.playbackMode == PlaybackMode::shuffle)
        return nextShuffleIndex(length, current);
    if (current < length - 1)
        return current + 1;
    if (wrap && length > 1)
        return 0;
    return std::nullopt;
}

// The counterpart of nextIndex; in shuffle mode it moves the cursor back. At index 0 only
// repeat-all has a previous track, the last one.
std::optional<int> PlayerController::Impl::previousIndex(int current, int length)
{
    if (lastState.playbackMode == PlaybackMode::shuffle)
        return previousShuffleIndex(length, current);
    if (current > 0)
        return current - 1;
    if (lastState.playbackMode == PlaybackMode::repeatAll && length > 1)
        return length - 1;
    return std::nullopt;
}

// Starts a new round from the given index. Index 1 of 4 gives the history 1, the pool 0, 2, 3 and
// the cursor 0. An index outside the queue leaves both lists empty and the cursor at -1.
void PlayerController::Impl::resetShuffleHistory(int index, int length)
{
    shuffleHistory.clear();
    shufflePool.clear();
    shuffleUpcoming.reset();
    if (index >= 0 && index < length) {
        shuffleHistory.append(index);
        for (int i = 0; i < length; ++i) {
            if (i != index)
                shufflePool.append(i);
        }
        shuffleCursor = 0;
    } else {
        shuffleCursor = -1;
    }
}

// The cursor has to stand on the current track. If that was changed some other way, the remembered
// path no longer leads to it and a new round begins.
void PlayerController::Impl::ensureShuffleHistory(int current, int length)
{
    if (shuffleCursor >= 0 && shuffleCursor < shuffleHistory.size() && shuffleHistory.at(shuffleCursor) == current)
        return;
    resetShuffleHistory(current, length);
}

std::optional<int> PlayerController::Impl::nextShuffleIndex(int length, int current)
{
    if (length <= 1)
        return std::nullopt;
    ensureShuffleHistory(current, length);
    // After going back, next follows the known path before it draws again: with the history 1, 3,
    // 0 and the cursor on 3, the next is 0.
    if (shuffleCursor < shuffleHistory.size() - 1) {
        ++shuffleCursor;
        return shuffleHistory.at(shuffleCursor);
    }
    // Every other track has had its turn, so a new round is filled in. The current one is left
    // out, so it does not follow itself.
    if (shufflePool.isEmpty()) {
        for (int i = 0; i < length; ++i) {
            if (i != current)
                shufflePool.append(i);
        }
    }
    // The pick announced by peekShuffleIndex is taken if it is still in the pool, so the track
    // prepared to follow is the one that does. Otherwise the draw is random. Taking it out of the
    // pool keeps it from coming again in this round.
    const qsizetype chosen = shuffleUpcoming ? shufflePool.indexOf(*std::exchange(shuffleUpcoming, std::nullopt)) : -1;
    const int picked = shufflePool.takeAt(chosen >= 0 ? int(chosen)
                                                      : int(QRandomGenerator::global()->bounded(shufflePool.size())));
    shuffleHistory.append(picked);
    shuffleCursor = int(shuffleHistory.size()) - 1;
    // Dropping the oldest entry shifts the rest down by one, and the cursor goes with them. With a
    // limit of 3, 4, 1, 3 and a new 0 become 1, 3, 0, and the cursor goes from 3 to 2.
    if (shuffleHistory.size() > kShuffleHistoryLimit) {
        shuffleHistory.removeFirst();
        --shuffleCursor;
    }
    return picked;
}

// The pick next would make, made now and kept for it.
std::optional<int> PlayerController::Impl::peekShuffleIndex(int length, int current)
{
    if (length <= 1)
        return std::nullopt;
    // Follows the same choices as nextShuffleIndex without advancing the cursor or taking the pick
    // out of the pool.
    ensureShuffleHistory(current, length);
    if (shuffleCursor < shuffleHistory.size() - 1)
        return shuffleHistory.at(shuffleCursor + 1);
    if (shufflePool.isEmpty()) {
        for (int i = 0; i < length; ++i) {
            if (i != current)
                shufflePool.append(i);
        }
    }
    // An earlier pick is kept while the pool still holds it, so asking repeatedly gives the same
    // track.
    if (!shuffleUpcoming || !shufflePool.contains(*shuffleUpcoming))
        shuffleUpcoming = shufflePool.at(int(QRandomGenerator::global()->bounded(shufflePool.size())));
    return shuffleUpcoming;
}

// Steps back along the history. At its start there is nothing before, and previous then restarts
// the current track. The entries ahead stay for the next call of next.
std::optional<int> PlayerController::Impl::previousShuffleIndex(int length, int current)
{
    if (length <= 1)
        return std::nullopt;
    ensureShuffleHistory(current, length);
    if (shuffleCursor > 0) {
        --shuffleCursor;
        return shuffleHistory.at(shuffleCursor);
    }
    return std::nullopt;
}

// ---- startup diagnostics --------------------------------------------------

void PlayerController::Impl::beginStartupDiagnostics(quint64 generation, bool transcoded)
{
    // Each open measures for itself: the earlier timer ends, the clock starts at zero and the
    // first-time flags are cleared, so the milestones of this open are logged afresh. The
    // generation says which operation they belong to.
    if (startupBufferingTimer)
        startupBufferingTimer->stop();
    startupStopwatch.emplace();
    startupStopwatch->start();
    startupOperation = generation;
    loggedFirstPosition = loggedFirstDuration = loggedFirstNonBuffering = false;
    lastLoggedBuffering.reset();
    DiagLog::diagnostic(QStringLiteral("player"), QStringLiteral("playback_startup_begin"),
                        {{QStringLiteral("track_id"), lastState.currentTrack ? lastState.currentTrack->id : QVariant()},
                         {QStringLiteral("network"), !playingLocalSource},
                         {QStringLiteral("transcoding"), transcoded}});
}

void PlayerController::Impl::logStartupMilestone(const QString& milestone)
{
    // Leaves out milestones of an open that has been overtaken, and has to pass before the
    // stopwatch, which is empty until the first open, is read.
    if (!isStartupCurrent())
        return;
    DiagLog::diagnostic(QStringLiteral("player"), QStringLiteral("playback_startup_milestone"),
                        {{QStringLiteral("track_id"), lastState.currentTrack ? lastState.currentTrack->id : QVariant()},
                         {QStringLiteral("milestone"), milestone},
                         {QStringLiteral("elapsed_ms"), startupStopwatch->elapsed()}});
}

const NotifierProvider<PlayerController> playerControllerProvider(QStringLiteral("playerControllerProvider"));

// Kept apart from the player's state: it follows the position on every tick, while the full state
// goes out about once a second. Views that show a moving position can watch this without being
// rebuilt for the rest.
const StateProvider<microseconds> playbackPositionProvider(QStringLiteral("playbackPositionProvider"),
                                                           [](Ref&) { return microseconds(0); });

} // namespace velorune
