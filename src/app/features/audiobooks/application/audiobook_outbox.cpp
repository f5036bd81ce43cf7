#include "features/audiobooks/application/audiobook_outbox.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "features/auth/application/auth_controller.h"
#include "features/playback/data/playback_data_store.h"

namespace velorune {

namespace {

const QString kModule = QStringLiteral("audiobooks");

std::optional<ListeningOutboxScope> scopeOf(const std::optional<PlaybackServerSession>& session)
{
    if (!session)
        return std::nullopt;
    try {
        return ListeningOutboxScope(session->accountBaseUrl, session->username);
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

HttpRequest entryRequest(const PlaybackServerSession& session, const AudiobookOutboxEntry& entry)
{
    if (entry.kind == AudiobookOutboxEntry::Kind::listening) {
        HttpRequest request = pinnedSessionRequest(session, "POST", AudiobookApiPaths::listeningEvents);
        OrderedJsonArray events;
        events.append(entry.event.toJson());
        request.body = HttpRawBody{OrderedJsonObject{{QStringLiteral("events"), events}}.toCompactJson(),
                                   QByteArrayLiteral("application/json")};
        return request;
    }
    HttpRequest request = pinnedSessionRequest(session, "PUT", AudiobookApiPaths::progress(entry.bookId));
    request.body = HttpRawBody{audiobookProgressBody(entry.trackId, entry.positionMs, entry.durationMs).toCompactJson(),
                               QByteArrayLiteral("application/json")};
    return request;
}

} // namespace

AudiobookOutbox::AudiobookOutbox(std::shared_ptr<SharedPreferences> preferences, std::shared_ptr<HttpClient> client,
                                 PlaybackServerSessionSource session)
    : m_preferences(std::move(preferences))
    , m_client(std::move(client))
    , m_session(std::move(session))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &AudiobookOutbox::startSending);
}

bool AudiobookOutbox::isPermanentRejection(std::optional<int> status)
{
    return status && (*status == 400 || *status == 403 || *status == 404 || *status == 409 || *status == 422);
}

std::shared_ptr<AudiobookOutboxStore> AudiobookOutbox::storeFor(const ListeningOutboxScope& scope)
{
    const QString key = scope.storageKey(AudiobookOutboxStore::keyPrefix);
    auto found = m_stores.constFind(key);
    if (found != m_stores.constEnd())
        return *found;
    auto store = std::make_shared<AudiobookOutboxStore>(m_preferences, scope);
    m_stores.insert(key, store);
    return store;
}

std::shared_ptr<AudiobookOutboxStore> AudiobookOutbox::currentStore()
{
    const std::optional<ListeningOutboxScope> scope = scopeOf(m_session ? m_session() : std::nullopt);
    return scope ? storeFor(*scope) : nullptr;
}

QCoro::Task<void> AudiobookOutbox::reportProgress(QString bookId, QString trackId, qint64 positionMs,
                                                  qint64 durationMs)
{
    return add(AudiobookOutboxEntry::progress(std::move(bookId), std::move(trackId), positionMs, durationMs));
}

QCoro::Task<void> AudiobookOutbox::recordListening(AudiobookListeningEvent event)
{
    return add(AudiobookOutboxEntry::listening(std::move(event)));
}

QCoro::Task<void> AudiobookOutbox::add(AudiobookOutboxEntry entry)
{
    const auto self = shared_from_this();
    const std::shared_ptr<AudiobookOutboxStore> store = currentStore();
    if (!store)
        co_return; // nobody to report for
    auto adding = store->add(std::move(entry));
    co_await adding;
    if (!self->m_disposed)
        self->startSending();
}

void AudiobookOutbox::kick()
{
    m_retry.stop();
    m_nextRetry = kFirstRetry;
    startSending();
}

QCoro::Task<void> AudiobookOutbox::settled()
{
    const auto self = shared_from_this();
    const QList<std::shared_ptr<AudiobookOutboxStore>> stores = m_stores.values();
    for (const std::shared_ptr<AudiobookOutboxStore>& store : stores) {
        auto settling = store->settled();
        co_await settling;
    }
}

void AudiobookOutbox::dispose()
{
    m_disposed = true;
    m_retry.stop();
}

void AudiobookOutbox::startSending()
{
    if (m_disposed)
        return;
    if (m_sending) {
        m_sendAgain = true;
        return;
    }
    runDetached(sendAll(), QStringLiteral("audiobook outbox"));
}

void AudiobookOutbox::retryLater()
{
    if (m_disposed || m_retry.isActive())
        return;
    m_retry.start(m_nextRetry);
    m_nextRetry = std::min(m_nextRetry * 2, kLastRetry);
}

QCoro::Task<void> AudiobookOutbox::sendAll()
{
    const auto self = shared_from_this();
    m_sending = true;
    for (;;) {
        self->m_sendAgain = false;
        const std::optional<PlaybackServerSession> session = self->m_session ? self->m_session() : std::nullopt;
        const std::optional<ListeningOutboxScope> scope = scopeOf(session);
        if (self->m_disposed || !scope)
            break;
        const std::shared_ptr<AudiobookOutboxStore> store = self->storeFor(*scope);
        auto reading = store->entries();
        const QList<AudiobookOutboxEntry> entries = co_await reading;
        if (entries.isEmpty()) {
            if (!self->m_sendAgain) {
                Q_EMIT self->drained();
                break;
            }
            continue;
        }
        const AudiobookOutboxEntry entry = entries.first();
        bool sent = false;
        std::optional<HttpRequest> request;
        try {
            request = entryRequest(*session, entry);
        } catch (const ApiError& error) {
            // An id that no path can take: it never will.
            DiagLog::warn(kModule, QStringLiteral("outbox_entry_rejected"),
                          {.error = error.message(), .fields = {{QStringLiteral("book_id"), entry.bookId}}});
            sent = true;
        }
        if (request) {
            try {
                auto sending = self->m_client->fetch(std::move(*request));
                co_await sending;
                sent = true;
            } catch (const HttpException& error) {
                if (isPermanentRejection(error.status())) {
                    DiagLog::warn(kModule, QStringLiteral("outbox_entry_rejected"),
                                  {.error = error.message(),
                                   .fields = {{QStringLiteral("status"), qint64(error.status().value_or(0))},
                                              {QStringLiteral("book_id"), entry.bookId}}});
                    sent = true;
                }
            } catch (...) {
                // A closed client (the program going away) and the like: kept.
            }
        }
        if (!sent) {
            self->retryLater();
            break;
        }
        // The request was pinned to this account: its entry leaves this
        // account's outbox, whoever is signed in now.
        auto removing = store->remove(entry.id);
        co_await removing;
        self->m_nextRetry = kFirstRetry;
    }
    self->m_sending = false;
    if (self->m_sendAgain && !self->m_disposed) {
        self->m_sendAgain = false;
        self->startSending();
    }
}

const Provider<std::shared_ptr<AudiobookOutbox>> audiobookOutboxProvider(
    QStringLiteral("audiobookOutboxProvider"), [](Ref& ref) {
        const auto outbox = std::make_shared<AudiobookOutbox>(ref.read(playbackDataStoreProvider), ref.read(dioProvider),
                                                              ref.read(playbackServerSessionProvider));
        const std::weak_ptr<AudiobookOutbox> weak = outbox;
        ref.listen(authControllerProvider, [weak](const AsyncValue<AuthState>* previous, const AsyncValue<AuthState>& next) {
            const auto account = [](const AsyncValue<AuthState>* state) {
                const AuthState* auth = state ? state->value() : nullptr;
                return auth && auth->session ? auth->session->baseUrl + QLatin1Char('\n') + auth->session->username
                                             : QString();
            };
            const QString now = account(&next);
            if (!now.isEmpty() && now != account(previous)) {
                if (const auto alive = weak.lock())
                    alive->kick();
            }
        });
        ref.onDispose([outbox] { outbox->dispose(); });
        outbox->kick();
        return outbox;
    });

} // namespace velorune
