#pragma once

// An interceptor that records the URL of every request as it goes out, fully
// encoded, for tests of how a client builds its paths.

#include "core/network/http/http_interceptor.h"

#include <QStringList>

namespace velorune::testing {

class UrlRecorder final : public HttpInterceptor {
public:
    QCoro::Task<void> onRequest(HttpRequest request, HttpRequestHandler& handler) override;

    QStringList urls;
};

} // namespace velorune::testing
