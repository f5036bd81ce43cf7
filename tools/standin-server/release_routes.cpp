// The code hosting service's latest-release API, as the about page's release
// check asks it: one JSON object whose body and status a test sets. It needs
// no session, and a request should carry none.

#include "routes.h"
#include "standin_server.h"
#include "standin_state.h"

namespace velorune::standin {

void registerReleaseRoutes(Router& router)
{
    router.get(QString::fromLatin1(latestReleasePath), [](const RouteRequest&, StandinState& state) {
        const QByteArray body = state.latestRelease.isEmpty() ? QByteArray(R"({"tag_name": "v0.2.8"})")
                                                              : state.latestRelease;
        return Response::data(body, "application/json; charset=utf-8", state.latestReleaseStatus);
    });
}

} // namespace velorune::standin
