/*
 * Answers GET /healthz with a fixed JSON status, reading neither the request nor the state.
 */
#include "routes.h"

namespace velorune::standin {

void registerHealthRoutes(Router& router)
{
    router.get(QStringLiteral("/healthz"), [](const RouteRequest&, StandinState&) {
        return Response::json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    });
}

} // namespace velorune::standin
