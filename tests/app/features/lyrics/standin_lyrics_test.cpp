// The stand-in server's lyrics, fetched by the application's lyrics API and
// parsed: every form the parser reads arrives as the cues it should give.

#include "core/network/api_error.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/playback/data/lyrics_not_found_fallback_api.h"
#include "lyrics_test_support.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using velorune::standin::StandinServer;

// Each test goes through fetch(), which builds a client with api() and waits for the answer. One
// server and one session are shared by all tests, so requests recorded by one remain visible to
// the others.
class StandinLyricsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;
    QString m_token;

    // Builds a fresh client for each call, because the session is a fixed header in its options.
    // An empty token leaves the header out altogether, which is how a request without a session is
    // made. The server must have been started, as its base address is read here.
    std::unique_ptr<LyricsApi> api(const QString& token) const
    {
        HttpClientOptions options;
        options.baseUrl = m_server->baseUrl();
        if (!token.isEmpty())
            options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        return std::make_unique<LyricsNotFoundFallbackApi>(std::make_shared<HttpClient>(std::move(options)));
    }

    // A refused request leaves as an ApiError exception, which lyricsNeedASession catches.
    Lyrics fetch(const QString& trackId, const QString& token)
    {
        auto task = api(token)->fetchLyrics(trackId);
        return awaitTask(task);
    }

private slots:
    // The order matters: the user must exist before a token is issued for it. If a check fails
    // here, Qt Test skips the test functions, so none runs without a server.
    void initTestCase()
    {
        m_server = std::make_unique<StandinServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QVERIFY(m_server->addUser(QStringLiteral("listener"), QStringLiteral("secret")));
        m_token = m_server->issueToken(QStringLiteral("listener"));
        QVERIFY(!m_token.isEmpty());
    }

    void cleanupTestCase() { m_server.reset(); }

    // Cues are written as start in ms, a bar, the text and, after a slash, its translation; "-"
    // stands for no time. Syllables are written text@start-end for the one line whose index is in
    // the "line" column, or "none".
    void demoTracksCarryEveryForm_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<QStringList>("cues");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("syllables");

        QTest::newRow("translations under their lines, negative file offset")
            << "t1"
            << QStringList{QString::fromUtf8("0|First light on the window/窗上的第一缕光"),
                           QString::fromUtf8("800|Coffee warming in my hands/咖啡在我手中温热"),
                           QString::fromUtf8("1600|The city slowly wakes/城市慢慢醒来"),
                           QString::fromUtf8("2400|And I am here/而我在这里")}
            << 0 << "none";
        QTest::newRow("plain untimed text")
            << "t2" << QStringList{"-|Drifting with the tide", "-|Nowhere left to hide"} << 0 << "none";
        QTest::newRow("start-duration syllables")
            << "t3"
            << QStringList{QString::fromUtf8("0|月光洒在窗前"), QString::fromUtf8("1000|你的歌声在耳边"),
                           QString::fromUtf8("2000|夜风轻轻吹过"), QString::fromUtf8("3000|梦里再相见")}
            << 0 << QString::fromUtf8("月@0-250 光@250-500 洒@500-750 在@750-1000 窗@1000-1001 前@1000-1001");
        // The last word, "tide", ends at 1400, exactly where the next line starts.
        QTest::newRow("angle word stamps, made-up end resolved by the next line")
            << "t4" << QStringList{"200|Paper boats on the tide", "1400|Sailing far away"} << 0
            << "Paper@200-500 boats@500-800 on@800-1000 the@1000-1200 tide@1200-1400";
        // No line follows this one, so "away" ends 400 ms after its start, at 2250, and its star
        // sets it apart from "tide" in the row above.
        QTest::newRow("inline square word stamps")
            << "t4" << QStringList{"200|Paper boats on the tide", "1400|Sailing far away"} << 1
            << "Sailing@1400-1700 far@1700-1850 away@1850-2250*";
        // The same words come back at 0 and 2800 with another line between them, so repeated
        // stamps give separate cues in order of time.
        QTest::newRow("CRLF, byte order mark, repeated stamps, translation beside its line")
            << "t5"
            << QStringList{QString::fromUtf8("0|晨风吹醒了花园/The morning wind wakes the garden"),
                           QString::fromUtf8("1500|阳光落在你肩上/Sunlight on your shoulder"),
                           QString::fromUtf8("2800|晨风吹醒了花园/The morning wind wakes the garden")}
            << 0 << "none";
    }

    void demoTracksCarryEveryForm()
    {
        QFETCH(QString, trackId);
        QFETCH(QStringList, cues);
        QFETCH(int, line);
        QFETCH(QString, syllables);
        const ParsedLyrics parsed = fetch(trackId, m_token).parsed();
        // Compared first because a mismatch returns from the test, before at(line) could index
        // past the end of a shorter result.
        QCOMPARE(describeCues(parsed), cues);
        QCOMPARE(describeSyllables(parsed.lines().at(line).syllables), syllables);
    }

    void unknownTrackHasEmptyLyrics()
    {
        QCOMPARE(fetch(QStringLiteral("no-such-track"), m_token).content, QString());
        // Exactly one request shows that the empty result came from asking the server, without a
        // retry. The count holds only while no other test fetches this id.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/tracks/no-such-track/lyrics")).size(), 1);
    }

    void lyricsNeedASession()
    {
        try {
            fetch(QStringLiteral("t1"), QString());
            QFAIL("lyrics without a session");
        } catch (const ApiError& error) {
            // The status is optional, so an error that carries none, such as a failed connection,
            // would not pass as a 401.
            QCOMPARE(error.statusCode(), std::optional<int>(401));
        }
    }
};

#include "standin_lyrics_test.moc"
VELORUNE_TEST_CLASS(StandinLyricsTest)
