#pragma once

#include <QString>
#include <QStringList>

namespace velorune {

// What the NAS relay service's connection query needs besides the relay
// domains (ServerDefaults): the constants its request signature is made from,
// shared with the service, and where the query goes. Nothing is built in:
// while a constant is empty the query is not sent and resolution falls back to
// the relay URL. The entry may set them at start; tests set their own.
// The constants are secrets of the service: never log them.
struct FnosRelaySettings {
    QString signPrefix; // the 12-character word that opens the "fn-sign" text
    QString signSuffix; // the 4-character word that closes it
    QString keyOne;     // 30 characters, first in the "authx" signature
    QString keyTwo;     // 26 characters, last in the "authx" signature
    // Base URLs the query is posted to, in order. Empty: "https://" and each
    // relay domain of ServerDefaults (primary first).
    QStringList queryOrigins;

    bool operator==(const FnosRelaySettings&) const = default;

    // All four constants are present, so a query can be signed.
    bool canSign() const;
    // queryOrigins, or the two relay origins when it is empty (an empty relay
    // domain gives none).
    QStringList effectiveQueryOrigins() const;

    // The settings in force (empty until set).
    static FnosRelaySettings current();
    static void setCurrent(const FnosRelaySettings& settings);
    static void reset();
};

// Replaces the current relay settings for its lifetime (tests).
class ScopedFnosRelaySettings {
public:
    explicit ScopedFnosRelaySettings(const FnosRelaySettings& settings);
    ~ScopedFnosRelaySettings();
    ScopedFnosRelaySettings(const ScopedFnosRelaySettings&) = delete;
    ScopedFnosRelaySettings& operator=(const ScopedFnosRelaySettings&) = delete;

private:
    FnosRelaySettings m_previous;
};

} // namespace velorune
