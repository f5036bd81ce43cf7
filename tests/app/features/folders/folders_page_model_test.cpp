// The folders page's state against the stand-in server: libraries, mounts
// and folders walked and walked back (also by back requests, in music mode
// only), every track of a folder loaded, a failed load and its retry, an
// overtaken load that must not win, selection and its playlist sheet, the
// track menu's actions, and the stored view settings.

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "core/routing/folders_back_channel.h"
#include "features/folders/data/folders_api.h"
#include "features/folders/presentation/folders_page_model.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/collections/application/collections_controller.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/tracks/data/tracks_api.h"
#include "library_fixture.h"
#include "library_test_tracks.h"
#include "support/test_registry.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>

using namespace velorune;

namespace {

// Milliseconds. This is only the upper limit: the QTRY macros go on as soon as their condition
// holds.
constexpr int kWait = 10000;

// Answers every level at once, except the path named `gatedPath`, whose
// answer waits until the gate's name changes.
class GatedFoldersApi final : public FoldersApi {
public:
    // Serves only for its objectNameChanged signal. Setting the name it already has emits nothing,
    // so each release needs a new name.
    QObject gate;
    // While this is empty no path is held back.
    QString gatedPath;
    // Set just before the held answer is returned, so a test can tell that the late load has
    // really come through.
    bool gatedAnswered = false;

    // The arguments are taken by value because the coroutine can outlive the call that started it;
    // references could dangle while it waits.
    QCoro::Task<LibraryBrowsePage> browseLibrary(QString, std::optional<qint64> mountId, QString path, qint64,
                                                 qint64) override
    {
        // Decided once, at the start of the call. The check for an empty name is needed because
        // the root's path is empty too and would otherwise match.
        const bool gated = !gatedPath.isEmpty() && path == gatedPath;
        if (gated) {
            auto released = qCoro(&gate, &QObject::objectNameChanged);
            co_await released;
        }
        LibraryBrowsePage page;
        page.path = path;
        page.mountId = mountId;
        // The name is built from the path, so a page shows which load it came from: the root gives
        // "root-child", "slow" gives "slow-child".
        page.directories = {path.isEmpty() ? QStringLiteral("root-child") : path + QStringLiteral("-child")};
        if (gated)
            gatedAnswered = true;
        co_return page;
    }

    QCoro::Task<QStringList> browseLibraryTrackIds(QString, std::optional<qint64>, QString) override
    {
        co_return QStringList{};
    }
};

// A folder whose answer carries no tracks and whose ids come separately.
class IdsOnlyFoldersApi final : public FoldersApi {
public:
    QStringList ids;
    QStringList directories;

    QCoro::Task<LibraryBrowsePage> browseLibrary(QString, std::optional<qint64>, QString path, qint64,
                                                 qint64) override
    {
        LibraryBrowsePage page;
        page.path = path;
        // Each path gets the same sub-folders. The page's track lists stay empty, which leaves the
        // model to ask for the ids.
        page.directories = directories;
        co_return page;
    }

    QCoro::Task<QStringList> browseLibraryTrackIds(QString, std::optional<qint64>, QString) override
    {
        // A copy: co_return of a member would move it out.
        const QStringList answer = ids;
        co_return answer;
    }
};

// Not loading is not enough: a model that has not begun to load has neither a page nor an error.
// Requiring one of them makes the waits end on an outcome, good or bad.
bool settled(const FoldersPageModel& model)
{
    return !model.loading() && (model.hasPage() || !model.errorText().isEmpty());
}

} // namespace

// Each test runs the model against a container of its own, built with that test's overrides. The
// usual course is attached(), openFirstLibrary(), an action on the model, then a wait for
// settled() before looking at the result. Checks made without a wait are deliberate: they hold the
// model to changing its state within the call.
class FoldersPageModelTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;

    // The overrides go into the container before the model attaches, so its first reads already
    // see them. The model uses that container, so it must not outlive it; as a local of the test
    // it is gone before cleanup() runs.
    std::unique_ptr<FoldersPageModel> attached(std::vector<Override> overrides = {})
    {
        m_library->reset(std::move(overrides));
        auto model = std::make_unique<FoldersPageModel>();
        model->attachTo(*m_library->container);
        return model;
    }

    static void openFirstLibrary(FoldersPageModel& model)
    {
        // The list of libraries arrives asynchronously after attaching, and openLibrary(0) needs
        // its first row.
        QTRY_VERIFY_WITH_TIMEOUT(model.libraries()->count() > 0, kWait);
        model.openLibrary(0);
        QTRY_VERIFY_WITH_TIMEOUT(settled(model), kWait);
    }

private Q_SLOTS:
    // A new fixture for each test and each data row. The 400 tracks are more than the 300 that
    // aFolderListsEveryTrackBeyondOneAnswer asks for.
    void init() { m_library = std::make_unique<testing::LibraryFixture>(testing::LibraryServerOptions{.tracks = 400}); }
    void cleanup() { m_library.reset(); }

    void walksDownToTheTracksAndBackToTheLibraries()
    {
        auto model = attached();
        openFirstLibrary(*model);
        QVERIFY(model->mountLevel());
        // The channel is one shared instance. It reports that back can be handled while a library
        // is open, and no longer once the list of libraries is reached.
        QVERIFY(FoldersBackChannel::instance().canHandleBack());
        QCOMPARE(model->mounts()->count(), 1);

        model->openMount(0);
        // The mount level lists mounts and no folders, so waiting for a folder as well makes sure
        // the artists' page has come.
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model) && model->folderCount() > 0, kWait);
        const QString artist = model->page()->directories.first();
        model->enterFolder(artist);
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model) && model->folderCount() > 0, kWait);
        const QString album = model->page()->directories.first();
        model->enterFolder(album);
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model) && model->hasPage(), kWait);
        QCOMPARE(model->selection()->path, artist + QLatin1Char('/') + album);
        QVERIFY(model->trackCount() > 0);
        // The count covers the whole folder, not just the tracks carried by the first answer.
        QCOMPARE(model->trackCount(), int(model->page()->trackIds.size()));
        QCOMPARE(model->countText(), QStringLiteral("共 %1 首").arg(model->trackCount()));
        // Breadcrumb: the mount, the artist, the album.
        QCOMPARE(model->breadcrumb()->count(), 3);

        // Back requests walk up: the artist, the mount's root, the library's
        // root, the libraries list; each step but the last is a new load.
        const qsizetype browsesBefore = m_library->requestsTo(QStringLiteral("/api/v1/libraries/1/browse")).size();
        // The walk takes turns between the channel and a direct handleBack(), which must lead to
        // the same steps.
        FoldersBackChannel::instance().requestBack();
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model), kWait);
        QCOMPARE(model->selection()->path, artist);
        model->handleBack();
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model), kWait);
        QVERIFY(model->selection()->path.isEmpty());
        // The mount's root and the library's root both have an empty path; only the mount id tells
        // them apart.
        QVERIFY(model->selection()->mountId.has_value());
        FoldersBackChannel::instance().requestBack();
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model), kWait);
        QVERIFY(!model->selection()->mountId.has_value());
        QVERIFY(model->mountLevel());
        // Closing the library loads nothing, so the result is checked at once.
        model->handleBack();
        QVERIFY(!model->libraryOpen());
        QVERIFY(!FoldersBackChannel::instance().canHandleBack());
        QCOMPARE(m_library->requestsTo(QStringLiteral("/api/v1/libraries/1/browse")).size(), browsesBefore + 3);
        // False tells the caller that nothing was left to step back from.
        QVERIFY(!model->handleBack());
    }

    void backRequestsAreIgnoredInAudiobookMode()
    {
        auto model = attached({effectivePlayerModeProvider.overrideWithValue(PlayerMode::audiobook)});
        openFirstLibrary(*model);
        // The library is at its root, where a single accepted request would close it. That it
        // stays open shows the request was dropped.
        FoldersBackChannel::instance().requestBack();
        QVERIFY(model->libraryOpen());
        QVERIFY(model->mountLevel());
    }

    void aFolderListsEveryTrackBeyondOneAnswer()
    {
        // More tracks than one browse answer carries: the rest come by id.
        std::shared_ptr<TracksApi> tracksApi = std::make_shared<TracksApi>(m_library->client());
        auto idsAnswer = testing::awaitTask(tracksApi->fetchTrackIds(std::nullopt));
        // A guard on the setup: with fewer tracks the test could pass without the model ever
        // loading beyond one answer.
        QVERIFY(idsAnswer.size() > 300);

        auto many = std::make_shared<IdsOnlyFoldersApi>();
        many->ids = idsAnswer;
        // An id the server does not know is left out without an error, so the count stays that of
        // the real ids, and the last track is still the last real one.
        many->ids.append(QStringLiteral("unknown-id"));
        // The cast gives the provider its own value type, while `many` still points to the derived
        // class.
        auto model = attached({foldersApiProvider.overrideWithValue(std::shared_ptr<FoldersApi>(many))});
        openFirstLibrary(*model);
        QVERIFY(model->errorText().isEmpty());
        QCOMPARE(model->trackCount(), int(idsAnswer.size()));
        QCOMPARE(model->tracks().first().id, idsAnswer.first());
        QCOMPARE(model->tracks().last().id, idsAnswer.last());
        // This folder has no sub-folders, so there is one row for each track.
        QCOMPARE(model->entryRows().size(), idsAnswer.size());
    }

    // Sub-folders come first; a track plays the whole folder from itself.
    void aTrackPlaysTheFolderFromItself()
    {
        auto folder = std::make_shared<IdsOnlyFoldersApi>();
        folder->directories = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (int i = 1; i <= 10; ++i)
            folder->ids << QStringLiteral("t%1").arg(i);
        auto backend = std::make_shared<testing::SilentAudioBackend>();
        auto model = attached({foldersApiProvider.overrideWithValue(std::shared_ptr<FoldersApi>(folder)),
                               testing::silentPlayer(backend)});
        openFirstLibrary(*model);
        // 3 folders and 10 tracks. Rows 0 to 2 are folders and row 3 is the first track.
        QCOMPARE(model->entryRows().size(), 13);
        for (int row = 0; row < 13; ++row)
            QCOMPARE(model->entryRows().at(row).isFolder, row < 3);
        QVERIFY(model->entryRows().at(3).firstTrack);

        // Rows and tracks are numbered differently: row 5 lies behind 3 folders, so its track
        // index is 2, which is t3.
        model->tapTrack(model->entryRows().at(5).trackIndex);
        // Playback starts asynchronously; the player's state is read only once the backend was
        // asked to open something.
        QTRY_VERIFY_WITH_TIMEOUT(!backend->opened.isEmpty(), kWait);
        const PlaybackState state = m_library->container->read(playerControllerProvider);
        // The queue holds the whole folder from t1, not just t3 and what follows it.
        QCOMPARE(state.queueTrackIds, folder->ids);
        QCOMPARE(state.currentTrack->id, QStringLiteral("t3"));
    }

    void anOvertakenLoadNeverReplacesTheNewerSelection()
    {
        auto api = std::make_shared<GatedFoldersApi>();
        auto model = attached({foldersApiProvider.overrideWithValue(std::shared_ptr<FoldersApi>(api))});
        // No path is held back yet, so the root loads at once and gives the test its starting
        // page.
        openFirstLibrary(*model);
        QCOMPARE(model->page()->directories, QStringList{"root-child"});

        // Set only after the root has loaded; from here on, a load of "slow" hangs until the
        // gate's name changes.
        api->gatedPath = QStringLiteral("slow");
        model->enterFolder(QStringLiteral("slow"));
        QVERIFY(model->loading());
        // Back before the slow answer came: the root is loaded again.
        model->handleBack();
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model), kWait);
        QVERIFY(model->selection()->path.isEmpty());

        // Releases the old load after the newer one has finished, the order in which it could do
        // harm.
        api->gate.setObjectName(QStringLiteral("go"));
        QTRY_VERIFY_WITH_TIMEOUT(api->gatedAnswered, kWait);
        // Lets the model handle the late answer. Without this the checks below could run before a
        // wrong replacement had happened.
        QCoreApplication::processEvents();
        QVERIFY(model->selection()->path.isEmpty());
        // Had the late answer won, this would read "slow-child".
        QCOMPARE(model->page()->directories, QStringList{"root-child"});
        QVERIFY(!model->loading());
    }

    void aFailedLoadShowsItsErrorAndRetries()
    {
        auto model = attached();
        // The libraries must be there before the fault is set up, since openLibrary(0) needs a
        // row; the fault itself covers only the browse address.
        QTRY_VERIFY_WITH_TIMEOUT(model->libraries()->count() > 0, kWait);
        standin::Fault fault;
        fault.status = 503;
        fault.body = QByteArrayLiteral("{\"error\":\"busy\"}");
        m_library->server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/libraries/1/browse"), fault);
        model->openLibrary(0);
        // Here settled() is reached through the error text, as no page ever arrives.
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model), kWait);
        QVERIFY(!model->hasPage());
        QVERIFY2(model->errorText().contains(QStringLiteral("(503)")), qPrintable(model->errorText()));

        // The fault has to go before the retry, which sends its request to the same address.
        m_library->server->clearFaults();
        model->retry();
        // The spinner, not the old error, until the new answer.
        QVERIFY(model->loading());
        QVERIFY(model->errorText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model), kWait);
        QVERIFY(model->hasPage());
        QVERIFY(model->mountLevel());
    }

    void selectionFollowsTheRules()
    {
        auto model = attached();
        openFirstLibrary(*model);
        model->openMount(0);
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model) && model->folderCount() > 0, kWait);
        model->enterFolder(model->page()->directories.first());
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model) && model->folderCount() > 0, kWait);
        model->enterFolder(model->page()->directories.first());
        // At least two tracks are needed: index 1 is selected below, and taking one out of a full
        // selection must leave another.
        QTRY_VERIFY_WITH_TIMEOUT(settled(*model) && model->trackCount() > 1, kWait);

        // Entering selection mode also selects the given track, so the count starts at 1, and the
        // text shows the selected tracks and not the folder's total.
        model->enterSelection(1);
        QVERIFY(model->selectionMode());
        QCOMPARE(model->countText(), QStringLiteral("已选 1 首"));
        // Deselecting the only one ends selection mode.
        model->tapTrack(1);
        QVERIFY(!model->selectionMode());

        model->enterSelection(0);
        model->selectAll();
        QVERIFY(model->selectionMode());
        QCOMPARE(model->selectedCount(), model->trackCount());
        // With 2 tracks, for example, 1 stays selected. Only an empty selection ends the mode.
        model->toggleSelection(0);
        QCOMPARE(model->selectedCount(), model->trackCount() - 1);
        QVERIFY(model->selectionMode());

        // Another folder clears it.
        model->handleBack();
        // Checked without waiting: the selection goes with the move itself, not with the new page.
        // Its indexes would mean other tracks there.
        QVERIFY(!model->selectionMode());
        QCOMPARE(model->selectedCount(), 0);
    }

    // The selected tracks go to the chosen playlist in folder order; the
    // selection lasts until the sheet is answered or dismissed.
    void theSelectionGoesToAPlaylistOnceTheSheetAnswers_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("playlist");
        // The answer is an index into the sheet's entries, and -1 means that it was closed without
        // a choice.
        QTest::newRow("chosen") << 0 << QStringList{"t2", "t4"};
        QTest::newRow("dismissed") << -1 << QStringList{};
    }
    void theSelectionGoesToAPlaylistOnceTheSheetAnswers()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, playlist);
        auto folder = std::make_shared<IdsOnlyFoldersApi>();
        folder->ids = {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3"), QStringLiteral("t4")};
        auto model = attached({foldersApiProvider.overrideWithValue(std::shared_ptr<FoldersApi>(folder))});
        openFirstLibrary(*model);
        QCOMPARE(model->trackCount(), 4);
        const auto collections = m_library->container->read(collectionsControllerProvider.notifier());
        // Gives the sheet its one entry, which answer 0 picks.
        testing::awaitTask(collections->createPlaylist(QStringLiteral("Mix")));

        // Selected in reverse, t4 and then t2, so the expected t2, t4 can come only from the
        // folder's order.
        model->enterSelection(3);
        model->toggleSelection(1);
        // The spy is set up before the call, because it records only what is emitted after it
        // exists.
        QSignalSpy sheet(model->actions()->ui(), &TrackWorkflowUi::playlistSheetRequested);
        model->addSelectedToPlaylist();
        QTRY_COMPARE_WITH_TIMEOUT(sheet.count(), 1, kWait);
        QCOMPARE(model->actions()->ui()->playlistEntries()->count(), 1);
        // The open sheet still needs the selection, so it must not be cleared yet.
        QVERIFY(model->selectionMode());

        model->actions()->ui()->answerPlaylistSheet(answer);
        QTRY_VERIFY_WITH_TIMEOUT(!model->selectionMode(), kWait);
        QCOMPARE(model->selectedCount(), 0);
        // Read without a wait of its own: by the time selection mode ends, the tracks must already
        // be in the playlist. After a dismissal it stays empty.
        QCOMPARE(m_library->container->read(playlistsProvider).first().trackIds, playlist);
    }

    // The menu's entries act through the track workflow.
    void menuEntriesReachTheWorkflow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("favourite") << "toggleFavorite";
        QTest::newRow("download") << "download";
        QTest::newRow("play next while nothing plays") << "playNext";
    }
    void menuEntriesReachTheWorkflow()
    {
        QFETCH(QString, action);
        auto folder = std::make_shared<IdsOnlyFoldersApi>();
        folder->ids = {QStringLiteral("t1"), QStringLiteral("t2")};
        // All three rows get the silent player, though only playNext opens anything on it.
        auto backend = std::make_shared<testing::SilentAudioBackend>();
        auto model = attached({foldersApiProvider.overrideWithValue(std::shared_ptr<FoldersApi>(folder)),
                               testing::silentPlayer(backend)});
        openFirstLibrary(*model);
        QSignalSpy changed(model->actions(), &LibraryTrackWorkflow::favoritesChanged);
        QSignalSpy messages(model->actions()->ui(), &TrackWorkflowUi::messageRequested);
        // Index 1 is t2, the track that each branch below looks for.
        model->runAction(1, action);
        ProviderContainer& container = *m_library->container;
        if (action == QLatin1String("toggleFavorite")) {
            QTRY_VERIFY_WITH_TIMEOUT(model->actions()->isFavorite(QStringLiteral("t2")), kWait);
            QVERIFY(changed.count() > 0);
        } else if (action == QLatin1String("download")) {
            // Nobody is signed in here: the downloads refuse, and the workflow says so.
            QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, kWait);
            QCOMPARE(messages.first().at(0).toString(), QStringLiteral("Download failed."));
            // The refusal must not leave a download task behind for the track.
            QVERIFY(!container.read(offlineDownloadTaskProvider(QStringLiteral("t2"))).has_value());
        } else {
            // With nothing playing there is no track to queue behind, so playNext starts t2
            // itself.
            QTRY_VERIFY_WITH_TIMEOUT(!backend->opened.isEmpty(), kWait);
            QCOMPARE(container.read(playerControllerProvider).currentTrack->id, QStringLiteral("t2"));
        }
    }

    void storedViewSettingsAreReadClampedAndWritten()
    {
        // Stored before the model attaches, since it takes its first values from the preferences.
        testing::awaitTask(m_library->preferences->setDouble(FoldersPageModel::gridSizeKey, 250));
        testing::awaitTask(m_library->preferences->setString(FoldersPageModel::viewStyleKey, QStringLiteral("tiles")));
        auto model = attached();
        // 250 is above the largest size and is held to 190; "tiles" is not a known style, so the
        // model falls back to "detailed".
        QCOMPARE(model->gridSize(), 190.0);
        QCOMPARE(model->viewStyle(), QStringLiteral("detailed"));

        // This is already the style in use, so nothing is written and the unknown stored value
        // stays.
        model->setViewStyle(QStringLiteral("detailed"));
        QCOMPARE(m_library->preferences->getString(FoldersPageModel::viewStyleKey), QStringLiteral("tiles"));
        model->setViewStyle(QStringLiteral("grid"));
        QCOMPARE(model->viewStyle(), QStringLiteral("grid"));
        QTRY_COMPARE_WITH_TIMEOUT(m_library->preferences->getString(FoldersPageModel::viewStyleKey),
                                  QStringLiteral("grid"), kWait);

        // The limit applies to the value the model reports, not to the one it stores: gridSize()
        // gives 100 while 90 is written.
        model->setGridSize(90);
        QCOMPARE(model->gridSize(), 100.0);
        QTRY_COMPARE_WITH_TIMEOUT(m_library->preferences->getDouble(FoldersPageModel::gridSizeKey), 90.0, kWait);
        // 190 is the upper limit itself and passes unchanged, so here the stored and the reported
        // size agree.
        model->setGridSize(190);
        QCOMPARE(model->gridSize(), 190.0);
        QTRY_COMPARE_WITH_TIMEOUT(m_library->preferences->getDouble(FoldersPageModel::gridSizeKey), 190.0, kWait);
    }

    void theHeaderHidesOnlyWithTheAutoHidePreference_data()
    {
        QTest::addColumn<bool>("autoHide");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void theHeaderHidesOnlyWithTheAutoHidePreference()
    {
        QFETCH(bool, autoHide);
        // No library is opened: the header follows the scrolling alone.
        auto model = attached({autoHideLibraryChromeProvider.overrideWithValue(autoHide)});
        // Three dragged steps of 10 px make 30, past the 24 at which the header hides, so only the
        // preference can keep it shown.
        for (int i = 1; i <= 3; ++i)
            model->scrolledAt(10.0 * i, 10, true, 1000);
        QCOMPARE(model->chromeShown(), !autoHide);
    }
};

VELORUNE_TEST_CLASS(FoldersPageModelTest)
#include "folders_page_model_test.moc"
