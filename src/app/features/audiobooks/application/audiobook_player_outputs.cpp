// The outputs that can follow the audiobook player (the XiaoAi speaker, the
// server host's sound card, an AirPlay receiver): what the player hands
// them, and what it does when one of them is switched on or off.

#include "core/async/detached.h"
#include "features/audiobooks/application/audiobook_player_controller_impl.h"
#include "features/audiobooks/domain/audiobook_chapter_track.h"
#include "features/output_devices/application/output_auto_push.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/output_device_coordinators.h"

namespace velorune {

namespace {

// Forwards the player's chapter changes and transport commands to whichever external outputs have
// auto-push active, and reacts when an output's configuration changes. A chapter is pushed once
// and remembered by a key; while that key still matches, handing over does nothing and resuming
// sends a plain play command. Device calls run detached, so the tasks returned here are already
// finished and say nothing about whether a device obeyed. The listeners at the end of the file
// keep the remembered key in step with outputs being switched on and off, through noteHandedOver
// and forgetHandedOver.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

// An unmounted ref or a provider that throws counts as inactive, so callers can ask at any moment
// without handling errors.
template<class Config, class P>
bool autoPushActive(const Ref& ref, const P& provider)
{
    if (!ref.mounted())
        return false;
    try {
        const Config config = ref.read(provider);
        return config.isAutoPushActive();
    } catch (...) {
        return false;
    }
}

// Any word not matched below, "play" included, falls through to play.
XiaoAiControlAction xiaoAiAction(const QString& action)
{
    if (action == QLatin1String("pause"))
        return XiaoAiControlAction::pause;
    if (action == QLatin1String("stop"))
        return XiaoAiControlAction::stop;
    if (action == QLatin1String("next"))
        return XiaoAiControlAction::next;
    if (action == QLatin1String("previous"))
        return XiaoAiControlAction::previous;
    return XiaoAiControlAction::play;
}

// The chapter's track id and index: what the outputs were last handed.
std::optional<QString> chapterKey(const AudiobookPlaybackState& state)
{
    const AudiobookChapter* chapter = state.currentChapter();
    if (!chapter)
        return std::nullopt;
    // Track "t1" at index 3 gives "t1:3". The index keeps two chapters of one track apart, so
    // moving between them still counts as a new chapter.
    return chapter->trackId + QLatin1Char(':') + QString::number(state.chapterIndex);
}

class ContainerAudiobookOutputs final : public AudiobookPlayerOutputs {
public:
    explicit ContainerAudiobookOutputs(Ref ref) : m_ref(std::move(ref)) {}

    bool isExternalOutputActive() const override
    {
        return xiaoAiActive() || localOutputActive() || airPlayActive();
    }

    // Not a coroutine itself: the key check and the push happen during the call, whether or not
    // the returned task is awaited.
    QCoro::Task<void> handOver(AudiobookPlaybackState state) override
    {
        const std::optional<QString> key = chapterKey(state);
        // The same chapter again is dropped, since a second push would hand the outputs a chapter
        // they already have.
        if (!key || key == m_lastKey)
            return nothingToDo();
        m_lastKey = key;
        pushEverywhere(state);
        return nothingToDo();
    }

    QCoro::Task<void> resume(AudiobookPlaybackState state) override
    {
        const std::optional<QString> key = chapterKey(state);
        // Outputs that already hold this chapter just continue. With a different chapter, or after
        // forgetHandedOver, they have to be given the track first.
        if (!key || key == m_lastKey)
            return command(QStringLiteral("play"));
        m_lastKey = key;
        pushEverywhere(state);
        return nothingToDo();
    }

    QCoro::Task<void> command(QString action) override
    {
        // Activity is read afresh for each output, so a command follows the configuration of this
        // moment. The XiaoAi coordinator takes an enum, the other two take the word itself.
        if (xiaoAiActive()) {
            if (const auto coordinator = coordinatorOf(m_ref, xiaoAiPlaybackCoordinatorProvider))
                runDetached(coordinator->control(xiaoAiAction(action)), QStringLiteral("XiaoAi control"));
        }
        if (localOutputActive()) {
            if (const auto coordinator = coordinatorOf(m_ref, localOutputPlaybackCoordinatorProvider))
                runDetached(coordinator->control(action), QStringLiteral("local output control"));
        }
        if (airPlayActive()) {
            if (const auto coordinator = coordinatorOf(m_ref, airPlayPlaybackCoordinatorProvider))
                runDetached(coordinator->control(action), QStringLiteral("AirPlay control"));
        }
        return nothingToDo();
    }

    QCoro::Task<void> seek(std::chrono::microseconds chapterTarget) override
    {
        // Fractions of a millisecond are cut off. A target of 90,500,000 microseconds becomes
        // 90500 ms, sent to the local output as 90.5 seconds and to AirPlay as 90500.
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(chapterTarget).count();
        if (localOutputActive()) {
            if (const auto coordinator = coordinatorOf(m_ref, localOutputPlaybackCoordinatorProvider))
                runDetached(coordinator->seek(double(ms) / 1000.0), QStringLiteral("local output seek"));
        }
        if (airPlayActive()) {
            if (const auto coordinator = coordinatorOf(m_ref, airPlayPlaybackCoordinatorProvider))
                runDetached(coordinator->seek(ms), QStringLiteral("AirPlay seek"));
        }
        return nothingToDo();
    }

    QCoro::Task<void> release() override
    {
        // Without a remembered chapter no stop is sent. The key survives the stop, so a later
        // resume of the same chapter sends play instead of a push.
        if (!m_lastKey)
            return nothingToDo();
        return command(QStringLiteral("stop"));
    }

    void noteHandedOver(const AudiobookPlaybackState& state) override
    {
        // A state without a chapter leaves the earlier key in place.
        if (const std::optional<QString> key = chapterKey(state))
            m_lastKey = key;
    }

    // With the key gone, the next handOver or resume pushes even the same chapter again, and
    // release sends nothing.
    void forgetHandedOver() override { m_lastKey.reset(); }

private:
    bool xiaoAiActive() const { return autoPushActive<XiaoAiConfig>(m_ref, xiaoAiConfigProvider); }
    bool localOutputActive() const { return autoPushActive<LocalOutputConfig>(m_ref, localOutputConfigProvider); }
    bool airPlayActive() const { return autoPushActive<AirPlayConfig>(m_ref, airPlayConfigProvider); }

    void pushEverywhere(const AudiobookPlaybackState& state) const
    {
        // Needs a state with a current chapter, as both are dereferenced unchecked. handOver and
        // resume ensure this by returning early when chapterKey is empty.
        const Track track = audiobookChapterTrack(state.detail->book, *state.currentChapter());
        if (xiaoAiActive())
            pushToOutput(m_ref, ExternalOutput::xiaoAi, track);
        if (localOutputActive())
            pushToOutput(m_ref, ExternalOutput::localOutput, track);
        // AirPlay is also told where the chapter starts within its media.
        if (airPlayActive())
            pushToOutput(m_ref, ExternalOutput::airPlay, track, state.detail->mediaStartMsAt(state.chapterIndex));
    }

    Ref m_ref;
    // One key serves all the outputs together; it does not record which of them received the
    // chapter.
    std::optional<QString> m_lastKey;
};

} // namespace

std::shared_ptr<AudiobookPlayerOutputs> containerAudiobookOutputs(const Ref& ref)
{
    return std::make_shared<ContainerAudiobookOutputs>(ref);
}

void AudiobookPlayerController::Impl::listenToOutputConfigurations()
{
    const Ref ref = q->ref();
    // The callbacks below hold the Impl weakly, so the registered listeners do not keep it alive;
    // each one locks it and copes with it being gone.
    const std::weak_ptr<Impl> weak = q->d;
    const FollowedPlayer player{
        .syncVolume =
            [weak] {
                if (const auto impl = weak.lock())
                    runDetached(impl->q->syncVolume(), QStringLiteral("audiobook volume"));
            },
        .isPlaying =
            [weak] {
                const auto impl = weak.lock();
                return impl && !impl->disposed && impl->current.isPlaying;
            },
        .currentTrack =
            [weak]() -> std::optional<Track> {
                const auto impl = weak.lock();
                return impl ? impl->q->currentTrack() : std::nullopt;
            },
        .currentStartMs =
            [weak]() -> qint64 {
                const auto impl = weak.lock();
                // Without an open book the start is 0.
                if (!impl || !impl->current.detail)
                    return 0;
                return impl->current.detail->mediaStartMsAt(impl->current.chapterIndex);
            },
    };
    // followOutputActivity hands an output switched on the chapter playing;
    // the outputs then count it as handed over, so the stream reopened by a
    // seek inside it does not hand it over again (from its start).
    const auto follow = [ref, player, weak](ExternalOutput output, bool wasActive, bool isActive) {
        followOutputActivity(ref, player, output, wasActive, isActive);
        const auto impl = weak.lock();
        // A configuration change that does not flip the active state leaves the remembered key
        // alone.
        if (wasActive == isActive || !impl || impl->disposed || !impl->deps.outputs)
            return;
        if (isActive && player.isPlaying() && player.currentTrack())
            impl->deps.outputs->noteHandedOver(impl->current);
        else if (!isActive && !impl->deps.outputs->isExternalOutputActive())
            impl->deps.outputs->forgetHandedOver();
    };
    ref.listen(xiaoAiConfigProvider, [follow](const XiaoAiConfig* previous, const XiaoAiConfig& next) {
        // A missing previous configuration counts as inactive, so an active first value is treated
        // as the output being switched on.
        follow(ExternalOutput::xiaoAi, previous && previous->isAutoPushActive(), next.isAutoPushActive());
    });
    ref.listen(airPlayConfigProvider, [follow](const AirPlayConfig* previous, const AirPlayConfig& next) {
        follow(ExternalOutput::airPlay, previous && previous->isAutoPushActive(), next.isAutoPushActive());
    });
    ref.listen(localOutputConfigProvider, [follow](const LocalOutputConfig* previous, const LocalOutputConfig& next) {
        follow(ExternalOutput::localOutput, previous && previous->isAutoPushActive(), next.isAutoPushActive());
    });
}

} // namespace velorune
