#pragma once

// The music player's private state and steps, shared by the three files
// that implement it (selection and transport; backend events, recovery and
// reopening seeks; queue editing and persistence). Included by those only.

#include "core/async/serial_queue.h"
#include "core/async/shared_outcome.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/domain/playback_persistence_scope.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QLoggingCategory>
#include <QUrl>

#include <list>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayerDiag)

namespace velorune {

class QueueRepository;
class PlaybackResumeRepository;

namespace player_detail {

constexpr std::chrono::microseconds kResumeBucket = std::chrono::seconds(5);
// A queue this long is put in order, resolved and stored on the thread pool.
constexpr qsizetype kLongQueue = 2000;
constexpr std::chrono::microseconds kEofBoundary = std::chrono::seconds(1);
constexpr std::chrono::milliseconds kEofPauseConfirmation{250};
constexpr std::chrono::microseconds kSeekTargetTolerance = std::chrono::seconds(1);
constexpr std::chrono::microseconds kSeekTargetAheadWhilePlaying = std::chrono::seconds(15);
constexpr int kMaxNetworkRecoveries = 2;
constexpr std::chrono::milliseconds kSecondRecoveryDelay{2000};
constexpr int kMaxSkippedFailedTracks = 3;
constexpr std::chrono::milliseconds kSustainedBuffering{5000};
constexpr std::chrono::milliseconds kTranscodedSeekDebounce{150};
constexpr std::chrono::milliseconds kFlushBound{2000};
constexpr int kShuffleHistoryLimit = 100;

// One developer-log line under "VeloruneDiag"; any access_token value in it
// is redacted first (stream URLs and engine messages can carry one).
void trace(const QString& line);
QString redactAccessTokens(QString text);
QString orNull(const std::optional<QString>& text);
QString errorTypeOf(const std::exception_ptr& error);
QString errorTextOf(const std::exception_ptr& error);

bool isNetworkStreamError(const QString& message);
bool isCueSegment(const Track& track);
bool isStrmSource(const Track& track);

// Insertion-ordered records by id; the newest stored or used is last, the
// oldest is evicted beyond the limit.
class TrackCache {
public:
    bool contains(const QString& id) const { return m_records.contains(id); }
    std::optional<Track> value(const QString& id) const;
    // Stores (or refreshes) the record as the newest entry.
    void remember(const Track& track);
    void clear();
    int size() const { return int(m_records.size()); }
    // A copy that shares its data until the cache changes.
    QHash<QString, Track> snapshot() const { return m_records; }

private:
    QHash<QString, Track> m_records;
    std::list<QString> m_order;
    QHash<QString, std::list<QString>::iterator> m_positions;
};

// The track handed to the engine to play on from the end of the current one.
struct PreparedNext {
    QString trackId;
    int index = -1;
    Track track;
    QUrl uri;
    bool local = false;
    // The offline stores changed since: the source is looked up again.
    bool recheck = false;
};

struct PendingResumeSnapshot {
    PlaybackResumeSnapshot snapshot;
    std::optional<QString> scopeKey;
};

struct SelectionRequest {
    bool autoplay = true;
    int index = 0;
    bool resetShuffle = true;
    bool forceReload = false;
    // The stream, not a local copy (one that failed to load).
    bool streamOnly = false;
    std::optional<QList<Track>> queue;
    std::optional<QStringList> queueTrackIds;
    // Start at this track's place in the queue (its first, once repeats
    // are dropped) instead of `index`.
    std::optional<QString> startTrackId;
    std::optional<std::chrono::microseconds> resumePosition;
    // The account scope the request was made in; a step whose scope has been
    // left since ends without effect.
    std::optional<quint64> scopeEpoch;
};

} // namespace player_detail

struct PlayerController::Impl {
    explicit Impl(PlayerController* owner);

    PlayerController* q;
    PlayerControllerDependencies deps;
    bool bound = false;

    player_detail::TrackCache trackCache;
    quint64 operationGeneration = 0;
    quint64 queueRevision = 0;
    QList<int> shuffleHistory;
    QList<int> shufflePool;
    int shuffleCursor = -1;
    // The shuffle pick the end of the current track goes on to, chosen ahead
    // so the engine can be handed it; next takes the same one.
    std::optional<int> shuffleUpcoming;
    // What the engine holds to play on without a gap; none when it holds none.
    std::optional<player_detail::PreparedNext> preparedNext;
    quint64 prepareNonce = 0;
    bool watchingOfflineSources = false;
    // The open source reported a position: it plays.
    bool sourcePlays = false;
    std::unique_ptr<QTimer> prepareTimer;
    bool disposed = false;
    bool playingLocalSource = false;

    AsyncSerialQueue queuePersistChain;
    // The newest queue save or clear asked for, by scope: a save still
    // waiting in the chain when a newer one of its scope comes is left out.
    QHash<QString, quint64> newestQueuePersist;
    quint64 queuePersistSerial = 0;
    AsyncSerialQueue selectionChain;
    std::unique_ptr<AsyncSerialQueue> backendChain = std::make_unique<AsyncSerialQueue>();

    SharedOutcome<void> resumeDrain;
    bool drainingResumeSnapshots = false;
    quint64 resumeDrainEpoch = 0;
    std::optional<QString> persistenceScopeKey;
    // Raised whenever the scope is left; scope switches and detaches run one
    // after another on their own chain.
    quint64 scopeEpoch = 0;
    AsyncSerialQueue scopeChain;
    std::optional<player_detail::PendingResumeSnapshot> pendingResumeSnapshot;

    std::optional<QString> recoveryTrackId;
    int recoveryAttempts = 0;
    // Where a remote stream last ended short of its track's length, and of
    // which track: ending there again is its real end.
    std::optional<QString> earlyEndTrackId;
    std::chrono::microseconds earlyEndPosition{0};
    bool recoveringFromNetworkError = false;
    // The engine's open returns before the stream answers: a recovery counts
    // as successful once the reopened stream reports a position.
    bool recoveryAwaitingPosition = false;
    // What the engine last said of its buffering: a reopened stream is still
    // buffering when the open returns.
    bool engineBuffering = false;
    // A selection hands the engine its source before it publishes the track:
    // what the engine says meanwhile (it buffers) is not about the track
    // still shown.
    bool openingAhead = false;
    bool advancingAfterCompletion = false;
    bool pauseRequestedWhileLoading = false;

    std::unique_ptr<QTimer> eofPauseConfirmationTimer;
    std::unique_ptr<QTimer> transcodedSeekTimer;
    std::unique_ptr<QTimer> startupBufferingTimer;
    std::optional<SharedOutcome<void>> transcodedSeekCompleter;
    std::optional<std::chrono::microseconds> pendingSeekTarget;
    quint64 transcodedSeekNonce = 0;
    bool suppressResumeSnapshots = false;
    qint64 lastResumeBucket = -1;
    qint64 streamOriginMs = 0;

    std::optional<QElapsedTimer> startupStopwatch;
    quint64 startupOperation = quint64(-1);
    bool loggedFirstPosition = false;
    bool loggedFirstDuration = false;
    bool loggedFirstNonBuffering = false;
    std::optional<bool> lastLoggedBuffering;

    double volume = 100.0;
    QList<QMetaObject::Connection> subscriptions;
    LivenessGuard alive;

    // Wiring.
    void bindFromContainer();
    void listenToContainer();
    void bindDefaultStores();
    void applyDefaults();
    void subscribe();

    // State.
    // The last published snapshot (readable after disposal too).
    PlaybackState lastState;
    void publish(const PlaybackState& next);
    // A position or buffer tick: the position source gets every one, the
    // whole snapshot only a change of the whole second (or anything else).
    void publishTick(const PlaybackState& next);
    std::chrono::microseconds publishedPosition{0};
    std::chrono::microseconds publishedBuffer{0};
    void setPositionSource(std::chrono::microseconds position);
    // The track told to playingTrackChanged last.
    std::optional<QString> announcedPlayingTrack;
    void announcePlayingTrack(const PlaybackState& state);
    void patch(const PlaybackStatePatch& patch) { publish(lastState.copyWith(patch)); }
    PlaybackState emptyState() const;
    QString currentId() const;
    bool isCurrent(quint64 generation) const { return !disposed && operationGeneration == generation; }

    // Track cache and queue.
    void rememberTracks(const QList<Track>& tracks);
    QList<Track> resolvedQueue(const QStringList& ids) const;
    // The records of those ids (blank ones and those not there left out), in order. Safe off the event loop.
    static QList<Track> resolvedFrom(const QStringList& ids, const QHash<QString, Track>& records);
    int resolvedCurrentIndex() const;
    static void checkQueueIndex(int index, int length, const QString& name = QStringLiteral("index"));
    static QStringList normalizedTrackIds(const QStringList& ids);
    // The normalized ids of a request's queue (its ids, else its records').
    static QStringList requestedTrackIds(const std::optional<QList<Track>>& queue,
                                         const std::optional<QStringList>& queueTrackIds);
    QCoro::Task<Track> resolveQueueTrack(QString id);
    QCoro::Task<void> prefetchQueueNeighbors(QStringList ids, int index);
    QCoro::Task<QList<Track>> fetchTracks(QStringList ids);
    void markQueueChanged();

    // Selection.
    QCoro::Task<void> selectQueueTrack(player_detail::SelectionRequest request);
    QCoro::Task<void> selectQueueTrackInternal(player_detail::SelectionRequest request);
    // Opens the track's source in the engine (the current track's unless
    // given: a selection opens before it publishes the track).
    QCoro::Task<void> openForOperation(bool play, quint64 generation, QUrl uri,
                                       std::optional<std::chrono::microseconds> startPosition,
                                       std::optional<qint64> streamOriginMs, std::optional<Track> track = std::nullopt);
    // The local copy the offline resolver gives, none on its failure.
    QCoro::Task<std::optional<QString>> localSourceOf(QString id);
    QCoro::Task<std::optional<QString>> selectionSourceOf(QString id, bool streamOnly);
    // The local copy's address, else the stream URL.
    QUrl sourceUri(const Track& track, const std::optional<QString>& localSource) const;
    QUrl buildStreamUri(const Track& track, std::optional<qint64> startMs = std::nullopt,
                        std::optional<qint64> seekNonce = std::nullopt) const;
    bool isExternalOutputActive() const;
    void notifyExternalTrackStarted(const Track& track);
    void notifyExternalControl(const QString& action);
    void notifyExternalSeek(std::chrono::microseconds target);

    // The track after the current one, handed to the engine ahead of the end.
    std::optional<int> upcomingIndex();
    std::optional<int> peekShuffleIndex(int length, int current);
    // The queue, its order or the mode changed: the engine's next entry is
    // dropped unless it is still the one that follows, and made anew.
    void invalidatePreparedNext();
    // The engine dropped it itself (an open, a stop).
    void forgetPreparedNext();
    void schedulePrepareNext();
    QCoro::Task<void> prepareNext(quint64 nonce);
    void handleAdvancedToNext();
    QCoro::Task<void> stopBackend();
    PlaybackStatePatch sourceMetadata(const Track& track, const QUrl& uri) const;
    // A track that began to play: the outputs, the tracker, the automatic
    // download or cache.
    void announceStartedTrack(const Track& track, bool play);

    // Backend chain.
    QCoro::Task<void> runBackendOperation(std::function<QCoro::Task<void>()> operation);
    void setBackendVolume(double value);

    // Transport helpers.
    std::chrono::microseconds clampPosition(std::chrono::microseconds position) const;
    std::optional<int> nextIndex(int current, int length, bool wrap);
    std::optional<int> previousIndex(int current, int length);
    void resetShuffleHistory(int index, int length);
    void ensureShuffleHistory(int current, int length);
    std::optional<int> nextShuffleIndex(int length, int current);
    std::optional<int> previousShuffleIndex(int length, int current);

    // Backend events.
    void handlePlaying(bool playing);
    void handleBuffering(bool buffering);
    void handleCompleted(bool completed);
    void handlePosition(std::chrono::microseconds position);
    void handleDuration(std::chrono::microseconds duration);
    void handleBuffer(std::chrono::microseconds buffer);
    void handleError(const QString& message);
    bool endedShortOfItsLength();
    void handleAudioBitrate(std::optional<double> bitsPerSecond);
    void handleAudioCodec(std::optional<QString> codec);
    void handleAudioSampleRate(std::optional<qint64> sampleRate);
    void setError(const QString& message);
    void setError(const std::exception_ptr& error);
    void setOperationError(quint64 generation, const std::exception_ptr& error);
    QCoro::Task<void> recoverFromNetworkError(int attempt, QString message);
    bool willAdvanceAfterCompletion() const;
    // play false: the listener paused just as the track ended, and the
    // queue moves on paused.
    QCoro::Task<void> advanceAfterCompletion(bool play);
    // What next does, playing or paused.
    QCoro::Task<void> moveToNext(bool play);
    QCoro::Task<void> restartCurrentTrack(bool play = true);
    QCoro::Task<void> reloadCurrentSource(bool playWhenLoading);
    // A local copy that never played failed to load: the stream instead.
    QCoro::Task<void> streamInsteadOfLocalCopy(bool play);
    QCoro::Task<void> skipFailedAutomaticTrack();
    bool isAtEofBoundary() const;
    void scheduleEofPauseConfirmation();
    void cancelPendingEofPauseConfirmation();
    void markPausedFromBackend();

    // Startup diagnostics.
    void beginStartupDiagnostics(quint64 generation, bool transcoded);
    void logStartupMilestone(const QString& milestone);
    bool isStartupCurrent() const { return startupStopwatch && operationGeneration == startupOperation; }

    // Reopening seeks.
    QCoro::Task<void> scheduleTranscodedSeek(std::chrono::microseconds target);
    QCoro::Task<void> performTranscodedSeek(quint64 nonce, SharedOutcome<void> completer);
    void completeTranscodedSeek(SharedOutcome<void> completer);
    void cancelTranscodedSeekRequests();

    // Persistence.
    QCoro::Task<void> persistQueue(QStringList ids);
    // Marks a queue save or clear of the scope as the newest; its number.
    quint64 markQueuePersist(const std::optional<QString>& key);
    std::optional<PlaybackResumeSnapshot> makeResumeSnapshot() const;
    QCoro::Task<void> persistResumeSnapshot();
    QCoro::Task<void> drainResumeSnapshots(SharedOutcome<void> previous, SharedOutcome<void> done, quint64 epoch);
    QCoro::Task<void> clearPersistedQueue();
    QCoro::Task<void> clearPersistedResume();
    QCoro::Task<void> restorePlaybackProgressForQueue(QStringList ids, std::optional<QString> key, quint64 epoch);
    QCoro::Task<void> restoreQueueInScope(quint64 epoch);
    QCoro::Task<std::optional<quint64>> switchScopeStep(std::optional<QString> scopeKey);
    QCoro::Task<void> detachStep();
    QCoro::Task<void> flushForScopeChange();
    QCoro::Task<void> waitQueuePersistChain();
    static QCoro::Task<void> waitBounded(QCoro::Task<void> task);
};

} // namespace velorune
