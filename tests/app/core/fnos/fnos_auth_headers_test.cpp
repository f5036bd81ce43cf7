/*
 * Checks how requests to the relay are signed and where they are sent. The form of
 * generateAuthHeaders with explicit time, nonce and settings is compared with fixed results; the
 * short form is then checked against it, by reading time and nonce back out of its header. The
 * short form depends on settings shared by the whole process, which the tests install through
 * scoped objects and which must be back to the default afterwards. The remaining tests cover the
 * query body, when settings suffice for signing, and the query origins.
 */
#include "core/network/nas/fnos_connect_resolver.h"
#include "fnos_test_support.h"
#include "support/test_registry.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;

using HeaderList = QList<QPair<QString, QString>>;


class FnosAuthHeadersTest : public QObject {
    Q_OBJECT

private slots:
    // Expected values computed separately from the texts the relay signs.
    void signsWithFixedInputs_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<qint64>("timestamp");
        QTest::addColumn<int>("nonce");
        QTest::addColumn<HeaderList>("expected");

        QTest::newRow("ascii id")
            << "mynas" << qint64(1700000000123) << 123456
            << HeaderList{{"Content-Type", "application/json"},
                          {"fn-sign", "790a11278f063dc6fe83359f53cf2a1739024a67ff08119483078ac9323b401d"},
                          {"authx", "nonce=123456&timestamp=1700000000123&sign=02d4917f7b23e023312846fb683df49a"}};
        // The accented letter takes two bytes in UTF-8, so signing in another encoding gives other
        // values. A timestamp of 0 must be written as 0 and not be taken for a missing one.
        QTest::newRow("UTF-8 id, smallest nonce, epoch")
            << QStringLiteral("nas-\u00e9") << qint64(0) << 100000
            << HeaderList{{"Content-Type", "application/json"},
                          {"fn-sign", "d41a89b0b4ebb4764a80de15e202eb8b05b9b9f35ea4b3cc6fd20b5f49935c69"},
                          {"authx", "nonce=100000&timestamp=0&sign=a34428cca25fad41f564e0ba88b0b0b8"}};
    }

    void signsWithFixedInputs()
    {
        QFETCH(QString, identifier);
        QFETCH(qint64, timestamp);
        QFETCH(int, nonce);
        QFETCH(HeaderList, expected);
        const HttpHeaders headers =
            FnosConnectResolver::generateAuthHeaders(identifier, timestamp, nonce, fnosTestSettings());
        // The lists are compared in order, so the sequence of the three headers counts as well as
        // their values.
        QCOMPARE(headers.fields(), expected);
    }

    void bodyIsCompactJson()
    {
        QCOMPARE(FnosConnectResolver::queryBody(QStringLiteral("mynas")), QByteArray(R"({"fnId":"mynas"})"));
        // A quote inside the id has to be escaped; pasted in as it is, it would end the JSON
        // string early.
        QCOMPARE(FnosConnectResolver::queryBody(QStringLiteral("a\"b")), QByteArray("{\"fnId\":\"a\\\"b\"}"));
    }

    // The one-argument form signs with the current settings, now, and a
    // six-digit nonce.
    void signsWithCurrentSettingsAndTime()
    {
        const ScopedFnosRelaySettings settings(fnosTestSettings());
        // Anchored so that the whole header must match; extra text before or after it fails the
        // test.
        static const QRegularExpression authx(QRegularExpression::anchoredPattern(
            QStringLiteral("nonce=([0-9]+)&timestamp=([0-9]+)&sign=[0-9a-f]{32}")));
        // The nonce can differ from call to call, so one round would say little about its range.
        for (int i = 0; i < 50; ++i) {
            // Clock readings on both sides of the call enclose the moment of signing, so the
            // timestamp can be checked without a fixed clock.
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            const HttpHeaders headers = FnosConnectResolver::generateAuthHeaders(QStringLiteral("mynas"));
            const qint64 after = QDateTime::currentMSecsSinceEpoch();

            const auto match = authx.match(headers.value(QStringLiteral("authx")));
            QVERIFY2(match.hasMatch(), qPrintable(headers.value(QStringLiteral("authx"))));
            const int nonce = match.captured(1).toInt();
            const qint64 timestamp = match.captured(2).toLongLong();
            QVERIFY(nonce >= 100000 && nonce <= 999999);
            QVERIFY(timestamp >= before && timestamp <= after);
            // Signing again with the nonce and time read from the header must give equal headers.
            // This ties the short form to the fixed results above, fn-sign included.
            QCOMPARE(headers, FnosConnectResolver::generateAuthHeaders(QStringLiteral("mynas"), timestamp, nonce,
                                                                       fnosTestSettings()));
        }
    }

    void settingsCanSignOnlyWhenComplete_data()
    {
        QTest::addColumn<FnosRelaySettings>("settings");
        QTest::addColumn<bool>("expected");

        const FnosRelaySettings full = fnosTestSettings();
        QTest::newRow("complete") << full << true;
        QTest::newRow("nothing set") << FnosRelaySettings{} << false;
        // Each of the following rows copies the complete settings and clears one text, so a
        // failing row names the text that is not checked.
        auto noPrefix = full;
        noPrefix.signPrefix.clear();
        QTest::newRow("no sign prefix") << noPrefix << false;
        auto noSuffix = full;
        noSuffix.signSuffix.clear();
        QTest::newRow("no sign suffix") << noSuffix << false;
        auto noKeyOne = full;
        noKeyOne.keyOne.clear();
        QTest::newRow("no key one") << noKeyOne << false;
        auto noKeyTwo = full;
        noKeyTwo.keyTwo.clear();
        QTest::newRow("no key two") << noKeyTwo << false;
    }

    void settingsCanSignOnlyWhenComplete()
    {
        QFETCH(FnosRelaySettings, settings);
        QFETCH(bool, expected);
        QCOMPARE(settings.canSign(), expected);
    }

    void queryOriginsDefaultToTheRelayDomains()
    {
        const ScopedServerDefaults defaults(fnosTestDefaults());
        QCOMPARE(FnosRelaySettings{}.effectiveQueryOrigins(),
                 (QStringList{"https://relay-primary.test", "https://relay-secondary.test"}));
        const QStringList injected{QStringLiteral("http://127.0.0.1:1")};
        // Given origins replace the relay domains; they are not added to them.
        QCOMPARE(fnosTestSettings(injected).effectiveQueryOrigins(), injected);

        const ScopedServerDefaults onlySecondary(
            ServerDefaults{.primaryRelayDomain = {}, .secondaryRelayDomain = kSecondaryRelay, .defaultServerUrl = {}});
        QCOMPARE(FnosRelaySettings{}.effectiveQueryOrigins(), QStringList{"https://relay-secondary.test"});
    }

    void scopedSettingsRestoreThePrevious()
    {
        // Holds only if no earlier test has left settings installed, so other tests have to use
        // the scoped form too.
        QCOMPARE(FnosRelaySettings::current(), FnosRelaySettings{});
        {
            const ScopedFnosRelaySettings settings(fnosTestSettings());
            QCOMPARE(FnosRelaySettings::current(), fnosTestSettings());
        }
        QCOMPARE(FnosRelaySettings::current(), FnosRelaySettings{});
    }
};

#include "fnos_auth_headers_test.moc"
VELORUNE_TEST_CLASS(FnosAuthHeadersTest)
