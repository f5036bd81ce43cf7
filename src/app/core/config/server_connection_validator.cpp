#include "core/config/server_connection_validator.h"

#include "core/async/detached.h"
#include "core/async/shared_outcome.h"
#include "core/diagnostics/diag_log.h"

#include <exception>

namespace velorune {
namespace {

struct Probe {
    SharedOutcome<std::optional<QString>> winner;
    int outstanding = 0;
};

// One check of the parallel probe; settles the shared result on the first
// success, or with none once the last check has failed.
QCoro::Task<void> probeOne(std::shared_ptr<ServerConnectionValidator> validator, QString url,
                           std::optional<QString> fnosToken, std::shared_ptr<Probe> probe)
{
    bool healthy = false;
    try {
        auto checking = validator->validate(url, fnosToken);
        co_await checking;
        healthy = true;
    } catch (...) {
        DiagLog::warn(QStringLiteral("network"), QStringLiteral("server_probe_failed"),
                      {.error = DiagLog::errorText(std::current_exception()),
                       .fields = {{QStringLiteral("baseUrl"), url}}});
    }
    --probe->outstanding;
    if (healthy)
        probe->winner.setValue(url);
    else if (probe->outstanding == 0)
        probe->winner.setValue(std::nullopt);
}

} // namespace

ServerConnectionValidator::~ServerConnectionValidator() = default;

QCoro::Task<std::optional<QString>> selectHealthyServerUrl(std::shared_ptr<ServerConnectionValidator> validator,
                                                           QStringList candidates,
                                                           std::optional<QString> fnosToken)
{
    candidates.removeDuplicates();
    if (candidates.isEmpty())
        co_return std::nullopt;

    const auto probe = std::make_shared<Probe>();
    probe->outstanding = int(candidates.size());
    // Every check starts before any is awaited; each frame holds what it needs.
    for (const QString& url : std::as_const(candidates))
        runDetached(probeOne(validator, url, fnosToken, probe), QStringLiteral("server probe"));
    const SharedOutcome<std::optional<QString>> result = probe->winner;
    std::optional<QString> winner = co_await result.wait();
    co_return winner;
}

} // namespace velorune
