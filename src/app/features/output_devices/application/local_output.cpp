/*
 * Holds the local output's status in one notifier and sends the service its commands. Play and
 * control commands wait for the service's answer and then read the status again, while a volume
 * change writes the accepted value straight into the held status. Overlapping reads are told apart
 * by a generation number, and the newest answer is kept aside for an initial build that finishes
 * late. The actions class keeps no status: it finds the track or fixes the volume where needed and
 * passes the call to the notifier.
 */
#include "features/output_devices/application/local_output.h"

#include "features/output_devices/application/output_track_sources.h"
#include "features/output_devices/data/output_device_clients.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "features/tracks/data/tracks_api.h"
#include "features/tracks/domain/track.h"

#include <exception>
#include <utility>

namespace velorune {

QCoro::Task<LocalOutputStatus> LocalOutputNotifier::build()
{
    // Remembered before the wait: refresh() raises the number, so a difference afterwards shows
    // that a refresh started while this request was on its way.
    const quint64 generation = m_generation;
    const std::shared_ptr<LocalOutputClient> client = ref().read(localOutputClientProvider);
    auto fetching = client->getStatus();
    LocalOutputStatus status = co_await fetching;
    // A refresh that started meanwhile and has finished holds the newer one.
    if (generation != m_generation && m_newest)
        status = *m_newest;
    co_return status;
}

QCoro::Task<void> LocalOutputNotifier::refresh()
{
    const LivenessToken alive = liveness();
    // Each refresh takes its own number. With two running as 1 and 2, the answer to 1 finds
    // m_generation at 2 and is dropped, in whichever order they arrive.
    const quint64 generation = ++m_generation;
    setState(AsyncValue<LocalOutputStatus>::loading().copyWithPrevious(state()));
    const std::shared_ptr<LocalOutputClient> client = ref().read(localOutputClientProvider);
    auto fetching = client->getStatus();
    LocalOutputStatus status = co_await fetching;
    // The liveness test comes first because m_generation belongs to the notifier and may be read
    // only while that still exists.
    if (!alive || generation != m_generation)
        co_return;
    // Kept beside the state so that a build() still waiting for its own request returns this
    // status instead of its older answer.
    m_newest = status;
    setData(std::move(status));
}

QCoro::Task<void> LocalOutputNotifier::testPlay()
{
    const LivenessToken alive = liveness();
    auto playing = ref().read(localOutputClientProvider)->testPlay();
    co_await playing;
    // refresh() works on members, so it may start only if the notifier outlived the command. A
    // command that throws leaves at the co_await above and never gets here.
    if (!alive)
        co_return;
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> LocalOutputNotifier::playTrack(Track track, int volume)
{
    const LivenessToken alive = liveness();
    auto playing = ref().read(localOutputClientProvider)->playTrack(std::move(track), volume);
    co_await playing;
    if (!alive)
        co_return;
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> LocalOutputNotifier::control(QString action)
{
    const LivenessToken alive = liveness();
    auto sending = ref().read(localOutputClientProvider)->control(std::move(action));
    co_await sending;
    if (!alive)
        co_return;
    auto refreshing = refresh();
    co_await refreshing;
}

// Works as a one-place queue. With 30 on its way, 40 and then 50 are set: 50 overwrites 40, both
// callers return, and the call that sent 30 goes on to send 50. Should 50 fail after 30 was taken,
// the held status gets 30 and that first caller receives the failure.
QCoro::Task<void> LocalOutputNotifier::setVolume(int volume)
{
    m_waitingVolume = volume;
    if (m_sendingVolume)
        co_return;
    const LivenessToken alive = liveness();
    m_sendingVolume = true;
    // The last volume the service took in this run, not yet held.
    std::optional<int> taken;
    // Changes the status only while it is plain data. m_newest changes with it, so both carry the
    // same volume.
    const auto hold = [this](int value) {
        const AsyncValue<LocalOutputStatus> current = state();
        if (current.kind() != AsyncValue<LocalOutputStatus>::Kind::Data)
            return;
        LocalOutputStatus next = current.value()->copyWith(value);
        m_newest = next;
        setData(std::move(next));
    };
    while (m_waitingVolume) {
        // The place is emptied before the wait, so a value found in it afterwards was set during
        // this send and ends up in another round of the loop.
        const int sending = *std::exchange(m_waitingVolume, std::nullopt);
        std::exception_ptr failure;
        try {
            auto setting = ref().read(localOutputClientProvider)->setVolume(sending);
            co_await setting;
        } catch (...) {
            failure = std::current_exception();
        }
        // With the notifier gone, neither the flag nor the state may be touched; a failure of this
        // send is then dropped as well.
        if (!alive)
            co_return;
        if (!failure)
            taken = sending;
        // A newer volume goes next whatever became of this one; shown now,
        // this one would undo it for a moment.
        if (m_waitingVolume)
            continue;
        // What the service plays: this one, or the last it took before.
        if (taken)
            hold(*taken);
        // The flag has to fall before the throw; left set, every later call would only store its
        // volume and return, and nothing would be sent again.
        if (failure) {
            m_sendingVolume = false;
            std::rethrow_exception(failure);
        }
    }
    m_sendingVolume = false;
}

// Asks for the value and not for the kind of state, so a status carried along by a running refresh
// is still found.
std::optional<LocalOutputStatus> LocalOutputNotifier::lastStatus() const
{
    const AsyncValue<LocalOutputStatus> current = state();
    if (const LocalOutputStatus* status = current.value())
        return *status;
    return std::nullopt;
}

LocalOutputActions::LocalOutputActions(Ref ref)
    : m_ref(std::move(ref))
{
}

QCoro::Task<void> LocalOutputActions::testPlay()
{
    auto playing = m_ref.read(localOutputProvider.notifier())->testPlay();
    co_await playing;
}

QCoro::Task<void> LocalOutputActions::pushTrack(Track track)
{
    auto playing =
        m_ref.read(localOutputProvider.notifier())->playTrack(std::move(track), LocalOutputStatus::defaultVolume);
    co_await playing;
}

QCoro::Task<void> LocalOutputActions::searchAndPlay(QString text)
{
    // A copy held by the coroutine itself, so the step after the search does not depend on this
    // object still existing.
    const Ref ref = m_ref;
    auto searching = findLibraryTrack(ref.read(tracksApiProvider), std::move(text));
    const std::optional<Track> track = co_await searching;
    if (!track)
        co_return;
    auto playing = ref.read(localOutputProvider.notifier())->playTrack(*track, LocalOutputStatus::defaultVolume);
    co_await playing;
}

QCoro::Task<void> LocalOutputActions::pushCurrentPlayerQueue()
{
    const std::optional<TrackAtHand> atHand = playersTrackAtHand(m_ref);
    if (!atHand)
        throw OutputDeviceError(QStringLiteral("当前播放队列为空"));
    auto pushing = pushTrack(atHand->track);
    co_await pushing;
}

QCoro::Task<void> LocalOutputActions::setVolume(int volume)
{
    auto setting = m_ref.read(localOutputProvider.notifier())->setVolume(volume);
    co_await setting;
}

QCoro::Task<void> LocalOutputActions::control(QString action)
{
    auto sending = m_ref.read(localOutputProvider.notifier())->control(std::move(action));
    co_await sending;
}

const AsyncNotifierProvider<LocalOutputNotifier> localOutputProvider(QStringLiteral("localOutputProvider"));

const Provider<std::shared_ptr<LocalOutputActions>> localOutputActionsProvider(
    QStringLiteral("localOutputActionsProvider"), [](Ref& ref) { return std::make_shared<LocalOutputActions>(ref); });

} // namespace velorune
