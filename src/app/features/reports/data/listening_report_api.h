#pragma once

#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/reports/domain/listening_report.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace velorune {

class HttpClient;

// The server's yearly listening report of the signed-in user.
class ListeningReportApi {
public:
    explicit ListeningReportApi(std::shared_ptr<HttpClient> client);
    virtual ~ListeningReportApi();

    // GET "/api/v1/listening/report?year=<year>". A year outside 1000 to 9999
    // fails with ArgumentError before any request; every other failure
    // (transport, status, a body that cannot be read) as ApiError.
    virtual QCoro::Task<ListeningReport> fetchReport(qint64 year);

private:
    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt whenever the shared client is replaced.
extern const Provider<std::shared_ptr<ListeningReportApi>> listeningReportApiProvider;

// Each year's report, fetched once and kept until it is invalidated, the
// client is replaced, or another account signs in (or nobody is signed in):
// one account's report is never shown to another.
extern const ProviderFamily<FutureProvider<ListeningReport>, int> listeningReportProvider;

} // namespace velorune
