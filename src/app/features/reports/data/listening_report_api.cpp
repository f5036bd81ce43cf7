/*
 * Fetches one year's listening report over HTTP and offers it through the state container. The
 * family provider first ties itself to the signed-in account, then takes the API object from its
 * own provider and awaits the request, so a change of account or client leads to a new fetch. The
 * body is parsed in the same try block as the request, which gives transport and parsing failures
 * one error type.
 */
#include "features/reports/data/listening_report_api.h"

#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/state/state.h"
#include "core/util/errors.h"
#include "features/auth/application/auth_controller.h"

namespace velorune {
namespace {

// Who is signed in where; empty while nobody is.
QString signedInAccount(const AsyncValue<AuthState>& state)
{
    // The newline keeps server and user apart in one key, so the same user id on two servers still
    // counts as two accounts.
    const AuthState* auth = state.value();
    return auth && auth->session ? auth->session->baseUrl + QLatin1Char('\n') + auth->session->stableUserId()
                                 : QString();
}

} // namespace

ListeningReportApi::ListeningReportApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

ListeningReportApi::~ListeningReportApi() = default;

QCoro::Task<ListeningReport> ListeningReportApi::fetchReport(qint64 year)
{
    // Thrown before the try block, or it would reach the caller as an ApiError. 999 and 10000 are
    // both refused.
    if (year < 1000 || year > 9999)
        throw ArgumentError(QStringLiteral("Must be a four-digit year."));
    // The coroutine holds its own reference, so the client lives through the wait even if this
    // object is destroyed meanwhile.
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        HttpRequest request;
        request.query.append({QStringLiteral("year"), QString::number(year)});
        auto task = client->get(QStringLiteral("/api/v1/listening/report"), std::move(request));
        const HttpResponse response = co_await task;
        co_return ListeningReport::fromJson(response.json(), year);
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

const Provider<std::shared_ptr<ListeningReportApi>> listeningReportApiProvider(
    QStringLiteral("listeningReportApiProvider"),
    [](Ref& ref) { return std::make_shared<ListeningReportApi>(ref.watch(dioProvider)); });

const ProviderFamily<FutureProvider<ListeningReport>, int> listeningReportProvider =
    FutureProvider<ListeningReport>::family<int>(
        QStringLiteral("listeningReportProvider"), [](Ref& ref, const int& year) -> QCoro::Task<ListeningReport> {
            // Another account (or none) makes every year's report go.
            ref.watch(authControllerProvider.select(&signedInAccount));
            const std::shared_ptr<ListeningReportApi> api = ref.watch(listeningReportApiProvider);
            auto task = api->fetchReport(year);
            co_return co_await task;
        });

} // namespace velorune
