#pragma once

// Hands a track, or a queue of tracks, to one remote at a time: a DLNA
// renderer driven directly, or an AirPlay receiver driven through the server.
// While casting it reads the active remote's status at every poll and moves
// a cast queue on when the remote has finished its item. It never follows
// the local player by itself.

#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "features/output_devices/domain/cast_state.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

struct CastControllerSettings {
    // How often the active remote's status is read while casting.
    std::chrono::milliseconds pollInterval{3000};
};

// The description URL of an address typed by hand: "http://" unless it
// names http or https; a bare host gains ":1900/desc.xml", a host with a
// port "/desc.xml"; a text with a slash or ending in ".xml" keeps its path.
QString manualDescriptionUrl(const QString& typed);

// The URL a renderer fetches the track from: its MP3 transcode on the
// signed-in account's server, with the short-lived media token. Fails
// (OutputDeviceError) without a server or without a media token: a peer on
// the network never gets the session token.
QUrl dlnaCastStreamUrl(const Track& track);

class CastController : public Notifier<CastState>, public std::enable_shared_from_this<CastController> {
public:
    CastController();
    ~CastController() override;

    CastState build() override;

    // Looks for renderers and receivers and merges what it finds into the
    // lists (the same id replaced in place, new ones appended, the others
    // kept). Never fails. A call while one runs joins it; one that asks for
    // a fresh receiver list the running one does not fetch gets it right
    // after.
    QCoro::Task<void> discover(bool refreshAirPlay = false);
    // The bridge's receivers (a running discovery's, else one read of the
    // list), merged into the known ones; the known list after it.
    QCoro::Task<QList<AirPlayDevice>> loadAirPlayDevices();
    // The renderer a typed address describes, added to the known ones (not
    // made active); none, with the error shown, when it cannot be added.
    QCoro::Task<std::optional<DlnaDevice>> addManualDevice(QString text);

    // Makes the target the active one and starts the track on it. A failure
    // is shown ("投送失败: " and its text) and passed on; the target stays
    // active. keepQueue: the cast queue stays (its own moves use it).
    QCoro::Task<void> castTrack(Track track, CastDevice target, bool keepQueue = false);
    // Casts the track at the start index (clamped into the list) and moves
    // on through the list as the remote finishes each. An empty list does
    // nothing.
    QCoro::Task<void> castQueue(QList<Track> tracks, CastDevice target, int startIndex);
    // Casts to the receiver at volume 60, unless it is the active receiver
    // already (its volume then stays); forgets any cast queue.
    QCoro::Task<void> castToAirPlay(AirPlayDevice device, Track track);

    // The controls act on the active remote and never fail; stop also
    // forgets the cast queue. The remote stays active.
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    QCoro::Task<void> stop();
    // An AirPlay receiver only: renderers are never asked to seek.
    QCoro::Task<void> seek(qint64 positionMs);
    // Shown at once; sent to the active remote, else kept for the next cast.
    QCoro::Task<void> setVolume(int volume);

    // Back to idle without telling the remote, which goes on playing; late
    // answers of the remote left are dropped.
    void disconnect();
    // Stops the poll; nothing arriving later changes the state.
    void dispose();

    bool isPolling() const;

private:
    enum class Command { pause, resume, stop };

    QCoro::Task<void> runDiscovery(bool refreshAirPlay);
    QCoro::Task<void> command(Command command);
    void startPolling();
    void tick();
    QCoro::Task<void> pollOnce(CastDevice target);
    QCoro::Task<void> advanceQueue(CastDevice polled);

    struct Impl;
    std::unique_ptr<Impl> d;
};

extern const Provider<CastControllerSettings> castControllerSettingsProvider;
extern const NotifierProvider<CastController> castControllerProvider;

} // namespace velorune
