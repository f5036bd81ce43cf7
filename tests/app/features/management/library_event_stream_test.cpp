// The library event stream against the stand-in: the reconnect delays after
// refusals and after a delivered event, a server that goes away and comes
// back on its port, the current token on each connection, closing the
// stream, and the debounced refresh of what the events touch.

#include "core/config/server_config_keys.h"
#include "core/network/media_access_token.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/management/application/library_events.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "library_fixture.h"
#include "support/clock_wait.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QUrlQuery>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

// Records the delays asked for and waits a thousandth of each.
struct RecordedWaits {
    std::shared_ptr<QList<std::chrono::milliseconds>> delays = std::make_shared<QList<std::chrono::milliseconds>>();

    LibraryEventsWait wait() const
    {
        return [delays = delays](std::chrono::milliseconds delay, HttpCancelToken cancel) -> QCoro::Task<void> {
            delays->append(delay);
            return waitUnlessCancelled(std::max(delay / 1000, std::chrono::milliseconds(1)), cancel);
        };
    }
};

// The account the provider test signs in as: its session token.
const StateProvider<std::optional<QString>> eventTestAccountProvider(
    QStringLiteral("eventTestAccountProvider"), [](Ref&) { return std::optional<QString>(); });

QList<std::chrono::milliseconds> secondsList(std::initializer_list<int> seconds)
{
    QList<std::chrono::milliseconds> list;
    for (const int s : seconds)
        list.append(std::chrono::seconds(s));
    return list;
}

} // namespace

class LibraryEventStreamTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<standin::StandinServer> m_server;
    QString m_token;

    int streamRequests() const
    {
        return int(m_server->requestsTo(QStringLiteral("/api/v1/library/events")).size());
    }

    std::shared_ptr<LibraryEventStream> open(const RecordedWaits& waits)
    {
        HttpLibraryEventsClient client(std::make_shared<HttpLibraryEventsTransport>(), 1s, 30s, waits.wait());
        const QString base = m_server->baseUrl();
        return client.events([base] { return buildLibraryEventsUri(base); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = testing::startLowPortStandin();
        m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        m_server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
    }

    void init()
    {
        m_server->clearFaults();
        m_server->clearRequests();
        m_token = m_server->issueToken(QStringLiteral("alice"));
        MediaAccessToken::useServerEndpoints({m_server->baseUrl()});
        MediaAccessToken::useSession(m_server->baseUrl(), m_token);
    }

    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 0, 5000);
        MediaAccessToken::resetForTesting();
    }

    void cleanupTestCase() { m_server.reset(); }

    void theUriCarriesTheCurrentToken()
    {
        const QUrl uri = buildLibraryEventsUri(m_server->baseUrl() + QStringLiteral("/"));
        QCOMPARE(uri.path(), QStringLiteral("/api/v1/library/events"));
        QCOMPARE(QUrlQuery(uri).queryItemValue(QStringLiteral("access_token")), m_token);
        MediaAccessToken::setMediaToken(QStringLiteral("media-7"));
        QCOMPARE(QUrlQuery(buildLibraryEventsUri(m_server->baseUrl())).queryItemValue(QStringLiteral("access_token")),
                 QStringLiteral("media-7"));
    }

    void refusalsDoubleTheDelayAndAnEventResetsIt()
    {
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/library/events"),
                           standin::Fault{.status = 401, .body = QByteArray(R"({"error":"unauthorized"})")});
        RecordedWaits waits;
        const auto stream = open(waits);
        QSignalSpy events(stream.get(), &LibraryEventStream::eventReceived);
        QTRY_VERIFY_WITH_TIMEOUT(waits.delays->size() >= 7, 10000);
        QCOMPARE(waits.delays->mid(0, 7), secondsList({1, 2, 4, 8, 16, 30, 30}));

        m_server->clearFaults();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        const qsizetype before = waits.delays->size();
        m_server->closeAfterNextLibraryEvent();
        m_server->emitLibraryEvent(QStringLiteral("library.updated"), {{QStringLiteral("reason"), QStringLiteral("scan")}});
        QVERIFY(events.wait(5000));
        QTRY_VERIFY_WITH_TIMEOUT(waits.delays->size() > before, 5000);
        QCOMPARE(waits.delays->at(before), 1000ms);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        QCOMPARE(events.count(), 1);
        stream->close();
    }

    void eventsArriveOncePerBlockAsTheServerSplitsThem()
    {
        RecordedWaits waits;
        const auto stream = open(waits);
        QSignalSpy events(stream.get(), &LibraryEventStream::eventReceived);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        m_server->emitLibraryEventBytes("event: library.up");
        m_server->emitLibraryEventBytes(QByteArray("dated\r"));
        m_server->emitLibraryEventBytes(QByteArray("\ndata: {\"reason\":\"\xe6"));
        m_server->emitLibraryEventBytes(QByteArray("\x9b\xb2\"}\r\n\r\n"));
        m_server->emitLibraryEvent(QStringLiteral("book_progress_updated"));
        m_server->emitLibraryEvent(QStringLiteral("book_progress_updated"));
        QTRY_COMPARE_WITH_TIMEOUT(events.count(), 3, 5000);
        const auto first = events.at(0).at(0).value<LibraryEvent>();
        QCOMPARE(first.data.value(QLatin1String("reason")).toString(), QStringLiteral("曲"));
        // Equal events both arrive.
        QCOMPARE(events.at(1).at(0).value<LibraryEvent>(), events.at(2).at(0).value<LibraryEvent>());
        QCOMPARE(streamRequests(), 1);
        stream->close();
    }

    void malformedUtf8EndsTheConnectionAndItReconnects()
    {
        RecordedWaits waits;
        const auto stream = open(waits);
        QSignalSpy events(stream.get(), &LibraryEventStream::eventReceived);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        m_server->emitLibraryEventBytes(QByteArray("event: library.updated\ndata: \xff\n\n"));
        QTRY_COMPARE_WITH_TIMEOUT(streamRequests(), 2, 5000);
        QCOMPARE(waits.delays->first(), 1000ms);
        QCOMPARE(events.count(), 0);
        stream->close();
    }

    void theStreamComesBackWhenTheServerDoes()
    {
        RecordedWaits waits;
        const auto stream = open(waits);
        QSignalSpy events(stream.get(), &LibraryEventStream::eventReceived);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        m_server->stop();
        QTRY_VERIFY_WITH_TIMEOUT(waits.delays->size() >= 3, 10000);
        QVERIFY(m_server->start());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        m_server->emitLibraryEvent(QStringLiteral("library.updated"));
        QVERIFY(events.wait(5000));
        QCOMPARE(events.count(), 1);
        QCOMPARE(m_server->openLibraryEventStreams(), 1);
        stream->close();
    }

    void eachConnectionCarriesTheCurrentToken()
    {
        RecordedWaits waits;
        const auto stream = open(waits);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/library/events")).first().queryValue(
                     QStringLiteral("access_token")),
                 m_token);
        MediaAccessToken::setMediaToken(QStringLiteral("renewed"));
        m_server->closeLibraryEventStreams();
        QTRY_VERIFY_WITH_TIMEOUT(streamRequests() >= 2, 10000);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/library/events")).at(1).queryValue(
                     QStringLiteral("access_token")),
                 QStringLiteral("renewed"));
        stream->close();
    }

    // A server that misbehaves costs one bounded attempt: a refusal is read
    // no further than its head, a line that never ends is refused on bytes
    // read a little at a time, a connection gone silent ends at the idle
    // limit. Each time the stream opens anew after the usual delays.
    void aMisbehavingServerCostsOneBoundedAttempt_data()
    {
        QTest::addColumn<standin::LibraryEventFault>("fault");
        QTest::newRow("a refusal that never ends") << standin::LibraryEventFault::endlessRefusal;
        QTest::newRow("a line that never ends") << standin::LibraryEventFault::endlessLine;
        QTest::newRow("a connection gone silent") << standin::LibraryEventFault::silent;
    }

    void aMisbehavingServerCostsOneBoundedAttempt()
    {
        QFETCH(standin::LibraryEventFault, fault);
        m_server->setLibraryEventFault(fault);
        // A silent stream holds a server thread until it is let go: a failed
        // check here must not leave them held for the tests after it.
        const auto release = qScopeGuard([this] {
            m_server->setLibraryEventFault(standin::LibraryEventFault::none);
            m_server->closeLibraryEventStreams();
        });
        RecordedWaits waits;
        HttpLibraryEventsClient client(std::make_shared<HttpLibraryEventsTransport>(300ms), 1s, 30s, waits.wait());
        const QString base = m_server->baseUrl();
        const auto stream = client.events([base] { return buildLibraryEventsUri(base); });
        QSignalSpy events(stream.get(), &LibraryEventStream::eventReceived);
        // Each attempt ends within the idle limit and the next follows at
        // once; a busy test may look only after a few.
        QTRY_VERIFY_WITH_TIMEOUT(streamRequests() >= 1, 10000);
        // A player busy with other work for a moment: what the connection
        // reads meanwhile must stay within its read buffer.
        QThread::msleep(300);
        QTRY_VERIFY_WITH_TIMEOUT(waits.delays->size() >= 2, 15000);
        QCOMPARE(waits.delays->mid(0, 2), secondsList({1, 2}));
        // What each attempt cost the server: the sockets' buffers between the
        // two ends hold a few MiB; a reader that went on reading took
        // gigabytes. Attempts come a millisecond apart here, so how many
        // there were by now depends on the machine's load.
        const qint64 attempts = std::max<qint64>(1, m_server->requestsTo(QStringLiteral("/api/v1/library/events")).size());
        QVERIFY2(m_server->libraryEventFaultBytes() / attempts < 8 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes in %2 attempts").arg(m_server->libraryEventFaultBytes()).arg(attempts)));
        QCOMPARE(events.count(), 0);
        stream->close();
    }

    // A head that comes a byte at a time restarts no idle limit: the head
    // has that limit in all, and the stream opens anew after the usual delays.
    void aTrickledHeadEndsTheAttempt()
    {
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/library/events"),
                           standin::Fault{.trickledHead = 50ms});
        RecordedWaits waits;
        HttpLibraryEventsClient client(std::make_shared<HttpLibraryEventsTransport>(300ms), 1s, 30s, waits.wait());
        const QString base = m_server->baseUrl();
        const auto stream = client.events([base] { return buildLibraryEventsUri(base); });
        QSignalSpy events(stream.get(), &LibraryEventStream::eventReceived);
        VELORUNE_WAIT_VERIFY(waits.delays->size() >= 2, 10000);
        QCOMPARE(waits.delays->mid(0, 2), secondsList({1, 2}));
        QCOMPARE(events.count(), 0);
        stream->close();
        m_server->clearFaults();
    }

    // A refusal whose body never ends, the server's own (401) or a proxy's
    // (407), is read no further than its head, however long the idle limit:
    // the stream opens anew after the usual delays.
    void aRefusalIsReadNoFurtherThanItsHead_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("407") << 407;
    }

    void aRefusalIsReadNoFurtherThanItsHead()
    {
        QFETCH(int, status);
        // A server of its own: the quick attempts end with it, not in the next test's log.
        standin::StandinServer refusing;
        QVERIFY(refusing.start());
        refusing.setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/library/events"),
                          standin::Fault{.status = status,
                                         .body = QByteArray("refused "),
                                         .contentType = "application/octet-stream",
                                         .endless = true});
        RecordedWaits waits;
        HttpLibraryEventsClient client(std::make_shared<HttpLibraryEventsTransport>(), 1s, 30s, waits.wait());
        const QString base = refusing.baseUrl();
        const auto stream = client.events([base] { return buildLibraryEventsUri(base); });
        QTRY_VERIFY_WITH_TIMEOUT(waits.delays->size() >= 2, 5000);
        QCOMPARE(waits.delays->mid(0, 2), secondsList({1, 2}));
        QVERIFY2(refusing.endlessFaultBytes() < 16 * 1024 * 1024, qPrintable(QString::number(refusing.endlessFaultBytes())));
        stream->close();
    }

    // Another account signing in on the same server gets a connection of its
    // own, with its token; the previous account's closes.
    void anotherAccountOpensTheStreamAnew()
    {
        const QString bob = m_server->issueToken(QStringLiteral("bob"));
        auto preferences = InMemorySharedPreferences::create({{ServerConfigKeys::baseUrl, m_server->baseUrl()}});
        ProviderContainer container({
            sharedPreferencesProvider.overrideWithValue(std::shared_ptr<SharedPreferences>(preferences)),
            libraryEventsAccountProvider.overrideWith([](Ref& ref) { return ref.watch(eventTestAccountProvider); }),
        });
        container.read(eventTestAccountProvider.notifier())->setState(m_token);
        auto listening = container.listen(libraryEventsProvider, [](const auto*, const auto&) {});
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/library/events")).last().queryValue(QStringLiteral("access_token")),
                 m_token);

        MediaAccessToken::useSession(m_server->baseUrl(), bob);
        container.read(eventTestAccountProvider.notifier())->setState(bob);
        QTRY_COMPARE_WITH_TIMEOUT(streamRequests(), 2, 10000);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/library/events")).last().queryValue(QStringLiteral("access_token")),
                 bob);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        listening.close();
    }

    void closingEndsTheConnectionAndTheWait()
    {
        // Real waits: the second attempt would come a second after the first ends.
        HttpLibraryEventsClient client(std::make_shared<HttpLibraryEventsTransport>(), 1s, 30s);
        const QString base = m_server->baseUrl();
        auto stream = client.events([base] { return buildLibraryEventsUri(base); });
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        stream->close();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 0, 5000);

        auto waiting = client.events([base] { return buildLibraryEventsUri(base); });
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 10000);
        m_server->closeLibraryEventStreams();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 0, 5000);
        const int sent = streamRequests();
        waiting.reset();
        QVERIFY(!QTest::qWaitFor([&] { return streamRequests() > sent; }, 1500));
    }

    void burstsRefreshOnceAfterTheLastEvent_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("listReloads");
        QTest::newRow("scan") << "scan" << true;
        QTest::newRow("download, padded and in capitals") << " Download " << false;
    }
    void burstsRefreshOnceAfterTheLastEvent()
    {
        QFETCH(QString, reason);
        QFETCH(bool, listReloads);
        testing::LibraryFixture library;
        library.server->addUser(QStringLiteral("root"), QStringLiteral("root pw"), QStringLiteral("admin"));
        auto stream = std::make_shared<LibraryEventStream>();
        library.reset({libraryEventsProvider.overrideWithValue(stream)});
        ProviderContainer& c = *library.container;
        auto list = c.listen(paginatedTracksProvider, [](const auto*, const auto&) {});
        QTRY_VERIFY_WITH_TIMEOUT(c.read(paginatedTracksProvider).hasValue(), 10000);
        auto status = c.listen(libraryStatusProvider, [](const auto*, const auto&) {});
        QTRY_VERIFY_WITH_TIMEOUT(c.read(libraryStatusProvider).hasValue(), 10000);
        auto refresher = c.listen(libraryEventRefreshProvider, [](const int*, const int&) {});
        QElapsedTimer sinceLast;
        int revisions = 0;
        qint64 refreshedAfter = -1;
        auto revision = c.listen(collectionTracksRevisionProvider, [&](const int*, const int&) {
            ++revisions;
            refreshedAfter = sinceLast.elapsed();
        });
        library.server->clearRequests();
        const LibraryEvent scan{QStringLiteral("library.updated"), {{QStringLiteral("reason"), QStringLiteral("scan")}}};
        stream->deliver(scan);
        QVERIFY(!QTest::qWaitFor([&] { return revisions > 0; }, 300));
        stream->deliver(scan);
        QVERIFY(!QTest::qWaitFor([&] { return revisions > 0; }, 300));
        stream->deliver(LibraryEvent{QStringLiteral("library.updated"), {{QStringLiteral("reason"), reason}}});
        sinceLast.start();
        QTRY_COMPARE_WITH_TIMEOUT(revisions, 1, 5000);
        QVERIFY2(refreshedAfter >= 740, qPrintable(QString::number(refreshedAfter)));
        QTRY_VERIFY_WITH_TIMEOUT(!library.requestsTo(QStringLiteral("/api/v1/library/status")).isEmpty(), 5000);
        if (listReloads)
            QTRY_VERIFY_WITH_TIMEOUT(!library.requestsTo(QStringLiteral("/api/v1/tracks")).isEmpty(), 5000);
        else
            QVERIFY(!QTest::qWaitFor([&] { return !library.requestsTo(QStringLiteral("/api/v1/tracks")).isEmpty(); }, 300));
        QVERIFY(!QTest::qWaitFor([&] { return revisions > 1; }, 800));
    }
};

#include "library_event_stream_test.moc"
VELORUNE_TEST_CLASS(LibraryEventStreamTest)
