#pragma once

// Process-wide readiness check of libmpv, run once before the first player.

#include <QString>

namespace velorune {

struct MediaLibraryStatus {
    bool ok = false;
    QString error;                 // why no player can be created; empty when ok
    unsigned long apiVersion = 0;  // libmpv's client API version at run time
};

class MediaLibrary {
public:
    // Checks that libmpv can create players in this process: the numeric locale
    // must be "C" (the host sets it right after creating the application) and
    // mpv_create must succeed. The locale is checked on every call, the probe
    // player is created until it succeeds once.
    static MediaLibraryStatus initialize();
};

} // namespace velorune
