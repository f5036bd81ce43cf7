#pragma once

#include "core/state/provider.h"
#include "features/settings/domain/velorune_release.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>

namespace velorune {

// Where the release check asks and what it opens. Both addresses are build
// settings; without an API address the check sends nothing and fails.
struct ReleaseCheckSettings {
    QString apiUrl;  // the latest-release API address
    QUrl pageUrl;    // the latest-release page; also the only site an answer may send the user to
    std::chrono::milliseconds timeout{12000}; // sending and receiving, each

    // The addresses compiled into this build.
    static ReleaseCheckSettings fromBuild();
};

extern const Provider<ReleaseCheckSettings> releaseCheckSettingsProvider;

// Asks the release API for the latest published release with a client of its
// own (no server address, session or relay headers of the application's
// client). Throws on any failure: no API address, network, time-out, a status
// outside 2xx, an answer without a tag.
QCoro::Task<VeloruneRelease> checkLatestVeloruneRelease(ReleaseCheckSettings settings);

} // namespace velorune
