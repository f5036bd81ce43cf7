// The discovery answer: its tolerant reader and the kept-alive provider
// against the stand-in server on 127.0.0.1.

#include "features/discover/application/discovery_providers.h"
#include "features/discover/data/discovery_api.h"
#include "library_fixture.h"
#include "support/test_registry.h"

#include <QJsonDocument>

using namespace velorune;
using testing::awaitTask;

namespace {

// QJsonDocument holds only an object or an array at its top level, so a bare null or "x" would not
// parse. Wrapping the text in a list and taking element 0 lets the rows feed any JSON value. Text
// that does not parse gives an undefined value, not an error.
QJsonValue body(const QByteArray& json)
{
    return QJsonDocument::fromJson("[" + json + "]").array().at(0);
}

QStringList idsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& track : tracks)
        ids.append(track.id);
    return ids;
}

// The comma goes before each entry but the first, so the list stays valid JSON at any length: 0
// gives [], 2 gives the ids d0 and d1.
QByteArray numberedTracks(int count)
{
    QByteArray list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + QByteArray("{\"id\": \"d") + QByteArray::number(i) + "\"}";
    return list + "]";
}

} // namespace

// The first two tests feed JSON text straight to the reader and need no server. The last one
// builds its own fixture and counts the requests the provider sends, so its steps depend on each
// other's order.
class DiscoveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sectionsAndTheirKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("forYou");
        QTest::addColumn<QStringList>("daily");
        QTest::addColumn<QStringList>("recent");
        // The presence of a list decides, not its content: the empty guess_you_like is taken and
        // "a" under for_you is never reached.
        QTest::newRow("first list decides, even empty")
            << QByteArray(R"({"guess_you_like": [], "for_you": [{"id": "a"}]})") << QStringList{} << QStringList{}
            << QStringList{};
        // An object counts as a section only when it holds a list. {"x": 1} has none, so the
        // reader goes on to the next key, daily, and finds "d".
        QTest::newRow("object with items, then a passed-on object")
            << QByteArray(R"({"personalized": {"items": [{"id": "p"}]}, "daily_recommendations": {"x": 1},
                               "daily": [{"id": "d"}]})")
            << QStringList{"p"} << QStringList{"d"} << QStringList{};
        QTest::newRow("tracks before items")
            << QByteArray(R"({"data": {"based_on_recent": {"tracks": [{"id": "r"}], "items": [{"id": "i"}]}}})")
            << QStringList{} << QStringList{} << QStringList{"r"};
        // An object under "track" replaces its entry, so "w" wins over "outer". Missing, blank and
        // null ids and the bare 5 are dropped. A text under "track" is no wrapper, so that entry
        // keeps its own id, "plain".
        QTest::newRow("wrapped tracks and entries without ids")
            << QByteArray(R"({"recommendations": [{"track": {"id": "w"}, "id": "outer"}, {"title": "x"}, {"id": " "},
                              {"id": null}, 5, {"track": "t", "id": "plain"}]})")
            << QStringList{"w", "plain"} << QStringList{} << QStringList{};
        // Text is passed over like an object without a list, and the numeric id 1 is read as the
        // text "1".
        QTest::newRow("text sections pass on") << QByteArray(R"({"for_you": "none", "recommendations": [{"id": 1}]})")
                                               << QStringList{"1"} << QStringList{} << QStringList{};
        // A body of the wrong shape gives empty sections and no error; the next two rows hold the
        // same for null and text.
        QTest::newRow("a list body") << QByteArray(R"([{"id": "a"}])") << QStringList{} << QStringList{}
                                     << QStringList{};
        QTest::newRow("null body") << QByteArray("null") << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("text body") << QByteArray(R"("x")") << QStringList{} << QStringList{} << QStringList{};
    }

    void sectionsAndTheirKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, forYou);
        QFETCH(QStringList, daily);
        QFETCH(QStringList, recent);
        const DiscoveryData data = DiscoveryData::fromJson(body(json));
        QCOMPARE(idsOf(data.forYou), forYou);
        QCOMPARE(idsOf(data.daily), daily);
        QCOMPARE(idsOf(data.recent), recent);
    }

    void dataObjectAndLongSections()
    {
        // The outer daily is an empty list. Reading it before the one inside data would give 0
        // tracks where 40 are expected.
        const DiscoveryData data = DiscoveryData::fromJson(
            body("{\"data\": {\"daily\": " + numberedTracks(40) + ", \"recently_added\": [{\"id\": \"n\"}],"
                 " \"more_tracks\": [{\"id\": \"m\"}]}, \"daily\": []}"));
        QCOMPARE(data.daily.size(), 40);   // the page keeps 30, not the reader
        QCOMPARE(idsOf(data.recentlyAdded), QStringList{"n"});
        QCOMPARE(idsOf(data.more), QStringList{"m"});
    }

    void providerFetchesOnceAndOnInvalidation()
    {
        testing::LibraryFixture library;
        ProviderContainer& container = *library.container;
        const DiscoveryData first = awaitTask(container.read(discoveryProvider.future()));
        QCOMPARE(first.forYou.size(), 12);
        QCOMPARE(first.daily.size(), 30);
        QCOMPARE(first.recent.size(), 10);
        QCOMPARE(first.recentlyAdded.size(), 12);
        QCOMPARE(first.more.size(), 15);
        // Newest first; none of the user's hidden tracks.
        QVERIFY(*first.recentlyAdded.first().addedAt > *first.recentlyAdded.last().addedAt);
        // This request goes to another address, so it does not disturb the discovery counts
        // checked below.
        const auto hidden = awaitTask(library.client()->get(QStringLiteral("/api/v1/me/hidden-tracks"))).json();
        for (const QJsonValue id : hidden.toObject().value(QLatin1String("track_ids")).toArray())
            QVERIFY(!idsOf(first.daily + first.forYou + first.recent + first.more).contains(id.toString()));

        // Kept alive without listeners: read again later, no second request.
        QCoreApplication::processEvents();
        awaitTask(container.read(discoveryProvider.future()));
        QCOMPARE(library.requestsTo(QStringLiteral("/api/v1/discovery")).size(), 1);

        // A failed refresh keeps the last answer beside the error.
        library.server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/discovery"),
                                 standin::Fault{.status = 503, .body = R"({"message": "busy"})"});
        // Invalidating makes the next read fetch again. The fault has to be in place first, or
        // that fetch would succeed.
        container.invalidate(discoveryProvider);
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(container.read(discoveryProvider.future())));
        // The future throws, while the provider's state carries the error and the earlier value
        // together. The page can so go on showing the old tracks.
        const AsyncValue<DiscoveryData> failed = container.read(discoveryProvider);
        QVERIFY(failed.hasError());
        QCOMPARE(failed.errorMessage(), QStringLiteral("busy"));
        QVERIFY(failed.value());
        QCOMPARE(idsOf(failed.value()->daily), idsOf(first.daily));

        library.server->clearFaults();
        // The fault is cleared before the second invalidation, so this fetch gets a real answer.
        container.invalidate(discoveryProvider);
        QCOMPARE(idsOf(awaitTask(container.read(discoveryProvider.future())).daily), idsOf(first.daily));
        // One request for the first read, one for the failed refresh and one for the recovery. The
        // faulted one is recorded too.
        QCOMPARE(library.requestsTo(QStringLiteral("/api/v1/discovery")).size(), 3);
    }
};

VELORUNE_TEST_CLASS(DiscoveryTest)
#include "discovery_test.moc"
