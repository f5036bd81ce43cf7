// The queue store: keys per scope, the stored track objects, and reads that
// never fail on bad stored content.

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/playback/data/queue_repository.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

Track track(const QString& id, const QString& title)
{
    Track t;
    t.id = id;
    t.title = title;
    return t;
}

QStringList idsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& t : tracks)
        ids.append(t.id);
    return ids;
}

} // namespace

class QueueStoreTest : public QObject {
    Q_OBJECT

private slots:
    void keysPerScope_data()
    {
        QTest::addColumn<QString>("scope"); // "-": none
        QTest::addColumn<QString>("tracksKey");
        QTest::addColumn<QString>("idsKey");
        QTest::newRow("none") << "-" << "player.queue.v1" << "player.queue.ids.v1";
        QTest::newRow("blanks") << "   " << "player.queue.v1" << "player.queue.ids.v1";
        QTest::newRow("scope trimmed") << " abc " << "player.queue.v2.abc" << "player.queue.ids.v2.abc";
    }

    void keysPerScope()
    {
        QFETCH(QString, scope);
        QFETCH(QString, tracksKey);
        QFETCH(QString, idsKey);
        const auto store = InMemorySharedPreferences::create();
        SharedPreferencesQueueRepository repository(store);
        const std::optional<QString> key = scope == u"-" ? std::nullopt : std::optional<QString>(scope);
        awaitTask(repository.saveQueue({track(QStringLiteral("a"), QStringLiteral("A"))}, key));
        QVERIFY(store->storedValues().contains(tracksKey));
        QCOMPARE(repository.tracksKey(key), tracksKey);
        QCOMPARE(SharedPreferencesQueueRepository::trackIdsKey(key), idsKey);
    }

    void savedObjectsHoldOnlyTheQueueFields()
    {
        Track full = track(QStringLiteral("t1"), QString::fromUtf8("晨风"));
        full.artist = QStringLiteral("Artist");
        full.album = QStringLiteral("Album");
        full.genres = {QStringLiteral("Jazz")};
        full.durationSeconds = 215;
        full.streamUrl = QStringLiteral("http://h/s.flac");
        full.sampleRateHz = 44100;
        full.cueOffsetMs = 10;
        QCOMPARE(SharedPreferencesQueueRepository::trackToJson(full),
                 QByteArray("{\"id\":\"t1\",\"title\":\"\xe6\x99\xa8\xe9\xa3\x8e\",\"artist\":\"Artist\",\"album\":"
                            "\"Album\",\"genres\":[\"Jazz\"],\"durationSeconds\":215,\"streamUrl\":\"http://h/s.flac\"}"));
        QCOMPARE(SharedPreferencesQueueRepository::trackToJson(track(QStringLiteral("b"), QStringLiteral("B"))),
                 QByteArray("{\"id\":\"b\",\"title\":\"B\",\"genres\":[]}"));
    }

    // The server's stream URL may carry the session's token: it is kept
    // without it, every other parameter as it was.
    void aStreamUrlIsKeptWithoutItsToken()
    {
        Track withToken = track(QStringLiteral("t1"), QStringLiteral("T"));
        withToken.streamUrl = QStringLiteral("https://h/api/v1/tracks/t1/stream?access_token=s3cret&transcode=mp3");
        const QByteArray json = SharedPreferencesQueueRepository::trackToJson(withToken);
        QVERIFY2(!json.contains("s3cret") && !json.contains("access_token"), json.constData());
        QVERIFY2(json.contains("\"streamUrl\":\"https://h/api/v1/tracks/t1/stream?transcode=mp3\""), json.constData());
    }

    void roundTrip()
    {
        const auto store = InMemorySharedPreferences::create();
        SharedPreferencesQueueRepository repository(store);
        Track a = track(QStringLiteral("a"), QStringLiteral("A"));
        a.durationSeconds = 30;
        awaitTask(repository.saveQueue({a, track(QStringLiteral("b"), QStringLiteral("B"))}, QStringLiteral("s")));
        const QList<Track> loaded = awaitTask(repository.loadQueue(QStringLiteral("s")));
        QCOMPARE(idsOf(loaded), (QStringList{"a", "b"}));
        QCOMPARE(loaded.first().durationSeconds, std::optional<qint64>(30));
        QVERIFY(awaitTask(repository.loadQueue()).isEmpty());
    }

    void storedQueueReads_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("missing and blank ids skipped")
            << "[{\"id\":\"a\",\"title\":\"A\"},{\"title\":\"x\"},{\"id\":\"  \",\"title\":\"y\"},{\"id\":\"b\",\"title\":\"B\"}]"
            << QStringList{"a", "b"};
        QTest::newRow("arrays and numbers skipped") << "[[1],7,{\"id\":\"a\",\"title\":\"A\"}]" << QStringList{"a"};
        QTest::newRow("not JSON") << "[{" << QStringList{};
        QTest::newRow("object, not array") << "{\"id\":\"a\"}" << QStringList{};
        QTest::newRow("blank") << "  " << QStringList{};
        QTest::newRow("one unreadable element discards all")
            << "[{\"id\":\"a\",\"title\":\"A\"},{\"id\":\"b\",\"title\":[\"x\"]}]" << QStringList{};
    }

    void storedQueueReads()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, ids);
        SharedPreferencesQueueRepository repository(
            InMemorySharedPreferences::create({{QStringLiteral("player.queue.v1"), stored}}));
        QCOMPARE(idsOf(awaitTask(repository.loadQueue())), ids);
    }

    void storedIdsAreDistinctAndNonEmpty()
    {
        SharedPreferencesQueueRepository repository(InMemorySharedPreferences::create(
            {{QStringLiteral("player.queue.ids.v2.s"), QStringLiteral("[\" b \",\"a\",\"\",  \"b\", 7, \"a\"]")}}));
        QCOMPARE(awaitTask(repository.loadQueueTrackIds(QStringLiteral("s"))), (QStringList{"b", "a", "7"}));
        QVERIFY(awaitTask(repository.loadQueueTrackIds()).isEmpty());
    }

    void clearLeavesOtherScopes()
    {
        const auto store = InMemorySharedPreferences::create({
            {QStringLiteral("player.queue.v2.s"), QStringLiteral("[]")},
            {QStringLiteral("player.queue.ids.v2.s"), QStringLiteral("[]")},
            {QStringLiteral("player.queue.v2.other"), QStringLiteral("[]")},
            {QStringLiteral("player.queue.v1"), QStringLiteral("[]")},
        });
        SharedPreferencesQueueRepository repository(store);
        awaitTask(repository.clearQueue(QStringLiteral("s")));
        QCOMPARE(store->storedValues().keys(), (QStringList{"player.queue.v1", "player.queue.v2.other"}));
    }
};

VELORUNE_TEST_CLASS(QueueStoreTest)
#include "queue_store_test.moc"
