#pragma once

#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

// The signed-in session as the shared client sees it: what it sends, and
// which server it belongs to.
struct ActiveSession {
    QString token;
    QString baseUrl;
    std::optional<QString> serverScopeId;
};

// Reads and forgets the active session for the shared client. The
// authentication feature defines it over its session store.
class ActiveSessionAccess {
public:
    virtual ~ActiveSessionAccess() = default;
    virtual QCoro::Task<std::optional<ActiveSession>> read() = 0;
    // Signs the active account out (the other saved accounts stay).
    virtual QCoro::Task<void> clear() = 0;
};

extern const Provider<std::shared_ptr<ActiveSessionAccess>> activeSessionAccessProvider;

} // namespace velorune
