#pragma once

// The local output service the stand-in serves under "/api/v1/local-output":
// the server host's sound card, as a test sets it. Offline, the status says
// so and every command is refused with 503.

#include <QString>

#include <optional>

namespace velorune::standin {

struct LocalOutputService {
    bool online = true;
    // Reported under "sound_card"; none leaves the section out.
    std::optional<QString> card = QStringLiteral("hw:0,0 (bcm2835 Headphones)");
    QString state = QStringLiteral("stopped"); // "playing", "paused" or "stopped"
    QString trackId;
    QString title;
    QString artist;
    QString album;
    double position = 0;
    int volume = 45;
    // A volume above it is refused (409), as a host's mixer limit does.
    int maxVolume = 100;
    bool muted = false;
    // Test sounds played, and the last action received.
    int testPlays = 0;
    QString lastAction;
};

} // namespace velorune::standin
