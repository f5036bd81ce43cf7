/*
 * Builds a small music library from fixed tables: PNG covers, chord WAVs and timed lyrics.
 * generateDemoLibrary() draws the covers first, then turns each track row into a DemoTrack that
 * refers to its cover by path and, in the normal mode, writes its stereo WAV. In full-length mode
 * it writes no audio and stretches the lyric times instead; the chord can then be rendered as a
 * mono tone, one byte range at a time, by synthesiseToneWav(), with toneWavSize() giving the
 * total. Both synthesisers share wavHeader() and the same gain and fade shape. Apart from constant
 * tables and patterns, no state is kept between calls.
 */
#include "demo_library.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QRadialGradient>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace velorune::standin {
namespace {

// Format of the WAV files written to disk. kBitsPerSample also goes into the header of the mono
// tones, so both synthesisers must keep writing 16-bit samples.
constexpr int kSampleRateHz = 44100;
constexpr int kChannels = 2;
constexpr int kBitsPerSample = 16;

// One cover: key becomes the PNG's file name and is what TrackSpec::albumKey refers to; from and
// to are the two ends of the background gradient.
struct AlbumSpec {
    QString key;
    QString from;
    QString to;
};

// One row of the track table. albumKey must match an AlbumSpec key, otherwise the lookup of the
// cover yields an empty path. Tracks of one album repeat its key, so they share one PNG.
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

// The lyric stamps have to stay within durationMs: the last line of t1 starts at 2400 ms of 3000.
// The row t4 also carries a stamp for each word in angle brackets, so stretchLyricTimes() has to
// handle both kinds. The order matters too, because kFullLengthsMs is matched to these rows by
// index.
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

// The demo tracks' lengths when they play as long as a real library's
// (fullLength): a few minutes each, in the order of trackSpecs().
constexpr int kFullLengthsMs[] = {200000, 185000, 242000, 171000, 216000};

constexpr int kToneSampleRateHz = 8000;
// Must equal what wavHeader() appends: 12 bytes of RIFF/WAVE, 24 of the "fmt " chunk and 8 of the
// "data" chunk head. The range arithmetic in synthesiseToneWav() rests on it.
constexpr qint64 kWavHeaderBytes = 44;

// The 44-byte header of a 16-bit PCM WAV.
QByteArray wavHeader(int channels, int sampleRateHz, quint32 dataSize);

// Written under a temporary name and moved into place. Not synced to disk:
// the media are regenerated at every start anyway.
void writeFile(const QString& path, const QByteArray& data)
{
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    // A short write counts as a failure, so a truncated file is not moved into place.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    file.close();
    // QFile::rename() does not overwrite, so an existing target has to be removed first. The
    // conditions run left to right: the old file is touched only once the new data has been
    // written in full. On failure the partial file is deleted before throwing.
    if (!written || (QFile::exists(path) && !QFile::remove(path)) || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    }
}

// Byte order is fixed here, so the WAV comes out the same whatever the host's own order.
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

// Linear search for the first track with that id; nullptr when there is none. The pointer goes
// into the tracks list, so it holds only as long as the library lives and its list is not changed.
const DemoTrack* DemoLibrary::find(const QString& id) const
{
    for (const DemoTrack& track : tracks) {
        if (track.id == id)
            return &track;
    }
    return nullptr;
}

namespace {

QByteArray wavHeader(int channels, int sampleRateHz, quint32 dataSize)
{
    // Bytes of one frame, meaning one sample for every channel: 4 for stereo, 2 for mono.
    const quint16 blockAlign = quint16(channels * (kBitsPerSample / 8));
    QByteArray wav;
    wav.append("RIFF");
    // The RIFF size counts what follows its own field, which is the whole file less 8 bytes: 44 -
    // 8 = 36 plus the samples.
    appendLe32(wav, 36 + dataSize);
    wav.append("WAVE");
    wav.append("fmt ");
    appendLe32(wav, 16);
    appendLe16(wav, 1);   // PCM
    appendLe16(wav, quint16(channels));
    appendLe32(wav, quint32(sampleRateHz));
    // Bytes per second: 44100 * 4 = 176400 for the stereo files, 8000 * 2 = 16000 for the tones.
    appendLe32(wav, quint32(sampleRateHz) * blockAlign);
    appendLe16(wav, blockAlign);
    appendLe16(wav, kBitsPerSample);
    wav.append("data");
    appendLe32(wav, dataSize);
    return wav;
}

} // namespace

qint64 toneWavSize(qint64 durationMs)
{
    // The division comes before the doubling, so the result holds whole samples only. For 2500 ms
    // that is 20000 samples, 40000 bytes and the header: 40044. A negative duration counts as 0
    // and leaves the bare header.
    return kWavHeaderBytes + kToneSampleRateHz * std::max<qint64>(durationMs, 0) / 1000 * 2;
}

// Renders only the bytes asked for, as if cut from the complete WAV, so ranges fetched separately
// join without a seam. The range is clamped to the file: a start past the end gives an empty
// result, and a count that is too large stops at the last byte.
QByteArray synthesiseToneWav(const QList<double>& frequenciesHz, qint64 durationMs, qint64 first, qint64 count)
{
    const qint64 size = toneWavSize(durationMs);
    // first has to be clamped before count, since size - first is the upper bound of the second
    // clamp and must not be negative.
    first = std::clamp<qint64>(first, 0, size);
    count = std::clamp<qint64>(count, 0, size - first);
    const qint64 frames = (size - kWavHeaderBytes) / 2;
    QByteArray out;
    out.reserve(qsizetype(count));
    // The range may begin, or even lie entirely, inside the header. With first 10 and count 20,
    // bytes 10 to 29 of the header are the whole answer and the sample loop below does not run.
    if (first < kWavHeaderBytes) {
        const QByteArray header = wavHeader(1, kToneSampleRateHz, quint32(frames * 2));
        out.append(header.mid(first, std::min(count, kWavHeaderBytes - first)));
    }
    // Each sample on its own (a sine per note), so any range is made alone.
    const double gain = 0.3 * 32767 / std::max<qsizetype>(1, frequenciesHz.size());
    // 20 ms in and 200 ms out: 160 and 1600 samples at 8 kHz.
    const double fadeIn = 0.02 * kToneSampleRateHz;
    const double fadeOut = 0.2 * kToneSampleRateHz;
    const qint64 end = first + count;
    // Starts at the sample that holds byte `first`, even when that is its second byte. For first
    // 47 and count 4 the loop begins at frame 1, which occupies bytes 46 and 47.
    for (qint64 frame = (std::max(first, kWavHeaderBytes) - kWavHeaderBytes) / 2;
         kWavHeaderBytes + frame * 2 < end && frame < frames; ++frame) {
        double envelope = 1.0;
        if (frame < fadeIn)
            envelope = double(frame) / fadeIn;
        else if (frames - frame < fadeOut)
            envelope = double(frames - frame) / fadeOut;
        // The phase comes from the absolute frame number and not from a running state; that is
        // what makes a sample independent of where the range starts.
        double value = 0;
        for (const double hz : frequenciesHz)
            value += std::sin(2 * std::numbers::pi * hz * double(frame) / kToneSampleRateHz);
        char sample[2];
        qToLittleEndian(qint16(std::lround(value * gain * envelope)), sample);
        for (int b = 0; b < 2; ++b) {
            // A range may cut a sample in half at either end, so each byte is checked for itself.
            // With bytes 47 to 50 wanted, byte 46 of the first sample and byte 51 of the last are
            // dropped.
            const qint64 at = kWavHeaderBytes + frame * 2 + b;
            if (at >= first && at < end)
                out.append(sample[b]);
        }
    }
    return out;
}

// Works in two passes, each copying the text between matches unchanged: first the clock stamps,
// then the number pairs in the result. The passes do not disturb each other, because a stamp has a
// colon between its digits where a pair needs a comma.
QString stretchLyricTimes(const QString& lyrics, double factor)
{
    // [mm:ss.xx] and <mm:ss.xx>; then the start-duration form's numbers.
    static const QRegularExpression stamp(QStringLiteral("([\\[<])(\\d{1,3}):(\\d{1,2})(?:[.:](\\d{1,3}))?([\\]>])"));
    // Matches a pair such as [1200,800] or the start of (1200,800,0). Only the first two numbers
    // are scaled; whatever follows the second comma is copied as it stands.
    static const QRegularExpression numbers(QStringLiteral("([\\[(])(\\d+),(\\d+)([,\\]])"));
    QString out;
    qsizetype from = 0;
    for (auto it = stamp.globalMatch(lyrics); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString fraction = match.captured(4);
        // The fraction's weight depends on its number of digits: .5, .50 and .500 all mean 500 ms.
        const qint64 fractionMs = fraction.isEmpty() ? 0 : fraction.toLongLong() * (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
        // Everything goes through whole milliseconds. With a factor of 85.5, 00:01.40 is 1400 ms
        // and becomes 119700 ms, written as 01:59.70.
        const qint64 ms = std::llround(double(match.captured(2).toLongLong() * 60000 + match.captured(3).toLongLong() * 1000 + fractionMs) * factor);
        out += lyrics.mid(from, match.capturedStart() - from);
        // The brackets are kept as found, and the fraction is written with two digits, cut rather
        // than rounded. Minutes are padded to two digits but may grow longer.
        out += match.captured(1)
            + QStringLiteral("%1:%2.%3")
                  .arg(ms / 60000, 2, 10, QLatin1Char('0'))
                  .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                  .arg(ms / 10 % 100, 2, 10, QLatin1Char('0'))
            + match.captured(5);
        from = match.capturedEnd();
    }
    // The text after the last match, or the whole text when nothing matched.
    out += lyrics.mid(from);
    QString result;
    from = 0;
    for (auto it = numbers.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += out.mid(from, match.capturedStart() - from);
        result += match.captured(1) + QString::number(std::llround(match.captured(2).toDouble() * factor)) + QLatin1Char(',')
            + QString::number(std::llround(match.captured(3).toDouble() * factor)) + match.captured(4);
        from = match.capturedEnd();
    }
    result += out.mid(from);
    return result;
}

QByteArray synthesiseChordWav(const QList<double>& frequenciesHz, int durationMs, int sampleRateHz)
{
    // Widened to 64 bits before multiplying: at 44100 Hz the product passes the 32-bit range from
    // about 48.7 s on. A 3000 ms track has 132300 frames, or 529200 bytes.
    const qint64 frames = qint64(sampleRateHz) * durationMs / 1000;
    const quint32 dataSize = quint32(frames * kChannels * (kBitsPerSample / 8));

    QByteArray wav = wavHeader(kChannels, sampleRateHz, dataSize);
    wav.reserve(44 + qsizetype(dataSize));

    // Each note is a phasor turned by a fixed rotation per frame: cheaper than
    // sin() per sample, which matters because every server start makes these.
    struct Oscillator {
        // re and im are the cosine and sine of the current phase, cosStep and sinStep the turn
        // made per frame, left and right the note's gain in each channel.
        double re, im, cosStep, sinStep, left, right;
    };
    std::vector<Oscillator> notes;
    // The notes share 0.3 of full scale, and the pan factors of a channel average 1, so a sum
    // stays near 9830 at most and fits 16 bits. max() keeps an empty chord from dividing by zero;
    // it gives silence.
    const double gain = 0.3 * 32767 / std::max<qsizetype>(1, frequenciesHz.size());
    for (qsizetype n = 0; n < frequenciesHz.size(); ++n) {
        const double step = 2 * std::numbers::pi * frequenciesHz.at(n) / sampleRateHz;
        // Spread the notes a little between the channels.
        const double pan = frequenciesHz.size() > 1 ? double(n) / double(frequenciesHz.size() - 1) : 0.5;
        // For three notes pan is 0, 0.5 and 1, so the left gains are 1.2, 1.0 and 0.8 times the
        // base and the right ones the reverse. A single note sits in the middle.
        notes.push_back({1.0, 0.0, std::cos(step), std::sin(step), gain * (1.2 - 0.4 * pan), gain * (0.8 + 0.4 * pan)});
    }

    const qsizetype headerSize = wav.size();
    wav.resize(headerSize + qsizetype(dataSize));
    // Taken after resize(), which may move the buffer and would leave an earlier pointer dangling.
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
        // The sample is read before the phasor is turned, so frame 0 starts at sin(0) = 0.
        for (Oscillator& note : notes) {
            left += note.im * note.left;
            right += note.im * note.right;
            // Both new parts need the old re, so it is held back in a local until im has been
            // computed.
            const double re = note.re * note.cosStep - note.im * note.sinStep;
            note.im = note.re * note.sinStep + note.im * note.cosStep;
            note.re = re;
        }
        // Frames are interleaved, left then right, 2 bytes each; out therefore moves on by 4.
        qToLittleEndian(qint16(std::lround(left * envelope)), out);
        qToLittleEndian(qint16(std::lround(right * envelope)), out + 2);
        out += 4;
    }
    return wav;
}

QByteArray drawArtworkPng(const QString& from, const QString& to)
{
    constexpr int size = 300;
    // Opaque, and compressed lightly: a single-threaded server draws one per
    // request, and a page of covers waited on the default compression
    // (20 ms a picture, 6 ms so).
    QImage image(size, size, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient background(0, 0, size, size);
        background.setColorAt(0, QColor(from));
        background.setColorAt(1, QColor(to));
        painter.fillRect(image.rect(), background);

        // A soft highlight centred at (105, 90) with a radius of 135. It fades to fully
        // transparent, so the background beyond it is left as it was.
        QRadialGradient glow(size * 0.35, size * 0.3, size * 0.45);
        glow.setColorAt(0, QColor(255, 255, 255, 150));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        painter.fillRect(image.rect(), glow);

        painter.setPen(QPen(QColor(255, 255, 255, 90), 3));
        painter.setBrush(Qt::NoBrush);
        // Three rings with radii 40, 75 and 110 around (186, 192); the largest reaches slightly
        // past the lower edge and is clipped there.
        for (int radius = 40; radius <= 110; radius += 35)
            painter.drawEllipse(QPointF(size * 0.62, size * 0.64), radius, radius);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // For PNG the quality argument chooses only the compression effort, higher meaning less; the
    // picture itself stays lossless.
    if (!image.save(&buffer, "PNG", 80))
        throw std::runtime_error("cannot encode the artwork");
    return png;
}

DemoLibrary generateDemoLibrary(const QString& dir, int longTrackSeconds, bool fullLength)
{
    const QDir root(dir);
    // mkpath() also succeeds when the folder is already there, so the same dir can be used again
    // and its files are replaced.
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
        // The id continues the numbering of the table: after five rows the extra track is "t6".
        specs.append({QStringLiteral("t%1").arg(specs.size() + 1), QStringLiteral("Long Horizon"),
                      QStringLiteral("Aurora Quartet"), QStringLiteral("First Light"), QStringLiteral("a1"),
                      longTrackSeconds * 1000, {196.00, 246.94, 293.66},
                      QStringLiteral("[00:00.00]The road goes on\n"
                                     "[00:30.00]Past the last hill\n"
                                     "[01:00.00]And on again\n")});
    }
    DemoLibrary library;
    for (qsizetype i = 0; i < specs.size(); ++i) {
        const TrackSpec& spec = specs.at(i);
        DemoTrack track;
        track.id = spec.id;
        track.title = spec.title;
        track.artist = spec.artist;
        track.album = spec.album;
        track.durationMs = spec.durationMs;
        track.sampleRateHz = kSampleRateHz;
        track.artworkPath = artworkPaths.value(spec.albumKey);
        track.lyrics = spec.lyrics;
        track.chordHz = spec.chordHz;
        if (fullLength) {
            // Made on the fly when asked for: nothing to write.
            if (i < qsizetype(std::size(kFullLengthsMs))) {
                // The extra long track has no entry in the table, since its index 5 is past the
                // end, so it keeps the length asked for and its lyrics unstretched.
                track.durationMs = kFullLengthsMs[i];
                // For t1 this is 200000 / 3000, about 66.7. It is stored with the track so that
                // other times can be stretched the same way.
                track.lyricsTimeScale = double(track.durationMs) / double(spec.durationMs);
                track.lyrics = stretchLyricTimes(spec.lyrics, track.lyricsTimeScale);
            }
        } else {
            // Set only in this branch: a full-length track has no file, and its sound has to be
            // made from chordHz and durationMs.
            track.audioPath = root.filePath(QStringLiteral("media/%1.wav").arg(spec.id));
            writeFile(track.audioPath, synthesiseChordWav(spec.chordHz, spec.durationMs, kSampleRateHz));
        }
        library.tracks.append(track);
    }
    return library;
}

} // namespace velorune::standin
