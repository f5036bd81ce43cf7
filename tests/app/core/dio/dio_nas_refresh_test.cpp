/*
 * Lets a server answer 401 and checks what the renewal of the NAS token makes of it. The 401 leads
 * to one forced call of the FakeRefresher; if that answers true the request is sent again and the
 * second answer counts, if false the first 401 stands. A 401 that stands clears the stored session
 * and raises the unauthorized counter by one, while a different final answer leaves both alone.
 * The cases tell these paths apart by the refresher's calls, the requests recorded and the session
 * left in the store.
 */
#include "dio_fixture.h"
#include "support/test_registry.h"

#include <QObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

// A 401 from a NAS server: the NAS token is renewed (forced) and the request
// re-sent once before the session is judged.
class DioNasRefreshTest : public QObject {
    Q_OBJECT

private slots:
    void init() { DiagLog::clear(); }

    // The renewed token goes with the re-send over https only.
    void renewedTokenIsResentOnce_data()
    {
        QTest::addColumn<bool>("relayMode");
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("firstCookie");
        QTest::addColumn<QString>("resentCookie");
        QTest::addColumn<QString>("resentHeader");

        // In relay mode over https the token travels from the start, so both cookies carry one:
        // nas-1 first, nas-2 after the renewal.
        QTest::newRow("relay, https") << true << true << "mode=relay; fnos-token=nas-1; token=nas-1"
                                      << "mode=relay; fnos-token=nas-2; token=nas-2" << "nas-2";
        // Outside relay mode the first request carries no NAS cookie although nas-1 is stored; the
        // token is added only for the re-send.
        QTest::newRow("direct, https") << false << true << "" << "fnos-token=nas-2; token=nas-2" << "nas-2";
        // Plain http keeps the relay marker but never the token, neither in the cookie nor in the
        // header, even after a renewal.
        QTest::newRow("relay, http") << true << false << "mode=relay" << "mode=relay" << "";
        QTest::newRow("direct, http") << false << false << "" << "" << "";
    }

    void renewedTokenIsResentOnce()
    {
        QFETCH(bool, relayMode);
        QFETCH(bool, https);
        QFETCH(QString, firstCookie);
        QFETCH(QString, resentCookie);
        QFETCH(QString, resentHeader);

        // Declared before the fixture and so destroyed after it: the certificate stays trusted as
        // long as the client exists.
        TlsRecordingServer tls;
        if (https) {
            const QString problem = tls.start();
            if (problem == QLatin1String("no TLS backend"))
                QSKIP("no TLS backend");
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        // The address of the https server contains its port, so start() has to come first. Storing
        // it as the external address makes that server part of the configuration instead of an
        // unknown host.
        DioFixture f({.relayMode = relayMode,
                      .fnosToken = QStringLiteral("nas-1"),
                      .externalUrl = https ? std::optional(tls.baseUrl()) : std::nullopt});
        f.load();
        f.signIn();
        f.refresher->answer = true;
        f.refresher->renewTo = QStringLiteral("nas-2");
        // Both servers are set to reject exactly one request, but only the one the row addresses
        // is asked. In the http rows the status queued below is never used.
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(401, 1));
        tls.answerNext(401);

        // A is the active endpoint and speaks http, so the https rows have to name their server in
        // full.
        const Outcome outcome = f.get(https ? tls.baseUrl() + kApiPath : kApiPath);
        QCOMPARE(outcome.status(), 200);
        // Checks two things at once: a single refresh took place, and it was forced.
        QCOMPARE(f.refresher->calls, QList<bool>{true});

        QList<QHash<QString, QString>> seen;
        if (https) {
            for (const auto& headers : tls.requests()) {
                // Brings both kinds of record into one shape. A header that was not sent becomes
                // an empty string, which is what the rows expect for it.
                seen.append({{QStringLiteral("cookie"), QString::fromUtf8(headers.value("cookie"))},
                             {QStringLiteral("x-fnos-token"), QString::fromUtf8(headers.value("x-fnos-token"))},
                             {QStringLiteral("authorization"), QString::fromUtf8(headers.value("authorization"))}});
            }
        } else {
            for (const standin::RecordedRequest& request : apiRequests(*f.a)) {
                seen.append({{QStringLiteral("cookie"), request.header(QStringLiteral("cookie"))},
                             {QStringLiteral("x-fnos-token"), request.header(QStringLiteral("x-fnos-token"))},
                             {QStringLiteral("authorization"), request.header(QStringLiteral("authorization"))}});
            }
        }
        // Has to hold before at(0) and at(1) are read, and shows that there was one re-send and no
        // more.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).value(QStringLiteral("cookie")), firstCookie);
        QCOMPARE(seen.at(1).value(QStringLiteral("cookie")), resentCookie);
        QCOMPARE(seen.at(1).value(QStringLiteral("x-fnos-token")), resentHeader);
        QCOMPARE(seen.at(1).value(QStringLiteral("authorization")), QStringLiteral("Bearer tok-1"));

        QVERIFY(f.storedSession());
        // The first 401 was made good by the re-send, so it does not count as a rejection; only
        // the successful second attempt counts as authenticated.
        QCOMPARE(f.unauthorized(), 0);
        QCOMPARE(f.authenticated(), 1);
        QVERIFY(logLines(QStringLiteral("auth"), QStringLiteral("session_rejected")).isEmpty());
    }

    void failedRenewalClearsTheSession()
    {
        DioFixture f({.relayMode = true, .fnosToken = QStringLiteral("nas-1")});
        f.load();
        f.signIn();
        f.refresher->answer = false;
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(401));

        QCOMPARE(f.get().status(), 401);
        QCOMPARE(f.refresher->calls, QList<bool>{true});
        // Without a renewal there is nothing new to send, so the first 401 is final and A sees a
        // single request.
        QCOMPARE(apiRequests(*f.a).size(), 1);
        QVERIFY(!f.storedSession());
        QCOMPARE(f.unauthorized(), 1);
    }

    void secondUnauthorizedClearsTheSessionOnce()
    {
        DioFixture f({.relayMode = true, .fnosToken = QStringLiteral("nas-1")});
        f.load();
        f.signIn();
        f.refresher->answer = true;
        f.refresher->renewTo = QStringLiteral("nas-2");
        // No limit on the number of answers, unlike the single 401 above, so the re-send with the
        // new token is rejected as well.
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(401));

        const Outcome outcome = f.get();
        QCOMPARE(outcome.status(), 401);
        QCOMPARE(f.refresher->calls, QList<bool>{true});
        QCOMPARE(apiRequests(*f.a).size(), 2);
        QVERIFY(!f.storedSession());
        // Two 401 answers, but the first only leads to the renewal; the session is judged once, on
        // the second.
        QCOMPARE(f.sessions->clears, 1);
        QCOMPARE(f.unauthorized(), 1);
        // Clearing the session leaves the renewed NAS token in the configuration.
        QVERIFY(f.config().fnosToken == QStringLiteral("nas-2"));
    }

    void otherFailureOfTheResendIsPassedOn()
    {
        DioFixture f({.relayMode = true, .fnosToken = QStringLiteral("nas-1")});
        f.load();
        f.signIn();
        f.refresher->answer = true;
        // Replaces A's answer between the two attempts: the first gets 401, the re-send 404.
        // renewTo stays unset, so the re-send depends only on the refresher answering true.
        f.refresher->onRefresh = [&f] { f.a->setFault(QStringLiteral("GET"), kApiPath, answer(404)); };
        f.a->setFault(QStringLiteral("GET"), kApiPath, answer(401));

        QCOMPARE(f.get().status(), 404);
        QCOMPARE(apiRequests(*f.a).size(), 2);
        // The 404 says nothing against the session, so the 401 before it no longer counts and the
        // user stays signed in.
        QVERIFY(f.storedSession());
        QCOMPARE(f.unauthorized(), 0);
        QVERIFY(logLines(QStringLiteral("auth"), QStringLiteral("session_rejected")).isEmpty());
    }
};

#include "dio_nas_refresh_test.moc"
VELORUNE_TEST_CLASS(DioNasRefreshTest)
