#include "features/management/application/library_events.h"

#include "features/collections/application/collection_track_lists.h"
#include "features/tracks/application/paginated_tracks_controller.h"

#include <QTimer>

namespace velorune {

const Provider<std::shared_ptr<LibraryEventStream>> libraryEventsProvider(
    QStringLiteral("libraryEventsProvider"), [](Ref&) { return std::make_shared<LibraryEventStream>(); });

const Provider<int> initialLibraryScanRefreshProvider =
    Provider<int>::autoDispose(QStringLiteral("initialLibraryScanRefreshProvider"), [](Ref&) { return 0; });

const Provider<std::chrono::milliseconds> libraryEventRefreshDelayProvider(
    QStringLiteral("libraryEventRefreshDelayProvider"), [](Ref&) { return std::chrono::milliseconds(750); });

const Provider<int> libraryEventRefreshProvider = Provider<int>::autoDispose(
    QStringLiteral("libraryEventRefreshProvider"), [](Ref& ref) {
        const std::shared_ptr<LibraryEventStream> events = ref.watch(libraryEventsProvider);
        const std::chrono::milliseconds delay = ref.watch(libraryEventRefreshDelayProvider);
        auto timer = std::make_shared<QTimer>();
        timer->setSingleShot(true);
        auto refreshTracks = std::make_shared<bool>(false);
        // Invalidating through this build's Ref works while the provider lives;
        // the timer is stopped when it is disposed.
        QObject::connect(timer.get(), &QTimer::timeout, [ref, refreshTracks] {
            if (*refreshTracks)
                ref.invalidate(paginatedTracksProvider);
            ref.read(collectionTracksRevisionProvider.notifier())->update([](int revision) { return revision + 1; });
        });
        const QMetaObject::Connection connection = QObject::connect(
            events.get(), &LibraryEventStream::eventReceived, timer.get(),
            [timer = timer.get(), refreshTracks, delay](const QString& name, const QVariantMap& data) {
                if (name != QLatin1String("library.updated"))
                    return;
                const QVariant reason = data.value(QStringLiteral("reason"));
                const bool download = reason.isValid() && !reason.isNull()
                    && reason.toString().trimmed().toLower() == QLatin1String("download");
                *refreshTracks = !download;
                timer->start(delay);
            });
        ref.onDispose([timer, connection] {
            QObject::disconnect(connection);
            timer->stop();
        });
        return 0;
    });

} // namespace velorune
