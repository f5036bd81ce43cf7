/*
 * Carries out the user's AirPlay wishes by turning each into a call on the cast controller. A
 * push, from a search or from the players, goes through pushTrackWith, which first settles on a
 * receiver and then casts to it. Play, pause, stop and seek go through steeringAirPlay instead and
 * end quietly when no receiver is active. The class holds nothing but its Ref, so receivers,
 * selection and playing state are read afresh on each call.
 */
#include "features/output_devices/application/airplay_actions.h"

#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/output_track_sources.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "features/tracks/data/tracks_api.h"
#include "features/tracks/domain/track.h"

#include <algorithm>

namespace velorune {

namespace {

// A selected id that is not in the list is passed over, not an error: with A and B known and C
// selected, A is chosen. The result is empty just when the list is.
std::optional<AirPlayDevice> chooseReceiver(const QList<AirPlayDevice>& known, const std::optional<QString>& selected)
{
    if (selected) {
        for (const AirPlayDevice& device : known) {
            if (device.id == *selected)
                return device;
        }
    }
    if (known.isEmpty())
        return std::nullopt;
    return known.first();
}

// The cast controller, while its remote is an AirPlay receiver.
std::shared_ptr<CastController> steeringAirPlay(const Ref& ref)
{
    const auto controller = ref.read(castControllerProvider.notifier());
    return ref.read(castControllerProvider).activeAirPlayDevice ? controller : nullptr;
}

// The selected receiver, else the first known one; the bridge's list is
// read first when the known receivers hold neither.
QCoro::Task<std::optional<AirPlayDevice>> targetDevice(Ref ref)
{
    const std::optional<QString> selected = ref.read(airPlayConfigProvider).selectedDeviceId;
    QList<AirPlayDevice> known = ref.read(castControllerProvider).airPlayDevices;
    // False both when nothing is selected and when the selected receiver is missing. The test
    // below tells them apart, so that having no selection does not cause a listing while receivers
    // are known.
    const bool selectedKnown = selected && std::any_of(known.cbegin(), known.cend(), [&](const AirPlayDevice& device) {
                                   return device.id == *selected;
                               });
    // Until a discovery ran (after a start, say) the controller knows no
    // receiver: the bridge is asked rather than the cast given up.
    if (known.isEmpty() || (selected && !selectedKnown)) {
        // Answers with the controller's merged list, so receivers it already knew stay in the
        // choice even if the bridge leaves them out or the listing fails.
        auto loading = ref.read(castControllerProvider.notifier())->loadAirPlayDevices();
        known = co_await loading;
    }
    co_return chooseReceiver(known, selected);
}

// Finding no receiver throws before the cast controller is asked to cast, so whatever plays now is
// left alone.
QCoro::Task<void> pushTrackWith(Ref ref, Track track, qint64 startMs = 0)
{
    auto choosing = targetDevice(ref);
    const std::optional<AirPlayDevice> device = co_await choosing;
    if (!device)
        throw OutputDeviceError(QStringLiteral("未找到可用的 AirPlay 音箱，请先扫描或选择音箱"));
    auto casting = ref.read(castControllerProvider.notifier())->castToAirPlay(*device, std::move(track), startMs);
    co_await casting;
}

} // namespace

AirPlayActions::AirPlayActions(Ref ref)
    : m_ref(std::move(ref))
{
}

// Not a coroutine itself: it hands on the task of pushTrackWith, which takes its Ref by value and
// so does not reach back into this object while it runs.
QCoro::Task<void> AirPlayActions::pushTrack(Track track, qint64 startMs)
{
    return pushTrackWith(m_ref, std::move(track), startMs);
}

QCoro::Task<void> AirPlayActions::control(QString action)
{
    // Decided once, before the first wait. The shared pointer then keeps the controller alive
    // until the command is done.
    const auto controller = steeringAirPlay(m_ref);
    if (!controller)
        co_return;
    if (action == QLatin1String("play") || action == QLatin1String("resume")) {
        auto resuming = controller->resume();
        co_await resuming;
    } else if (action == QLatin1String("pause")) {
        auto pausing = controller->pause();
        co_await pausing;
    } else if (action == QLatin1String("stop")) {
        auto stopping = controller->stop();
        co_await stopping;
    }
}

QCoro::Task<void> AirPlayActions::seek(qint64 positionMs)
{
    if (const auto controller = steeringAirPlay(m_ref)) {
        auto seeking = controller->seek(positionMs);
        co_await seeking;
    }
}

QCoro::Task<void> AirPlayActions::setVolume(int volume)
{
    const auto controller = m_ref.read(castControllerProvider.notifier());
    const CastState state = m_ref.read(castControllerProvider);
    // A renderer's volume is the device sheet's to set.
    if (state.activeDevice && !state.activeAirPlayDevice)
        co_return;
    auto setting = controller->setVolume(volume);
    co_await setting;
}

QCoro::Task<void> AirPlayActions::searchAndPlay(QString text)
{
    // Copied before the search, so that the push after the wait does not read a member of this
    // object.
    const Ref ref = m_ref;
    auto searching = findLibraryTrack(ref.read(tracksApiProvider), std::move(text));
    const std::optional<Track> track = co_await searching;
    if (!track)
        co_return;
    auto pushing = pushTrackWith(ref, *track);
    co_await pushing;
}

QCoro::Task<void> AirPlayActions::pushCurrentPlayerQueue()
{
    // Despite the name, one track is pushed and no queue is handed to the controller; the cast
    // drops a queue that it held before.
    const std::optional<TrackAtHand> atHand = playersTrackAtHand(m_ref);
    if (!atHand)
        throw OutputDeviceError(QStringLiteral("当前播放队列为空"));
    auto pushing = pushTrack(atHand->track, atHand->startMs);
    co_await pushing;
}

const Provider<std::shared_ptr<AirPlayActions>> airPlayActionsProvider(
    QStringLiteral("airPlayActionsProvider"), [](Ref& ref) { return std::make_shared<AirPlayActions>(ref); });

} // namespace velorune
