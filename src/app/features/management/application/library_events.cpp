#include "features/management/application/library_events.h"

namespace velorune {

const Provider<std::shared_ptr<LibraryEventStream>> libraryEventsProvider(
    QStringLiteral("libraryEventsProvider"), [](Ref&) { return std::make_shared<LibraryEventStream>(); });

const Provider<int> initialLibraryScanRefreshProvider =
    Provider<int>::autoDispose(QStringLiteral("initialLibraryScanRefreshProvider"), [](Ref&) { return 0; });

const Provider<int> libraryEventRefreshProvider =
    Provider<int>::autoDispose(QStringLiteral("libraryEventRefreshProvider"), [](Ref&) { return 0; });

} // namespace velorune
