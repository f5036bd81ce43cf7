// Moving between endpoints after start-up: the single-flight failover and the
// re-probe, and how both yield to a configuration set meanwhile.

#include "config_controller_fixture.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using Keys = velorune::ServerConfigKeys;
using standin::Fault;

namespace {

// Four endpoints of one NAS. The two relay URLs combine the id "mynas" with the primary and the
// secondary relay domain of testServerDefaults(), so a controller that knows the id can build both
// without having them stored.
const QString kFailoverLan = QStringLiteral("http://192.168.1.5:8080");
const QString kFailoverPublic = QStringLiteral("https://music.example.com");
const QString kFailoverRelayOne = QStringLiteral("https://mynas.relay-one.test/app/velorune");
const QString kFailoverRelayTwo = QStringLiteral("https://mynas.relay-two.test/app/velorune");

// Runs a task to its end in the background; `done` tells when.
template<class T>
struct Pending {
    // Set last, after `value`, so a test that sees it true can read the result. If the task
    // throws, it stays false and the waiting test runs into its time-out.
    bool done = false;
    std::optional<T> value;
};

// Task and result holder are taken by value so that they live in the coroutine itself; references
// would dangle once start() has returned.
template<class T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending)
{
    pending->value = co_await task;
    pending->done = true;
}

// Begins a task without waiting for it, which lets a test act while the task is suspended. QCoro
// tasks start at once, so the code up to the first suspension has already run when this returns.
template<class T>
std::shared_ptr<Pending<T>> start(QCoro::Task<T> task)
{
    auto pending = std::make_shared<Pending<T>>();
    // The returned task is dropped on purpose: the coroutine carries on from the event loop, and
    // its result arrives through the shared `pending`.
    collect(std::move(task), pending);
    return pending;
}

} // namespace

// Covers the two ways to change endpoint within one server. Failover starts from an endpoint
// reported as failed and leaves it out of the probe; its result tells whether the active endpoint
// is now a different one. Refresh asks all endpoints, the active one included, and its result
// tells whether it moved. The overlap tests use start(), since waiting for a held probe directly
// would never end.
class ServerConfigFailoverTest : public QObject {
    Q_OBJECT

private slots:
    void init() { DiagLog::clear(); }

    void concurrentFailoversShareOneProbe()
    {
        const auto first = startServer();
        const auto second = startServer(QStringLiteral("/app/velorune"));
        // Late at start-up, so the load stays on the first endpoint.
        second->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), Fault{.delay = std::chrono::milliseconds(300)});
        ControllerFixture f({{Keys::activeBaseUrl, first->baseUrl()},
                             {Keys::internalBaseUrl, first->baseUrl()},
                             {Keys::externalBaseUrl, second->baseUrl()}});
        QCOMPARE(f.loaded().baseUrl, first->baseUrl());
        // The start-up's probe of the second endpoint runs on after the first one
        // won; a loaded machine can deliver it after the count below has begun.
        // Its delay is left to run out: cut short, the client sends it again.
        QTRY_COMPARE_WITH_TIMEOUT(healthChecks(*second), 1, 5000);
        // Makes the active endpoint really fail. The requests are cleared next, so the count below
        // covers the failover's probe and not the start-up's.
        first->stop();
        second->clearRequests();

        const auto controller = f.controller();
        // The first call is suspended in its probe when the second arrives, so the second must
        // join it. Two separate probes would show up as two health checks on the second server.
        const auto a = start(controller->failoverActiveEndpoint(first->baseUrl()));
        const auto b = start(controller->failoverActiveEndpoint(std::nullopt)); // none: the active endpoint
        QTRY_VERIFY_WITH_TIMEOUT(a->done && b->done, 5000);

        QCOMPARE(a->value, std::optional(true));
        QCOMPARE(b->value, std::optional(true));
        QCOMPARE(healthChecks(*second), 1);
        QCOMPARE(f.published().baseUrl, second->baseUrl());
        QCOMPARE(f.stored(Keys::baseUrl), second->baseUrl());
        QCOMPARE(f.stored(Keys::activeBaseUrl), second->baseUrl());

        // The failed endpoint is no longer active: true at once, nothing probed.
        auto again = controller->failoverActiveEndpoint(first->baseUrl() + QStringLiteral("/"));
        QCOMPARE(awaitTask(again), true);
        QCOMPARE(healthChecks(*second), 1);
    }

    // The probe is shared only while it is running. A finished result must not be reused, or the
    // second failover would return the public endpoint that has just failed.
    void aLaterFailoverProbesAgain()
    {
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{kFailoverLan});
        ControllerFixture f({{Keys::internalBaseUrl, kFailoverLan}, {Keys::externalBaseUrl, kFailoverPublic}}, validator);
        f.loaded();
        validator->healthy = {kFailoverPublic};
        validator->calls.clear();

        auto moving = f.controller()->failoverActiveEndpoint(kFailoverLan);
        QCOMPARE(awaitTask(moving), true);
        validator->healthy = {kFailoverLan};
        auto back = f.controller()->failoverActiveEndpoint(kFailoverPublic);
        QCOMPARE(awaitTask(back), true);
        // One entry per failover, as each leaves out the endpoint reported as failed: first the
        // public one is asked, then the LAN one.
        QCOMPARE(validator->calls, (QStringList{kFailoverPublic, kFailoverLan}));
        QCOMPARE(f.published().baseUrl, kFailoverLan);
    }

    void failoverTakesTheRelayModeOfTheNewEndpoint_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("storedRelay");
        QTest::addColumn<QString>("winner");
        QTest::addColumn<bool>("relay");

        // The winner is on the secondary relay domain and is not among the stored addresses, so it
        // can be reached only if failover builds relay URLs from the stored NAS id.
        QTest::newRow("LAN to relay") << kFailoverLan << false << kFailoverRelayTwo << true;
        QTest::newRow("relay to LAN") << kFailoverRelayOne << true << kFailoverLan << false;
    }

    // Relay mode must be worked out again from the new endpoint. Carried over, it would be wrong
    // in both rows, as each crosses between LAN and relay.
    void failoverTakesTheRelayModeOfTheNewEndpoint()
    {
        QFETCH(QString, active);
        QFETCH(bool, storedRelay);
        QFETCH(QString, winner);
        QFETCH(bool, relay);

        const auto validator = std::make_shared<ScriptedValidator>(QStringList{active});
        ControllerFixture f({{Keys::activeBaseUrl, active},
                             {Keys::internalBaseUrl, kFailoverLan},
                             {Keys::fnosId, QStringLiteral("mynas")},
                             {Keys::isRelayMode, storedRelay}},
                            validator);
        QCOMPARE(f.loaded().isRelayMode, storedRelay);
        // Replaces the list, so the endpoint that was active no longer passes its check.
        validator->healthy = {winner};

        auto moving = f.controller()->failoverActiveEndpoint(active);
        QCOMPARE(awaitTask(moving), true);
        QCOMPARE(f.published().baseUrl, winner);
        QCOMPARE(f.published().isRelayMode, relay);
        QCOMPARE(f.preferences->getBool(Keys::isRelayMode), std::optional(relay));
        QCOMPARE(f.published().connectionMode(), relay ? FnosConnectionMode::relay : FnosConnectionMode::lan);
    }

    // When no other endpoint answers, failover reports false and stays where it is. The endpoint
    // may recover, and a configuration without an address would be of no use.
    void failoverWithoutAWinnerKeepsTheEndpoint()
    {
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{kFailoverLan});
        ControllerFixture f({{Keys::internalBaseUrl, kFailoverLan}, {Keys::externalBaseUrl, kFailoverPublic}}, validator);
        f.loaded();
        validator->healthy.clear();
        validator->calls.clear();
        const QStringList keysBefore = f.preferences->persistedKeys();

        auto moving = f.controller()->failoverActiveEndpoint(kFailoverLan);
        QCOMPARE(awaitTask(moving), false);
        QCOMPARE(validator->calls, QStringList{kFailoverPublic}); // the failed endpoint is not asked again
        QCOMPARE(f.published().baseUrl, kFailoverLan);
        QCOMPARE(f.preferences->persistedKeys(), keysBefore);
    }

    // A probe that finishes late must not overwrite a server chosen while it ran. The controller
    // has to compare the configuration again after the probe before it applies the winner.
    void failoverYieldsToAServerSetMeanwhile()
    {
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{kFailoverLan});
        ControllerFixture f({{Keys::internalBaseUrl, kFailoverLan}, {Keys::externalBaseUrl, kFailoverPublic}}, validator);
        f.loaded();
        validator->healthy = {kFailoverPublic};
        validator->hold();

        const auto controller = f.controller();
        const auto moving = start(controller->failoverActiveEndpoint(kFailoverLan));
        // The switch makes no health check, so it completes although the validator is still held.
        auto switching = controller->setServerAddressForSwitch(QStringLiteral("http://10.0.0.9"), std::nullopt);
        awaitTask(switching);
        validator->release();
        QTRY_VERIFY_WITH_TIMEOUT(moving->done, 5000);

        // The user's choice stands; it is not the failed endpoint, so: moved.
        QCOMPARE(moving->value, std::optional(true));
        QCOMPARE(f.published().baseUrl, QStringLiteral("http://10.0.0.9"));
        QCOMPARE(f.stored(Keys::activeBaseUrl), QStringLiteral("http://10.0.0.9"));
    }

    // Without a loaded configuration there are no endpoints to choose from, so both calls answer
    // false at once. They do not wait for the load as updateFnosToken() does; here that wait would
    // never end, as the release comes after them.
    void failoverNeedsALoadedConfiguration()
    {
        const auto validator = std::make_shared<ScriptedValidator>();
        validator->hold();
        ControllerFixture f({{Keys::internalBaseUrl, kFailoverLan}}, validator);
        const auto controller = f.controller();
        auto moving = controller->failoverActiveEndpoint(kFailoverLan);
        QCOMPARE(awaitTask(moving), false);
        auto refreshing = controller->refreshActiveEndpoint();
        QCOMPARE(awaitTask(refreshing), false);
        validator->release();
    }

    // --- re-probe -------------------------------------------------------------------

    void refreshMovesToTheFirstEndpointThatAnswers()
    {
        const auto first = startServer();
        const auto second = startServer(QStringLiteral("/app/velorune"));
        // The second endpoint answers late until told otherwise.
        second->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), Fault{.delay = std::chrono::milliseconds(300)});
        ControllerFixture f({{Keys::activeBaseUrl, first->baseUrl()},
                             {Keys::internalBaseUrl, first->baseUrl()},
                             {Keys::externalBaseUrl, second->baseUrl()}});
        QCOMPARE(f.loaded().baseUrl, first->baseUrl());

        // The first endpoint still answers well ahead of the delayed second one, so the refresh
        // finds the same winner and reports no move.
        auto unchanged = f.controller()->refreshActiveEndpoint();
        QCOMPARE(awaitTask(unchanged), false);
        QCOMPARE(f.published().baseUrl, first->baseUrl());

        // The roles are swapped: the second endpoint answers without delay and the first replies
        // 503. An HTTP reply alone is not enough to win; its status counts.
        second->clearFaults();
        first->setFault(QStringLiteral("GET"), QStringLiteral("/healthz"), Fault{.status = 503});
        auto moving = f.controller()->refreshActiveEndpoint();
        QCOMPARE(awaitTask(moving), true);
        QCOMPARE(f.published().baseUrl, second->baseUrl());
        QCOMPARE(f.stored(Keys::activeBaseUrl), second->baseUrl());
        QCOMPARE(f.stored(Keys::baseUrl), second->baseUrl());
    }

    // The same race as in failoverYieldsToAServerSetMeanwhile, with the opposite result: refresh
    // reports whether it moved the endpoint itself, and the switch did that here, so the value is
    // false.
    void refreshYieldsToAServerSetMeanwhile()
    {
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{kFailoverLan});
        ControllerFixture f({{Keys::internalBaseUrl, kFailoverLan}, {Keys::externalBaseUrl, kFailoverPublic}}, validator);
        f.loaded();
        validator->healthy = {kFailoverPublic};
        validator->hold();

        const auto controller = f.controller();
        const auto refreshing = start(controller->refreshActiveEndpoint());
        auto switching = controller->setServerAddressForSwitch(QStringLiteral("http://10.0.0.9"), std::nullopt);
        awaitTask(switching);
        validator->release();
        QTRY_VERIFY_WITH_TIMEOUT(refreshing->done, 5000);

        QCOMPARE(refreshing->value, std::optional(false));
        QCOMPARE(f.published().baseUrl, QStringLiteral("http://10.0.0.9"));
    }

    // A refresh that gets no answer, as when the device is offline, keeps the active endpoint.
    void refreshWithoutAnswerChangesNothing()
    {
        const auto validator = std::make_shared<ScriptedValidator>(QStringList{kFailoverLan});
        ControllerFixture f({{Keys::internalBaseUrl, kFailoverLan}, {Keys::externalBaseUrl, kFailoverPublic}}, validator);
        f.loaded();
        validator->healthy.clear();
        validator->calls.clear();
        auto refreshing = f.controller()->refreshActiveEndpoint();
        QCOMPARE(awaitTask(refreshing), false);
        // The active endpoint is asked first and then the others, whereas a failover from the same
        // state asks the public endpoint alone.
        QCOMPARE(validator->calls, (QStringList{kFailoverLan, kFailoverPublic}));
        QCOMPARE(f.published().baseUrl, kFailoverLan);
    }
};

#include "server_config_failover_test.moc"
VELORUNE_TEST_CLASS(ServerConfigFailoverTest)
