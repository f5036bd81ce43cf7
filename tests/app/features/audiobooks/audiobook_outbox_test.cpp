// The audiobook outbox never loses progress: what it is given is stored
// before it is sent, survives a stopped server, a lost answer and a restart
// of the program, goes out only under its own account, and a permanent
// refusal drops one entry without holding up the next.

#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/ordered_json.h"
#include "features/audiobooks/application/audiobook_outbox.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using velorune::standin::Fault;
using velorune::standin::StandinServer;

namespace {

const QString kOutboxBook = QStringLiteral("ab-shared");
const QString kOutboxTrack = QStringLiteral("abt-shared");

AudiobookListeningEvent outboxEvent(qint64 listenedMs, qint64 micros)
{
    return AudiobookListeningEvent::make(kOutboxBook, 1, listenedMs, kOutboxTrack,
                                         Instant::fromMicroseconds(1767225600000000 + micros));
}

} // namespace

class AudiobookOutboxTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StandinServer> server;
    QHash<QString, QString> tokens;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
    std::shared_ptr<std::optional<PlaybackServerSession>> signedIn =
        std::make_shared<std::optional<PlaybackServerSession>>();

    void signIn(const QString& user)
    {
        *signedIn = PlaybackServerSession{.baseUrl = server->baseUrl(),
                                          .token = tokens.value(user),
                                          .scopeKey = user,
                                          .username = user,
                                          .accountBaseUrl = server->baseUrl()};
    }
    std::shared_ptr<AudiobookOutbox> makeOutbox()
    {
        return std::make_shared<AudiobookOutbox>(preferences, client, [session = signedIn] { return *session; });
    }
    // What the server holds for the user.
    std::optional<AudiobookProgress> serverProgress(const QString& user)
    {
        HttpClientOptions options;
        options.baseUrl = server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + tokens.value(user));
        DioAudiobookApi api(std::make_shared<HttpClient>(std::move(options)));
        auto reading = api.progress(kOutboxBook);
        return awaitTask(reading);
    }
    qint64 serverListenedMs(const QString& user)
    {
        HttpClientOptions options;
        options.baseUrl = server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + tokens.value(user));
        DioAudiobookApi api(std::make_shared<HttpClient>(std::move(options)));
        auto reading = api.report(2026);
        return awaitTask(reading).totalListenedMs;
    }
    // The progress reports sent (a report first asks for the server's place).
    int putsTo(const QString& path)
    {
        const QList<standin::RecordedRequest> all = server->requestsTo(path);
        return int(std::count_if(all.cbegin(), all.cend(),
                                 [](const standin::RecordedRequest& request) { return request.method == u"PUT"; }));
    }
    int storedEntries(AudiobookOutbox& outbox)
    {
        auto reading = outbox.currentStore()->entries();
        return int(awaitTask(reading).size());
    }
    void restartServer()
    {
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
    }

private Q_SLOTS:
    void init()
    {
        standin::StandinOptions options;
        options.audiobooks = true;
        server = startLowPortStandin(options);
        for (const QString& user : {QStringLiteral("ann"), QStringLiteral("bob")}) {
            QVERIFY(server->addUser(user, QStringLiteral("secret")));
            tokens.insert(user, server->issueToken(user));
        }
        preferences = InMemorySharedPreferences::create();
        signIn(QStringLiteral("ann"));
    }
    void cleanup() { server.reset(); }

    void stoppedServerAndLostAnswers()
    {
        const auto outbox = makeOutbox();
        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        server->stop();
        auto first = outbox->reportProgress(kOutboxBook, kOutboxTrack, 1000, 9000);
        awaitTask(first);
        auto listened = outbox->recordListening(outboxEvent(12000, 1));
        awaitTask(listened);
        auto newer = outbox->reportProgress(kOutboxBook, kOutboxTrack, 4500, 9000);
        awaitTask(newer);
        QCOMPARE(storedEntries(*outbox), 2); // the newer position replaced the unsent one

        // Back on the same port, each answer is lost twice after the server
        // has acted on it (the network layer sends the PUT once more itself;
        // the POST only the outbox sends again).
        const Fault lostAnswer{.dropAfterRoute = true, .times = 2};
        server->setFault(QStringLiteral("POST"), AudiobookApiPaths::listeningEvents, lostAnswer);
        server->setFault(QStringLiteral("PUT"), QStringLiteral("/api/v1/me/books/ab-shared/progress"), lostAnswer);
        restartServer();
        {
            const qsizetype before = drained.count();
            outbox->kick();
            QTRY_VERIFY_WITH_TIMEOUT(drained.count() > before, 20000);
        }
        QCOMPARE(storedEntries(*outbox), 0);
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, 4500);
        QCOMPARE(serverListenedMs(QStringLiteral("ann")), 12000); // sent three times, counted once
        QVERIFY(server->requestsTo(AudiobookApiPaths::listeningEvents).size() >= 3);
    }

    void entriesSurviveARestartOfTheProgram()
    {
        server->stop();
        {
            const auto outbox = makeOutbox();
            auto reporting = outbox->reportProgress(kOutboxBook, kOutboxTrack, 6100, 9000);
            awaitTask(reporting);
            auto listened = outbox->recordListening(outboxEvent(3000, 2));
            awaitTask(listened);
            auto settling = outbox->settled();
            awaitTask(settling);
            outbox->dispose();
        }
        restartServer();
        const auto again = makeOutbox();
        QSignalSpy drained(again.get(), &AudiobookOutbox::drained);
        {
            const qsizetype before = drained.count();
            again->kick();
            QTRY_VERIFY_WITH_TIMEOUT(drained.count() > before, 10000);
        }
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, 6100);
        QCOMPARE(serverListenedMs(QStringLiteral("ann")), 3000);
    }

    // A place this device could not send is dropped once the server holds a
    // newer one (another device's): a retry never overwrites newer work. Which
    // is newer is told on each side's own clock; this device's runs two hours
    // behind the server's.
    void aPlaceOlderThanTheServersIsNotSent_data()
    {
        QTest::addColumn<int>("madeShiftSeconds");
        QTest::addColumn<qint64>("kept");
        QTest::newRow("made after the other device's") << 120 << qint64(4000);
        QTest::newRow("made before the other device's") << -120 << qint64(7777);
    }
    void aPlaceOlderThanTheServersIsNotSent()
    {
        QFETCH(int, madeShiftSeconds);
        QFETCH(qint64, kept);
        const auto outbox = makeOutbox();
        const auto shift = std::make_shared<int>(madeShiftSeconds);
        outbox->setClock([shift] {
            return Instant::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-7200 + *shift));
        });
        server->stop();
        awaitTask(outbox->reportProgress(kOutboxBook, kOutboxTrack, 4000, 9000));
        *shift = 0;
        // Signed out meanwhile: the entry waits while the other device saves.
        *signedIn = std::nullopt;
        restartServer();
        HttpClientOptions options;
        options.baseUrl = server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + tokens.value(QStringLiteral("ann")));
        DioAudiobookApi otherDevice(std::make_shared<HttpClient>(std::move(options)));
        awaitTask(otherDevice.saveProgress(kOutboxBook, kOutboxTrack, 7777, 9000));

        signIn(QStringLiteral("ann"));
        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        outbox->kick();
        QTRY_VERIFY_WITH_TIMEOUT(drained.count() > 0, 10000);
        QCOMPARE(storedEntries(*outbox), 0);
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, kept);
    }

    // This device's report reaches the server late (its PUT held there),
    // after the next place was made: the server dates it after that place,
    // yet it is this device's older one, and the next place goes out over it.
    void aLateReportOfThisDeviceDoesNotOutrankItsNextPlace_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("restart"); // the program restarts before the next place goes out
        QTest::newRow("0.8 s late") << 800 << false;
        QTest::newRow("3 s late") << 3000 << false;
        QTest::newRow("3 s late, then a restart") << 3000 << true;
    }
    void aLateReportOfThisDeviceDoesNotOutrankItsNextPlace()
    {
        QFETCH(int, lateMs);
        QFETCH(bool, restart);
        auto outbox = makeOutbox();
        const QString path = QStringLiteral("/api/v1/me/books/ab-shared/progress");
        server->setFault(QStringLiteral("PUT"), path, Fault{.delay = std::chrono::milliseconds(lateMs), .times = 1});
        awaitTask(outbox->reportProgress(kOutboxBook, kOutboxTrack, 100000, 900000));
        QTRY_COMPARE_WITH_TIMEOUT(putsTo(path), 1, 10000);
        awaitTask(outbox->reportProgress(kOutboxBook, kOutboxTrack, 104000, 900000));
        if (restart) {
            awaitTask(outbox->settled());
            outbox->dispose();
            outbox = makeOutbox();
            QTRY_COMPARE_WITH_TIMEOUT(serverProgress(QStringLiteral("ann")).value_or(AudiobookProgress{}).positionMs, 100000,
                                      10000);
        }
        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        outbox->kick();
        QTRY_VERIFY_WITH_TIMEOUT(drained.count() > 0 && storedEntries(*outbox) == 0, 20000);
        QCOMPARE(putsTo(path), 2);
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, 104000);
    }

    void anAccountsEntriesWaitForItsSignIn()
    {
        const auto outbox = makeOutbox();
        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        const QString path = QStringLiteral("/api/v1/me/books/ab-shared/progress");
        server->setFault(QStringLiteral("PUT"), path, Fault{.status = 503, .times = 1});
        auto reporting = outbox->reportProgress(kOutboxBook, kOutboxTrack, 2000, 9000);
        awaitTask(reporting);
        QTRY_COMPARE_WITH_TIMEOUT(putsTo(path), 1, 10000);
        signIn(QStringLiteral("bob"));
        {
            const qsizetype before = drained.count();
            outbox->kick();
            QTRY_VERIFY_WITH_TIMEOUT(drained.count() > before, 10000); // bob's own outbox is empty
        }
        QCOMPARE(putsTo(path), 1);

        signIn(QStringLiteral("ann"));
        {
            const qsizetype before = drained.count();
            outbox->kick();
            QTRY_VERIFY_WITH_TIMEOUT(drained.count() > before, 10000);
        }
        QCOMPARE(server->requestsTo(path).last().header(QStringLiteral("authorization")),
                 QStringLiteral("Bearer ") + tokens.value(QStringLiteral("ann")));
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, 2000);
        QCOMPARE(serverProgress(QStringLiteral("bob")), std::nullopt);
    }

    void aPermanentRefusalDropsOneEntry()
    {
        const auto outbox = makeOutbox();
        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        server->setFault(QStringLiteral("POST"), AudiobookApiPaths::listeningEvents, Fault{.status = 422, .times = 1});
        server->stop();
        auto refused = outbox->recordListening(outboxEvent(5000, 3));
        awaitTask(refused);
        auto unknownBook = outbox->reportProgress(QStringLiteral("no such book"), kOutboxTrack, 1, 9000);
        awaitTask(unknownBook);
        auto reporting = outbox->reportProgress(kOutboxBook, kOutboxTrack, 3000, 9000);
        awaitTask(reporting);
        restartServer();
        {
            const qsizetype before = drained.count();
            outbox->kick();
            QTRY_VERIFY_WITH_TIMEOUT(drained.count() > before, 10000);
        }
        QCOMPARE(storedEntries(*outbox), 0);
        QCOMPARE(serverListenedMs(QStringLiteral("ann")), 0);
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, 3000);
    }

    void storedTextsThatDoNotReadOrGrowTooLong()
    {
        const ListeningOutboxScope scope(server->baseUrl(), QStringLiteral("ann"));
        const QString key = scope.storageKey(AudiobookOutboxStore::keyPrefix);
        auto seeding = preferences->setString(key, QStringLiteral("[{\"kind\":"));
        awaitTask(seeding);
        const auto store = std::make_shared<AudiobookOutboxStore>(preferences, scope);
        auto reading = store->entries();
        QVERIFY(awaitTask(reading).isEmpty());
        const QStringList keys = preferences->getKeys();
        QVERIFY(std::any_of(keys.begin(), keys.end(),
                            [&](const QString& stored) { return stored.startsWith(key + QStringLiteral(".corrupt-")); }));

        QByteArray full("[");
        for (int i = 0; i < AudiobookOutboxStore::kMaxEvents; ++i) {
            if (i > 0)
                full.append(',');
            full.append(AudiobookOutboxEntry::listening(outboxEvent(1000, i)).toJson().toCompactJson());
        }
        full.append(']');
        auto filling = preferences->setString(key, QString::fromUtf8(full));
        awaitTask(filling);
        auto adding = store->add(AudiobookOutboxEntry::listening(outboxEvent(1000, 999999)));
        awaitTask(adding);
        auto again = store->entries();
        const QList<AudiobookOutboxEntry> kept = awaitTask(again);
        QCOMPARE(kept.size(), AudiobookOutboxStore::kMaxEvents);
        QCOMPARE(kept.first().event.playedAt, outboxEvent(1000, 1).playedAt);
        QCOMPARE(kept.last().event.playedAt, outboxEvent(1000, 999999).playedAt);
    }
};

VELORUNE_TEST_CLASS(AudiobookOutboxTest)
#include "audiobook_outbox_test.moc"
