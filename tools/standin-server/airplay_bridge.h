#pragma once

// The AirPlay bridge the stand-in serves under "/api/v1/airplay": receivers a
// test configures, each with the status a bridge would report. A play makes a
// receiver play from the start; its position moves only on the test's clock
// (StandinServer::advanceAirPlayClock), and at the item's end it stops. A
// test can make a receiver's playback fail (StandinServer::failAirPlayReceiver).

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>

namespace velorune::standin {

struct AirPlayReceiver {
    QString id;
    QString name;
    QString model = QStringLiteral("AudioAccessory5,1");
    QString address = QStringLiteral("127.0.0.1");
    int port = 7000;
    QString protocol = QStringLiteral("airplay2");
    bool busy = false;
};

// What the bridge reports of one receiver.
struct AirPlayReceiverStatus {
    QString state = QStringLiteral("stopped"); // "playing", "paused" or "stopped"
    QString trackId;
    QString title;
    QString artist;
    QString album;
    qint64 durationMs = 0;
    // Places in the track's file: the item runs from where the play asked
    // ("start_position_ms") for its duration.
    qint64 startMs = 0;
    qint64 positionMs = 0;
    int volume = 40;
    // Set: the bridge reports this failure (state "error") until the next
    // play, resume or stop.
    QString error;
};

struct AirPlayBridge {
    QList<AirPlayReceiver> receivers;
    QHash<QString, AirPlayReceiverStatus> statuses;
    // Answers a status request without a receiver id.
    QString lastPlayed;

    const AirPlayReceiver* find(const QString& id) const;
    // Every playing receiver moves on; one that reaches its item's end stops.
    void advance(std::chrono::milliseconds elapsed);
};

} // namespace velorune::standin
