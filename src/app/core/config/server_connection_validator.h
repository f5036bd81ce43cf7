#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune {

// Decides whether a base URL reaches a usable server.
class ServerConnectionValidator {
public:
    virtual ~ServerConnectionValidator();

    // Completes when the endpoint is healthy; throws ApiError or
    // ServerHealthCheckException otherwise.
    virtual QCoro::Task<void> validate(QString baseUrl, std::optional<QString> fnosToken) = 0;
};

// Checks every candidate at once (repeats dropped, first kept) and gives the
// first one, in time, whose check succeeds; none when every check failed or
// there is no candidate. Each failure is logged; later successes are ignored
// (their checks still run to their end).
QCoro::Task<std::optional<QString>> selectHealthyServerUrl(std::shared_ptr<ServerConnectionValidator> validator,
                                                           QStringList candidates,
                                                           std::optional<QString> fnosToken);

} // namespace velorune
