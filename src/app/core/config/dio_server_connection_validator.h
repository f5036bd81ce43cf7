#pragma once

#include "core/config/server_connection_validator.h"
#include "core/network/http/http_client.h"
#include "core/state/provider.h"

#include <chrono>
#include <memory>

namespace velorune {

struct DioServerConnectionValidatorOptions {
    std::chrono::milliseconds connectTimeout{4000};
    std::chrono::milliseconds receiveTimeout{5000};
};

// The health check: GET "healthz" under the base URL with its own HTTP client.
// Redirects are not followed (a redirected health check is refused), every
// status below 500 is an answer, and the body decides: a JSON object whose
// "status" is "ok" is healthy, whatever the status code.
class DioServerConnectionValidator final : public ServerConnectionValidator {
public:
    explicit DioServerConnectionValidator(DioServerConnectionValidatorOptions options = {});

    QCoro::Task<void> validate(QString baseUrl, std::optional<QString> fnosToken) override;

    // Refuses new checks; force also cancels those in flight.
    void close(bool force = false);

private:
    HttpClient m_client;
};

// The validator the server configuration reads; its client is closed, with
// what is in flight, when the provider is disposed.
extern const Provider<std::shared_ptr<ServerConnectionValidator>> serverConnectionValidatorProvider;

} // namespace velorune
