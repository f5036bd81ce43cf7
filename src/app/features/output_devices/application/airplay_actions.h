#pragma once

// What the user does with AirPlay: cast a track to the chosen receiver (the
// selected one, else the first the bridge lists), steer the receiver that is
// playing for us, search the library and cast what the players have at hand.
// Everything that reaches a receiver goes through the cast controller.

#include "core/state/provider.h"
#include "core/state/ref.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace velorune {

struct Track;

class AirPlayActions {
public:
    explicit AirPlayActions(Ref ref = {});

    // Fails with "未找到可用的 AirPlay 音箱，请先扫描或选择音箱" when there is
    // no receiver, and with the cast's own failure. startMs: where in the
    // track's file it starts (a chapter's start).
    QCoro::Task<void> pushTrack(Track track, qint64 startMs = 0);
    // "play" and "resume" resume, "pause" pauses, "stop" stops; other
    // actions do nothing. They act only while an AirPlay receiver is the
    // active remote: a DLNA renderer is steered from the device sheet.
    QCoro::Task<void> control(QString action);
    QCoro::Task<void> seek(qint64 positionMs);
    // The active receiver's volume; with no remote at all, the volume of
    // the next cast.
    QCoro::Task<void> setVolume(int volume);
    // Casts the library's first hit; nothing for a blank text.
    QCoro::Task<void> searchAndPlay(QString text);
    // Casts the track the music player, else the audiobook player, has at
    // hand (a chapter from where it starts in its file); fails with
    // "当前播放队列为空" when neither has one.
    QCoro::Task<void> pushCurrentPlayerQueue();

private:
    Ref m_ref;
};

extern const Provider<std::shared_ptr<AirPlayActions>> airPlayActionsProvider;

} // namespace velorune
