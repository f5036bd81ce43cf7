#pragma once

#include <QString>

#include <optional>

namespace velorune {

// What a successful NAS sign-in gives: the session token that relay requests
// carry, and the long-lived token when the NAS sent one. Both are secrets.
struct FnosAuthResult {
    QString token;
    std::optional<QString> longToken;

    bool operator==(const FnosAuthResult&) const = default;
};

} // namespace velorune
