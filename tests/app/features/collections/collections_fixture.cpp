#include "collections_fixture.h"

#include "core/config/server_config_keys.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/application/auth_runtime_detach.h"
#include "support/app_harness.h"
#include "support/await_task.h"

#include <QJsonDocument>
#include <QTest>

#include <stdexcept>

namespace velorune::testing {

QCoro::Task<std::optional<PickedFile>> TempFilePicker::pickFile()
{
    // Goes through the other overload, so this pick is counted too and resets nameFilters to an
    // empty list.
    return pickFile(QStringList());
}

QCoro::Task<std::optional<PickedFile>> TempFilePicker::pickFile(QStringList offered)
{
    ++picks;
    nameFilters = offered;
    // The file is copied, not taken: a second pick returns the same one until the test changes
    // next, and an unset next gives an empty result.
    std::optional<PickedFile> picked = next;
    co_return picked;
}

namespace {

constexpr int kFixtureWait = 10000;

std::vector<Override> overridesFor(const std::shared_ptr<InMemorySharedPreferences>& preferences,
                                   const std::shared_ptr<InMemorySecureStorage>& secureStorage,
                                   const std::shared_ptr<GatedCollectionsRepository>& repository,
                                   std::vector<Override> extra)
{
    // The caller's overrides go to the front of the list; keep that order, since the options
    // promise that they win over the fixture's own.
    std::vector<Override> overrides = std::move(extra);
    // The container gets the same object the fixture holds, only under its interface type, so a
    // test sees what the controllers stored.
    overrides.push_back(overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)));
    overrides.push_back(overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(secureStorage)));
    overrides.push_back(
        overrideWithValue(collectionsRepositoryProvider, std::shared_ptr<CollectionsRepository>(repository)));
    // Detaching does nothing here and finishes at once.
    overrides.push_back(
        overrideWithValue(authRuntimeDetachProvider, AuthRuntimeDetach([]() -> QCoro::Task<void> { co_return; })));
    for (Override& quiet : AppHarness::quietAuthenticationOverrides())
        overrides.push_back(std::move(quiet));
    return overrides;
}

PreferenceMap seedFor(const standin::StandinServer& server)
{
    PreferenceMap values;
    values.insert(ServerConfigKeys::baseUrl, server.baseUrl());
    return values;
}

} // namespace

GatedCollectionsRepository::GatedCollectionsRepository(std::shared_ptr<CollectionsRepository> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<CollectionsCache> GatedCollectionsRepository::load(CollectionsScope scope)
{
    // Counted on entry, so a load that is still held is already included.
    ++loads;
    if (m_gate) {
        // A copy of its own, because release() clears m_gate while this load is still suspended on
        // it.
        const SharedOutcome<void> gate = *m_gate;
        ++waiting;
        co_await gate.wait();
        --waiting;
    }
    // The inner load starts only after the gate opens, so it reads what is stored then, including
    // saves made during the wait.
    auto loading = m_inner->load(scope);
    co_return co_await loading;
}

QCoro::Task<void> GatedCollectionsRepository::save(CollectionsScope scope, CollectionsCache cache)
{
    return m_inner->save(std::move(scope), std::move(cache));
}

QString GatedCollectionsRepository::createPlaylistId()
{
    return m_inner->createPlaylistId();
}

void GatedCollectionsRepository::hold()
{
    // Affects only loads that start from now on. Pair it with release() before holding again, as
    // release() opens just the gate stored last.
    m_gate = SharedOutcome<void>();
}

void GatedCollectionsRepository::release()
{
    if (!m_gate)
        return;
    SharedOutcome<void> gate = *m_gate;
    // Cleared before the waiting loads are let go, so that a load started by one of them doesn't
    // meet the old gate, and a new hold() made there isn't wiped out.
    m_gate.reset();
    gate.setValue();
}

// The members are built in the order the header declares them: the container comes last because
// its overrides use the stores and the repository. Stores passed in the options are used as they
// are, without seeding, so a restarted fixture keeps what the earlier one wrote.
CollectionsFixture::CollectionsFixture(standin::StandinServer& standin, CollectionsFixtureOptions options)
    : server(standin)
    , defaults(ServerDefaults{.primaryRelayDomain = QStringLiteral("relay-one.test"),
                              .secondaryRelayDomain = QStringLiteral("relay-two.test"),
                              .defaultServerUrl = QStringLiteral("http://127.0.0.1:9")})
    , preferences(options.preferences ? options.preferences : InMemorySharedPreferences::create(seedFor(standin)))
    , secureStorage(options.secureStorage ? options.secureStorage : std::make_shared<InMemorySecureStorage>())
    , repository(std::make_shared<GatedCollectionsRepository>(
          std::make_shared<SharedPreferencesCollectionsRepository>(preferences)))
    , container(overridesFor(preferences, secureStorage, repository, std::move(options.overrides)))
{
    // The authentication state is loaded first, as the application shell does.
    awaitTask(container.read(authControllerProvider.future()));
}

// Members go in reverse order, so the container is destroyed before the repository, the stores and
// the server defaults.
CollectionsFixture::~CollectionsFixture() = default;

std::shared_ptr<CollectionsController> CollectionsFixture::controller()
{
    return container.read(collectionsControllerProvider.notifier());
}

bool CollectionsFixture::hasValue()
{
    const AsyncValue<CollectionsState> value = container.read(collectionsControllerProvider);
    // A value can be present together with an error, so both are checked.
    return value.value() != nullptr && !value.hasError();
}

CollectionsState CollectionsFixture::state()
{
    const AsyncValue<CollectionsState> value = container.read(collectionsControllerProvider);
    if (!value.value() || value.hasError())
        throw std::runtime_error("the collections have no value");
    return *value.value();
}

void CollectionsFixture::waitLoaded()
{
    controller();
    // qWaitFor keeps the event loop running, which lets the load make progress. A load that ends
    // in an error is not reported early: it runs into the timeout.
    if (!QTest::qWaitFor([this] { return hasValue(); }, kFixtureWait))
        throw std::runtime_error("the collections did not load");
}

void CollectionsFixture::signIn(const QString& username, const QString& password)
{
    // login() takes the password first, the reverse of this method's order; both are strings, so a
    // swap would still compile.
    auto login = container.read(authControllerProvider.notifier())->login(password, username);
    awaitTask(login);
}

void CollectionsFixture::signOut()
{
    auto logout = container.read(authControllerProvider.notifier())->logout();
    awaitTask(logout);
}

std::optional<AuthSession> CollectionsFixture::session()
{
    const AsyncValue<AuthState> value = container.read(authControllerProvider);
    // Empty both while the authentication state has no value and when nobody is signed in.
    return value.value() ? value.value()->session : std::nullopt;
}

CollectionsScope CollectionsFixture::scopeOf(const QString& username)
{
    AuthSession session;
    // The signed-in session's address comes first, so the scope matches the controller's; the
    // server's own is used when signed out. The local variable hides the method, hence this->.
    session.baseUrl = this->session() ? this->session()->baseUrl : server.baseUrl();
    session.username = username;
    return CollectionsScope::fromSession(session);
}

void CollectionsFixture::sync()
{
    auto syncing = controller()->sync();
    awaitTask(syncing);
}

CollectionsCache CollectionsFixture::storedCache(const QString& username)
{
    // Reads the preferences directly, past the repository and the controller, so it shows what was
    // really written.
    const QString key = CollectionsStorageKeys::cachePrefix + scopeOf(username).storageKey();
    const std::optional<CollectionsCache> cache =
        CollectionsCache::fromStoredText(preferences->getString(key).value_or(QString()));
    if (!cache)
        throw std::runtime_error("no stored collections for that user");
    return *cache;
}

QStringList collectionsRequests(const standin::StandinServer& server)
{
    QStringList requests;
    for (const standin::RecordedRequest& request : server.requests()) {
        if (request.path.startsWith(QLatin1String("/api/v1/me/")))
            requests.append(request.method + QLatin1Char(' ') + request.path);
    }
    return requests;
}

namespace {

HttpResponse sendAs(standin::StandinServer& server, const QString& username, const QByteArray& method,
                    const QString& path, const QByteArray& body)
{
    HttpClientOptions options;
    options.baseUrl = server.baseUrl();
    options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + server.issueToken(username));
    // Accepts each status, so a refusal such as 404 comes back as a response whose status the
    // caller can compare.
    options.acceptStatus = [](int) { return true; };
    HttpClient client(std::move(options));
    HttpRequest request;
    request.method = method;
    request.path = path;
    // Without a body, no content type is set either.
    if (!body.isEmpty())
        request.body = HttpRawBody{body, QByteArrayLiteral("application/json")};
    auto sending = client.fetch(std::move(request));
    return awaitTask(sending);
}

} // namespace

QJsonObject serverCollections(standin::StandinServer& server, const QString& username)
{
    // The status is not looked at here; an answer that is not a JSON object gives an empty one.
    return sendAs(server, username, "GET", QStringLiteral("/api/v1/me/collections"), {}).json().toObject();
}

int changeOnServer(standin::StandinServer& server, const QString& username, const QByteArray& method,
                   const QString& path, const QByteArray& body)
{
    return sendAs(server, username, method, path, body).status;
}

} // namespace velorune::testing
