#include "demo_library.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QFile>
#include <QtEndian>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace velorune::standin {
namespace {

constexpr int kSampleRateHz = 44100;
constexpr int kChannels = 2;
constexpr int kBitsPerSample = 16;

struct AlbumSpec {
    QString key;
    QString from;
    QString to;
};

struct TrackSpec {
    QString id;
    QString title;
    QString artist;
    QString album;
    QString albumKey;
    int durationMs;
    QList<double> chordHz;
    QString lyrics;
};

const QList<AlbumSpec>& albums()
{
    static const QList<AlbumSpec> list{
        {QStringLiteral("a1"), QStringLiteral("#f6d365"), QStringLiteral("#fda085")},
        {QStringLiteral("a2"), QStringLiteral("#1e3c72"), QStringLiteral("#6a5acd")},
        {QStringLiteral("a3"), QStringLiteral("#0f9b8e"), QStringLiteral("#a8e063")},
    };
    return list;
}

const QList<TrackSpec>& trackSpecs()
{
    static const QList<TrackSpec> list{
        {QStringLiteral("t1"), QStringLiteral("Morning Light"), QStringLiteral("Aurora Quartet"),
         QStringLiteral("First Light"), QStringLiteral("a1"), 3000, {261.63, 329.63, 392.00},
         QStringLiteral("[00:00.00]First light on the window\n"
                        "[00:00.80]Coffee warming in my hands\n"
                        "[00:01.60]The city slowly wakes\n"
                        "[00:02.40]And I am here\n")},
        {QStringLiteral("t2"), QStringLiteral("Tidal Drift"), QStringLiteral("Aurora Quartet"),
         QStringLiteral("First Light"), QStringLiteral("a1"), 2500, {220.00, 261.63, 329.63},
         QStringLiteral("[00:00.00]Drifting with the tide\n"
                        "[00:01.20]Nowhere left to hide\n")},
        {QStringLiteral("t3"), QStringLiteral("月光小夜曲"), QStringLiteral("林雨晴"),
         QStringLiteral("夜之歌"), QStringLiteral("a2"), 4000, {174.61, 220.00, 261.63},
         QStringLiteral("[00:00.00]月光洒在窗前\n"
                        "[00:01.00]你的歌声在耳边\n"
                        "[00:02.00]夜风轻轻吹过\n"
                        "[00:03.00]梦里再相见\n")},
        {QStringLiteral("t4"), QStringLiteral("Paper Boats"), QStringLiteral("The Harbour Lines"),
         QStringLiteral("Harbour Songs"), QStringLiteral("a3"), 2000, {196.00, 246.94, 293.66},
         QStringLiteral("[00:00.20]<00:00.20>Paper <00:00.50>boats <00:00.80>on <00:01.00>the <00:01.20>tide\n"
                        "[00:01.40]<00:01.40>Sailing <00:01.70>far <00:01.85>away\n")},
        {QStringLiteral("t5"), QStringLiteral("晨风"), QStringLiteral("林雨晴"),
         QStringLiteral("夜之歌"), QStringLiteral("a2"), 3500, {293.66, 369.99, 440.00},
         QStringLiteral("[00:00.00]晨风吹醒了花园\n"
                        "[00:01.50]阳光落在你肩上\n"
                        "[00:02.80]新的一天\n")},
    };
    return list;
}

// Written under a temporary name and moved into place. Not synced to disk:
// the media are regenerated at every start anyway.
void writeFile(const QString& path, const QByteArray& data)
{
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    file.close();
    if (!written || (QFile::exists(path) && !QFile::remove(path)) || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    }
}

void appendLe32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

const DemoTrack* DemoLibrary::find(const QString& id) const
{
    for (const DemoTrack& track : tracks) {
        if (track.id == id)
            return &track;
    }
    return nullptr;
}

QByteArray synthesiseChordWav(const QList<double>& frequenciesHz, int durationMs, int sampleRateHz)
{
    const qint64 frames = qint64(sampleRateHz) * durationMs / 1000;
    const quint32 dataSize = quint32(frames * kChannels * (kBitsPerSample / 8));
    const quint16 blockAlign = kChannels * (kBitsPerSample / 8);

    QByteArray wav;
    wav.reserve(44 + qsizetype(dataSize));
    wav.append("RIFF");
    appendLe32(wav, 36 + dataSize);
    wav.append("WAVE");
    wav.append("fmt ");
    appendLe32(wav, 16);
    appendLe16(wav, 1);   // PCM
    appendLe16(wav, kChannels);
    appendLe32(wav, quint32(sampleRateHz));
    appendLe32(wav, quint32(sampleRateHz) * blockAlign);
    appendLe16(wav, blockAlign);
    appendLe16(wav, kBitsPerSample);
    wav.append("data");
    appendLe32(wav, dataSize);

    // Each note is a phasor turned by a fixed rotation per frame: cheaper than
    // sin() per sample, which matters because every server start makes these.
    struct Oscillator {
        double re, im, cosStep, sinStep, left, right;
    };
    std::vector<Oscillator> notes;
    const double gain = 0.3 * 32767 / std::max<qsizetype>(1, frequenciesHz.size());
    for (qsizetype n = 0; n < frequenciesHz.size(); ++n) {
        const double step = 2 * std::numbers::pi * frequenciesHz.at(n) / sampleRateHz;
        // Spread the notes a little between the channels.
        const double pan = frequenciesHz.size() > 1 ? double(n) / double(frequenciesHz.size() - 1) : 0.5;
        notes.push_back({1.0, 0.0, std::cos(step), std::sin(step), gain * (1.2 - 0.4 * pan), gain * (0.8 + 0.4 * pan)});
    }

    const qsizetype headerSize = wav.size();
    wav.resize(headerSize + qsizetype(dataSize));
    char* out = wav.data() + headerSize;
    const double fadeIn = 0.02 * sampleRateHz;
    const double fadeOut = 0.2 * sampleRateHz;
    for (qint64 i = 0; i < frames; ++i) {
        double envelope = 1.0;
        if (i < fadeIn)
            envelope = double(i) / fadeIn;
        else if (frames - i < fadeOut)
            envelope = double(frames - i) / fadeOut;
        double left = 0;
        double right = 0;
        for (Oscillator& note : notes) {
            left += note.im * note.left;
            right += note.im * note.right;
            const double re = note.re * note.cosStep - note.im * note.sinStep;
            note.im = note.re * note.sinStep + note.im * note.cosStep;
            note.re = re;
        }
        qToLittleEndian(qint16(std::lround(left * envelope)), out);
        qToLittleEndian(qint16(std::lround(right * envelope)), out + 2);
        out += 4;
    }
    return wav;
}

QByteArray drawArtworkPng(const QString& from, const QString& to)
{
    constexpr int size = 300;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient background(0, 0, size, size);
        background.setColorAt(0, QColor(from));
        background.setColorAt(1, QColor(to));
        painter.fillRect(image.rect(), background);

        QRadialGradient glow(size * 0.35, size * 0.3, size * 0.45);
        glow.setColorAt(0, QColor(255, 255, 255, 150));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        painter.fillRect(image.rect(), glow);

        painter.setPen(QPen(QColor(255, 255, 255, 90), 3));
        painter.setBrush(Qt::NoBrush);
        for (int radius = 40; radius <= 110; radius += 35)
            painter.drawEllipse(QPointF(size * 0.62, size * 0.64), radius, radius);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode the artwork");
    return png;
}

DemoLibrary generateDemoLibrary(const QString& dir, int longTrackSeconds)
{
    const QDir root(dir);
    if (!root.mkpath(QStringLiteral("media")) || !root.mkpath(QStringLiteral("artwork")))
        throw std::runtime_error("cannot create the media folders under " + dir.toStdString());

    QHash<QString, QString> artworkPaths;
    for (const AlbumSpec& album : albums()) {
        const QString path = root.filePath(QStringLiteral("artwork/%1.png").arg(album.key));
        writeFile(path, drawArtworkPng(album.from, album.to));
        artworkPaths.insert(album.key, path);
    }

    QList<TrackSpec> specs = trackSpecs();
    if (longTrackSeconds > 0) {
        specs.append({QStringLiteral("t%1").arg(specs.size() + 1), QStringLiteral("Long Horizon"),
                      QStringLiteral("Aurora Quartet"), QStringLiteral("First Light"), QStringLiteral("a1"),
                      longTrackSeconds * 1000, {196.00, 246.94, 293.66},
                      QStringLiteral("[00:00.00]The road goes on\n"
                                     "[00:30.00]Past the last hill\n"
                                     "[01:00.00]And on again\n")});
    }
    DemoLibrary library;
    for (const TrackSpec& spec : std::as_const(specs)) {
        DemoTrack track;
        track.id = spec.id;
        track.title = spec.title;
        track.artist = spec.artist;
        track.album = spec.album;
        track.durationMs = spec.durationMs;
        track.sampleRateHz = kSampleRateHz;
        track.audioPath = root.filePath(QStringLiteral("media/%1.wav").arg(spec.id));
        track.artworkPath = artworkPaths.value(spec.albumKey);
        track.lyrics = spec.lyrics;
        writeFile(track.audioPath, synthesiseChordWav(spec.chordHz, spec.durationMs, kSampleRateHz));
        library.tracks.append(track);
    }
    return library;
}

} // namespace velorune::standin
