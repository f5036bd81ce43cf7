/*
 * Sends the search and apply requests for a track's metadata and turns the JSON answers into
 * records. A search starts in scrapeSearchProvider, goes through the ScrapeApi that
 * scrapeApiProvider builds over the shared client, and ends in ScrapeSearchResult::fromJson. Both
 * requests get their path, time limit and error conversion from the same helpers, so a change to
 * one of these reaches both.
 */
#include "features/scrape/data/scrape_api.h"

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/api_path_segment.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"

#include <chrono>

namespace velorune {
namespace {

using namespace std::chrono_literals;

// Searching asks outside metadata providers: it may take long.
constexpr std::chrono::milliseconds kScrapeReceiveTimeout = 120s;

QString scrapePath(const QString& trackId, QStringView action)
{
    return QStringLiteral("/api/v1/tracks/") + apiPathSegment(trackId) + QStringLiteral("/scrape/") + action.toString();
}

// Needs a live exception: search and apply pass std::current_exception() from their catch blocks
// and throw the value returned here.
ApiError failed(const std::exception_ptr& error)
{
    DiagLog::error(QStringLiteral("scrape"), QStringLiteral("operation_failed"),
                   {.error = DiagLog::errorText(error)});
    return ApiError::fromObject(error);
}

} // namespace

DioScrapeApi::DioScrapeApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<ScrapeSearchResult> DioScrapeApi::search(QString trackId, ScrapeSearchQuery query)
{
    // The coroutine can outlive this object while it is suspended, so it holds its own reference
    // to the client and does not touch m_client after the co_await.
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        HttpRequest request;
        request.receiveTimeout = kScrapeReceiveTimeout;
        // The path is built inside the try, so an exception from apiPathSegment is logged and
        // converted just like a failed request.
        auto task = client->post(scrapePath(trackId, u"search"), QJsonValue(query.toJson()), std::move(request));
        const HttpResponse response = co_await task;
        co_return ScrapeSearchResult::fromJson(trackId, response.json());
    } catch (...) {
        throw failed(std::current_exception());
    }
}

QCoro::Task<ScrapeApplyResult> DioScrapeApi::apply(QString candidateId, QList<ScrapeField> fields, QString provider,
                                                   QString trackId)
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        HttpRequest request;
        request.receiveTimeout = kScrapeReceiveTimeout;
        auto task = client->post(scrapePath(trackId, u"apply"),
                                 QJsonValue(scrapeApplyRequestJson(candidateId, provider, fields)), std::move(request));
        const HttpResponse response = co_await task;
        co_return ScrapeApplyResult::fromJson(response.json(), provider, fields, trackId);
    } catch (...) {
        throw failed(std::current_exception());
    }
}

const Provider<std::shared_ptr<ScrapeApi>> scrapeApiProvider(
    QStringLiteral("scrapeApiProvider"),
    [](Ref& ref) -> std::shared_ptr<ScrapeApi> { return std::make_shared<DioScrapeApi>(ref.watch(dioProvider)); });

const ProviderFamily<FutureProvider<ScrapeSearchResult>, ScrapeSearchRequest> scrapeSearchProvider =
    FutureProvider<ScrapeSearchResult>::autoDisposeFamily<ScrapeSearchRequest>(
        QStringLiteral("scrapeSearchProvider"),
        [](Ref& ref, const ScrapeSearchRequest& request) -> QCoro::Task<ScrapeSearchResult> {
            // ref and request are references, so both are used up before the co_await; search
            // takes its arguments by value, and the local api keeps the object alive until the
            // answer is in.
            const std::shared_ptr<ScrapeApi> api = ref.watch(scrapeApiProvider);
            auto task = api->search(request.trackId, request.query);
            co_return co_await task;
        });

} // namespace velorune
