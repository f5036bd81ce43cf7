#pragma once

// The output device sheet: where the user hands the current track or the
// queue to an output device and steers what plays there. A screen opens it
// with showCastDeviceSheet; the sheet host of that screen
// (CastDeviceSheet.qml) shows it as a dialog or, in a narrow window, as a
// bottom panel. Its texts are Chinese only.

#include "core/async/shared_outcome.h"
#include "core/state/provider.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace velorune {

class Ref;

struct CastSheetRequest {
    std::optional<Track> track;
    std::optional<QList<Track>> queue;
    int queueIndex = 0;
    // Chapters: where each item of the queue, and the track, starts in its
    // file (empty for music), each track's length that of its file from
    // there; chapters of one file are cast as one item.
    QList<qint64> queueStartsMs;
    qint64 trackStartMs = 0;
};

// The sheet asked for, and its end.
class CastDeviceSheetRequests : public QObject {
    Q_OBJECT

public:
    // Ends when the sheet is closed; a sheet already open is closed first.
    QCoro::Task<void> show(CastSheetRequest request);
    std::optional<CastSheetRequest> current() const { return m_current; }
    // What the open sheet offers, anew: the player it was opened over moved
    // on to another track. Nothing when no sheet is open.
    void update(CastSheetRequest request);
    // The sheet was closed (by any means).
    void finish();

Q_SIGNALS:
    void requested();
    void updated();
    void finished();

private:
    std::optional<CastSheetRequest> m_current;
    SharedOutcome<void> m_closed;
};

extern const Provider<std::shared_ptr<CastDeviceSheetRequests>> castDeviceSheetRequestsProvider;

// Opens the sheet; ends when it is closed.
QCoro::Task<void> showCastDeviceSheet(const Ref& ref, std::optional<Track> track,
                                      std::optional<QList<Track>> queue = std::nullopt, int queueIndex = 0);
QCoro::Task<void> showCastDeviceSheet(std::shared_ptr<CastDeviceSheetRequests> requests, std::optional<Track> track,
                                      std::optional<QList<Track>> queue = std::nullopt, int queueIndex = 0);
QCoro::Task<void> showCastDeviceSheet(std::shared_ptr<CastDeviceSheetRequests> requests, CastSheetRequest request);

// Milliseconds as the sheet shows them: "m:ss" under an hour, "h:mm:ss" from
// an hour on, "0:00" for 0 or less.
QString formatCastDuration(qint64 milliseconds);

// Which sections the sheet shows, from what it watches. A status that is
// loading or failed comes in as none.
struct CastSheetInputs {
    bool remoteActive = false;
    bool remoteIsAirPlay = false;
    bool localOutputOnline = false;
    bool localOutputPlaying = false;
    bool localOutputAutoPush = false;
    bool xiaoAiActive = false;
    bool xiaoAiAutoPush = false;
    bool xiaoAiConfigured = false;
    int xiaoAiSpeakers = 0;
    int airPlayReceivers = 0;
    bool airPlayAutoPush = false;
};

struct CastSheetSections {
    bool remoteCard = false;
    bool localOutput = false;
    bool xiaoAi = false;
    bool airPlay = false;
    bool noPlugins = false;
    bool pluginLink = false;
    bool operator==(const CastSheetSections&) const = default;
};

CastSheetSections castSheetSections(const CastSheetInputs& inputs);

} // namespace velorune
