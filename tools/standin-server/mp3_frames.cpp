#include "mp3_frames.h"

#include "byte_ranges.h"

namespace velorune::standin {

namespace {

constexpr int kSamplesPerFrame = 1152;
constexpr int kSampleRate = 44100;
// 144 * 128000 / 44100, without padding.
constexpr int kFrameBytes = 417;

} // namespace

QByteArray silentMp3(qint64 durationMs)
{
    // Sync, MPEG-1, Layer III, no CRC; 128 kbit/s, 44.1 kHz, no padding;
    // mono. The side information and main data are all zero: every granule
    // decodes as silence.
    QByteArray frame(kFrameBytes, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0xC0);
    const qint64 samples = std::max<qint64>(durationMs, 0) * kSampleRate / 1000;
    const qint64 frames = std::max<qint64>((samples + kSamplesPerFrame - 1) / kSamplesPerFrame, 1);
    QByteArray audio;
    audio.reserve(frames * kFrameBytes);
    for (qint64 i = 0; i < frames; ++i)
        audio.append(frame);
    return audio;
}

std::optional<Response> mp3TranscodeResponse(const RouteRequest& request, const DemoTrack& track)
{
    if (request.queryValue(QStringLiteral("transcode")) != QLatin1String("mp3"))
        return std::nullopt;
    return rangedResponse(request, silentMp3(track.durationMs), "audio/mpeg");
}

} // namespace velorune::standin
