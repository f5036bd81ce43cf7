#pragma once

// The XiaoAi speaker bridge the stand-in plays: under "/api/v1/xiaoai/" for
// the signed-in user (the server's proxy paths), or, started with
// StandinOptions::xiaoAiBridgeOnly, on a port of its own under the bridge's
// own paths ("/api/player/status", "/api/devices", "/healthz", ...). Its
// speakers, status and volumes are what a test sets; what it was told is
// kept.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velorune::standin {

struct XiaoAiSpeaker {
    QString deviceId;
    QString name;
    QString hardware;
    bool isSelected = false;       // the bridge's own default speaker
    QString veloruneUsername;      // set: dedicated to that account
    bool isPlaying = false;
    QString trackId;               // what it plays, when playing
    QString trackTitle;
    // False: the bridge does not list it, yet still plays on it when it is
    // its default and a request names no speaker.
    bool listed = true;
};

struct XiaoAiBridge {
    QList<XiaoAiSpeaker> speakers = {
        {QStringLiteral("xa-study"), QStringLiteral("书房小爱"), QStringLiteral("LX06")},
        {QStringLiteral("xa-bedroom"), QStringLiteral("卧室小爱"), QStringLiteral("L05C"), false,
         QStringLiteral("bob")},
        {QStringLiteral("xa-living"), QStringLiteral("客厅小爱"), QStringLiteral("LX01"), true, QString(), true,
         QStringLiteral("radio-1"), QStringLiteral("晚风")},
    };
    // Answered as "user_device_id" (the signed-in user's speaker); empty: none.
    QString userDeviceId = QStringLiteral("xa-study");
    // Set: a request without this "x-bridge-token" is refused with 403.
    QString token;
    // By speaker id; a speaker without an entry is at 30.
    QHash<QString, int> volumes;

    // The status: the speaker last addressed and what it plays.
    bool active = false;
    QString statusDeviceId;
    QString queueName;
    QJsonObject currentTrack;      // empty: none
    int currentIndex = 0;
    int queueCount = 0;

    // What it was told last.
    QString lastAction;
    QString lastDeviceId;          // empty: the default speaker
    QJsonObject lastPlay;
    QJsonObject lastQueue;

    XiaoAiSpeaker* find(const QString& id);
    // The addressed speaker: the id's, else the default one, else the first.
    XiaoAiSpeaker* addressed(const QString& id);
};

} // namespace velorune::standin
