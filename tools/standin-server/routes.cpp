#include "routes.h"

namespace velorune::standin {

void registerAllRoutes(Router& router)
{
    registerHealthRoutes(router);
    registerMediaRoutes(router);
}

} // namespace velorune::standin
