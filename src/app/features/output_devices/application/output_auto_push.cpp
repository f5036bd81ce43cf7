/*
 * Carries a change of an output's activity over to the outputs themselves. An output that becomes
 * active has the auto-push of the other two switched off and then receives the player's current
 * track; one that becomes inactive is stopped. Pushes, stops and switch-offs run detached, so
 * callers neither wait for them nor learn their result.
 */
#include "features/output_devices/application/output_auto_push.h"

#include "core/async/detached.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/output_device_coordinators.h"
#include "features/tracks/domain/track.h"

namespace velorune {

namespace {

// Switches auto-push off for an output; not waited for (its own listener
// then stops it).
void switchOffAutoPush(const Ref& ref, ExternalOutput output)
{
    if (!ref.mounted())
        return;
    // Catches what is thrown while the config is read or the change is started, so trouble with
    // one output keeps neither the next switch-off nor the push after it from happening.
    try {
        switch (output) {
        case ExternalOutput::localOutput:
            runDetached(ref.read(localOutputConfigProvider.notifier())->setAutoPushEnabled(false),
                        QStringLiteral("local output auto-push off"));
            break;
        case ExternalOutput::airPlay:
            runDetached(ref.read(airPlayConfigProvider.notifier())->setAutoPushEnabled(false),
                        QStringLiteral("AirPlay auto-push off"));
            break;
        case ExternalOutput::xiaoAi:
            runDetached(ref.read(xiaoAiConfigProvider.notifier())->setAutoPushEnabled(false),
                        QStringLiteral("XiaoAi auto-push off"));
            break;
        }
    } catch (...) {
    }
}

} // namespace

// Does nothing when no coordinator is to be had for the output. Only AirPlay is given startMs; the
// other two receive the track without a position.
void pushToOutput(const Ref& ref, ExternalOutput output, const Track& track, qint64 startMs)
{
    switch (output) {
    case ExternalOutput::localOutput:
        if (const auto coordinator = coordinatorOf(ref, localOutputPlaybackCoordinatorProvider))
            runDetached(coordinator->pushTrack(track), QStringLiteral("local output track push"));
        break;
    case ExternalOutput::airPlay:
        if (const auto coordinator = coordinatorOf(ref, airPlayPlaybackCoordinatorProvider))
            runDetached(coordinator->pushTrack(track, startMs), QStringLiteral("AirPlay track push"));
        break;
    case ExternalOutput::xiaoAi:
        if (const auto coordinator = coordinatorOf(ref, xiaoAiPlaybackCoordinatorProvider))
            runDetached(coordinator->pushTrack(track), QStringLiteral("XiaoAi track push"));
        break;
    }
}

void stopOutput(const Ref& ref, ExternalOutput output)
{
    switch (output) {
    case ExternalOutput::localOutput:
        if (const auto coordinator = coordinatorOf(ref, localOutputPlaybackCoordinatorProvider))
            runDetached(coordinator->control(QStringLiteral("stop"), true), QStringLiteral("local output stop"));
        break;
    case ExternalOutput::airPlay:
        if (const auto coordinator = coordinatorOf(ref, airPlayPlaybackCoordinatorProvider))
            runDetached(coordinator->control(QStringLiteral("stop"), true), QStringLiteral("AirPlay stop"));
        break;
    case ExternalOutput::xiaoAi:
        if (const auto coordinator = coordinatorOf(ref, xiaoAiPlaybackCoordinatorProvider))
            runDetached(coordinator->control(XiaoAiControlAction::stop, true), QStringLiteral("XiaoAi stop"));
        break;
    }
}

// Acts on a change only: false to true takes over from the other outputs, true to false stops this
// one, and equal values do nothing, so repeated reports do not push the track again.
void followOutputActivity(const Ref& ref, const FollowedPlayer& player, ExternalOutput output, bool wasActive,
                          bool isActive)
{
    if (wasActive == isActive)
        return;
    // Runs for both directions, and ahead of the stop or the push.
    player.syncVolume();
    // Leaving ends here: the auto-push settings of the other outputs stay as they are, and none of
    // them is started in place of this one.
    if (!isActive) {
        stopOutput(ref, output);
        return;
    }
    // Each case names the two outputs other than its own, so a further output would have to be
    // added to every case as well as getting one itself.
    switch (output) {
    case ExternalOutput::localOutput:
        switchOffAutoPush(ref, ExternalOutput::xiaoAi);
        switchOffAutoPush(ref, ExternalOutput::airPlay);
        break;
    case ExternalOutput::airPlay:
        switchOffAutoPush(ref, ExternalOutput::localOutput);
        switchOffAutoPush(ref, ExternalOutput::xiaoAi);
        break;
    case ExternalOutput::xiaoAi:
        switchOffAutoPush(ref, ExternalOutput::localOutput);
        switchOffAutoPush(ref, ExternalOutput::airPlay);
        break;
    }
    // A paused player or one without a track pushes nothing, though the other outputs have been
    // switched off by then. currentStartMs may be unset, and the track then starts at 0; if it is
    // set and returns 90000, an AirPlay push starts 90 seconds into the file.
    const std::optional<Track> track = player.currentTrack();
    if (player.isPlaying() && track)
        pushToOutput(ref, output, *track, player.currentStartMs ? player.currentStartMs() : 0);
}

} // namespace velorune
