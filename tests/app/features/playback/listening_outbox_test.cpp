// Listening events and their outbox: the JSON both sides read, the scope and
// its key, the legacy move, de-duplication, order and the bound.

#include "core/diagnostics/diag_log.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "features/playback/data/listening_outbox_store.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Used only as the server half of an outbox scope. No test in this file starts a server at this
// address.
const QString kServer = QStringLiteral("http://127.0.0.1:8080");

// The number n becomes both the id and the listened time, so listeningEvent(9) is "e9" with 9 ms.
// Two calls with the same n give the same id, which the de-duplication test relies on. The 6 ms in
// the time make the zero padding of the fraction visible in the JSON.
ListeningEvent listeningEvent(int n)
{
    ListeningEvent e;
    e.eventId = QStringLiteral("e%1").arg(n);
    e.trackId = QStringLiteral("t1");
    e.listenedMs = n;
    e.playedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    return e;
}

// Builds the stored form of an outbox, oldest event first, so a test can fill the preferences in
// one write instead of enqueuing one by one. outboxText(3) holds e0, e1 and e2; a count of 0 gives
// "[]".
QString outboxText(int count, int from = 0)
{
    QByteArray json("[");
    for (int i = 0; i < count; ++i) {
        // The comma goes before the second and later elements, as a trailing comma would make the
        // array invalid JSON.
        if (i > 0)
            json.append(',');
        json.append(listeningEvent(from + i).toJson());
    }
    return QString::fromUtf8(json + "]");
}

QStringList idsOf(const QList<ListeningEvent>& events)
{
    QStringList ids;
    for (const ListeningEvent& e : events)
        ids.append(e.eventId);
    return ids;
}

} // namespace

// The tests that need stored values create their own preferences, so no outbox passes from one
// test to the next. The diagnostic log is shared, and init() empties it.
class ListeningOutboxTest : public QObject {
    Q_OBJECT

private slots:
    // Compares the exact bytes, so the order of the keys counts as well as their values. The 6 ms
    // must be written as ".006Z".
    void eventJsonRoundTrip()
    {
        ListeningEvent e = listeningEvent(1500);
        e.completed = true;
        QCOMPARE(e.toJson(), QByteArray("{\"event_id\":\"e1500\",\"track_id\":\"t1\",\"listened_ms\":1500,\"completed\":true,"
                                        "\"played_at\":\"2026-01-02T03:04:05.006Z\"}"));
        QCOMPARE(ListeningEvent::fromJson(QJsonDocument::fromJson(e.toJson()).object()), e);
    }

    void eventReadsTolerantlyButNotTheWrongKind()
    {
        // Missing fields fall back to an empty id, 0 ms and the epoch. The text "true" is not the
        // boolean true, so completed stays false without an error.
        const ListeningEvent sparse = ListeningEvent::fromJson(QJsonObject{{QStringLiteral("completed"), QStringLiteral("true")}});
        QCOMPARE(sparse.eventId, QString());
        QCOMPARE(sparse.listenedMs, 0);
        QVERIFY(!sparse.completed);
        QCOMPARE(sparse.playedAt.toMSecsSinceEpoch(), 0);
        // A fraction is cut off, not rounded: 12.9 becomes 12, where rounding would give 13.
        QCOMPARE(ListeningEvent::fromJson(QJsonObject{{QStringLiteral("listened_ms"), 12.9}}).listenedMs, 12);
        // Ids and listened time are stricter than completed: a number as an id, or a text as a
        // duration, throws instead of falling back to a default.
        QVERIFY_THROWS_EXCEPTION(TypeError, ListeningEvent::fromJson(QJsonObject{{QStringLiteral("event_id"), 5}}));
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 ListeningEvent::fromJson(QJsonObject{{QStringLiteral("listened_ms"), QStringLiteral("5")}}));
    }

    void addressesNormalise_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("normalised");
        // Spaces around the address go, scheme and host turn to lower case, port 80 is left out as
        // the default for http, and both trailing slashes are removed while "/base" stays.
        QTest::newRow("case, default port, slashes") << " HTTP://Music.Example:80/base// " << "http://music.example/base";
        // Port 443 is the default for https, and the bare root path disappears with it. In the
        // next row 8443 is no default, so it stays part of the address.
        QTest::newRow("https default port") << "https://h:443/" << "https://h";
        QTest::newRow("other port kept") << "https://h:8443/x/" << "https://h:8443/x";
        QTest::newRow("query and fragment dropped") << "http://h/x?y=1#z" << "http://h/x";
        QTest::newRow("user information kept") << "http://u@h/" << "http://u@h";
    }

    void addressesNormalise()
    {
        QFETCH(QString, address);
        QFETCH(QString, normalised);
        QCOMPARE(normalizeListeningOutboxServerUrl(address), normalised);
    }

    void unusableAddressesAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("no scheme") << "127.0.0.1:8080";
        QTest::newRow("other scheme") << "ftp://h/";
        QTest::newRow("no host") << "http://";
    }

    void unusableAddressesAreRefused()
    {
        QFETCH(QString, address);
        try {
            SharedPreferencesListeningOutboxStore store(InMemorySharedPreferences::create(), address, QStringLiteral("u"));
            QFAIL("accepted");
        } catch (const ArgumentError& error) {
            // The message must name the address argument, so an ArgumentError raised over the user
            // id would not pass this test.
            QVERIFY(error.message().contains(QStringLiteral("(serverBaseUrl)")));
            QVERIFY(error.message().contains(QStringLiteral("Must be an http(s) URL with a host.")));
        }
        // The other half of the scope: the server is valid here, and a user id of nothing but
        // spaces is refused.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, ListeningOutboxScope(kServer, QStringLiteral("  ")));
    }

    // Two spellings of one server and user must lead to the same outbox. Otherwise events stored
    // under one spelling would not be found under the other.
    void sameServerSameKey()
    {
        const ListeningOutboxScope a(QStringLiteral("HTTP://H:80/"), QStringLiteral(" ana "));
        const ListeningOutboxScope b(QStringLiteral("http://h"), QStringLiteral("ana"));
        QCOMPARE(a, b);
        // The key is a hash over exactly these JSON bytes, with the normalised address and the
        // trimmed user id. A change to the field order, the names or the normalising would give
        // another key, and outboxes already stored would no longer be found.
        QCOMPARE(a.storageKey(), QStringLiteral("listening_event_outbox.v2.")
                                     + sha256Hex(QByteArray("{\"serverBaseUrl\":\"http://h\",\"userId\":\"ana\"}")));
        // Host names ignore case but user ids do not: "Ana" and "ana" are two accounts with
        // separate outboxes.
        QVERIFY(a.storageKey() != ListeningOutboxScope(QStringLiteral("http://h"), QStringLiteral("Ana")).storageKey());
    }

    // The old key names no account, so its events can go to one scope only. Once ana's store has
    // read e0 to e2 the old key is gone, and ben's store finds nothing.
    void legacyOutboxMovesIntoTheFirstScope()
    {
        const auto prefs = InMemorySharedPreferences::create({{QStringLiteral("listening_event_outbox.v1"), outboxText(3)}});
        SharedPreferencesListeningOutboxStore first(prefs, kServer, QStringLiteral("ana"));
        SharedPreferencesListeningOutboxStore second(prefs, kServer, QStringLiteral("ben"));
        QCOMPARE(idsOf(awaitTask(first.read(50))), (QStringList{"e0", "e1", "e2"}));
        QVERIFY(!prefs->storedValues().contains(QStringLiteral("listening_event_outbox.v1")));
        QVERIFY(awaitTask(second.read(50)).isEmpty());
    }

    void undecodableLegacyOutboxStays()
    {
        const auto prefs = InMemorySharedPreferences::create({{QStringLiteral("listening_event_outbox.v1"), QStringLiteral("{")}});
        SharedPreferencesListeningOutboxStore store(prefs, kServer, QStringLiteral("ana"));
        // A lone "{" cannot be parsed. The store reads as empty, but the old text must remain
        // under its key instead of being deleted as if it had been moved.
        QVERIFY(awaitTask(store.read(50)).isEmpty());
        QVERIFY(prefs->storedValues().contains(QStringLiteral("listening_event_outbox.v1")));
    }

    void enqueueOnceReadOldestRemoveById()
    {
        const auto prefs = InMemorySharedPreferences::create();
        SharedPreferencesListeningOutboxStore store(prefs, kServer, QStringLiteral("ana"));
        awaitTask(store.enqueue(listeningEvent(1)));
        // The same event id again, so the outbox must still hold one entry.
        awaitTask(store.enqueue(listeningEvent(1)));
        QCOMPARE(awaitTask(store.read(50)).size(), 1);

        const auto full = InMemorySharedPreferences::create();
        SharedPreferencesListeningOutboxStore outbox(full, kServer, QStringLiteral("ana"));
        // Written past the store, under its own key. This works after the store was built because
        // read() has to pick up the text stored by then.
        awaitTask(full->setString(outbox.scope()->storageKey(), outboxText(120)));
        const QList<ListeningEvent> oldest = awaitTask(outbox.read(50));
        QCOMPARE(oldest.first().eventId, QStringLiteral("e0"));
        QCOMPARE(oldest.last().eventId, QStringLiteral("e49"));
        QSet<QString> ids;
        for (const ListeningEvent& e : oldest)
            ids.insert(e.eventId);
        // Removing e0 to e49 from 120 events leaves 70, starting at e50. The limit of 200 in the
        // next read lies above that, so all that is left is seen.
        awaitTask(outbox.removeByIds(ids));
        const QList<ListeningEvent> rest = awaitTask(outbox.read(200));
        QCOMPARE(rest.size(), 70);
        QCOMPARE(rest.first().eventId, QStringLiteral("e50"));
        QCOMPARE(rest.last().eventId, QStringLiteral("e119"));
    }

    void badStoredElementsAreDropped_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("object instead of array") << "{\"event_id\":\"a\"}" << QStringList{};
        // Of five elements one survives: "a" has a negative time, "b" an empty track, the third a
        // number as id, and 5 is no object. "c" stays although it has no listened time, since a
        // missing one reads as 0. One bad element does not cost the others.
        QTest::newRow("negative, empty track, wrong kind, no object")
            << "[{\"event_id\":\"a\",\"track_id\":\"t\",\"listened_ms\":-1},{\"event_id\":\"b\",\"track_id\":\"\"},"
               "{\"event_id\":7,\"track_id\":\"t\"},5,{\"event_id\":\"c\",\"track_id\":\"t\"}]"
            << QStringList{"c"};
    }

    void badStoredElementsAreDropped()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, ids);
        const auto prefs = InMemorySharedPreferences::create();
        SharedPreferencesListeningOutboxStore store(prefs, kServer, QStringLiteral("ana"));
        awaitTask(prefs->setString(store.scope()->storageKey(), stored));
        QCOMPARE(idsOf(awaitTask(store.read(50))), ids);
    }

    void theOutboxKeepsTheNewestEvents()
    {
        const auto prefs = InMemorySharedPreferences::create();
        SharedPreferencesListeningOutboxStore store(prefs, kServer, QStringLiteral("ana"));
        const int max = SharedPreferencesListeningOutboxStore::kMaxEvents;
        // Fills the outbox exactly to its bound with e0 up to e(max-1). The enqueue after it is
        // one too many, so e0 has to make room.
        awaitTask(prefs->setString(store.scope()->storageKey(), outboxText(max)));
        awaitTask(store.enqueue(listeningEvent(max)));
        // Reads with a limit above the bound, so an outbox that had grown past it would show in
        // the size.
        const QList<ListeningEvent> all = awaitTask(store.read(max + 10));
        QCOMPARE(all.size(), max);
        QCOMPARE(all.first().eventId, QStringLiteral("e1"));
        QCOMPARE(all.last().eventId, QStringLiteral("e%1").arg(max));
        // Events dropped for the bound are not dropped without a word.
        QVERIFY2(DiagLog::lines().filter(QStringLiteral("listening_outbox_full")).size() == 1,
                 qPrintable(DiagLog::exportText()));
        QVERIFY(DiagLog::lines().filter(QStringLiteral("listening_outbox_full")).first().contains(QStringLiteral("1")));
    }

    // An outbox text that does not read holds unsent events: it is kept
    // aside with a log line, and the next event starts a new outbox.
    void anUnreadableOutboxIsKeptAside()
    {
        const auto prefs = InMemorySharedPreferences::create();
        SharedPreferencesListeningOutboxStore store(prefs, kServer, QStringLiteral("ana"));
        const QString key = store.scope()->storageKey();
        // Cuts off the closing "}]", which leaves the last object open. The text as a whole no
        // longer parses, although the first two events in it are complete.
        const QString broken = outboxText(3).chopped(2);
        awaitTask(prefs->setString(key, broken));

        // This enqueue meets the broken text. It must neither fail nor overwrite it: the text
        // moves to another key and the outbox starts again with e9 alone.
        awaitTask(store.enqueue(listeningEvent(9)));
        QCOMPARE(idsOf(awaitTask(store.read(50))), QStringList{QStringLiteral("e9")});
        QStringList aside;
        // The rest of the key after ".corrupt-" is not fixed by this test, so the copy is found by
        // its prefix. Its text must then equal the broken one in full.
        for (const QString& stored : prefs->getKeys()) {
            if (stored.startsWith(key + QStringLiteral(".corrupt-")))
                aside.append(stored);
        }
        QCOMPARE(aside.size(), 1);
        QCOMPARE(prefs->getString(aside.first()), std::optional<QString>(broken));
        QCOMPARE(DiagLog::lines().filter(QStringLiteral("listening_outbox_unreadable")).size(), 1);
    }

    // Qt Test runs this before each test function and each data row. The tests that expect exactly
    // one log line depend on it.
    void init() { DiagLog::clear(); }
};

VELORUNE_TEST_CLASS(ListeningOutboxTest)
#include "listening_outbox_test.moc"
