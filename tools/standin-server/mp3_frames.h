#pragma once

#include "router.h"

#include <QByteArray>

namespace velorune::standin {

struct DemoTrack;

// Silent MPEG-1 Layer III audio of about `durationMs` (128 kbit/s,
// 44.1 kHz, mono; every frame 1152 samples of silence).
QByteArray silentMp3(qint64 durationMs);

// The answer to a stream request asking for "transcode=mp3": the track's
// length as silent MP3 ("audio/mpeg", byte ranges honoured); none for a
// request that asks for no MP3.
std::optional<Response> mp3TranscodeResponse(const RouteRequest& request, const DemoTrack& track);

} // namespace velorune::standin
