/*
 * Connects the players, lyrics and preferences to the system's media controls. Outgoing, listeners
 * on narrowed player state build a presentation for the music or audiobook mode and pass it to the
 * controller, which throttles it on its way to the platform. Incoming, buttons and seeks are
 * routed to the player whose mode is in force at that moment. The music side also runs through a
 * small memory that delays a new track's presentation until it is heard. A change of mode rebuilds
 * the controller, and the old one's presentation is cleared from the platform.
 */
#include "features/system_media/application/system_media_providers.h"

#include "core/artwork/artwork_cache_keys.h"
#include "core/artwork/artwork_cache_providers.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/media_access_token.h"
#include "core/util/errors.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"
#include "features/lyrics/application/lyrics_offset_controller.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/lyrics/domain/lyrics_timeline.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/system_media/application/system_media_controller.h"
#include "features/system_media/data/mpris_system_media_platform.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <tuple>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("system_media");
// The audiobook's jumps back and forth within a chapter.
constexpr std::chrono::seconds kAudiobookJump{30};
// The edge asked of the artwork cache for the desktop's controls.
constexpr int kArtworkEdge = 512;

QCoro::Task<void> finished()
{
    co_return;
}

// Ties references to the listed fields, so two tracks are compared without copying them. A field
// left out of the list would not cause a new presentation when it changes.
bool sameTrackContent(const Track& a, const Track& b)
{
    const auto fields = [](const Track& t) {
        return std::tie(t.id, t.title, t.artist, t.album, t.genres, t.durationSeconds, t.sampleRateHz, t.streamUrl,
                        t.artworkUrl, t.addedAt, t.fileName, t.extension, t.format, t.path, t.sizeBytes,
                        t.cueOffsetMs, t.cueDurationMs, t.parentPath);
    };
    return fields(a) == fields(b);
}

// What of the music player's state the presentation follows: position
// changes inside one 750 ms bucket make no new selection. A track's start is
// a bucket of its own: the first report past it is when the track is heard.
struct PlaybackSelection {
    std::optional<Track> track;
    PlaybackStatus status = PlaybackStatus::idle;
    bool isBuffering = false;
    std::chrono::microseconds duration{0};
    int currentIndex = -1;
    PlaybackMode mode = PlaybackMode::repeatAll;
    qint64 positionBucket = 0;

    static PlaybackSelection from(const PlaybackState& state)
    {
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(state.position).count();
        // 0 ms gives -1, 1 to 749 give 0 and 750 gives 1. If 0 shared a bucket with 200, the first
        // report of movement would make no new selection and PlayedOnTrack would not hear of it.
        return {state.currentTrack, state.status,       state.isBuffering,
                state.duration,     state.currentIndex, state.playbackMode,
                ms > 0 ? ms / 750 : -1};
    }

    bool operator==(const PlaybackSelection& other) const
    {
        // The tracks are compared by content once both are known to be present; two missing tracks
        // count as the same.
        const bool sameTrack = track.has_value() == other.track.has_value()
                               && (!track || sameTrackContent(*track, *other.track));
        return sameTrack && status == other.status && isBuffering == other.isBuffering
               && duration == other.duration && currentIndex == other.currentIndex && mode == other.mode
               && positionBucket == other.positionBucket;
    }
};

// What of the audiobook player's state the presentation follows: chapter
// position changes inside one 750 ms bucket make no new selection.
struct AudiobookSelection {
    std::optional<QString> bookId;
    int chapterIndex = -1;
    std::optional<QString> chapterTitle;
    bool playing = false;
    // Loading or buffering: going straight from one to the other makes no new selection.
    bool loading = false;
    qint64 chapterPositionBucket = 0;
    qint64 chapterDurationMs = 0;

    static AudiobookSelection from(const AudiobookPlaybackState& state)
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        const AudiobookChapter* chapter = state.currentChapter();
        return {state.detail ? std::optional<QString>(state.detail->book.id) : std::nullopt,
                state.chapterIndex,
                chapter ? std::optional<QString>(chapter->title) : std::nullopt,
                state.isPlaying,
                state.isLoading || state.isBuffering,
                duration_cast<milliseconds>(state.chapterPosition()).count() / 750,
                duration_cast<milliseconds>(state.chapterDuration()).count()};
    }

    // Memberwise, so a field added to the struct takes part in the comparison by itself.
    bool operator==(const AudiobookSelection&) const = default;
};

bool isAudiobookMode(const Ref& reader)
{
    return reader.read(effectivePlayerModeProvider) == PlayerMode::audiobook;
}

// Until a server configuration is loaded, addresses are built on the default server.
QString serverBaseUrl(const Ref& reader)
{
    const AsyncValue<ServerConfig> config = reader.read(serverConfigControllerProvider);
    return config.value() ? config.value()->baseUrl : resolveDefaultServerUrl();
}

// The operation an action stands for on the player in force when it arrives.
QCoro::Task<void> routeAction(const Ref& reader, SystemMediaAction action)
{
    // The two custom buttons change meaning with the mode: for an audiobook they jump 30 seconds
    // back and forth, for music they step the playback mode and switch the desktop lyrics.
    if (isAudiobookMode(reader)) {
        const auto player = reader.read(audiobookPlayerProvider.notifier());
        switch (action) {
        case SystemMediaAction::previous:
            return player->previous();
        case SystemMediaAction::play:
            return player->play();
        case SystemMediaAction::pause:
            return player->pause();
        case SystemMediaAction::next:
            return player->next();
        case SystemMediaAction::primaryCustom:
            return player->skip(-kAudiobookJump);
        case SystemMediaAction::secondaryCustom:
            return player->skip(kAudiobookJump);
        }
        // Reached just for a value outside the enumerators; there is nothing to run or wait for.
        return finished();
    }
    const auto player = reader.read(playerControllerProvider.notifier());
    switch (action) {
    case SystemMediaAction::previous:
        return player->previous();
    case SystemMediaAction::play:
        return player->play();
    case SystemMediaAction::pause:
        return player->pause();
    case SystemMediaAction::next:
        return player->next();
    case SystemMediaAction::primaryCustom:
        // The next mode is worked out from the one the player holds now, so repeated presses step
        // through the modes one by one.
        player->setPlaybackMode(nextPlaybackMode(reader.read(playerControllerProvider).playbackMode));
        return finished();
    case SystemMediaAction::secondaryCustom: {
        const auto lyrics = reader.read(desktopLyricsControllerProvider.notifier());
        // A toggle decided when the press is handled: lyrics enabled by then are disabled,
        // otherwise they are enabled.
        return reader.read(desktopLyricsControllerProvider).enabled ? lyrics->disable() : lyrics->enable();
    }
    }
    return finished();
}

// The desktop's position counts from the start of the item it was shown: the current chapter for
// an audiobook, the track for music.
QCoro::Task<void> routeSeek(const Ref& reader, std::chrono::microseconds position)
{
    if (isAudiobookMode(reader))
        return reader.read(audiobookPlayerProvider.notifier())->seekChapter(position);
    return reader.read(playerControllerProvider.notifier())->seek(position);
}

SystemMediaController::Callbacks routedCallbacks(const Ref& reader)
{
    // Binds the action alone. Which player it goes to is decided in routeAction when the callback
    // runs, so a change of mode does not leave a callback on the wrong player.
    const auto to = [reader](SystemMediaAction action) {
        return [reader, action] { return routeAction(reader, action); };
    };
    SystemMediaController::Callbacks callbacks;
    callbacks.onPrimaryCustom = to(SystemMediaAction::primaryCustom);
    callbacks.onPrevious = to(SystemMediaAction::previous);
    callbacks.onPlay = to(SystemMediaAction::play);
    callbacks.onPause = to(SystemMediaAction::pause);
    callbacks.onNext = to(SystemMediaAction::next);
    callbacks.onSecondaryCustom = to(SystemMediaAction::secondaryCustom);
    callbacks.onSeek = [reader](std::chrono::microseconds position) { return routeSeek(reader, position); };
    return callbacks;
}

// A track the engine goes on to from the end of one (the next without a gap,
// the same again in repeat-one or a queue of one, a restart after the end)
// comes out of loading at its start, and is heard only once the output has
// played out the few tenths of a second it holds of what played before.
// Until the engine reports it moving from its start, the desktop keeps what
// it showed, whose end still sounds: a desktop runs its own clock from the
// change it is told of (a new item, a Seeked), so told at the change it ran
// ahead of the sound for the whole track. One opened anew is shown at once
// (as loading: nothing else sounds); its clock is set once it runs. An
// engine that reports no place while it plays, or waits for the new track's
// data, is not waited for long: the track is then shown as loading, its
// clock standing.
class PlayedOnTrack {
public:
    // asItIs presents the player's state unchanged, loading presents it marked as loading, and
    // withheld sends nothing, which leaves the earlier presentation standing.
    enum class Shown { asItIs, loading, withheld };

    // resync: presents the player's state again, with this memory.
    explicit PlayedOnTrack(std::function<void(PlayedOnTrack*)> resync)
    {
        m_limit.setSingleShot(true);
        m_limit.setInterval(kHoldLimit);
        // The timer is both sender and context and a member of this object, so the callback cannot
        // run after the object is gone.
        QObject::connect(&m_limit, &QTimer::timeout, &m_limit, [this, resync = std::move(resync)] {
            // Must be set before presenting again: shown() then answers loading, where it would
            // otherwise withhold the track and start the limit anew.
            m_waitedLong = true;
            resync(this);
        });
    }

    // Each call remembers the status and position for the next, so the order of calls matters.
    // Example: loading at 180 s, then playing at 0 is withheld; playing at 200 ms is shown as it
    // is. If no movement is reported within two seconds, the track is shown as loading.
    Shown shown(const PlaybackState& playback)
    {
        const QString id = playback.currentTrack ? playback.currentTrack->id : QString();
        // The end of a pass (loading where it was heard to) and what follows
        // at its start. Opened anew, a track loads from its own start.
        const bool fromAnEnd = m_lastStatus == PlaybackStatus::loading && m_lastPosition > std::chrono::microseconds(0)
                               && playback.status != PlaybackStatus::loading;
        m_lastStatus = playback.status;
        m_lastPosition = playback.position;
        // The id alone would miss a track that follows itself, as in repeat-one, so coming from an
        // end starts a new wait as well.
        if (fromAnEnd || id != m_trackId) {
            m_trackId = id;
            // A track that changed without coming from an end is not awaited, nor is one already
            // past its start at its first report.
            m_awaiting = fromAnEnd && !id.isEmpty() && playback.position <= std::chrono::microseconds(0);
            m_waitedLong = false;
            m_limit.stop();
        }
        // A position past zero shows that the track is running, which ends the wait and the limit.
        if (playback.position > std::chrono::microseconds(0)) {
            m_awaiting = false;
            m_limit.stop();
        }
        // Just a playing track is withheld; a pause during the wait is shown at once.
        if (!m_awaiting || playback.status != PlaybackStatus::playing)
            return Shown::asItIs;
        if (m_waitedLong)
            return Shown::loading;
        // Waiting for data or not: past the bound the track before has long
        // played out, and what sounds (nothing) is the new track's.
        if (!m_limit.isActive())
            m_limit.start();
        // A limit already running is left alone, so further reports at the start do not extend the
        // wait.
        return Shown::withheld;
    }

private:
    // Counted from the first withheld report of a track.
    static constexpr std::chrono::seconds kHoldLimit{2};

    QTimer m_limit;
    QString m_trackId;
    PlaybackStatus m_lastStatus = PlaybackStatus::idle;
    std::chrono::microseconds m_lastPosition{0};
    // True from the moment a track follows on from an end until a position past zero is reported
    // or another track takes over.
    bool m_awaiting = false;
    // Set when the limit runs out; the track then shows as loading until it moves or another
    // replaces it.
    bool m_waitedLong = false;
};

// Gives nothing without a current track, which syncState takes as an order to clear the controls.
// The lyric and the two lyrics settings are read at this moment, so a full presentation does not
// fall back to older values of them.
std::optional<SystemMediaState> musicPresentation(const Ref& reader, const PlaybackState& playback, bool loading)
{
    if (!playback.currentTrack)
        return std::nullopt;
    const std::optional<QUrl> artwork = buildSystemMediaArtworkUri(serverBaseUrl(reader), *playback.currentTrack);
    SystemMediaState presentation = SystemMediaState::fromPlayback(
        playback, artwork ? std::optional<QString>(artwork->toString(QUrl::FullyEncoded)) : std::nullopt,
        reader.read(systemMediaCurrentLyricProvider), reader.read(notificationLyricsAboveTitleProvider));
    // The flag can add loading but not remove it: a player that is itself loading stays so.
    presentation.isLoading = presentation.isLoading || loading;
    return presentation.copyWith({.desktopLyricsEnabled = reader.read(desktopLyricsControllerProvider).enabled});
}

// playedOn: the music presentation's memory of the controller (none in
// audiobook mode).
void syncActiveMedia(const Ref& reader, const std::weak_ptr<SystemMediaController>& weak, PlayedOnTrack* playedOn)
{
    // The listeners and the hold timer have just a weak pointer, so a late call finds no
    // controller and ends here.
    const auto controller = weak.lock();
    if (!controller)
        return;
    if (isAudiobookMode(reader)) {
        auto syncing = controller->syncState(buildAudiobookSystemMediaState(
            serverBaseUrl(reader), reader.read(notificationLyricsAboveTitleProvider),
            reader.read(audiobookPlayerProvider)));
        return;
    }
    const PlaybackState playback = reader.read(playerControllerProvider);
    const PlayedOnTrack::Shown shown = playedOn ? playedOn->shown(playback) : PlayedOnTrack::Shown::asItIs;
    // Returning before syncState leaves the controller's stored state as it was, so the earlier
    // track stays the presentation on the desktop.
    if (shown == PlayedOnTrack::Shown::withheld)
        return;
    auto syncing = controller->syncState(musicPresentation(reader, playback, shown == PlayedOnTrack::Shown::loading));
}

// Both parameters are taken by value: the coroutine's frame must own them, since the caller's may
// be gone while the lookup is awaited.
QCoro::Task<std::optional<QUrl>> resolveArtworkFile(Ref reader, QString artworkUri)
{
    const ArtworkCacheRequest request{artworkUri, stripAccessToken(artworkUri), kArtworkEdge};
    auto lookup = reader.read(artworkImageUriProvider(request).future());
    co_return co_await lookup;
}

// Brings the application's main windows to the front (tool windows such as
// the lyrics overlay stay as they are).
void raiseApplicationWindows()
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() != Qt::Window)
            continue;
        if (window->windowStates().testFlag(Qt::WindowMinimized))
            window->showNormal();
        else
            window->show();
        window->raise();
        // This is a request: the window system may decline to move the focus.
        window->requestActivate();
    }
}

// The parsed lyrics of a track while they are loaded; parsed once per load.
const auto systemMediaParsedLyricsProvider = Provider<std::shared_ptr<const ParsedLyrics>>::autoDisposeFamily<QString>(
    QStringLiteral("systemMediaParsedLyricsProvider"),
    [](Ref& ref, const QString& trackId) -> std::shared_ptr<const ParsedLyrics> {
        const AsyncValue<Lyrics> lyrics = ref.watch(lyricsProvider(trackId));
        // An error counts even when a value is present beside it, so lyrics whose reload failed
        // are not shown.
        if (!lyrics.value() || lyrics.error())
            return nullptr;
        return std::make_shared<const ParsedLyrics>(ParsedLyrics::parse(lyrics.value()->content));
    });

// For calls made where nothing can wait, such as listeners and dispose handlers. Dropping a QCoro
// task does not cancel it; the work goes on.
void dropTask(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

} // namespace

// For a track with the id t1 the path segments are api, v1, tracks, t1 and artwork, with the media
// access token added. An address that cannot be built gives no artwork instead of failing the
// whole presentation.
std::optional<QUrl> buildSystemMediaArtworkUri(const QString& serverBaseUrl, const Track& track)
{
    try {
        return appendMediaAccessToken(buildServerUri(
            serverBaseUrl, {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("tracks"), track.id,
                            QStringLiteral("artwork")}));
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

// The counterpart for books, with the segments books, the book's id and cover; it fails in the
// same quiet way.
std::optional<QUrl> buildSystemMediaAudiobookArtworkUri(const QString& serverBaseUrl, const Audiobook& book)
{
    try {
        return appendMediaAccessToken(buildServerUri(
            serverBaseUrl,
            {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("books"), book.id, QStringLiteral("cover")}));
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

// Author and narrator, trimmed and joined by a middle dot. One that is blank is left out with its
// dot, and two blanks give nothing. The same name in both places appears twice.
std::optional<QString> audiobookArtist(const Audiobook& book)
{
    QStringList parts;
    for (const QString& part : {book.author.trimmed(), book.narrator.trimmed()}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

std::optional<SystemMediaState> buildAudiobookSystemMediaState(const QString& serverBaseUrl, bool lyricsAboveTitle,
                                                               const AudiobookPlaybackState& state)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const AudiobookChapter* chapter = state.currentChapter();
    // No current chapter means nothing to present, and syncState then clears the controls.
    if (!chapter)
        return std::nullopt;
    // Relies on a current chapter implying that detail is set; detail is not tested again here or
    // below.
    const Audiobook& book = state.detail->book;
    const QString title = chapter->title.trimmed();
    const std::optional<QUrl> artwork = buildSystemMediaAudiobookArtworkUri(serverBaseUrl, book);
    SystemMediaState presentation;
    // A blank chapter title gets a placeholder text meaning "unnamed chapter", so the item has a
    // title to show.
    presentation.title = title.isEmpty() ? QStringLiteral("未命名章节") : title;
    presentation.artist = audiobookArtist(book);
    presentation.album = book.title.trimmed();
    presentation.artworkUri = artwork ? std::optional<QString>(artwork->toString(QUrl::FullyEncoded)) : std::nullopt;
    // Playing wins over loading here. A book that buffers while playing has the status playing
    // with isLoading set, and the controller then expects its position to stand still.
    presentation.status = state.isPlaying   ? QStringLiteral("playing")
                          : state.isLoading ? QStringLiteral("loading")
                                            : QStringLiteral("paused");
    presentation.isLoading = state.isLoading || state.isBuffering || state.isSeeking;
    // Position and duration count within the chapter, matching seekChapter on the way back in.
    presentation.positionMs = duration_cast<milliseconds>(state.chapterPosition()).count();
    presentation.durationMs = duration_cast<milliseconds>(state.chapterDuration()).count();
    // With three chapters, index 0 has no previous one, index 1 has both, and index 2 has no next
    // one since 2 + 1 is not below 3.
    presentation.canSkipPrevious = state.chapterIndex > 0;
    presentation.canSkipNext = qsizetype(state.chapterIndex) + 1 < state.detail->chapters.size();
    presentation.playbackMode = QStringLiteral("sequential");
    presentation.mediaKind = QStringLiteral("audiobook");
    presentation.lyricsAboveTitle = lyricsAboveTitle;
    // The chapter is the item the desktop seeks within.
    presentation.mediaId = book.id + QLatin1Char(':') + QString::number(state.chapterIndex);
    return presentation;
}

const Provider<QString> systemMediaCurrentLyricProvider(QStringLiteral("systemMediaCurrentLyricProvider"),
                                                        [](Ref& ref) -> QString {
    // The whole player state is watched, so the line is worked out again as the position moves.
    // Parsing sits in its own provider keyed by track and is not repeated for that.
    const PlaybackState playback = ref.watch(playerControllerProvider);
    if (!playback.currentTrack)
        return QString();
    const QString trackId = playback.currentTrack->id;
    const std::shared_ptr<const ParsedLyrics> parsed = ref.watch(systemMediaParsedLyricsProvider(trackId));
    if (!parsed)
        return QString();
    const AsyncValue<std::chrono::microseconds> offset = ref.watch(lyricsOffsetProvider(trackId));
    // Until the track's offset is loaded, the lyrics run unshifted.
    const std::chrono::microseconds shift = offset.value() ? *offset.value() : std::chrono::microseconds(0);
    // The position is shifted first, then the text at that place is looked up and cut down to one
    // line for the controls. An empty result reaches the controller as a cleared lyric.
    return firstNotificationLyricLine(parsed->textAt(lyricsTimelinePosition(playback.position, shift)));
});

const Provider<std::shared_ptr<SystemMediaPlatform>> systemMediaPlatformProvider(
    QStringLiteral("systemMediaPlatformProvider"), [](Ref& ref) -> std::shared_ptr<SystemMediaPlatform> {
        std::shared_ptr<SystemMediaPlatform> platform;
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            // A copy for the artwork callback, which runs after this function has returned.
            const Ref reader = ref;
            MprisSystemMediaPlatform::Options options;
            const QString desktopEntry = QGuiApplication::desktopFileName();
            if (!desktopEntry.isEmpty())
                options.desktopEntry = desktopEntry;
            options.resolveArtwork = [reader](QString artworkUri) {
                return resolveArtworkFile(reader, std::move(artworkUri));
            };
            options.raise = raiseApplicationWindows;
            // May give no platform even on a connected bus; that case is logged and ends in the
            // fallback below.
            platform = MprisSystemMediaPlatform::create(bus, std::move(options));
            if (!platform)
                DiagLog::warn(kModule, QStringLiteral("media_controls_unavailable"),
                              {.error = QStringLiteral("The session bus refused the media player object.")});
        } else {
            DiagLog::warn(kModule, QStringLiteral("media_controls_unavailable"),
                          {.error = QStringLiteral("No session bus.")});
        }
        // With no bus or a refused object, the controller still gets a platform to call, one that
        // does nothing. Callers need no null test.
        if (!platform)
            platform = std::make_shared<UnsupportedSystemMediaPlatform>();
        // The handler holds its own copy, so the platform exists until it has been told to
        // dispose.
        ref.onDispose([platform] { dropTask(platform->dispose()); });
        return platform;
    });

// The controller takes its time from here, both for its throttle intervals and for the position it
// expects playback to have reached.
const Provider<std::function<std::chrono::system_clock::time_point()>> systemMediaClockProvider(
    QStringLiteral("systemMediaClockProvider"),
    [](Ref&) -> std::function<std::chrono::system_clock::time_point()> {
        return [] { return std::chrono::system_clock::now(); };
    });

const Provider<std::shared_ptr<SystemMediaController>> systemMediaControllerProvider(
    QStringLiteral("systemMediaControllerProvider"), [](Ref& ref) {
        // Watched and not just read: a change of mode builds a new controller with the listeners
        // of that mode.
        const PlayerMode mode = ref.watch(effectivePlayerModeProvider);
        const std::shared_ptr<SystemMediaPlatform> platform = ref.watch(systemMediaPlatformProvider);
        const Ref reader = ref;
        const auto controller = std::make_shared<SystemMediaController>(platform, routedCallbacks(reader),
                                                                         ref.watch(systemMediaClockProvider));
        // The listeners get a weak pointer, so none of them keeps a replaced controller alive.
        const std::weak_ptr<SystemMediaController> weak = controller;
        const ListenOptions now{true, {}};

        // The presentation first, then what only refines it.
        if (mode == PlayerMode::audiobook) {
            ref.listen(
                audiobookPlayerProvider.select(&AudiobookSelection::from),
                [reader, weak](const AudiobookSelection*, const AudiobookSelection&) {
                    syncActiveMedia(reader, weak, nullptr);
                },
                now);
        } else {
            // The player listener below owns this memory. The resync callback gets it as a plain
            // pointer, since a shared one stored inside the object itself would keep it alive for
            // good.
            const auto playedOn = std::make_shared<PlayedOnTrack>(
                [reader, weak](PlayedOnTrack* self) { syncActiveMedia(reader, weak, self); });
            ref.listen(
                playerControllerProvider.select(&PlaybackSelection::from),
                [reader, weak, playedOn](const PlaybackSelection*, const PlaybackSelection&) {
                    syncActiveMedia(reader, weak, playedOn.get());
                },
                now);
            // Lyric changes refine a presentation already accepted: without one the controller
            // sends nothing for them, which is why this listener comes after the player's.
            ref.listen(
                systemMediaCurrentLyricProvider,
                [weak](const QString*, const QString& lyric) {
                    if (const auto controller = weak.lock())
                        dropTask(controller->syncCurrentLyric(lyric));
                },
                now);
            ref.listen(
                desktopLyricsControllerProvider,
                [weak](const DesktopLyricsState*, const DesktopLyricsState& next) {
                    if (const auto controller = weak.lock())
                        dropTask(controller->syncDesktopLyricsEnabled(next.enabled));
                },
                now);
        }
        // This and the next setting apply in both modes. The concurrent playback setting goes to
        // the platform even while no presentation is stored.
        ref.listen(
            notificationLyricsAboveTitleProvider,
            [weak](const bool*, const bool& enabled) {
                if (const auto controller = weak.lock())
                    dropTask(controller->syncLyricsAboveTitle(enabled));
            },
            now);
        ref.listen(
            concurrentPlaybackEnabledProvider,
            [weak](const bool*, const bool& enabled) {
                if (const auto controller = weak.lock())
                    dropTask(controller->syncConcurrentPlaybackEnabled(enabled));
            },
            now);
        // The handler holds the controller and the platform until it has run. The clear goes to
        // the platform directly, since a disposed controller skips its own queued steps, and just
        // when something had been presented.
        ref.onDispose([controller, platform] {
            const bool published = controller->state().has_value();
            dropTask(controller->dispose());
            // The next controller starts with nothing published.
            if (published)
                dropTask(platform->clear());
        });
        return controller;
    });

} // namespace velorune
