#include "routes.h"

namespace velorune::standin {

void registerAllRoutes(Router& router)
{
    registerHealthRoutes(router);
    registerMediaRoutes(router);
    registerFnosRelayRoutes(router);
    registerAuthRoutes(router);
}

} // namespace velorune::standin
