// Lifetimes: onDispose, container disposal, auto-dispose and keep-alive,
// families and overrides.

#include "core/state/state.h"
#include "support/test_registry.h"

#include <QTest>

#include <chrono>
#include <memory>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

// Pins down when a ProviderContainer builds, keeps, rebuilds and disposes its elements. Each test
// makes its own container, drives it with read, listen and invalidate, and then checks an event
// log, a build counter or exists(). Auto-dispose happens on a later turn of the event loop, so
// those tests spin the loop with QTRY_VERIFY or waitForSweep before judging what is left. The
// small notifiers return values chosen so that the number read tells which class or which build
// produced it.
struct SearchRequest {
    QString query;
    int page = 0;
    bool operator==(const SearchRequest&) const = default;
};

// Hashes the two fields that operator== compares, so equal requests hash equally, which lets a
// separately constructed request find the same family element. A field added to the struct but not
// here would still compare correctly and would just cost extra collisions.
size_t qHash(const SearchRequest& request, size_t seed = 0)
{
    return qHashMulti(seed, request.query, request.page);
}

class Counter : public Notifier<int> {
public:
    int build() override { return 0; }
    void increment() { setState(state() + 1); }
};

// Starts at 100 where Counter starts at 0, so a read shows which of the two classes was created.
class FakeCounter : public Counter {
public:
    int build() override { return 100; }
};

class Greeter : public Notifier<QString> {
public:
    explicit Greeter(const QString& name)
        : m_name(name)
    {
    }
    QString build() override { return QStringLiteral("hello ") + m_name; }

private:
    QString m_name;
};

const auto stepProvider = StateProvider<int>("step", [](Ref&) { return 1; });

// Keeps a field across rebuilds.
class Accumulator : public Notifier<int> {
public:
    // The field is incremented before the multiplication, so the value reveals whether the object
    // survived: step 1 on the first build gives 1 * 1 = 1, and step 5 on the second gives 5 * 2 =
    // 10. A fresh object would give 5.
    int build() override { return ref().watch(stepProvider) * ++builds; }
    int builds = 0;
};

// Always auto-disposed when unused; lets a test know that a sweep has run.
const auto probeProvider = Provider<int>::autoDispose("probe", [](Ref&) { return 0; });

// Reads the probe and waits until it has been swept away: every disposal
// due before that point has happened by then.
bool waitForSweep(ProviderContainer& container)
{
    container.read(probeProvider);
    // qWaitFor runs the event loop while it polls and gives false after five seconds, so callers
    // wrap the result in QVERIFY. The probe must stay without listeners, or this would run into
    // the timeout.
    return QTest::qWaitFor([&] { return !container.exists(probeProvider); }, 5000);
}

} // namespace

class ProviderLifecycleTest : public QObject {
    Q_OBJECT

private slots:
    void onDisposeRunsInReverseOrderOnRebuildAndDisposal()
    {
        QStringList log;
        const auto resource = Provider<int>("resource", [&](Ref& ref) {
            ref.onDispose([&] { log << "first"; });
            ref.onDispose([&] { log << "second"; });
            return 1;
        });
        ProviderContainer container;
        container.read(resource);
        // Invalidating does not run the old build's callbacks here. They run during the read
        // below, when the replacement is built.
        container.invalidate(resource);
        QVERIFY(log.isEmpty()); // nothing listens: rebuilt on the next read
        container.read(resource);
        QCOMPARE(log, (QStringList{"second", "first"}));
        // Without clearing, the log would still hold the pair from the rebuild and the last
        // comparison would see four entries.
        log.clear();
        container.dispose();
        // The second build registered its own pair. Two entries, not four, show that the callbacks
        // of the first build were used up by the rebuild.
        QCOMPARE(log, (QStringList{"second", "first"}));
    }

    void containerDisposesDependentsFirst()
    {
        QStringList log;
        const auto config = Provider<int>("config", [&](Ref& ref) {
            ref.onDispose([&] { log << "config"; });
            return 1;
        });
        const auto client = Provider<int>("client", [&](Ref& ref) {
            ref.onDispose([&] { log << "client"; });
            return ref.watch(config);
        });
        const auto controller = Provider<int>("controller", [&](Ref& ref) {
            ref.onDispose([&] { log << "controller"; });
            return ref.watch(client);
        });
        ProviderContainer container;
        // One read is enough to create the chain, because controller watches client and client
        // watches config.
        container.read(controller);
        container.dispose();
        // Dependents go before what they depend on, so a dispose callback in controller runs while
        // client has not yet been disposed.
        QCOMPARE(log, (QStringList{"controller", "client", "config"}));
        QVERIFY(container.isDisposed());
        QVERIFY_THROWS_EXCEPTION(StateError, container.read(config));
    }

    void autoDisposeWithoutListeners()
    {
        int disposals = 0;
        const auto cached = Provider<int>::autoDispose("cached", [&](Ref& ref) {
            ref.onDispose([&] { ++disposals; });
            return 1;
        });
        ProviderContainer container;
        // Read only: it goes away on a later turn of the event loop.
        QCOMPARE(container.read(cached), 1);
        // No event loop turn has passed since the read, so the sweep cannot have run yet.
        QVERIFY(container.exists(cached));
        QTRY_VERIFY(!container.exists(cached));
        QCOMPARE(disposals, 1);

        // Listened: it stays until the last listener leaves.
        auto subscription = container.listen(cached, [](const int*, const int&) {});
        // Waiting for a real sweep gives the next check its meaning: directly after listen() the
        // element would exist even if listeners did not hold it.
        QVERIFY(waitForSweep(container));
        QVERIFY(container.exists(cached));
        subscription.close();
        QTRY_VERIFY(!container.exists(cached));
        // The earlier element was already gone, so listen() built a new one with its own callback,
        // and closing the subscription brings the count from 1 to 2.
        QCOMPARE(disposals, 2);
    }

    void quickReListenKeepsTheElement()
    {
        int builds = 0;
        const auto cached = Provider<int>::autoDispose("cached", [&](Ref&) { return ++builds; });
        ProviderContainer container;
        auto subscription = container.listen(cached, [](const int*, const int&) {});
        subscription.close();
        // There is no event loop turn between close() and this listen(), so the new listener is in
        // place before a sweep can act on the element.
        subscription = container.listen(cached, [](const int*, const int&) {});
        QVERIFY(waitForSweep(container));
        QVERIFY(container.exists(cached));
        // The element existing is not proof enough, as it could have been disposed and built
        // again. A count of one rules that out.
        QCOMPARE(builds, 1);
    }

    void keepAliveLinkHoldsUntilClosed()
    {
        // Lives outside the provider so that the test can close the link after the build has
        // returned. It is declared before the container, so it is destroyed after it.
        KeepAliveLink link;
        const auto held = Provider<int>::autoDispose("held", [&](Ref& ref) {
            link = ref.keepAlive();
            return 1;
        });
        ProviderContainer container;
        container.read(held);
        // The read left no listener behind, so the open link is what carries the element through
        // this sweep.
        QVERIFY(waitForSweep(container));
        QVERIFY(container.exists(held));
        link.close();
        QTRY_VERIFY(!container.exists(held));
    }

    void keepAliveLinkOfAReplacedBuildIsClosed()
    {
        KeepAliveLink firstLink;
        int builds = 0;
        const auto held = Provider<int>::autoDispose("held", [&](Ref& ref) {
            // Just the first build takes a link. If that link still counted after the rebuild,
            // nothing would close it and the element would stay, failing the last check.
            if (++builds == 1)
                firstLink = ref.keepAlive();
            return builds;
        });
        ProviderContainer container;
        container.read(held);
        container.invalidate(held);
        // This read performs the rebuild that invalidate() asked for, and replacing the build
        // closes its link even though the test still holds a copy.
        container.read(held);
        QVERIFY(!firstLink.isOpen());
        QTRY_VERIFY(!container.exists(held));
    }

    void disposalCascadesToAutoDisposeDependencies()
    {
        // The dispose callbacks append to this by reference. It is declared before the container
        // because locals are destroyed in reverse order, and lasting is still present when the
        // container goes out of scope.
        QStringList disposed;
        const auto lasting = Provider<int>("lasting", [&](Ref& ref) {
            ref.onDispose([&] { disposed << "lasting"; });
            return 1;
        });
        const auto inner = Provider<int>::autoDispose("inner", [&](Ref& ref) {
            ref.onDispose([&] { disposed << "inner"; });
            return ref.watch(lasting) + 1;
        });
        // The chain adds one at each step: lasting is 1, inner 2 and outer 3. The subscription is
        // on outer alone, so inner is held just by being watched.
        const auto outer = Provider<int>::autoDispose("outer", [&](Ref& ref) {
            ref.onDispose([&] { disposed << "outer"; });
            return ref.watch(inner) + 1;
        });
        ProviderContainer container;
        auto subscription = container.listen(outer, [](const int*, const int&) {});
        QCOMPARE(container.read(outer), 3);
        subscription.close();
        // When outer goes, inner loses its last dependent. The check on inner below does not wait,
        // so inner must not be left for a later sweep.
        QTRY_VERIFY(!container.exists(outer));
        // The watched auto-dispose provider goes in the same sweep; the
        // lasting one stays.
        QVERIFY(!container.exists(inner));
        QVERIFY(container.exists(lasting));
        QCOMPARE(disposed, (QStringList{"outer", "inner"}));
    }

    void keepAliveForCountsDownOnlyWithoutListeners()
    {
        const auto timed = Provider<int>::autoDisposeFamily<int>("timed", [](Ref& ref, const int& key) {
            // The hold belongs to the element of one key, so timed(1) and timed(2) count down
            // separately.
            ref.keepAliveFor(150ms);
            return key;
        });
        ProviderContainer container;
        // Left alone: disposed once the time is up.
        container.read(timed(1));
        // Listened, left, and back in time: the countdown is cancelled.
        auto subscription = container.listen(timed(2), [](const int*, const int&) {});
        subscription.close();
        subscription = container.listen(timed(2), [](const int*, const int&) {});

        // The countdown of timed(2) began right after that of timed(1). Once timed(1) has expired,
        // an uncancelled countdown for timed(2) would be due as well, which the next check would
        // be likely to catch.
        QTRY_VERIFY_WITH_TIMEOUT(!container.exists(timed(1)), 5000);
        QVERIFY(container.exists(timed(2)));
        // Leaving again starts a fresh countdown rather than disposing at once.
        subscription.close();
        // This relies on an ordinary sweep finishing well within the 150 ms hold. A sweep that
        // took longer would let the countdown expire and fail the next check.
        QVERIFY(waitForSweep(container));
        QVERIFY(container.exists(timed(2)));
        QTRY_VERIFY_WITH_TIMEOUT(!container.exists(timed(2)), 5000);
    }

    void familyHasOneElementPerKey()
    {
        int builds = 0;
        const auto search = Provider<QString>::family<SearchRequest>("search", [&](Ref&, const SearchRequest& request) {
            ++builds;
            return request.query + QString::number(request.page);
        });
        ProviderContainer container;
        QCOMPARE(container.read(search({"a", 1})), QStringLiteral("a1"));
        QCOMPARE(container.read(search({"b", 1})), QStringLiteral("b1"));
        QCOMPARE(container.read(search({"a", 1})), QStringLiteral("a1"));
        // Three reads but two builds: the third request is a different object with equal fields,
        // so it reaches the element built for the first.
        QCOMPARE(builds, 2);
        QVERIFY(container.exists(search({"a", 1})));
        // Page 2 was not read, and asking exists() about it does not count as a build either, as
        // the total of 4 at the end confirms.
        QVERIFY(!container.exists(search({"a", 2})));
        // The name is that of the family, without the key.
        QCOMPARE(search({"a", 1}).name(), QStringLiteral("search"));

        // Invalidating the family renews every member.
        container.invalidate(search);
        container.read(search({"a", 1}));
        container.read(search({"b", 1}));
        // The two builds from before plus one for each of the two keys read again. Without the
        // family-wide invalidation the count would stay at 2.
        QCOMPARE(builds, 4);
    }

    void autoDisposeFamilyDisposesEachKeyOnItsOwn()
    {
        const auto item = Provider<int>::autoDisposeFamily<int>("item", [](Ref&, const int& key) { return key * 2; });
        ProviderContainer container;
        auto first = container.listen(item(1), [](const int*, const int&) {});
        auto second = container.listen(item(2), [](const int*, const int&) {});
        first.close();
        QTRY_VERIFY(!container.exists(item(1)));
        // Both keys come from one provider, yet closing the listener of key 1 leaves key 2 alone,
        // and its value is still 2 * 2 = 4.
        QVERIFY(container.exists(item(2)));
        QCOMPARE(container.read(item(2)), 4);
    }

    void notifierFamilyIsBuiltFromTheKey()
    {
        // No factory is given, so the key type must fit the Greeter constructor, which takes the
        // QString.
        const auto greeting = NotifierProvider<Greeter>::family<QString>("greeting");
        ProviderContainer container;
        QCOMPARE(container.read(greeting("ann")), QStringLiteral("hello ann"));
        QCOMPARE(container.read(greeting("bob")), QStringLiteral("hello bob"));
    }

    void overrides()
    {
        const auto base = Provider<int>("base", [](Ref&) { return 1; });
        const auto derived = Provider<int>("derived", [&](Ref& ref) { return ref.watch(base) * 10; });
        const auto counter = NotifierProvider<Counter>("counter");
        const auto square = Provider<int>::family<int>("square", [](Ref&, const int& n) { return n * n; });
        const auto cube = Provider<int>::family<int>("cube", [](Ref&, const int& n) { return n * n * n; });
        const auto initial = StateProvider<int>("initial", [](Ref&) { return 0; });
        // The overrides cover a plain value, a notifier factory, a whole family, a single family
        // member and the initial state of a StateProvider. They apply to this container, while the
        // provider objects themselves stay const.
        ProviderContainer container({
            overrideWithValue(base, 5),
            overrideWith(counter, [] { return std::make_shared<FakeCounter>(); }),
            overrideWith(square, [](Ref&, const int& n) { return -n; }),
            overrideWithValue(cube(2), 0),
            overrideWith(initial, [](Ref&) { return 42; }),
        });
        // derived is not overridden itself. It watches base, sees 5 instead of 1, and so gives 5 *
        // 10 = 50.
        QCOMPARE(container.read(derived), 50);
        QCOMPARE(container.read(counter), 100);
        container.read(counter.notifier())->increment();
        // An overridden notifier remains a working one: increment() is inherited from Counter and
        // moves 100 to 101.
        QCOMPARE(container.read(counter), 101);
        // Replacing the family affects its keys in general, so 3 gives -3 instead of 9. For cube,
        // key 2 alone is replaced, with 0 instead of 8, and key 3 still computes 27.
        QCOMPARE(container.read(square(3)), -3);
        QCOMPARE(container.read(cube(2)), 0);
        QCOMPARE(container.read(cube(3)), 27);
        QCOMPARE(container.read(initial), 42);
        QVERIFY(std::dynamic_pointer_cast<FakeCounter>(container.read(counter.notifier())) != nullptr);
    }

    void notifierSurvivesRebuilds()
    {
        const auto accumulator = NotifierProvider<Accumulator>("accumulator");
        ProviderContainer container;
        QCOMPARE(container.read(accumulator), 1);
        const auto notifier = container.read(accumulator.notifier());
        // Changing the step makes the accumulator stale through its watch. The next read rebuilds
        // it by calling build() again on the same object.
        container.read(stepProvider.notifier())->setState(5);
        QCOMPARE(container.read(accumulator), 10);
        QCOMPARE(container.read(accumulator.notifier()), notifier);
        // One build for the first read and one for the step change. Reading the notifier and
        // comparing it causes no further build.
        QCOMPARE(notifier->builds, 2);
    }

    void notifierThatCannotBeCreatedFailsTheBuild_data()
    {
        QTest::addColumn<bool>("givesNull");
        QTest::newRow("factory throws") << false;
        QTest::newRow("factory gives no notifier") << true;
    }

    void notifierThatCannotBeCreatedFailsTheBuild()
    {
        QFETCH(bool, givesNull);
        bool broken = true;
        // Captures both flags by reference, so one provider can fail first and succeed later. The
        // explicit return type is needed because nullptr and make_shared have different types.
        const auto counter = NotifierProvider<Counter>("counter", [&]() -> std::shared_ptr<Counter> {
            if (!broken)
                return std::make_shared<Counter>();
            if (givesNull)
                return nullptr;
            throw ArgumentError(QStringLiteral("no counter"));
        });
        ProviderContainer container;
        if (givesNull) {
            QVERIFY_THROWS_EXCEPTION(StateError, container.read(counter));
            // Asking for the notifier must fail in the same way as asking for the value, so a
            // caller is not handed a null pointer.
            QVERIFY_THROWS_EXCEPTION(StateError, container.read(counter.notifier()));
        } else {
            QVERIFY_THROWS_EXCEPTION(ArgumentError, container.read(counter));
            QVERIFY_THROWS_EXCEPTION(ArgumentError, container.read(counter.notifier()));
        }

        // The next build tries again.
        broken = false;
        // Needed for the retry, since a failed build is kept like another result until something
        // makes it stale.
        container.invalidate(counter);
        QCOMPARE(container.read(counter), 0);
        container.read(counter.notifier())->increment();
        QCOMPARE(container.read(counter), 1);
    }

    void refOfADisposedProviderRefuses()
    {
        // A Ref is handed out inside a build, so the optional stays empty until the read below has
        // run the provider.
        std::optional<Ref> kept;
        const auto source = Provider<int>("source", [](Ref&) { return 1; });
        const auto holder = Provider<int>::autoDispose("holder", [&](Ref& ref) {
            kept = ref;
            return 1;
        });
        ProviderContainer container;
        container.read(holder);
        QVERIFY(kept->mounted());
        // Taken while the provider is mounted and tested like a bool. It turns false with the
        // disposal, without going through the Ref again.
        const auto alive = kept->liveness();
        QVERIFY(alive);
        QTRY_VERIFY(!container.exists(holder));
        QVERIFY(!alive);
        QVERIFY(!kept->mounted());
        QVERIFY_THROWS_EXCEPTION(StateError, kept->watch(source));
        // After disposal even a plain read is refused, unlike for a Ref whose build was merely
        // replaced, as the next test shows.
        QVERIFY_THROWS_EXCEPTION(StateError, kept->read(source));
    }

    void refOfAReplacedBuildMayOnlyRead()
    {
        // Filled in build order: refs[0] belongs to the replaced build and refs[1] to the current
        // one.
        std::vector<Ref> refs;
        const auto source = Provider<int>("source", [](Ref&) { return 7; });
        const auto holder = Provider<int>("holder", [&](Ref& ref) {
            refs.push_back(ref);
            return 1;
        });
        ProviderContainer container;
        container.read(holder);
        container.invalidate(holder);
        container.read(holder);
        QCOMPARE(refs.size(), std::size_t(2));
        QVERIFY(!refs[0].mounted());
        QVERIFY(refs[1].mounted());
        QCOMPARE(refs[0].read(source), 7);
        // A watch or a dispose callback would attach to a build that is over, so both throw.
        // Reading registers nothing and stays allowed, because the element itself is still there.
        QVERIFY_THROWS_EXCEPTION(StateError, refs[0].watch(source));
        QVERIFY_THROWS_EXCEPTION(StateError, refs[0].onDispose([] {}));
    }

    void subscriptionMayOutliveTheContainer()
    {
        const auto value = Provider<int>("value", [](Ref&) { return 1; });
        // Declared outside the inner block, so it is still alive when the container is destroyed
        // at the closing brace.
        ProviderSubscription subscription;
        {
            ProviderContainer container;
            subscription = container.listen(value, [](const int*, const int&) {});
            QVERIFY(subscription.isActive());
        }
        QVERIFY(!subscription.isActive());
        // Closing a subscription whose container is gone must do no harm, since owners may close
        // late.
        subscription.close();
    }
};

#include "provider_lifecycle_test.moc"
VELORUNE_TEST_CLASS(ProviderLifecycleTest)
