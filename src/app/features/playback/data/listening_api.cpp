/*
 * Sends a batch of listening events to the server as one JSON POST. A batch goes through the
 * checks for emptiness, size and account in that order, and only then is the body built and sent
 * with the session that passed.
 */
#include "features/playback/data/listening_api.h"

#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "features/playback/domain/player_errors.h"

namespace velorune {

DioListeningApi::DioListeningApi(std::shared_ptr<HttpClient> client, PlaybackServerSessionSource session)
    : m_client(std::move(client))
    , m_session(std::move(session))
{
}

QCoro::Task<void> DioListeningApi::submitEvents(QList<ListeningEvent> events, ListeningOutboxScope scope)
{
    if (events.isEmpty())
        co_return;
    if (events.size() > kMaxBatch)
        throw invalidArgument(QStringLiteral("events"), QStringLiteral("Must be at most 50."),
                              QString::number(events.size()));

    // Read once: the session compared with the scope is the same copy the request is built from.
    const std::optional<PlaybackServerSession> session = m_session ? m_session() : std::nullopt;
    bool sameAccount = false;
    if (session) {
        // A session that cannot form a scope counts as another account and ends in the StateError
        // below.
        try {
            sameAccount = ListeningOutboxScope(session->accountBaseUrl, session->username) == scope;
        } catch (const ArgumentError&) {
        }
    }
    if (!sameAccount)
        throw StateError(QStringLiteral("The signed-in account is not the one of these listening events."));

    QByteArray body("{\"events\":[");
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (i > 0)
            body.append(',');
        // Each event supplies its own JSON text, so two events a and b give {"events":[a,b]}.
        body.append(events.at(i).toJson());
    }
    body.append("]}");
    HttpRequest request = pinnedSessionRequest(*session, "POST", path);
    request.body = HttpRawBody{body, QByteArrayLiteral("application/json")};
    // The local copy keeps the client alive while the coroutine is suspended, even if this object
    // goes away.
    const auto client = m_client;
    try {
        auto sending = client->fetch(std::move(request));
        co_await sending;
    } catch (...) {
        throw ApiError::fromObject(std::current_exception());
    }
}

const Provider<std::shared_ptr<ListeningApi>> listeningApiProvider(
    QStringLiteral("listeningApiProvider"), [](Ref& ref) -> std::shared_ptr<ListeningApi> {
        return std::make_shared<DioListeningApi>(ref.watch(dioProvider), ref.read(playbackServerSessionProvider));
    });

} // namespace velorune
