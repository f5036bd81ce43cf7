/*
 * Runs the image lookup provider and the repository provider behind it in a ProviderContainer,
 * with overrides that supply a temporary directory, a controlled clock and a short keep-alive. A
 * request selects a provider, whose lookup goes through the current repository to the disk or the
 * fixture's server and ends in an optional file URL. The fixture counts requests by track, which
 * lets the tests tell a shared or cached answer from a new download. Disposal and the keep-alive
 * run in real time on the event loop, so the tests wait for conditions with a timeout instead of
 * sleeping.
 */
#include "artwork_test_support.h"
#include "core/artwork/artwork_cache_providers.h"
#include "core/config/server_config_controller.h"
#include "core/network/dio_provider.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// An upper limit that only a failing test uses up; the waits end as soon as their condition holds.
constexpr int kUriWaitMs = 5000;
// Short enough to wait out in a test, yet long enough for a sweep to finish well before it ends.
constexpr auto kKeepAlive = 300ms;

// Read once and disposed in the next sweep: once it is gone, every disposal
// check queued before it has run.
const auto sweepProbe = Provider<int>::autoDispose("sweepProbe", [](Ref&) { return 0; });

// Reading the probe creates it without a listener, which queues its disposal check behind those
// already waiting. The wait then runs the event loop until the probe is gone. A timeout gives
// false, so callers have to check the result.
bool waitForSweep(ProviderContainer& container)
{
    container.read(sweepProbe);
    return QTest::qWaitFor([&] { return !container.exists(sweepProbe); }, kUriWaitMs);
}

// The settings use the fixture's directory and clock. Tests declare the fixture before the
// container, so that the container is destroyed first.
ArtworkCacheSettings settingsFor(const ArtworkFixture& fixture)
{
    return ArtworkCacheSettings{.rootDirectory = fixture.root.path(),
                                .lookupKeepAlive = kKeepAlive,
                                .repository = {.clock = fixture.clock.function()}};
}

// Waits for the lookup to finish without adding a listener. An empty result means there is no
// artwork to show.
std::optional<QUrl> lookUp(ProviderContainer& container, const ArtworkCacheRequest& request)
{
    return awaitTask(container.read(artworkImageUriProvider(request).future()));
}

} // namespace

// The image lookup provider: sharing, the keep-alive after the last listener,
// failures, and the repository that follows the session and configuration.
class ArtworkImageUriProviderTest : public QObject {
    Q_OBJECT

private slots:
    void withoutARepositoryTheAnswerIsNone()
    {
        ArtworkFixture fixture;
        ProviderContainer container({
            artworkCacheRepositoryProvider.overrideWithValue(nullptr),
            artworkCacheSettingsProvider.overrideWithValue(settingsFor(fixture)),
        });
        QCOMPARE(lookUp(container, fixture.request(QStringLiteral("t1"))), std::nullopt);
        // No request at all: without a repository the lookup ends before it reaches the network.
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 0);
    }

    void equalRequestsShareOneLookup()
    {
        ArtworkFixture fixture;
        int builds = 0;
        ProviderContainer container({
            artworkCacheRepositoryProvider.overrideWithValue(fixture.repository()),
            artworkCacheSettingsProvider.overrideWithValue(settingsFor(fixture)),
            artworkImageUriProvider.overrideWith([&builds](Ref& ref, const ArtworkCacheRequest& request) {
                // Counts the build and then hands over to the real lookup, so the behaviour under
                // test stays the same.
                ++builds;
                return lookUpArtworkImageUri(ref, request);
            }),
        });
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        // The outer optional tells whether the listener has seen a value, the inner one is the
        // answer itself. With a single level, "no artwork" would look like "not finished yet".
        std::optional<std::optional<QUrl>> first;
        std::optional<std::optional<QUrl>> second;
        auto a = container.listen(artworkImageUriProvider(request),
                                  [&](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>& next) {
                                      if (next.hasValue())
                                          first = *next.value();
                                  });
        // The request is built anew, so sharing has to come from equal values and not from the
        // same object.
        auto b = container.listen(artworkImageUriProvider(fixture.request(QStringLiteral("t1"))),
                                  [&](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>& next) {
                                      if (next.hasValue())
                                          second = *next.value();
                                  });
        QTRY_VERIFY_WITH_TIMEOUT(first && second, kUriWaitMs);
        QVERIFY(*first);
        QCOMPARE(*second, *first);
        QCOMPARE(builds, 1);
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 1);
    }

    void lookupLivesForTheKeepAliveAfterItsLastListener()
    {
        ArtworkFixture fixture;
        int builds = 0;
        ProviderContainer container({
            artworkCacheRepositoryProvider.overrideWithValue(fixture.repository()),
            artworkCacheSettingsProvider.overrideWithValue(settingsFor(fixture)),
            artworkImageUriProvider.overrideWith([&builds](Ref& ref, const ArtworkCacheRequest& request) {
                ++builds;
                return lookUpArtworkImageUri(ref, request);
            }),
        });
        const auto ignore = [](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>&) {};
        // Three sizes of one track make three different requests, and so three independent
        // providers: one keeps its listener, one loses it for good and one gets it back in time.
        const auto listened = artworkImageUriProvider(fixture.request(QStringLiteral("t1"), 128));
        const auto left = artworkImageUriProvider(fixture.request(QStringLiteral("t1"), 256));
        const auto returned = artworkImageUriProvider(fixture.request(QStringLiteral("t1"), 1024));
        auto keep = container.listen(listened, ignore);
        auto leaving = container.listen(left, ignore);
        auto coming = container.listen(returned, ignore);
        QTRY_VERIFY_WITH_TIMEOUT(container.read(left).hasValue() && container.read(returned).hasValue()
                                     && container.read(listened).hasValue(),
                                 kUriWaitMs);
        QCOMPARE(builds, 3);

        // A listener back within the keep-alive cancels the countdown.
        coming.close();
        // The sweep runs while this provider has no listener, so a disposal check has already
        // passed it by when the listener returns. Had it been disposed, listening again would
        // build it once more and the final count of builds would be 5, not 4.
        QVERIFY(waitForSweep(container));
        coming = container.listen(returned, ignore);

        // Measures from the loss of the last listener to the disposal.
        QElapsedTimer sinceLeft;
        leaving.close();
        sinceLeft.start();
        QVERIFY(waitForSweep(container));
        // The sweep has just removed the probe, which has no keep-alive. That this provider is
        // still there shows the keep-alive at work.
        QVERIFY(container.exists(left));
        // Polls with exists because a read would create the provider again as soon as it was gone.
        QTRY_VERIFY_WITH_TIMEOUT(!container.exists(left), kUriWaitMs);
        // Checks only that disposal did not come too early; the timeout above limits how late it
        // may be.
        QVERIFY(sinceLeft.elapsed() >= kKeepAlive.count());
        // By now the keep-alive has passed for the others too.
        QVERIFY(container.exists(listened));
        // This one lost its listener before the other did, so a countdown that was still running
        // would have ended by now.
        QVERIFY(container.exists(returned));

        // Gone for good: the next lookup is a new one, served from the disk.
        QTRY_VERIFY_WITH_TIMEOUT(container.read(left).hasValue(), kUriWaitMs);
        // Three first builds plus the one after disposal. It also shows that the provider whose
        // listener came back was not rebuilt.
        QCOMPARE(builds, 4);
        // Still one request for each size; the fourth build added none.
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 3);
    }

    void failedLookupBecomesTheProvidersError()
    {
        ArtworkFixture fixture;
        auto client = std::make_shared<HttpClient>(HttpClientOptions{.baseUrl = fixture.server->baseUrl()});
        // Closed before its first use, so the lookup fails inside the client without depending on
        // a server's answer.
        client->close();
        ProviderContainer container({
            artworkCacheRepositoryProvider.overrideWithValue(
                ArtworkCacheRepository::create(fixture.directory, ArtworkFixture::defaultScope(), client)),
            artworkCacheSettingsProvider.overrideWithValue(settingsFor(fixture)),
        });
        const auto lookup = artworkImageUriProvider(fixture.request(QStringLiteral("t1")));
        // The listener keeps the provider in use while the test polls its state.
        auto subscription = container.listen(lookup, [](const auto*, const auto&) {});
        // Waits for the end of loading, whether in a value or an error, so that a wrong success
        // fails at once in the check below and not by timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!container.read(lookup).isLoading(), kUriWaitMs);
        const AsyncValue<std::optional<QUrl>> state = container.read(lookup);
        QVERIFY(state.hasError());
        // The state holds the error as an exception pointer, so it has to be thrown again before
        // its type can be checked.
        QVERIFY_THROWS_EXCEPTION(StateError, std::rethrow_exception(state.error()));
    }

    void repositoryIsScopedBySessionAndServer()
    {
        ArtworkFixture fixture;
        // The identity has blanks around it and the scope below expects it without them. It also
        // differs from the address, which shows which of the two names the server.
        const ServerConfig config{.baseUrl = QStringLiteral("http://127.0.0.1:8080"),
                                  .serverIdentity = QStringLiteral(" identity-1 ")};
        const auto client = std::make_shared<HttpClient>();
        const ArtworkCacheSettings settings = settingsFor(fixture);

        // Without a user there is no scope to store under, so the result is null even though
        // configuration and client are present.
        QVERIFY(!artworkCacheRepositoryFor(std::nullopt, config, client, settings));
        const auto repository = artworkCacheRepositoryFor(QStringLiteral("u-1"), config, client, settings);
        QVERIFY(repository);
        QCOMPARE(repository->scope(), (ArtworkCacheScope{QStringLiteral("identity-1"), QStringLiteral("u-1")}));
        // The directory is a fixed name below the root and contains neither user nor server; the
        // scope alone keeps accounts apart.
        QCOMPARE(repository->directory(), QDir(fixture.root.path()).filePath(QStringLiteral("velorune-artwork-cache")));
        QCOMPARE(repository->client(), client);
    }

    void repositoryFollowsTheUserAndTheConfiguration()
    {
        ArtworkFixture fixture;
        // Stands in for the session. The user provider overridden below watches this state, so
        // setting it makes the repository provider compute again.
        const auto user = StateProvider<std::optional<QString>>("testUser", [](Ref&) { return std::nullopt; });
        const auto client = std::make_shared<HttpClient>(HttpClientOptions{.baseUrl = fixture.server->baseUrl()});
        ProviderContainer container({
            overrideWithValue(sharedPreferencesProvider,
                              std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
            overrideWithValue(secureStorageProvider,
                              std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
            dioProvider.overrideWithValue(client),
            artworkCacheSettingsProvider.overrideWithValue(settingsFor(fixture)),
            artworkCacheUserProvider.overrideWith(
                [user](Ref& ref) -> QCoro::Task<std::optional<QString>> { co_return ref.watch(user); }),
        });
        // Reads the future anew on each call, so after a change it waits for the rebuilt
        // repository and does not return the earlier one.
        const auto repository = [&container] {
            return awaitTask(container.read(artworkCacheRepositoryProvider.future()));
        };

        // Signed out: no repository, so no artwork.
        QVERIFY(!repository());
        QCOMPARE(lookUp(container, fixture.request(QStringLiteral("t1"))), std::nullopt);

        // Loaded before signing in, so the expected scope comes from the same configuration the
        // repository will use.
        const ServerConfig config = awaitTask(container.read(serverConfigControllerProvider.future()));
        container.read(user.notifier())->setState(QStringLiteral("u-1"));
        const auto signedIn = repository();
        QVERIFY(signedIn);
        QCOMPARE(signedIn->scope(), (ArtworkCacheScope{config.cacheScopeId(), QStringLiteral("u-1")}));
        QCOMPARE(signedIn->client(), client);
        // With nothing changed, the same instance comes back. The checks for a new repository
        // below mean something only because of this.
        QCOMPARE(repository(), signedIn);

        // Another account: a new repository.
        container.read(user.notifier())->setState(QStringLiteral("u-2"));
        const auto switched = repository();
        // Compares the pointers, since a new scope calls for a new object and not a changed one.
        QVERIFY(switched && switched != signedIn);
        QCOMPARE(switched->scope().user, QStringLiteral("u-2"));

        // Another server: a new repository in that server's scope.
        const auto controller = container.read(serverConfigControllerProvider.notifier());
        // Waits until the switch is complete before asking for the repository. The address is the
        // fixture's own server, so the lookup at the end can still reach it.
        awaitTask(controller->setServerAddressForSwitch(fixture.server->baseUrl(), QStringLiteral("identity-2")));
        const auto moved = repository();
        QVERIFY(moved && moved != switched);
        // Only the server part of the scope has moved; the user set before the switch stays.
        QCOMPARE(moved->scope(), (ArtworkCacheScope{QStringLiteral("identity-2"), QStringLiteral("u-2")}));

        // Signed in, lookups resolve through the current repository.
        const auto uri = lookUp(container, fixture.request(QStringLiteral("t1")));
        QVERIFY(uri);
        // Reads the file behind the URL, which shows that the lookup stored the artwork's real
        // bytes and did not just return a path.
        QCOMPARE(readBytes(uri->toLocalFile()), fixture.artworkOf(QStringLiteral("t1")));
    }
};

#include "artwork_image_uri_provider_test.moc"
VELORUNE_TEST_CLASS(ArtworkImageUriProviderTest)
