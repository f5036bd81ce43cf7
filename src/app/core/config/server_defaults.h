#pragma once

#include <QString>

namespace velorune {

// The destinations a build fixes: the two host domains of the NAS relay
// service and the default server URL. Process-wide, so URL rules can read them
// anywhere; the entry may replace them at start and tests point them at their
// own values.
struct ServerDefaults {
    QString primaryRelayDomain;   // e.g. "relay.example" (no leading dot)
    QString secondaryRelayDomain;
    QString defaultServerUrl;     // blank: "http://127.0.0.1:8080"

    bool operator==(const ServerDefaults&) const = default;

    // The values compiled into this build.
    static ServerDefaults fromBuild();

    // The values in force. Relay domains are kept trimmed and lower-cased.
    static ServerDefaults current();
    static void setCurrent(const ServerDefaults& defaults);
    static void resetToBuild();
};

// Replaces the current defaults for its lifetime (tests).
class ScopedServerDefaults {
public:
    explicit ScopedServerDefaults(const ServerDefaults& defaults);
    ~ScopedServerDefaults();
    ScopedServerDefaults(const ScopedServerDefaults&) = delete;
    ScopedServerDefaults& operator=(const ScopedServerDefaults&) = delete;

private:
    ServerDefaults m_previous;
};

} // namespace velorune
