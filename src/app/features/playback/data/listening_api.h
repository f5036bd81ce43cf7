#pragma once

#include "core/state/provider.h"
#include "core/network/playback_server_session.h"
#include "features/playback/domain/listening_event.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace velorune {

class HttpClient;

class ListeningApi {
public:
    virtual ~ListeningApi() = default;

    // At most 50 events, all of the account `scope` names.
    virtual QCoro::Task<void> submitEvents(QList<ListeningEvent> events, ListeningOutboxScope scope) = 0;
};

// POST "/api/v1/listening/events" with {"events": [...]}. The session is
// taken when the call is made and must be the scope's account (StateError
// otherwise), so events are never sent under another account. An empty list
// sends nothing; more than 50 throw ArgumentError (events); request failures
// pass on as ApiError.
class DioListeningApi final : public ListeningApi {
public:
    DioListeningApi(std::shared_ptr<HttpClient> client, PlaybackServerSessionSource session);

    QCoro::Task<void> submitEvents(QList<ListeningEvent> events, ListeningOutboxScope scope) override;

    static constexpr int kMaxBatch = 50;
    static inline const QString path = QStringLiteral("/api/v1/listening/events");

private:
    std::shared_ptr<HttpClient> m_client;
    PlaybackServerSessionSource m_session;
};

extern const Provider<std::shared_ptr<ListeningApi>> listeningApiProvider;

} // namespace velorune
