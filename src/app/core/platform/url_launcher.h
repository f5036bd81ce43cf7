#pragma once

// Opening an address in the desktop's browser. Pages ask this interface, so
// that tests replace it with one that records what was asked.

#include "core/state/provider.h"

#include <QUrl>

#include <memory>

namespace velorune {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // False when the desktop could not open it.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The desktop's handler for the address's scheme.
extern const Provider<std::shared_ptr<UrlLauncher>> urlLauncherProvider;

} // namespace velorune
