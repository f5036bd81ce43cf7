// The stand-in's generated library as a client sees it over loopback.

#include "http_test_client.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace velorune::standin;
using velorune::standin::testing::request;

namespace {

// Keeps a running server together with a ready Authorization value for account "a". The server
// stops being available once this object is gone, so tests hold it to their end.
struct Signed {
    std::unique_ptr<StandinServer> server;
    QByteArray auth;
};

Signed start(StandinOptions options)
{
    Signed s{std::make_unique<StandinServer>(options), {}};
    QString error;
    // QVERIFY cannot be used here, as its plain return does not compile in a function with a
    // result. qFatal ends the whole run instead.
    if (!s.server->start(&error))
        qFatal("%s", qPrintable(error));
    s.server->addUser(QStringLiteral("a"), QStringLiteral("pw"));
    // The second account serves hiddenTracksArePerAccount(), which issues its own token for it.
    s.server->addUser(QStringLiteral("b"), QStringLiteral("pw"));
    s.auth = "Bearer " + s.server->issueToken(QStringLiteral("a")).toUtf8();
    return s;
}

// A library of a few hundred tracks, as the demo serves.
StandinOptions sized(int tracks = 300)
{
    StandinOptions options;
    options.libraryTracks = tracks;
    return options;
}

// An empty auth means the token of account "a", so this helper cannot send a request without one;
// a test of refusal has to pass a wrong value. An answer that is no JSON object comes back empty.
QJsonObject getJson(QNetworkAccessManager& manager, const Signed& s, const QString& path, int* status = nullptr,
                    const QByteArray& auth = {})
{
    const auto result = request(manager, "GET", QUrl(s.server->baseUrl() + path),
                                {{"Authorization", auth.isEmpty() ? s.auth : auth}});
    if (status)
        *status = result.status;
    return QJsonDocument::fromJson(result.body).object();
}

// Keeps the order of the answer, which the tests of sorting and of requested ids rely on.
QStringList idsOf(const QJsonObject& answer)
{
    QStringList ids;
    for (const QJsonValue track : answer.value(QLatin1String("tracks")).toArray())
        ids.append(track.toObject().value(QLatin1String("id")).toString());
    return ids;
}

} // namespace

class StandinLibraryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void libraryNeedsASession()
    {
        Signed s = start(sized());
        QNetworkAccessManager manager;
        for (const char* path : {"/api/v1/tracks", "/api/v1/tracks/ids", "/api/v1/discovery", "/api/v1/me/hidden-tracks",
                                 "/api/v1/libraries/1/browse"}) {
            int status = 0;
            getJson(manager, s, QString::fromLatin1(path), &status, "Bearer nobody");
            QCOMPARE(status, 401);
        }
    }

    void generatedLibraryOfTheAskedSize()
    {
        StandinOptions options;
        options.libraryTracks = 100000;
        Signed s = start(options);   // generated on first use, not here
        QNetworkAccessManager manager;
        int status = 0;
        // The total counts the whole visible library and not the page, so one track is enough to
        // learn it.
        const qint64 total =
            getJson(manager, s, QStringLiteral("/api/v1/tracks?limit=1&sort=created"), &status).value("total").toInteger();
        QCOMPARE(status, 200);
        QVERIFY(total > 97000 && total < 100000);   // some tracks start hidden
        // The offset leaves fewer tracks than the limit asks for: with a total of 98000 the page
        // starts at 97950 and holds 50, not 100.
        const QJsonObject page = getJson(
            manager, s, QStringLiteral("/api/v1/tracks?limit=100&offset=%1&sort=created").arg(total - 50), &status);
        QCOMPARE(status, 200);
        QCOMPARE(idsOf(page).size(), 50);
        QCOMPARE(page.value(QLatin1String("total")).toInteger(), total);
        // Sorted by creation without a given order, the highest id comes last, so the order is
        // ascending and this track is not among the hidden ones.
        QCOMPARE(idsOf(page).last(), QStringLiteral("t100000"));
    }

    void variedInitialsCueTracksAndLibraries()
    {
        Signed s = start(sized());
        QNetworkAccessManager manager;
        const QJsonObject initials = getJson(manager, s, QStringLiteral("/api/v1/tracks/initials?sort=title&order=asc"));
        QSet<QString> letters;
        qint64 counted = 0;
        for (const QJsonValue entry : initials.value(QLatin1String("initials")).toArray()) {
            letters.insert(entry.toObject().value(QLatin1String("initial")).toString());
            // The counts must add up to the total, so that no visible track is missing from the
            // groups or counted twice.
            counted += entry.toObject().value(QLatin1String("count")).toInteger();
        }
        QVERIFY(letters.size() > 15);
        QVERIFY(letters.contains(QStringLiteral("#")));
        const QJsonObject all = getJson(manager, s, QStringLiteral("/api/v1/tracks"));
        QCOMPARE(counted, all.value(QLatin1String("total")).toInteger());

        bool chinese = false;
        bool cue = false;
        for (const QJsonValue value : all.value(QLatin1String("tracks")).toArray()) {
            const QJsonObject track = value.toObject();
            // Looks at the first character of the title, which must not be empty. 0x4e00 is where
            // the block of common Chinese characters begins in Unicode.
            chinese = chinese || track.value(QLatin1String("title")).toString().at(0).unicode() >= 0x4e00;
            cue = cue || track.contains(QLatin1String("cue_offset_ms"));
        }
        QVERIFY(chinese);
        QVERIFY(cue);
        const qint64 first = getJson(manager, s, QStringLiteral("/api/v1/tracks?library_id=1")).value("total").toInteger();
        const qint64 second = getJson(manager, s, QStringLiteral("/api/v1/tracks?library_id=2")).value("total").toInteger();
        QVERIFY(first > 0 && second > 0);
        // Two non-empty parts that add up to the total show that the libraries do not overlap and
        // that no track lies outside them.
        QCOMPARE(first + second, all.value(QLatin1String("total")).toInteger());
    }

    void hiddenTracksArePerAccount()
    {
        Signed s = start(sized());
        QNetworkAccessManager manager;
        // One URL serves both ways: PUT hides the track and DELETE shows it again. The track must
        // be visible at the start for both accounts, or the check for "b" would fail.
        const QUrl hide(s.server->baseUrl() + QStringLiteral("/api/v1/me/tracks/t30/hidden"));
        QCOMPARE(request(manager, "PUT", hide, {{"Authorization", s.auth}}).status, 204);
        QVERIFY(!getJson(manager, s, QStringLiteral("/api/v1/tracks/ids")).value("ids").toArray().contains("t30"));
        const QByteArray other = "Bearer " + s.server->issueToken(QStringLiteral("b")).toUtf8();
        QVERIFY(getJson(manager, s, QStringLiteral("/api/v1/tracks/ids"), nullptr, other).value("ids").toArray().contains("t30"));
        QCOMPARE(request(manager, "DELETE", hide, {{"Authorization", s.auth}}).status, 204);
        QVERIFY(getJson(manager, s, QStringLiteral("/api/v1/tracks/ids")).value("ids").toArray().contains("t30"));
    }

    void withoutPaging()
    {
        StandinOptions options = sized();
        // With paging off, a query with limit and offset and the initials endpoint both answer
        // 404, while the plain list and the lookup by ids go on working.
        options.libraryPaging = false;
        Signed s = start(options);
        QNetworkAccessManager manager;
        int status = 0;
        getJson(manager, s, QStringLiteral("/api/v1/tracks?limit=100&offset=0"), &status);
        QCOMPARE(status, 404);
        getJson(manager, s, QStringLiteral("/api/v1/tracks/initials?sort=title&order=asc"), &status);
        QCOMPARE(status, 404);
        const QJsonObject whole = getJson(manager, s, QStringLiteral("/api/v1/tracks"), &status);
        QCOMPARE(status, 200);
        QCOMPARE(idsOf(whole).size(), whole.value(QLatin1String("total")).toInteger());
        // The ids are asked for in reverse, so the comparison shows that the answer keeps the
        // order of the request.
        QCOMPARE(idsOf(getJson(manager, s, QStringLiteral("/api/v1/tracks?ids=t2,t1"))), (QStringList{"t2", "t1"}));
    }

    void generatedTracksPlayTheDemoMedia()
    {
        Signed s = start(sized());
        QNetworkAccessManager manager;
        // Sent without an Authorization header, unlike the JSON requests above. "RIFF" is the
        // start of a WAV file.
        const auto stream = request(manager, "GET", QUrl(s.server->baseUrl() + QStringLiteral("/api/v1/tracks/t77/stream")));
        QCOMPARE(stream.status, 200);
        QVERIFY(stream.body.startsWith("RIFF"));
    }

    void withoutASizeOnlyTheDemoTracks()
    {
        // Default options set no library size, which leaves five tracks. The id that streams in
        // the test above is then unknown and gets 404.
        Signed s = start({});
        QNetworkAccessManager manager;
        const QJsonObject all = getJson(manager, s, QStringLiteral("/api/v1/tracks"));
        QCOMPARE(all.value(QLatin1String("total")).toInteger(), 5);
        const auto stream = request(manager, "GET", QUrl(s.server->baseUrl() + QStringLiteral("/api/v1/tracks/t77/stream")));
        QCOMPARE(stream.status, 404);
    }
};

VELORUNE_TEST_CLASS(StandinLibraryTest)
#include "standin_library_test.moc"
