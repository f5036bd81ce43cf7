/*
 * Runs one audiobook player: a command publishes the new state, then drives the backend through a
 * queue of steps. open and seekChapter both choose a stream address, hand it to openStream and
 * turn an exception into applyFailure. Long steps carry an operation and a generation number and
 * give up after a wait when a newer step has begun or the player is gone. Progress and listened
 * time leave through functions in deps, taken from the container or passed to the constructor.
 * build connects the backend's signals and must come first; dispose hands over the last report.
 */
#include "features/audiobooks/application/audiobook_player_controller.h"

#include "core/async/detached.h"
#include "core/async/timeout.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/diagnostics/redact.h"
#include "core/network/api_path_segment.h"
#include "core/network/media_access_token.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "features/audiobooks/application/audiobook_account.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_outbox.h"
#include "features/audiobooks/application/audiobook_player_controller_impl.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/domain/audiobook_chapter_track.h"
#include "features/audiobooks/domain/audiobook_skip_rules.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/audio_player_backend.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace velorune {

QCoro::Task<QList<AudiobookProgressReport>> audiobookUnsentReports(std::shared_ptr<AudiobookOutboxStore> store)
{
    auto reading = AudiobookOutbox::unsentPlacesIn(std::move(store));
    const QList<AudiobookOutboxEntry> entries = co_await reading;
    QList<AudiobookProgressReport> places;
    for (const AudiobookOutboxEntry& entry : entries)
        places.append({entry.bookId, entry.trackId, entry.positionMs, entry.durationMs, entry.madeAt, entry.earlierPlaces()});
    co_return places;
}

QCoro::Task<QList<AudiobookPlace>> audiobookReportedPlaces(std::shared_ptr<AudiobookOutboxStore> store, QString bookId)
{
    if (!store)
        co_return QList<AudiobookPlace>{};
    auto reading = store->reportedPlaces(std::move(bookId));
    co_return co_await reading;
}

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// An opening or seek stays this far before the chapter's end.
constexpr qint64 kEndMarginMs = 250;

const QString kOldServerMessage = QStringLiteral("服务端版本过旧，无法使用快速跳转，请先升级服务端");

// Drops the fraction toward zero: 1999 microseconds give 1 ms.
qint64 wholeMs(microseconds value)
{
    return std::chrono::duration_cast<milliseconds>(value).count();
}

} // namespace

// The pointer is thrown again to reach the text by exception type. The result goes into the
// message published in the state, so all three branches pass through the redaction at the end.
QString audiobookFailureText(const std::exception_ptr& error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        text = e.message();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("未知错误");
    }
    // mpv's and the client's texts can quote the stream address.
    return redactSecrets(text);
}

// ---- outputs --------------------------------------------------------------

bool AudiobookPlayerOutputs::isExternalOutputActive() const
{
    return false;
}

QCoro::Task<void> AudiobookPlayerOutputs::handOver(AudiobookPlaybackState)
{
    co_return;
}

QCoro::Task<void> AudiobookPlayerOutputs::resume(AudiobookPlaybackState)
{
    co_return;
}

QCoro::Task<void> AudiobookPlayerOutputs::command(QString)
{
    co_return;
}

QCoro::Task<void> AudiobookPlayerOutputs::release()
{
    if (isExternalOutputActive()) {
        auto stopping = command(QStringLiteral("stop"));
        co_await stopping;
    }
}

void AudiobookPlayerOutputs::noteHandedOver(const AudiobookPlaybackState&) {}

void AudiobookPlayerOutputs::forgetHandedOver() {}

QCoro::Task<void> AudiobookPlayerOutputs::seek(microseconds)
{
    co_return;
}

// ---- construction ---------------------------------------------------------

AudiobookPlayerController::AudiobookPlayerController()
    : d(std::make_shared<Impl>(this))
{
}

AudiobookPlayerController::AudiobookPlayerController(AudiobookPlayerDependencies dependencies)
    : d(std::make_shared<Impl>(this))
{
    // Marking the player as bound makes build() keep these dependencies instead of taking its own
    // from the container.
    d->deps = std::move(dependencies);
    d->bound = true;
}

AudiobookPlayerController::~AudiobookPlayerController()
{
    *d->alive = false;
    // The alive flag is already false here, so coroutines and timers that share it stop at their
    // next check, and the guards and signal connections can go without calling back into a player
    // being destroyed.
    d->cancelAllGuards();
    d->subscriptions.reset();
}

// Tells three cases apart. A container player that was disposed gets a fresh Impl and is bound
// anew; one whose subscriptions exist returns its state untouched; otherwise this is the first
// build, which binds the dependencies, connects the backend and loads the default rules.
AudiobookPlaybackState AudiobookPlayerController::build()
{
    if (d->disposed && d->fromContainer) {
        // Another account: the old player has gone with its last report for
        // its own account; this one starts empty with a backend of its own.
        d = std::make_shared<Impl>(this);
    }
    if (d->subscriptions)
        return d->current; // a rebuild keeps the player as it is
    const bool fromContainer = !d->bound;
    if (fromContainer) {
        d->fromContainer = true;
        d->bindFromContainer();
        d->bound = true;
        // Makes a change of account run build() again, which then finds the old Impl disposed and
        // replaces it.
        ref().watch(audiobookAccountProvider);
    }
    if (!d->deps.outputs) {
        d->deps.outputs = d->deps.containerOutputs ? containerAudiobookOutputs(ref())
                                                   : std::make_shared<AudiobookPlayerOutputs>();
        if (d->deps.containerOutputs)
            d->listenToOutputConfigurations();
    }
    if (!d->deps.scheduler)
        d->deps.scheduler = std::make_shared<SystemSleepTimerScheduler>();
    d->current = {};
    d->subscribe();
    d->loadDefaultRules();
    const std::weak_ptr<Impl> weak = d;
    ref().onDispose([weak] {
        if (const auto impl = weak.lock())
            impl->q->dispose();
    });
    if (fromContainer)
        d->followContainer();
    return d->current;
}

// The stored volume and the outputs' configurations are followed from their
// next change on; the stored volume and the most recent book come on the
// next turn of the event loop, once the first state is published.
void AudiobookPlayerController::Impl::followContainer()
{
    const Ref ref = q->ref();
    const std::weak_ptr<Impl> weak = q->d;
    current.volume = std::clamp(ref.read(audiobookVolumeProvider), 0.0, 100.0);
    ref.listen(audiobookVolumeProvider, [weak](const double*, const double& volume) {
        if (const auto impl = weak.lock())
            runDetached(impl->q->applyVolume(volume), QStringLiteral("audiobook volume"));
    });
    // Audiobook mode left otherwise than by the switch (a sign-out, the
    // server no longer offering audiobooks): the book stops with its progress.
    ref.listen(effectivePlayerModeProvider, [weak](const PlayerMode* previous, const PlayerMode& next) {
        const auto impl = weak.lock();
        if (impl && previous && *previous == PlayerMode::audiobook && next != PlayerMode::audiobook
            && impl->current.isPlaying)
            runDetached(impl->q->pause(), QStringLiteral("audiobook pause"));
    });
    // The most recent book is asked for only from a server that offers
    // audiobooks to the account signed in: at once when it does, else once
    // it says so.
    ref.listen(audiobookModeAvailableProvider, [weak](const bool*, const bool& available) {
        const auto impl = weak.lock();
        if (impl && available)
            runDetached(impl->q->restoreLastProgress(), QStringLiteral("audiobook restore"));
    });
    // The subscriptions object is the context of the queued call, so the call is dropped when
    // dispose() resets it first. The checks inside cover an Impl that was replaced, disposed or
    // left without its container by then.
    QMetaObject::invokeMethod(
        subscriptions.get(),
        [weak, ref] {
            const auto impl = weak.lock();
            if (!impl || impl->disposed || !ref.mounted())
                return;
            runDetached(impl->q->applyVolume(ref.read(audiobookVolumeProvider)), QStringLiteral("audiobook volume"));
            if (ref.read(audiobookModeAvailableProvider))
                runDetached(impl->q->restoreLastProgress(), QStringLiteral("audiobook restore"));
        },
        Qt::QueuedConnection);
}

SleepTimerScheduler& AudiobookPlayerController::Impl::scheduler()
{
    if (!deps.scheduler)
        deps.scheduler = std::make_shared<SystemSleepTimerScheduler>();
    return *deps.scheduler;
}

void AudiobookPlayerController::Impl::arm(Guard& guard, milliseconds delay, std::function<void()> fire)
{
    // A guard holds one timer, so arming cancels the one before. The timer shares the alive flag,
    // which lets a late firing see that the player has gone; fire may therefore use the Impl
    // without checking the flag itself.
    guard.cancel();
    guard.task = scheduler().schedule(delay, [alive = alive, fire = std::move(fire)] {
        if (*alive)
            fire();
    });
}

void AudiobookPlayerController::Impl::subscribe()
{
    // The connections below use this object as their context, so resetting it ends them together.
    // It is made even without a backend because build() reads it as the mark of a player already
    // set up.
    subscriptions = std::make_unique<QObject>();
    AudioPlayerBackend* backend = deps.backend.get();
    if (!backend)
        return;
    // The backend of this player sends no header fields: the token in the
    // stream address is its only credential.
    backend->setHttpHeaders({});
    QObject* context = subscriptions.get();
    QObject::connect(backend, &AudioPlayerBackend::positionChanged, context, [this](microseconds p) { onPosition(p); });
    QObject::connect(backend, &AudioPlayerBackend::durationChanged, context, [this](microseconds v) { onDuration(v); });
    QObject::connect(backend, &AudioPlayerBackend::playingChanged, context, [this](bool v) { onPlaying(v); });
    QObject::connect(backend, &AudioPlayerBackend::bufferingChanged, context, [this](bool v) { onBuffering(v); });
    QObject::connect(backend, &AudioPlayerBackend::completedChanged, context, [this](bool v) { onCompleted(v); });
    QObject::connect(backend, &AudioPlayerBackend::errorOccurred, context, [this](const QString& m) { onError(m); });
    QObject::connect(backend, &AudioPlayerBackend::bufferChanged, context, [this](microseconds v) { onBuffer(v); });
    QObject::connect(backend, &AudioPlayerBackend::audioBitrateChanged, context,
                     [this](std::optional<double> v) { onBitrate(v); });
    QObject::connect(backend, &AudioPlayerBackend::audioCodecChanged, context,
                     [this](std::optional<QString> v) { onCodec(std::move(v)); });
    QObject::connect(backend, &AudioPlayerBackend::audioSampleRateChanged, context,
                     [this](std::optional<qint64> v) { onSampleRate(v); });
}

void AudiobookPlayerController::Impl::loadDefaultRules()
{
    if (!deps.preferences)
        return;
    try {
        // Missing, empty, unreadable or non-object text leaves the player without default rules
        // and does not keep it from starting.
        const std::optional<QString> text = deps.preferences->getString(defaultRulesKey);
        if (!text || text->isEmpty())
            return;
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
        if (!document.isObject())
            return;
        defaultRules = BookPlaybackRules::fromJson(document.object());
    } catch (...) {
        defaultRules.reset();
    }
}

QString AudiobookPlayerController::defaultRulesText(const BookPlaybackRules& rules)
{
    // Both sets of keys are written from the same rules. The seconds are whole, cut toward zero
    // and not below 0, while the millisecond keys keep the exact value: 12500 gives introSeconds
    // 12 and intro_skip_ms 12500, and 800 gives 0 and 800.
    return OrderedJsonObject{
        {QStringLiteral("introSeconds"), std::max<qint64>(rules.introSkipMs / 1000, 0)},
        {QStringLiteral("outroSeconds"), std::max<qint64>(rules.outroSkipMs / 1000, 0)},
        {QStringLiteral("keepFirstIntro"), rules.keepFirstIntro},
        {QStringLiteral("intro_skip_ms"), rules.introSkipMs},
        {QStringLiteral("outro_skip_ms"), rules.outroSkipMs},
        {QStringLiteral("keep_first_intro"), rules.keepFirstIntro},
    }
        .toCompactJson();
}

void AudiobookPlayerController::Impl::bindFromContainer()
{
    const Ref ref = q->ref();
    // The service is looked up at the time of the call, not now. The function may be called after
    // the container has gone, so mounted() is asked first and the caller gets null.
    deps.api = [ref]() -> std::shared_ptr<AudiobookApi> {
        if (!ref.mounted())
            return nullptr;
        return ref.read(audiobookApiProvider);
    };
    auto backend = std::make_shared<MediaKitAudioPlayerBackend>(
        MediaKitAudioPlayerBackend::createPlayer(ref.read(playerAudioOutputProvider)));
    // A QPointer turns null when the player object is deleted, so a rate change that comes after
    // that does nothing.
    const QPointer<MediaPlayer> player = backend->player();
    deps.backend = backend;
    deps.applyRate = [player](double rate) -> QCoro::Task<void> {
        if (player)
            player->setRate(rate);
        co_return;
    };
    // This player reports to the account it was made for, also when it is
    // disposed after another account signed in or the container has gone.
    // Taken once an account's store can be had (the server's configuration
    // may still be loading now).
    const std::shared_ptr<AudiobookOutbox> outbox = ref.read(audiobookOutboxProvider);
    // The functions below share this one slot. Once filled it is not replaced, which ties later
    // reports to the first account found; an empty slot is tried again at each use.
    const auto pinned = std::make_shared<std::shared_ptr<AudiobookOutboxStore>>();
    const auto store = [outbox, pinned] {
        if (!*pinned) {
            try {
                *pinned = outbox->currentStore();
            } catch (const StateError&) {
                // the container is gone: nobody to report for
            }
        }
        return *pinned;
    };
    store();
    deps.reportProgress = [outbox, store](AudiobookProgressReport report) {
        return outbox->addTo(store(), AudiobookOutboxEntry::progress(report.bookId, report.trackId, report.positionMs,
                                                                     report.durationMs,
                                                                     report.madeAt.value_or(Instant::now())));
    };
    deps.recordListening = [outbox, store](AudiobookListeningEvent event) {
        return outbox->addTo(store(), AudiobookOutboxEntry::listening(std::move(event)));
    };
    deps.unsentProgress = [store] { return audiobookUnsentReports(store()); };
    deps.reportedPlaces = [store](QString bookId) { return audiobookReportedPlaces(store(), std::move(bookId)); };
    deps.preferences = ref.read(sharedPreferencesProvider);
    // Asked for each stream address, so a server address changed meanwhile is used by the next
    // opening. A configuration that is not loaded or cannot be read falls back to the default
    // server.
    deps.resolveBaseUrl = [ref] {
        if (ref.mounted()) {
            try {
                const AsyncValue<ServerConfig> config = ref.read(serverConfigControllerProvider);
                if (const ServerConfig* value = config.value())
                    return value->baseUrl;
            } catch (...) {
            }
        }
        return resolveDefaultServerUrl();
    };
    // This lambda is no coroutine itself, so once the container has gone it hands back a finished
    // task made by a small coroutine without captures.
    deps.persistVolume = [ref](double volume) -> QCoro::Task<void> {
        if (!ref.mounted())
            return []() -> QCoro::Task<void> { co_return; }();
        return ref.read(playerPreferencesProvider.notifier())->setAudiobookVolume(volume);
    };
    deps.containerOutputs = true;
    deps.pauseMusicPlayer = [ref]() -> QCoro::Task<void> {
        if (!ref.mounted())
            return []() -> QCoro::Task<void> { co_return; }();
        return ref.read(playerControllerProvider.notifier())->pause();
    };
}

// ---- opening ----------------------------------------------------------------

std::pair<qint64, qint64> AudiobookPlayerController::Impl::effectiveSkips(const AudiobookDetail& detail, int index,
                                                                         const BookPlaybackRules& rules) const
{
    // Each calculation is given the chapter's length and the other skip as configured, not the
    // other's result, so the order of the two calls does not matter. keepFirstIntro goes into the
    // intro alone, the chapter count into the outro alone.
    const qint64 length = detail.chapterDurationMsAt(index);
    const qint64 intro =
        calculateEffectiveSkipIntro(length, index, rules.introSkipMs, rules.keepFirstIntro, rules.outroSkipMs);
    const qint64 outro =
        calculateEffectiveSkipOutro(length, index, rules.introSkipMs, rules.outroSkipMs, detail.chapters.size());
    return {intro, outro};
}

QCoro::Task<void> AudiobookPlayerController::open(AudiobookDetail detail, int chapterIndex,
                                                  std::optional<qint64> absolutePositionMs, bool autoplay)
{
    // The coroutine holds this Impl itself, since build() may put another one in d during a wait.
    // The alive flag is a separate check: it turns false with the controller even though the Impl
    // is still held here.
    const auto impl = d;
    const auto alive = impl->alive;
    if (detail.chapters.isEmpty() || impl->disposed)
        co_return;
    ++impl->openInFlight;
    ++impl->userActionSerial;
    const auto ended = qScopeGuard([impl] { --impl->openInFlight; });
    // Both numbers move on, so a step of an earlier opening or seek finds itself stale after its
    // next wait.
    const Impl::Step s{++impl->operationId, ++impl->currentGeneration};
    impl->pendingRestoreOpen = false;
    impl->reopenOnPlay = false;
    impl->pausedAtChapterEnd = false;
    impl->cancelBackendError();
    // Pauses are counted and not read from isPlaying: the count shows a pause pressed during the
    // wait for the rules even when nothing was playing before.
    const int pauses = impl->pauseSerial;

    // A mark at the same time as the next chapter holds nothing: that one opens.
    const int i = int(detail.playableChapterFrom(std::clamp(chapterIndex, 0, int(detail.chapters.size()) - 1), 1));
    const AudiobookChapter chapter = detail.chapters.at(i);
    {
        // Time heard so far belongs to the chapter it was heard in; another
        // book keeps the place it was left at.
        const AudiobookPlaybackState before = impl->current;
        if (before.currentChapter()
            && (before.detail->book.id != detail.book.id || before.chapterIndex != i))
            runDetached(impl->flushListening(), QStringLiteral("audiobook listening"));
        if (before.currentChapter() && before.detail->book.id != detail.book.id)
            runDetached(impl->reportProgressOf(before), QStringLiteral("audiobook progress"));
    }
    // These are places in the media file, where a chapter may begin later than zero. A chapter
    // from 60000 to 90000 gets the upper limit 89750. Without a usable end the chapter's own
    // duration serves, and with neither there is no limit.
    const qint64 start = detail.mediaStartMsAt(i);
    const qint64 end = detail.mediaEndMsAt(i);
    std::optional<qint64> upper;
    if (start < end)
        upper = end - kEndMarginMs;
    else if (chapter.durationMs >= 1)
        upper = std::max(start, chapter.durationMs - kEndMarginMs);

    // The rules are kept for the current book, so moving between its chapters does not ask the
    // server again once it has given them. A failed request does not stop the opening, which goes
    // on without the book's own rules.
    if (!impl->bookRules || impl->bookRules->bookId != detail.book.id) {
        if (const auto api = impl->api()) {
            try {
                auto fetching = api->playbackRules(detail.book.id);
                std::optional<BookPlaybackRules> answer = co_await fetching;
                if (!*alive)
                    co_return;
                impl->bookRules = std::move(answer);
            } catch (...) {
                if (!*alive)
                    co_return;
            }
            // A newer open, seek, restore or failure came meanwhile.
            if (impl->stale(s))
                co_return;
        }
    }
    // After a failed request bookRules may still hold another book's rules, so the id is compared
    // before they are applied.
    const std::optional<BookPlaybackRules> bookRules =
        impl->bookRules && impl->bookRules->bookId == detail.book.id ? impl->bookRules : std::nullopt;
    const BookPlaybackRules rules = resolveAudiobookSkipRules(detail.book, impl->defaultRules, bookRules);
    const auto [intro, outro] = impl->effectiveSkips(detail, i, rules);

    // An explicit position wins over the intro skip, so a resume is not pushed forward. Without
    // one, start 60000 and an intro of 15000 give 75000.
    qint64 startPosition = start;
    if (absolutePositionMs)
        startPosition = *absolutePositionMs;
    else if (intro >= 1)
        startPosition = start + intro;
    // std::clamp needs a lower bound that is not above the upper one, which a segment under 250 ms
    // would break: from 60000 to 60100 the limit is 59850, and the chapter opens at 60000. In a
    // chapter from 60000 to 90000 a wish of 95000 becomes 89750.
    qint64 p = std::max(start, startPosition);
    // A segment shorter than the margin opens at its start.
    if (upper)
        p = *upper < start ? start : std::clamp(startPosition, start, *upper);
    // The notice tells the seconds actually passed over: none when the
    // chapter's end cut the skip to nothing or it is under half a second
    // ("skipped 0 s" offered to replay nothing).
    std::optional<qint64> notice;
    // Counted from the place reached and not from the rule: an intro that the limit cut to 400 ms
    // rounds to 0 and gives no notice, one cut to 600 ms gives 1.
    if (!absolutePositionMs && intro >= 1 && std::llround(double(p - start) / 1000.0) >= 1)
        notice = std::llround(double(p - start) / 1000.0);

    // What belonged to the chapter before is reset after the last check for a newer step, so an
    // opening that gave up above leaves these values to the one that replaced it.
    impl->outroSkipSuspended = false;
    impl->cancelAllGuards();
    impl->streamRetries = 0;
    impl->retryPositionMs.reset();
    impl->lastListenTick.reset();
    impl->progressBucket = -1;
    impl->leftChapterStart = false;
    impl->advanceRequested = false;
    impl->furthestPositionMs = p;
    // A pause pressed while the rules were asked for wins.
    const bool play = autoplay && impl->pauseSerial == pauses;

    // Starts from the current state, so volume and rate carry over. It is published before the
    // music player and the stream are waited for: the new chapter shows as loading at once, and a
    // pause() meanwhile works on this state.
    AudiobookPlaybackState next = impl->current;
    next.detail = detail;
    next.chapterIndex = i;
    next.position = milliseconds(p);
    next.actualPosition = milliseconds(p);
    next.duration = milliseconds(chapter.durationMs);
    next.buffer = microseconds(0);
    next.isPlaying = play;
    next.isLoading = true;
    next.isBuffering = true;
    next.isSeeking = true;
    next.audioFormat = chapter.extension;
    if (chapter.sampleRateHz)
        next.sampleRateHz = chapter.sampleRateHz;
    next.isTranscoding = false;
    next.bitrateKbps.reset();
    next.generation = s.generation;
    next.error.reset();
    next.playbackRules = bookRules;
    next.effectiveIntroSkipMs = intro;
    next.effectiveOutroSkipMs = outro;
    next.skippedIntroSeconds = notice;
    impl->set(std::move(next));

    std::optional<QString> failure;
    try {
        if (impl->deps.pauseMusicPlayer) {
            auto pausing = impl->deps.pauseMusicPlayer();
            co_await pausing;
            if (!*alive || impl->stale(s))
                co_return;
        }
        auto selecting = impl->selectStream(chapter.trackId, p, chapter.isStrm());
        const AudiobookStreamSelection selection = co_await selecting;
        if (!*alive || impl->stale(s))
            co_return;
        auto opening = impl->openStream(selection, play, s, p);
        co_await opening;
    } catch (...) {
        // The text is kept and dealt with below, because a coroutine cannot wait inside a catch
        // block. play() and seekChapter() do the same.
        failure = audiobookFailureText(std::current_exception());
    }
    // A failure of an outdated step is dropped: applying it would stop the stream of the newer
    // one.
    if (failure && *alive && !impl->stale(s)) {
        auto failing = impl->applyFailure(QStringLiteral("无法播放当前章节：") + *failure);
        co_await failing;
    }
}

QCoro::Task<bool> AudiobookPlayerController::Impl::supportsSeekStream()
{
    // A remembered yes saves the request. A failed status call counts as no, and the answer is
    // stored only while the controller still exists.
    if (seekStreamSupported)
        co_return true;
    const auto client = api();
    if (!client)
        co_return false;
    const auto token = alive;
    bool supported = false;
    try {
        auto asking = client->status();
        supported = (co_await asking).seekStream;
    } catch (...) {
        supported = false;
    }
    if (*token)
        seekStreamSupported = supported;
    co_return supported;
}

// Makes the stream address. A start of 0 adds no start or transcode parameters and gives origin 0;
// a startMs of 75000 adds start_ms=75000, transcode=aac and bitrate=128k and gives origin 75000. A
// place further in is reached through the address and not by a seek in the backend, so a server
// without that support ends in an exception and not in a stream that begins at 0.
QCoro::Task<AudiobookStreamSelection> AudiobookPlayerController::Impl::selectStream(QString trackId, qint64 startMs,
                                                                                   bool strm)
{
    QString base = deps.resolveBaseUrl ? deps.resolveBaseUrl() : QString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The counter goes up with each request, so opening the same place twice gives two different
    // addresses.
    const QString nonce = QString::number(++seekNonce);
    const QString path = base + QStringLiteral("/api/v1/tracks/") + apiPathSegment(trackId) + QStringLiteral("/stream");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("seek_nonce"), nonce);
    if (startMs > 0) {
        const auto token = alive;
        auto asking = supportsSeekStream();
        const bool supported = co_await asking;
        if (!*token)
            throw StateError(kOldServerMessage);
        if (!supported)
            throw StateError(kOldServerMessage);
        query.addQueryItem(QStringLiteral("start_ms"), QString::number(startMs));
        query.addQueryItem(QStringLiteral("transcode"), QStringLiteral("aac"));
        query.addQueryItem(QStringLiteral("bitrate"), QStringLiteral("128k"));
    }
    if (strm)
        query.addQueryItem(QStringLiteral("proxy"), QStringLiteral("1"));
    QUrl url(path);
    url.setQuery(query);
    // The token is added last, since setQuery replaces the whole query and would remove it.
    url = appendMediaAccessToken(url);
    co_return AudiobookStreamSelection{url.toString(QUrl::FullyEncoded), startMs > 0 ? startMs : 0};
}

// Steps go through one queue, so that a stop, an open and a pause do not mix in the backend. A
// step may wait here for a while, which is why the queued lambdas check at their start whether
// they are still wanted.
QCoro::Task<void> AudiobookPlayerController::Impl::onBackendQueue(std::function<QCoro::Task<void>()> work)
{
    return backendQueue.enqueue(std::move(work));
}

QCoro::Task<void> AudiobookPlayerController::Impl::openStream(AudiobookStreamSelection selection, bool autoplay,
                                                              Step s, qint64 p)
{
    const auto token = alive;
    const auto backend = deps.backend;
    Impl* self = this;
    auto stepping = onBackendQueue([self, token, backend, selection, autoplay, s, p]() -> QCoro::Task<void> {
        if (!*token || self->stale(s) || !backend)
            co_return;
        auto stopping = backend->stop();
        co_await stopping;
        if (!*token || self->stale(s))
            co_return;
        // pause() clears isPlaying without making the step stale, so a chapter that is still
        // loading goes on loading but opens paused.
        const bool play = autoplay && self->current.isPlaying;
        // The new origin is set after the old stream has stopped, so that the old stream's
        // positions are not counted from it.
        self->streamOriginMs = selection.absolutePositionMs;
        // Read from the address itself, where selectStream puts the parameter for starts past
        // zero. The stream is marked seekable when it is neither transcoded nor a strm chapter.
        const bool transcoded = QUrlQuery(QUrl(selection.url)).hasQueryItem(QStringLiteral("transcode"));
        const AudiobookPlaybackState current = self->current;
        const AudiobookChapter* chapter = current.currentChapter();
        if (!transcoded && !(chapter && chapter->isStrm()))
            backend->setStreamSeekable(true);
        AudiobookPlaybackState::Changes changes;
        changes.isTranscoding = transcoded;
        // The sample rate in the state describes the chapter's file and not the transcoded stream,
        // so it is cleared.
        if (transcoded)
            changes.clearSampleRate = true;
        self->publish(changes);
        // Rate and volume are given before the open, so the first sound already has them. The
        // local volume is 0 while an external output plays the book.
        if (self->deps.applyRate) {
            auto rating = self->deps.applyRate(self->current.rate);
            co_await rating;
            if (!*token || self->stale(s))
                co_return;
        }
        backend->setVolume(self->outputActive() ? 0.0 : self->current.volume);
        // Armed before the open so that it also covers the first positions the new stream reports.
        self->armPositionGuard(p, s.operation, play);
        auto opening = backend->open(selection.url, play, std::nullopt);
        co_await opening;
        if (!*token || self->stale(s))
            co_return;
        self->publish({.isLoading = false});
        if (play) {
            self->armStartGuard(s, p);
            if (self->outputActive())
                runDetached(self->deps.outputs->handOver(self->current), QStringLiteral("audiobook output"));
        }
    });
    co_await stepping;
}

QCoro::Task<void> AudiobookPlayerController::Impl::applyFailure(QString message)
{
    // One failure at a time: a second one that comes while the backend is being stopped is
    // ignored.
    if (failing || disposed)
        co_return;
    const auto token = alive;
    failing = true;
    const int o = ++operationId;
    const Step s{o, currentGeneration};
    // Kept before the stop, as a stopping backend may report other positions; the listener's place
    // is put back below.
    const microseconds position = current.position;
    cancelAllGuards();
    const auto backend = deps.backend;
    Impl* self = this;
    try {
        auto stopping = onBackendQueue([self, token, backend, s]() -> QCoro::Task<void> {
            if (!*token || self->stale(s) || !backend)
                co_return;
            // A stop that does not come back is waited for no longer than 2 s, so the message
            // appears all the same.
            auto bounded = withTimeout([backend] { return backend->stop(); }, milliseconds(2000));
            co_await bounded;
        });
        co_await stopping;
    } catch (...) {
    }
    if (!*token)
        co_return;
    // An opening or seek begun during the stop has raised the number, and its state must not be
    // overwritten by this message.
    if (!disposed && operationId == o) {
        AudiobookPlaybackState::Changes changes;
        changes.position = position;
        changes.actualPosition = position;
        changes.isPlaying = false;
        changes.isLoading = false;
        changes.isBuffering = false;
        changes.isSeeking = false;
        changes.error = message;
        publish(changes);
        // The stream is gone: play opens the chapter again here.
        reopenOnPlay = true;
    }
    failing = false;
}

void AudiobookPlayerController::Impl::applyFailureDetached(const QString& message)
{
    runDetached(applyFailure(message), QStringLiteral("audiobook failure"));
}

// ---- transport ------------------------------------------------------------

QCoro::Task<void> AudiobookPlayerController::play()
{
    // Three ways lead on: the chapter is opened anew when no stream stands behind the state,
    // another opening follows when the chapter has ended, and otherwise the backend resumes the
    // stream it has. A call while a chapter is loading changes nothing.
    const auto impl = d;
    const auto alive = impl->alive;
    const AudiobookPlaybackState s = impl->current;
    if (impl->disposed || !s.currentChapter() || s.isLoading)
        co_return;
    ++impl->userActionSerial;
    if (impl->pendingRestoreOpen || impl->reopenOnPlay) {
        // Nothing is open behind the state: the chapter opens where it stands.
        impl->pendingRestoreOpen = false;
        // The position is passed as an explicit one, so no intro is skipped on the way back.
        auto opening = open(*s.detail, s.chapterIndex, wholeMs(s.position), true);
        co_await opening;
        co_return;
    }
    if (impl->pausedAtChapterEnd && impl->advanceRequested) {
        // The chapter has ended: the next one from its start, or the last
        // one again.
        const int count = int(s.detail->chapters.size());
        // With 12 chapters, index 4 goes to 5, while index 11 has no successor and starts again.
        // No position is given, so the intro skip applies.
        const int index = s.chapterIndex + 1 < count ? s.chapterIndex + 1 : s.chapterIndex;
        auto opening = open(*s.detail, index, std::nullopt, true);
        co_await opening;
        co_return;
    }
    impl->pauseConfirm.cancel();
    impl->cancelBackendError();
    impl->publish({.isPlaying = true, .clearError = true});
    // Takes the current numbers without raising them: resuming does not end other steps, but an
    // opening or seek begun later ends this one.
    const Impl::Step step = impl->step();
    std::optional<QString> failure;
    try {
        if (impl->deps.pauseMusicPlayer) {
            auto pausing = impl->deps.pauseMusicPlayer();
            co_await pausing;
            if (!*alive)
                co_return;
        }
        const auto backend = impl->deps.backend;
        if (impl->outputActive()) {
            // The external output makes the sound, so the local player is muted before it resumes
            // beside it.
            if (backend)
                backend->setVolume(0);
            auto sending = impl->deps.outputs->resume(impl->current);
            co_await sending;
            if (!*alive)
                co_return;
        }
        Impl* self = impl.get();
        auto playing = impl->onBackendQueue([self, alive, backend, step]() -> QCoro::Task<void> {
            if (!*alive || self->stale(step) || !backend)
                co_return;
            auto resuming = backend->play();
            co_await resuming;
            if (!*alive)
                co_return;
            self->armStartGuard(step, wholeMs(self->current.position));
        });
        co_await playing;
    } catch (...) {
        failure = audiobookFailureText(std::current_exception());
    }
    if (failure && *alive && !impl->stale(step)) {
        auto failing = impl->applyFailure(QStringLiteral("无法继续播放：") + *failure);
        co_await failing;
    }
}

QCoro::Task<void> AudiobookPlayerController::pause()
{
    const auto impl = d;
    const auto alive = impl->alive;
    if (impl->disposed)
        co_return;
    // Tells an open() that is still waiting for its rules not to start playing.
    ++impl->pauseSerial;
    impl->startGuard.cancel();
    impl->startGuardPositionMs.reset();
    impl->cancelBackendError();
    const Impl::Step step = impl->step();
    const qint64 p = wholeMs(impl->current.actualPosition);
    impl->publish({.isPlaying = false, .isBuffering = false});
    if (impl->outputActive())
        runDetached(impl->deps.outputs->command(QStringLiteral("pause")), QStringLiteral("audiobook output"));
    const auto backend = impl->deps.backend;
    Impl* self = impl.get();
    // An error from the backend's pause is swallowed, because the progress and the listened time
    // below have to be reported in any case.
    try {
        auto pausing = impl->onBackendQueue([self, alive, backend, step]() -> QCoro::Task<void> {
            if (!*alive || self->stale(step) || !backend)
                co_return;
            auto stopping = backend->pause();
            co_await stopping;
        });
        co_await pausing;
    } catch (...) {
    }
    if (!*alive)
        co_return;
    impl->armPauseConfirm(step, p);
    auto reporting = impl->reportProgress();
    co_await reporting;
    if (!*alive)
        co_return;
    auto flushing = impl->flushListening();
    co_await flushing;
}

QCoro::Task<void> AudiobookPlayerController::togglePlayback()
{
    auto toggling = d->current.isPlaying ? pause() : play();
    co_await toggling;
}

QCoro::Task<void> AudiobookPlayerController::previous()
{
    return moveChapter(-1);
}

QCoro::Task<void> AudiobookPlayerController::next()
{
    return moveChapter(1);
}

QCoro::Task<void> AudiobookPlayerController::moveChapter(int stepBy)
{
    const auto impl = d;
    const auto alive = impl->alive;
    const AudiobookPlaybackState current = impl->current;
    if (!current.detail || impl->disposed)
        co_return;
    // The search goes on in the direction of the step. An index outside the book or still on an
    // empty mark ends the move and leaves the current chapter as it is.
    const int index = int(current.detail->playableChapterFrom(current.chapterIndex + stepBy, stepBy));
    if (index < 0 || index >= current.detail->chapters.size() || current.detail->isEmptyMarkAt(index))
        co_return;
    // The old chapter's place is reported before open() replaces the state.
    auto reporting = impl->reportProgress();
    co_await reporting;
    if (!*alive)
        co_return;
    // Whether to play comes from the state at the time of the call, so a move while paused stays
    // paused. Without a position the new chapter begins after its intro.
    auto opening = open(*current.detail, index, std::nullopt, current.isPlaying);
    co_await opening;
}

// Goes to a place counted from the chapter's start. The backend is not asked to seek: a new stream
// is opened from that place through selectStream and openStream, while the chapter, its rules and
// the generation are kept.
QCoro::Task<void> AudiobookPlayerController::seekChapter(microseconds target)
{
    const auto impl = d;
    const auto alive = impl->alive;
    const AudiobookPlaybackState current = impl->current;
    const AudiobookChapter* chapter = current.currentChapter();
    if (impl->disposed || !chapter || current.isLoading)
        co_return;
    const AudiobookChapter opened = *chapter;
    const int o = ++impl->operationId;
    ++impl->userActionSerial;
    impl->cancelBackendError();
    const Impl::Step step{o, impl->currentGeneration};
    const bool wasPlaying = current.isPlaying;
    impl->pendingRestoreOpen = false;
    impl->reopenOnPlay = false;
    impl->pausedAtChapterEnd = false;
    // Holds off the outro skip, which could otherwise take a listener who seeks into the outro
    // straight out of it; open() allows it again.
    impl->outroSkipSuspended = true;
    impl->streamRetries = 0;
    impl->retryPositionMs.reset();

    const qint64 length = wholeMs(current.chapterDuration());
    const qint64 start = current.detail->mediaStartMsAt(current.chapterIndex);
    const qint64 wanted = wholeMs(target);
    // With start 60000 and length 30000, a target of 40000 is cut to 29750 and gives 89750, and
    // -5000 gives 60000. A chapter of 200 ms has no room for the margin and gives its start. With
    // an unknown length there is no upper limit.
    const qint64 p = length < 1 ? start + std::max<qint64>(wanted, 0)
                                : start + std::clamp<qint64>(wanted, 0, std::max<qint64>(length - kEndMarginMs, 0));
    impl->armPositionGuard(p, o, wasPlaying);
    if (impl->outputActive())
        runDetached(impl->deps.outputs->seek(target), QStringLiteral("audiobook output"));
    // Both positions are set to the target before the stream is there, so the display does not
    // stay at the old place during the wait.
    impl->publish({.position = milliseconds(p),
                   .actualPosition = milliseconds(p),
                   .isBuffering = true,
                   .isSeeking = true,
                   .clearError = true});
    std::optional<QString> failure;
    try {
        auto selecting = impl->selectStream(opened.trackId, p, opened.isStrm());
        const AudiobookStreamSelection selection = co_await selecting;
        if (!*alive || impl->stale(step))
            co_return;
        auto opening = impl->openStream(selection, wasPlaying, step, p);
        co_await opening;
        if (!*alive || impl->stale(step))
            co_return;
        // Reported after the opening, so a seek that failed or was replaced sends nothing from
        // here.
        auto reporting = impl->reportProgress();
        co_await reporting;
    } catch (...) {
        failure = audiobookFailureText(std::current_exception());
    }
    if (failure && *alive && !impl->stale(step)) {
        auto failing = impl->applyFailure(QStringLiteral("无法跳转到指定位置：") + *failure);
        co_await failing;
    }
}

QCoro::Task<void> AudiobookPlayerController::skip(microseconds offset)
{
    // The sum may fall below zero or past the chapter's end; seekChapter limits it.
    auto seeking = seekChapter(d->current.chapterPosition() + offset);
    co_await seeking;
}

void AudiobookPlayerController::setRate(double rate)
{
    if (d->disposed)
        return;
    // 0.1 becomes 0.5 and 5 becomes 3. The published value is also what openStream applies to each
    // new stream, so the rate outlasts a change of chapter.
    const double clamped = std::clamp(rate, 0.5, 3.0);
    d->publish({.rate = clamped});
    if (d->deps.applyRate)
        runDetached(d->deps.applyRate(clamped), QStringLiteral("audiobook rate"));
}

void AudiobookPlayerController::dispose()
{
    // A second call does nothing: the last report and the backend's disposal are to happen once.
    if (d->disposed)
        return;
    // The state and the listened time are taken out before anything is torn down, and the counter
    // is set to 0 so that the same time is not sent again.
    const AudiobookPlaybackState kept = d->current;
    const qint64 listened = d->pendingListenedMs;
    d->pendingListenedMs = 0;
    d->disposed = true;
    ++d->operationId;
    d->cancelAllGuards();
    if (d->deps.outputs)
        runDetached(d->deps.outputs->release(), QStringLiteral("audiobook output"));
    if (const AudiobookChapter* chapter = kept.currentChapter()) {
        // Handed to the outbox now: the close waits until it is stored. The
        // place set up by a restore and never moved is not sent again.
        const AudiobookProgressReport report{kept.detail->book.id, chapter->trackId, wholeMs(kept.position),
                                             wholeMs(kept.duration), d->now()};
        if (d->deps.reportProgress && !d->alreadyReported(report))
            runDetached(d->deps.reportProgress(report), QStringLiteral("audiobook progress"));
        // Less than a second of listening makes no event: 999 sends nothing, 1000 does.
        if (listened >= 1000 && d->deps.recordListening) {
            runDetached(d->deps.recordListening(AudiobookListeningEvent::make(
                            kept.detail->book.id, kept.chapterIndex, listened, chapter->trackId, d->now())),
                        QStringLiteral("audiobook listening"));
        }
    }
    // Disconnected before the backend is disposed, so its last signals do not reach a player that
    // has finished.
    d->subscriptions.reset();
    if (const auto backend = d->deps.backend) {
        // After the steps already queued.
        runDetached(d->backendQueue.enqueue([backend]() -> QCoro::Task<void> {
            backend->dispose();
            co_return;
        }),
                    QStringLiteral("audiobook backend"));
    }
}

// ---- volume ----------------------------------------------------------------

std::optional<Track> AudiobookPlayerController::currentTrack() const
{
    const AudiobookChapter* chapter = d->current.currentChapter();
    if (!chapter)
        return std::nullopt;
    return audiobookChapterTrack(d->current.detail->book, *chapter);
}

bool AudiobookPlayerController::isExternalOutputActive() const
{
    return d->outputActive();
}

QCoro::Task<void> AudiobookPlayerController::applyVolume(double volume)
{
    // Sets the volume without storing it. The listener on the stored volume calls this and not
    // setVolume, which would store the same change again.
    const double clamped = std::clamp(volume, 0.0, 100.0);
    if (!d->disposed)
        d->publish({.volume = clamped});
    auto syncing = syncVolume();
    co_await syncing;
}

QCoro::Task<void> AudiobookPlayerController::setVolume(double volume)
{
    const auto impl = d;
    const auto alive = impl->alive;
    auto applying = applyVolume(volume);
    co_await applying;
    if (!*alive || !impl->deps.persistVolume)
        co_return;
    // The value comes from the state, where applyVolume has put it within its limits: 130 is
    // stored as 100.
    auto storing = impl->deps.persistVolume(impl->current.volume);
    co_await storing;
}

QCoro::Task<void> AudiobookPlayerController::syncVolume()
{
    // The state keeps the chosen volume while the backend is muted for an external output, so a
    // later call can bring it back.
    if (d->deps.backend && !d->disposed)
        d->deps.backend->setVolume(d->outputActive() ? 0.0 : d->current.volume);
    co_return;
}

// ---- rules ------------------------------------------------------------------

QCoro::Task<void> AudiobookPlayerController::updatePlaybackRules(qint64 introSkipMs, bool keepFirstIntro,
                                                                 qint64 outroSkipMs, bool saveAsDefault)
{
    const auto impl = d;
    const auto alive = impl->alive;
    const AudiobookPlaybackState current = impl->current;
    const auto api = impl->api();
    if (!current.detail || !api || impl->disposed)
        co_return;
    const QString bookId = current.detail->book.id;
    // The server comes first: the player's rules stay as they are until it has answered, and what
    // is then used is its answer and not the arguments.
    auto storing = api->updatePlaybackRules(bookId, introSkipMs, keepFirstIntro, outroSkipMs);
    const BookPlaybackRules answer = co_await storing; // a failure goes to the caller
    if (!*alive || impl->disposed)
        co_return;
    impl->bookRules = answer;
    if (saveAsDefault) {
        impl->defaultRules = answer;
        if (const auto preferences = impl->deps.preferences) {
            // The lambda is a coroutine, so it gets its values as parameters, which are copied
            // into the coroutine's frame. Captures would live in the temporary lambda and be gone
            // once it has waited.
            runDetached(
                [](std::shared_ptr<SharedPreferences> prefs, QString text) -> QCoro::Task<void> {
                    try {
                        auto writing = prefs->setString(defaultRulesKey, text);
                        co_await writing;
                    } catch (...) {
                    }
                }(preferences, defaultRulesText(answer)),
                QStringLiteral("audiobook default rules"));
        }
    }
    // Read again after the wait: another book may be open, to which this answer does not belong,
    // or another chapter, for which the skips have to be worked out now.
    const AudiobookPlaybackState now = impl->current;
    if (!now.detail || now.detail->book.id != bookId)
        co_return;
    const BookPlaybackRules rules = resolveAudiobookSkipRules(now.detail->book, impl->defaultRules, answer);
    const auto [intro, outro] = impl->effectiveSkips(*now.detail, now.chapterIndex, rules);
    impl->publish({.playbackRules = answer, .effectiveIntroSkipMs = intro, .effectiveOutroSkipMs = outro});
}

BookPlaybackRules AudiobookPlayerController::skipRulesInForce() const
{
    const AudiobookPlaybackState& now = d->current;
    if (!now.detail)
        return BookPlaybackRules{};
    // A restore keeps the rules of the book opened before it.
    const std::optional<BookPlaybackRules> own =
        now.playbackRules && now.playbackRules->bookId == now.detail->book.id ? now.playbackRules : std::nullopt;
    return resolveAudiobookSkipRules(now.detail->book, d->defaultRules, own);
}

void AudiobookPlayerController::stopAfterCurrentChapter()
{
    // Remembers the chapter's index and not a mere flag, so the wish is tied to the chapter that
    // is current at the call. Without a chapter an earlier wish stays.
    if (d->current.currentChapter())
        d->stopAfterChapterIndex = d->current.chapterIndex;
}

void AudiobookPlayerController::clearStopAfterCurrentChapter()
{
    d->stopAfterChapterIndex.reset();
}

std::optional<int> AudiobookPlayerController::stopAfterChapterIndex() const
{
    return d->stopAfterChapterIndex;
}

void AudiobookPlayerController::dismissSkippedNotice()
{
    d->publish({.clearSkippedNotice = true});
}

QCoro::Task<void> AudiobookPlayerController::replaySkippedIntro()
{
    if (!d->current.detail)
        co_return;
    dismissSkippedNotice();
    d->outroSkipSuspended = true;
    // Position 0 is counted from the chapter's start. Going through seekChapter avoids the intro
    // skip that open() applies when it is given no position.
    auto seeking = seekChapter(microseconds(0));
    co_await seeking;
}

// ---- codecs -------------------------------------------------------------------

std::optional<QString> AudiobookPlayerController::normalizeAudioCodec(const QString& codec)
{
    // Brings the backend's codec names down to short format names. Many are matched by a part, so
    // pcm_s16le gives wav and mp4a.40.2 gives aac; ape, caf and others must match whole, as such
    // short names could occur inside other words. An unknown name gives nothing, not the raw text.
    const QString text = codec.trimmed().toLower();
    const auto has = [&text](const char* part) { return text.contains(QLatin1String(part)); };
    const auto is = [&text](const char* whole) { return text == QLatin1String(whole); };
    if (text.isEmpty() || is("unknown") || is("none"))
        return std::nullopt;
    if (has("mpeg") || is("mp3"))
        return QStringLiteral("mp3");
    if (has("aac") || has("mp4a"))
        return QStringLiteral("aac");
    if (has("opus"))
        return QStringLiteral("opus");
    if (has("flac"))
        return QStringLiteral("flac");
    if (has("vorbis") || is("ogg"))
        return QStringLiteral("ogg");
    // wav is compared whole, so wavpack does not end here and reaches its own line below.
    if (is("wav") || has("pcm"))
        return QStringLiteral("wav");
    if (has("dsf"))
        return QStringLiteral("dsf");
    if (has("dff") || has("dsd"))
        return QStringLiteral("dff");
    if (has("wavpack") || is("wv"))
        return QStringLiteral("wv");
    if (is("caf"))
        return QStringLiteral("caf");
    if (is("aiff") || is("aif") || is("aifc"))
        return QStringLiteral("aiff");
    if (is("ape"))
        return QStringLiteral("ape");
    if (has("wma"))
        return QStringLiteral("wma");
    if (is("strm"))
        return QStringLiteral("strm");
    return std::nullopt;
}

// Given no dependencies, a controller made by its default constructor is not bound yet, so build()
// takes them from the container.
const NotifierProvider<AudiobookPlayerController> audiobookPlayerProvider(QStringLiteral("audiobookPlayerProvider"));

} // namespace velorune
