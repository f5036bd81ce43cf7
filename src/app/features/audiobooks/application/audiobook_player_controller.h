#pragma once

#include "core/async/serial_queue.h"
#include "core/state/notifier.h"
#include "core/util/iso_date_time.h"
#include "features/audiobooks/domain/audiobook_playback_state.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

class AudioPlayerBackend;
class Ref;
class AudiobookApi;
struct AudiobookListeningEvent;
class AudiobookOutboxStore;
class SharedPreferences;
class SleepTimerScheduler;
class SleepTimerTask;

// The output devices as the audiobook player sees them. This default has
// no output: the player always plays locally.
class AudiobookPlayerOutputs {
public:
    virtual ~AudiobookPlayerOutputs() = default;
    virtual bool isExternalOutputActive() const;
    // A stream opened playing: the chapter of `state` goes to the active
    // outputs when it is not the one they had last.
    virtual QCoro::Task<void> handOver(AudiobookPlaybackState state);
    // A play: "play" when the outputs have the chapter of `state` (or there
    // is none), else the chapter.
    virtual QCoro::Task<void> resume(AudiobookPlaybackState state);
    // "play", "pause" or "stop" to the active output.
    virtual QCoro::Task<void> command(QString action);
    // A seek to a position inside the current chapter.
    virtual QCoro::Task<void> seek(std::chrono::microseconds chapterTarget);
    // The player goes: "stop" to the active outputs when they were handed
    // a chapter of it (an output playing something else is left alone).
    virtual QCoro::Task<void> release();
    // An output switched on while the player played was given the chapter
    // of `state` there and then: it counts as handed over, so reopening the
    // same chapter (a seek inside it) does not start it again.
    virtual void noteHandedOver(const AudiobookPlaybackState& state);
    // The last output went off: nothing counts as handed over any more.
    virtual void forgetHandedOver();
};

// The outputs of the application's container: each call reads the outputs'
// configurations and coordinators as they are then.
std::shared_ptr<AudiobookPlayerOutputs> containerAudiobookOutputs(const Ref& ref);

// A progress report as the player makes it: the book, the chapter's track,
// the position inside that track and the track's length.
struct AudiobookProgressReport {
    QString bookId;
    QString trackId;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    // When it was made (this device's clock); none for a stored report from
    // before reports carried it.
    std::optional<Instant> madeAt;
    // A stored report's: this device's earlier reports of the book it
    // replaced after they were sent, which never outrank it.
    QList<AudiobookPlace> earlierPlaces;
};

// The positions an outbox store holds unsent, as the player weighs them
// (none without a store).
QCoro::Task<QList<AudiobookProgressReport>> audiobookUnsentReports(std::shared_ptr<AudiobookOutboxStore> store);
// The places a store keeps of this device's reports of the book that left it.
QCoro::Task<QList<AudiobookPlace>> audiobookReportedPlaces(std::shared_ptr<AudiobookOutboxStore> store, QString bookId);

// Everything the player needs from outside. Missing callbacks do nothing;
// a missing clock or scheduler is the system's.
struct AudiobookPlayerDependencies {
    std::function<std::shared_ptr<AudiobookApi>()> api;
    std::shared_ptr<AudioPlayerBackend> backend;
    // Ends once the entry is stored on the device (the outbox sends it).
    std::function<QCoro::Task<void>(AudiobookProgressReport)> reportProgress;
    std::function<QCoro::Task<void>(AudiobookListeningEvent)> recordListening;
    // The positions stored on the device and not yet sent (one per book).
    std::function<QCoro::Task<QList<AudiobookProgressReport>>()> unsentProgress;
    // This device's reports of a book that have left the outbox, which the
    // server may hold: its own places, never newer ones.
    std::function<QCoro::Task<QList<AudiobookPlace>>(QString)> reportedPlaces;
    // The default skip rules live here.
    std::shared_ptr<SharedPreferences> preferences;
    std::function<QString()> resolveBaseUrl;
    std::function<QCoro::Task<void>()> pauseMusicPlayer;
    std::function<QCoro::Task<void>(double)> persistVolume;
    std::function<QCoro::Task<void>(double)> applyRate;
    std::shared_ptr<AudiobookPlayerOutputs> outputs;
    // Without `outputs`: the container's outputs, their auto-push switches
    // followed (a player bound to the application's container has them).
    bool containerOutputs = false;
    std::shared_ptr<SleepTimerScheduler> scheduler;
    std::function<Instant()> clock;
};

// What a continue-listening entry or a bookmark opens: a book, a chapter
// and a position inside the chapter's track.
struct AudiobookPlaybackTarget {
    AudiobookDetail detail;
    int chapterIndex = 0;
    std::optional<qint64> absolutePositionMs;
};

// The selected stream of an opening: where it begins inside the track.
struct AudiobookStreamSelection {
    QString url;
    qint64 absolutePositionMs = 0;
};

// The player of audiobook mode: one book, chapter by chapter, each opening
// and each seek a new stream (a timestamp stream away from the track's
// start), its own backend, guards against late, stale, missing or
// misleading backend events, three ways to notice a chapter's end, progress
// and listening time through the device's outbox, and the skip rules.
//
// Every asynchronous step captures the operation and generation it began
// in and publishes nothing once a newer open, seek, restore or failure has
// raised them. Backend calls run one at a time in call order.
class AudiobookPlayerController : public Notifier<AudiobookPlaybackState> {
public:
    static inline const QString defaultRulesKey = QStringLiteral("velorune.audiobook.default_skip_rules");

    // Without dependencies the first build binds them from the container.
    AudiobookPlayerController();
    explicit AudiobookPlayerController(AudiobookPlayerDependencies dependencies);
    ~AudiobookPlayerController() override;

    AudiobookPlaybackState build() override;

    bool isPlaying() const { return state().isPlaying; }

    // Opens the chapter (the index clamped into the list) at its start past
    // a skipped intro, or at a position inside its track. A book without
    // chapters opens nothing.
    virtual QCoro::Task<void> open(AudiobookDetail detail, int chapterIndex,
                                   std::optional<qint64> absolutePositionMs = std::nullopt, bool autoplay = true);
    virtual QCoro::Task<void> play();
    virtual QCoro::Task<void> pause();
    QCoro::Task<void> togglePlayback();
    // The chapter before or after the current one, playing if this one was;
    // nothing at either end of the book.
    virtual QCoro::Task<void> previous();
    virtual QCoro::Task<void> next();
    // A position inside the current chapter, kept 250 ms before its end
    // when its length is known; nothing without a chapter or while loading.
    virtual QCoro::Task<void> seekChapter(std::chrono::microseconds target);
    // seekChapter from the chapter position moved by the offset.
    QCoro::Task<void> skip(std::chrono::microseconds offset);
    // 0.5 .. 3.0, for this run only.
    void setRate(double rate);
    // While idle, opens the current book paused at another device's newer
    // progress (this device's unsent position wins unless the server's is
    // newer).
    virtual QCoro::Task<void> refreshRemoteProgress();
    // Sets the most recent book up paused at its saved place (the server's
    // most recent, or this device's newer unsent place of any book), no
    // stream opened until play. Unforced only while no book is open;
    // concurrent calls share one restore; failures change nothing; a play,
    // seek or opening meanwhile wins over it.
    QCoro::Task<void> restoreLastProgress(bool force = false);
    // Where a book resumes, wherever it is asked for (the book page, the
    // continue list): the open player's place when it holds the book, else
    // this device's unsent place unless the server's is newer, else the
    // server's (`server`; its chapter `serverChapterIndex` when that is 0
    // or more, else the chapter holding it); chapter 0 without any place.
    QCoro::Task<AudiobookPlaybackTarget> resumeTargetOf(AudiobookDetail detail, std::optional<AudiobookProgress> server,
                                                        int serverChapterIndex = -1);
    // The book, chapter and position of an entry (resumeTargetOf); the book
    // request's failure passes on.
    QCoro::Task<AudiobookPlaybackTarget> resolveResumeTarget(AudiobookContinueItem item);
    QCoro::Task<AudiobookPlaybackTarget> resolveBookmarkTarget(AudiobookUserBookmark bookmark);
    // Opens the target playing.
    QCoro::Task<void> openTarget(AudiobookPlaybackTarget target);

    // The current chapter as a track record for the outputs; none without one.
    std::optional<Track> currentTrack() const;
    bool isExternalOutputActive() const;
    // Publishes the volume within 0..100; the backend gets it (0 while an
    // output plays the book).
    QCoro::Task<void> applyVolume(double volume);
    // applyVolume, then the volume is stored as the preference.
    QCoro::Task<void> setVolume(double volume);
    // The backend's volume again: 0 while an output is active, else the state's.
    QCoro::Task<void> syncVolume();

    // Stores the user's rules of the open book on the server (and as the
    // default with saveAsDefault); a failure passes on and changes nothing.
    QCoro::Task<void> updatePlaybackRules(qint64 introSkipMs, bool keepFirstIntro, qint64 outroSkipMs,
                                          bool saveAsDefault);
    // The skip rules in force for the open book (its stored rules, else its
    // own skips, else the user's defaults); the empty rules without a book.
    BookPlaybackRules skipRulesInForce() const;
    void stopAfterCurrentChapter();
    void clearStopAfterCurrentChapter();
    std::optional<int> stopAfterChapterIndex() const;
    void dismissSkippedNotice();
    // The current chapter again from its real start, intro included.
    QCoro::Task<void> replaySkippedIntro();

    // Stores the last progress and the pending listening time, stops the
    // backend; nothing is published afterwards.
    void dispose();

    // The short format name of a codec text; none when no rule knows it.
    static std::optional<QString> normalizeAudioCodec(const QString& codec);
    // The default rules as stored on the device.
    static QString defaultRulesText(const BookPlaybackRules& rules);

    struct Impl;

private:
    QCoro::Task<void> moveChapter(int step);

    std::shared_ptr<Impl> d;
};

extern const NotifierProvider<AudiobookPlayerController> audiobookPlayerProvider;

} // namespace velorune
