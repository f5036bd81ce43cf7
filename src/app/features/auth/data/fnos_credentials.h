#pragma once

#include <QString>

namespace velorune {

// The user's NAS account, kept for signing in again in the background.
// The password is a secret: never log it or show it.
struct FnosCredentials {
    QString hostOrId; // what the user typed for the NAS (identifier or address); may be empty
    QString username;
    QString password;

    bool operator==(const FnosCredentials&) const = default;
};

} // namespace velorune
