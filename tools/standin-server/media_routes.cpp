#include "byte_ranges.h"
#include "mp3_frames.h"
#include "routes.h"
#include "standin_state.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>

namespace velorune::standin {
namespace {

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A demo track, or the demo file that stands in for a generated track's media.
const DemoTrack* mediaTrack(StandinState& state, const QString& id)
{
    if (const DemoTrack* demo = state.library.find(id))
        return demo;
    const CatalogTrack* track = state.catalog.find(id);
    if (!track || state.library.tracks.isEmpty())
        return nullptr;
    return &state.library.tracks.at(track->mediaIndex % state.library.tracks.size());
}

// How long a track's record says it is: a demo track's own length, a
// generated track's CUE length or its seconds.
qint64 recordLengthMs(StandinState& state, const QString& id, const DemoTrack& media)
{
    if (state.library.find(id))
        return media.durationMs;
    const CatalogTrack* track = state.catalog.find(id);
    if (track && track->cueDurationMs)
        return *track->cueDurationMs;
    return track ? qint64(track->durationSeconds) * 1000 : media.durationMs;
}

Response trackNotFound()
{
    return Response::error(404, QStringLiteral("track not found"));
}

// Artwork may be cached by the client for an hour and revalidated by its tag.
constexpr char kArtworkCacheControl[] = "private, max-age=3600";

QByteArray entityTagOf(const QByteArray& data)
{
    return '"' + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(16) + '"';
}

// If-None-Match: "*" or a list of tags, compared weakly (a W/ prefix is ignored).
bool noneMatchHits(const QString& header, const QByteArray& tag)
{
    const auto weakless = [](QString value) {
        value = value.trimmed();
        return value.startsWith(QLatin1String("W/")) ? value.mid(2) : value;
    };
    const QString wanted = weakless(QString::fromLatin1(tag));
    for (const QString& candidate : header.split(QLatin1Char(','))) {
        const QString value = weakless(candidate);
        if (value == QLatin1String("*") || value == wanted)
            return true;
    }
    return false;
}

} // namespace

void registerMediaRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/tracks/{id}/stream"), [](const RouteRequest& request, StandinState& state) {
        const QString id = request.param(QStringLiteral("id"));
        if (const StandinAudiobookTrack* chapterTrack = state.audiobooks.track(id)) {
            // A stream may begin at a time offset; "transcode" is not
            // honoured: the answer is WAV, whatever the query asks for.
            const qint64 startMs =
                std::clamp<qint64>(request.queryValue(QStringLiteral("start_ms")).toLongLong(), 0, chapterTrack->lengthMs);
            const qint64 lengthMs = chapterTrack->lengthMs - startMs;
            const QList<double> chord = chapterTrack->chordHz;
            return rangedResponse(request, toneWavSize(lengthMs), "audio/wav",
                                  [&chord, lengthMs](qint64 first, qint64 count) {
                                      return synthesiseToneWav(chord, lengthMs, first, count);
                                  });
        }
        const DemoTrack* track = mediaTrack(state, id);
        if (!track)
            return trackNotFound();
        if (auto mp3 = mp3TranscodeResponse(request, *track))
            return std::move(*mp3);
        if (state.options.fullLengthMedia) {
            // As long as the track's record says, made for the bytes asked for.
            const qint64 lengthMs = recordLengthMs(state, id, *track);
            const QList<double> chord = track->chordHz;
            return rangedResponse(request, toneWavSize(lengthMs), "audio/wav",
                                  [&chord, lengthMs](qint64 first, qint64 count) {
                                      return synthesiseToneWav(chord, lengthMs, first, count);
                                  });
        }
        const auto data = readFile(track->audioPath);
        if (!data)
            return Response::error(500, QStringLiteral("media file missing"));
        return rangedResponse(request, *data, "audio/wav");
    });

    router.get(QStringLiteral("/api/v1/tracks/{id}/artwork"), [](const RouteRequest& request, StandinState& state) {
        const DemoTrack* track = mediaTrack(state, request.param(QStringLiteral("id")));
        if (!track)
            return trackNotFound();
        const auto data = readFile(track->artworkPath);
        if (!data)
            return Response::error(500, QStringLiteral("artwork file missing"));
        const QByteArray tag = entityTagOf(*data);
        Response response = noneMatchHits(request.header(QStringLiteral("if-none-match")), tag)
            ? Response::empty(304)
            : Response::data(*data, "image/png");
        return response.withHeader("ETag", tag).withHeader("Cache-Control", kArtworkCacheControl);
    });
}

} // namespace velorune::standin
