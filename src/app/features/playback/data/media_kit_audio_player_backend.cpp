#include "features/playback/data/media_kit_audio_player_backend.h"

#include "core/async/next_signal.h"
#include "core/diagnostics/diag_log.h"
#include "core/util/errors.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <mpv/client.h>

namespace velorune {

using namespace std::chrono;

namespace {

constexpr milliseconds kPositionStep{200};

// A failed call into libmpv, with mpv's own text.
class MediaBackendError final : public AppException {
public:
    explicit MediaBackendError(const MediaResult& result)
        : AppException(result.errorText.isEmpty() ? QStringLiteral("mpv error %1").arg(result.code) : result.errorText)
    {
    }
};

void check(const MediaResult& result)
{
    if (!result.ok())
        throw MediaBackendError(result);
}

// The Cookie header becomes cookies of the stream's host (with the port the
// URL names, as the stream library compares them): it sends a cookie only
// to the host it belongs to, so a stream redirected to another host or port
// does not carry the server's cookies (a header field would go along).
// The stream library's cookies know no scheme: an https stream redirected
// to plain http on the same host (and port) would carry them in the clear.
// So an https stream whose cookies carry more than the relay mode (the NAS
// token) follows no redirect at all, as the shared client follows none from
// https to http.
void scopeCookiesToHost(MediaOpenOptions& options, const QUrl& url)
{
    const QString host = url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
    QStringList lines;
    bool secret = false;
    for (qsizetype i = options.httpHeaders.size() - 1; i >= 0; --i) {
        if (options.httpHeaders.at(i).first.compare(QStringLiteral("Cookie"), Qt::CaseInsensitive) != 0)
            continue;
        const QStringList parts = options.httpHeaders.at(i).second.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            const QString cookie = part.trimmed();
            if (!cookie.contains(QLatin1Char('=')))
                continue;
            lines.append(cookie + QStringLiteral("; path=/; domain=") + host);
            secret = secret || cookie != QLatin1String("mode=relay");
        }
        options.httpHeaders.removeAt(i);
    }
    if (lines.isEmpty() || host.isEmpty())
        return;
    // A length-prefixed value, so the separators inside stay part of it.
    const QString text = lines.join(QLatin1Char('\n'));
    QString protocolOptions = QStringLiteral("cookies=%") + QString::number(text.toUtf8().size()) + QLatin1Char('%') + text;
    if (secret && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        protocolOptions += QStringLiteral(",max_redirects=0");
    options.fileOptions.append({QStringLiteral("stream-lavf-o"), protocolOptions});
}

} // namespace

MediaKitAudioPlayerBackend::MediaKitAudioPlayerBackend(std::unique_ptr<MediaPlayer> player, QObject* parent)
    : AudioPlayerBackend(parent)
    , m_player(std::move(player))
{
    MediaPlayer* p = m_player.get();
    connect(p, &MediaPlayer::playingChanged, this, &AudioPlayerBackend::playingChanged);
    connect(p, &MediaPlayer::bufferingChanged, this, &AudioPlayerBackend::bufferingChanged);
    connect(p, &MediaPlayer::completed, this, [this] { Q_EMIT completedChanged(true); });
    connect(p, &MediaPlayer::advancedToNext, this, [this] {
        m_pendingSeek.reset();
        m_lastPosition.reset();
        m_loading = true;
        Q_EMIT advancedToNext();
    });
    connect(p, &MediaPlayer::positionChanged, this, [this](milliseconds position) {
        applyPendingSeek();
        // libmpv reports every decoded block; a few ticks a second are
        // what the player shows and saves.
        // The first position above zero always goes on (playback began).
        if (m_lastPosition && *m_lastPosition > milliseconds(0) && position >= *m_lastPosition
            && position - *m_lastPosition < kPositionStep)
            return;
        m_lastPosition = position;
        Q_EMIT positionChanged(duration_cast<microseconds>(position));
    });
    connect(p, &MediaPlayer::durationChanged, this, [this](milliseconds length) {
        applyPendingSeek();
        Q_EMIT durationChanged(duration_cast<microseconds>(length));
    });
    connect(p, &MediaPlayer::bufferChanged, this,
            [this](milliseconds buffer) { Q_EMIT bufferChanged(duration_cast<microseconds>(buffer)); });
    connect(p, &MediaPlayer::errorOccurred, this, &AudioPlayerBackend::errorOccurred);
    connect(p, &MediaPlayer::audioBitrateChanged, this, &AudioPlayerBackend::audioBitrateChanged);
    // The audio parameters carry neither a codec name nor anything the
    // player would show instead of the track's own format and rate.
    connect(p, &MediaPlayer::audioParamsChanged, this, [this](const AudioParams&) {
        Q_EMIT audioCodecChanged(audioCodecCandidate(std::nullopt, std::nullopt));
        Q_EMIT audioSampleRateChanged(std::nullopt);
    });
    // Asked before the open that libmpv carries out once it runs.
    connect(p, &MediaPlayer::startFinished, this, [this](bool started) {
        const auto seekable = std::exchange(m_seekableAtStart, std::nullopt);
        if (!started || !seekable)
            return;
        try {
            setStreamSeekable(*seekable);
        } catch (const AppException& error) {
            DiagLog::warn(QStringLiteral("player"), QStringLiteral("backend_seekable_failed"),
                          {.fields = {{QStringLiteral("error"), error.message()}}});
        }
    });
}

MediaKitAudioPlayerBackend::~MediaKitAudioPlayerBackend() = default;

std::unique_ptr<MediaPlayer> MediaKitAudioPlayerBackend::createPlayer(const QString& audioOutput)
{
    MediaPlayerConfig config;
    config.audioOutput = audioOutput;
    return std::make_unique<MediaPlayer>(config);
}

QCoro::Task<void> MediaKitAudioPlayerBackend::open(QString url, bool play, std::optional<microseconds> start)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    DiagLog::diagnostic(QStringLiteral("player"), QStringLiteral("backend_open_start"),
                        {{QStringLiteral("scheme"), scheme},
                         {QStringLiteral("network"), scheme == QStringLiteral("http") || scheme == QStringLiteral("https")},
                         {QStringLiteral("has_query"), !parsed.query().isEmpty()}});
    try {
        MediaOpenOptions options = optionsFor(url);
        if (start)
            options.startPosition = duration_cast<milliseconds>(*start);
        options.play = play;
        m_pendingSeek.reset();
        m_loading = false;
        m_lastPosition.reset();
        const bool stopping = std::exchange(m_stopPending, false);
        const MediaResult opened = m_player->open(url, options);
        if (!opened.ok() && stopping)
            m_player->stop();   // nothing replaced the file: stop it after all
        check(opened);
        m_loading = true;
    } catch (...) {
        logOpenFailed(stopwatch.elapsed());
        throw;
    }
    // The first open waits for libmpv to start on its pool thread; what is
    // asked meanwhile follows the open in order. A failed start reaches the
    // controller through errorOccurred, as a failed load does.
    if (m_player->isStarting()) {
        const QPointer<MediaKitAudioPlayerBackend> self(this);
        NextSignal started;
        started.on(m_player.get(), &MediaPlayer::startFinished);
        co_await started;
        if (!self)
            co_return;
        if (m_player->hasFailedToStart()) {
            logOpenFailed(stopwatch.elapsed());
            co_return;
        }
    }
    DiagLog::diagnostic(QStringLiteral("player"), QStringLiteral("backend_open_complete"),
                        {{QStringLiteral("elapsed_ms"), stopwatch.elapsed()}});
    co_return;
}

void MediaKitAudioPlayerBackend::logOpenFailed(qint64 elapsedMs)
{
    DiagLog::warn(QStringLiteral("player"), QStringLiteral("backend_open_failed"),
                  {.fields = {{QStringLiteral("elapsed_ms"), elapsedMs},
                              {QStringLiteral("error_type"), QStringLiteral("MediaBackendError")}}});
}


MediaOpenOptions MediaKitAudioPlayerBackend::optionsFor(const QString& url) const
{
    MediaOpenOptions options;
    options.httpHeaders = m_headers.value_or(HttpHeaderList());
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"))
        scopeCookiesToHost(options, parsed);
    return options;
}

void MediaKitAudioPlayerBackend::prepareNext(std::optional<QString> url)
{
    // Without it the end is an end, and the next track opens as always.
    const MediaResult result = m_player->setNext(url.value_or(QString()), url ? optionsFor(*url) : MediaOpenOptions{});
    if (!result.ok())
        DiagLog::warn(QStringLiteral("player"), QStringLiteral("backend_prepare_next_failed"),
                      {.fields = {{QStringLiteral("error"), result.errorText}}});
}

bool MediaKitAudioPlayerBackend::endedSourceHadItsLength() const
{
    return m_player->endedWithDeclaredLength();
}

QCoro::Task<void> MediaKitAudioPlayerBackend::play()
{
    check(m_player->play());
    co_return;
}

QCoro::Task<void> MediaKitAudioPlayerBackend::pause()
{
    check(m_player->pause());
    co_return;
}

QCoro::Task<void> MediaKitAudioPlayerBackend::stop()
{
    m_loading = false;
    m_pendingSeek.reset();
    if (m_player->hasFailedToStart())
        check(m_player->stop());
    // Carried out when control returns to the event loop, unless an open
    // replaces the file first.
    if (!m_stopPending) {
        m_stopPending = true;
        QTimer::singleShot(0, this, [this] { finishPendingStop(); });
    }
    co_return;
}

void MediaKitAudioPlayerBackend::finishPendingStop()
{
    if (std::exchange(m_stopPending, false))
        m_player->stop();
}

QCoro::Task<void> MediaKitAudioPlayerBackend::seek(microseconds position)
{
    m_lastPosition.reset();
    const MediaResult result = m_player->seek(duration_cast<milliseconds>(position));
    if (!result.ok() && m_loading) {
        m_pendingSeek = duration_cast<milliseconds>(position);
        co_return;
    }
    check(result);
    co_return;
}

void MediaKitAudioPlayerBackend::applyPendingSeek()
{
    m_loading = false;
    if (const auto target = std::exchange(m_pendingSeek, std::nullopt))
        m_player->seek(*target);
}

void MediaKitAudioPlayerBackend::setVolume(double volume)
{
    check(m_player->setVolume(volume));
}

void MediaKitAudioPlayerBackend::setHttpHeaders(const HttpHeaderList& headers)
{
    if (headers.isEmpty())
        m_headers.reset();
    else
        m_headers = headers;
    // Sent as a list, so a comma inside a value stays; failures are ignored
    // (the stored headers still go with the next open).
    m_player->setHttpHeaders(headers);
}

void MediaKitAudioPlayerBackend::setStreamSeekable(bool seekable)
{
    // libmpv takes only yes or no here: "auto" is refused as a bad value.
    // A refused "auto" falls back to "no", mpv's default, under which the
    // stream's own seekability decides. Every open sets it, so the refusal
    // and the value in force are remembered rather than asked again.
    const auto missing = [](const MediaResult& result) {
        return result.code == MPV_ERROR_PROPERTY_NOT_FOUND || result.code == MPV_ERROR_OPTION_NOT_FOUND;
    };
    // Before libmpv runs its answer is not known: set once it starts.
    if (!m_player->isStarted() && !m_player->hasFailedToStart()) {
        m_seekableAtStart = seekable;
        m_player->startInBackground();
        return;
    }
    const bool tryAuto = seekable && !m_autoSeekableRefused;
    QString value = tryAuto ? QStringLiteral("auto") : QStringLiteral("no");
    if (m_forceSeekable == value)
        return;
    MediaResult result = m_player->setMpvProperty(QStringLiteral("force-seekable"), value);
    if (tryAuto && !result.ok() && !missing(result)) {
        m_autoSeekableRefused = true;
        value = QStringLiteral("no");
        if (m_forceSeekable == value)
            return;
        result = m_player->setMpvProperty(QStringLiteral("force-seekable"), value);
    }
    if (result.ok()) {
        m_forceSeekable = value;
        return;
    }
    m_forceSeekable.reset();
    if (!missing(result))
        throw MediaBackendError(result);
}

void MediaKitAudioPlayerBackend::dispose()
{
    if (m_player)
        m_player->stop();
}

QString MediaKitAudioPlayerBackend::headerFieldsText(const HttpHeaderList& headers)
{
    QStringList entries;
    for (const auto& [name, value] : headers)
        entries.append(name + QStringLiteral(": ") + value);
    return entries.join(QLatin1Char(','));
}

std::optional<QString> MediaKitAudioPlayerBackend::audioCodecCandidate(const std::optional<QString>& first,
                                                                       const std::optional<QString>& second)
{
    for (const auto* candidate : {&first, &second}) {
        if (!*candidate)
            continue;
        const QString text = (*candidate)->trimmed();
        const QString lower = text.toLower();
        if (text.isEmpty() || lower == QStringLiteral("unknown") || lower == QStringLiteral("none"))
            continue;
        return text;
    }
    return std::nullopt;
}

} // namespace velorune
