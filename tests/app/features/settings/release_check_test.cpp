// The release check: how versions compare with this build, how the answer is
// read (only a page on the configured release site may be opened), and the
// check itself against the stand-in's release endpoint on 127.0.0.1: its
// headers, no session or cookie, failures, a slow answer, no address.

#include "core/util/errors.h"
#include "features/settings/data/release_check.h"
#include "features/settings/domain/velorune_release.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

const QUrl kReleaseSite(QStringLiteral("https://releases.example/velorune/latest"));

// Text that does not parse, or whose top level is no object, ends up as an empty object here, so
// the reader under test gets an object whatever the row holds.
QJsonValue releaseAnswer(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class ReleaseCheckTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;

    // The page address shares the server's origin, so an html_url on that origin counts as lying
    // on the release site. The two seconds leave room for a normal local answer; the failure test
    // shortens them.
    ReleaseCheckSettings standinSettings() const
    {
        return ReleaseCheckSettings{
            .apiUrl = m_server->origin() + QString::fromLatin1(standin::latestReleasePath),
            .pageUrl = QUrl(m_server->origin() + QStringLiteral("/velorune/releases/latest")),
            .timeout = 2000ms,
        };
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<standin::StandinServer>();
        // QVERIFY makes init() fail when the server does not start, and Qt Test then skips the
        // test function instead of running it without a server.
        QVERIFY(m_server->start());
    }

    void cleanup() { m_server.reset(); }

    void versionsCompareWithThisBuild_data()
    {
        // The expected number tells where the given version stands against this build, which these
        // rows take to be 0.2.8: 1 is newer, 0 the same, -1 older.
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("expected");

        // A leading v in either case, outer blanks and whatever follows a plus or a hyphen do not
        // count, so 0.2.8-rc1 is equal to 0.2.8 and not older.
        for (const char* same : {"0.2.8", "v0.2.8", "V0.2.8", "0.2.8+151", "0.2.8-rc1", "0.2.8-beta.2", " 0.2.8 "})
            QTest::newRow(same) << QString::fromLatin1(same) << 0;
        for (const char* newer : {"0.2.9", "v0.3.0-beta.1", "0.2.8.1", "0.2.10", "1.0", "1"})
            QTest::newRow(newer) << QString::fromLatin1(newer) << 1;
        // A short version can be older, as 0.2 is against 0.2.8. Texts that do not begin with a
        // number, and the empty text, also give -1, so such a tag is not offered as an update.
        for (const char* older : {"0.2.7", "0.2", "0.1.99", "release-1.0", ".1.0", ""})
            QTest::newRow(older) << QString::fromLatin1(older) << -1;
    }

    void versionsCompareWithThisBuild()
    {
        QFETCH(QString, version);
        QFETCH(int, expected);
        QCOMPARE(compareVersions(version), expected);
    }

    void aVersionPartTooLargeFails()
    {
        // Twenty digits exceed even an unsigned 64-bit number, whose largest value has twenty
        // digits but starts with 18. The part must raise RangeError rather than wrap round to some
        // smaller version.
        QVERIFY_THROWS_EXCEPTION(RangeError, compareVersions(QStringLiteral("99999999999999999999.1")));
    }

    void theAnswerGivesTheTrimmedVersionAndASafePage_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("page");

        // Rows that expect this value check the fallback: when html_url is missing or refused, the
        // release still reads well and its page is the configured one.
        const QString site = kReleaseSite.toString();
        QTest::newRow("its page on the release site")
            << QByteArray("{\"tag_name\": \"v0.3.0\", \"html_url\": \"https://releases.example/velorune/tag/v0.3.0\"}")
            << "0.3.0" << "https://releases.example/velorune/tag/v0.3.0";
        QTest::newRow("blanks and a capital V") << QByteArray("{\"tag_name\": \"  V0.2.9  \"}") << "0.2.9" << site;
        QTest::newRow("no html_url") << QByteArray("{\"tag_name\": \"0.2.9\"}") << "0.2.9" << site;
        QTest::newRow("another host")
            << QByteArray("{\"tag_name\": \"0.2.9\", \"html_url\": \"https://elsewhere.example/x.exe\"}") << "0.2.9" << site;
        QTest::newRow("a file address")
            << QByteArray("{\"tag_name\": \"0.2.9\", \"html_url\": \"file:///home/user/x.desktop\"}") << "0.2.9" << site;
        // The host matches here and in the next row, so only the scheme can cause the refusal. A
        // comparison of hosts alone would let both through.
        QTest::newRow("a custom scheme on the same host")
            << QByteArray("{\"tag_name\": \"0.2.9\", \"html_url\": \"myapp://releases.example/run\"}") << "0.2.9" << site;
        QTest::newRow("plain http of the same host")
            << QByteArray("{\"tag_name\": \"0.2.9\", \"html_url\": \"http://releases.example/velorune\"}") << "0.2.9" << site;
        QTest::newRow("html_url that is no text")
            << QByteArray("{\"tag_name\": \"0.2.9\", \"html_url\": 5}") << "0.2.9" << site;
    }

    void theAnswerGivesTheTrimmedVersionAndASafePage()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, version);
        QFETCH(QString, page);
        const VeloruneRelease release = readVeloruneRelease(releaseAnswer(answer), kReleaseSite);
        QCOMPARE(release.version, version);
        QCOMPARE(release.pageUrl.toString(), page);
    }

    void anAnswerWithoutATagFails_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("absent") << QByteArray("{\"html_url\": \"https://releases.example/x\"}");
        QTest::newRow("blank") << QByteArray("{\"tag_name\": \"   \"}");
        QTest::newRow("null") << QByteArray("{\"tag_name\": null}");
        QTest::newRow("a number") << QByteArray("{\"tag_name\": 3}");
    }

    void anAnswerWithoutATagFails()
    {
        QFETCH(QByteArray, answer);
        // No fallback exists for the version: a missing, blank or non-text tag_name ends in
        // FormatError, even when the answer names a page.
        QVERIFY_THROWS_EXCEPTION(FormatError, readVeloruneRelease(releaseAnswer(answer), kReleaseSite));
    }

    void theCheckAsksTheReleaseApiWithoutSession()
    {
        m_server->setLatestRelease(QStringLiteral("{\"tag_name\": \"v0.3.1\", \"html_url\": \"%1/velorune/releases/tag/v0.3.1\"}")
                                       .arg(m_server->origin())
                                       .toUtf8());
        const VeloruneRelease release = awaitTask(checkLatestVeloruneRelease(standinSettings()));
        QCOMPARE(release.version, QStringLiteral("0.3.1"));
        QVERIFY(release.isNewerThanCurrent());
        QCOMPARE(release.pageUrl.toString(), m_server->origin() + QStringLiteral("/velorune/releases/tag/v0.3.1"));

        // Exactly one request is expected, so a hidden retry or a second call would fail here
        // before the headers are looked at.
        const auto requests = m_server->requestsTo(QString::fromLatin1(standin::latestReleasePath));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header(QStringLiteral("Accept")), QStringLiteral("application/vnd.github+json"));
        QCOMPARE(requests.first().header(QStringLiteral("X-GitHub-Api-Version")), QStringLiteral("2022-11-28"));
        QVERIFY(!requests.first().headers.contains(QStringLiteral("authorization")));
        QVERIFY(!requests.first().headers.contains(QStringLiteral("cookie")));
    }

    void everyFailureOfTheCheckThrows_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");

        QTest::newRow("a blank tag") << QByteArray("{\"tag_name\": \" \"}") << 200 << 0;
        QTest::newRow("a failing status") << QByteArray("{\"message\": \"rate limited\"}") << 403 << 0;
        QTest::newRow("not JSON") << QByteArray("<html></html>") << 200 << 0;
        // This body would be read as version 9 if it arrived, so the delay alone makes the row
        // fail: 1500 ms against the 300 ms set in the test.
        QTest::newRow("slower than the time-out") << QByteArray("{\"tag_name\": \"v9\"}") << 200 << 1500;
    }

    void everyFailureOfTheCheckThrows()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, delayMs);
        m_server->setLatestRelease(body, status);
        if (delayMs > 0) {
            standin::Fault slow;
            slow.delay = std::chrono::milliseconds(delayMs);
            m_server->setFault(QStringLiteral("GET"), QString::fromLatin1(standin::latestReleasePath), slow);
        }
        ReleaseCheckSettings settings = standinSettings();
        settings.timeout = 300ms;
        bool failed = false;
        try {
            awaitTask(checkLatestVeloruneRelease(settings));
        } catch (const std::exception&) {
            // Any std::exception counts as a failure of the check, so the rows need not agree on
            // one type of error.
            failed = true;
        }
        QVERIFY(failed);
        m_server->clearFaults();
    }

    void withoutAnApiAddressNothingIsSent()
    {
        ReleaseCheckSettings settings = standinSettings();
        settings.apiUrl.clear();
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(checkLatestVeloruneRelease(settings)));
        // The empty address has to be noticed before anything is sent; an error raised after a
        // request would still leave an entry in this list.
        QVERIFY(m_server->requests().isEmpty());
    }
};

// The moc include after this line is needed because a class with Q_OBJECT is defined in a source
// file and not in a header.
VELORUNE_TEST_CLASS(ReleaseCheckTest)
#include "release_check_test.moc"
