#pragma once

#include "core/util/errors.h"

namespace velorune {

// An ArgumentError that names the argument and shows the refused value:
// Invalid argument (name): message: value
inline ArgumentError invalidArgument(const QString& name, const QString& message, const QString& value)
{
    return ArgumentError(QStringLiteral("Invalid argument (%1): %2: %3").arg(name, message, value));
}

} // namespace velorune
