// Future providers and async notifiers: loading, data and error states,
// refresh versus reload, rebuild races, disposal during a build, future().

#include "core/state/state.h"
#include "support/test_registry.h"
#include "test_completer.h"

#include <QTest>

#include <map>
#include <vector>

using namespace velorune;
using velorune::testing::Completer;
using velorune::testing::resultOf;

namespace {

// Each build waits for its own completer, so a test decides when and in
// which order builds finish.
struct Builds {
    // Keyed by build number, counted from 1. operator[] creates a missing entry, so a test and a
    // build can each be the first to touch a number.
    std::map<int, Completer<QString>> completers;
    // Number of the newest build started; also the key of its completer.
    int started = 0;

    // Claims the next build number and returns a task that stays pending until the test completes
    // or fails that number's completer. The counter goes up before the lookup, so the first build
    // waits on completers[1].
    QCoro::Task<QString> next()
    {
        // A copy of the map entry. The tests rely on copies sharing one outcome, since they
        // complete the entry in the map and not this copy.
        auto completer = completers[++started];
        return completer.wait();
    }
};

// Points at the running fixture's m_builds. init() sets it before each test, and
// SlowController::build() dereferences it unchecked, so no build may start before that.
Builds* gBuilds = nullptr;
// Counts SlowController destructors, so a test can tell a provider that left its container from a
// notifier that was really destroyed. init() resets it.
int gDestroyed = 0;

// A notifier whose builds finish only when a test says so. The result joins the completer's value
// and the build count: completing the first build with "a" gives "a#1".
class SlowController : public AsyncNotifier<QString> {
public:
    ~SlowController() override { ++gDestroyed; }

    QCoro::Task<QString> build() override
    {
        ++m_builds;
        const auto value = co_await gBuilds->next();
        // The same instance serves the builds that follow an invalidation, so the suffix keeps
        // growing: the third build in the refresh test gives "b#3", not "b#1".
        co_return value + QStringLiteral("#") + QString::number(m_builds);
    }

    // An operation that publishes after a wait, guarded by a liveness token.
    QCoro::Task<void> rename(Completer<QString> completer)
    {
        // Taken before the wait, while the notifier is certainly there. The token is a local of
        // the coroutine, so checking it after the wait doesn't touch the notifier, which may have
        // been destroyed by then.
        const auto alive = liveness();
        const auto name = co_await completer.wait();
        if (!alive)
            co_return;
        // Reached only with a live token; publishing through a destroyed notifier would use freed
        // memory.
        setData(name);
    }

private:
    // Lives as long as the instance, across its rebuilds.
    int m_builds = 0;
};

// Shared by the tests, but the state belongs to each test's own container. Because it is
// auto-disposed, tests that need it to stay hold a subscription in a local variable.
const auto slowProvider = AsyncNotifierProvider<SlowController>::autoDispose("slowProvider");

using States = std::vector<AsyncValue<QString>>;

// Returns a listener that appends each new state and ignores the previous one. It keeps a
// reference, so the vector has to be declared before the subscription and outlive it.
auto collect(States& states)
{
    return [&states](const AsyncValue<QString>*, const AsyncValue<QString>& next) { states.push_back(next); };
}

// Reads the value whatever the kind of state, so it also shows a value carried through loading or
// an error. With no value it returns a marker, and a comparison then fails with readable text
// instead of a null dereference.
QString valueOf(const AsyncValue<QString>& state)
{
    return state.value() ? *state.value() : QStringLiteral("<none>");
}

} // namespace

class AsyncProviderTest : public QObject {
    Q_OBJECT

private:
    Builds m_builds;

private slots:
    // Qt Test runs this before each test function. Replacing m_builds drops the old completers and
    // restarts numbering at 1, which the fixed keys in the tests depend on.
    void init()
    {
        m_builds = Builds();
        gBuilds = &m_builds;
        gDestroyed = 0;
    }

    void futureProviderLoadsThenHasData()
    {
        Completer<int> answer;
        const auto number = FutureProvider<int>("number", [&](Ref&) { return answer.wait(); });
        ProviderContainer container;
        std::vector<AsyncValue<int>> states;
        auto subscription = container.listen(number, [&](const AsyncValue<int>*, const AsyncValue<int>& next) {
            states.push_back(next);
        });
        QVERIFY(container.read(number).isLoading());
        answer.complete(42);
        // Checked right after complete() without running the event loop, so the waiting build must
        // resume inside that call. The count is 1 because listen() doesn't report the loading
        // state that already exists.
        QCOMPARE(states.size(), std::size_t(1));
        QCOMPARE(*states.back().value(), 42);
        QCOMPARE(*container.read(number).value(), 42);
    }

    void valueGivenOutrightHasNoLoadingState()
    {
        // The builder would give 1, so reading 9 proves that the override was used instead.
        const auto number = FutureProvider<int>("number", [](Ref&) -> QCoro::Task<int> { co_return 1; });
        ProviderContainer container({overrideWithValue(number, 9)});
        const auto state = container.read(number);
        QVERIFY(!state.isLoading());
        QCOMPARE(*state.value(), 9);
    }

    void failureBecomesErrorAndRefreshKeepsPrevious()
    {
        ProviderContainer container;
        States states;
        auto subscription = container.listen(slowProvider, collect(states));
        // listen() has already started build 1, so this finishes a running build.
        m_builds.completers[1].complete("a");
        QCOMPARE(valueOf(container.read(slowProvider)), QStringLiteral("a#1"));

        // A refresh keeps the value while loading.
        container.invalidate(slowProvider);
        // Loading again, now waiting for build 2, with the value of build 1 carried along.
        auto state = container.read(slowProvider);
        QVERIFY(state.isRefreshing());
        QCOMPARE(valueOf(state), QStringLiteral("a#1"));

        // A failed build is an error that still carries the last value.
        m_builds.completers[2].fail(StateError(QStringLiteral("server down")));
        state = container.read(slowProvider);
        QVERIFY(!state.isLoading());
        QVERIFY(state.hasError());
        QCOMPARE(state.errorMessage(), QStringLiteral("server down"));
        QCOMPARE(valueOf(state), QStringLiteral("a#1"));

        // Refreshing after the error keeps both until the next result.
        container.invalidate(slowProvider);
        state = container.read(slowProvider);
        QVERIFY(state.isRefreshing());
        QVERIFY(state.hasError());
        m_builds.completers[3].complete("b");
        state = container.read(slowProvider);
        QVERIFY(!state.hasError());
        QCOMPARE(valueOf(state), QStringLiteral("b#3"));

        // The five changes are a#1, refreshing, the error, refreshing and b#3. The first loading
        // state is missing because it existed before any change could be reported.
        QCOMPARE(states.size(), std::size_t(5));
        QVERIFY(states[0].kind() == AsyncValue<QString>::Kind::Data);
        QVERIFY(states[1].isRefreshing());
        QVERIFY(states[2].kind() == AsyncValue<QString>::Kind::Error);
        QVERIFY(states[3].isRefreshing());
        QVERIFY(states[4].kind() == AsyncValue<QString>::Kind::Data);
    }

    void dependencyChangeIsAReload()
    {
        const auto library = StateProvider<QString>("library", [](Ref&) { return QStringLiteral("all"); });
        std::map<QString, Completer<QString>> pages;
        // The watched library value picks the completer, and watching it also registers the
        // dependency. Changing "all" to "jazz" therefore restarts the build, which then waits on a
        // different page.
        const auto page = FutureProvider<QString>("page", [&](Ref& ref) {
            return pages[ref.watch(library)].wait();
        });
        ProviderContainer container;
        auto subscription = container.listen(page, [](const AsyncValue<QString>*, const AsyncValue<QString>&) {});
        pages["all"].complete("everything");
        container.read(library.notifier())->setState("jazz");
        const auto state = container.read(page);
        // The restart came from a dependency and not from invalidate(), so it counts as a reload.
        // The old page's value is still carried.
        QVERIFY(state.isReloading());
        QVERIFY(!state.isRefreshing());
        QCOMPARE(valueOf(state), QStringLiteral("everything"));
        pages["jazz"].complete("jazz tracks");
        QCOMPARE(valueOf(container.read(page)), QStringLiteral("jazz tracks"));
    }

    void olderBuildResultIsDropped()
    {
        ProviderContainer container;
        States states;
        auto subscription = container.listen(slowProvider, collect(states));
        container.invalidate(slowProvider);
        // listen() started the first build and invalidate() the second without a read in between,
        // because the provider has a listener.
        QCOMPARE(m_builds.started, 2);

        m_builds.completers[2].complete("new");
        QCOMPARE(valueOf(container.read(slowProvider)), QStringLiteral("new#2"));
        // Build 1 finishes after its successor has already published; the state must stay at
        // "new#2".
        m_builds.completers[1].complete("old");
        QCOMPARE(valueOf(container.read(slowProvider)), QStringLiteral("new#2"));
        for (const auto& state : states)
            QVERIFY(valueOf(state) != QStringLiteral("old#1"));
    }

    void buildFinishingAfterDisposalIsDropped()
    {
        ProviderContainer container;
        {
            // The subscription closes at the end of this scope while build 1 is still waiting,
            // which leaves the provider without listeners.
            auto subscription = container.listen(slowProvider, [](const auto*, const auto&) {});
        }
        // Disposal happens later, from the event loop, so the check has to spin the loop and
        // retry.
        QTRY_VERIFY(!container.exists(slowProvider));
        // The notifier waits for its running build before it goes.
        QCOMPARE(gDestroyed, 0);
        m_builds.completers[1].complete("late");
        // Completing the build resumes it, and the notifier is released when it ends. The late
        // value doesn't bring the provider back.
        QCOMPARE(gDestroyed, 1);
        QVERIFY(!container.exists(slowProvider));
    }

    void operationAfterDisposalTouchesNothing()
    {
        ProviderContainer container;
        Completer<QString> renamed;
        // Declared outside the scope so the suspended operation can still be inspected after the
        // provider is gone.
        QCoro::Task<void> operation;
        {
            auto subscription = container.listen(slowProvider, [](const auto*, const auto&) {});
            // Finishing the build first matters: a running build would keep the notifier alive and
            // hide what is tested here.
            m_builds.completers[1].complete("a");
            operation = container.read(slowProvider.notifier())->rename(renamed);
        }
        QTRY_VERIFY(!container.exists(slowProvider));
        // The notifier is destroyed although rename() is still suspended. A pending operation
        // doesn't hold it, which is why rename() needs its token.
        QCOMPARE(gDestroyed, 1);
        renamed.complete("b"); // the operation sees the token dead and stops
        QVERIFY(operation.isReady());
    }

    void futureAwaitsTheCurrentBuild()
    {
        ProviderContainer container;
        // No listener here: reading the future is enough to start build 1.
        auto pending = container.read(slowProvider.future());
        QVERIFY(!pending.isReady());
        // A waiting future keeps an auto-dispose provider alive.
        container.read(probe());
        // The probe has nothing to keep it, so its disappearance shows that disposal has run.
        // Without that, the next check could pass merely because it came too early.
        QTRY_VERIFY(!container.exists(probe()));
        QVERIFY(container.exists(slowProvider));

        m_builds.completers[1].complete("x");
        QCOMPARE(resultOf(pending), QStringLiteral("x#1"));

        // After invalidation the future is the new build's; its failure throws.
        auto subscription = container.listen(slowProvider, [](const auto*, const auto&) {});
        container.invalidate(slowProvider);
        auto next = container.read(slowProvider.future());
        // Uses the newest build's number instead of a fixed one, so the failure reaches the build
        // that the future belongs to.
        m_builds.completers[m_builds.started].fail(ArgumentError(QStringLiteral("bad")));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, resultOf(next));
    }

    void futureOfADisposedProviderFails()
    {
        // Held by pointer so the container can be destroyed in the middle of the test.
        auto container = std::make_unique<ProviderContainer>();
        auto pending = container->read(slowProvider.future());
        container.reset();
        // The build never finished, so the waiting future must fail with a StateError instead of
        // staying pending forever.
        QVERIFY_THROWS_EXCEPTION(StateError, resultOf(pending));
        // The build finishing after the container is gone touches nothing.
        m_builds.completers[1].complete("late");
        QCOMPARE(gDestroyed, 1);
    }

    void watchingTheFutureRebuildsOncePerNewValue()
    {
        Completer<QString> firstLoad;
        int repositoryBuilds = 0;
        class Config : public AsyncNotifier<QString> {
        public:
            explicit Config(Completer<QString> load)
                : m_load(std::move(load))
            {
            }
            // Hands back the completer's task directly; the first value arrives when the test
            // completes firstLoad, through the copy stored here.
            QCoro::Task<QString> build() override { return m_load.wait(); }
            void set(const QString& url) { setData(url); }

        private:
            Completer<QString> m_load;
        };
        const auto config = AsyncNotifierProvider<Config>("config", [&] { return std::make_shared<Config>(firstLoad); });
        const auto repository = FutureProvider<QString>("repository", [&](Ref& ref) -> QCoro::Task<QString> {
            ++repositoryBuilds;
            // Watched before the first suspension, so the dependency is registered while the build
            // is still running synchronously.
            auto pending = ref.watch(config.future());
            const auto url = co_await pending;
            co_return QStringLiteral("repo@") + url;
        });
        ProviderContainer container;
        auto subscription = container.listen(repository, [](const auto*, const auto&) {});
        QCOMPARE(repositoryBuilds, 1);
        // The load finishing resumes the waiting build; no second build.
        firstLoad.complete("one");
        QCOMPARE(valueOf(container.read(repository)), QStringLiteral("repo@one"));
        QCOMPARE(repositoryBuilds, 1);
        // A new value replaces the future: one rebuild.
        container.read(config.notifier())->set("two");
        QCOMPARE(valueOf(container.read(repository)), QStringLiteral("repo@two"));
        // One build per distinct future: the first covered both the wait and "one", the second
        // came with "two".
        QCOMPARE(repositoryBuilds, 2);
    }

    void notifierPublishesAndRestartsOnItsOwnSetLoading()
    {
        class Loader : public AsyncNotifier<int> {
        public:
            QCoro::Task<int> build() override { co_return 1; }
            void publishLoading() { setState(AsyncValue<int>::loading()); }
            void publish(int value) { setData(value); }
        };
        const auto loader = AsyncNotifierProvider<Loader>("loader");
        ProviderContainer container;
        // build() never suspends, so the first read already finds data and no loading state.
        QCOMPARE(*container.read(loader).value(), 1);
        const auto notifier = container.read(loader.notifier());
        notifier->publishLoading();
        // Exactly what was set: loading without the previous value.
        QVERIFY(container.read(loader).isLoading());
        // Unlike invalidate(), which carries the old value along, a state set by the notifier
        // itself is stored without the previous value.
        QVERIFY(!container.read(loader).hasValue());
        // Taken while the state is loading, so it waits. The publish(5) below resolves it without
        // another build, which would have given 1.
        auto pending = container.read(loader.future());
        notifier->publish(5);
        QCOMPARE(resultOf(pending), 5);
        QCOMPARE(*notifier->state().value(), 5);
    }

    void notifierThatCannotBeCreatedIsAnError()
    {
        class Loader : public AsyncNotifier<int> {
        public:
            QCoro::Task<int> build() override { co_return 1; }
        };
        // Captured by reference, so clearing it later changes what the factory does on its next
        // call.
        bool broken = true;
        const auto loader = AsyncNotifierProvider<Loader>("loader", [&]() -> std::shared_ptr<Loader> {
            if (broken)
                throw ArgumentError(QStringLiteral("no loader"));
            return std::make_shared<Loader>();
        });
        ProviderContainer container;
        // The factory's exception becomes an error state, so this read doesn't throw. Reading the
        // notifier does, since there is no object to return.
        const auto failed = container.read(loader);
        QVERIFY(failed.hasError());
        QVERIFY_THROWS_EXCEPTION(ArgumentError, std::rethrow_exception(failed.error()));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, container.read(loader.notifier()));

        // The next build tries again.
        broken = false;
        container.invalidate(loader);
        auto pending = container.read(loader.future());
        QCOMPARE(resultOf(pending), 1);
        QVERIFY(container.read(loader.notifier()) != nullptr);
    }

private:
    // The function-local static gives a single provider object, so the read and the exists()
    // checks refer to the same one.
    static const Provider<int>& probe()
    {
        static const auto provider = Provider<int>::autoDispose("probe", [](Ref&) { return 0; });
        return provider;
    }
};

#include "async_provider_test.moc"
VELORUNE_TEST_CLASS(AsyncProviderTest)
