// The router inside the state container: created once, refreshed by every
// change of the authentication state, reading the switches when it runs.

#include "core/routing/app_routes.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/navigation/application/router_state.h"
#include "core/state/state.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "routing_fixtures.h"
#include "support/test_registry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace velorune;
using velorune::testing::AuthFixture;

namespace {

// Runs the real router provider inside a container whose inputs are replaced by four state
// providers that a test can set. routerOverrides connects the replacements, setAuth changes the
// authentication state, and the tests then compare the router's location, stack and signals at
// once, without waiting for the event loop. A change of authentication makes the router run its
// redirects again, whereas a changed switch takes effect the next time they run. A test builds its
// own container, starting from a loading session with the three switches on.
inline const auto testAuthProvider = StateProvider<AsyncValue<AuthState>>(
    QStringLiteral("testAuthProvider"), [](Ref&) { return AsyncValue<AuthState>::loading(); });
inline const auto testFoldersProvider =
    StateProvider<bool>(QStringLiteral("testFoldersProvider"), [](Ref&) { return true; });
inline const auto testPluginsProvider =
    StateProvider<bool>(QStringLiteral("testPluginsProvider"), [](Ref&) { return true; });
inline const auto testAudiobooksOnProvider =
    StateProvider<bool>(QStringLiteral("testAudiobooksOnProvider"), [](Ref&) { return true; });

// The real preference switches and audiobook offer replaced by test values;
// the offer itself is left to `availability`.
std::vector<Override> routerOverrides(std::vector<Override> more = {})
{
    // The replacements watch the test providers and do not merely read them once, so a later
    // setState reaches whatever depends on the real provider. Whether audiobooks are offered is
    // not set here; callers add either a fixed value or a replacement for the availability request
    // beneath it.
    std::vector<Override> overrides{
        overrideWith(routerAuthStateProvider, [](Ref& ref) { return ref.watch(testAuthProvider); }),
        overrideWith(foldersBrowseEnabledProvider, [](Ref& ref) { return ref.watch(testFoldersProvider); }),
        overrideWith(musicDownloadSearchEnabledProvider, [](Ref& ref) { return ref.watch(testPluginsProvider); }),
        overrideWith(audiobookModeEnabledProvider, [](Ref& ref) { return ref.watch(testAudiobooksOnProvider); }),
    };
    for (auto& override : more)
        overrides.push_back(std::move(override));
    return overrides;
}

void setAuth(ProviderContainer& container, AuthFixture fixture)
{
    container.read(testAuthProvider.notifier())->setState(velorune::testing::authValue(fixture));
}

} // namespace

// Covers the router's life in the container: creation, the reaction to authentication changes, the
// audiobook offer and disposal.
class RouterProviderTest : public QObject {
    Q_OBJECT

private slots:
    void followsTheAuthenticationState()
    {
        ProviderContainer container(routerOverrides({overrideWithValue(audiobookModeAvailableProvider, true)}));
        const auto router = container.read(routerProvider);
        QCOMPARE(router->location(), QStringLiteral("/auth/loading"));
        // Attached after the first location is in place, so the initial "/auth/loading" is not
        // counted.
        QSignalSpy locationSpy(router.get(), &AppRouter::locationChanged);

        setAuth(container, AuthFixture::signedOut);
        QCOMPARE(router->location(), QStringLiteral("/auth/login"));
        setAuth(container, AuthFixture::signedIn);
        QCOMPARE(router->location(), QStringLiteral("/discover"));
        setAuth(container, AuthFixture::reloadingSignedIn);
        QCOMPARE(router->location(), QStringLiteral("/auth/loading"));
        setAuth(container, AuthFixture::signedIn);
        QCOMPARE(router->location(), QStringLiteral("/discover"));
        setAuth(container, AuthFixture::errorWithoutPrevious);
        QCOMPARE(router->location(), QStringLiteral("/auth/login"));
        // One signal for each of the five changes above: login, discover, loading, discover and
        // login.
        QCOMPARE(locationSpy.count(), 5);

        // One router all along.
        QCOMPARE(container.read(routerProvider), router);
    }

    void refreshRunsOnTheCurrentLocation()
    {
        ProviderContainer container(routerOverrides({overrideWithValue(audiobookModeAvailableProvider, true)}));
        // Signing in before the router is first read makes it start signed in, so the navigation
        // below is not sent to the loading page.
        setAuth(container, AuthFixture::signedIn);
        const auto router = container.read(routerProvider);
        router->go(QStringLiteral("/albums"));
        // Pushed on top of "/albums", which gives the redirects below a stack of more than one
        // page to deal with.
        router->push(QStringLiteral("/folders"));
        // Created after the navigation, so that the count covers just the reaction to the
        // authentication changes.
        QSignalSpy stackSpy(router.get(), &AppRouter::stackChanged);

        // Another signed-in state keeps the user where they are.
        setAuth(container, AuthFixture::signedInAdmin);
        QCOMPARE(stackSpy.count(), 0);
        QCOMPARE(router->location(), QStringLiteral("/folders"));

        // A switch turned off moves nobody by itself...
        container.read(testFoldersProvider.notifier())->setState(false);
        QCOMPARE(router->location(), QStringLiteral("/folders"));
        // ...the next authentication change re-runs the redirects with it.
        setAuth(container, AuthFixture::signedIn);
        QCOMPARE(router->location(), QStringLiteral("/tracks"));
        // The redirect replaces the whole stack, not just its top: "/albums" beneath the refused
        // page is gone too.
        QCOMPARE(router->depth(), 1);
    }

    void signingOutLeavesEveryPage()
    {
        ProviderContainer container(routerOverrides({overrideWithValue(audiobookModeAvailableProvider, true)}));
        setAuth(container, AuthFixture::signedIn);
        const auto router = container.read(routerProvider);
        router->go(QStringLiteral("/collections/7"));
        // Keeps the pending result of the pushed page, to see what becomes of it when the page is
        // removed by a redirect and not closed by the user.
        const auto pushed = router->pushForResult(QStringLiteral("/tracks/7/details"));

        setAuth(container, AuthFixture::signedOut);
        QCOMPARE(router->depth(), 1);
        QCOMPARE(router->location(), QStringLiteral("/auth/login"));
        // The result must be settled when its page disappears; otherwise code awaiting it would
        // never continue.
        QVERIFY(pushed.isSettled());
    }

    void audiobookOfferIsFalseWhileItLoads()
    {
        // The offer never answers in this test.
        SharedOutcome<bool> answer;
        ProviderContainer container(routerOverrides({overrideWith(
            audiobookAvailabilityProvider, [answer](Ref&) -> QCoro::Task<bool> {
                // Suspends until the test supplies the answer, which keeps the offer in its
                // loading state for the first navigation.
                const bool offered = co_await answer.wait();
                co_return offered;
            })}));
        setAuth(container, AuthFixture::signedIn);
        const auto router = container.read(routerProvider);
        router->go(QStringLiteral("/audiobooks/player"));
        QCOMPARE(router->location(), QStringLiteral("/tracks"));

        // The lambda holds a copy of this object, and setting the value here still resumes it,
        // because copies share one outcome. The same location is then asked for again and is now
        // allowed.
        answer.setValue(true);
        router->go(QStringLiteral("/audiobooks/player"));
        QCOMPARE(router->location(), QStringLiteral("/audiobooks/player"));
        QCOMPARE(router->entries().constLast().page, QStringLiteral("AudiobookPlayerPageV2"));
    }

    void audiobookOfferIsNotAskedWhileSwitchedOff()
    {
        int asked = 0;
        ProviderContainer container(routerOverrides({overrideWith(
            audiobookAvailabilityProvider, [&asked](Ref&) -> QCoro::Task<bool> {
                ++asked;
                co_return true;
            })}));
        // Switched off before the router is created, so no run of the redirects sees the switch
        // on.
        container.read(testAudiobooksOnProvider.notifier())->setState(false);
        setAuth(container, AuthFixture::signedIn);
        const auto router = container.read(routerProvider);
        router->go(QStringLiteral("/audiobooks/player"));
        QCOMPARE(router->location(), QStringLiteral("/tracks"));
        // A count of zero shows that the switch is checked first and the availability request is
        // never started. The location alone would not prove it, as a pending offer also leads to
        // "/tracks".
        QCOMPARE(asked, 0);
    }

    void disposedWithTheContainer()
    {
        QPointer<AppRouter> watched;
        {
            ProviderContainer container(routerOverrides({overrideWithValue(audiobookModeAvailableProvider, true)}));
            // Stores a guarded raw pointer and lets the returned owner go at once. Keeping that
            // owner in a variable could hold the router alive beyond the container and defeat the
            // check.
            watched = container.read(routerProvider).get();
            QVERIFY(watched);
        }
        // QPointer turns null when its object is destroyed, so this holds only if the end of the
        // container's scope has deleted the router.
        QVERIFY(!watched);
    }
};

#include "router_provider_test.moc"
VELORUNE_TEST_CLASS(RouterProviderTest)
