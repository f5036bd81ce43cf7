// Resume points: the scope key, the local store's keys and reads, the
// server body rules, and the synced pair against the stand-in server.

#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "core/network/api_error.h"
#include "features/playback/data/dio_playback_resume_repository.h"
#include "features/playback/data/lyrics_not_found_fallback_api.h"
#include "features/playback/data/shared_preferences_playback_resume_repository.h"
#include "features/playback/data/synced_playback_resume_repository.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;
using velorune::standin::Fault;
using velorune::standin::StandinServer;

namespace {

// Leaves updatedAt unset; a test that needs a time sets it afterwards. The position is given in
// milliseconds, while the checks on loaded points compare microseconds.
PlaybackResumeSnapshot snapshot(const QString& trackId, std::chrono::milliseconds position, QStringList queue,
                                int index)
{
    PlaybackResumeSnapshot point;
    point.trackId = trackId;
    point.position = position;
    point.queueTrackIds = std::move(queue);
    point.currentIndex = index;
    return point;
}

QJsonObject bodyOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class ResumeStoreTest : public QObject {
    Q_OBJECT

private:
    // Started once for the whole class; what the tests leave on it is cleaned up by init().
    std::unique_ptr<StandinServer> m_server;
    // Empty means signed out.
    std::optional<PlaybackServerSession> m_session;

    // The lambda captures this and reads m_session when it is called, not when the repository is
    // built. The HTTP options carry no token, so the account comes from the session alone. A
    // repository made here must not outlive the test object.
    std::shared_ptr<DioPlaybackResumeRepository> serverRepository()
    {
        HttpClientOptions options;
        options.baseUrl = m_server->baseUrl();
        return std::make_shared<DioPlaybackResumeRepository>(std::make_shared<HttpClient>(std::move(options)),
                                                             [this] { return m_session; });
    }

    // The scope key is a readable text here instead of a hash. It has to equal the scope later
    // given to save() or clear(), because the server repository refuses a scope that is not the
    // session's.
    PlaybackServerSession sessionOf(const QString& user, const QString& scopeKey)
    {
        return {m_server->baseUrl(), m_server->issueToken(user), scopeKey, user, m_server->baseUrl()};
    }

private slots:
    // Runs once, before the first init(), which already needs the running server and both users.
    // If a check fails here, Qt Test does not run the tests of this class.
    void initTestCase()
    {
        m_server = std::make_unique<StandinServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QVERIFY(m_server->addUser(QStringLiteral("ana"), QStringLiteral("secret")));
        QVERIFY(m_server->addUser(QStringLiteral("ben"), QStringLiteral("secret")));
    }

    // Qt Test calls this before each test function and each data row. Faults go first, so that one
    // left by an earlier test cannot hit the requests made below.
    void init()
    {
        m_server->clearFaults();
        m_session = sessionOf(QStringLiteral("ana"), QStringLiteral("scope-ana"));
        // A clear is accepted only for the signed-in account's own scope. That is why the session
        // is switched to ben before his point is cleared.
        auto clearing = serverRepository()->clear(QStringLiteral("scope-ana"));
        awaitTask(clearing);
        m_session = sessionOf(QStringLiteral("ben"), QStringLiteral("scope-ben"));
        auto clearingBen = serverRepository()->clear(QStringLiteral("scope-ben"));
        awaitTask(clearingBen);
        // Tests start signed in as ana and switch from there.
        m_session = sessionOf(QStringLiteral("ana"), QStringLiteral("scope-ana"));
    }

    void cleanupTestCase() { m_server.reset(); }

    // Both fields are trimmed and the user id is also put in lower case before hashing, so " Ana "
    // and "ANA" give the same key on the same server.
    void scopeKeyIsTheHashOfTheTrimmedLowerCaseIdentity()
    {
        const PlaybackPersistenceScope scope(QStringLiteral(" srv "), QStringLiteral(" Ana "));
        QCOMPARE(scope.userId(), QStringLiteral("ana"));
        // The expected text fixes the order of the two fields and the absence of spaces. Changing
        // either would change the hash, and points stored under the old key would no longer be
        // found.
        QCOMPARE(scope.storageKey(), sha256Hex(QByteArray("{\"serverScopeId\":\"srv\",\"userId\":\"ana\"}")));
        QCOMPARE(scope.storageKey(), PlaybackPersistenceScope(QStringLiteral("srv"), QStringLiteral("ANA")).storageKey());
        // SHA-256 gives 32 bytes, which are 64 hex digits.
        QCOMPARE(scope.storageKey().size(), 64);
        // Quotes and non-ASCII are hashed as compact JSON writes them.
        const PlaybackPersistenceScope odd(QStringLiteral("a\"b"), QString::fromUtf8("用户"));
        QCOMPARE(odd.storageKey(), sha256Hex(QByteArray("{\"serverScopeId\":\"a\\\"b\",\"userId\":\"\xe7\x94\xa8\xe6\x88\xb7\"}")));
    }

    // The server row holds only blanks, so it is refused only if trimming comes before the check
    // for emptiness. The third column is the field name the error must mention.
    void emptyScopeFieldsAreRefused_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("field");
        QTest::newRow("server") << "  " << "ana" << "serverScopeId";
        QTest::newRow("user") << "srv" << "" << "userId";
    }

    void emptyScopeFieldsAreRefused()
    {
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, field);
        // Caught by hand because the message is examined too. QFAIL returns from the test, so it
        // does not end up in the catch block.
        try {
            PlaybackPersistenceScope scope(server, user);
            QFAIL("accepted");
        } catch (const ArgumentError& error) {
            QVERIFY(error.message().contains(field));
            QVERIFY(error.message().contains(QStringLiteral("Must not be empty.")));
        }
    }

    void localSaveAndLoadPerScope()
    {
        const auto store = InMemorySharedPreferences::create();
        SharedPreferencesPlaybackResumeRepository local(store);
        // 61500 ms is not a whole number of seconds, so rounding to seconds anywhere on the way
        // would show.
        PlaybackResumeSnapshot point = snapshot(QStringLiteral("t2"), 61500ms, {"t1", "t2"}, 1);
        // The 250 ms are there to prove that the stored text keeps the fraction, as in
        // 08:30:00.250Z.
        point.updatedAt = QDateTime(QDate(2026, 3, 1), QTime(8, 30, 0, 250), Qt::UTC);
        awaitTask(local.save(point, QStringLiteral("k")));

        const PreferenceMap stored = store->storedValues();
        // A scoped key is "player.resume.v2.", the scope, a dot and then the whole unscoped key.
        // The position is stored as a 64-bit number, the time as ISO text in UTC and the queue as
        // a JSON array in a string.
        QCOMPARE(stored.value(QStringLiteral("player.resume.v2.k.player.resume.track_id.v1")),
                 PreferenceValue(QStringLiteral("t2")));
        QCOMPARE(stored.value(QStringLiteral("player.resume.v2.k.player.resume.position_ms.v1")),
                 PreferenceValue(qint64(61500)));
        QCOMPARE(stored.value(QStringLiteral("player.resume.v2.k.player.resume.updated_at.v1")),
                 PreferenceValue(QStringLiteral("2026-03-01T08:30:00.250Z")));
        QCOMPARE(stored.value(QStringLiteral("player.resume.v2.k.player.resume.queue_track_ids.v1")),
                 PreferenceValue(QStringLiteral("[\"t1\",\"t2\"]")));

        // The blanks around the scope are trimmed, so this finds what was saved under "k".
        const auto loaded = awaitTask(local.load(QStringLiteral(" k ")));
        QVERIFY(loaded);
        QCOMPARE(loaded->position, std::chrono::microseconds(61500ms));
        QCOMPARE(loaded->queueTrackIds, (QStringList{"t1", "t2"}));
        QCOMPARE(loaded->currentIndex, 1);
        QCOMPARE(loaded->updatedAt, point.updatedAt);
        // Scoped and legacy keys never mix.
        QVERIFY(!awaitTask(local.load()));

        // Nothing but this scope was saved, so the store must be completely empty afterwards; a
        // single field forgotten by clear() would fail the check.
        awaitTask(local.clear(QStringLiteral("k")));
        QVERIFY(store->storedValues().isEmpty());
    }

    // The track id and the position are required, and without a usable one there is no point. The
    // index and the queue are optional and fall back to -1 and an empty list.
    void localLoadOfIncompletePoints_data()
    {
        QTest::addColumn<PreferenceMap>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("index");
        const QString track = QStringLiteral("player.resume.track_id.v1");
        const QString position = QStringLiteral("player.resume.position_ms.v1");
        QTest::newRow("negative position") << PreferenceMap{{track, QStringLiteral("t")}, {position, qint64(-1)}}
                                           << false << 0;
        QTest::newRow("missing track") << PreferenceMap{{position, qint64(5)}} << false << 0;
        QTest::newRow("blank track") << PreferenceMap{{track, QStringLiteral(" ")}, {position, qint64(5)}} << false << 0;
        QTest::newRow("missing index") << PreferenceMap{{track, QStringLiteral("t")}, {position, qint64(5)}} << true
                                       << -1;
        // Unreadable queue text costs only the queue. The index 4 is still returned beside an
        // empty list, so callers must not assume that the index lies inside the queue.
        QTest::newRow("bad queue text") << PreferenceMap{{track, QStringLiteral("t")},
                                                         {position, qint64(5)},
                                                         {QStringLiteral("player.resume.queue_track_ids.v1"),
                                                          QStringLiteral("{")},
                                                         {QStringLiteral("player.resume.current_index.v1"), qint64(4)}}
                                        << true << 4;
    }

    // The stored keys carry no scope, so load() is called without one.
    void localLoadOfIncompletePoints()
    {
        QFETCH(PreferenceMap, stored);
        QFETCH(bool, present);
        QFETCH(int, index);
        SharedPreferencesPlaybackResumeRepository local(InMemorySharedPreferences::create(stored));
        const auto loaded = awaitTask(local.load());
        QCOMPARE(loaded.has_value(), present);
        if (loaded) {
            QCOMPARE(loaded->currentIndex, index);
            // No row holds a usable queue, so an empty list is right for all points that load.
            QVERIFY(loaded->queueTrackIds.isEmpty());
        }
    }

    // A position of the wrong type rejects the whole point, while an index of the wrong type only
    // becomes -1. The track id is trimmed, so " t " is read as t.
    void serverBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<int>("index");
        QTest::newRow("whole") << "{\"track_id\":\" t \",\"position_ms\":1200,\"current_index\":2}" << true << 1200LL << 2;
        QTest::newRow("position as text") << "{\"track_id\":\"t\",\"position_ms\":\"1200\"}" << false << 0LL << 0;
        // The fraction is cut off, not rounded: 1200.9 gives 1200.
        QTest::newRow("real position truncated") << "{\"track_id\":\"t\",\"position_ms\":1200.9}" << true << 1200LL << -1;
        // This differs from the local store, where a negative position means no point at all; a
        // server body with -5 gives a point at 0.
        QTest::newRow("negative position is 0") << "{\"track_id\":\"t\",\"position_ms\":-5}" << true << 0LL << -1;
        QTest::newRow("index as text") << "{\"track_id\":\"t\",\"position_ms\":1,\"current_index\":\"2\"}" << true << 1LL << -1;
        QTest::newRow("no track") << "{\"position_ms\":1}" << false << 0LL << 0;
        QTest::newRow("not an object") << "[1]" << false << 0LL << 0;
    }

    void serverBody()
    {
        QFETCH(QString, body);
        QFETCH(bool, present);
        QFETCH(qint64, positionMs);
        QFETCH(int, index);
        // A parsed document holds either an object or an array, so the matching one is wrapped as
        // a value. This lets "[1]" reach fromJson() as an array instead of turning into an empty
        // object.
        const auto point = DioPlaybackResumeRepository::fromJson(QJsonDocument::fromJson(body.toUtf8()).isObject()
                                                                     ? QJsonValue(QJsonDocument::fromJson(body.toUtf8()).object())
                                                                     : QJsonValue(QJsonDocument::fromJson(body.toUtf8()).array()));
        QCOMPARE(point.has_value(), present);
        // For rows without a point, the expected position and index are mere fillers and are not
        // compared.
        if (point) {
            QCOMPARE(point->position, std::chrono::microseconds(std::chrono::milliseconds(positionMs)));
            QCOMPARE(point->currentIndex, index);
            QCOMPARE(point->trackId, QStringLiteral("t"));
        }
    }

    // A stored or sent position is a number from outside: one past any
    // track's length is no resume point, and never an overflow into a
    // negative position.
    void positionsPastTheRangeAreNoResumePoint()
    {
        // The number is the largest signed 64-bit value, 2^63 - 1. Positions are compared in
        // microseconds, and multiplying this many milliseconds by 1000 would not fit into 64 bits,
        // so the range has to be checked before converting.
        const auto fromServer = DioPlaybackResumeRepository::fromJson(
            QJsonDocument::fromJson(R"({"track_id":"t","position_ms":9223372036854775807})").object());
        QVERIFY(!fromServer);

        // The same limit applies to the local store, where the number arrives as a stored 64-bit
        // value instead of JSON.
        SharedPreferencesPlaybackResumeRepository local(InMemorySharedPreferences::create(
            {{QStringLiteral("player.resume.track_id.v1"), QStringLiteral("t")},
             {QStringLiteral("player.resume.position_ms.v1"), std::numeric_limits<qint64>::max()}}));
        const auto loaded = awaitTask(local.load());
        QVERIFY(!loaded);
    }

    // The track is "t" in all rows. An index already on t is kept, even if t also occurs earlier.
    // Otherwise the index moves to the first t: 0 points at a in a, t, t and becomes 1, and 7 in a
    // queue of one becomes 0. If t is missing, it is put in front with index 0.
    void serverSaveKeepsTheTrackInsideItsQueue_data()
    {
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("sentQueue");
        QTest::addColumn<int>("sentIndex");
        QTest::newRow("index on the track") << QStringList{"a", "t", "t"} << 2 << QStringList{"a", "t", "t"} << 2;
        QTest::newRow("index on another entry") << QStringList{"a", "t", "t"} << 0 << QStringList{"a", "t", "t"} << 1;
        QTest::newRow("index out of range") << QStringList{"t"} << 7 << QStringList{"t"} << 0;
        QTest::newRow("track missing from queue") << QStringList{"a", "b"} << 1 << QStringList{"t", "a", "b"} << 0;
    }

    // The rule behind the rows is that the entry at current_index in the sent queue equals the
    // sent track. toJson() is static, so no request is made.
    void serverSaveKeepsTheTrackInsideItsQueue()
    {
        QFETCH(QStringList, queue);
        QFETCH(int, index);
        QFETCH(QStringList, sentQueue);
        QFETCH(int, sentIndex);
        const QJsonObject body = DioPlaybackResumeRepository::toJson(snapshot(QStringLiteral("t"), 5ms, queue, index));
        QCOMPARE(body.value(QStringLiteral("queue_track_ids")).toVariant().toStringList(), sentQueue);
        QCOMPARE(body.value(QStringLiteral("current_index")).toInt(), sentIndex);
        QCOMPARE(body.value(QStringLiteral("position_ms")).toInteger(), 5);
    }

    void syncedSavesLoadsAndClearsOnTheServer()
    {
        const auto store = InMemorySharedPreferences::create();
        // The test keeps its own pointer to the local repository, to look behind the synced one
        // and to change the local side alone.
        const auto local = std::make_shared<SharedPreferencesPlaybackResumeRepository>(store);
        SyncedPlaybackResumeRepository synced(local, serverRepository());

        awaitTask(synced.save(snapshot(QStringLiteral("t3"), 42000ms, {"t1", "t3"}, 1), QStringLiteral("scope-ana")));
        // Without a scope, load() reads the point of the signed-in account, so this shows what the
        // synced save left on the server.
        const auto onServer = awaitTask(serverRepository()->load());
        QVERIFY(onServer);
        QCOMPARE(onServer->trackId, QStringLiteral("t3"));
        QCOMPARE(onServer->position, std::chrono::microseconds(42000ms));
        // The snapshot was saved without a time, so the one that comes back was filled in on the
        // way.
        QVERIFY(onServer->updatedAt);

        // The server's point wins over a newer local one, and is kept locally.
        PlaybackResumeSnapshot newer = snapshot(QStringLiteral("t9"), 1ms, {"t9"}, 0);
        // With a time one day ahead, a rule of "newest wins" would choose t9. Expecting t3 shows
        // that the times do not decide.
        newer.updatedAt = QDateTime::currentDateTimeUtc().addDays(1);
        // Written past the synced repository, so the server still holds t3 and the two sides
        // disagree.
        awaitTask(local->save(newer, QStringLiteral("scope-ana")));
        const auto loaded = awaitTask(synced.load(QStringLiteral("scope-ana")));
        QVERIFY(loaded);
        QCOMPARE(loaded->trackId, QStringLiteral("t3"));
        QCOMPARE(awaitTask(local->load(QStringLiteral("scope-ana")))->trackId, QStringLiteral("t3"));

        // Both sides are checked, since a point left on either one could come back with a later
        // load.
        awaitTask(synced.clear(QStringLiteral("scope-ana")));
        QVERIFY(!awaitTask(serverRepository()->load()));
        QVERIFY(!awaitTask(local->load(QStringLiteral("scope-ana"))));
    }

    // Saving and loading through the synced repository must both finish without an exception while
    // the server answers 503. The load then returns the point that the save left in the local
    // store.
    void unreachableServerLeavesTheLocalPoint()
    {
        const auto local = std::make_shared<SharedPreferencesPlaybackResumeRepository>(InMemorySharedPreferences::create());
        SyncedPlaybackResumeRepository synced(local, serverRepository());
        Fault fault;
        fault.status = 503;
        // PUT is what a save sends and GET what a load sends, so both directions fail. The next
        // init() lifts these faults.
        m_server->setFault(QStringLiteral("PUT"), QStringLiteral("/api/v1/me/playback-progress"), fault);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/me/playback-progress"), fault);

        awaitTask(synced.save(snapshot(QStringLiteral("t1"), 7000ms, {"t1"}, 0), QStringLiteral("scope-ana")));
        const auto loaded = awaitTask(synced.load(QStringLiteral("scope-ana")));
        QVERIFY(loaded);
        QCOMPARE(loaded->trackId, QStringLiteral("t1"));
        QCOMPARE(loaded->position, std::chrono::microseconds(7000ms));
    }

    // Two cases with one repository: a save asked for after the account changed, which must be
    // refused, and a save asked for before the change but finished after it, which must still go
    // to the first account.
    void aLateSaveNeverLandsOnAnotherAccount()
    {
        const auto repository = serverRepository();
        // Ana's point, saved after Ben signed in.
        m_session = sessionOf(QStringLiteral("ben"), QStringLiteral("scope-ben"));
        // The session is ben's but the scope is ana's, and this mismatch raises StateError.
        QVERIFY_THROWS_EXCEPTION(
            StateError, awaitTask(repository->save(snapshot(QStringLiteral("t1"), 5ms, {"t1"}, 0), QStringLiteral("scope-ana"))));
        // Read as ben: nothing of the refused save may have reached his account.
        QVERIFY(!awaitTask(repository->load()));

        // A save taken for Ana keeps Ana's credentials even if it is sent late.
        m_session = sessionOf(QStringLiteral("ana"), QStringLiteral("scope-ana"));
        // The order of these three statements is the point of the case. The session has to be
        // taken during the call to save(), because by the time the task is awaited ben is signed
        // in.
        auto saving = repository->save(snapshot(QStringLiteral("t2"), 9ms, {"t2"}, 0), QStringLiteral("scope-ana"));
        m_session = sessionOf(QStringLiteral("ben"), QStringLiteral("scope-ben"));
        awaitTask(saving);
        QVERIFY(!awaitTask(repository->load(QStringLiteral("scope-ben"))));
        m_session = sessionOf(QStringLiteral("ana"), QStringLiteral("scope-ana"));
        // Ana's point must have arrived; checking ben's account alone would also pass if the save
        // had been lost.
        QCOMPARE(awaitTask(repository->load(QStringLiteral("scope-ana")))->trackId, QStringLiteral("t2"));
    }

    // A point kept for no account is not the signed-in account's: neither a
    // save nor a clear without a scope reaches the server.
    void aCallWithoutAScopeIsNotSent_data()
    {
        // A null QString stands for no scope at all and a blank one for a scope without content.
        // isNull() in the test tells them apart.
        QTest::addColumn<bool>("clearing");
        QTest::addColumn<QString>("scope");
        QTest::newRow("save, none") << false << QString();
        QTest::newRow("save, blank") << false << QStringLiteral("  ");
        QTest::newRow("clear, none") << true << QString();
    }

    void aCallWithoutAScopeIsNotSent()
    {
        QFETCH(bool, clearing);
        QFETCH(QString, scope);
        const std::optional<QString> key = scope.isNull() ? std::nullopt : std::optional<QString>(scope);
        const auto repository = serverRepository();
        // A known point is stored first, so that a clear or a save of t9 slipping through would
        // change something.
        awaitTask(repository->save(snapshot(QStringLiteral("t1"), 5ms, {"t1"}, 0), QStringLiteral("scope-ana")));
        // Emptied after the save above, whose own request would otherwise be counted against the
        // refused call.
        m_server->clearRequests();
        if (clearing)
            QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(repository->clear(key)));
        else
            QVERIFY_THROWS_EXCEPTION(StateError,
                                     awaitTask(repository->save(snapshot(QStringLiteral("t9"), 1ms, {"t9"}, 0), key)));
        // Has to come before the load below, because that load sends a request to the same path.
        QVERIFY(m_server->requestsTo(DioPlaybackResumeRepository::path).isEmpty());
        QCOMPARE(awaitTask(repository->load(QStringLiteral("scope-ana")))->trackId, QStringLiteral("t1"));
    }

    // Without a session, load() fails with StateError instead of returning an empty result, so
    // being signed out is not mistaken for having no point. The next init() signs ana in again.
    void signedOutServerCallsFail()
    {
        m_session.reset();
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(serverRepository()->load()));
    }
};

// The application's lyrics API: a track without lyrics reads as empty lyrics,
// every other failure stays a failure.
class LyricsFallbackTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;
    std::unique_ptr<LyricsNotFoundFallbackApi> m_api;

private slots:
    // Unlike the class above, the token is a fixed header here, set once for ana, so no session is
    // involved. The server has to be started before its address is read and a token is issued.
    void initTestCase()
    {
        m_server = std::make_unique<StandinServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        QVERIFY(m_server->addUser(QStringLiteral("ana"), QStringLiteral("secret")));
        HttpClientOptions options;
        options.baseUrl = m_server->baseUrl();
        // Set before the options are moved into the client; after the move they must not be used
        // any more.
        options.headers.set(QStringLiteral("Authorization"),
                            QStringLiteral("Bearer ") + m_server->issueToken(QStringLiteral("ana")));
        m_api = std::make_unique<LyricsNotFoundFallbackApi>(std::make_shared<HttpClient>(std::move(options)));
    }

    void cleanupTestCase() { m_server.reset(); }

    // The second check guards the first: if the API answered with empty lyrics for all tracks, the
    // missing one alone would not reveal it.
    void notFoundIsEmptyLyrics()
    {
        QVERIFY(awaitTask(m_api->fetchLyrics(QStringLiteral("no-such-track"))).content.isEmpty());
        QVERIFY(!awaitTask(m_api->fetchLyrics(QStringLiteral("t1"))).content.isEmpty());
    }

    // The fault is put on t1, which normally has lyrics, so the failure comes from the 500 and not
    // from a missing track.
    void otherFailuresPassOn()
    {
        Fault fault;
        fault.status = 500;
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/t1/lyrics"), fault);
        // Caught by hand to check that the status code survives in the ApiError and is not
        // replaced by a general failure.
        try {
            awaitTask(m_api->fetchLyrics(QStringLiteral("t1")));
            QFAIL("no failure");
        } catch (const ApiError& error) {
            QCOMPARE(error.statusCode(), std::optional<int>(500));
        }
        // This class has no init(), so the fault is lifted here; the server is shared with the
        // other test.
        m_server->clearFaults();
    }
};

// Both classes of this source file are registered, and the single .moc include below serves both,
// as moc handles a source file as a whole.
VELORUNE_TEST_CLASS(ResumeStoreTest)
VELORUNE_TEST_CLASS(LyricsFallbackTest)
#include "resume_store_test.moc"
