#include "core/platform/media/media_player.h"

#include <QUrl>

#include "core/async/thread_pool_work.h"
#include "core/platform/media/media_library.h"
#include "core/platform/media/routed_streams.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mpv/client.h>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace velorune {

namespace {

// The observed properties. An observation's id (the reply_userdata of its change
// events) is its generation shifted left by 8, plus its kind.
enum ObservedProperty : std::uint64_t {
    TimePos = 1,
    Duration,
    CacheTime,
    PausedForCache,
    EofReached,
    AudioBitrate,
    AudioParamsProperty,
    FileSize,
};

struct Observation {
    ObservedProperty kind;
    const char* name;
    mpv_format format;
};

constexpr Observation kObservations[] = {
    {TimePos, "time-pos", MPV_FORMAT_DOUBLE},
    {Duration, "duration", MPV_FORMAT_DOUBLE},
    {CacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE},
    {PausedForCache, "paused-for-cache", MPV_FORMAT_FLAG},
    {EofReached, "eof-reached", MPV_FORMAT_FLAG},
    {AudioBitrate, "audio-bitrate", MPV_FORMAT_DOUBLE},
    {AudioParamsProperty, "audio-params", MPV_FORMAT_NODE},
    // Known once mpv reads the file for playback; observed, so the answer
    // comes in order with the file's own events, before its end.
    {FileSize, "file-size", MPV_FORMAT_DOUBLE},
};

constexpr std::uint64_t observationId(std::uint64_t generation, ObservedProperty kind)
{
    return (generation << 8) | kind;
}

// mpv reports these with every block of audio it plays (a dozen times a
// second or more), each a wake-up of this thread: while a file plays on
// steadily they are read at the pace the player passes them on instead.
constexpr Observation kPolledObservations[] = {
    {TimePos, "time-pos", MPV_FORMAT_DOUBLE},
    {CacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE},
    {AudioBitrate, "audio-bitrate", MPV_FORMAT_DOUBLE},
};
constexpr int kSteadyPollMs = 250;

// Warnings and errors kept per open for the error text; the last few are the telling ones.
constexpr int kMaxRecentProblems = 8;
// A routed stream's connection to the proxy, as the HTTP client's own requests.
constexpr std::chrono::milliseconds kRoutedConnectTimeout{8000};
// How long a format failure waits for the log line that explains it.
constexpr int kFailureGraceMs = 500;

// How far before its length a file may end before the end counts as a break-off.
constexpr std::chrono::milliseconds kEarlyEndMargin{1000};
// How long the file set to follow may take to start before the wait is
// said as buffering (mpv still plays what it queued of the ended one).
constexpr int kHandoverStallMs = 300;
// How long a seek may take to land before the wait is said as buffering.
constexpr int kSeekStallMs = 300;
// A stream's seek to within this of where its cache reaches, or past it,
// waits for data to come.
constexpr std::chrono::milliseconds kSeekDataMargin{1000};
// Further ahead than any track lasts: the open file is read to its end.
constexpr double kWholeFileSeconds = 24 * 3600.0;

struct LogLevelName {
    const char* name;
    int level;
};

constexpr LogLevelName kLogLevels[] = {
    {"no", MPV_LOG_LEVEL_NONE},   {"fatal", MPV_LOG_LEVEL_FATAL}, {"error", MPV_LOG_LEVEL_ERROR},
    {"warn", MPV_LOG_LEVEL_WARN}, {"info", MPV_LOG_LEVEL_INFO},   {"v", MPV_LOG_LEVEL_V},
    {"debug", MPV_LOG_LEVEL_DEBUG}, {"trace", MPV_LOG_LEVEL_TRACE},
};

std::optional<int> logLevelFromName(const QString& name)
{
    for (const auto& entry : kLogLevels) {
        if (name == QLatin1String(entry.name))
            return entry.level;
    }
    return std::nullopt;
}

const char* logLevelName(int level)
{
    for (const auto& entry : kLogLevels) {
        if (entry.level == level)
            return entry.name;
    }
    return "warn";
}

QVariant fromNode(const mpv_node& node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
        return QString::fromUtf8(node.u.string);
    case MPV_FORMAT_FLAG:
        return node.u.flag != 0;
    case MPV_FORMAT_INT64:
        return qlonglong(node.u.int64);
    case MPV_FORMAT_DOUBLE:
        return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY: {
        QVariantList list;
        for (int i = 0; i < node.u.list->num; ++i)
            list.append(fromNode(node.u.list->values[i]));
        return list;
    }
    case MPV_FORMAT_NODE_MAP: {
        QVariantMap map;
        for (int i = 0; i < node.u.list->num; ++i)
            map.insert(QString::fromUtf8(node.u.list->keys[i]), fromNode(node.u.list->values[i]));
        return map;
    }
    default:
        return {};
    }
}

// An array node of strings that owns its bytes.
class StringArrayNode {
public:
    explicit StringArrayNode(const QStringList& values)
    {
        for (const auto& value : values)
            m_values.push_back(value.toUtf8());
        m_items.resize(m_values.size());
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            m_items[i].format = MPV_FORMAT_STRING;
            m_items[i].u.string = m_values[i].data();
        }
        m_list.num = int(m_items.size());
        m_list.values = m_items.data();
        m_node.format = MPV_FORMAT_NODE_ARRAY;
        m_node.u.list = &m_list;
    }
    StringArrayNode(const StringArrayNode&) = delete;
    StringArrayNode& operator=(const StringArrayNode&) = delete;

    mpv_node* node() { return &m_node; }

private:
    std::vector<QByteArray> m_values;
    std::vector<mpv_node> m_items;
    mpv_node_list m_list{};
    mpv_node m_node{};
};

std::chrono::milliseconds secondsToMs(double seconds)
{
    return std::chrono::milliseconds(std::max<long long>(0, std::llround(seconds * 1000.0)));
}

QString secondsText(std::chrono::milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000.0, 'f', 3);
}

// A line break or NUL would let a value add header lines of its own.
bool hasControlBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))
        || text.contains(QChar(0));
}

} // namespace

QString systemCaBundle()
{
    static const char* const kBundles[] = {
        "/etc/ssl/certs/ca-certificates.crt",                // Debian, Ubuntu, Arch, Gentoo
        "/etc/pki/tls/certs/ca-bundle.crt",                  // Fedora, RHEL
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", // CentOS, RHEL 7
        "/etc/ssl/ca-bundle.pem",                            // openSUSE
        "/etc/ssl/cert.pem",                                 // Alpine
    };
    for (const char* path : kBundles) {
        const QFileInfo file(QString::fromLatin1(path));
        if (file.isFile() && file.isReadable())
            return file.filePath();
    }
    return {};
}

MediaResult MediaResult::fromMpv(int code)
{
    if (code >= 0)
        return {};
    return {code, QString::fromUtf8(mpv_error_string(code))};
}

MediaResult MediaResult::failure(int code, const QString& text)
{
    return {code < 0 ? code : MPV_ERROR_GENERIC, text};
}

// mpv calls the wakeup callback on its own threads. The player detaches the relay
// before it destroys the handle, so a late wakeup posts nothing, and a call that
// was already posted is dropped with the player's pending events. One drain is
// posted at a time.
struct MediaPlayer::WakeupRelay {
    explicit WakeupRelay(MediaPlayer* player) : target(player) {}

    static void wake(void* context) { static_cast<WakeupRelay*>(context)->post(); }

    void post()
    {
        std::lock_guard lock(mutex);
        if (target == nullptr || posted.exchange(true))
            return;
        QMetaObject::invokeMethod(target, &MediaPlayer::drainEvents, Qt::QueuedConnection);
    }

    void detach()
    {
        std::lock_guard lock(mutex);
        target = nullptr;
    }

    std::mutex mutex;
    MediaPlayer* target;
    std::atomic<bool> posted{false};
};

MediaPlayer::MediaPlayer(const MediaPlayerConfig& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_failureGrace(new QTimer(this))
    , m_handoverStall(new QTimer(this))
    , m_seekStall(new QTimer(this))
    , m_outputRelease(new QTimer(this))
    , m_steadyPoll(new QTimer(this))
{
    m_steadyPoll->setInterval(kSteadyPollMs);
    connect(m_steadyPoll, &QTimer::timeout, this, &MediaPlayer::readPolledValues);
    m_outputRelease->setSingleShot(true);
    m_outputRelease->setInterval(std::max(config.releaseOutputAfterPause, 1ms));
    connect(m_outputRelease, &QTimer::timeout, this, &MediaPlayer::releaseOutput);
    m_failureGrace->setSingleShot(true);
    m_failureGrace->setInterval(kFailureGraceMs);
    connect(m_failureGrace, &QTimer::timeout, this, [this] {
        m_awaitingFormatLine = false;
        drainEvents();   // takes in what was logged so far, then reports
    });
    m_routes = new RoutedStreams(
        {.connect = kRoutedConnectTimeout,
         .receive = std::chrono::milliseconds(qint64(std::max(config.networkTimeoutSeconds, 1.0) * 1000))},
        this);
    // Said as libmpv says its own stream's failures, for the error text.
    connect(m_routes, &RoutedStreams::problem, this, [this](const QString& text) {
        m_recentProblems.append(text);
        m_errorLogged = true;
        if (m_recentProblems.size() > kMaxRecentProblems)
            m_recentProblems.removeFirst();
    });
    m_handoverStall->setSingleShot(true);
    m_handoverStall->setInterval(kHandoverStallMs);
    connect(m_handoverStall, &QTimer::timeout, this, [this] {
        if (!m_handover)
            return;
        m_handoverStalled = true;
        refreshState();
    });
    m_seekStall->setSingleShot(true);
    m_seekStall->setInterval(kSeekStallMs);
    connect(m_seekStall, &QTimer::timeout, this, [this] {
        m_seekStalled = true;
        refreshState();
    });
}

struct MediaPlayer::StartOutcome {
    mpv_handle* handle = nullptr;       // null when the start failed
    QString error;
    int forwardLevel = 0;
    std::chrono::milliseconds elapsed{0};
};

struct MediaPlayer::StartJob {
    QFuture<StartOutcome> future;
    QFutureWatcher<StartOutcome> watcher;
};

struct MediaPlayer::QueuedOpen {
    QString url;
    MediaOpenOptions options;
};

// libmpv starts its threads and opens the audio output on initialisation:
// that waits for the first call that needs it, not the player's creation.
// Loading the library and its dependencies, creating the player and
// initialising it take a fifth of a second and more the first time, so this
// runs on a pool thread; mpv's client API may be created and started on any
// thread. One start at a time: libmpv's process-wide set-up is not meant to
// run twice at once.
MediaPlayer::StartOutcome MediaPlayer::startEngine(const MediaPlayerConfig& config)
{
    static std::mutex startMutex;
    const std::lock_guard lock(startMutex);
    QElapsedTimer clock;
    clock.start();
    StartOutcome outcome;
    const auto finish = [&outcome, &clock](QString error) {
        outcome.error = std::move(error);
        outcome.elapsed = std::chrono::milliseconds(clock.elapsed());
        return outcome;
    };

    const auto library = MediaLibrary::initialize();
    if (!library.ok)
        return finish(library.error);

    const auto forwardLevel = logLevelFromName(config.logLevel);
    if (!forwardLevel)
        return finish(QStringLiteral("unknown mpv log level \"%1\"").arg(config.logLevel));
    outcome.forwardLevel = *forwardLevel;

    mpv_handle* handle = mpv_create();
    if (handle == nullptr)
        return finish(QStringLiteral("libmpv could not create a player (mpv_create failed)"));

    // An audio engine inside an application: no video, no terminal, no user
    // configuration or scripts, and a file that ends stays loaded (so a restart is a seek).
    QList<std::pair<const char*, QString>> options = {
        {"config", QStringLiteral("no")},
        {"terminal", QStringLiteral("no")},
        {"load-scripts", QStringLiteral("no")},
        {"ytdl", QStringLiteral("no")},
        {"osc", QStringLiteral("no")},
        {"input-default-bindings", QStringLiteral("no")},
        {"input-vo-keyboard", QStringLiteral("no")},
        {"vid", QStringLiteral("no")},
        {"vo", QStringLiteral("null")},
        {"sub-auto", QStringLiteral("no")},
        {"idle", QStringLiteral("yes")},
        {"keep-open", QStringLiteral("yes")},
        {"keep-open-pause", QStringLiteral("no")},
        // A file set to follow (setNext) is opened and read while the one
        // playing ends, so it plays on without a gap.
        {"prefetch-playlist", QStringLiteral("yes")},
        {"cache", QStringLiteral("auto")},
        {"cache-secs", QString::number(config.cacheSeconds, 'f', 3)},
        {"demuxer-max-bytes", config.demuxerMaxBytes},
        {"demuxer-max-back-bytes", config.demuxerMaxBackBytes},
        {"network-timeout", QString::number(config.networkTimeoutSeconds, 'f', 3)},
        {"volume-max", QString::number(config.volumeMax, 'f', 3)},
        // mpv trusts any certificate unless told otherwise; a stream's URL and
        // headers carry the media token.
        {"tls-verify", QStringLiteral("yes")},
    };
    const QString caFile = config.tlsCaFile.isEmpty() ? systemCaBundle() : config.tlsCaFile;
    if (!caFile.isEmpty())
        options.append({"tls-ca-file", caFile});
    if (!config.audioOutput.isEmpty())
        options.append({"ao", config.audioOutput});

    for (const auto& [name, value] : options) {
        const int rc = mpv_set_option_string(handle, name, value.toUtf8().constData());
        if (rc < 0) {
            mpv_terminate_destroy(handle);
            return finish(QStringLiteral("libmpv rejected the option %1=\"%2\": %3")
                              .arg(QLatin1String(name), value, QString::fromUtf8(mpv_error_string(rc))));
        }
    }

    // An engine built without PulseAudio has no such option, and no such client.
    if (const int rc = mpv_set_option_string(handle, "pulse-buffer",
                                             QByteArray::number(qint64(config.pulseBuffer.count())).constData());
        rc < 0 && rc != MPV_ERROR_OPTION_NOT_FOUND) {
        mpv_terminate_destroy(handle);
        return finish(QStringLiteral("libmpv rejected the option pulse-buffer=%1: %2")
                          .arg(config.pulseBuffer.count())
                          .arg(QString::fromUtf8(mpv_error_string(rc))));
    }

    // mpv's own overlays (statistics, console) each run a script on a thread of
    // their own from the first file on, with nothing to show them here: not
    // loaded. An engine that does not know an option has none of that script.
    for (const char* script : {"load-stats-overlay", "load-osd-console", "load-auto-profiles"}) {
        const int rc = mpv_set_option_string(handle, script, "no");
        if (rc < 0 && rc != MPV_ERROR_OPTION_NOT_FOUND) {
            mpv_terminate_destroy(handle);
            return finish(QStringLiteral("libmpv rejected the option %1=\"no\": %2")
                              .arg(QLatin1String(script), QString::fromUtf8(mpv_error_string(rc))));
        }
    }

    // The error texts need mpv's warnings (HTTP status lines are warnings), whatever
    // level is forwarded.
    const int requestLevel = std::max<int>(outcome.forwardLevel, MPV_LOG_LEVEL_WARN);
    mpv_request_log_messages(handle, logLevelName(requestLevel));

    const int rc = mpv_initialize(handle);
    if (rc < 0) {
        mpv_terminate_destroy(handle);
        return finish(QStringLiteral("libmpv could not start: %1").arg(QString::fromUtf8(mpv_error_string(rc))));
    }
    outcome.handle = handle;
    return finish(QString());
}

void MediaPlayer::startInBackground()
{
    if (m_engine != Engine::Idle)
        return;
    m_engine = Engine::Starting;
    m_startJob = std::make_unique<StartJob>();
    m_startJob->future = runOnThreadPool([config = m_config] { return startEngine(config); });
    connect(&m_startJob->watcher, &QFutureWatcherBase::finished, this, [this] {
        if (m_engine == Engine::Starting)
            finishStart(m_startJob->future.result());
    });
    m_startJob->watcher.setFuture(m_startJob->future);
}

// The const readers need an answer now: they wait for the start.
bool MediaPlayer::start() const
{
    auto* self = const_cast<MediaPlayer*>(this);
    if (m_engine == Engine::Idle)
        self->startInBackground();
    if (m_engine == Engine::Starting) {
        m_startJob->future.waitForFinished();
        self->finishStart(m_startJob->future.result());
    }
    return m_engine == Engine::Started;
}

void MediaPlayer::finishStart(const StartOutcome& outcome)
{
    if (m_engine != Engine::Starting)
        return;
    m_startDuration = outcome.elapsed;
    auto queued = std::exchange(m_queued, {});
    m_queuedOpen.reset();
    const QPointer<MediaPlayer> self(this);
    if (outcome.handle == nullptr) {
        m_engine = Engine::Failed;
        m_initError = outcome.error;
        m_pendingDoubles.clear();
        m_pendingHeaders.reset();
        Q_EMIT startFinished(false);
        if (!self || queued.empty())
            return;
        // What was accepted meanwhile fails with the start.
        m_loading = false;
        m_lastError = m_initError;
        Q_EMIT errorOccurred(m_lastError);
        if (self)
            refreshState();
        return;
    }
    m_engine = Engine::Started;
    m_handle = outcome.handle;
    if (!m_routes->registerWith(m_handle))
        Q_EMIT logMessage(QStringLiteral("player"), QStringLiteral("warn"),
                          QStringLiteral("streams through a proxy cannot be played: libmpv refused their protocol"));
    m_forwardLevel = outcome.forwardLevel;
    m_relay = std::make_unique<WakeupRelay>(this);
    observeProperties();
    mpv_set_wakeup_callback(m_handle, &WakeupRelay::wake, m_relay.get());
    // What was set before the start.
    for (const auto& [name, value] : std::exchange(m_pendingDoubles, {})) {
        double kept = value;
        mpv_set_property(m_handle, name.constData(), MPV_FORMAT_DOUBLE, &kept);
    }
    if (m_pendingHeaders)
        setHttpHeaders(*std::exchange(m_pendingHeaders, std::nullopt));
    Q_EMIT startFinished(true);
    for (const auto& call : queued) {
        if (!self)
            return;
        call();
    }
}

std::optional<MediaResult> MediaPlayer::deferUntilStarted(std::function<void()> call)
{
    if (m_engine == Engine::Idle)
        startInBackground();
    switch (m_engine) {
    case Engine::Starting:
        m_queued.push_back(std::move(call));
        return MediaResult{};
    case Engine::Failed:
        return notReady();
    default:
        return std::nullopt;
    }
}

bool MediaPlayer::isReady() const
{
    return start();
}

QString MediaPlayer::initError() const
{
    start();
    return m_initError;
}

MediaPlayer::~MediaPlayer()
{
    if (m_engine == Engine::Starting) {
        // Nobody wants the engine that is starting: it is taken down where
        // its start ends (at once when it has already ended).
        m_startJob->future.then([](const StartOutcome& outcome) {
            if (outcome.handle != nullptr)
                mpv_terminate_destroy(outcome.handle);
        });
    }
    m_startJob.reset();
    if (m_relay)
        m_relay->detach();
    if (m_handle != nullptr) {
        mpv_set_wakeup_callback(m_handle, nullptr, nullptr);
        // libmpv waits for a routed stream's opening or read to end.
        m_routes->shutDown();
        mpv_terminate_destroy(m_handle);
        m_handle = nullptr;
    }
}

MediaResult MediaPlayer::notReady() const
{
    return MediaResult::failure(MPV_ERROR_UNINITIALIZED, m_initError);
}

MediaResult MediaPlayer::command(const QStringList& args)
{
    if (!start())
        return notReady();
    StringArrayNode node(args);
    return MediaResult::fromMpv(mpv_command_node(m_handle, node.node(), nullptr));
}

MediaResult MediaPlayer::setFlag(const char* name, bool value)
{
    if (!start())
        return notReady();
    int flag = value ? 1 : 0;
    return MediaResult::fromMpv(mpv_set_property(m_handle, name, MPV_FORMAT_FLAG, &flag));
}

MediaResult MediaPlayer::setDouble(const char* name, double value)
{
    if (isIdleBeforeStart()) {
        m_pendingDoubles.insert_or_assign(name, value);
        return {};
    }
    if (isStarting()) {
        const QByteArray key(name);
        return *deferUntilStarted([this, key, value] { setDouble(key.constData(), value); });
    }
    if (!start())
        return notReady();
    return MediaResult::fromMpv(mpv_set_property(m_handle, name, MPV_FORMAT_DOUBLE, &value));
}

MediaResult MediaPlayer::open(const QString& url, const MediaOpenOptions& options)
{
    if (url.trimmed().isEmpty())
        return MediaResult::failure(MPV_ERROR_INVALID_PARAMETER, QStringLiteral("no URL to open"));
    if (!isStarted()) {
        if (auto refused = headerFields(options.httpHeaders).second; !refused.ok())
            return refused;
        auto queued = std::make_shared<QueuedOpen>(QueuedOpen{url, options});
        const auto deferred = deferUntilStarted([this, queued] {
            if (const MediaResult opened = open(queued->url, queued->options); !opened.ok()) {
                m_lastError = opened.errorText;
                Q_EMIT errorOccurred(m_lastError);
            }
        });
        if (deferred->ok()) {
            // Loading from now on, as an open of a running engine says.
            m_queuedOpen = queued;
            m_loading = true;
            if (!m_buffering) {
                m_buffering = true;
                Q_EMIT bufferingChanged(true);
            }
        }
        return *deferred;
    }

    if (auto headers = setHttpHeaders(options.httpHeaders); !headers.ok())
        return headers;

    // What mpv has said so far belongs to the previous file; take it in now so that
    // its warnings do not end up in this file's error text.
    pump();
    resetFileState();
    m_pendingFailure.reset();   // the failure of a replaced file is no news
    m_failureGrace->stop();
    m_awaitingFormatLine = false;
    m_endedWithLength = false;
    // A replacing load clears mpv's playlist: the file set to follow goes too.
    m_nextEntry = -1;
    endHandover();
    readToTheEnd(false);
    {
        const QString scheme = QUrl(url.trimmed()).scheme().toLower();
        m_networkStream = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    }

    if (auto output = takeBackOutput(false); !output.ok())
        return output;
    if (auto paused = setFlag("pause", !options.play); !paused.ok())
        return paused;
    m_paused = !options.play;

    std::int64_t entry = -1;
    const auto [target, targetOptions] = routed(url, options);
    if (auto loaded = loadFile(target, false, targetOptions, &entry); !loaded.ok())
        return loaded;
    m_requestedEntry = entry;

    // The new file loads from now on: said at once, so no one takes the
    // time until mpv starts it for playback.
    m_loading = true;
    if (!m_buffering) {
        m_buffering = true;
        Q_EMIT bufferingChanged(true);
    }

    if (!m_backlog.isEmpty())
        scheduleDrain();
    return {};
}

MediaResult MediaPlayer::setNext(const QString& url, const MediaOpenOptions& options)
{
    if (url.trimmed().isEmpty() && m_nextEntry < 0 && !isStarting())
        return {};
    if (const auto deferred = deferUntilStarted([this, url, options] {
            if (const MediaResult set = setNext(url, options); !set.ok())
                Q_EMIT logMessage(QStringLiteral("player"), QStringLiteral("warn"), set.errorText);
        }))
        return *deferred;
    // Every entry but the one playing: the one set before, and those played
    // on from, so the list stays two long however long the queue plays.
    m_nextEntry = -1;
    const auto readAhead = qScopeGuard([this] { readToTheEnd(m_nextEntry >= 0); });
    if (auto cleared = command({QStringLiteral("playlist-clear")}); !cleared.ok())
        return cleared;
    if (url.trimmed().isEmpty() || (m_endReported && !m_handover))
        return {};
    if (auto headers = setHttpHeaders(options.httpHeaders); !headers.ok())
        return headers;
    auto [target, next] = routed(url, options);
    next.startPosition.reset();
    std::int64_t entry = -1;
    if (auto appended = loadFile(target, true, next, &entry); !appended.ok())
        return appended;
    m_nextEntry = entry;
    const QString scheme = QUrl(url.trimmed()).scheme().toLower();
    m_nextNetworkStream = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    return {};
}

// mpv opens and reads the file set to follow only once the open one is read
// to its end: one longer than the read-ahead (cacheSeconds) is not until its
// last minutes, and a Next from it opened the following file from nothing.
// While a file is set to follow, the open one is read whole; otherwise as
// far ahead as before. demuxerMaxBytes bounds what the two hold together:
// the bound is each demuxer's own (the one opened ahead reads as the open
// one does), so while both are open each has half of it (each read up to
// the whole bound held twice that, over 100 MiB more for two long files).
void MediaPlayer::readToTheEnd(bool whole)
{
    if (m_readToTheEnd == whole || !isStarted())
        return;
    // The demuxer's own read-ahead: the one that holds for a local file (no
    // cache) too; a stream's is never below the cache's (cache-secs).
    if (!m_readAheadSeconds || !m_readAheadBytes) {
        double seconds = 0;
        std::int64_t bytes = 0;
        if (mpv_get_property(m_handle, "demuxer-readahead-secs", MPV_FORMAT_DOUBLE, &seconds) < 0
            || mpv_get_property(m_handle, "demuxer-max-bytes", MPV_FORMAT_INT64, &bytes) < 0)
            return;
        m_readAheadSeconds = seconds;
        m_readAheadBytes = bytes;
    }
    // Halved first and restored last, so the two never hold more than the bound.
    std::int64_t bytes = whole ? std::max<std::int64_t>(*m_readAheadBytes / 2, 1) : *m_readAheadBytes;
    double seconds = whole ? kWholeFileSeconds : *m_readAheadSeconds;
    if (whole && mpv_set_property(m_handle, "demuxer-max-bytes", MPV_FORMAT_INT64, &bytes) < 0)
        return;
    if (mpv_set_property(m_handle, "demuxer-readahead-secs", MPV_FORMAT_DOUBLE, &seconds) < 0)
        return;
    if (!whole)
        mpv_set_property(m_handle, "demuxer-max-bytes", MPV_FORMAT_INT64, &bytes);
    m_readToTheEnd = whole;
}

// mpv forgets that it waited for data (paused-for-cache) at a seek, and at a
// pause, and then waits for the seek to land with nothing said: played again
// in a stream that ran dry, the player said it played while nothing sounded.
// A seek that waits is buffering until it lands: at once in a stream whose
// cache does not reach past the target, else once it takes longer than a
// seek in data at hand does.
void MediaPlayer::awaitSeekLanding(std::chrono::milliseconds target)
{
    m_seekStalled = m_networkStream && m_loaded && target + kSeekDataMargin >= buffer();
    if (m_seekStalled)
        m_seekStall->stop();
    else
        m_seekStall->start();
    refreshState();
}

void MediaPlayer::seekLanded()
{
    m_seekStall->stop();
    if (std::exchange(m_seekStalled, false))
        refreshState();
}

void MediaPlayer::resetFileState()
{
    m_seekStall->stop();
    m_seekStalled = false;
    m_recentProblems.clear();
    m_lastError.clear();
    m_errorLogged = false;
    m_seekIssued = false;
    m_completed = false;
    m_endReported = false;
    m_lengthDeclared = false;
    m_position.reset();
    m_duration.reset();
    m_buffer.reset();
    m_audioBitrate.reset();
    m_audioParams = {};
}

std::pair<QString, MediaOpenOptions> MediaPlayer::routed(const QString& url, const MediaOpenOptions& options) const
{
    const QString target = m_routes->urlFor(url, options.httpHeaders);
    if (!RoutedStreams::isRouted(target))
        return {url, options};
    MediaOpenOptions routedOptions = options;
    // libmpv takes a stream of its callbacks for a local one: the read-ahead
    // of a network stream is asked for.
    routedOptions.fileOptions.prepend({QStringLiteral("cache"), QStringLiteral("yes")});
    return {target, routedOptions};
}

MediaResult MediaPlayer::loadFile(const QString& url, bool append, const MediaOpenOptions& options,
                                  std::int64_t* entry)
{
    // Named arguments, so the command reads the same on mpv versions that added
    // positional arguments to loadfile. The start is an option of this file only.
    QByteArray urlBytes = url.toUtf8();
    const bool hasStart = options.startPosition && *options.startPosition > 0ms;
    char nameKey[] = "name", urlKey[] = "url", flagsKey[] = "flags", optionsKey[] = "options";
    char loadfileName[] = "loadfile", replaceFlag[] = "replace", appendFlag[] = "append";

    // Options of this file only: its start, then the caller's own.
    QList<QByteArray> optionNames;
    QList<QByteArray> optionValues;
    if (hasStart) {
        optionNames.append("start");
        optionValues.append(secondsText(*options.startPosition).toUtf8());
    }
    for (const auto& [name, value] : options.fileOptions) {
        optionNames.append(name.toUtf8());
        optionValues.append(value.toUtf8());
    }
    std::vector<mpv_node> optionNodes(optionNames.size());
    std::vector<char*> optionKeys(optionNames.size());
    for (qsizetype i = 0; i < optionNames.size(); ++i) {
        optionNodes[i].format = MPV_FORMAT_STRING;
        optionNodes[i].u.string = optionValues[i].data();
        optionKeys[i] = optionNames[i].data();
    }
    mpv_node_list optionList{};
    optionList.num = int(optionNodes.size());
    optionList.values = optionNodes.data();
    optionList.keys = optionKeys.data();

    mpv_node args[4] = {};
    char* argKeys[4] = {nameKey, urlKey, flagsKey, optionsKey};
    args[0].format = MPV_FORMAT_STRING;
    args[0].u.string = loadfileName;
    args[1].format = MPV_FORMAT_STRING;
    args[1].u.string = urlBytes.data();
    args[2].format = MPV_FORMAT_STRING;
    args[2].u.string = append ? appendFlag : replaceFlag;
    args[3].format = MPV_FORMAT_NODE_MAP;
    args[3].u.list = &optionList;
    mpv_node_list argList{};
    argList.num = optionNodes.empty() ? 3 : 4;
    argList.values = args;
    argList.keys = argKeys;
    mpv_node loadfile{};
    loadfile.format = MPV_FORMAT_NODE_MAP;
    loadfile.u.list = &argList;

    mpv_node reply{};
    const int rc = mpv_command_node(m_handle, &loadfile, &reply);
    if (rc < 0)
        return MediaResult::fromMpv(rc);
    const QVariant answer = fromNode(reply);
    mpv_free_node_contents(&reply);
    const QVariant id = answer.toMap().value(QStringLiteral("playlist_entry_id"));
    *entry = id.isValid() ? id.toLongLong() : -1;
    return {};
}

// Only this object pauses mpv (no key bindings, no scripts, no pause at the end
// of a file), so the flag is kept here rather than observed: an observed change
// can arrive after the events it preceded. The signal still goes out from the
// event loop, like every other.
MediaResult MediaPlayer::play()
{
    // Nothing is loaded before the start: there is nothing to play yet.
    if (isIdleBeforeStart()) {
        m_paused = false;
        return {};
    }
    if (isStarting())
        return *deferUntilStarted([this] { play(); });
    // After a long pause the output comes back first, at the paused place.
    // At the end of a file there is nothing to play until a seek or an open,
    // which take it back themselves.
    if (!m_releasedAtEnd) {
        if (auto output = takeBackOutput(true); !output.ok())
            return output;
    }
    auto result = setFlag("pause", false);
    if (result.ok()) {
        m_paused = false;
        m_seekIssued = false;
        scheduleDrain();
    }
    return result;
}

// A loaded file played to its end with nothing set to follow: mpv keeps it
// (a replay is a seek) and plays nothing until a seek or an open.
bool MediaPlayer::isHeldAtEnd() const noexcept
{
    return m_eofReached && m_endReported && m_nextEntry < 0 && !m_handover;
}

// The timer runs while the player holds a loaded file paused, or ended, with
// the output open; anything else stops it.
void MediaPlayer::updateOutputRelease()
{
    const bool releasable = m_handle != nullptr && (m_paused || isHeldAtEnd()) && m_loaded && !m_loading
        && !m_outputReleased && m_config.releaseOutputAfterPause > 0ms
        && m_config.audioOutput != QLatin1String("null");
    if (!releasable)
        m_outputRelease->stop();
    else if (!m_outputRelease->isActive())
        m_outputRelease->start();
}

// While it holds a stream, the sound server's client in libmpv wakes a few
// times a second even when paused or at the end of a file: a long pause, or
// a file left at its end, moves mpv to the null output. The file, the list
// set to follow, the volume and the rate stay as they are.
void MediaPlayer::releaseOutput()
{
    const bool atEnd = isHeldAtEnd();
    if (m_handle == nullptr || !(m_paused || atEnd) || !m_loaded || m_loading || m_outputReleased)
        return;
    // The place the listener stopped at: a paused seek's target, else what
    // mpv has played out up to. At the end there is none to hold.
    std::chrono::milliseconds here = m_seekTarget;
    if (!atEnd && !m_seekIssued) {
        const QVariant now = mpvProperty(QStringLiteral("time-pos"));
        if (!now.isValid())
            return;
        here = secondsToMs(now.toDouble());
    }
    // Changing the option reopens the output; an mpv that does not is told to.
    if (mpv_set_property_string(m_handle, "ao", "null") < 0)
        return;
    m_outputReleased = true;
    m_releasedAtEnd = atEnd;
    if (mpvPropertyText(QStringLiteral("current-ao")).value_or(QStringLiteral("null")) != QLatin1String("null"))
        command({QStringLiteral("ao-reload")});
    // The new output starts from where mpv had decoded to, past what was
    // heard: back to the place, held as a paused seek is. Not at the end: a
    // seek there would end the file once more.
    if (!atEnd)
        seek(here);
}

// The configured output again; resumeHere seeks back to the held place, as
// the reopened output starts past it.
MediaResult MediaPlayer::takeBackOutput(bool resumeHere)
{
    if (!m_outputReleased)
        return {};
    std::optional<std::chrono::milliseconds> here;
    if (resumeHere && m_loaded && !m_releasedAtEnd) {
        if (m_seekIssued) {
            here = m_seekTarget;
        } else if (const QVariant now = mpvProperty(QStringLiteral("time-pos")); now.isValid()) {
            here = secondsToMs(now.toDouble());
        }
    }
    const int rc = mpv_set_property_string(m_handle, "ao", m_config.audioOutput.toUtf8().constData());
    if (rc < 0)
        return MediaResult::fromMpv(rc);
    m_outputReleased = false;
    m_releasedAtEnd = false;
    if (mpvPropertyText(QStringLiteral("current-ao")) == QStringLiteral("null"))
        command({QStringLiteral("ao-reload")});
    return here ? seek(*here) : MediaResult{};
}

MediaResult MediaPlayer::pause()
{
    if (isIdleBeforeStart()) {
        m_paused = true;
        return {};
    }
    if (isStarting())
        return *deferUntilStarted([this] { pause(); });
    auto result = setFlag("pause", true);
    if (result.ok()) {
        m_paused = true;
        scheduleDrain();
    }
    return result;
}

MediaResult MediaPlayer::stop()
{
    if (isIdleBeforeStart())
        return {};
    if (isStarting()) {
        m_queuedOpen.reset();   // a seek from now on is not one in that file
        return *deferUntilStarted([this] { stop(); });
    }
    // A file stopped before mpv started it never ends: it loads no more.
    m_loading = false;
    // Stopping clears mpv's playlist: the file set to follow goes too.
    m_nextEntry = -1;
    endHandover();
    readToTheEnd(false);
    scheduleDrain();
    return command({QStringLiteral("stop")});
}

MediaResult MediaPlayer::seek(std::chrono::milliseconds position)
{
    // A negative absolute target would count from the end of the file in mpv.
    const auto target = std::max(position, std::chrono::milliseconds{0});
    if (isIdleBeforeStart())
        return MediaResult::failure(MPV_ERROR_COMMAND, QStringLiteral("nothing is loaded to seek in"));
    if (!isStarted()) {
        // A seek in a file opened while libmpv starts is where that file starts.
        if (isStarting() && m_queuedOpen) {
            m_queuedOpen->options.startPosition = target;
            return {};
        }
        if (const auto deferred = deferUntilStarted([this, target] { seek(target); }))
            return *deferred;
    }
    // A seek leaves the end of the file: it plays through the output again.
    if (m_releasedAtEnd) {
        if (auto output = takeBackOutput(false); !output.ok())
            return output;
    }
    const MediaResult result = command({QStringLiteral("seek"), secondsText(target), QStringLiteral("absolute")});
    // Until mpv starts the seek, a position it read before is still on its way.
    if (result.ok()) {
        m_seekIssued = true;
        m_seekTarget = target;
        awaitSeekLanding(target);
    }
    return result;
}

MediaResult MediaPlayer::setVolume(double volume)
{
    if (!std::isfinite(volume))
        return MediaResult::failure(MPV_ERROR_INVALID_PARAMETER, QStringLiteral("volume is not a number"));
    return setDouble("volume", std::clamp(volume, 0.0, 100.0));
}

MediaResult MediaPlayer::setRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0.0)
        return MediaResult::failure(MPV_ERROR_INVALID_PARAMETER,
                                    QStringLiteral("playback rate must be above zero"));
    return setDouble("speed", rate);
}

std::pair<QStringList, MediaResult> MediaPlayer::headerFields(const HttpHeaderList& headers)
{
    QStringList fields;
    for (const auto& [name, value] : headers) {
        if (name.trimmed().isEmpty() || name.contains(QLatin1Char(':')) || hasControlBreak(name))
            return {{}, MediaResult::failure(MPV_ERROR_INVALID_PARAMETER,
                                             QStringLiteral("invalid HTTP header name \"%1\"").arg(name))};
        if (hasControlBreak(value))
            return {{}, MediaResult::failure(MPV_ERROR_INVALID_PARAMETER,
                                             QStringLiteral("HTTP header \"%1\" has a line break in its value").arg(name))};
        fields.append(name + QStringLiteral(": ") + value);
    }
    return {fields, {}};
}

MediaResult MediaPlayer::setHttpHeaders(const HttpHeaderList& headers)
{
    if (hasFailedToStart())
        return notReady();
    const auto [fields, refused] = headerFields(headers);
    if (!refused.ok())
        return refused;
    if (isIdleBeforeStart()) {
        m_pendingHeaders = headers;
        return {};
    }
    if (isStarting())
        return *deferUntilStarted([this, headers] { setHttpHeaders(headers); });
    StringArrayNode node(fields);
    return MediaResult::fromMpv(mpv_set_property(m_handle, "http-header-fields", MPV_FORMAT_NODE, node.node()));
}

MediaResult MediaPlayer::setMpvProperty(const QString& name, const QString& value)
{
    if (const auto deferred = deferUntilStarted([this, name, value] {
            if (const MediaResult set = setMpvProperty(name, value); !set.ok())
                Q_EMIT logMessage(QStringLiteral("player"), QStringLiteral("warn"),
                                  QStringLiteral("%1=%2: %3").arg(name, value, set.errorText));
        }))
        return *deferred;
    return MediaResult::fromMpv(
        mpv_set_property_string(m_handle, name.toUtf8().constData(), value.toUtf8().constData()));
}

std::optional<QString> MediaPlayer::mpvPropertyText(const QString& name, MediaResult* result) const
{
    if (!start()) {
        if (result)
            *result = notReady();
        return std::nullopt;
    }
    char* text = nullptr;
    const int rc = mpv_get_property(m_handle, name.toUtf8().constData(), MPV_FORMAT_STRING, &text);
    if (result)
        *result = MediaResult::fromMpv(rc);
    if (rc < 0 || text == nullptr)
        return std::nullopt;
    QString value = QString::fromUtf8(text);
    mpv_free(text);
    return value;
}

QVariant MediaPlayer::mpvProperty(const QString& name, MediaResult* result) const
{
    if (!start()) {
        if (result)
            *result = notReady();
        return {};
    }
    mpv_node node{};
    const int rc = mpv_get_property(m_handle, name.toUtf8().constData(), MPV_FORMAT_NODE, &node);
    if (result)
        *result = MediaResult::fromMpv(rc);
    if (rc < 0)
        return {};
    QVariant value = fromNode(node);
    mpv_free_node_contents(&node);
    return value;
}

void MediaPlayer::scheduleDrain()
{
    if (m_relay)
        m_relay->post();
}

// Copies every event mpv has ready into the backlog. Warnings and errors are kept
// for the error text right here, at read time: mpv hands out queued events before
// log lines, so an end-of-file error can be read before the lines that explain it.
void MediaPlayer::pump()
{
    if (m_handle == nullptr)
        return;
    for (;;) {
        const mpv_event* event = mpv_wait_event(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        RawEvent raw;
        raw.id = event->event_id;
        raw.userdata = event->reply_userdata;
        switch (event->event_id) {
        case MPV_EVENT_LOG_MESSAGE: {
            const auto* message = static_cast<const mpv_event_log_message*>(event->data);
            raw.prefix = QString::fromUtf8(message->prefix);
            raw.level = QString::fromUtf8(message->level);
            raw.text = QString::fromUtf8(message->text).trimmed();
            if (message->log_level <= MPV_LOG_LEVEL_WARN && !raw.text.isEmpty()) {
                if (m_awaitingFormatLine && message->log_level <= MPV_LOG_LEVEL_ERROR
                    && raw.prefix == QLatin1String("cplayer"))
                    m_awaitingFormatLine = false;
                m_recentProblems.append(raw.text);
                m_errorLogged = m_errorLogged || message->log_level <= MPV_LOG_LEVEL_ERROR;
                if (m_recentProblems.size() > kMaxRecentProblems)
                    m_recentProblems.removeFirst();
            }
            if (message->log_level > m_forwardLevel)
                continue;
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<const mpv_event_property*>(event->data);
            switch (property->format) {
            case MPV_FORMAT_FLAG:
                raw.value = *static_cast<const int*>(property->data) != 0;
                break;
            case MPV_FORMAT_DOUBLE:
                raw.value = *static_cast<const double*>(property->data);
                break;
            case MPV_FORMAT_NODE:
                raw.value = fromNode(*static_cast<const mpv_node*>(property->data));
                break;
            default:
                break;   // unavailable
            }
            break;
        }
        case MPV_EVENT_START_FILE:
            raw.entryId = static_cast<const mpv_event_start_file*>(event->data)->playlist_entry_id;
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            raw.endReason = end->reason;
            raw.endError = end->error;
            raw.entryId = end->playlist_entry_id;
            if (end->reason == MPV_END_FILE_REASON_ERROR && end->error == MPV_ERROR_UNKNOWN_FORMAT)
                m_awaitingFormatLine = true;
            break;
        }
        case MPV_EVENT_FILE_LOADED:
        case MPV_EVENT_SEEK:
        case MPV_EVENT_PLAYBACK_RESTART:
            break;
        default:
            continue;
        }
        m_backlog.append(std::move(raw));
    }
}

void MediaPlayer::drainEvents()
{
    if (m_relay)
        m_relay->posted = false;
    pump();
    const QPointer<MediaPlayer> self(this);
    while (!m_backlog.isEmpty()) {
        const RawEvent event = m_backlog.takeFirst();
        process(event);
        if (!self)
            return;   // a slot deleted the player
    }
    if (m_pendingFailure && !m_awaitingFormatLine) {
        reportFailure();
        if (!self)
            return;
    }
    refreshState();
}

bool MediaPlayer::isRequestedEntry(std::int64_t entryId) const noexcept
{
    return m_requestedEntry < 0 || entryId == m_requestedEntry;
}

void MediaPlayer::process(const RawEvent& event)
{
    switch (event.id) {
    case MPV_EVENT_LOG_MESSAGE:
        Q_EMIT logMessage(event.prefix, event.level, event.text);
        return;
    case MPV_EVENT_PROPERTY_CHANGE:
        processProperty(event);
        return;
    case MPV_EVENT_START_FILE:
        m_activeEntry = event.entryId;
        m_seekIssued = false;
        if (isActiveFileRequested()) {
            m_loading = true;
            m_loaded = false;
            m_completed = false;
            m_endReported = false;
            m_eofReached = false;
            m_pausedForCache = false;
            observeProperties();
            refreshState();
        } else if (m_handover) {
            // mpv went on to a file that was replaced as the one to follow
            // just as the open one ended: on to the one set since.
            command({QStringLiteral("playlist-next"), QStringLiteral("force")});
        }
        return;
    case MPV_EVENT_FILE_LOADED:
        if (isActiveFileRequested()) {
            m_loaded = true;
            refreshState();
        }
        return;
    case MPV_EVENT_SEEK:
        if (isActiveFileRequested() && m_loaded)
            leaveEndOfFile();
        // Paused, mpv reads the position back by the audio it has queued
        // from the target: the target stands until playback goes on.
        if (m_seekIssued && m_paused && isActiveFileRequested()) {
            if (m_position != m_seekTarget) {
                m_position = m_seekTarget;
                Q_EMIT positionChanged(m_seekTarget);
            }
        } else {
            m_seekIssued = false;
        }
        return;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (!m_paused)
            m_seekIssued = false;
        if (isActiveFileRequested() && m_loading) {
            m_loading = false;
            endHandover();
            refreshState();
        }
        seekLanded();
        return;
    case MPV_EVENT_END_FILE:
        processEndFile(event);
        return;
    default:
        return;
    }
}

void MediaPlayer::processProperty(const RawEvent& event)
{
    // Values read before the file started or before the last seek are dropped, and
    // so are values that still describe a file replaced by a later open.
    if ((event.userdata >> 8) != m_observeGeneration)
        return;
    const bool current = isActiveFileRequested();
    // Until the file set to follow starts, mpv still describes the ended one.
    if (m_handover && !current)
        return;
    switch (event.userdata & 0xff) {
    case PausedForCache:
        m_pausedForCache = event.value.toBool();
        refreshState();
        return;
    case TimePos:
        if (current && event.value.isValid() && !m_seekIssued) {
            m_positionSeen = true;
            const auto position = secondsToMs(event.value.toDouble());
            if (m_position != position) {
                m_position = position;
                Q_EMIT positionChanged(position);
            }
        }
        return;
    case Duration:
        if (current && event.value.isValid() && event.value.toDouble() > 0.0) {
            const auto duration = secondsToMs(event.value.toDouble());
            if (m_duration != duration) {
                m_duration = duration;
                Q_EMIT durationChanged(duration);
            }
        }
        return;
    case CacheTime:
        if (current && event.value.isValid()) {
            const auto buffer = secondsToMs(event.value.toDouble());
            if (m_buffer != buffer) {
                m_buffer = buffer;
                Q_EMIT bufferChanged(buffer);
            }
        }
        return;
    case AudioBitrate: {
        std::optional<double> bitrate;
        if (event.value.isValid())
            bitrate = event.value.toDouble();
        if (bitrate != m_audioBitrate) {
            m_audioBitrate = bitrate;
            Q_EMIT audioBitrateChanged(bitrate);
        }
        return;
    }
    case AudioParamsProperty: {
        const QVariantMap map = event.value.toMap();
        AudioParams params;
        params.format = map.value(QStringLiteral("format")).toString();
        params.sampleRate = map.value(QStringLiteral("samplerate")).toInt();
        params.channelCount = map.value(QStringLiteral("channel-count")).toInt();
        params.channels = map.value(QStringLiteral("channels")).toString();
        if (params != m_audioParams) {
            m_audioParams = params;
            Q_EMIT audioParamsChanged(params);
        }
        return;
    }
    case FileSize:
        if (current && event.value.toDouble() > 0.0)
            m_lengthDeclared = true;
        return;
    case EofReached:
        if (current)
            processEndOfFileFlag(event.value.toBool());
        return;
    default:
        return;
    }
}

void MediaPlayer::processEndOfFileFlag(bool reached)
{
    // Left without an output at the end, mpv no longer says the end is
    // reached; the file stays ended until a seek or an open leaves it.
    if (m_releasedAtEnd && !reached)
        return;
    m_eofReached = reached;
    if (m_eofReached && m_loaded && !m_endReported && !reportEnd())
        return;
    refreshState();
}

// The end goes out before playing turns false, so a listener never mistakes it
// for a pause. Returns false when a slot deleted the player.
bool MediaPlayer::reportEnd(bool livePosition)
{
    m_endReported = true;
    pump();   // errors logged up to the end
    const QPointer<MediaPlayer> self(this);
    // Unless mpv has gone on to the next file already (also one that was
    // set to follow and dropped just as mpv started it).
    const bool stillPlaying = livePosition && (m_requestedEntry < 0 || playingEntry() == m_requestedEntry);
    if (stillPlaying && !m_lengthDeclared)
        m_lengthDeclared = mpvProperty(QStringLiteral("file-size")).toDouble() > 0.0;
    m_endedWithLength = m_lengthDeclared;
    if (endedEarly(stillPlaying)) {
        // The file set to follow would play in the broken one's place.
        if (std::exchange(m_nextEntry, -1) >= 0)
            command({QStringLiteral("playlist-clear")});
        m_lastError = QStringLiteral("playback ended early: ") + m_recentProblems.join(QStringLiteral("; "));
        Q_EMIT errorOccurred(m_lastError);
    } else if (m_nextEntry >= 0) {
        handOverToNext();
        Q_EMIT advancedToNext();
    } else {
        m_completed = true;
        Q_EMIT completed();
    }
    return !self.isNull();
}

// From here on the player speaks of the file set to follow, which mpv opens
// now (it may have read it already).
void MediaPlayer::handOverToNext()
{
    m_requestedEntry = std::exchange(m_nextEntry, -1);
    m_networkStream = m_nextNetworkStream;
    readToTheEnd(false);
    resetFileState();
    m_pendingFailure.reset();
    m_failureGrace->stop();
    m_awaitingFormatLine = false;
    m_eofReached = false;
    m_loaded = false;
    m_loading = true;
    m_handover = true;
    m_handoverStalled = false;
    m_handoverStall->start();
    // Values of the ended file still on their way are no news.
    observeProperties();
}

void MediaPlayer::endHandover()
{
    m_handover = false;
    m_handoverStalled = false;
    m_handoverStall->stop();
}

// mpv treats a stream that breaks off (a dropped connection, a cut file) as the
// end of the file. Reported as completed, the rest of the track would be skipped
// without a word, so an end well short of the length is a failure: for a
// network stream always (a reset or a stalled connection often logs nothing
// at error level), for a file after mpv logged errors for it.
bool MediaPlayer::endedEarly(bool stillPlaying) const
{
    if (!m_errorLogged && !m_networkStream)
        return false;
    // The observed position lags behind: the current one, while mpv still
    // plays the file.
    const QVariant now = stillPlaying ? mpvProperty(QStringLiteral("time-pos")) : QVariant();
    if (now.isValid())
        return duration() > 0ms && duration() - secondsToMs(now.toDouble()) > kEarlyEndMargin;
    // Else only the place last read is at hand, which an event loop held up
    // (a busy machine, a long frame of the window) leaves seconds behind. A
    // stream that broke off was read only up to the break, and mpv said why
    // (the end came short of the length, the connection was reset or timed
    // out): judged by how far it was read, and only then.
    if (m_recentProblems.isEmpty())
        return false;
    return duration() > 0ms && duration() - std::max(position(), buffer()) > kEarlyEndMargin;
}

std::int64_t MediaPlayer::playingEntry() const
{
    const QVariantList entries = mpvProperty(QStringLiteral("playlist")).toList();
    for (const QVariant& entry : entries) {
        const QVariantMap fields = entry.toMap();
        if (fields.value(QStringLiteral("playing")).toBool())
            return fields.value(QStringLiteral("id"), qlonglong(-1)).toLongLong();
    }
    return -1;
}

// Property changes are read lazily, so a value read just before a file starts or
// a seek lands can arrive after it, and an end of file that is left and reached
// again quickly (a seek close to the end, a short file replayed) can look
// unchanged. At those points every property is observed afresh under a new
// generation: values of the old one are dropped and the new one starts with the
// current values, so the next end of file always arrives as a change.
void MediaPlayer::observeProperties()
{
    if (m_observeGeneration > 0) {
        for (const auto& observation : kObservations)
            mpv_unobserve_property(m_handle, observationId(m_observeGeneration, observation.kind));
    }
    ++m_observeGeneration;
    for (const auto& observation : kObservations)
        mpv_observe_property(m_handle, observationId(m_observeGeneration, observation.kind), observation.name,
                             observation.format);
    m_positionSeen = false;
    m_steadyPoll->stop();
}

// Playing on, with a position of this observation in hand and nothing
// (a seek, a load, the change to the next file) on its way: the values that
// change with every block are read by the timer; anything else observes them
// again, so a seek, a pause or a new file reports at once.
void MediaPlayer::updateSteadyPolling()
{
    const bool steady = m_handle != nullptr && m_playing && !m_seekIssued && !m_loading && !m_handover
        && m_positionSeen && m_position.value_or(0ms) > 0ms && isActiveFileRequested();
    if (steady == m_steadyPoll->isActive())
        return;
    for (const auto& observation : kPolledObservations) {
        const std::uint64_t id = observationId(m_observeGeneration, observation.kind);
        if (steady)
            mpv_unobserve_property(m_handle, id);
        else
            mpv_observe_property(m_handle, id, observation.name, observation.format);
    }
    if (steady) {
        m_steadyPoll->start();
    } else {
        m_steadyPoll->stop();
        // The values as they are now, not as last read.
        readPolledValues();
    }
}

// Every read of a property stops mpv's core thread and starts it again: the
// values are read together, in one text mpv expands in one such stop.
void MediaPlayer::readPolledValues()
{
    static const QString pattern = [] {
        QStringList fields;
        for (const auto& observation : kPolledObservations)
            fields.append(QStringLiteral("${=%1:}").arg(QLatin1String(observation.name)));
        return fields.join(QLatin1Char('\n'));
    }();
    QList<QVariant> values;
    {
        StringArrayNode command({QStringLiteral("expand-text"), pattern});
        mpv_node result{};
        if (mpv_command_node(m_handle, command.node(), &result) >= 0 && result.format == MPV_FORMAT_STRING) {
            for (const QByteArray& field : QByteArray(result.u.string).split('\n')) {
                bool ok = false;
                const double value = field.toDouble(&ok);
                values.append(ok ? QVariant(value) : QVariant());
            }
        }
        mpv_free_node_contents(&result);
    }
    const QPointer<MediaPlayer> self(this);
    const std::uint64_t generation = m_observeGeneration;
    qsizetype index = 0;
    for (const auto& observation : kPolledObservations) {
        RawEvent event;
        event.id = MPV_EVENT_PROPERTY_CHANGE;
        event.userdata = observationId(m_observeGeneration, observation.kind);
        if (values.size() == std::size(kPolledObservations)) {
            event.value = values.at(index++);
        } else {
            // An mpv that answers expand-text otherwise: one read each.
            double value = 0;
            if (mpv_get_property(m_handle, observation.name, MPV_FORMAT_DOUBLE, &value) >= 0)
                event.value = value;
        }
        processProperty(event);
        if (!self || m_observeGeneration != generation)
            return;
    }
}

void MediaPlayer::leaveEndOfFile()
{
    m_eofReached = false;
    m_completed = false;
    m_endReported = false;
    observeProperties();
    refreshState();
}

void MediaPlayer::processEndFile(const RawEvent& event)
{
    const QPointer<MediaPlayer> self(this);
    if (event.entryId == m_activeEntry || isRequestedEntry(event.entryId)) {
        m_seekIssued = false;
        m_seekStall->stop();
        m_seekStalled = false;
        m_loaded = false;
        // The file of a later open loads on.
        if (isRequestedEntry(event.entryId))
            m_loading = false;
    }
    // The end of a file that a later open replaced is no news for the caller.
    if (isRequestedEntry(event.entryId)) {
        if (event.endReason == MPV_END_FILE_REASON_EOF) {
            // Kept open at its end, the last entry does not end: mpv went on
            // to the one set to follow, dropped after it had started it. That
            // one plays no further, and the position mpv reads is its own.
            if (m_nextEntry < 0) {
                command({QStringLiteral("stop")});
                if (!m_endReported && !reportEnd(false))
                    return;
            } else if (!m_endReported && !reportEnd(false)) {
                return;
            }
        } else if (event.endReason == MPV_END_FILE_REASON_ERROR) {
            endHandover();
            // mpv would go on to the file set to follow in the failed one's place.
            if (std::exchange(m_nextEntry, -1) >= 0)
                command({QStringLiteral("playlist-clear")});
            pump();   // the log lines that explain the failure
            m_pendingFailure = event.endError;
            if (m_awaitingFormatLine) {
                m_failureGrace->start();
            } else {
                reportFailure();
                if (!self)
                    return;
            }
        }
    }
    refreshState();
}

void MediaPlayer::reportFailure()
{
    m_failureGrace->stop();
    m_awaitingFormatLine = false;
    if (!m_pendingFailure)
        return;
    m_lastError = describeFailure(*std::exchange(m_pendingFailure, std::nullopt));
    Q_EMIT errorOccurred(m_lastError);
}

QString MediaPlayer::describeFailure(int mpvError) const
{
    QString text = QString::fromUtf8(mpv_error_string(mpvError));
    if (!m_recentProblems.isEmpty())
        text += QStringLiteral(": ") + m_recentProblems.join(QStringLiteral("; "));
    return text;
}

bool MediaPlayer::refreshState()
{
    const QPointer<MediaPlayer> self(this);
    const bool buffering = (m_loading && !m_handover) || m_handoverStalled
        || (m_loaded && (m_pausedForCache || m_seekStalled));
    if (buffering != m_buffering) {
        m_buffering = buffering;
        Q_EMIT bufferingChanged(buffering);
        if (!self)
            return false;
    }
    // A file opened in place of one that plays goes on playing through its
    // load (buffering says the wait), as the file set to follow does: the
    // ended file's end is no pause.
    const bool replacing = m_loading && m_playing && !m_paused;
    const bool playing = ((m_loaded || m_handover) && !m_paused && !m_eofReached) || replacing;
    if (playing != m_playing) {
        m_playing = playing;
        Q_EMIT playingChanged(playing);
        if (!self)
            return false;
    }
    updateOutputRelease();
    updateSteadyPolling();
    return true;
}

} // namespace velorune
