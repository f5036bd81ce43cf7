// The audiobook outbox never loses progress: what it is given is stored
// before it is sent, survives a stopped server, a lost answer and a restart
// of the program, goes out only under its own account, and a permanent
// refusal drops one entry without holding up the next.

#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/iso_date_time.h"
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
    // The user's client on another device.
    std::shared_ptr<AudiobookApi> otherDevice(const QString& user)
    {
        HttpClientOptions options;
        options.baseUrl = server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + tokens.value(user));
        return std::make_shared<DioAudiobookApi>(std::make_shared<HttpClient>(std::move(options)));
    }
    // What the server holds for the user.
    std::optional<AudiobookProgress> serverProgress(const QString& user)
    {
        auto reading = otherDevice(user)->progress(kOutboxBook);
        return awaitTask(reading);
    }
    qint64 serverListenedMs(const QString& user)
    {
        auto reading = otherDevice(user)->report(2026);
        return awaitTask(reading).totalListenedMs;
    }
    // The progress reports sent (a report first asks for the server's place
    // with a GET).
    int requestsTo(const QString& path, QStringView method = u"PUT")
    {
        const QList<standin::RecordedRequest> all = server->requestsTo(path);
        return int(std::count_if(all.cbegin(), all.cend(),
                                 [&](const standin::RecordedRequest& request) { return request.method == method; }));
    }
    int putsTo(const QString& path) { return requestsTo(path); }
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
        awaitTask(otherDevice(QStringLiteral("ann"))->saveProgress(kOutboxBook, kOutboxTrack, 7777, 9000));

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

    // Another device saves the very place of one of this device's earlier
    // reports (a chapter's start) after this device's last place was made:
    // that is newer work, and this device's last place does not go out over
    // it. This device's own earlier report, landing late, it does overwrite.
    void anEqualPlaceOfAnotherDeviceIsNotTakenForThisDevicesOwn_data()
    {
        QTest::addColumn<bool>("firstSent"); // the earlier place went out before the last one was made
        QTest::addColumn<bool>("otherSaves"); // then another device saves the same place
        QTest::addColumn<qint64>("kept");
        QTest::newRow("this device's own, landing late") << true << false << qint64(30000);
        QTest::newRow("another device's, as this device's unsent one") << false << true << qint64(0);
        QTest::newRow("another device's, as one the server took from this device") << true << true << qint64(0);
    }
    void anEqualPlaceOfAnotherDeviceIsNotTakenForThisDevicesOwn()
    {
        QFETCH(bool, firstSent);
        QFETCH(bool, otherSaves);
        QFETCH(qint64, kept);
        const QString path = QStringLiteral("/api/v1/me/books/ab-shared/progress");
        const auto outbox = makeOutbox();
        // This device's clock runs two minutes behind the server's; it moves
        // on by two minutes before the other device saves.
        const auto behind = std::make_shared<int>(120);
        outbox->setClock(
            [behind] { return Instant::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-*behind)); });
        if (firstSent)
            server->setFault(QStringLiteral("PUT"), path, Fault{.held = true, .times = 1});
        else
            server->stop();
        awaitTask(outbox->reportProgress(kOutboxBook, kOutboxTrack, 0, 900000));
        if (firstSent)
            QTRY_COMPARE_WITH_TIMEOUT(putsTo(path), 1, 10000);
        awaitTask(outbox->reportProgress(kOutboxBook, kOutboxTrack, 30000, 900000));
        if (firstSent) {
            // The first report lands and is answered; the last place's look
            // at the server then waits there while the other device saves.
            const int looks = requestsTo(path, u"GET");
            if (otherSaves)
                server->setFault(QStringLiteral("GET"), path, Fault{.held = true, .times = 1});
            server->releaseHeldRequests();
            QTRY_VERIFY_WITH_TIMEOUT(requestsTo(path, u"GET") > looks, 10000);
        } else {
            // Signed out meanwhile: the last place waits while the other device saves.
            *signedIn = std::nullopt;
            restartServer();
        }
        if (otherSaves) {
            *behind = 0;
            awaitTask(otherDevice(QStringLiteral("ann"))->saveProgress(kOutboxBook, kOutboxTrack, 0, 900000));
            signIn(QStringLiteral("ann"));
            server->releaseHeldRequests();
        }
        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        outbox->kick();
        QTRY_VERIFY_WITH_TIMEOUT(drained.count() > 0 && storedEntries(*outbox) == 0, 20000);
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, kept);
    }

    // The server's clock runs five minutes ahead and its answers tell it in
    // an obsolete form or not at all. Each of this device's places reaches
    // the server, the one before it there being this device's own report
    // (also once its entry has left the outbox, and across a restart);
    // another device's place saved after this device's next one still wins.
    void placesGoOutWithoutAUsableDate_data()
    {
        using Form = standin::DateHeaderForm;
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("restarts"); // the program restarts after each place
        QTest::newRow("no Date") << int(Form::none) << false;
        QTest::newRow("no Date, a restart after each place") << int(Form::none) << true;
        QTest::newRow("an RFC 850 Date") << int(Form::rfc850) << false;
        QTest::newRow("an asctime Date") << int(Form::asctime) << false;
        QTest::newRow("an IMF-fixdate") << int(Form::imfFixdate) << false;
    }
    void placesGoOutWithoutAUsableDate()
    {
        QFETCH(int, form);
        QFETCH(bool, restarts);
        server->setServerClock(std::chrono::minutes(5), standin::DateHeaderForm(form));
        auto outbox = makeOutbox();
        for (int i = 0; i <= 10; ++i) {
            const qint64 position = 20000 + i * 30000; // 0:20 to 5:20
            awaitTask(outbox->reportProgress(kOutboxBook, kOutboxTrack, position, 900000));
            QTRY_COMPARE_WITH_TIMEOUT(storedEntries(*outbox), 0, 10000);
            QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, position);
            if (restarts) {
                awaitTask(outbox->settled());
                outbox->dispose();
                outbox = makeOutbox();
            }
        }
        // A place that could not go out (made seconds ago), then another
        // device's saved.
        const auto back = std::make_shared<int>(5);
        outbox->setClock([back] { return Instant::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-*back)); });
        server->stop();
        awaitTask(outbox->reportProgress(kOutboxBook, kOutboxTrack, 330000, 900000));
        *back = 0;
        *signedIn = std::nullopt;
        restartServer();
        awaitTask(otherDevice(QStringLiteral("ann"))->saveProgress(kOutboxBook, kOutboxTrack, 7777, 900000));
        signIn(QStringLiteral("ann"));
        outbox->kick();
        QTRY_COMPARE_WITH_TIMEOUT(storedEntries(*outbox), 0, 10000);
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, 7777);
    }

    // What an older build stored reads as it was meant: the places its
    // entry replaced are this device's own, and the entry goes out over
    // the server holding one of them, however late it arrived there.
    void anEntryOfAnOlderBuildStillTakesItsEarlierPlacesForItsOwn()
    {
        const QString made = formatIsoInstant(Instant::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-120)));
        const QString text =
            QStringLiteral(R"([{"kind":"progress","id":"progress-00000000000000c3","book_id":"%1","track_id":"%2",)"
                           R"("position_ms":64000,"duration_ms":900000,"made_at":"%3",)"
                           R"("earlier_places":[{"track_id":"%2","position_ms":60000}]}])")
                .arg(kOutboxBook, kOutboxTrack, made);
        const ListeningOutboxScope scope(server->baseUrl(), QStringLiteral("ann"));
        awaitTask(preferences->setString(scope.storageKey(AudiobookOutboxStore::keyPrefix), text));
        awaitTask(otherDevice(QStringLiteral("ann"))->saveProgress(kOutboxBook, kOutboxTrack, 60000, 900000));
        const auto outbox = makeOutbox();
        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        outbox->kick();
        QTRY_VERIFY_WITH_TIMEOUT(drained.count() > 0 && storedEntries(*outbox) == 0, 20000);
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, 64000);
    }

    // An older build noted no sending: its entry may have been on its way
    // when this build took over. A newer place made now replaces it, and that
    // report landing late is this device's own, not newer work. A report this
    // build stored and never sent stays unsent across a restart.
    void anEntryStoredWithoutItsSendingMayHaveBeenSent_data()
    {
        QTest::addColumn<QString>("sentAt"); // the stored member, as written
        QTest::addColumn<bool>("sent"); // the stored report counts as one that may reach the server
        QTest::newRow("an older build's, no sending noted") << QString() << true;
        QTest::newRow("this build's, never sent") << QStringLiteral(R"("sent_at":null,)") << false;
    }
    void anEntryStoredWithoutItsSendingMayHaveBeenSent()
    {
        QFETCH(QString, sentAt);
        QFETCH(bool, sent);
        const QString made = formatIsoInstant(Instant::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-120)));
        const QString text =
            QStringLiteral(R"([{"kind":"progress","id":"progress-00000000000000c4","book_id":"%1","track_id":"%2",)"
                           R"("position_ms":60000,"duration_ms":900000,%3"made_at":"%4"}])")
                .arg(kOutboxBook, kOutboxTrack, sentAt, made);
        const ListeningOutboxScope scope(server->baseUrl(), QStringLiteral("ann"));
        awaitTask(preferences->setString(scope.storageKey(AudiobookOutboxStore::keyPrefix), text));
        server->stop();
        const auto outbox = makeOutbox();
        awaitTask(outbox->reportProgress(kOutboxBook, kOutboxTrack, 64000, 900000));
        auto reading = outbox->currentStore()->entries();
        const QList<AudiobookOutboxEntry> stored = awaitTask(reading);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).earlierPlaces().size(), sent ? 1 : 0);
        if (!sent)
            return;
        // The older build's request lands now.
        restartServer();
        awaitTask(otherDevice(QStringLiteral("ann"))->saveProgress(kOutboxBook, kOutboxTrack, 60000, 900000));
        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        outbox->kick();
        QTRY_VERIFY_WITH_TIMEOUT(drained.count() > 0 && storedEntries(*outbox) == 0, 20000);
        QCOMPARE(serverProgress(QStringLiteral("ann"))->positionMs, 64000);
    }

    // A listener skipping for hours: the stored entry keeps the reports
    // that may still reach the server and stays bounded whatever the count.
    void skippingForHoursKeepsTheStoredEntryBounded_data()
    {
        QTest::addColumn<int>("sent"); // 0: never sent; 1: each sent without an answer; 2: each taken
        QTest::addColumn<int>("earlier");
        QTest::newRow("never sent") << 0 << 0;
        QTest::newRow("each sent, none answered") << 1 << int(AudiobookOutboxEntry::kMaxEarlierReports);
        QTest::newRow("each taken by the server") << 2 << 1;
    }
    void skippingForHoursKeepsTheStoredEntryBounded()
    {
        QFETCH(int, sent);
        QFETCH(int, earlier);
        const ListeningOutboxScope scope(server->baseUrl(), QStringLiteral("ann"));
        const auto store = std::make_shared<AudiobookOutboxStore>(preferences, scope);
        const Instant start = Instant::fromDateTime(QDateTime::currentDateTimeUtc());
        QString previous;
        for (int i = 0; i < 500; ++i) {
            const Instant at = Instant::fromMicroseconds(start.microsecondsSinceEpoch + i * 30000000LL);
            const AudiobookOutboxEntry entry =
                AudiobookOutboxEntry::progress(kOutboxBook, kOutboxTrack, i * 30000, 900000, at);
            awaitTask(store->add(entry));
            if (sent == 2 && !previous.isEmpty())
                awaitTask(store->settle(previous, at, true, true));
            if (sent > 0)
                QVERIFY(awaitTask(store->markSending(entry.id, at)));
            previous = entry.id;
        }
        const QList<AudiobookOutboxEntry> stored = awaitTask(store->entries());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().positionMs, 499 * 30000);
        const QList<AudiobookPlace> places = stored.first().earlierPlaces();
        QCOMPARE(places.size(), earlier);
        if (earlier > 0) // the report on its way is always among them
            QCOMPARE(places.last().positionMs, 498 * 30000);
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
