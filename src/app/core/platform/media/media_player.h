#pragma once

// One libmpv player per instance, driven from the GUI thread. mpv runs its own
// threads; its events reach this object through the wakeup callback and a
// queued call, so every signal below is emitted on the object's thread.
// libmpv is loaded, created and started on a pool thread (a fifth of a second
// and more the first time); only the finished handle comes back.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

struct mpv_handle;

namespace velorune {

class RoutedStreams;

// HTTP header fields in the order they are sent.
using HttpHeaderList = QList<std::pair<QString, QString>>;

struct MediaPlayerConfig {
    QString audioOutput;                          // mpv "ao"; empty keeps mpv's own choice
    double volumeMax = 100.0;                     // mpv "volume-max" (100..1000)
    QString logLevel = QStringLiteral("warn");    // mpv messages at this level and above are forwarded
    // Streaming cache: read ahead generously, keep some history for short seeks back.
    // demuxerMaxBytes holds for the open file and the one set to follow together.
    QString demuxerMaxBytes = QStringLiteral("64MiB");
    QString demuxerMaxBackBytes = QStringLiteral("16MiB");
    double cacheSeconds = 300.0;
    double networkTimeoutSeconds = 30.0;
    // What mpv keeps in PulseAudio's buffer (mpv "pulse-buffer"). Its client
    // wakes as the buffer drains: ~90 times a second at mpv's 100 ms, half
    // that at 150 ms: ~0.7 % of a core less while playing. A volume
    // or rate change is heard after what is buffered (~0.14 s instead of
    // ~0.09 s); pause and seek are not (the stream is corked and flushed).
    std::chrono::milliseconds pulseBuffer{150};
    // The certificates an HTTPS stream's server is checked against; empty:
    // the system's bundle. The check itself is always on.
    QString tlsCaFile;
    // A player paused this long, or held this long at the end of a file with
    // nothing to follow, lets go of the audio output (the sound server's
    // client wakes a few times a second while it holds a stream) and takes
    // it back on play, at the same place, or on the seek or open that leaves
    // the end. Zero or less: never.
    std::chrono::milliseconds releaseOutputAfterPause{5000};
};

// The system's bundle of trusted CA certificates: Debian's
// /etc/ssl/certs/ca-certificates.crt, else where other systems keep theirs;
// empty when there is none (the TLS library's own trust store is used then).
QString systemCaBundle();

struct MediaOpenOptions {
    HttpHeaderList httpHeaders;                   // empty clears the fields of an earlier open
    std::optional<std::chrono::milliseconds> startPosition;
    bool play = true;                             // false: the file opens paused
    // Further mpv options of this file only (name, value), e.g. "stream-lavf-o".
    QList<std::pair<QString, QString>> fileOptions;
};

// The outcome of one call into mpv.
struct MediaResult {
    int code = 0;                                 // mpv error code; negative is a failure
    QString errorText;                            // mpv's text for the failure; empty on success

    bool ok() const noexcept { return code >= 0; }
    static MediaResult fromMpv(int code);
    static MediaResult failure(int code, const QString& text);
};

// What mpv reports under "audio-params"; empty while no audio is decoded.
struct AudioParams {
    QString format;                               // sample format, e.g. "s16", "floatp"
    int sampleRate = 0;                           // hertz
    int channelCount = 0;
    QString channels;                             // layout, e.g. "stereo"

    bool isValid() const noexcept { return sampleRate > 0; }
    bool operator==(const AudioParams&) const = default;
};

class MediaPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool buffering READ isBuffering NOTIFY bufferingChanged)

public:
    explicit MediaPlayer(const MediaPlayerConfig& config = {}, QObject* parent = nullptr);
    ~MediaPlayer() override;

    // libmpv starts on the first call that needs it (opening, seeking,
    // setNext, setting a property other than the volume and rate): a player
    // nobody plays with costs no threads and no audio output. Before that,
    // stop, play and pause have nothing to act on, and the volume, rate and
    // headers are kept for the start. The start runs off the event loop:
    // every call made while it runs is accepted and carried out in order once
    // libmpv runs (a seek after an open starts that file there). Should the
    // start fail, what was accepted is dropped and errorOccurred tells
    // initError(); every later call fails with it.
    void startInBackground();
    // Starts libmpv if needed and waits for it (a blocking wait: for callers
    // that must have an answer now). False when it could not be started.
    bool isReady() const;
    QString initError() const;
    bool isStarting() const noexcept { return m_engine == Engine::Starting; }
    bool isStarted() const noexcept { return m_engine == Engine::Started; }
    // A start was tried and failed (nothing is started by asking).
    bool hasFailedToStart() const noexcept { return m_engine == Engine::Failed; }
    // How long the start took on its pool thread; zero before it finished.
    std::chrono::milliseconds startDuration() const noexcept { return m_startDuration; }

    // Sets the header fields and loads the URL (http(s) or a local file/file URL),
    // replacing whatever was open. Errors of the load itself arrive as errorOccurred.
    // Buffering turns true before it returns, and false once mpv plays (or
    // holds, paused) the new file.
    MediaResult open(const QString& url, const MediaOpenOptions& options = {});
    // The file that plays on from the end of the open one, without a gap (mpv
    // reads it ahead once the open one is read to its end). An empty URL drops
    // it; the next call, an open or a stop replaces it. The start position
    // and the pause flag of the options are not used. Once the open file has
    // ended (its end or failure signalled) there is nothing to play on from:
    // nothing is set (mpv would start it on its own).
    MediaResult setNext(const QString& url, const MediaOpenOptions& options = {});
    bool hasNext() const noexcept { return m_nextEntry >= 0; }
    // The file whose end was signalled last (completed, advancedToNext) told
    // its size (a local file, a stream sent with its length): its duration
    // was the medium's own, and an end short of it was signalled as a
    // failure, so that end is the real one. Taken with the end itself, as
    // mpv may have gone on to the next file by the time the end is read.
    bool endedWithDeclaredLength() const noexcept { return m_endedWithLength; }
    // The audio output was let go after a long pause (play takes it back) or
    // at the end of a file (a seek or an open takes it back).
    bool hasReleasedOutput() const noexcept { return m_outputReleased; }
    MediaResult play();
    MediaResult pause();
    MediaResult stop();
    // Absolute, from the start of the stream. A seek that waits for data
    // (in a stream whose cache does not reach the place, or one that takes
    // longer than data at hand does) is buffering until it lands.
    MediaResult seek(std::chrono::milliseconds position);
    MediaResult setVolume(double volume);                      // 0..100, clamped
    MediaResult setRate(double rate);                          // mpv "speed"
    // "http-header-fields" for the next loads; sent as a list, so commas inside values stay.
    MediaResult setHttpHeaders(const HttpHeaderList& headers);

    // Raw property access. Named apart from QObject::setProperty/property on purpose.
    // Pause through play() and pause(), not "pause": the player keeps that flag itself.
    MediaResult setMpvProperty(const QString& name, const QString& value);
    std::optional<QString> mpvPropertyText(const QString& name, MediaResult* result = nullptr) const;
    QVariant mpvProperty(const QString& name, MediaResult* result = nullptr) const;

    // The current values, as last signalled. They describe the file of the latest open.
    bool isPlaying() const noexcept { return m_playing; }
    bool isBuffering() const noexcept { return m_buffering; }
    bool isCompleted() const noexcept { return m_completed; }
    std::chrono::milliseconds position() const noexcept { return m_position.value_or(std::chrono::milliseconds{0}); }
    std::chrono::milliseconds duration() const noexcept { return m_duration.value_or(std::chrono::milliseconds{0}); }
    std::chrono::milliseconds buffer() const noexcept { return m_buffer.value_or(std::chrono::milliseconds{0}); }
    std::optional<double> audioBitrate() const noexcept { return m_audioBitrate; }
    AudioParams audioParams() const { return m_audioParams; }
    QString lastError() const { return m_lastError; }

signals:
    // The start finished, well or not. Emitted before the calls accepted
    // meanwhile are carried out, so a slot may set what must come before them.
    void startFinished(bool started);
    void playingChanged(bool playing);
    void bufferingChanged(bool buffering);
    // The end of the file was reached. A stream that breaks off well before its
    // length is reported through errorOccurred instead ("playback ended early").
    void completed();
    // The open file ended and the one given to setNext plays on from there:
    // what follows describes that file, as after an open of it (completed is
    // not signalled for the one that ended).
    void advancedToNext();
    void positionChanged(std::chrono::milliseconds position);
    void durationChanged(std::chrono::milliseconds duration);
    void bufferChanged(std::chrono::milliseconds buffer);      // stream position the cache reaches
    // mpv's error for a failed load or playback, followed by the warnings and
    // errors mpv logged for that file (e.g. "http: HTTP error 404 Not Found").
    void errorOccurred(const QString& text);
    void logMessage(const QString& prefix, const QString& level, const QString& text);
    void audioBitrateChanged(std::optional<double> bitsPerSecond);
    void audioParamsChanged(const velorune::AudioParams& params);

private:
    // One mpv event copied out of mpv's buffer (whose data lives only until the next read).
    struct RawEvent {
        int id = 0;                                // mpv_event_id
        std::uint64_t userdata = 0;                // the observed property's id
        QVariant value;                            // property value; invalid when unavailable
        QString prefix;                            // log message
        QString level;
        QString text;
        int endReason = 0;                         // end of file
        int endError = 0;
        std::int64_t entryId = -1;                 // start and end of file
    };
    struct WakeupRelay;
    struct StartJob;
    struct StartOutcome;
    struct QueuedOpen;
    enum class Engine { Idle, Starting, Started, Failed };

    void drainEvents();
    void pump();
    void scheduleDrain();
    void process(const RawEvent& event);
    void resetFileState();
    void handOverToNext();
    void endHandover();
    void awaitSeekLanding(std::chrono::milliseconds target);
    void seekLanded();
    void readToTheEnd(bool whole);
    void processProperty(const RawEvent& event);
    void processEndFile(const RawEvent& event);
    void processEndOfFileFlag(bool reached);
    bool reportEnd(bool livePosition = true);
    MediaResult loadFile(const QString& url, bool append, const MediaOpenOptions& options, std::int64_t* entry);
    // stillPlaying: mpv still plays the file that ended, so what it reads
    // now is that file's.
    bool endedEarly(bool stillPlaying) const;
    // The playlist entry mpv plays now (it may have gone on past the events
    // read so far); -1 when none or unknown.
    std::int64_t playingEntry() const;
    void leaveEndOfFile();
    void observeProperties();
    bool isRequestedEntry(std::int64_t entryId) const noexcept;
    bool refreshState();
    bool isActiveFileRequested() const noexcept { return isRequestedEntry(m_activeEntry); }
    QString describeFailure(int mpvError) const;
    void reportFailure();
    MediaResult notReady() const;
    // The "http-header-fields" entries, or why the headers are refused.
    static std::pair<QStringList, MediaResult> headerFields(const HttpHeaderList& headers);
    MediaResult command(const QStringList& args);
    MediaResult setFlag(const char* name, bool value);
    MediaResult setDouble(const char* name, double value);

    // The start itself, on a pool thread: reads only its copy of the configuration.
    static StartOutcome startEngine(const MediaPlayerConfig& config);
    bool start() const;
    void finishStart(const StartOutcome& outcome);
    // While libmpv starts: keeps `call` for the start and answers success;
    // after a failed start: the failure. None once libmpv runs.
    std::optional<MediaResult> deferUntilStarted(std::function<void()> call);
    void updateOutputRelease();
    void updateSteadyPolling();
    void readPolledValues();
    bool isHeldAtEnd() const noexcept;
    void releaseOutput();
    MediaResult takeBackOutput(bool resumeHere);
    // Not started, and no start has failed: nothing is loaded.
    bool isIdleBeforeStart() const noexcept { return m_engine == Engine::Idle; }

    MediaPlayerConfig m_config;
    // Set by the start, which the const readers may wait for.
    mutable Engine m_engine = Engine::Idle;
    mutable mpv_handle* m_handle = nullptr;
    mutable std::unique_ptr<StartJob> m_startJob;
    mutable std::unique_ptr<WakeupRelay> m_relay;
    mutable QString m_initError;
    mutable int m_forwardLevel = 0;                // mpv_log_level threshold of logMessage
    mutable std::chrono::milliseconds m_startDuration{0};
    std::map<QByteArray, double> m_pendingDoubles; // "volume", "speed" set before the start
    std::optional<HttpHeaderList> m_pendingHeaders;
    // Calls made while libmpv starts, in order; the latest open among them,
    // which a seek that follows it amends.
    std::vector<std::function<void()>> m_queued;
    std::shared_ptr<QueuedOpen> m_queuedOpen;

    // Streams whose route goes through a proxy: read by the program's own
    // HTTP client, not by libmpv's.
    RoutedStreams* m_routes = nullptr;
    // What libmpv is given for a URL of an open or setNext.
    std::pair<QString, MediaOpenOptions> routed(const QString& url, const MediaOpenOptions& options) const;

    QList<RawEvent> m_backlog;
    QStringList m_recentProblems;                  // warnings and errors logged since the last open
    bool m_errorLogged = false;                    // one of them at error level or worse
    // mpv logs why a file's format was not recognised only after that file's end
    // event, so the failure waits for that line (or a short grace period).
    bool m_awaitingFormatLine = false;
    std::optional<int> m_pendingFailure;           // mpv error of the failure held back
    QTimer* m_failureGrace = nullptr;

    std::uint64_t m_observeGeneration = 0;
    std::int64_t m_requestedEntry = -1;            // entry of the latest open; -1: not known
    std::int64_t m_activeEntry = -1;               // entry mpv last started
    std::int64_t m_nextEntry = -1;                 // entry of setNext; -1: none
    bool m_nextNetworkStream = false;
    // The open file is read to its end (a file is set to follow it).
    bool m_readToTheEnd = false;
    // mpv's own read-ahead and its bound in bytes, which hold while nothing
    // is set to follow.
    std::optional<double> m_readAheadSeconds;
    std::optional<std::int64_t> m_readAheadBytes;
    // From the end of a file to the start of the one set to follow it: the
    // audio goes on (mpv still plays what it queued), so playing stays true;
    // buffering is said only when the next file keeps the listener waiting.
    bool m_handover = false;
    bool m_handoverStalled = false;
    QTimer* m_handoverStall = nullptr;
    bool m_loading = false;
    bool m_loaded = false;
    bool m_paused = false;
    bool m_eofReached = false;
    bool m_pausedForCache = false;
    // A seek sent that mpv has not started yet, or, paused, the seek's target
    // while it holds: positions mpv reports meanwhile are not news.
    bool m_seekIssued = false;
    std::chrono::milliseconds m_seekTarget{0};
    // A seek that has not landed waits for data (runs while it may not yet).
    QTimer* m_seekStall = nullptr;
    bool m_seekStalled = false;
    QTimer* m_outputRelease = nullptr;
    bool m_outputReleased = false;
    // Let go at the end of a file: mpv, left without an output there, no
    // longer says the end is reached, but the file stays ended until a seek
    // or an open.
    bool m_releasedAtEnd = false;
    // Playing steadily, the position, buffer and bitrate are read on a timer
    // (active exactly while they are not observed).
    QTimer* m_steadyPoll = nullptr;
    bool m_positionSeen = false;                   // a position of the current observation came

    bool m_playing = false;
    bool m_buffering = false;
    bool m_completed = false;
    bool m_endReported = false;                    // completed, or the early end reported as an error
    // The file of the latest open (or the one played on to) told its size;
    // and the file whose end was signalled last.
    bool m_lengthDeclared = false;
    bool m_endedWithLength = false;
    bool m_networkStream = false;                  // the latest open is an http(s) URL
    // Empty until the file of the latest open reports them, so its first value is always signalled.
    std::optional<std::chrono::milliseconds> m_position;
    std::optional<std::chrono::milliseconds> m_duration;
    std::optional<std::chrono::milliseconds> m_buffer;
    std::optional<double> m_audioBitrate;
    AudioParams m_audioParams;
    QString m_lastError;
};

} // namespace velorune

Q_DECLARE_METATYPE(velorune::AudioParams)
