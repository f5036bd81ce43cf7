#pragma once

// What a player controller needs of an audio engine: open a source with its
// request headers, the transport operations, and the engine's events. The
// controller keeps all playback state itself; the backend keeps none.

#include "core/platform/media/media_player.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace velorune {

class AudioPlayerBackend : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // play=false opens paused. A failure to open throws; errors of the
    // stream itself arrive later through errorOccurred.
    virtual QCoro::Task<void> open(QString url, bool play, std::optional<std::chrono::microseconds> start) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> seek(std::chrono::microseconds position) = 0;
    // 0..100.
    virtual void setVolume(double volume) = 0;
    // For the next open; an empty list clears the fields of an earlier one.
    virtual void setHttpHeaders(const HttpHeaderList& headers) = 0;
    virtual void setStreamSeekable(bool seekable) = 0;
    // The source that plays on from the end of the open one without a gap,
    // with the stored headers; none drops it. An open or a stop drops it too.
    // The end of the open source is then signalled as advancedToNext, not as
    // completed. An engine that cannot do this keeps none: the end is then
    // completed as always.
    virtual void prepareNext(std::optional<QString> url) { Q_UNUSED(url) }
    // The source whose end was signalled last (completedChanged,
    // advancedToNext) told its length (a stream sent with its size): the
    // duration it reported was the medium's own and an end short of it came
    // as an error, so that end is the real one whatever a record says. Read
    // as the end is signalled; the engine takes it with the end itself.
    virtual bool endedSourceHadItsLength() const { return false; }
    virtual void dispose() = 0;

Q_SIGNALS:
    void playingChanged(bool playing);
    void bufferingChanged(bool buffering);
    void completedChanged(bool completed);
    // The open source ended and the prepared one plays on: what follows is
    // about that one.
    void advancedToNext();
    void positionChanged(std::chrono::microseconds position);
    void durationChanged(std::chrono::microseconds duration);
    void bufferChanged(std::chrono::microseconds buffer);
    void errorOccurred(const QString& message);
    void audioBitrateChanged(std::optional<double> bitsPerSecond);
    void audioCodecChanged(std::optional<QString> codec);
    void audioSampleRateChanged(std::optional<qint64> sampleRateHz);
};

} // namespace velorune
