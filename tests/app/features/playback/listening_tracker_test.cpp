// The listening tracker: stretches become events, the outbox uploads in
// batches of 50 against the stand-in server, and an account switch never
// sends or removes one account's events as another's.

#include "core/network/api_error.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/errors.h"
#include "features/playback/application/listening_tracker.h"
#include "features/playback/data/listening_api.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using velorune::standin::Fault;
using velorune::standin::StandinServer;

namespace {

// Runs a hook once the inner API has taken the request, while it is on its way.
class HookedApi final : public ListeningApi {
public:
    // The hook may be empty, in which case requests simply pass through.
    HookedApi(std::shared_ptr<ListeningApi> inner, std::function<void()> hook)
        : m_inner(std::move(inner)), m_hook(std::move(hook)) {}

    QCoro::Task<void> submitEvents(QList<ListeningEvent> events, ListeningOutboxScope scope) override
    {
        // A QCoro task starts running when it is called, not when it is awaited. The inner API
        // therefore runs up to its first suspension before the hook changes anything, which puts
        // the change in the middle of the upload.
        auto sending = m_inner->submitEvents(std::move(events), scope);
        if (m_hook)
            std::exchange(m_hook, {})();
        co_await sending;
    }

private:
    std::shared_ptr<ListeningApi> m_inner;
    std::function<void()> m_hook;
};

// An outbox in memory for one fixed scope.
class MemoryOutbox final : public ListeningOutboxStore {
public:
    // Appends without looking for duplicates and without a bound, so a test sees every event the
    // tracker enqueues, a wrongly repeated one included.
    QCoro::Task<void> enqueue(ListeningEvent event) override
    {
        events.append(event);
        co_return;
    }
    // Hands out the oldest events and leaves them stored; removing them is a separate step. With
    // fewer than limit events it returns what there is.
    QCoro::Task<QList<ListeningEvent>> read(int limit) override { co_return events.mid(0, limit); }
    QCoro::Task<void> removeByIds(QSet<QString> ids) override
    {
        events.removeIf([&ids](const ListeningEvent& e) { return ids.contains(e.eventId); });
        co_return;
    }
    // The scope stays the same for the whole test, so account switches are tested with the server
    // fixture instead. The address is never contacted, as RecordingApi ignores the scope.
    std::optional<ListeningOutboxScope> scope() const override
    {
        return ListeningOutboxScope(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("ana"));
    }

    QList<ListeningEvent> events;
};

// Stands in for the server: calls counts every attempt, while batches records the sizes of the
// accepted ones only. Comparing the two shows whether a request was made and refused or not made
// at all.
class RecordingApi final : public ListeningApi {
public:
    QCoro::Task<void> submitEvents(QList<ListeningEvent> events, ListeningOutboxScope) override
    {
        ++calls;
        // The counter has already gone up, so failCall counts from 1: a value of 2 refuses the
        // second upload. The default of -1 never matches.
        if (calls == failCall || failAll)
            throw ApiError(QStringLiteral("unavailable"), failStatus);
        batches.append(int(events.size()));
        co_return;
    }

    int calls = 0;
    int failCall = -1;
    bool failAll = false;
    int failStatus = 503;
    QList<int> batches;
};

// Gives each n its own id and a later time, and spreads the events over the tracks t1 to t5: n = 7
// gives "e7" on "t3", since 7 % 5 + 1 is 3.
ListeningEvent trackerEvent(int n)
{
    ListeningEvent e;
    e.eventId = QStringLiteral("e%1").arg(n);
    e.trackId = QStringLiteral("t%1").arg(n % 5 + 1);
    e.listenedMs = 1000 + n;
    e.playedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC).addSecs(n);
    return e;
}

// A tracker with outbox, API, ids and clock all under the test's control. Time moves only when a
// test changes now. The clock reads it through this, so the fixture must stay where it was built
// while the tracker is in use.
struct LocalFixture {
    LocalFixture()
        : outbox(std::make_shared<MemoryOutbox>())
        , api(std::make_shared<RecordingApi>())
    {
        // Copied into the id source, which counts on by itself: the ids run id0, id1 and so on,
        // from the start again in each fixture.
        int next = 0;
        tracker = std::make_shared<ListeningTracker>(
            outbox, api, nullptr, [next]() mutable { return QStringLiteral("id%1").arg(next++); },
            [this] { return now; });
    }

    // The playback calls give the test nothing to wait for, so it waits for a flush here before it
    // looks at the outbox or the API.
    void settle() { awaitTask(tracker->flushOutbox()); }

    std::shared_ptr<MemoryOutbox> outbox;
    std::shared_ptr<RecordingApi> api;
    std::shared_ptr<ListeningTracker> tracker;
    QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
};

} // namespace

// One server serves the whole class, and the events it has accepted pile up from test to test.
// Tests that count them compare with a count taken before, or use an id range of their own.
class ListeningTrackerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinServer> m_server;
    QHash<QString, QString> m_tokens;
    // The account signed in at the moment. The session source and the outbox factory look it up at
    // each call, so assigning it is all a test does to switch accounts; an empty value means
    // signed out.
    std::optional<QString> m_user;

    PlaybackServerSessionSource sessionSource()
    {
        return [this]() -> std::optional<PlaybackServerSession> {
            if (!m_user)
                return std::nullopt;
            return PlaybackServerSession{m_server->baseUrl(), m_tokens.value(*m_user), *m_user, *m_user,
                                         m_server->baseUrl()};
        };
    }

    std::shared_ptr<ListeningApi> serverApi()
    {
        HttpClientOptions options;
        options.baseUrl = m_server->baseUrl();
        return std::make_shared<DioListeningApi>(std::make_shared<HttpClient>(std::move(options)), sessionSource());
    }

    // Asks the server itself which events it holds for a user, with that user's own token. It does
    // not depend on m_user, so either account can be checked whoever is signed in.
    QStringList acceptedFor(const QString& user)
    {
        HttpClientOptions options;
        options.baseUrl = m_server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_tokens.value(user));
        HttpClient client(std::move(options));
        const HttpResponse response = awaitTask(client.get(QStringLiteral("/api/v1/listening/events")));
        QStringList ids;
        for (const QJsonValue& e : response.json().toObject().value(QStringLiteral("events")).toArray())
            ids.append(e.toObject().value(QStringLiteral("event_id")).toString());
        return ids;
    }

    QList<int> postedBatchSizes()
    {
        QList<int> sizes;
        for (const auto& request : m_server->requestsTo(QStringLiteral("/api/v1/listening/events"))) {
            // acceptedFor() sends its GET to the same path, so anything but a POST has to be left
            // out of the sizes.
            if (request.method == u"POST")
                sizes.append(int(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("events")).toArray().size()));
        }
        return sizes;
    }

    struct ServerFixture {
        std::shared_ptr<InMemorySharedPreferences> prefs = InMemorySharedPreferences::create();
        std::shared_ptr<ListeningOutboxStoreFactory> factory;
        std::shared_ptr<ListeningTracker> tracker;
    };

    // Joins the real outbox store, the tracker and the HTTP API to the server, with fresh
    // preferences each time. The optional hook runs while the first upload is on its way.
    std::unique_ptr<ServerFixture> serverFixture(std::function<void()> duringFirstUpload = {})
    {
        auto f = std::make_unique<ServerFixture>();
        f->factory = std::make_shared<ListeningOutboxStoreFactory>(f->prefs, [this]() -> std::optional<ListeningAccount> {
            if (!m_user)
                return std::nullopt;
            return ListeningAccount{m_server->baseUrl(), *m_user};
        });
        // The outbox and the tracker share one factory and so one view of who is signed in. The
        // API looks up its session separately, but from the same m_user.
        f->tracker = std::make_shared<ListeningTracker>(std::make_shared<CurrentSessionListeningOutboxStore>(f->factory),
                                                        std::make_shared<HookedApi>(serverApi(), std::move(duringFirstUpload)),
                                                        f->factory);
        return f;
    }

    // The events go into the outbox of whoever m_user names at the call, so a test sets the
    // account first. Ids run from from to from + count - 1: seed(f, 3, 2000) stores e2000 to
    // e2002.
    void seed(ServerFixture& f, int count, int from = 0)
    {
        const auto store = f.factory->current();
        for (int i = from; i < from + count; ++i)
            awaitTask(store->enqueue(trackerEvent(i)));
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<StandinServer>();
        QString error;
        QVERIFY2(m_server->start(&error), qPrintable(error));
        for (const QString user : {QStringLiteral("ana"), QStringLiteral("ben")}) {
            QVERIFY(m_server->addUser(user, QStringLiteral("secret")));
            m_tokens.insert(user, m_server->issueToken(user));
        }
    }

    void init()
    {
        // A fault left over from one test could answer the requests of the next, and old requests
        // would spoil the checks that nothing was sent. Accepted events are not reset here.
        m_server->clearFaults();
        m_server->clearRequests();
        m_user = QStringLiteral("ana");
    }

    void cleanupTestCase() { m_server.reset(); }

    void pausedStretchesBecomeSeparateEvents()
    {
        LocalFixture f;
        f.tracker->onPlaybackStarted(QStringLiteral(" t1 "));
        f.now = f.now.addSecs(30);
        f.tracker->onPlaybackPaused();
        f.now = f.now.addSecs(10);
        f.tracker->onPlaybackStarted(QStringLiteral("t1"));
        f.now = f.now.addSecs(20);
        f.tracker->onPlaybackStopped();
        f.tracker->onPlaybackStopped(); // nothing active any more
        f.settle();

        // Two batches of one, not one of two: the first stretch is uploaded before the second
        // ends. The 10 seconds of pause belong to neither.
        QCOMPARE(f.api->batches, QList<int>({1, 1}));
        QVERIFY(f.outbox->events.isEmpty());
        // Two calls in all, so neither the second stop nor the flush of an empty outbox led to a
        // request.
        QCOMPARE(f.api->calls, 2);
    }

    void eventsCarryTheirStretch()
    {
        LocalFixture f;
        f.api->failAll = true; // keeps the events in the outbox to look at them
        const QDateTime start = f.now;
        f.tracker->onPlaybackStarted(QStringLiteral("t1"));
        f.now = f.now.addSecs(30);
        f.tracker->onPlaybackPaused();
        f.tracker->onPlaybackStopped(); // stop after pause: no second event
        f.tracker->onPlaybackStarted(QStringLiteral("t2"));
        f.tracker->onPlaybackStarted(QStringLiteral("t2")); // one running segment
        f.now = f.now.addSecs(5);
        f.tracker->onPlaybackCompleted();
        f.tracker->onPlaybackCompleted();
        f.settle();

        QCOMPARE(f.outbox->events.size(), 2);
        const ListeningEvent first = f.outbox->events.at(0);
        QCOMPARE(first.trackId, QStringLiteral("t1"));
        QCOMPARE(first.listenedMs, 30000);
        QVERIFY(!first.completed);
        QCOMPARE(first.playedAt, start);
        const ListeningEvent second = f.outbox->events.at(1);
        QCOMPARE(second.trackId, QStringLiteral("t2"));
        QCOMPARE(second.listenedMs, 5000);
        QVERIFY(second.completed);
        // The time is when the stretch began, not when it ended. The clock stood at 30 seconds
        // when t2 started and at 35 when it completed.
        QCOMPARE(second.playedAt, start.addSecs(30));
    }

    void aFailedBatchStaysForLater()
    {
        LocalFixture f;
        for (int i = 0; i < 120; ++i)
            f.outbox->events.append(trackerEvent(i));
        // The first batch, e0 to e49, is accepted and removed; the second is refused with 503. The
        // flush must end there and leave 70 events from e50 on. Had it tried again at once, more
        // sizes than the single 50 would be recorded.
        f.api->failCall = 2;
        f.settle();
        QCOMPARE(f.api->batches, QList<int>({50}));
        QCOMPARE(f.outbox->events.size(), 70);
        QCOMPARE(f.outbox->events.first().eventId, QStringLiteral("e50"));
    }

    void aBatchRefusedForGoodIsDropped_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("left");
        QTest::newRow("422 dropped") << 422 << 0;
        QTest::newRow("400 dropped") << 400 << 0;
        QTest::newRow("404 dropped") << 404 << 0;
        QTest::newRow("401 kept") << 401 << 120;
        // A permission hiccup: the batch is sent again later.
        QTest::newRow("403 kept") << 403 << 120;
        QTest::newRow("429 kept") << 429 << 120;
        QTest::newRow("500 kept") << 500 << 120;
    }

    void aBatchRefusedForGoodIsDropped()
    {
        QFETCH(int, status);
        QFETCH(int, left);
        auto f = serverFixture();
        seed(*f, 120);
        Fault fault;
        fault.status = status;
        // Only the first POST is refused, so the row shows what the flush does next. After a 422
        // the first 50 are dropped and the other 70 still go out, leaving 0. After a 503-like
        // refusal such as 500 the flush stops, leaving all 120 and not just the refused 50.
        fault.times = 1;
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/listening/events"), fault);
        awaitTask(f->tracker->flushOutbox());
        QCOMPARE(awaitTask(f->factory->current()->read(200)).size(), left);
    }

    void anOutboxOf120UploadsAs50_50_20()
    {
        auto f = serverFixture();
        seed(*f, 120, 5000); // ids no earlier test sent
        // The server still holds what earlier tests sent as ana, so the test counts the increase.
        const QStringList before = acceptedFor(QStringLiteral("ana"));
        awaitTask(f->tracker->flushOutbox());
        QCOMPARE(postedBatchSizes(), QList<int>({50, 50, 20}));
        QVERIFY(awaitTask(f->factory->current()->read(50)).isEmpty());
        QCOMPARE(acceptedFor(QStringLiteral("ana")).size() - before.size(), 120);
    }

    void anAccountSwitchMidUploadKeepsAccountsApart()
    {
        // Ben signs in while Ana's first batch is on its way.
        auto f = serverFixture([this] { m_user = QStringLiteral("ben"); });
        // Ana gets e1000 to e1119 and Ben e2000 to e2002. The account must be back on ana before
        // the flush, as the flush starts with whoever is signed in.
        seed(*f, 120, 1000);
        m_user = QStringLiteral("ben");
        seed(*f, 3, 2000);
        m_user = QStringLiteral("ana");
        const qsizetype anaBefore = acceptedFor(QStringLiteral("ana")).size();
        const qsizetype benBefore = acceptedFor(QStringLiteral("ben")).size();

        awaitTask(f->tracker->flushOutbox());
        QCOMPARE(m_user, std::optional<QString>(QStringLiteral("ben")));

        // Ana's batch went as Ana's; nothing was removed from her outbox, and
        // Ben's events were not touched by that upload.
        QCOMPARE(acceptedFor(QStringLiteral("ana")).size() - anaBefore, 50);
        QCOMPARE(acceptedFor(QStringLiteral("ben")).size() - benBefore, 0);
        // Ben is signed in by now, so this reads his outbox: his three events are still waiting.
        QCOMPARE(awaitTask(f->factory->current()->read(50)).size(), 3);

        // The hook has been used up, so this flush runs without another switch and sends Ben's
        // events as his own.
        awaitTask(f->tracker->flushOutbox());
        QCOMPARE(acceptedFor(QStringLiteral("ben")).size() - benBefore, 3);
        m_user = QStringLiteral("ana");
        // The server has already accepted 50 of these, but the account changed before they could
        // be removed. Keeping them is harmless to the count, since the server recognises the ids
        // when they come again.
        QCOMPARE(awaitTask(f->factory->current()->read(200)).size(), 120);
        awaitTask(f->tracker->flushOutbox());
        QVERIFY(awaitTask(f->factory->current()->read(200)).isEmpty());
        QCOMPARE(acceptedFor(QStringLiteral("ana")).size() - anaBefore, 120); // the resent 50 counted once
    }

    void eventsGoToTheAccountOfTheirTrack()
    {
        auto f = serverFixture();
        Fault down;
        down.status = 503;
        // With the server refusing uploads the event stays in an outbox, where the test can see
        // whose it is.
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/listening/events"), down);
        f->tracker->onPlaybackStarted(QStringLiteral("t1"));
        // The switch falls between start and stop. The event must follow the account that started
        // the track, so it ends up in Ana's outbox although Ben is signed in when it is made.
        m_user = QStringLiteral("ben");
        f->tracker->onPlaybackStopped();
        awaitTask(f->tracker->flushOutbox());
        QVERIFY(awaitTask(f->factory->current()->read(50)).isEmpty());
        m_user = QStringLiteral("ana");
        QCOMPARE(awaitTask(f->factory->current()->read(50)).size(), 1);
    }

    void moreThan50EventsAreRefusedWithoutSending()
    {
        QList<ListeningEvent> events;
        // 51 events, one above the limit. The API must refuse the list as a whole and not cut it
        // into batches; splitting is the tracker's work.
        for (int i = 0; i < 51; ++i)
            events.append(trackerEvent(i));
        const auto api = serverApi();
        try {
            awaitTask(api->submitEvents(events, ListeningOutboxScope(m_server->baseUrl(), QStringLiteral("ana"))));
            QFAIL("sent");
        } catch (const ArgumentError& error) {
            QVERIFY(error.message().contains(QStringLiteral("(events)")));
            QVERIFY(error.message().contains(QStringLiteral("Must be at most 50.")));
        }
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/listening/events")).isEmpty());
    }

    void anotherAccountsEventsAreNotSent()
    {
        const auto api = serverApi();
        m_user = QStringLiteral("ben");
        // The server is the same and only the user differs: the events are scoped to ana while ben
        // is signed in. The refusal has to come before any request, which the empty request list
        // confirms.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(api->submitEvents({trackerEvent(1)}, ListeningOutboxScope(m_server->baseUrl(), QStringLiteral("ana")))));
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/listening/events")).isEmpty());
    }
};

VELORUNE_TEST_CLASS(ListeningTrackerTest)
#include "listening_tracker_test.moc"
