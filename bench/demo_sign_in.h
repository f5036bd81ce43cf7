#pragma once

// The demo account signed in on a stand-in server the benchmark started.

#include "window_bench_support.h"
#include "core/network/http/http_client.h"

#include <QJsonObject>

#include <optional>

namespace velorune::bench {

// The stand-in's answer to the demo account's sign-in (empty when none came).
inline QJsonObject signInDemo(const QString& baseUrl)
{
    HttpClientOptions options;
    options.baseUrl = baseUrl;
    HttpClient client(options);
    std::optional<QJsonObject> answer;
    auto task = [](HttpClient& c, std::optional<QJsonObject>& out) -> QCoro::Task<void> {
        const QJsonValue credentials = QJsonObject{{"username", "demo"}, {"password", "demo"}};
        auto post = c.post(QStringLiteral("/api/v1/auth/login"), HttpBody(credentials));
        const HttpResponse response = co_await post;
        out = response.json().toObject();
    }(client, answer);
    waitFor([&] { return answer.has_value(); }, 20000);
    return answer.value_or(QJsonObject());
}

} // namespace velorune::bench
