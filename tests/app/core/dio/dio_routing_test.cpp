#include "dio_fixture.h"
#include "support/test_registry.h"

#include <QObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

// Where the shared client sends requests, and its life.
class DioRoutingTest : public QObject {
    Q_OBJECT

private slots:
    void init() { DiagLog::clear(); }

    void relativePathsFollowTheActiveEndpoint()
    {
        DioFixture f;
        // Created while the configuration is still loading: the fallback base URL.
        f.health->hold();
        const auto client = f.dio();
        QCOMPARE(client->options().baseUrl, QStringLiteral("http://127.0.0.1:8080"));
        QCOMPARE(client->options().connectTimeout, std::chrono::milliseconds(8000));
        QCOMPARE(client->options().receiveTimeout, std::chrono::milliseconds(15000));
        f.health->release();
        f.load();

        QCOMPARE(f.get().status(), 200);
        QCOMPARE(apiRequests(*f.a).size(), 1);
        QVERIFY(!apiRequests(*f.a).first().outsidePrefix);

        // The configuration moves; the same client follows it.
        awaitTask(f.controller()->setServerAddressForSwitch(f.b->baseUrl(), std::nullopt));
        QCOMPARE(f.get().status(), 200);
        // The same object as before the switch: code that keeps the client need not fetch it again
        // to reach the new address.
        QCOMPARE(f.dio(), client);
        QCOMPARE(apiRequests(*f.b).size(), 1);
        // Counts add up over the test, so a second request to the old address would show here as
        // 2.
        QCOMPARE(apiRequests(*f.a).size(), 1);
    }

    void clientCreatedAfterLoadStartsOnTheActiveEndpoint()
    {
        DioFixture f;
        f.load();
        QCOMPARE(f.dio()->options().baseUrl, f.a->baseUrl());
    }

    void absoluteUrlKeepsItsOrigin()
    {
        DioFixture f;
        f.load();
        QCOMPARE(f.get(f.outsider->baseUrl() + kApiPath).status(), 200);
        QCOMPARE(apiRequests(*f.outsider).size(), 1);
        QVERIFY(apiRequests(*f.a).isEmpty());
    }

    void disposingTheProviderCancelsRequestsInFlight()
    {
        DioFixture f;
        f.load();
        standin::Fault slow;
        slow.delay = std::chrono::milliseconds(5000);
        f.a->setFault(QStringLiteral("GET"), kApiPath, slow);

        // Taken before the disposal, so that its closed state can be read afterwards.
        const auto client = f.dio();
        auto pending = f.start();
        // The server must have recorded the request first; otherwise the disposal could hit one
        // that was never sent.
        QTRY_COMPARE_WITH_TIMEOUT(apiRequests(*f.a).size(), 1, 5000);
        f.container.dispose();

        QVERIFY(client->isClosed());
        const Outcome outcome = DioFixture::finish(pending);
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.failure->kind(), HttpFailureKind::cancel);
        // A cancelled request never fails over.
        QVERIFY(apiRequests(*f.b).isEmpty());
    }
};

#include "dio_routing_test.moc"
VELORUNE_TEST_CLASS(DioRoutingTest)
