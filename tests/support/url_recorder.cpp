/*
 * Appends each request's URL to the list before moving the request on to the handler.
 */
#include "support/url_recorder.h"

namespace velorune::testing {

QCoro::Task<void> UrlRecorder::onRequest(HttpRequest request, HttpRequestHandler& handler)
{
    urls.append(request.url().toString(QUrl::FullyEncoded));
    handler.next(std::move(request));
    co_return;
}

} // namespace velorune::testing
