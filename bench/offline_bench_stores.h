#pragma once

// Offline stores for the benchmarks, written on disk the way the store itself
// leaves them: one account's downloads with their index.

#include "features/offline/domain/offline_cache_scope.h"

#include <QString>

namespace velorune::bench {

// "track-00042" for 42 (the ids the stores below hold).
QString offlineBenchTrackId(int i, const QString& prefix = QStringLiteral("track-"));

// `count` entries of `mediaBytes` bytes each (tracks `prefix` 0 to count - 1),
// with lyrics and artwork side files when `sideFiles`.
void buildOfflineBenchStore(const QString& scopeDirectory, const OfflineCacheScope& scope, int count, qint64 mediaBytes,
                            bool sideFiles, const QString& prefix = QStringLiteral("track-"));

} // namespace velorune::bench
