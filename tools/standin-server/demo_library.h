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
// others. Throws std::runtime_error when a file cannot be written.
DemoLibrary generateDemoLibrary(const QString& dir, int longTrackSeconds = 0);

// 16-bit PCM WAV of a chord, with a short fade in and out against clicks.
QByteArray synthesiseChordWav(const QList<double>& frequenciesHz, int durationMs, int sampleRateHz);

// A 300x300 PNG cover drawn from two colours.
QByteArray drawArtworkPng(const QString& from, const QString& to);

} // namespace velorune::standin
