#pragma once

#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/scrape/domain/scrape_records.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace velorune {

class HttpClient;

// Metadata scraping of one track on the server. Every failure is logged
// (module "scrape") and thrown as ApiError; a server without the endpoints
// answers 404 or 405.
class ScrapeApi {
public:
    virtual ~ScrapeApi() = default;

    // POST "/api/v1/tracks/<id>/scrape/search" with the query's JSON form.
    virtual QCoro::Task<ScrapeSearchResult> search(QString trackId, ScrapeSearchQuery query) = 0;
    // POST "/api/v1/tracks/<id>/scrape/apply": the chosen fields of a candidate.
    virtual QCoro::Task<ScrapeApplyResult> apply(QString candidateId, QList<ScrapeField> fields, QString provider,
                                                 QString trackId) = 0;
};

// Over the shared client; the track id is one percent-encoded path segment
// ("." and ".." are refused before any request). Both requests wait up to
// 120 s for the server.
class DioScrapeApi final : public ScrapeApi {
public:
    explicit DioScrapeApi(std::shared_ptr<HttpClient> client);

    QCoro::Task<ScrapeSearchResult> search(QString trackId, ScrapeSearchQuery query) override;
    QCoro::Task<ScrapeApplyResult> apply(QString candidateId, QList<ScrapeField> fields, QString provider,
                                         QString trackId) override;

private:
    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt whenever the shared client is replaced.
extern const Provider<std::shared_ptr<ScrapeApi>> scrapeApiProvider;

// One search per request; equal requests share a member, which goes when
// nothing watches it. Invalidating a member sends the request again.
extern const ProviderFamily<FutureProvider<ScrapeSearchResult>, ScrapeSearchRequest> scrapeSearchProvider;

} // namespace velorune
