#pragma once

// What the settings suite's tests share: a URL opener that records what it
// is asked to open.

#include "core/platform/url_launcher.h"

#include <QList>
#include <QUrl>

namespace velorune::testing {

class RecordingUrlLauncher final : public UrlLauncher {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return opens;
    }

    QList<QUrl> opened;
    bool opens = true;
};

} // namespace velorune::testing
