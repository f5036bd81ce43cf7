/*
 * Sends requests through the shared client and checks what their answers do to the stored session.
 * Each test loads a DioFixture, signs in where the case needs it, prepares a server answer and
 * sends the request. It then reads the stored session, the counts of unauthorized and
 * authenticated reports, and the auth log. A 401 signs out only while the session and endpoint the
 * request went out with are still current; a success counts only for an authenticated request to
 * the configured server.
 */
#include "dio_fixture.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

// What the shared client tells the authentication controller: a session that
// the server rejected is cleared and signs the user out; a successful
// authenticated request confirms the session online.
class DioSessionTest : public QObject {
    Q_OBJECT

private slots:
    void init() { DiagLog::clear(); }

    void confirmedUnauthorizedClearsTheSession()
    {
        DioFixture f;
        f.load();
        f.signIn();
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(401));

        const Outcome outcome = f.get();
        QCOMPARE(outcome.status(), 401);
        QVERIFY(!f.storedSession());
        QCOMPARE(f.unauthorized(), 1);
        QCOMPARE(f.authenticated(), 0);
        // Not a NAS server: no token renewal, no second request.
        QVERIFY(f.refresher->calls.isEmpty());
        QCOMPARE(apiRequests(*f.a).size(), 1);

        QCOMPARE(logLines(QStringLiteral("auth"), QStringLiteral("session_rejected")).size(), 1);
        // The check is logged next to the rejection itself and names the endpoint the request went
        // to, so the log shows why the session was cleared.
        const QStringList check = logLines(QStringLiteral("auth"), QStringLiteral("session_rejected_endpoint_check"));
        QCOMPARE(check.size(), 1);
        QVERIFY(check.first().contains(QStringLiteral("request_endpoint: ") + f.a->baseUrl()));
        QVERIFY(check.first().contains(QStringLiteral("p2p_attached: false, endpoint_matches: true")));
    }

    // A refusal whose body never ends is a refusal all the same: read no
    // further than the start of its body, promptly, with what a refusal
    // does (a 401 of the server signs out; a proxy's 407 does not).
    void aRefusalWithAnEndlessBodyIsStillARefusal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("401") << 401 << true;
        QTest::newRow("407") << 407 << false;
    }

    void aRefusalWithAnEndlessBodyIsStillARefusal()
    {
        QFETCH(int, status);
        QFETCH(bool, signsOut);
        DioFixture f;
        f.load();
        f.signIn();
        f.a->setFault(QStringLiteral("GET"), kApiPath,
                      standin::Fault{.status = status, .contentType = "application/octet-stream", .endless = true});
        QElapsedTimer elapsed;
        elapsed.start();
        const Outcome outcome = f.get();
        QCOMPARE(outcome.status(), status);
        // Two bounds show that the client stops reading by itself: the answer arrives within 5
        // seconds, and the server has written less than 16 MiB of a body that has no end.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(f.a->endlessFaultBytes() < 16 * 1024 * 1024, qPrintable(QString::number(f.a->endlessFaultBytes())));
        // For 401 the stored session is gone and one report was made; for 407 the session stays
        // and the count is 0.
        QCOMPARE(!f.storedSession(), signsOut);
        QCOMPARE(f.unauthorized(), signsOut ? 1 : 0);
    }

    void unauthorizedNotEarnedByTheSessionKeepsIt_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("request skipped authentication") << "skip";
        QTest::newRow("another token stored meanwhile") << "new token";
        QTest::newRow("endpoint no longer active") << "moved";
        QTest::newRow("server switched meanwhile") << "switched";
    }

    // Apart from the skip case, the situations need a change between sending and answer: the 401
    // is held back, the session or address changes, and only then is the outcome read. The late
    // 401 belongs to a state that is no longer current, so it must not touch what is stored now.
    void unauthorizedNotEarnedByTheSessionKeepsIt()
    {
        QFETCH(QString, situation);
        DioFixture f;
        f.load();
        const AuthSession original = f.signIn();

        // Nothing has to change while this request runs, so it gets an immediate 401 and returns
        // before the delayed part.
        if (situation == QLatin1String("skip")) {
            f.a->setFault(QStringLiteral("GET"), kApiPath, answer(401));
            QVariantMap extras{{DioRequestExtras::skipAuthentication, true}};
            QCOMPARE(f.get(kApiPath, extras).status(), 401);
            QCOMPARE(f.storedSession()->token, original.token);
            QCOMPARE(f.unauthorized(), 0);
            return;
        }

        standin::Fault slowRejection = answer(401);
        // One second leaves room to change the session or the address before the 401 arrives.
        slowRejection.delay = std::chrono::milliseconds(1000);
        f.a->setFault(QStringLiteral("GET"), kApiPath, slowRejection);
        auto pending = f.start();
        // Wait until the request has reached the server. A change made earlier could still affect
        // the request itself, and the case would then test a 401 for the new state.
        QTRY_COMPARE_WITH_TIMEOUT(apiRequests(*f.a).size(), 1, 5000);

        QString expectedToken = original.token;
        if (situation == QLatin1String("new token")) {
            expectedToken = QStringLiteral("tok-2");
            // The 401 now answers a request sent before tok-2 was stored, so tok-2 has to survive
            // it.
            f.signIn(expectedToken);
        } else if (situation == QLatin1String("moved")) {
            // Same server (same identity), other endpoint.
            awaitTask(f.controller()->setServerAddressForSwitch(f.b->baseUrl(), f.config().cacheScopeId()));
        } else {
            // No cache scope is passed on here, unlike in the case above, so the new address does
            // not count as the same server.
            awaitTask(f.controller()->setServerAddressForSwitch(f.outsider->baseUrl(), std::nullopt));
        }

        QCOMPARE(DioFixture::finish(pending).status(), 401);
        const auto kept = f.storedSession();
        QVERIFY(kept);
        QCOMPARE(kept->token, expectedToken);
        // A stored token alone would not rule out a clear followed by a new store; the count does.
        QCOMPARE(f.sessions->clears, 0);
        QCOMPARE(f.unauthorized(), 0);
        // The rejection is logged once even though it has no effect on the session.
        QCOMPARE(logLines(QStringLiteral("auth"), QStringLiteral("session_rejected")).size(), 1);
    }

    void successConfirmsTheSession_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("skipAuthentication");
        QTest::addColumn<bool>("elsewhere");
        // How many confirmations one successful request adds: 1 for an authenticated one,
        // otherwise 0.
        QTest::addColumn<int>("generation");

        QTest::newRow("authenticated") << true << false << false << 1;
        QTest::newRow("skip_authentication") << true << true << false << 0;
        QTest::newRow("signed out") << false << false << false << 0;
        QTest::newRow("other origin") << true << false << true << 0;
    }

    void successConfirmsTheSession()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, skipAuthentication);
        QFETCH(bool, elsewhere);
        QFETCH(int, generation);

        DioFixture f;
        f.load();
        if (signedIn)
            f.signIn();
        QVariantMap extras;
        if (skipAuthentication)
            extras.insert(DioRequestExtras::skipAuthentication, true);
        const QString path = elsewhere ? f.outsider->baseUrl() + kApiPath : kApiPath;

        QCOMPARE(f.get(path, extras).status(), 200);
        QCOMPARE(f.authenticated(), generation);
        QCOMPARE(f.get(path, extras).status(), 200);
        // Each success confirms anew, not just the first: with generation 1 the count goes from 1
        // to 2, with generation 0 it stays 0.
        QCOMPARE(f.authenticated(), 2 * generation);
        QCOMPARE(f.unauthorized(), 0);
    }
};

#include "dio_session_test.moc"
VELORUNE_TEST_CLASS(DioSessionTest)
