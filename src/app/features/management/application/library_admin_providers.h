#pragma once

// What the administration page reads, and the refresh after a scan that was
// running when the player started.

#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/management/domain/library_admin_records.h"
#include "features/tracks/data/libraries_api.h"

#include <QList>

#include <chrono>

namespace velorune {

// Each reads its endpoint once per build; disposed when nothing watches it.
extern const FutureProvider<LibraryStatus> libraryStatusProvider;
extern const FutureProvider<LibraryWatchStatus> libraryWatchStatusProvider;
extern const FutureProvider<QList<LibrarySummary>> adminLibrariesProvider;

// How long the start-up refresh waits between status reads (1 s).
extern const Provider<std::chrono::milliseconds> libraryScanPollDelayProvider;

// Kept alive while somebody is signed in: reads the status, again every
// poll delay while the server scans, and then, when a scan has ever
// completed, reloads the track lists. A failed read ends it (no retry until
// it is built again); when it is disposed the pending read is aborted and
// the wait ends.
extern const FutureProvider<int> initialLibraryScanRefreshProvider;

} // namespace velorune
