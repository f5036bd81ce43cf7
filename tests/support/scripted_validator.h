#pragma once

// A server health check answered from a table instead of the network, for
// tests of the server configuration and of what builds on it.
// (Header only: for suites that link the app library.)

#include "core/async/shared_outcome.h"
#include "core/config/server_connection_validator.h"
#include "core/network/api_error.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace velorune::testing {

// Healthy exactly for the URLs in its table; records every call and the NAS
// token it got. While held, checks wait until release().
class ScriptedValidator final : public ServerConnectionValidator {
public:
    explicit ScriptedValidator(QStringList healthyUrls = {})
        : healthy(healthyUrls.begin(), healthyUrls.end())
    {
    }

    QCoro::Task<void> validate(QString baseUrl, std::optional<QString> fnosToken) override
    {
        calls.append(baseUrl);
        tokens.append(fnosToken.value_or(QStringLiteral("<none>")));
        // Held here: the closure must outlive the task it starts.
        const std::function<QCoro::Task<void>()> act = std::exchange(duringCheck, nullptr);
        if (act) {
            auto acting = act();
            co_await acting;
        }
        if (m_gate) {
            const SharedOutcome<void> gate = *m_gate;
            co_await gate.wait();
        }
        if (!healthy.contains(baseUrl))
            throw ApiError(QStringLiteral("unreachable"));
    }

    void hold() { m_gate = SharedOutcome<void>(); }
    void release()
    {
        if (m_gate) {
            SharedOutcome<void> gate = *m_gate;
            m_gate.reset();
            gate.setValue();
        }
    }

    QSet<QString> healthy;
    QStringList calls;
    QStringList tokens;
    // Runs once, inside the next check, before it answers.
    std::function<QCoro::Task<void>()> duringCheck;

private:
    std::optional<SharedOutcome<void>> m_gate;
};

} // namespace velorune::testing
