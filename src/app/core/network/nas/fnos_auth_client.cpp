/*
 * Signs in to an fnOS host over a WebSocket. The client turns the user's text into a host and a
 * URL, then starts an exchange object and awaits its outcome. The exchange asks for a public key,
 * answers it with the encrypted login and waits for the verdict. An answer, a closed socket, an
 * error and the time limit all lead to one settling step that accepts only the first result. The
 * client then shuts the exchange down, whatever the result was, and returns or rethrows.
 */
#include "core/network/nas/fnos_auth_client.h"

#include "core/async/shared_outcome.h"
#include "core/config/server_defaults.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/nas/fnos_connect_resolver.h"
#include "core/network/nas/fnos_crypto.h"
#include "core/network/nas/fnos_sign_in_messages.h"
#include "core/network/websocket/websocket_client.h"
#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "core/util/text_parse.h"

#include <QHostAddress>
#include <QTimer>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("network");
// The key answer (a PEM key) and the login answer (tokens) are a few KiB; a
// peer that sends more is refused before its bytes pile up.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
// The size in this text is fixed, so it must be changed together with kMaxMessageBytes.
const QString kTooLargeText = QStringLiteral("fnOS sent a message larger than 64 KiB.");

// One sign-in: its socket, its time limit and its one outcome. The outcome is
// settled on a later turn of the event loop, so that whoever awaits it never
// runs inside a signal of the socket.
class SignInExchange final : public QObject {
public:
    // Held by value, so the exchange does not depend on the client or its options staying alive.
    struct Inputs {
        QString host;
        QUrl url;
        QString username;
        QString password;
        std::chrono::milliseconds timeout;
        // An empty factory means a WebSocketClient with the size limit above; a socket from a
        // factory brings its own limit.
        FnosAuthClientOptions::SocketFactory factory;
    };

    explicit SignInExchange(Inputs inputs) : m_inputs(std::move(inputs)) {}

    const SharedOutcome<FnosAuthResult>& outcome() const { return m_outcome; }

    // Call once. It may throw, and the caller must then call shutDown, because the timer is
    // already running.
    void start()
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this,
                [this] { fail(FnosAuthException(QStringLiteral("fnOS authentication timed out."))); });
        // Started before the socket opens, so the limit covers connecting as well as both answers.
        m_timer.start(m_inputs.timeout);

        m_socket = m_inputs.factory ? m_inputs.factory(m_inputs.url)
                                    : std::make_unique<WebSocketClient>(kMaxMessageBytes);
        if (!m_socket)
            throw StateError(QStringLiteral("No WebSocket to sign in to fnOS"));
        // The handlers are connected before open, so no signal raised during opening is missed.
        WebSocketClient* socket = m_socket.get();
        connect(socket, &WebSocketClient::opened, this, [this] { onConnected(); });
        connect(socket, &WebSocketClient::ended, this, [this] { onEnded(); });
        connect(socket, &WebSocketClient::textReceived, this,
                [this](const QString& text) { guarded([&] { return readFnosSignInMessage(text); }); });
        connect(socket, &WebSocketClient::binaryReceived, this,
                [this](const QByteArray& bytes) { guarded([&] { return readFnosSignInBinaryMessage(bytes); }); });

        socket->open(m_inputs.url, {{"Cookie", "mode=relay"}, {"Origin", (QStringLiteral("https://") + m_inputs.host).toUtf8()}});
    }

    // Stops everything and closes the socket; whatever is left of the
    // connection goes with this object.
    void shutDown()
    {
        // Set first, so that a late message or timeout can no longer settle anything.
        m_ended = true;
        m_timer.stop();
        if (!m_socket)
            return;
        // Disconnected before closing, so the close made here does not come back as an unexpected
        // end.
        QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
        m_socket->close();
    }

private:
    // First step of the dialogue: ask for the key. The login follows only when the key has
    // arrived.
    void onConnected()
    {
        send(OrderedJsonObject{
            {QStringLiteral("req"), QStringLiteral("util.crypto.getRSAPub")},
            {QStringLiteral("reqid"), QStringLiteral("get_key")},
            {QStringLiteral("data"), OrderedJsonObject{}},
        });
    }

    void onEnded()
    {
        switch (m_socket->end()) {
        case WebSocketClient::End::tooLarge:
            fail(FnosAuthException(kTooLargeText));
            return;
        case WebSocketClient::End::failed:
            // The socket's own failure is passed on unchanged, so its type reaches the awaiting
            // caller.
            settle(m_socket->failure());
            return;
        case WebSocketClient::End::closed:
        case WebSocketClient::End::none:
            fail(FnosAuthException(QStringLiteral("fnOS WebSocket closed unexpectedly.")));
            return;
        }
    }

    // Runs the reader and the handler inside one try block, so an exception from either becomes
    // the outcome instead of escaping into the socket's signal. A message that is neither a key
    // nor a login answer is ignored, and the time limit keeps running.
    template<class Read>
    void guarded(Read read)
    {
        if (m_ended)
            return;
        try {
            const FnosSignInMessage message = read();
            if (const auto* key = std::get_if<FnosKeyAnswer>(&message))
                onPublicKey(*key);
            else if (const auto* login = std::get_if<FnosLoginAnswer>(&message))
                onLoginAnswer(*login);
        } catch (...) {
            settle(std::current_exception());
        }
    }

    void onPublicKey(const FnosKeyAnswer& key)
    {
        OrderedJsonObject login{
            {QStringLiteral("req"), QStringLiteral("user.login")},
            {QStringLiteral("reqid"), QStringLiteral("do_login")},
            {QStringLiteral("user"), m_inputs.username},
            {QStringLiteral("password"), m_inputs.password},
            {QStringLiteral("stay"), 2},
            {QStringLiteral("deviceName"), FnosAuthClient::deviceName},
            {QStringLiteral("deviceType"), FnosAuthClient::deviceType},
        };
        // Added before the envelope is built, so that it is part of the encrypted login. A missing
        // or empty value leaves the field out.
        if (key.si && !key.si->isEmpty())
            login.insert(QStringLiteral("si"), *key.si);
        send(FnosCrypto::createEncryptedEnvelope(login, key.publicKey, key.si));
    }

    // Relies on guarded to catch the exception thrown for a rejection, so it must be called from
    // there.
    void onLoginAnswer(const FnosLoginAnswer& answer)
    {
        if (answer.result) {
            settle(*answer.result);
            return;
        }
        // A rejection leaves two log entries: this one with the answer's codes, and the general
        // failure logged later by authenticate.
        DiagLog::warn(kModule, QStringLiteral("fnos_auth_rejected"),
                      {.error = std::nullopt,
                       .fields = {{QStringLiteral("host"), m_inputs.host},
                                  {QStringLiteral("errno"), answer.errnoCode ? QVariant(*answer.errnoCode) : QVariant()},
                                  {QStringLiteral("result"),
                                   answer.resultWord ? QVariant(*answer.resultWord) : QVariant()},
                                  {QStringLiteral("error"), answer.rejection}},
                       .stackTrace = {}});
        throw FnosAuthException(answer.rejection, answer.errnoCode);
    }

    void send(const OrderedJsonObject& message)
    {
        m_socket->sendText(QString::fromUtf8(message.toCompactJson()));
    }

    template<class E>
    void fail(const E& error)
    {
        // The exception is stored under its static type E, so pass the concrete class; a base
        // reference would cut off the derived part.
        settle(std::make_exception_ptr(error));
    }

    // The first outcome counts; the rest are dropped.
    template<class R>
    void settle(R result)
    {
        if (m_ended)
            return;
        m_ended = true;
        m_timer.stop();
        // The lambda holds a copy of the outcome, which shares its state with the copy being
        // awaited. Queuing it on this object means it is dropped if the object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [outcome = m_outcome, result = std::move(result)]() mutable {
                if constexpr (std::is_same_v<R, std::exception_ptr>)
                    outcome.setException(std::move(result));
                else
                    outcome.setValue(std::move(result));
            },
            Qt::QueuedConnection);
    }

    Inputs m_inputs;
    QTimer m_timer;
    std::unique_ptr<WebSocketClient> m_socket;
    SharedOutcome<FnosAuthResult> m_outcome;
    // True after the first result or after shutDown, whichever comes first, and never reset, so an
    // exchange serves one sign-in.
    bool m_ended = false;
};

// Deletion waits for the event loop, because a call into the exchange may still be on the stack
// when its owner lets go of it.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

void logFailure(const std::exception_ptr& error)
{
    DiagLog::warn(kModule, QStringLiteral("fnos_auth_failed"),
                  {.error = FnosAuthException::logText(error), .fields = {}, .stackTrace = {}});
}

// A bare IPv6 address needs brackets in a URL.
QString urlAuthority(const QString& host)
{
    // "fe80::1" becomes "[fe80::1]". A single colon is taken as host and port, so "nas:5667" stays
    // as it is.
    if (host.count(QLatin1Char(':')) > 1 && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

} // namespace

FnosAuthClient::FnosAuthClient(FnosAuthClientOptions options)
    : m_options(std::move(options))
{
}

// Tries the forms in order: an fnOS ID, a full http or https URL, then plain text up to the first
// slash, so "nas.local/app" gives "nas.local".
QString FnosAuthClient::resolveHost(const QString& value)
{
    const QString text = trimText(value);
    if (const std::optional<QString> id = FnosConnectResolver::extractFnosId(text)) {
        const ServerDefaults defaults = ServerDefaults::current();
        // The secondary relay domain is used only when the text names it; otherwise the ID goes to
        // the primary one. If the chosen domain is empty, the text is handled as an ordinary host
        // below.
        const bool onSecondary = !defaults.secondaryRelayDomain.isEmpty()
            && text.contains(defaults.secondaryRelayDomain, Qt::CaseInsensitive);
        const QString domain = onSecondary ? defaults.secondaryRelayDomain : defaults.primaryRelayDomain;
        if (!domain.isEmpty())
            return *id + QLatin1Char('.') + domain;
    }
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
        const QUrl url(text, QUrl::TolerantMode);
        // QUrl returns an IPv6 host without brackets; urlAuthority puts them back later.
        if (url.isValid() && !url.host().isEmpty())
            return url.host();
    }
    const QString first = text.section(QLatin1Char('/'), 0, 0);
    // Text that starts with a slash comes back whole, and webSocketUrl then refuses it.
    return first.isEmpty() ? text : first;
}

bool FnosAuthClient::isLoopbackHost(const QString& host)
{
    QString name = trimText(host);
    if (name.startsWith(QLatin1Char('['))) {
        const qsizetype end = name.indexOf(QLatin1Char(']'));
        name = end > 0 ? name.mid(1, end - 1) : name.mid(1);
    } else if (name.count(QLatin1Char(':')) == 1) {
        name = name.section(QLatin1Char(':'), 0, 0);
    }
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // Only literal addresses parse here and no name is looked up, so a name other than localhost
    // counts as remote.
    return address.setAddress(name) && address.isLoopback();
}

// Loopback hosts get unencrypted ws and all others wss. An empty URL means the host was refused,
// so callers must check isValid.
QUrl FnosAuthClient::webSocketUrl(const QString& resolvedHost)
{
    const QString scheme = isLoopbackHost(resolvedHost) ? QStringLiteral("ws") : QStringLiteral("wss");
    const QUrl url(scheme + QStringLiteral("://") + urlAuthority(resolvedHost) + QStringLiteral("/websocket?type=main"),
                   QUrl::StrictMode);
    // A host that carries a path, query or user part of its own makes no URL.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.path() != QLatin1String("/websocket") || url.query() != QLatin1String("type=main"))
        return {};
    return url;
}

// The arguments are taken by value because a coroutine may outlive its caller's variables. All
// three are strings, with the password before the username, so the compiler will not notice a
// swap.
QCoro::Task<FnosAuthResult> FnosAuthClient::authenticate(QString host, QString password, QString username) const
{
    // Declared outside the try block so that the handler can still shut down a half-started
    // exchange.
    std::unique_ptr<SignInExchange, DeleteLater> exchange;
    try {
        const QString resolved = resolveHost(host);
        const QUrl url = webSocketUrl(resolved);
        // Thrown inside the try block, so an unusable host is logged like other failures.
        if (!url.isValid())
            throw ArgumentError(QStringLiteral("Not a usable fnOS host: ") + resolved);
        exchange.reset(new SignInExchange(SignInExchange::Inputs{
            .host = resolved,
            .url = url,
            .username = std::move(username),
            .password = std::move(password),
            .timeout = m_options.timeout,
            .factory = m_options.socketFactory,
        }));
        exchange->start();
    } catch (...) {
        if (exchange)
            exchange->shutDown();
        logFailure(std::current_exception());
        throw;
    }

    // Nothing of this client is used from here on.
    const SharedOutcome<FnosAuthResult> outcome = exchange->outcome();
    std::optional<FnosAuthResult> result;
    std::exception_ptr failure;
    try {
        auto waiting = outcome.wait();
        result = co_await waiting;
    } catch (...) {
        // The failure is kept rather than rethrown here, so that success and failure share the
        // shutdown below.
        failure = std::current_exception();
    }
    exchange->shutDown();
    exchange.reset();
    if (failure) {
        logFailure(failure);
        std::rethrow_exception(failure);
    }
    // Set whenever failure is null, since the await either returned a value or threw.
    co_return *result;
}

// Builds the client with its default options and reads no other provider.
const Provider<std::shared_ptr<FnosAuthClient>> fnosAuthClientProvider(
    QStringLiteral("fnosAuthClientProvider"), [](Ref&) { return std::make_shared<FnosAuthClient>(); });

} // namespace velorune
