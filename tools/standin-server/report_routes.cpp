// The signed-in user's yearly listening report, GET
// /api/v1/listening/report?year=<year>. The stand-in keeps no play counts:
// unless a test set a body for the account and year, it answers totals, a
// few days of the year and the first eight tracks of the account's library
// by title, with falling counts.

#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>

namespace velorune::standin {
namespace {

Response generatedReport(StandinState& state, const Account& account, int year)
{
    LibraryCatalog& catalog = state.catalog;
    CatalogQuery query;
    query.accountId = account.id;
    const std::vector<int>& visible = catalog.select(query);
    QJsonArray top;
    for (std::size_t i = 0; i < visible.size() && i < 8; ++i) {
        top.append(QJsonObject{{QStringLiteral("track"), catalog.trackJson(catalog.at(visible[i]))},
                               {QStringLiteral("play_count"), int(40 - 4 * i)}});
    }
    const auto day = [year](int month, int dayOfMonth) {
        return QStringLiteral("%1-%2-%3").arg(year).arg(month, 2, 10, QLatin1Char('0')).arg(dayOfMonth, 2, 10,
                                                                                              QLatin1Char('0'));
    };
    QJsonObject report{
        {QStringLiteral("year"), year},
        {QStringLiteral("total_listened_ms"), 3725000},
        {QStringLiteral("play_count"), 42},
        {QStringLiteral("active_days"), 3},
        {QStringLiteral("song_count"), int(top.size())},
        {QStringLiteral("album_count"), 5},
        {QStringLiteral("heatmap"), QJsonObject{{day(1, 5), 3}, {day(2, 14), 9}, {day(3, 1), 1}}},
        {QStringLiteral("top_tracks"), top},
    };
    return Response::json(report);
}

Response listeningReport(const RouteRequest& request, StandinState& state)
{
    const std::optional<Account> account = state.accounts.accountForBearer(request.header(QStringLiteral("authorization")));
    if (!account)
        return Response::error(401, QStringLiteral("unauthorized"));
    bool ok = false;
    const int year = request.queryValue(QStringLiteral("year")).trimmed().toInt(&ok);
    if (!ok || year < 1000 || year > 9999)
        return Response::error(400, QStringLiteral("invalid year"));
    const QByteArray fixture = state.reports.bodies.value(account->id).value(year);
    if (!fixture.isEmpty())
        return Response::data(fixture, "application/json; charset=utf-8");
    return generatedReport(state, *account, year);
}

} // namespace

void registerReportRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/listening/report"), listeningReport);
}

} // namespace velorune::standin
