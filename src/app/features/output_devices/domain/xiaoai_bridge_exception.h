#pragma once

#include "core/util/errors.h"

#include <QString>

#include <optional>

namespace velorune {

// The one failure of the XiaoAi bridge's operations: the bridge's error text
// and the HTTP status of the failed answer, when there was one.
class XiaoAiBridgeException : public AppException {
public:
    XiaoAiBridgeException(QString error, std::optional<int> status);

    const QString& error() const { return m_error; }
    std::optional<int> status() const { return m_status; }
    // "XiaoAiBridgeException: <error> (status: <status>)", "null" for no status.
    QString toString() const;

private:
    QString m_error;
    std::optional<int> m_status;
};

} // namespace velorune
