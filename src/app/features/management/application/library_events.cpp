/*
 * Turns the server's event stream into provider invalidations. A change of server configuration or
 * session token rebuilds the stream provider, which closes the old stream and opens another
 * through the shared client. The refresh provider watches that stream, so it is rebuilt with it
 * and connects to the new one. Its value is a constant 0: it has to be watched for its side
 * effect.
 */
#include "features/management/application/library_events.h"

#include "core/config/server_config_controller.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"
#include "features/auth/application/auth_controller.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/tracks/application/paginated_tracks_controller.h"

#include <QTimer>

namespace velorune {

const Provider<std::shared_ptr<LibraryEventsClient>> libraryEventsClientProvider(
    QStringLiteral("libraryEventsClientProvider"), [](Ref&) -> std::shared_ptr<LibraryEventsClient> {
        // Static, so a rebuild of the provider hands out the same client and transport.
        static const auto client =
            std::make_shared<HttpLibraryEventsClient>(std::make_shared<HttpLibraryEventsTransport>());
        return client;
    });

namespace {

// Serves as the selector below, so watchers react to a changed token and not to other changes in
// the auth state. No value and a value without a session both give nullopt.
std::optional<QString> sessionTokenOf(const AsyncValue<AuthState>& state)
{
    const AuthState* auth = state.value();
    if (!auth || !auth->session)
        return std::nullopt;
    return auth->session->token;
}

} // namespace

const Provider<std::optional<QString>> libraryEventsAccountProvider(
    QStringLiteral("libraryEventsAccountProvider"),
    [](Ref& ref) { return ref.watch(authControllerProvider.select(&sessionTokenOf)); });

const Provider<std::shared_ptr<LibraryEventStream>> libraryEventsProvider =
    Provider<std::shared_ptr<LibraryEventStream>>::autoDispose(
        QStringLiteral("libraryEventsProvider"), [](Ref& ref) -> std::shared_ptr<LibraryEventStream> {
            const AsyncValue<ServerConfig> config = ref.watch(serverConfigControllerProvider);
            // Another account on the same server: its own token, a new connection.
            ref.watch(libraryEventsAccountProvider);
            std::shared_ptr<LibraryEventStream> stream;
            if (const ServerConfig* value = config.value()) {
                // The URL is built for each connection: the token may have been renewed.
                const QString baseUrl = value->baseUrl;
                stream = ref.watch(libraryEventsClientProvider)->events([baseUrl] {
                    return buildLibraryEventsUri(baseUrl);
                });
            } else {
                // Closed at once: listeners get a stream they can connect to without a null check.
                stream = std::make_shared<LibraryEventStream>();
                stream->close();
            }
            // Closing cancels the stream's token, which ends the reconnect loop behind it.
            ref.onDispose([stream] { stream->close(); });
            return stream;
        });

const Provider<std::chrono::milliseconds> libraryEventRefreshDelayProvider(
    QStringLiteral("libraryEventRefreshDelayProvider"), [](Ref&) { return std::chrono::milliseconds(750); });

void refreshLibrarySummaries(const Ref& ref)
{
    ref.invalidate(libraryStatusProvider);
    ref.invalidate(libraryWatchStatusProvider);
    ref.read(collectionTracksRevisionProvider.notifier())->update([](int revision) { return revision + 1; });
}

void refreshVisibleLibrary(const Ref& ref)
{
    ref.invalidate(paginatedTracksProvider);
    refreshLibrarySummaries(ref);
}

const Provider<int> libraryEventRefreshProvider = Provider<int>::autoDispose(
    QStringLiteral("libraryEventRefreshProvider"), [](Ref& ref) {
        const std::shared_ptr<LibraryEventStream> events = ref.watch(libraryEventsProvider);
        const std::chrono::milliseconds delay = ref.watch(libraryEventRefreshDelayProvider);
        auto timer = std::make_shared<QTimer>();
        timer->setSingleShot(true);
        // A coarse timer may fire 5 % early.
        timer->setTimerType(Qt::PreciseTimer);
        auto summariesOnly = std::make_shared<bool>(false);
        // Invalidating through this build's Ref works while the provider lives;
        // the timer is stopped when it is disposed.
        QObject::connect(timer.get(), &QTimer::timeout, [ref, summariesOnly] {
            if (*summariesOnly)
                refreshLibrarySummaries(ref);
            else
                refreshVisibleLibrary(ref);
        });
        // The timer is the context object, so Qt drops this connection when the timer is destroyed
        // and the raw pointer is enough. A captured shared pointer would let the connection keep
        // its own timer alive.
        const QMetaObject::Connection connection = QObject::connect(
            events.get(), &LibraryEventStream::eventReceived, timer.get(),
            [timer = timer.get(), summariesOnly, delay](const LibraryEvent& event) {
                if (event.name != QLatin1String(libraryUpdatedEvent))
                    return;
                // " Download " becomes "download" and refreshes the summaries only; an event
                // without a reason refreshes the track list as well.
                const std::optional<QString> reason = readText(event.data.value(QLatin1String("reason")));
                *summariesOnly = reason && trimText(*reason).toLower() == QLatin1String("download");
                // Starting a running timer begins the delay anew: events at 0, 300 and 600 ms with
                // a delay of 750 ms give one refresh at 1350 ms.
                timer->start(delay);
            });
        // Disconnecting keeps a later event from starting the timer again, and stopping drops a
        // refresh already due. The captured pointer also keeps the timer alive once the build has
        // returned.
        ref.onDispose([timer, connection] {
            QObject::disconnect(connection);
            timer->stop();
        });
        return 0;
    });

} // namespace velorune
