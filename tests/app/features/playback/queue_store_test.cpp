// The queue store: keys per scope, the stored track objects, and reads that
// never fail on bad stored content.

#include "player_fakes.h"
#include "core/platform/storage/file_per_key_shared_preferences.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/playback/data/queue_repository.h"
#include "features/playback/data/shared_preferences_playback_resume_repository.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTemporaryDir>
#include <QTest>

#include <vector>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Sets just the id and the title, so the optional fields stay unset. The JSON checks below depend
// on that: a track made here must be written without artist, album, duration or stream URL.
Track track(const QString& id, const QString& title)
{
    Track t;
    t.id = id;
    t.title = title;
    return t;
}

// Ids are the prefix followed by a count from 0, so prefix c with count 3 gives c0, c1, c2. The
// prefix shows later which save a loaded queue came from.
QList<Track> numberedQueue(const QString& prefix, int count)
{
    QList<Track> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i)
        tracks.append(track(prefix + QString::number(i), QStringLiteral("Song ") + QString::number(i)));
    return tracks;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The tests here build their own store, so none depends on what another
// left behind. Since the class with Q_OBJECT lives in a .cpp file, the .moc include at the end is
// needed for it to link.
class QueueStoreTest : public QObject {
    Q_OBJECT

private slots:
    // A scope that is absent or blank falls back to the v1 keys. Otherwise the trimmed scope is
    // appended to the v2 prefix, so " abc " ends up in player.queue.v2.abc.
    void keysPerScope_data()
    {
        QTest::addColumn<QString>("scope"); // "-": none
        QTest::addColumn<QString>("tracksKey");
        QTest::addColumn<QString>("idsKey");
        QTest::newRow("none") << "-" << "player.queue.v1" << "player.queue.ids.v1";
        QTest::newRow("blanks") << "   " << "player.queue.v1" << "player.queue.ids.v1";
        QTest::newRow("scope trimmed") << " abc " << "player.queue.v2.abc" << "player.queue.ids.v2.abc";
    }

    // The tracks key is checked twice, as the name a real save writes to and as what tracksKey()
    // reports, so the two cannot drift apart.
    void keysPerScope()
    {
        QFETCH(QString, scope);
        QFETCH(QString, tracksKey);
        QFETCH(QString, idsKey);
        const auto store = InMemorySharedPreferences::create();
        SharedPreferencesQueueRepository repository(store);
        // A QString column cannot hold an absent value, so the "-" row is turned into nullopt
        // here. The other rows are passed on untrimmed, which leaves the trimming to the
        // repository.
        const std::optional<QString> key = scope == u"-" ? std::nullopt : std::optional<QString>(scope);
        awaitTask(repository.saveQueue({track(QStringLiteral("a"), QStringLiteral("A"))}, key));
        QVERIFY(store->storedValues().contains(tracksKey));
        QCOMPARE(repository.tracksKey(key), tracksKey);
        QCOMPARE(SharedPreferencesQueueRepository::trackIdsKey(key), idsKey);
    }

    // The sample rate and the cue offset are set on purpose although the expected text lacks them:
    // fields outside the stored set must be dropped.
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
        // Unset fields are left out rather than written as null, but genres is still written as an
        // empty array.
        QCOMPARE(SharedPreferencesQueueRepository::trackToJson(track(QStringLiteral("b"), QStringLiteral("B"))),
                 QByteArray("{\"id\":\"b\",\"title\":\"B\",\"genres\":[]}"));
    }

    // The server's stream URL may carry the session's token: it is kept
    // without it, every other parameter as it was.
    void aStreamUrlIsKeptWithoutItsToken()
    {
        // The token is the first of two parameters, so removing it must also repair the
        // separators: "?access_token=s3cret&transcode=mp3" has to become "?transcode=mp3".
        Track withToken = track(QStringLiteral("t1"), QStringLiteral("T"));
        withToken.streamUrl = QStringLiteral("https://h/api/v1/tracks/t1/stream?access_token=s3cret&transcode=mp3");
        const QByteArray json = SharedPreferencesQueueRepository::trackToJson(withToken);
        QVERIFY2(!json.contains("s3cret") && !json.contains("access_token"), json.constData());
        QVERIFY2(json.contains("\"streamUrl\":\"https://h/api/v1/tracks/t1/stream?transcode=mp3\""), json.constData());
    }

    // One track has a duration and the other has none, so both forms pass through writing and
    // reading.
    void roundTrip()
    {
        const auto store = InMemorySharedPreferences::create();
        SharedPreferencesQueueRepository repository(store);
        Track a = track(QStringLiteral("a"), QStringLiteral("A"));
        a.durationSeconds = 30;
        awaitTask(repository.saveQueue({a, track(QStringLiteral("b"), QStringLiteral("B"))}, QStringLiteral("s")));
        const QList<Track> loaded = awaitTask(repository.loadQueue(QStringLiteral("s")));
        QCOMPARE(trackIdsOf(loaded), (QStringList{"a", "b"}));
        QCOMPARE(loaded.first().durationSeconds, std::optional<qint64>(30));
        // Loading without a scope reads the v1 key, where the queue saved under "s" must not show
        // up.
        QVERIFY(awaitTask(repository.loadQueue()).isEmpty());
    }

    // Two kinds of bad content are told apart. An element that is no object, or has no usable id,
    // is skipped by itself. An object with a good id but a field of the wrong type empties the
    // whole result.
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
        // The first element alone would load as "a", but the second has an array as its title, so
        // the expected list is empty and not just "a".
        QTest::newRow("one unreadable element discards all")
            << "[{\"id\":\"a\",\"title\":\"A\"},{\"id\":\"b\",\"title\":[\"x\"]}]" << QStringList{};
    }

    // The text is put under the unscoped key and loaded without a scope, so both sides meet at
    // player.queue.v1. Bad text must give an empty list; an exception would fail the row.
    void storedQueueReads()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, ids);
        SharedPreferencesQueueRepository repository(
            InMemorySharedPreferences::create({{QStringLiteral("player.queue.v1"), stored}}));
        QCOMPARE(trackIdsOf(awaitTask(repository.loadQueue())), ids);
    }

    // Traced through the stored text: " b " is trimmed to b, a is kept, the empty text is dropped,
    // the second b is a duplicate, the number 7 becomes the text "7", and the last a is a
    // duplicate. First appearance decides the order, giving b, a, 7.
    void storedIdsAreDistinctAndNonEmpty()
    {
        SharedPreferencesQueueRepository repository(InMemorySharedPreferences::create(
            {{QStringLiteral("player.queue.ids.v2.s"), QStringLiteral("[\" b \",\"a\",\"\",  \"b\", 7, \"a\"]")}}));
        QCOMPARE(awaitTask(repository.loadQueueTrackIds(QStringLiteral("s"))), (QStringList{"b", "a", "7"}));
        QVERIFY(awaitTask(repository.loadQueueTrackIds()).isEmpty());
    }

    // Saves asked for one after another without waiting, a long queue
    // first (its text takes longest to write out) and a short one last:
    // what the files hold afterwards, read by a store opened anew, is the
    // last one, for the queue and for the resume point's ids alike.
    void rapidSavesLeaveTheLastOne()
    {
        // Declared first so that it is destroyed last: the folder is deleted with this object and
        // has to outlive both stores opened on it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString scope = QStringLiteral("scope");
        {
            // This store and its repositories live only in the inner block, so they are released
            // before the folder is opened again below.
            const std::shared_ptr<SharedPreferences> files = FilePerKeySharedPreferences::open(folder.path());
            SharedPreferencesQueueRepository queues(files);
            SharedPreferencesPlaybackResumeRepository points(files);
            // Holds the six unfinished saves, two for each of the three queues, so that all are
            // requested before the first one is awaited.
            std::vector<QCoro::Task<void>> saving;
            // The prefixes differ so that a wrong order is visible: ids starting with a or b at
            // the end would mean an earlier save was written after the last one.
            const QList<QList<Track>> queuesInTurn{numberedQueue(QStringLiteral("a"), 100000),
                                                   numberedQueue(QStringLiteral("b"), 20000),
                                                   numberedQueue(QStringLiteral("c"), 3)};
            for (const QList<Track>& queue : queuesInTurn) {
                saving.push_back(queues.saveQueue(queue, scope));
                saving.push_back(points.save(PlaybackResumeSnapshot{.trackId = queue.first().id,
                                                                 .position = std::chrono::seconds(1),
                                                                 .queueTrackIds = trackIdsOf(queue),
                                                                 .currentIndex = 0},
                                          scope));
            }
            // Waiting inside the loop above would finish one save before the next is asked for,
            // and the overlap under test would be gone.
            for (QCoro::Task<void>& task : saving)
                awaitTask(task, std::chrono::seconds(60));
        }
        const std::shared_ptr<SharedPreferences> reopened = FilePerKeySharedPreferences::open(folder.path());
        SharedPreferencesQueueRepository queues(reopened);
        SharedPreferencesPlaybackResumeRepository points(reopened);
        auto loadingQueue = queues.loadQueue(scope);
        QCOMPARE(trackIdsOf(awaitTask(loadingQueue)), (QStringList{"c0", "c1", "c2"}));
        auto loadingPoint = points.load(scope);
        const std::optional<PlaybackResumeSnapshot> point = awaitTask(loadingPoint);
        // A failed QVERIFY returns from the test, so the lines below never dereference an empty
        // optional.
        QVERIFY(point);
        QCOMPARE(point->trackId, QStringLiteral("c0"));
        QCOMPARE(point->queueTrackIds, (QStringList{"c0", "c1", "c2"}));
    }

    // The store holds both keys of "s", one key of another scope and one unscoped key. Clearing
    // "s" has to remove its tracks and its ids together.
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
        // Comparing the full list of keys catches a key of "s" left behind as well as a foreign
        // key removed.
        QCOMPARE(store->storedValues().keys(), (QStringList{"player.queue.v1", "player.queue.v2.other"}));
    }
};

VELORUNE_TEST_CLASS(QueueStoreTest)
#include "queue_store_test.moc"
