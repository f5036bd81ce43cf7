/*
 * Builds a real authentication controller inside a provider container and gives the tests short,
 * blocking ways to look at it. The constructor replaces storage, connection validator, settings,
 * detach hook and NAS refresher with test versions. The accessors then read the container, running
 * the event loop through awaitTask() where a result is asynchronous. The detach hook shares its
 * probe with the test, which can hold an account change at that point and release it later.
 * Overrides have to be in place before the first read, so options are passed at construction.
 */
#include "auth_controller_fixture.h"

namespace velorune::testing {

// Takes the probe by value so that the coroutine frame shares ownership and the probe outlasts a
// wait.
QCoro::Task<void> runDetachProbe(std::shared_ptr<DetachProbe> probe)
{
    ++probe->calls;
    if (!probe->gate)
        co_return;
    // The copy is needed because release() empties probe->gate before it sets the value; a waiter
    // that referred to the member would lose what it waits on. Copies share one outcome, so
    // setting one wakes the other.
    const SharedOutcome<void> gate = *probe->gate;
    probe->waiting = true;
    co_await gate.wait();
    probe->waiting = false;
}

QCoro::Task<bool> RecordingFnosRefresher::refresh(bool force)
{
    forced.append(force);
    co_return answer;
}

// Members are initialised in the order the header declares them, and the container's overrides use
// the preferences, storage, probe and refresher. Those have to stay declared before the container.
AuthFixture::AuthFixture(AuthFixtureOptions options)
    : defaults(ServerDefaults{.primaryRelayDomain = QStringLiteral("relay-one.test"),
                              .secondaryRelayDomain = QStringLiteral("relay-two.test"),
                              .defaultServerUrl = options.defaultServerUrl})
    , preferences(InMemorySharedPreferences::create(seed(options)))
    , secureStorage(std::make_shared<InMemorySecureStorage>(options.secrets))
    , probe(std::make_shared<DetachProbe>())
    , refresher(std::make_shared<RecordingFnosRefresher>())
    , container({
          overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
          overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(secureStorage)),
          overrideWithValue(serverConnectionValidatorProvider,
                            std::shared_ptr<ServerConnectionValidator>(
                                std::make_shared<DioServerConnectionValidator>(DioServerConnectionValidatorOptions{
                                    .connectTimeout = std::chrono::milliseconds(1000),
                                    .receiveTimeout = std::chrono::milliseconds(1000)}))),
          overrideWithValue(authControllerSettingsProvider, options.settings),
          overrideWithValue(authRuntimeDetachProvider,
                            AuthRuntimeDetach([p = probe] { return runDetachProbe(p); })),
          overrideWithValue(fnosSilentTokenRefresherProvider,
                            std::shared_ptr<FnosSilentRefresher>(refresher)),
      })
{
}

PreferenceMap AuthFixture::seed(const AuthFixtureOptions& options)
{
    // An empty option leaves its key out instead of storing an empty string, so the configuration
    // sees "nothing stored" and can fall back to the built-in default server.
    PreferenceMap values;
    if (!options.serverBaseUrl.isEmpty())
        values.insert(ServerConfigKeys::baseUrl, options.serverBaseUrl);
    if (!options.externalBaseUrl.isEmpty())
        values.insert(ServerConfigKeys::externalBaseUrl, options.externalBaseUrl);
    return values;
}

// The server configuration, loaded (and probed) first when needed.
ServerConfig AuthFixture::config() { return awaitTask(container.read(serverConfigControllerProvider.future())); }

std::shared_ptr<AuthController> AuthFixture::controller() { return container.read(authControllerProvider.notifier()); }

// Starts the controller (when not started) and waits for its start-up.
AuthState AuthFixture::loaded() { return awaitTask(container.read(authControllerProvider.future())); }

// Does not wait, unlike loaded(): right after the first read the value may still be loading and
// hold no state.
AsyncValue<AuthState> AuthFixture::value() { return container.read(authControllerProvider); }

AuthState AuthFixture::state()
{
    const AsyncValue<AuthState> current = value();
    // Throws so that a test comparing states too early fails with a clear message instead of
    // reading an empty optional.
    if (!current.value())
        throw std::runtime_error("the controller has published no state");
    return *current.value();
}

std::optional<AuthSession> AuthFixture::session()
{
    // Gives nothing both when signed out and when no state has been published yet; isSignedOut()
    // tells the two apart.
    const AsyncValue<AuthState> current = value();
    return current.value() ? current.value()->session : std::nullopt;
}

bool AuthFixture::isSignedIn(const QString& username, AuthConnectionState connection)
{
    // One snapshot serves all the conditions, so they describe the same state. A session of the
    // right user with the other connection state counts as false.
    const AsyncValue<AuthState> current = value();
    return current.value() && current.value()->session && current.value()->session->username == username
        && current.value()->connectionState == connection;
}

bool AuthFixture::isSignedOut()
{
    const AsyncValue<AuthState> current = value();
    // A controller still loading is not signed out: a published state without a session is
    // required.
    return current.value() && !current.value()->session;
}

std::shared_ptr<AuthSessionStore> AuthFixture::store() { return container.read(authSessionStoreProvider); }
std::optional<AuthSession> AuthFixture::activeSession() { return awaitTask(store()->read()); }
QStringList AuthFixture::accountNames()
{
    // Keeps the order in which the store lists the accounts; some tests compare it directly.
    QStringList names;
    for (const AuthSession& session : awaitTask(store()->listAll()))
        names.append(session.username);
    return names;
}

std::shared_ptr<AuthApi> AuthFixture::api() { return container.read(authApiProvider); }

// The current state and every state published from now on, in order.
void AuthFixture::record()
{
    subscription = container.listen(
        authControllerProvider,
        [this](const AsyncValue<AuthState>*, const AsyncValue<AuthState>& next) { history.append(next); },
        ListenOptions{.fireImmediately = true});
}

AuthFixture::~AuthFixture() = default;

void roundTrip(const standin::StandinServer& server)
{
    // A separate client, so that this request is independent of the shared one used by the
    // controller under test.
    HttpClient client(HttpClientOptions{.baseUrl = server.baseUrl()});
    awaitTask(client.get(QStringLiteral("/healthz")));
}

} // namespace velorune::testing
