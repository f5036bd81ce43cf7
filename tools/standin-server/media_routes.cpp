#include "byte_ranges.h"
#include "routes.h"
#include "standin_state.h"

#include <QFile>

namespace velorune::standin {
namespace {

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

Response trackNotFound()
{
    return Response::error(404, QStringLiteral("track not found"));
}

} // namespace

void registerMediaRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/tracks/{id}/stream"), [](const RouteRequest& request, StandinState& state) {
        const DemoTrack* track = state.library.find(request.param(QStringLiteral("id")));
        if (!track)
            return trackNotFound();
        const auto data = readFile(track->audioPath);
        if (!data)
            return Response::error(500, QStringLiteral("media file missing"));
        return rangedResponse(request, *data, "audio/wav");
    });

    router.get(QStringLiteral("/api/v1/tracks/{id}/artwork"), [](const RouteRequest& request, StandinState& state) {
        const DemoTrack* track = state.library.find(request.param(QStringLiteral("id")));
        if (!track)
            return trackNotFound();
        const auto data = readFile(track->artworkPath);
        if (!data)
            return Response::error(500, QStringLiteral("artwork file missing"));
        return Response::data(*data, "image/png");
    });
}

} // namespace velorune::standin
