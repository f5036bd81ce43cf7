/*
 * Drives a floating lyrics overlay from the playback state. Playback, offset, line mode and word
 * settings are stored on a shared Impl, and each change ends in sync(), which loads the lyrics
 * when the track changes and otherwise sends the text or word frame for the current position.
 * While a track plays with word-by-word on, a timer calls sync() between playback updates with an
 * estimated position. Overlay calls are coroutines, so after an await the code checks that the
 * controller still exists and is still enabled before it touches shared state. A refused configure
 * or line goes through overlayLost(), which switches the feature off until the next enable().
 */
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"

#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/network/api_error.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/desktop_lyrics/data/desktop_lyrics_overlay.h"
#include "features/lyrics/application/lyrics_offset_controller.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/lyrics/domain/lyrics.h"
#include "features/lyrics/domain/lyrics_timeline.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/lyrics/domain/word_timing.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

// The QtWarningMsg threshold leaves the qCDebug lines below silent unless a logging rule turns
// debug output on for this category.
Q_LOGGING_CATEGORY(lcDesktopLyricsDiag, "VeloruneDiag", QtWarningMsg)

namespace velorune {

using std::chrono::microseconds;

namespace {

// The last cue has no following cue to end it, so it gets this length: a last cue starting at 200
// s ends at 204 s.
constexpr microseconds kLastCueLength = std::chrono::seconds(4);

// Stands in for the overlay when the application runs without a host (no
// engine messenger): every call answers what a missing channel answers.
class MissingLyricsOverlay final : public DesktopLyricsOverlay {
public:
    QCoro::Task<LyricsOverlayStatus> configure(double, qint64, double, LyricsTextAlignment, bool) override
    {
        return missing(QStringLiteral("configure"));
    }
    QCoro::Task<LyricsOverlayStatus> show(QString) override { return missing(QStringLiteral("show")); }
    QCoro::Task<LyricsOverlayStatus> update(QString) override { return missing(QStringLiteral("update")); }
    QCoro::Task<LyricsOverlayStatus> updateWordByWord(DesktopLyricsWordFrame) override
    {
        return missing(QStringLiteral("updateWordByWord"));
    }
    QCoro::Task<LyricsOverlayStatus> hide() override { return missing(QStringLiteral("hide")); }
    QCoro::Task<LyricsOverlayStatus> dispose() override { return missing(QStringLiteral("dispose")); }
    QCoro::Task<LyricsOverlayStatus> setLocked(bool) override { return missing(QStringLiteral("setLocked")); }
    QCoro::Task<LyricsOverlayStatus> getStatus() override { return missing(QStringLiteral("getStatus")); }
    QCoro::Task<LyricsOverlayStatus> requestPermission() override
    {
        return missing(QStringLiteral("requestPermission"));
    }
    QCoro::Task<LyricsOverlayCapability> getCapability() override
    {
        co_return LyricsOverlayCapability::unavailable();
    }

private:
    // Answers with an error status and not an exception, so callers handle it as they handle a
    // failed reply from a real overlay. The name is taken by value, so the coroutine frame owns
    // it.
    static QCoro::Task<LyricsOverlayStatus> missing(QString method)
    {
        co_return LyricsOverlayStatus::error(overlayMessagePrefix() + method
                                             + QStringLiteral(" is unavailable: the native channel is not registered."));
    }
};

// Groups the states that enable() answers by asking for permission. canShow() turns them down even
// when the status itself counts as a success.
bool isPermissionState(LyricsOverlayState state)
{
    return state == LyricsOverlayState::permissionDenied || state == LyricsOverlayState::permissionRequestOpened
           || state == LyricsOverlayState::notificationPermissionDenied;
}

// Whether a status lets the overlay show lyrics.
bool canShow(const LyricsOverlayStatus& status)
{
    if (!status.isSuccess() || isPermissionState(status.state))
        return false;
    switch (status.platform) {
    case LyricsOverlayPlatform::windows:
    case LyricsOverlayPlatform::linuxDesktop:
        return status.canDrawOverlays;
    // Android needs both rights: a status that may draw overlays but may not post notifications
    // yields false.
    case LyricsOverlayPlatform::android:
        return status.canDrawOverlays && status.canPostNotifications;
    case LyricsOverlayPlatform::unsupported:
        break;
    }
    return false;
}

// Rethrows the stored exception to get its type back. The pointer must not be null; the caller
// tests it first. ApiError is tried first, so its own text is used even if it also derives from
// std::exception.
QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& error) {
        return error.toString();
    } catch (const std::exception& error) {
        return describeException(error);
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// No status yet counts as not visible, which sends the first line through configure and show.
bool isVisible(const std::optional<LyricsOverlayStatus>& status)
{
    return status && status->isVisible;
}

// Statuses in which no line should stay up. sync() hides the overlay for these and for a missing
// track.
bool hidesLine(PlaybackStatus status)
{
    return status == PlaybackStatus::idle || status == PlaybackStatus::stopped || status == PlaybackStatus::error;
}

// Rounds progress for frameKey(): 0.12341 and 0.12344 both give 0.123, so a step too small to see
// does not produce a new frame to send.
QString decimals3(double value)
{
    return QString::number(value, 'f', 3);
}

LyricsTextAlignment overlayAlignment(LyricsAlignment alignment)
{
    switch (alignment) {
    case LyricsAlignment::left:
        return LyricsTextAlignment::left;
    case LyricsAlignment::center:
        return LyricsTextAlignment::center;
    case LyricsAlignment::right:
        return LyricsTextAlignment::right;
    case LyricsAlignment::split:
        return LyricsTextAlignment::split;
    }
    return LyricsTextAlignment::center;
}

// Configures the overlay from the loaded preferences.
QCoro::Task<LyricsOverlayStatus> configureFromPreferences(Ref reader, std::shared_ptr<DesktopLyricsOverlay> overlay,
                                                          bool resetPosition)
{
    PlayerPreferences preferences;
    try {
        // Waits for the preferences to finish loading, so the overlay is not configured with
        // defaults merely because they are still on their way.
        auto loading = reader.read(playerPreferencesProvider.future());
        preferences = co_await loading;
    } catch (...) {
        // Preferences that do not load leave the defaults.
    }
    // The position is reset when both the caller and the preference ask for it. enable() passes
    // true, while the configure before a line is shown passes false, so the overlay keeps its
    // place during use.
    auto configuring = overlay->configure(preferences.desktopLyricsBackgroundOpacity, preferences.lyricsColorArgb,
                                          preferences.desktopLyricsFontSize,
                                          overlayAlignment(preferences.desktopLyricsAlignment),
                                          resetPosition && preferences.resetPositionOnOpen);
    co_return co_await configuring;
}

// The current track's lyrics offset; zero without a track or while it loads.
const Provider<microseconds> currentTrackLyricsOffsetProvider(
    QStringLiteral("currentTrackLyricsOffsetProvider"), [](Ref& ref) -> microseconds {
        // Watches just the track id and not the whole playback state. No track reads as an empty
        // id, which gives a zero offset below.
        const QString trackId = ref.watch(playerControllerProvider.select(
            [](const PlaybackState& state) { return state.currentTrack ? state.currentTrack->id : QString(); }));
        if (trackId.isEmpty())
            return microseconds(0);
        const AsyncValue<microseconds> offset = ref.watch(lyricsOffsetProvider(trackId));
        const microseconds* value = offset.value();
        return value ? *value : microseconds(0);
    });

} // namespace

// Turns a 404 into empty lyrics, so a track without lyrics ends as "no lines" and sets no error
// message. Any other failure, such as a 500, passes on to the caller.
QCoro::Task<Lyrics> loadDesktopLyricsAllowingNotFound(std::function<QCoro::Task<Lyrics>()> fetch)
{
    try {
        auto fetching = fetch();
        Lyrics lyrics = co_await fetching;
        co_return lyrics;
    } catch (const ApiError& error) {
        if (error.statusCode() != 404)
            throw;
    }
    co_return Lyrics{};
}

// Holds the state and the coroutines behind the public methods. Coroutines started here may
// outlive it, so they take a LivenessToken before an await and test it before they use a member
// again.
struct DesktopLyricsController::Impl {
    explicit Impl(DesktopLyricsController* owner)
        : q(owner)
    {
        sweepTimer.setInterval(kSweepInterval);
        // The timer is a member, so the connection and its captured pointer end together with this
        // object.
        QObject::connect(&sweepTimer, &QTimer::timeout, [this] { advanceWordSweep(); });
    }

    DesktopLyricsController* q;
    DesktopLyricsControllerDependencies deps;
    // Set once deps are filled, by the injecting constructor or by build(). A later build() then
    // returns the state without reading providers or adding listeners.
    bool wired = false;
    // The controller's own copy of what was last published. Change it through publish(), or the
    // two drift apart.
    DesktopLyricsState state;

    std::optional<PlaybackState> lastPlayback;
    // Monotonic time at which lastPlayback was taken; the word sweep adds the time passed since
    // then to the stored position.
    std::optional<std::chrono::steady_clock::time_point> lastPlaybackAt;
    // Empty until a load succeeds, and emptied again when a new load starts or fails. sync() sends
    // no line while it is empty.
    std::optional<ParsedLyrics> lyrics;
    // The track that lyrics belongs to or is being loaded for. It is set before the fetch, so
    // another sync() for the same track does not start a second load.
    std::optional<QString> lyricsTrackId;
    // The trimmed text the overlay last accepted. Without it, the next line goes through configure
    // and show, and an unforced hide has nothing to do.
    std::optional<QString> lastText;
    std::optional<QString> lastFrameKey;
    // The word timing of the line last sent word by word.
    std::optional<LineWordTiming> frameTiming;
    QTimer sweepTimer;
    // True while a sweep's sync is waiting for the overlay, so that timer ticks do not pile up
    // behind a slow reply.
    bool sweepInFlight = false;
    // Makes the next line go through configure and show even if its text is unchanged. It is
    // cleared once a line is accepted.
    bool forceShow = false;
    // Raised by each new load, by disable() and by dispose(). A load whose number no longer
    // matches throws its result away.
    int loadGeneration = 0;
    bool disposed = false;
    DesktopLyricsLineMode lineMode = DesktopLyricsLineMode::singleLine;
    microseconds lyricsOffset{0};
    bool wordByWordEnabled = false;
    bool synthesizeWordTiming = true;
    // Colors are held in 64 bits because 0xFFFFFFFF does not fit a signed 32-bit integer.
    qint64 baseColor = 0xFFFFFFFFLL;
    qint64 wordColor = 0xFF4FC3F7LL;
    WordByWordRenderMode renderMode = WordByWordRenderMode::colorFade;
    // The lock last sent to the overlay; the host's overlay starts unlocked.
    bool sentLock = false;

    // The local copy is written before setState(), so code that setState() sets off already finds
    // the new value here.
    void publish(DesktopLyricsState next)
    {
        state = next;
        q->setState(std::move(next));
    }

    void storeStatus(const LyricsOverlayStatus& status)
    {
        DesktopLyricsState next = state;
        next.overlayStatus = status;
        publish(std::move(next));
    }

    bool enabled() const { return state.enabled; }

    // After an await: whether the operation may go on.
    bool stillOn(const LivenessToken& alive) const { return alive && !disposed && enabled(); }

    // The overlay is gone or refused a line: the state says so, and the
    // next enable starts afresh.
    void overlayLost()
    {
        // Whatever the overlay may still show goes; its reply is not kept, so
        // the state keeps the failure.
        runDetached(
            [](std::shared_ptr<DesktopLyricsOverlay> overlay) -> QCoro::Task<void> {
                // The overlay comes in as a parameter, which the coroutine frame keeps alive. A
                // capture would live in the temporary lambda and be gone when the coroutine
                // resumes.
                auto hiding = overlay->hide();
                co_await hiding;
            }(deps.overlay),
            QStringLiteral("desktop lyrics hide after a failure"));
        sweepTimer.stop();
        // Forgetting the last line and frame makes the next display start with configure and show
        // and not pass as a repeat.
        lastText.reset();
        lastFrameKey.reset();
        forceShow = false;
        DesktopLyricsState next = state;
        next.enabled = false;
        publish(std::move(next));
    }

    // Returns false when the overlay refuses and also when the controller has gone, so callers
    // test stillOn() before they treat false as a failure.
    QCoro::Task<bool> configureOverlay(bool resetPosition)
    {
        const LivenessToken alive = q->liveness();
        auto configuring = deps.configure(resetPosition);
        const LyricsOverlayStatus status = co_await configuring;
        // The token is tested first: once the controller is destroyed, reading disposed would
        // touch freed memory.
        if (!alive || disposed)
            co_return false;
        storeStatus(status);
        co_return status.isSuccess();
    }

    // Unforced, this does nothing when no line is recorded. disable() forces it, because a show
    // may still be under way and lastText is set only after the overlay has accepted a line.
    QCoro::Task<void> hide(bool force)
    {
        if (!force && !lastText)
            co_return;
        const LivenessToken alive = q->liveness();
        // Cleared before the await, so a display that runs in the meantime takes the overlay as
        // empty and shows its line anew.
        lastText.reset();
        lastFrameKey.reset();
        const std::shared_ptr<DesktopLyricsOverlay> overlay = deps.overlay;
        auto hiding = overlay->hide();
        const LyricsOverlayStatus status = co_await hiding;
        if (alive && !disposed)
            storeStatus(status);
    }

    // A cue's text as the overlay shows it: each line cut to a length it
    // lays out at once.
    static QString shownCueText(const LyricCue& cue)
    {
        QStringList texts;
        for (const LyricLine& line : cue.lines)
            texts.append(shownLyricText(line.text));
        return texts.join(QLatin1Char('\n'));
    }

    // Picks the plain text for a position; lyrics must be set. Without an active cue it falls back
    // to the display text of the whole lyrics. With cues "A" and "B" in double line mode, "A"
    // gives "A" and "B" on two lines, and the last cue stands alone.
    QString textForPlayback(microseconds position) const
    {
        const std::optional<qsizetype> index = lyrics->activeCueIndexAt(position);
        if (!index)
            return shownLyricText(lyrics->displayText());
        const QList<LyricCue>& cues = lyrics->cues();
        QString text = shownCueText(cues.at(*index));
        if (lineMode == DesktopLyricsLineMode::doubleLine) {
            text = trimText(text);
            if (*index + 1 < cues.size()) {
                const QString next = trimText(shownCueText(cues.at(*index + 1)));
                if (!next.isEmpty())
                    text += QLatin1Char('\n') + next;
            }
        }
        return text;
    }

    // Builds the frame for word-by-word display, or returns nothing when sync() should fall back
    // to the plain text. lyrics must be set. It is not const because it keeps the line's timing in
    // frameTiming.
    std::optional<DesktopLyricsWordFrame> wordFrameForPlayback(microseconds position)
    {
        if (!wordByWordEnabled || !lyrics->hasTimestamps())
            return std::nullopt;
        const std::optional<qsizetype> index = lyrics->activeCueIndexAt(position);
        if (!index)
            return std::nullopt;
        const QList<LyricCue>& cues = lyrics->cues();
        const LyricCue& cue = cues.at(*index);
        if (cue.lines.isEmpty())
            return std::nullopt;
        const LyricLine line = shownLyricLine(cue.lines.first());
        const bool hasNext = *index + 1 < cues.size();

        QString secondary;
        // Further lines of the same cue go before the next cue as secondary text, whatever the
        // line mode: a cue with lines "a" and "b" shows "b" below "a" even in single line mode.
        if (cue.lines.size() >= 2) {
            QStringList parts;
            for (qsizetype i = 1; i < cue.lines.size(); ++i) {
                const QString part = trimText(shownLyricText(cue.lines.at(i).text));
                if (!part.isEmpty())
                    parts.append(part);
            }
            secondary = parts.join(QLatin1Char('\n'));
        } else if (lineMode == DesktopLyricsLineMode::doubleLine && hasNext) {
            const LyricCue& next = cues.at(*index + 1);
            secondary = next.lines.isEmpty() ? QString() : trimText(shownLyricText(next.lines.first().text));
        }

        // A line lasts until the next cue starts: cues at 10 s and 13 s end the first line at 13
        // s. If the next cue has no start, the end falls back to this cue's own start, then to the
        // current position.
        microseconds lineEnd;
        if (!hasNext)
            lineEnd = cue.start.value_or(position) + kLastCueLength;
        else
            lineEnd = cues.at(*index + 1).start.value_or(cue.start.value_or(position));

        // The sweep asks many times a second: the line's timing is worked
        // out once.
        if (!frameTiming || !frameTiming->isFor(line, lineEnd, synthesizeWordTiming))
            frameTiming = LineWordTiming(line, lineEnd, synthesizeWordTiming);
        // This refers into frameTiming and is valid until that is replaced; there is no await in
        // this method that could let that happen. Without syllables there is nothing to fill, so
        // the plain line is used.
        const std::optional<QList<LyricSyllable>>& syllables = frameTiming->syllables();
        if (!syllables || syllables->isEmpty())
            return std::nullopt;

        const WordByWordFillState fill = frameTiming->fillAt(position);
        DesktopLyricsWordFrame frame;
        frame.text = line.text;
        frame.secondaryText = secondary;
        frame.baseColor = baseColor;
        frame.wordColor = wordColor;
        frame.progress = fill.progress;
        frame.completedTextEnd = fill.completedTextEnd;
        frame.activeTextStart = fill.activeTextStart;
        frame.activeTextEnd = fill.activeTextEnd;
        frame.activeProgress = fill.activeProgress;
        frame.leftToRightFill = renderMode == WordByWordRenderMode::leftToRightFill;
        return frame;
    }

    // Sends a plain line. Empty text hides the overlay, an unchanged visible line is skipped, a
    // first, forced or invisible line goes through configure and show, and the rest is a mere
    // update.
    QCoro::Task<void> display(QString rawText, bool force)
    {
        const QString text = trimText(rawText);
        if (text.isEmpty()) {
            auto hiding = hide(false);
            co_await hiding;
            co_return;
        }
        if (!force && lastText == text && isVisible(state.overlayStatus))
            co_return;
        const LivenessToken alive = q->liveness();
        const std::shared_ptr<DesktopLyricsOverlay> overlay = deps.overlay;
        LyricsOverlayStatus reply;
        if (force || !lastText || !isVisible(state.overlayStatus)) {
            auto configuring = configureOverlay(false);
            const bool configured = co_await configuring;
            // Tested before the result, because a disable() during the await is not an overlay
            // failure and must not be handled as one.
            if (!stillOn(alive))
                co_return;
            if (!configured) {
                overlayLost();
                co_return;
            }
            auto showing = overlay->show(text);
            reply = co_await showing;
        } else {
            auto updating = overlay->update(text);
            reply = co_await updating;
        }
        if (!stillOn(alive))
            co_return;
        // Stored before overlayLost(), which copies the current state, so the published state
        // keeps the reply that explains the failure.
        storeStatus(reply);
        if (!reply.isSuccess()) {
            overlayLost();
            co_return;
        }
        // Recorded after success alone, so a refused line is not taken for one that is on screen.
        lastText = text;
        forceShow = false;
    }

    // Joins the frame's fields into one string for comparison. Two frames with equal keys look the
    // same, so the second need not be sent.
    static QString frameKey(const DesktopLyricsWordFrame& frame)
    {
        return QStringList{frame.text,
                           frame.secondaryText,
                           QString::number(frame.baseColor),
                           QString::number(frame.wordColor),
                           decimals3(frame.progress),
                           QString::number(frame.completedTextEnd),
                           QString::number(frame.activeTextStart),
                           QString::number(frame.activeTextEnd),
                           decimals3(frame.activeProgress),
                           frame.leftToRightFill ? QStringLiteral("true") : QStringLiteral("false")}
            .join(QLatin1Char('|'));
    }

    // The word-by-word counterpart of display(), with the same rules for empty, repeated and first
    // lines. It compares whole frames and not just text, since the fill moves on while the words
    // stay the same.
    QCoro::Task<void> displayWordByWord(DesktopLyricsWordFrame frame, bool force)
    {
        frame.text = trimText(frame.text);
        if (frame.text.isEmpty()) {
            auto hiding = hide(false);
            co_await hiding;
            co_return;
        }
        frame.secondaryText = trimText(frame.secondaryText);
        // Built after both texts are trimmed, so the key describes what is really sent.
        const QString key = frameKey(frame);
        if (!force && lastFrameKey == key && isVisible(state.overlayStatus))
            co_return;
        const LivenessToken alive = q->liveness();
        const std::shared_ptr<DesktopLyricsOverlay> overlay = deps.overlay;
        if (force || !lastText || !isVisible(state.overlayStatus)) {
            auto configuring = configureOverlay(false);
            const bool configured = co_await configuring;
            if (!stillOn(alive))
                co_return;
            if (!configured) {
                overlayLost();
                co_return;
            }
            // show() carries the plain text alone, so the frame with colors and progress still has
            // to follow through updateWordByWord().
            auto showing = overlay->show(frame.text);
            const LyricsOverlayStatus shown = co_await showing;
            if (!stillOn(alive))
                co_return;
            // A successful reply is not stored here, because the reply to updateWordByWord() below
            // takes its place.
            if (!shown.isSuccess()) {
                storeStatus(shown);
                overlayLost();
                co_return;
            }
        }
        auto sending = overlay->updateWordByWord(frame);
        const LyricsOverlayStatus reply = co_await sending;
        if (!stillOn(alive))
            co_return;
        storeStatus(reply);
        if (!reply.isSuccess()) {
            overlayLost();
            co_return;
        }
        lastText = frame.text;
        lastFrameKey = key;
        forceShow = false;
    }

    // Decides whether a finished load may still be used. If load 3 is running and disable() raises
    // the counter to 4, its result is dropped. The playback test also catches a track that changed
    // while sync() returned early and so started no new load.
    bool isCurrentLoad(int generation, const QString& trackId) const
    {
        return !disposed && enabled() && generation == loadGeneration && lyricsTrackId == trackId && lastPlayback
               && lastPlayback->currentTrack && lastPlayback->currentTrack->id == trackId;
    }

    // Fetches the lyrics of a track, publishes the loading state and its outcome, then shows the
    // current line through sync(). A line already on the overlay stays up during the fetch.
    QCoro::Task<void> loadLyricsForTrack(QString trackId)
    {
        const LivenessToken alive = q->liveness();
        const int generation = ++loadGeneration;
        lyricsTrackId = trackId;
        lyrics.reset();
        DesktopLyricsState loading = state;
        loading.isLoadingLyrics = true;
        loading.hasLyrics = false;
        loading.hasTimedLyrics = false;
        loading.lyricsErrorMessage.reset();
        publish(std::move(loading));
        qCDebug(lcDesktopLyricsDiag).noquote()
            << QStringLiteral("desktop lyrics loading trackId=%1 load=%2 retainsExistingOverlay=%3")
                   .arg(trackId)
                   .arg(generation)
                   .arg(lastText ? QStringLiteral("true") : QStringLiteral("false"));

        // Copied out of deps, so the fetch does not reach back into this object while it waits.
        const auto fetchLyrics = deps.fetchLyrics;
        std::optional<Lyrics> loaded;
        std::exception_ptr failure;
        try {
            auto fetching = loadDesktopLyricsAllowingNotFound([fetchLyrics, trackId] { return fetchLyrics(trackId); });
            loaded = co_await fetching;
        } catch (...) {
            // A coroutine may not co_await inside a catch handler, so the exception is carried out
            // and dealt with below, where hide() is awaited.
            failure = std::current_exception();
        }
        // Tested apart from isCurrentLoad(), which reads members and may run only while the
        // controller exists.
        if (!alive)
            co_return;
        if (!isCurrentLoad(generation, trackId)) {
            qCDebug(lcDesktopLyricsDiag).noquote()
                << QStringLiteral("desktop lyrics stale load %1 trackId=%2 load=%3 currentLoad=%4")
                       .arg(failure ? QStringLiteral("failure ignored") : QStringLiteral("skipped before show"),
                            trackId)
                       .arg(generation)
                       .arg(loadGeneration);
            co_return;
        }
        // Copied after the await, so status changes published during the fetch are not overwritten
        // with old values.
        DesktopLyricsState next = state;
        next.isLoadingLyrics = false;
        if (failure) {
            lyrics.reset();
            next.hasLyrics = false;
            next.hasTimedLyrics = false;
            next.lyricsErrorMessage = failureText(failure);
            publish(std::move(next));
            auto hiding = hide(false);
            co_await hiding;
            co_return;
        }
        lyrics = loaded->parsed();
        const QList<LyricLine>& lines = lyrics->lines();
        next.hasLyrics = !lines.isEmpty();
        // One line with a start time is enough to count the lyrics as timed.
        next.hasTimedLyrics =
            std::any_of(lines.begin(), lines.end(), [](const LyricLine& line) { return line.start.has_value(); });
        publish(std::move(next));
        // The first line after a load is sent through configure and show even if it reads the same
        // as the one before it.
        forceShow = true;
        if (lines.isEmpty()) {
            auto hiding = hide(false);
            co_await hiding;
            co_return;
        }
        // lyricsTrackId now matches the track, so this call goes on to display the line and does
        // not start another load.
        auto syncing = sync(std::nullopt);
        co_await syncing;
    }

    // Brings the overlay in line with the current state. It hides when nothing should show, waits
    // while permission is lacking, loads on a track change and otherwise displays the current
    // position. The word sweep passes its own playback snapshot; other callers use lastPlayback.
    QCoro::Task<void> sync(std::optional<PlaybackState> playbackOverride)
    {
        if (disposed || !enabled())
            co_return;
        const LivenessToken alive = q->liveness();
        const std::optional<PlaybackState> playback = playbackOverride ? playbackOverride : lastPlayback;
        if (!playback || !playback->currentTrack || hidesLine(playback->status)) {
            auto hiding = hide(false);
            co_await hiding;
            co_return;
        }
        // Without a status that allows showing, nothing is sent or loaded. enable(),
        // refreshStatus() and requestPermission() call sync() again once such a status arrives.
        if (!state.overlayStatus || !canShow(*state.overlayStatus))
            co_return;
        const QString trackId = playback->currentTrack->id;
        if (lyricsTrackId != trackId) {
            auto loading = loadLyricsForTrack(trackId);
            co_await loading;
            co_return;
        }
        // A load under way calls sync() itself when it ends, so nothing is lost by returning here.
        if (!lyrics || state.isLoadingLyrics)
            co_return;
        // A line was accepted, yet the latest status says the overlay is not visible. Forcing the
        // next display brings it back through configure and show.
        if (lastText && !isVisible(state.overlayStatus)) {
            qCDebug(lcDesktopLyricsDiag).noquote()
                << QStringLiteral("desktop lyrics self-heal requested trackId=%1 overlayState=%2")
                       .arg(trackId,
                            state.overlayStatus ? toText(state.overlayStatus->state) : QStringLiteral("null"));
            forceShow = true;
        }
        const microseconds position = lyricsTimelinePosition(playback->position, lyricsOffset);
        if (const std::optional<DesktopLyricsWordFrame> frame = wordFrameForPlayback(position)) {
            auto showing = displayWordByWord(*frame, forceShow);
            co_await showing;
        } else {
            auto showing = display(textForPlayback(position), forceShow);
            co_await showing;
        }
        // The token alone is enough here, since updateSweepTimer() tests disposed and enabled
        // itself and stops the timer if either rules it out.
        if (alive)
            updateSweepTimer();
    }

    // Runs the timer while word-by-word is on, a track plays and lyrics are loaded. A timer that
    // already runs is left alone, because starting a QTimer again restarts its interval and
    // frequent updates could keep it from firing.
    void updateSweepTimer()
    {
        const bool wanted = !disposed && enabled() && wordByWordEnabled && lastPlayback
                            && lastPlayback->status == PlaybackStatus::playing && lyrics;
        if (!wanted)
            sweepTimer.stop();
        else if (!sweepTimer.isActive())
            sweepTimer.start();
    }

    // Estimates the position between playback updates: a snapshot at 60 s taken 50 ms ago gives
    // 60.05 s. lastPlayback itself is not changed, so each tick counts from the real snapshot and
    // errors do not add up.
    void advanceWordSweep()
    {
        if (disposed || sweepInFlight)
            return;
        if (!lastPlayback || !lastPlaybackAt || lastPlayback->status != PlaybackStatus::playing) {
            sweepTimer.stop();
            return;
        }
        const auto elapsed =
            std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - *lastPlaybackAt);
        microseconds position = lastPlayback->position + elapsed;
        // Keeps the estimate within the track: 60 s plus 2 s elapsed in a track of 61 s gives 61
        // s. A duration of zero sets no limit.
        if (lastPlayback->duration > microseconds(0) && lastPlayback->duration < position)
            position = lastPlayback->duration;
        PlaybackState swept = *lastPlayback;
        swept.position = position;
        // Set before the coroutine starts, because it may finish at once and clear the flag
        // itself.
        sweepInFlight = true;
        const LivenessToken alive = q->liveness();
        runDetached(
            [](Impl* self, LivenessToken token, PlaybackState playback) -> QCoro::Task<void> {
                // The exception is swallowed so that the flag below is still cleared; otherwise
                // one failed sync would stop the sweep for good.
                try {
                    auto syncing = self->sync(std::move(playback));
                    co_await syncing;
                } catch (...) {
                }
                // The controller may have been destroyed during the sync, and then the flag no
                // longer exists.
                if (token)
                    self->sweepInFlight = false;
            }(this, alive, std::move(swept)),
            QStringLiteral("desktop lyrics word sweep"));
    }
};

DesktopLyricsController::DesktopLyricsController()
    : d(std::make_unique<Impl>(this))
{
}

// Takes ready-made dependencies. build() then registers no listeners, so the owner has to pass
// playback and settings in through the public methods.
DesktopLyricsController::DesktopLyricsController(DesktopLyricsControllerDependencies dependencies)
    : d(std::make_unique<Impl>(this))
{
    d->deps = std::move(dependencies);
    d->wired = true;
}

DesktopLyricsController::~DesktopLyricsController()
{
    dispose();
}

// Connects the controller to its providers once. The overlay comes first because the configure
// callback copies it and setLocked() uses it; stored values are read before the listeners are
// added.
DesktopLyricsState DesktopLyricsController::build()
{
    if (d->wired)
        return d->state;
    d->wired = true;
    const Ref reader = ref();
    try {
        d->deps.overlay = reader.read(desktopLyricsOverlayProvider);
    } catch (...) {
        d->deps.overlay = std::make_shared<MissingLyricsOverlay>();
    }
    // Captures the reader and overlay by value and not the controller, so the callback does not
    // depend on its lifetime.
    d->deps.configure = [reader, overlay = d->deps.overlay](bool resetPosition) {
        return configureFromPreferences(reader, overlay, resetPosition);
    };
    d->deps.fetchLyrics = [reader](QString trackId) -> QCoro::Task<Lyrics> {
        // Held in the coroutine frame, which keeps the API object alive until its fetch has ended.
        const std::shared_ptr<LyricsApi> api = reader.read(lyricsApiProvider);
        auto fetching = api->fetchLyrics(std::move(trackId));
        co_return co_await fetching;
    };

    // Current values are taken as they are; nothing shows before enable.
    d->lastPlayback = reader.read(playerControllerProvider);
    d->lastPlaybackAt = std::chrono::steady_clock::now();
    d->lineMode = reader.read(desktopLyricsLineModeProvider);
    d->lyricsOffset = reader.read(currentTrackLyricsOffsetProvider);
    // With syncing false the values are just stored, since nothing is shown during build(). Later
    // changes go through setWordByWordSettings(), which compares them and redraws. While no value
    // is loaded, the current settings stay.
    const auto applyPreferences = [this](const AsyncValue<PlayerPreferences>& value, bool syncing) {
        const PlayerPreferences* loaded = value.value();
        if (!loaded)
            return;
        // The general word-by-word switch counts here when it uses the left-to-right fill: with
        // the desktop switch off, general on with colorFade gives false, and general on with
        // leftToRightFill gives true.
        const bool wordByWord =
            loaded->desktopWordByWordEnabled
            || (loaded->wordByWordEnabled && loaded->wordByWordRenderMode == WordByWordRenderMode::leftToRightFill);
        if (!syncing) {
            d->baseColor = loaded->lyricsColorArgb;
            d->wordByWordEnabled = wordByWord;
            d->renderMode = loaded->wordByWordRenderMode;
            d->synthesizeWordTiming = loaded->synthesizeWordTimingEnabled;
            d->wordColor = loaded->desktopWordLyricsColorArgb;
            return;
        }
        runDetached(setWordByWordSettings(loaded->lyricsColorArgb, wordByWord, loaded->wordByWordRenderMode,
                                          loaded->synthesizeWordTimingEnabled, loaded->desktopWordLyricsColorArgb),
                    QStringLiteral("desktop lyrics word settings"));
    };
    applyPreferences(reader.read(playerPreferencesProvider), false);

    ref().listen(playerControllerProvider, [this](const PlaybackState*, const PlaybackState& next) {
        runDetached(updatePlayback(next), QStringLiteral("desktop lyrics playback"));
    });
    ref().listen(desktopLyricsLineModeProvider, [this](const DesktopLyricsLineMode*, const DesktopLyricsLineMode& next) {
        runDetached(setLineMode(next), QStringLiteral("desktop lyrics line mode"));
    });
    ref().listen(playerPreferencesProvider,
                 [applyPreferences](const AsyncValue<PlayerPreferences>*, const AsyncValue<PlayerPreferences>& next) {
                     applyPreferences(next, true);
                 });
    // Sent just for a stored lock of true, because the overlay starts unlocked.
    if (reader.read(desktopLyricsPositionLockedProvider))
        runDetached(setLocked(true), QStringLiteral("desktop lyrics stored lock"));
    ref().listen(desktopLyricsPositionLockedProvider, [this](const bool*, const bool& locked) {
        // Skips a change that merely repeats a lock already sent through setLocked().
        if (locked != d->sentLock)
            runDetached(setLocked(locked), QStringLiteral("desktop lyrics stored lock"));
    });
    ref().listen(currentTrackLyricsOffsetProvider, [this](const microseconds*, const microseconds& next) {
        runDetached(setLyricsOffset(next), QStringLiteral("desktop lyrics offset"));
    });
    return d->state;
}

// Turns the overlay on: configure, ask for the status, request permission if needed, then show the
// current line. Each await may be overtaken by disable() or destruction, which ends the sequence
// quietly.
QCoro::Task<void> DesktopLyricsController::enable()
{
    if (d->disposed)
        co_return;
    const LivenessToken alive = liveness();
    DesktopLyricsState on = d->state;
    on.enabled = true;
    on.lyricsErrorMessage.reset();
    // Must come before the first await, because stillOn() tests the enabled flag that is published
    // here.
    d->publish(std::move(on));

    auto configuring = d->configureOverlay(true);
    const bool configured = co_await configuring;
    // The token goes first because even reaching d needs a living controller.
    if (!alive || !d->stillOn(alive))
        co_return;
    if (!configured) {
        d->overlayLost();
        co_return;
    }
    const std::shared_ptr<DesktopLyricsOverlay> overlay = d->deps.overlay;
    auto asking = overlay->getStatus();
    const LyricsOverlayStatus status = co_await asking;
    if (!alive || !d->stillOn(alive))
        co_return;
    d->storeStatus(status);
    if (isPermissionState(status.state)) {
        // requestPermission() syncs by itself when permission is granted, so this branch returns
        // without a sync of its own.
        auto requesting = requestPermission();
        co_await requesting;
        // Still no permission: nothing is shown, so the lyrics are not on.
        if (alive && !d->disposed && d->enabled() && !(d->state.overlayStatus && canShow(*d->state.overlayStatus)))
            d->overlayLost();
        co_return;
    }
    if (!canShow(status)) {
        d->overlayLost();
        co_return;
    }
    auto syncing = d->sync(std::nullopt);
    co_await syncing;
}

// Drops the lyrics and the running load, publishes the off state and hides the overlay. Nothing
// changes before the first await is over, so the controller may be gone by then and is tested for.
QCoro::Task<void> DesktopLyricsController::disable()
{
    const LivenessToken alive = liveness();
    auto turn = delay(std::chrono::milliseconds(0));
    co_await turn;
    if (!alive || d->disposed)
        co_return;
    ++d->loadGeneration;
    d->sweepTimer.stop();
    d->lyrics.reset();
    d->lyricsTrackId.reset();
    DesktopLyricsState off = d->state;
    off.enabled = false;
    off.isLoadingLyrics = false;
    off.hasLyrics = false;
    off.hasTimedLyrics = false;
    off.lyricsErrorMessage.reset();
    // Published before the hide, so a display still waiting for its reply finds the feature off
    // and stops there.
    d->publish(std::move(off));
    auto hiding = d->hide(true);
    co_await hiding;
}

// Asks the overlay for a new status and redraws if it may show. This lets lyrics appear that
// sync() had held back for lack of permission.
QCoro::Task<void> DesktopLyricsController::refreshStatus()
{
    if (d->disposed || !d->enabled())
        co_return;
    const LivenessToken alive = liveness();
    const std::shared_ptr<DesktopLyricsOverlay> overlay = d->deps.overlay;
    auto asking = overlay->getStatus();
    const LyricsOverlayStatus status = co_await asking;
    if (!alive || !d->stillOn(alive))
        co_return;
    d->storeStatus(status);
    if (canShow(status)) {
        auto syncing = d->sync(std::nullopt);
        co_await syncing;
    }
}

// Works while enabled only and stores the reply. It leaves the feature on when permission is still
// missing; enable() does its own check afterwards and switches off.
QCoro::Task<void> DesktopLyricsController::requestPermission()
{
    if (d->disposed || !d->enabled())
        co_return;
    const LivenessToken alive = liveness();
    const std::shared_ptr<DesktopLyricsOverlay> overlay = d->deps.overlay;
    auto asking = overlay->requestPermission();
    const LyricsOverlayStatus status = co_await asking;
    if (!alive || !d->stillOn(alive))
        co_return;
    d->storeStatus(status);
    if (canShow(status)) {
        auto syncing = d->sync(std::nullopt);
        co_await syncing;
    }
}

// Applies a style at once, without reading the preferences. It also works while the lyrics are
// off, but then the reply is not stored.
QCoro::Task<void> DesktopLyricsController::applyDesktopLyricsStyle(LyricsTextAlignment textAlignment,
                                                                  qint64 textColor, double backgroundOpacity,
                                                                  double fontSize)
{
    if (d->disposed)
        co_return;
    // Values out of range are ignored as a whole and not clamped: a font size of 40 changes
    // nothing, not even a valid color sent with it. The isfinite tests are needed because NaN
    // compares false with both limits and would pass.
    if (!std::isfinite(backgroundOpacity) || backgroundOpacity < 0 || backgroundOpacity > 1 || textColor < 0
        || textColor > 0xFFFFFFFFLL || !std::isfinite(fontSize) || fontSize < 14 || fontSize > 36)
        co_return;
    const LivenessToken alive = liveness();
    const std::shared_ptr<DesktopLyricsOverlay> overlay = d->deps.overlay;
    auto configuring = overlay->configure(backgroundOpacity, textColor, fontSize, textAlignment, false);
    const LyricsOverlayStatus status = co_await configuring;
    if (alive && d->stillOn(alive))
        d->storeStatus(status);
}

QCoro::Task<void> DesktopLyricsController::updatePlayback(PlaybackState playback)
{
    if (d->disposed)
        co_return;
    // Position and time are stored together, since the word sweep adds the time passed since the
    // one to the other.
    d->lastPlayback = std::move(playback);
    d->lastPlaybackAt = std::chrono::steady_clock::now();
    // Done before sync(), which can return early, so a track that no longer plays stops the sweep
    // in any case.
    d->updateSweepTimer();
    auto syncing = d->sync(std::nullopt);
    co_await syncing;
}

QCoro::Task<void> DesktopLyricsController::setLyricsOffset(std::chrono::microseconds offset)
{
    if (d->disposed || d->lyricsOffset == offset)
        co_return;
    d->lyricsOffset = offset;
    auto syncing = d->sync(std::nullopt);
    co_await syncing;
}

QCoro::Task<void> DesktopLyricsController::setWordByWordSettings(qint64 baseColor, bool enabled,
                                                                WordByWordRenderMode renderMode, bool synthesize,
                                                                qint64 wordColor)
{
    if (d->disposed)
        co_return;
    // Equal settings return here, so preference changes that concern other values cause no redraw.
    if (d->baseColor == baseColor && d->wordByWordEnabled == enabled && d->renderMode == renderMode
        && d->synthesizeWordTiming == synthesize && d->wordColor == wordColor)
        co_return;
    const bool wasOn = d->wordByWordEnabled;
    d->baseColor = baseColor;
    d->wordByWordEnabled = enabled;
    d->renderMode = renderMode;
    d->synthesizeWordTiming = synthesize;
    d->wordColor = wordColor;
    // Forgetting the key makes the next frame count as new, so the changed settings are sent even
    // if the position has not moved.
    d->lastFrameKey.reset();
    // A plain line after word frames is always shown anew.
    if (wasOn && !enabled)
        d->lastText.reset();
    d->updateSweepTimer();
    auto syncing = d->sync(std::nullopt);
    co_await syncing;
}

QCoro::Task<void> DesktopLyricsController::setLineMode(DesktopLyricsLineMode mode)
{
    if (d->disposed || d->lineMode == mode)
        co_return;
    // sync() compares the resulting text with the last one, so a mode change that leaves the line
    // the same sends nothing.
    d->lineMode = mode;
    auto syncing = d->sync(std::nullopt);
    co_await syncing;
}

// Passes the lock to the overlay whether or not the lyrics are on, and returns the reply without
// storing it in the state. After the await it uses no member, so it needs no liveness test.
QCoro::Task<LyricsOverlayStatus> DesktopLyricsController::setLocked(bool locked)
{
    // Noted before the await, so the listener in build() does not send the same lock again while
    // the reply is pending.
    d->sentLock = locked;
    const std::shared_ptr<DesktopLyricsOverlay> overlay = d->deps.overlay;
    auto locking = overlay->setLocked(locked);
    const LyricsOverlayStatus status = co_await locking;
    co_return status;
}

// Can be called more than once, and the destructor calls it too. The flag is set first, so waiting
// coroutines stop at their next check.
void DesktopLyricsController::dispose()
{
    if (d->disposed)
        return;
    d->disposed = true;
    ++d->loadGeneration;
    d->sweepTimer.stop();
    // No overlay is set if build() was not run. The detached hide holds its own reference, so it
    // can finish after the controller is gone.
    if (const std::shared_ptr<DesktopLyricsOverlay> overlay = d->deps.overlay) {
        runDetached(
            [](std::shared_ptr<DesktopLyricsOverlay> held) -> QCoro::Task<void> {
                auto hiding = held->hide();
                co_await hiding;
            }(overlay),
            QStringLiteral("desktop lyrics hide on dispose"));
    }
}

bool DesktopLyricsController::sweepRunning() const
{
    return d->sweepTimer.isActive();
}

const NotifierProvider<DesktopLyricsController> desktopLyricsControllerProvider(
    QStringLiteral("desktopLyricsControllerProvider"));

} // namespace velorune
