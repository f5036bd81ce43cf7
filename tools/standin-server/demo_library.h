#pragma once

#include "standin-server/standin_server.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace velorune::standin {

// The small library every stand-in serves: synthesised tones, drawn artwork
// and timed lyrics, so that nothing has to come from outside.
struct DemoLibrary {
    QList<DemoTrack> tracks;

    const DemoTrack* find(const QString& id) const;
};

// Writes the media under dir ("media/<id>.wav", "artwork/<album>.png");
// with longTrackSeconds above 0 one more track of that length follows the
// others. With fullLength the demo tracks last minutes and no audio is
// written (it is made on the fly, synthesiseToneWav). Throws
// std::runtime_error when a file cannot be written.
DemoLibrary generateDemoLibrary(const QString& dir, int longTrackSeconds = 0, bool fullLength = false);

// 16-bit PCM WAV of a chord, with a short fade in and out against clicks.
QByteArray synthesiseChordWav(const QList<double>& frequenciesHz, int durationMs, int sampleRateHz);

// A mono 16-bit WAV of a chord at 8 kHz, durationMs long: its size in bytes,
// and the `count` bytes from `first` on, made without the rest.
qint64 toneWavSize(qint64 durationMs);
QByteArray synthesiseToneWav(const QList<double>& frequenciesHz, qint64 durationMs, qint64 first, qint64 count);

// Lyrics with every time in them (LRC stamps, start-duration numbers)
// multiplied by `factor`.
QString stretchLyricTimes(const QString& lyrics, double factor);

// A 300x300 PNG cover drawn from two colours.
QByteArray drawArtworkPng(const QString& from, const QString& to);

} // namespace velorune::standin
