// Dependencies between providers: rebuilds, select, invalidation, errors and
// listeners that change state.

#include "core/state/state.h"
#include "support/test_registry.h"

#include <QTest>

#include <functional>
#include <vector>

using namespace velorune;

namespace {

// The defaulted == compares both fields, so a new nick is a change of the profile even when the
// level stays the same.
struct Profile {
    int level = 0;
    QString nick;
    bool operator==(const Profile&) const = default;
};

// Lacks operator==, so the graph can't tell whether a new value differs from the old one.
struct GraphNoEquality {
    int n = 0;
};

using Change = std::pair<int, int>; // previous (-1 when none), next

// Returns a listener that logs (previous, next) pairs, with -1 for a null previous. Test values
// should stay clear of -1 to keep the pairs unambiguous. The vector is held by reference and must
// outlive the subscription.
auto recorder(std::vector<Change>& changes)
{
    return [&changes](const int* previous, const int& next) { changes.emplace_back(previous ? *previous : -1, next); };
}

} // namespace

class ProviderGraphTest : public QObject {
    Q_OBJECT

private slots:
    void dependentRebuildsWhenWatchedValueChanges()
    {
        int builds = 0;
        const auto source = StateProvider<int>("source", [](Ref&) { return 1; });
        const auto doubled = Provider<int>("doubled", [&](Ref& ref) {
            ++builds;
            return ref.watch(source) * 2;
        });
        ProviderContainer container;
        QCOMPARE(container.read(doubled), 2);
        container.read(source.notifier())->setState(5);
        QCOMPARE(container.read(doubled), 10);
        // One build for the first read and one after the source went from 1 to 5; repeated reads
        // use the stored result.
        QCOMPARE(builds, 2);

        // An equal value is no change: nothing rebuilds.
        container.read(source.notifier())->setState(5);
        QCOMPARE(container.read(doubled), 10);
        QCOMPARE(builds, 2);
    }

    // The same graph runs with and without a listener, because that decides when the rebuild
    // happens.
    void diamondRebuildsBottomOnce_data()
    {
        QTest::addColumn<bool>("listened");
        QTest::newRow("listened: rebuilt when the change is made") << true;
        QTest::newRow("not listened: rebuilt on the next read") << false;
    }

    // top feeds left and right, and both feed bottom. One change of top reaches bottom over two
    // paths but must rebuild it only once, after both sides are current.
    void diamondRebuildsBottomOnce()
    {
        QFETCH(bool, listened);
        int leftBuilds = 0, rightBuilds = 0, bottomBuilds = 0;
        const auto top = StateProvider<int>("top", [](Ref&) { return 1; });
        const auto left = Provider<int>("left", [&](Ref& ref) {
            ++leftBuilds;
            return ref.watch(top) + 1;
        });
        const auto right = Provider<int>("right", [&](Ref& ref) {
            ++rightBuilds;
            return ref.watch(top) * 10;
        });
        const auto bottom = Provider<int>("bottom", [&](Ref& ref) {
            ++bottomBuilds;
            return ref.watch(left) + ref.watch(right);
        });
        ProviderContainer container;
        std::vector<Change> changes;
        // Stays empty in the row without a listener; otherwise it keeps the listener registered
        // until the test ends.
        ProviderSubscription subscription;
        if (listened)
            subscription = container.listen(bottom, recorder(changes));
        // With top at 1: left is 1 + 1 = 2, right is 1 * 10 = 10, and their sum is 12.
        QCOMPARE(container.read(bottom), 12);

        container.read(top.notifier())->setState(2);
        if (listened) {
            QCOMPARE(bottomBuilds, 2);
            // With top at 2: 3 + 20 = 23. A mix of new left and old right, 3 + 10 = 13, would show
            // up here as an extra change.
            QCOMPARE(changes, (std::vector<Change>{{12, 23}}));
        } else {
            // With no listener the change only marks the graph as out of date; bottom waits for
            // the read below.
            QCOMPARE(bottomBuilds, 1);
        }
        QCOMPARE(container.read(bottom), 23);
        QCOMPARE(leftBuilds, 2);
        QCOMPARE(rightBuilds, 2);
        // Both rows end with the same counts; only the moment of the second build differs.
        QCOMPARE(bottomBuilds, 2);
    }

    void staleChainIsRefreshedOnRead()
    {
        const auto a = StateProvider<int>("a", [](Ref&) { return 1; });
        const auto b = Provider<int>("b", [&](Ref& ref) { return ref.watch(a) + 1; });
        const auto c = Provider<int>("c", [&](Ref& ref) { return ref.watch(b) + 1; });
        const auto d = Provider<int>("d", [&](Ref& ref) { return ref.watch(c) + 1; });
        ProviderContainer container;
        QCOMPARE(container.read(d), 4);
        container.read(a.notifier())->setState(10);
        // Only a changed, three steps up. Reading d has to bring b to 11 and c to 12 before it can
        // give 13.
        QCOMPARE(container.read(d), 13);
    }

    void unchangedIntermediateStopsTheRebuild()
    {
        int bottomBuilds = 0;
        const auto number = StateProvider<int>("number", [](Ref&) { return 1; });
        const auto isOdd = Provider<bool>("isOdd", [&](Ref& ref) { return ref.watch(number) % 2 == 1; });
        const auto label = Provider<QString>("label", [&](Ref& ref) {
            ++bottomBuilds;
            return ref.watch(isOdd) ? QStringLiteral("odd") : QStringLiteral("even");
        });
        ProviderContainer container;
        auto subscription = container.listen(label, [](const QString*, const QString&) {});
        container.read(number.notifier())->setState(3);
        // From 1 to 3 isOdd is recomputed but stays true, so label keeps its first build.
        QCOMPARE(bottomBuilds, 1);
        container.read(number.notifier())->setState(4);
        // 4 makes isOdd false. The rebuild is counted before any read because label has a
        // listener.
        QCOMPARE(bottomBuilds, 2);
        QCOMPARE(container.read(label), QStringLiteral("even"));
    }

    void selectReactsOnlyToTheProjection()
    {
        int levelBuilds = 0;
        const auto profile = StateProvider<Profile>("profile", [](Ref&) { return Profile{1, "a"}; });
        const auto levelText = Provider<QString>("levelText", [&](Ref& ref) {
            ++levelBuilds;
            // Depends on the level alone: the projection's result is compared, not the whole
            // profile.
            return QString::number(ref.watch(profile.select([](const Profile& p) { return p.level; })));
        });
        ProviderContainer container;
        std::vector<Change> levels;
        // The free select() and the member select() used above are both covered; listening to a
        // projection reports plain ints, so recorder() fits.
        auto subscription = container.listen(select(profile, [](const Profile& p) { return p.level; }), recorder(levels));
        QCOMPARE(container.read(levelText), QStringLiteral("1"));
        QCOMPARE(container.read(profile.select([](const Profile& p) { return p.nick; })), QStringLiteral("a"));

        const auto controller = container.read(profile.notifier());
        // The profile itself changes here, from nick "a" to "b", but the level stays 1, so neither
        // the watcher nor the listener may react.
        controller->update([](Profile p) { p.nick = "b"; return p; });
        QCOMPARE(container.read(levelText), QStringLiteral("1"));
        QCOMPARE(levelBuilds, 1);
        QVERIFY(levels.empty());

        controller->update([](Profile p) { p.level = 2; return p; });
        QCOMPARE(container.read(levelText), QStringLiteral("2"));
        QCOMPARE(levelBuilds, 2);
        // The pair holds projected levels, not profiles, and the earlier nick change left no
        // entry.
        QCOMPARE(levels, (std::vector<Change>{{1, 2}}));
    }

    void typeWithoutEqualityAlwaysNotifies()
    {
        const auto holder = StateProvider<GraphNoEquality>("holder", [](Ref&) { return GraphNoEquality{}; });
        ProviderContainer container;
        int calls = 0;
        auto subscription = container.listen(holder, [&](const GraphNoEquality*, const GraphNoEquality&) { ++calls; });
        container.read(holder.notifier())->setState(GraphNoEquality{});
        container.read(holder.notifier())->setState(GraphNoEquality{});
        // Both values hold n = 0 like the first one, yet each setState() is reported, because
        // equality can't be established.
        QCOMPARE(calls, 2);
    }

    void fireImmediatelyGivesTheCurrentValue()
    {
        const auto value = StateProvider<int>("value", [](Ref&) { return 7; });
        ProviderContainer container;
        std::vector<Change> changes;
        auto subscription = container.listen(value, recorder(changes), {.fireImmediately = true});
        // The immediate call has no previous value, so the recorder writes -1.
        QCOMPARE(changes, (std::vector<Change>{{-1, 7}}));
    }

    void invalidationRebuildsAndCascades()
    {
        int stampBuilds = 0, constantBuilds = 0, sumBuilds = 0;
        // Returns its own build count, so each rebuild gives a new value and must reach the
        // dependents.
        const auto stamp = Provider<int>("stamp", [&](Ref&) { return ++stampBuilds; });
        const auto constant = Provider<int>("constant", [&](Ref&) {
            ++constantBuilds;
            return 1;
        });
        const auto sum = Provider<int>("sum", [&](Ref& ref) {
            ++sumBuilds;
            return ref.watch(stamp) + ref.watch(constant);
        });
        ProviderContainer container;
        std::vector<Change> changes;
        auto subscription = container.listen(sum, recorder(changes));
        // The first stamp is 1 and the constant is 1.
        QCOMPARE(container.read(sum), 2);

        // A new value flows down to the dependents at once (they are listened).
        container.invalidate(stamp);
        // The second stamp is 2, so the sum goes from 2 to 3, without a read to trigger it.
        QCOMPARE(changes, (std::vector<Change>{{2, 3}}));
        QCOMPARE(sumBuilds, 2);

        // A rebuild that gives the same value stops there.
        container.invalidate(constant);
        // constant did run again, but returned 1 as before, so sum had no reason to rebuild.
        QCOMPARE(constantBuilds, 2);
        QCOMPARE(sumBuilds, 2);
    }

    void listenerThatChangesStateIsQueued()
    {
        const auto value = StateProvider<int>("value", [](Ref&) { return 0; });
        const auto tenfold = Provider<int>("tenfold", [&](Ref& ref) { return ref.watch(value) * 10; });
        ProviderContainer container;
        const auto controller = container.read(value.notifier());
        // The first listener normalises 1 to 2 from inside its callback.
        auto normaliser = container.listen(value, [&](const int*, const int& next) {
            // Only 1 is corrected, so the nested change to 2 doesn't trigger another one and the
            // chain ends.
            if (next == 1)
                controller->setState(2);
        });
        std::vector<Change> seen;
        // Registered after the normaliser. If the nested change were delivered at once, this
        // listener would see {1, 2} before {0, 1}.
        auto observer = container.listen(value, recorder(seen));
        std::vector<Change> derived;
        auto derivedObserver = container.listen(tenfold, recorder(derived));

        controller->setState(1);
        // Every listener sees the changes in order, none skipped or reordered.
        QCOMPARE(seen, (std::vector<Change>{{0, 1}, {1, 2}}));
        QCOMPARE(container.read(value), 2);
        QCOMPARE(container.read(tenfold), 20);
        // The derived provider rebuilt once, after both changes.
        QCOMPARE(derived, (std::vector<Change>{{0, 20}}));
    }

    void listenerClosedByAnEarlierListenerIsNotCalled()
    {
        const auto value = StateProvider<int>("value", [](Ref&) { return 0; });
        ProviderContainer container;
        // Declared empty first, because the first listener captures it before the second
        // subscription exists.
        ProviderSubscription second;
        int secondCalls = 0;
        auto first = container.listen(value, [&](const int*, const int&) { second.close(); });
        // Registered second, so it is still open when delivery of the change starts and is closed
        // by the first listener before its turn.
        second = container.listen(value, [&](const int*, const int&) { ++secondCalls; });
        container.read(value.notifier())->setState(1);
        QCOMPARE(secondCalls, 0);
    }

    void failingBuildIsAnErrorNotACrash()
    {
        const auto divisor = StateProvider<int>("divisor", [](Ref&) { return 0; });
        // The divisor is watched before the throw, so the failed build still depends on it and is
        // tried again once it changes.
        const auto quotient = Provider<int>("quotient", [&](Ref& ref) {
            const int d = ref.watch(divisor);
            if (d == 0)
                throw ArgumentError(QStringLiteral("division by zero"));
            return 100 / d;
        });
        const auto label = Provider<QString>("label", [&](Ref& ref) { return QString::number(ref.watch(quotient)); });
        ProviderContainer container;
        QVERIFY_THROWS_EXCEPTION(ArgumentError, container.read(quotient));
        // A dependent of a failing provider fails with the same error.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, container.read(label));

        QStringList errors;
        std::vector<Change> changes;
        // Listening to a provider that is already failing doesn't throw. Later failures go to
        // onError, while values go to the ordinary listener.
        auto subscription = container.listen(quotient, recorder(changes), {.onError = [&](const std::exception_ptr& e) {
            errors << detail::describeError(e);
        }});
        // 100 / 4 = 25, and label recovers together with quotient.
        container.read(divisor.notifier())->setState(4);
        QCOMPARE(container.read(quotient), 25);
        QCOMPARE(container.read(label), QStringLiteral("25"));
        // Coming back from an error there is no previous value.
        QCOMPARE(changes, (std::vector<Change>{{-1, 25}}));

        container.read(divisor.notifier())->setState(0);
        // A single entry: the failure that existed before listening was not reported, only the new
        // one.
        QCOMPARE(errors, QStringList{QStringLiteral("division by zero")});
    }

    void circularDependencyIsAnError()
    {
        // Lets the first provider refer to the second before that one exists. It is dereferenced
        // only when a build runs, so it has to be set before the first read.
        const Provider<int>* second = nullptr;
        const auto first = Provider<int>("first", [&](Ref& ref) { return ref.watch(*second) + 1; });
        const auto secondProvider = Provider<int>("second", [&](Ref& ref) { return ref.watch(first) + 1; });
        second = &secondProvider;
        ProviderContainer container;
        // Building first needs second, which needs first again. The graph detects this and throws
        // instead of recursing without end.
        QVERIFY_THROWS_EXCEPTION(StateError, container.read(first));
    }

    void readInsideBuildDoesNotCreateADependency()
    {
        int builds = 0;
        const auto source = StateProvider<int>("source", [](Ref&) { return 1; });
        const auto snapshot = Provider<int>("snapshot", [&](Ref& ref) {
            ++builds;
            // Unlike watch(), read() takes the current value without subscribing to later ones.
            return ref.read(source);
        });
        ProviderContainer container;
        auto subscription = container.listen(snapshot, [](const int*, const int&) {});
        container.read(source.notifier())->setState(2);
        // The source is 2 by now, but the snapshot keeps the value it saw when it was built.
        QCOMPARE(container.read(snapshot), 1);
        QCOMPARE(builds, 1);
    }

    void invalidateSelfFromALaterCallback()
    {
        int builds = 0;
        std::function<void()> expire;
        const auto session = Provider<int>("session", [&](Ref& ref) {
            // Captures ref by copy, because the callback runs after the build has returned and the
            // build's reference parameter must not be relied on by then.
            expire = [ref] { ref.invalidateSelf(); };
            return ++builds;
        });
        ProviderContainer container;
        std::vector<Change> changes;
        auto subscription = container.listen(session, recorder(changes));
        expire();
        // The listener gets the rebuilt value without a read: the first build gave 1, the second
        // 2.
        QCOMPARE(changes, (std::vector<Change>{{1, 2}}));
    }

    void refListenInsideBuild()
    {
        const auto counter = StateProvider<int>("counter", [](Ref&) { return 0; });
        std::vector<Change> increases;
        const auto watcher = Provider<int>("watcher", [&](Ref& ref) {
            // Registers a side effect on counter from inside the build. It reacts to changes
            // without making watcher's value depend on them.
            ref.listen(counter, [&](const int* previous, const int& next) {
                // previous may be null, so it is checked before the comparison; decreases are
                // filtered out.
                if (previous && next > *previous)
                    increases.emplace_back(*previous, next);
            });
            return 0;
        });
        ProviderContainer container;
        // Nobody listens to watcher, so this read is what runs its build and registers the inner
        // listener.
        container.read(watcher);
        const auto controller = container.read(counter.notifier());
        controller->setState(1);
        controller->setState(0);
        controller->setState(3);
        // The step from 1 to 0 is not recorded, but it was delivered: the next pair starts from 0,
        // not from 1.
        QCOMPARE(increases, (std::vector<Change>{{0, 1}, {0, 3}}));
    }
};

#include "provider_graph_test.moc"
VELORUNE_TEST_CLASS(ProviderGraphTest)
