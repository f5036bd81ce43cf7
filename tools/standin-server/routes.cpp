#include "routes.h"

#include "standin_state.h"

namespace velorune::standin {

std::optional<Account> requestAccount(const RouteRequest& request, const StandinState& state)
{
    const QString header = request.header(QStringLiteral("authorization")).trimmed();
    const QLatin1String scheme("Bearer ");
    if (!header.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    return state.accounts.accountForToken(header.mid(scheme.size()).trimmed());
}

void registerAllRoutes(Router& router)
{
    registerHealthRoutes(router);
    registerMediaRoutes(router);
    registerFnosRelayRoutes(router);
    registerAuthRoutes(router);
    registerLibraryRoutes(router);
    registerLyricsRoutes(router);
    registerPlaybackRoutes(router);
    registerReportRoutes(router);
    registerScrapeRoutes(router);
}

} // namespace velorune::standin
