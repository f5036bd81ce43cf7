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
#include <functional>
#include <memory>
#include <optional>

namespace velorune {

struct CastControllerSettings {
    // How often the active remote's status is read while casting.
    std::chrono::milliseconds pollInterval{3000};
    // After this many unanswered reads in a row the remote is shown as not
    // responding, and each further one doubles the wait, up to the longest.
    int unreadPollLimit = 3;
    std::chrono::milliseconds longestPollInterval{30000};
    // A renderer still at 0:00:00 this long after the cast says it plays
    // what it could not fetch.
    std::chrono::milliseconds stallLimit{15000};
    // The machine's LAN address, for a server reached on a loopback or
    // link-local address; empty: the machine's own (findLocalLanIp).
    std::function<std::optional<QString>()> lanAddress;
    // How long the server is given to answer a connection on that address.
    std::chrono::milliseconds reachProbeTimeout{1500};
};

// The manual address as typed: a description URL (a scheme, a path or
// ".xml"), or a host to search at ("10.0.0.5", "10.0.0.5:49494",
// "[fe80::1]:8080", "tv.local"); its port plays no part in the search.
struct ManualAddress {
    std::optional<QString> descriptionUrl;
    QString host;
};
ManualAddress readManualAddress(const QString& typed);

// The URL a renderer fetches the track from: its MP3 transcode on the
// signed-in account's server from startMs into the file (0: the start), with
// the short-lived media token. Fails (OutputDeviceError) without a server or
// without a media token: a peer on the network never gets the session token.
QUrl dlnaCastStreamUrl(const Track& track, qint64 startMs = 0);

// One item a remote plays: a track, from a point into its file (a chapter
// that is a stretch of its track's file starts there).
struct CastItem {
    Track track;
    qint64 startMs = 0;
};

// A queue of chapters made into what a remote plays: consecutive chapters of
// one file are one item, from its first chapter (the start index's own
// chapter for the run that holds it) on; a chapter's track carries the
// length of its file from its start. Without starts (music) each track is
// its own item. The index is the start index's item.
struct CastItems {
    QList<CastItem> items;
    int index = 0;
};
CastItems castItemsOf(const QList<Track>& tracks, const QList<qint64>& startsMs, int startIndex);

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
    // startMs: where in the track's file it starts.
    QCoro::Task<void> castTrack(Track track, CastDevice target, bool keepQueue = false, qint64 startMs = 0);
    // Casts the track at the start index (clamped into the list) and moves
    // on through the list as the remote finishes each. An empty list does
    // nothing. startsMs (chapters: each one's start in its file) folds
    // chapters of one file into one item (castItemsOf).
    QCoro::Task<void> castQueue(QList<Track> tracks, CastDevice target, int startIndex,
                                QList<qint64> startsMs = {});
    // Casts to the receiver at volume 60, unless it is the active receiver
    // already (its volume then stays); forgets any cast queue. startMs: as
    // castTrack's.
    QCoro::Task<void> castToAirPlay(AirPlayDevice device, Track track, qint64 startMs = 0);

    // The controls act on the active remote and never fail; stop also
    // forgets the cast queue. The remote stays active.
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    QCoro::Task<void> stop();
    // An AirPlay receiver only: renderers are never asked to seek.
    QCoro::Task<void> seek(qint64 positionMs);
    // Shown at once; sent to the active remote, else kept for the next cast.
    // A remote that did not take it keeps the volume shown before (unless
    // another was set since), and the failure reaches the caller.
    QCoro::Task<void> setVolume(int volume);

    // Back to idle without telling the remote, which goes on playing; late
    // answers of the remote left are dropped.
    void disconnect();
    // Stops the poll; nothing arriving later changes the state.
    void dispose();

    bool isPolling() const;
    // The wait between two reads of the active remote now (longer while it
    // does not answer).
    std::chrono::milliseconds pollInterval() const;

private:
    enum class Command { pause, resume, stop };

    QCoro::Task<void> runDiscovery(bool refreshAirPlay);
    QCoro::Task<QUrl> reachableStreamUrl(Track track, qint64 startMs, DlnaDevice renderer);
    void publishPolled(const CastDevice& target, std::optional<AirPlayPlaybackStatus> airPlayStatus,
                       std::optional<DlnaPlaybackStatus> dlnaStatus);
    bool castingNow() const;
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
