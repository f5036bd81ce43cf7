#pragma once

#include "core/state/provider.h"
#include "features/management/application/library_admin_providers.h"
#include "features/management/data/library_event_stream.h"

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

// The client every stream is opened with (reconnects after 1 s, doubling up
// to 30 s).
extern const Provider<std::shared_ptr<LibraryEventsClient>> libraryEventsClientProvider;

// The signed-in account's session token; none signed out.
extern const Provider<std::optional<QString>> libraryEventsAccountProvider;

// The server's library events while somebody listens: one stream per server
// configuration and account (a new base URL or another account opens a new
// one, with that account's token, and closes the old); without a
// configuration a stream that never delivers. Disposed with its last
// listener, which closes the connection.
extern const Provider<std::shared_ptr<LibraryEventStream>> libraryEventsProvider;

// How long the event refresh waits for further events (750 ms).
extern const Provider<std::chrono::milliseconds> libraryEventRefreshDelayProvider;

// Invalidates the scanner and watch status and moves the collections'
// revision (their track lists fetch again).
void refreshLibrarySummaries(const Ref& ref);
// The paged track list too, then refreshLibrarySummaries.
void refreshVisibleLibrary(const Ref& ref);

// Turns "library.updated" events into one refresh after the delay (the last
// event of a burst decides): refreshLibrarySummaries when its reason, trimmed
// and lower-cased, is "download", else refreshVisibleLibrary. A pending
// refresh is dropped when the provider is disposed.
extern const Provider<int> libraryEventRefreshProvider;

} // namespace velorune
