#include "dio_fixture.h"

namespace velorune::testing {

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
    ++clears;
    active.reset();
    co_return;
}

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

DioFixture::DioFixture(DioSetup setup)
    : defaults(setup.defaults)
    , a(startServer(QStringLiteral("/srv-a")))
    , b(startServer(QStringLiteral("/srv-b")))
    , outsider(startServer(QStringLiteral("/ext")))
    , preferences(InMemorySharedPreferences::create({
          {ServerConfigKeys::baseUrl, a->baseUrl()},
          {ServerConfigKeys::activeBaseUrl, a->baseUrl()},
          {ServerConfigKeys::internalBaseUrl, a->baseUrl()},
          {ServerConfigKeys::externalBaseUrl, b->baseUrl()},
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
    health->healthy = {a->baseUrl(), b->baseUrl()};
    refresher->controller = [this] { return controller(); };
}

DioFixture::~DioFixture() = default;

std::shared_ptr<ServerConfigController> DioFixture::controller()
{
    return container.read(serverConfigControllerProvider.notifier());
}

ServerConfig DioFixture::load()
{
    return awaitTask(container.read(serverConfigControllerProvider.future()));
}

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

int DioFixture::unauthorized()
{
    return container.read(unauthorizedGenerationProvider);
}

int DioFixture::authenticated()
{
    return container.read(authenticatedRequestGenerationProvider);
}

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
