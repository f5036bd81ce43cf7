/*
 * Builds WAV files in memory and writes byte arrays to disk. The size fields in the header are
 * computed from the format before any sample is appended, so header and samples must follow the
 * same frame count.
 */
#pragma once

// Small PCM WAV files for the player tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cmath>
#include <numbers>

namespace velorune::testing {

struct WavFormat {
    int durationMs = 1000;
    int sampleRate = 44100;
    int channels = 2;
};

// 16-bit PCM, a quiet 440 Hz tone.
inline QByteArray makeWav(const WavFormat& format)
{
    // Widened to 64 bits before multiplying, since 44100 Hz times 60000 ms already overflows an
    // int. The defaults give 44100 frames and 176400 data bytes.
    const qint64 frames = qint64(format.sampleRate) * format.durationMs / 1000;
    const qint64 dataBytes = frames * format.channels * 2;
    QByteArray wav;
    wav.reserve(int(44 + dataBytes));
    auto put32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto put16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    wav.append("RIFF");
    // The RIFF size leaves out its own eight leading bytes: 44 header bytes less 8 is 36.
    put32(quint32(36 + dataBytes));
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(quint16(format.channels));
    put32(quint32(format.sampleRate));
    put32(quint32(format.sampleRate * format.channels * 2));
    put16(quint16(format.channels * 2));
    put16(16);
    wav.append("data");
    put32(quint32(dataBytes));
    for (qint64 i = 0; i < frames; ++i) {
        const auto sample = qint16(4000 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / format.sampleRate));
        for (int c = 0; c < format.channels; ++c)
            put16(quint16(sample));
    }
    return wav;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace velorune::testing
