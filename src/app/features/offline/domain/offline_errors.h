#pragma once

// The argument errors of the offline store: they name the refused argument
// and, where there is one, show the refused value:
//     Invalid argument (trackId): Must not be empty.
//     Invalid argument (serverBaseUrl): Must be an http(s) URL with a host.: "ftp://x"

#include "core/util/errors.h"

#include <optional>

namespace velorune {

inline ArgumentError offlineArgumentError(const QString& name, const QString& message,
                                          const std::optional<QString>& value = std::nullopt)
{
    QString text = QStringLiteral("Invalid argument (%1): %2").arg(name, message);
    if (value)
        text += QStringLiteral(": ") + *value;
    return ArgumentError(text);
}

} // namespace velorune
