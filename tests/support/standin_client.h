#pragma once

// A client of the stand-in server signed in as one of its users, for views
// that read the server through the dio provider.

#include "core/network/http/http_client.h"
#include "standin-server/standin_server.h"

#include <memory>

namespace velorune::testing {

inline std::shared_ptr<HttpClient> standinClientFor(standin::StandinServer& server, const QString& user)
{
    HttpClientOptions options;
    options.baseUrl = server.baseUrl();
    options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + server.issueToken(user));
    return std::make_shared<HttpClient>(std::move(options));
}

} // namespace velorune::testing
