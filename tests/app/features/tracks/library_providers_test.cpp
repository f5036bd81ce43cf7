// The selected library and the track providers besides the paged list.

#include "features/tracks/application/current_library_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/tracks_api.h"
#include "library_fixture.h"
#include "support/test_registry.h"

using namespace velorune;
using testing::awaitTask;

class LibraryProvidersTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;

    // Looked up on every call because reset() destroys the old container; a reference kept across
    // a reset would dangle.
    ProviderContainer& container() { return *m_library->container; }

private Q_SLOTS:
    void initTestCase() { m_library = std::make_unique<testing::LibraryFixture>(); }

    void init()
    {
        m_library->server->clearFaults();
        m_library->server->clearRequests();
        // Cleared before the reset, so the new container finds no stored id and starts at "all".
        awaitTask(m_library->preferences->clear());
        m_library->reset();
    }

    void cleanupTestCase() { m_library.reset(); }

    void selectionIsStoredAndRestored_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("value");
        // Three spaces trim to nothing, and select() turns that into "all" instead of storing an
        // empty id.
        QTest::newRow("blank selects every library") << "   " << "all";
        QTest::newRow("trimmed") << " 2 " << "2";
        QTest::newRow("all") << "all" << "all";
    }

    void selectionIsStoredAndRestored()
    {
        QFETCH(QString, selected);
        QFETCH(QString, value);
        QCOMPARE(container().read(currentLibraryIdProvider), QStringLiteral("all"));
        awaitTask(container().read(currentLibraryIdProvider.notifier())->select(selected));
        QCOMPARE(container().read(currentLibraryIdProvider), value);
        // The store holds the normalised id, not the argument: selecting " 2 " stores "2".
        QCOMPARE(m_library->preferences->storedValues().value(CurrentLibraryController::storageKey),
                 PreferenceValue(value));
        // The new container shares only the preferences and server with the old one, so the id it
        // shows must come from the store.
        m_library->reset();
        QCOMPARE(container().read(currentLibraryIdProvider), value);
    }

    void storedIdIsRestoredAsStored()
    {
        // Written straight to the preferences, because select() would have trimmed it to "2"
        // first.
        awaitTask(m_library->preferences->setString(CurrentLibraryController::storageKey, QStringLiteral(" 2 ")));
        m_library->reset();
        QCOMPARE(container().read(currentLibraryIdProvider), QStringLiteral(" 2 "));
        // The API trims it when it sends it.
        const TrackList library = awaitTask(container().read(tracksProvider.future()));
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/tracks/ids")).first().queryValue(QStringLiteral("library_id")),
                 QStringLiteral("2"));
        for (const Track& track : library.tracks)
            QVERIFY(track.path->startsWith(QLatin1String("/classical/")));

        // Spaces around an id survive restoring, but an id of nothing but spaces counts as no
        // selection.
        awaitTask(m_library->preferences->setString(CurrentLibraryController::storageKey, QStringLiteral("   ")));
        m_library->reset();
        QCOMPARE(container().read(currentLibraryIdProvider), QStringLiteral("all"));
    }

    void failedWriteKeepsTheSelection()
    {
        // The write fails, yet select() must finish without throwing, since awaitTask would pass
        // the exception on and end the test.
        m_library->preferences->failWritesTo(CurrentLibraryController::storageKey);
        DiagLog::clear();
        awaitTask(container().read(currentLibraryIdProvider.notifier())->select(QStringLiteral("1")));
        // Lifted before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the key refusing writes.
        m_library->preferences->clearFailures();
        QCOMPARE(container().read(currentLibraryIdProvider), QStringLiteral("1"));
        QCOMPARE(testing::logLines("tracks", "fallback_after_error").size(), 1);
    }

    void wholeLibraryFollowsTheSelection()
    {
        // The subscription keeps the provider alive, so the selection change rebuilds it while it
        // is being watched.
        auto keep = container().listen(tracksProvider, [](const AsyncValue<TrackList>*, const AsyncValue<TrackList>&) {});
        const TrackList all = awaitTask(container().read(tracksProvider.future()));
        awaitTask(container().read(currentLibraryIdProvider.notifier())->select(QStringLiteral("2")));
        // select() does not wait for the new list, and the old value may still show during the
        // reload. Polling ends only once a value is there, loading is over and the total has
        // dropped.
        QTRY_VERIFY_WITH_TIMEOUT(container().read(tracksProvider).value()
                                     && !container().read(tracksProvider).isLoading()
                                     && container().read(tracksProvider).value()->total < all.total, 5000);
        const TrackList second = *container().read(tracksProvider).value();
        // An empty list would also have a smaller total, so it is ruled out here.
        QVERIFY(second.total > 0);
        QCOMPARE(second.tracks.size(), second.total);
    }

    void hiddenIds()
    {
        const QStringList hidden = awaitTask(container().read(hiddenTracksProvider.future()));
        QVERIFY(!hidden.isEmpty());
        awaitTask(container().read(tracksApiProvider)->hideTrack(QStringLiteral("t20")));
        // The provider keeps its earlier answer, so without this the next read would not see t20.
        container().invalidate(hiddenTracksProvider);
        QVERIFY(awaitTask(container().read(hiddenTracksProvider.future())).contains(QStringLiteral("t20")));
        // Later tests use the same server, so the track is put back.
        awaitTask(container().read(tracksApiProvider)->restoreHiddenTrack(QStringLiteral("t20")));
    }

    void trackByIdTakesTheTrackWithThatId()
    {
        const Track track = awaitTask(container().read(trackByIdProvider(QStringLiteral("t4")).future()));
        QCOMPARE(track.id, QStringLiteral("t4"));
        QCOMPARE(track.title, QStringLiteral("Paper Boats"));

        // A server that answers with another track does not pass it off as this one.
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks"),
                                    standin::Fault{.status = 200, .body = R"({"tracks": [{"id": "t5"}]})"});
        // The fault answers with t5 when t9 is asked for, so the provider has to compare ids and
        // throw. QFAIL covers the case where it accepts the answer.
        try {
            awaitTask(container().read(trackByIdProvider(QStringLiteral("t9")).future()));
            QFAIL("a track of another id was taken");
        } catch (const ApiError& error) {
            QCOMPARE(error.message(), QStringLiteral("Track is no longer available."));
        }
        // With the fault gone, the unknown id is judged by the server's ordinary answer.
        m_library->server->clearFaults();
        QVERIFY_THROWS_EXCEPTION(ApiError, awaitTask(container().read(trackByIdProvider(QStringLiteral("nope")).future())));
    }

    void initialsByRequest()
    {
        const TrackInitialsRequest byArtist{QStringLiteral("a"), QStringLiteral("artist"), QStringLiteral("desc"),
                                            QStringLiteral("1")};
        auto keep = container().listen(trackInitialsProvider(byArtist),
                                       [](const AsyncValue<TrackInitialsResponse>*, const AsyncValue<TrackInitialsResponse>&) {});
        const TrackInitialsResponse response = awaitTask(container().read(trackInitialsProvider(byArtist).future()));
        QVERIFY(response.ready);
        // At least two initials are needed for the loop below to compare a pair.
        QVERIFY(response.initials.size() > 1);
        // In the order of a descending rail.
        const QStringList alphabet = trackInitialsAlphabet(true);
        // Each neighbouring pair must move strictly forward in the alphabet, so a repeated initial
        // fails as well.
        for (qsizetype i = 1; i < response.initials.size(); ++i)
            QVERIFY(alphabet.indexOf(response.initials.at(i - 1).initial) < alphabet.indexOf(response.initials.at(i).initial));
        const auto sent = m_library->requestsTo(QStringLiteral("/api/v1/tracks/initials")).first();
        // Comparing the whole list also fixes the parameter order and rules out extra parameters.
        QCOMPARE(sent.query, (QList<QPair<QString, QString>>{
                                 {"query", "a"}, {"sort", "artist"}, {"order", "desc"}, {"library_id", "1"}}));
        // Equal requests are one provider.
        awaitTask(container().read(trackInitialsProvider(byArtist).future()));
        // Still one request after two reads, because the request's value is the provider's key and
        // the subscription above keeps its answer.
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/tracks/initials")).size(), 1);
    }
};

VELORUNE_TEST_CLASS(LibraryProvidersTest)
#include "library_providers_test.moc"
