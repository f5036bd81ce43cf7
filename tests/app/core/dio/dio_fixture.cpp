#include "dio_fixture.h"

#include "support/self_signed_certificate.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpSocket>

namespace velorune::testing {

struct TlsRecordingServer::State {
    QSslServer server;
    // Taken when the object is created, before start() adds a certificate, so the destructor can
    // put the former trust back.
    QSslConfiguration trustedBefore = QSslConfiguration::defaultConfiguration();
    QList<QHash<QByteArray, QByteArray>> requests;
    // Used up from the front, one per request; once empty, requests are answered with 200.
    QList<int> statuses;
};

TlsRecordingServer::TlsRecordingServer()
    : d(std::make_unique<State>())
{
}

// Harmless if start() never ran, as it then sets what is already in place. Two servers alive at
// once have to go in reverse order of creation, or the later one's snapshot would bring back the
// earlier one's certificate.
TlsRecordingServer::~TlsRecordingServer()
{
    QSslConfiguration::setDefaultConfiguration(d->trustedBefore);
}

QString TlsRecordingServer::start()
{
    // The NAS refresh test compares this text to skip its https rows, so both places have to
    // change together.
    if (!QSslSocket::supportsSsl())
        return QStringLiteral("no TLS backend");
    QSslCertificate certificate;
    QSslKey key;
    if (!makeSelfSignedCertificate(&certificate, &key))
        return QStringLiteral("no certificate");
    QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
    serving.setLocalCertificate(certificate);
    serving.setPrivateKey(key);
    d->server.setSslConfiguration(serving);
    // Built from the snapshot rather than the current default, so only this certificate is added
    // to what was trusted before. It has to be in place before the client opens its connection.
    QSslConfiguration trusting = d->trustedBefore;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);

    // QSslServer queues a connection once its handshake is done, so the sockets taken here are
    // already encrypted. The server is the context object, which ends the connection before the
    // captured state pointer can dangle.
    QObject::connect(&d->server, &QTcpServer::pendingConnectionAvailable, &d->server, [state = d.get()] {
        while (QTcpSocket* socket = state->server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The request head may arrive in several pieces, so the buffer has to outlive a single
            // readyRead. The handler owns it, and it goes away with the socket.
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [state, socket, head] {
                *head += socket->readAll();
                // A blank line ends the head. Until it has arrived the handler returns and keeps
                // what it has for the next readyRead.
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                QHash<QByteArray, QByteArray> headers;
                // mid(1) skips the request line. Splitting at the line feed leaves a carriage
                // return that trimmed() removes: "Cookie: a=b\r" is stored as "cookie" with "a=b".
                // A name that occurs twice keeps its last value.
                for (const QByteArray& line : head->first(end).split('\n').mid(1)) {
                    const qsizetype colon = line.indexOf(':');
                    if (colon > 0)
                        headers.insert(line.first(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
                }
                state->requests.append(headers);
                head->clear();
                const int status = state->statuses.isEmpty() ? 200 : state->statuses.takeFirst();
                const QByteArray body = status == 200 ? R"({"status":"ok"})" : R"({"error":"scripted"})";
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only after the pending bytes are written. As each connection serves one
                // request, a re-send arrives on a new one with its own buffer.
                socket->disconnectFromHost();
            });
        }
    });
    // bounded(12000) gives 0 to 11999, so ports run from 20000 to 31999 and stay below 32768. A
    // port may be taken, hence the repeated tries; after 100 the last error is returned.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (d->server.listen(QHostAddress::LocalHost, quint16(20000 + QRandomGenerator::global()->bounded(12000))))
            return {};
    }
    return d->server.errorString();
}

QString TlsRecordingServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(d->server.serverPort());
}

QList<QHash<QByteArray, QByteArray>> TlsRecordingServer::requests() const
{
    return d->requests;
}

void TlsRecordingServer::answerNext(int status)
{
    d->statuses.append(status);
}

// The hook runs before the token is renewed and before the caller learns the result, so a test can
// change a server's answer between the first attempt and the re-send. The result does not depend
// on renewTo: either can be set without the other.
QCoro::Task<bool> FakeRefresher::refresh(bool force)
{
    calls.append(force);
    if (onRefresh)
        onRefresh();
    if (renewTo && controller) {
        const auto target = controller();
        auto updating = target->updateFnosToken(*renewTo);
        co_await updating;
    }
    co_return answer;
}

QCoro::Task<std::optional<AuthSession>> MemorySessionStore::read()
{
    co_return std::optional<AuthSession>(active);
}

QCoro::Task<void> MemorySessionStore::write(AuthSession session)
{
    active = std::move(session);
    co_return;
}

QCoro::Task<void> MemorySessionStore::clear()
{
    // Counts calls, not sessions removed, so clearing an empty store shows up too.
    ++clears;
    active.reset();
    co_return;
}

// No saved accounts are kept besides the active session, so there is never one to switch to.
QCoro::Task<std::optional<AuthSession>> MemorySessionStore::activate(QString, std::optional<QString>, QString)
{
    co_return std::nullopt;
}

QCoro::Task<void> MemorySessionStore::removeSavedAccount(AuthSession)
{
    co_return;
}

QCoro::Task<QList<AuthSession>> MemorySessionStore::listAll()
{
    co_return active ? QList<AuthSession>{*active} : QList<AuthSession>{};
}

// Members are initialised in the order the header declares them, not the order written here. The
// servers have to come before the preferences that store their addresses, and the container comes
// last because it takes the objects above it.
DioFixture::DioFixture(DioSetup setup)
    : defaults(setup.defaults)
    , a(startServer(QStringLiteral("/srv-a")))
    , b(startServer(QStringLiteral("/srv-b")))
    , outsider(startServer(QStringLiteral("/ext")))
    , preferences(InMemorySharedPreferences::create({
          {ServerConfigKeys::baseUrl, a->baseUrl()},
          {ServerConfigKeys::activeBaseUrl, a->baseUrl()},
          {ServerConfigKeys::internalBaseUrl, a->baseUrl()},
          {ServerConfigKeys::externalBaseUrl, setup.externalUrl.value_or(b->baseUrl())},
          {ServerConfigKeys::isRelayMode, setup.relayMode},
      }))
    , secureStorage(std::make_shared<InMemorySecureStorage>(
          setup.fnosToken ? QHash<QString, QString>{{ServerConfigKeys::fnosToken, *setup.fnosToken}}
                          : QHash<QString, QString>{}))
    , health(std::make_shared<ScriptedValidator>())
    , refresher(std::make_shared<FakeRefresher>())
    , sessions(std::make_shared<MemorySessionStore>())
    , container({overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
                 overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(secureStorage)),
                 overrideWithValue(serverConnectionValidatorProvider,
                                   std::shared_ptr<ServerConnectionValidator>(health)),
                 overrideWithValue(fnosSilentTokenRefresherProvider,
                                   std::shared_ptr<FnosSilentRefresher>(refresher)),
                 overrideWithValue(authSessionStoreProvider, std::shared_ptr<AuthSessionStore>(sessions))})
{
    // The outsider is left out, and so is an externalUrl given by the setup: a test that wants
    // either to win a probe has to add it.
    health->healthy = {a->baseUrl(), b->baseUrl()};
    // Looked up on each refresh, so building the fixture does not create the controller yet.
    // Capturing this is sound because the fixture can be neither copied nor moved.
    refresher->controller = [this] { return controller(); };
}

// Members go in reverse order, so the container is destroyed while the servers and stores it uses
// still exist.
DioFixture::~DioFixture() = default;

std::shared_ptr<ServerConfigController> DioFixture::controller()
{
    return container.read(serverConfigControllerProvider.notifier());
}

ServerConfig DioFixture::load()
{
    return awaitTask(container.read(serverConfigControllerProvider.future()));
}

// Throws if nothing has been published yet, so load() has to come first; signIn() depends on it as
// well.
ServerConfig DioFixture::config()
{
    const auto current = controller()->currentConfig();
    if (!current)
        throw std::runtime_error("no configuration published");
    return *current;
}

std::shared_ptr<HttpClient> DioFixture::dio()
{
    return container.read(dioProvider);
}

// Ties the session to the address and scope of the server that is active now, and puts it straight
// into the store without calling its write().
AuthSession DioFixture::signIn(const QString& token)
{
    const ServerConfig current = config();
    AuthSession session;
    session.token = token;
    session.username = QStringLiteral("alice");
    session.baseUrl = current.baseUrl;
    session.serverScopeId = current.cacheScopeId();
    writeSession(session);
    return session;
}

// Each fixture has its own container, so tests compare this counter with plain numbers instead of
// a difference.
int DioFixture::unauthorized()
{
    return container.read(unauthorizedGenerationProvider);
}

int DioFixture::authenticated()
{
    return container.read(authenticatedRequestGenerationProvider);
}

// Fills exactly one of the two fields. Only HttpException counts as an outcome; any other
// exception leaves this function and fails the test.
Outcome DioFixture::send(HttpRequest request)
{
    Outcome outcome;
    try {
        outcome.response = awaitTask(dio()->fetch(std::move(request)));
    } catch (const HttpException& failure) {
        outcome.failure = failure;
    }
    return outcome;
}

Outcome DioFixture::get(const QString& path, QVariantMap extras)
{
    HttpRequest request;
    request.path = path;
    request.extras = std::move(extras);
    return send(std::move(request));
}

// Hands the task back without waiting. The caller has to keep it and pass it to finish() to get
// the outcome.
QCoro::Task<HttpResponse> DioFixture::start(const QString& path)
{
    HttpRequest request;
    request.path = path;
    return dio()->fetch(std::move(request));
}

Outcome DioFixture::finish(QCoro::Task<HttpResponse>& task)
{
    Outcome outcome;
    try {
        outcome.response = awaitTask(task);
    } catch (const HttpException& failure) {
        outcome.failure = failure;
    }
    return outcome;
}

} // namespace velorune::testing
