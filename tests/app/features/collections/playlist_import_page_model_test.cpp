// The playlist import page's logic against the stand-in on 127.0.0.1, with
// a file picker that hands over files of a temporary folder: plug-ins (none
// included), a share link and a file with bytes that are not UTF-8, the
// matched count and what a commit sends, the target check, the preview cut,
// and commits into a new playlist and into one made on this device.

#include "collections_fixture.h"
#include "core/platform/file_picker.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "features/playlist_import/presentation/playlist_import_page_model.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Milliseconds, as the QTRY macros expect. It is an upper bound: they poll and go on as soon as
// the condition holds, so a large value slows down only a failing run.
constexpr int kImportWait = 10000;
// A prefix, not a full link. The cases append a last segment such as "mixed", "unmatched" or
// "long", and the songs that come back differ with it.
const QString kShareLink = QStringLiteral("https://share.standin.invalid/playlist/");

// Gives an empty object when no commit was sent, so reading a field yields an empty string. A
// check that a key is absent would then pass as well, so callers also check a value that must be
// there.
QJsonObject lastCommitBody(const standin::StandinServer& server)
{
    const QList<standin::RecordedRequest> commits = server.requestsTo(QStringLiteral("/api/v1/playlist-import/commit"));
    return commits.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(commits.last().body).object();
}

} // namespace

class PlaylistImportPageModelTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so the cases share the folder. Writing a name again, as
    // both rows of fileSizeLimit do with "large.m3u", replaces the earlier content.
    QTemporaryDir m_files;
    QString m_user;
    int m_users = 0;
    // Shared with the provider container of the latest page. openPage() replaces it, so pickFile()
    // has to come after openPage(), or it would prepare a picker the page does not use.
    std::shared_ptr<TempFilePicker> m_picker;

    // The order of the members matters: they are destroyed from last to first. The model goes
    // before the fixture whose container it is attached to, and the fixture before the server it
    // was built on.
    struct Page {
        std::unique_ptr<standin::StandinServer> server;
        std::unique_ptr<CollectionsFixture> fixture;
        std::unique_ptr<PlaylistImportPageModel> model;
    };

    // Builds a signed-in page on a server of its own, so the recorded requests and faults of one
    // case do not reach another. It returns once the collections are loaded, but the plug-in list
    // may still be on its way; cases wait for pluginsLoaded() first.
    Page openPage(standin::StandinOptions options = {})
    {
        Page page;
        page.server = startLowPortStandin(std::move(options));
        m_user = QStringLiteral("importer%1").arg(++m_users);
        page.server->addUser(m_user, QStringLiteral("pw"));
        m_picker = std::make_shared<TempFilePicker>();
        CollectionsFixtureOptions fixtureOptions;
        // The override has to be in the options before the fixture is built from them. The pointer
        // is converted to the interface type for the provider, while m_picker keeps the concrete
        // type that gives access to next and nameFilters.
        fixtureOptions.overrides.push_back(
            overrideWithValue(filePickerProvider, std::shared_ptr<FilePicker>(m_picker)));
        page.fixture = std::make_unique<CollectionsFixture>(*page.server, std::move(fixtureOptions));
        page.fixture->signIn(m_user, QStringLiteral("pw"));
        page.fixture->waitLoaded();
        page.model = std::make_unique<PlaylistImportPageModel>();
        page.model->attachTo(page.fixture->container);
        return page;
    }

    // Looks at the loading flag rather than the number of plug-ins, because an empty list is a
    // valid end of loading.
    bool pluginsLoaded(const Page& page) { return !page.model->loadingPlugins(); }

    // Writes the file and makes it the picker's next answer. Nothing is imported until the case
    // runs pickFileTask().
    void pickFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_files.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The file was closed above, so its bytes are flushed before the page can open this path.
        m_picker->next = PickedFile{name, file.fileName()};
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_files.isValid()); }

    void withoutPluginsFilesStillImport()
    {
        standin::StandinOptions options;
        options.playlistImportPlugins.clear();
        Page page = openPage(options);
        QTRY_VERIFY_WITH_TIMEOUT(pluginsLoaded(page), kImportWait);
        QCOMPARE(page.model->plugins()->count(), 0);
        QCOMPARE(page.model->selectedPluginIndex(), -1);
        QVERIFY(page.model->errorText().isEmpty());

        // An M3U file whose bytes are not all UTF-8.
        const QString title = page.server->tracks().at(1).title;
        // The first entry carries the title of a track the server has and the second matches
        // nothing, hence 2 songs and 1 match below. The bytes ff and fe never occur in valid
        // UTF-8.
        pickFile(QStringLiteral("road.m3u"),
                 "#EXTM3U\n#EXTINF:120,Someone - " + title.toUtf8() + "\nmusic/a.mp3\n#EXTINF:60,X - Bad\xff\xfe\nb.mp3\n");
        awaitTask(page.model->pickFileTask());
        QVERIFY2(page.model->errorText().isEmpty(), qPrintable(page.model->errorText()));
        QVERIFY(page.model->hasResult());
        // The result is named without the extension, while the request checked below carries the
        // full "road.m3u".
        QCOMPARE(page.model->resultName(), QStringLiteral("road"));
        QCOMPARE(page.model->songsCount(), 2);
        QCOMPARE(page.model->matchedCount(), 1);
        const QJsonObject sent = QJsonDocument::fromJson(
            page.server->requestsTo(QStringLiteral("/api/v1/playlist-import/parse")).last().body).object();
        // JSON text cannot carry the raw bytes, so the invalid ones arrive as U+FFFD and the rest
        // of the file is still parsed.
        QVERIFY(sent.value(QStringLiteral("content")).toString().contains(QChar(QChar::ReplacementCharacter)));
        QCOMPARE(sent.value(QStringLiteral("format")).toString(), QStringLiteral("auto"));
        QCOMPARE(sent.value(QStringLiteral("name")).toString(), QStringLiteral("road.m3u"));
    }

    // The picker offers the playlist types first and any file after them.
    // A file over the limit is refused before it is read and nothing is
    // sent; one at the limit goes to the server.
    void fileSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sent");
        QTest::newRow("at the limit") << PlaylistImportPageModel::kMaxFileBytes << true;
        QTest::newRow("a byte over") << PlaylistImportPageModel::kMaxFileBytes + 1 << false;
    }
    void fileSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, sent);
        Page page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(pluginsLoaded(page), kImportWait);
        QByteArray bytes = "#EXTM3U\n";
        // The header takes 8 bytes, so size - 8 filler bytes make the file exactly as long as the
        // row asks. The filler is '#', which keeps it a comment line in M3U.
        bytes += QByteArray(size - bytes.size(), '#');
        pickFile(QStringLiteral("large.m3u"), bytes);
        awaitTask(page.model->pickFileTask());
        QCOMPARE(m_picker->nameFilters, PlaylistImportPageModel::fileNameFilters());
        QVERIFY(m_picker->nameFilters.first().contains(QLatin1String("*.m3u8")));
        QCOMPARE(m_picker->nameFilters.last(), QStringLiteral("所有文件 (*)"));
        QCOMPARE(page.server->requestsTo(QStringLiteral("/api/v1/playlist-import/parse")).size(), sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(page.model->errorText(), QStringLiteral("「large.m3u」太大：歌单文件不能超过 5 MB。"));
            QVERIFY(!page.model->busy());
        }
    }

    // A matched song without a track id is neither counted nor sent; the
    // new playlist reaches the collections and its page opens.
    void shareLinkCommitsANewPlaylist()
    {
        Page page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(pluginsLoaded(page), kImportWait);
        QCOMPARE(page.model->selectedPluginIndex(), 0);
        // The spaces around the link must not keep it from being recognised.
        page.model->setLinkText(QStringLiteral("  ") + kShareLink + QStringLiteral("mixed "));
        awaitTask(page.model->fetchLinkTask());
        QVERIFY2(page.model->hasResult(), qPrintable(page.model->errorText()));
        // The expected numbers follow the server's own track list: "mixed" gives two songs more
        // than there are tracks, and just the tracks count as matched.
        const int demo = int(page.server->tracks().size());
        QCOMPARE(page.model->songsCount(), demo + 2);
        QCOMPARE(page.model->matchedCount(), demo);
        QCOMPARE(page.model->songs()->count(), demo + 2);
        QCOMPARE(page.model->playlistName(), QStringLiteral("Shared mix"));

        page.model->setPlaylistName(QStringLiteral("  Road  "));
        // The spy has to exist before the commit, since it records only signals sent after it was
        // connected.
        QSignalSpy messages(page.model.get(), &PlaylistImportPageModel::message);
        awaitTask(page.model->commitTask());
        const QJsonObject body = lastCommitBody(*page.server);
        QCOMPARE(body.value(QStringLiteral("name")).toString(), QStringLiteral("Road"));
        // A missing playlist_id is what sets a commit into a new playlist apart from one that
        // extends an existing playlist.
        QVERIFY(!body.contains(QStringLiteral("playlist_id")));
        QCOMPARE(body.value(QStringLiteral("track_ids")).toArray().size(), demo);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), playlistImportedMessage(demo, QStringLiteral("Road")));
        const QList<Playlist> playlists = page.fixture->state().playlists;
        QCOMPARE(playlists.size(), 1);
        QCOMPARE(playlists.first().name, QStringLiteral("Road"));
        QCOMPARE(page.fixture->container.read(routerProvider)->location(),
                 QStringLiteral("/collections/") + playlists.first().id);
        QVERIFY(!page.model->committing());
    }

    // In the "long" row the preview stops at 20 rows while the matched count still covers all 25
    // songs, so the cut affects the display and not the count.
    void resultCases_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("matched");
        QTest::newRow("all unmatched") << "unmatched" << 3 << false << 0;
        QTest::newRow("25 songs") << "long" << 20 << true << 25;
    }

    void resultCases()
    {
        QFETCH(QString, kind);
        QFETCH(int, rows);
        QFETCH(bool, cut);
        QFETCH(int, matched);
        Page page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(pluginsLoaded(page), kImportWait);
        page.model->setLinkText(kShareLink + kind);
        awaitTask(page.model->fetchLinkTask());
        QCOMPARE(page.model->songs()->count(), rows);
        QCOMPARE(page.model->previewCut(), cut);
        QCOMPARE(page.model->matchedCount(), matched);
        if (matched == 0) {
            // Nothing to send: a commit does nothing.
            awaitTask(page.model->commitTask());
            QVERIFY(page.server->requestsTo(QStringLiteral("/api/v1/playlist-import/commit")).isEmpty());
        }
    }

    // The body of the server's refusal is shown word for word, and the page is left without a
    // result and no longer busy.
    void unknownLinkShowsTheServersAnswer()
    {
        Page page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(pluginsLoaded(page), kImportWait);
        page.model->setLinkText(QStringLiteral("https://elsewhere.invalid/x"));
        awaitTask(page.model->fetchLinkTask());
        QVERIFY(!page.model->hasResult());
        QCOMPARE(page.model->errorText(), QStringLiteral(R"({"error":"unsupported share link"})"));
        QVERIFY(!page.model->busy());
    }

    // Adding without a target says so and sends nothing; into a playlist
    // made on this device, the server's copy is extended and the page opens
    // under the id the state shows.
    void addingToAPlaylistMadeHere()
    {
        Page page = openPage();
        QTRY_VERIFY_WITH_TIMEOUT(pluginsLoaded(page), kImportWait);
        page.model->setLinkText(kShareLink + QStringLiteral("mixed"));
        awaitTask(page.model->fetchLinkTask());
        // Switching to an existing playlist selects none, so the commit below has no target yet.
        page.model->setAddToExisting(true);
        QSignalSpy messages(page.model.get(), &PlaylistImportPageModel::message);
        awaitTask(page.model->commitTask());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), playlistImportChooseTargetMessage());
        QVERIFY(page.server->requestsTo(QStringLiteral("/api/v1/playlist-import/commit")).isEmpty());

        // Made here; its creation has not reached the server yet.
        page.server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/me/playlists"),
                              standin::Fault{.status = 503});
        // The 503 keeps the playlist from being created on the server, yet the task still returns
        // one with an id made here. The fault stays on through sync(), so that attempt is refused
        // too, and is cleared only afterwards.
        const Playlist mine = awaitTask(page.fixture->controller()->createPlaylist(QStringLiteral("Mine")));
        page.fixture->sync();
        page.server->clearFaults();
        QTRY_COMPARE_WITH_TIMEOUT(page.model->targets()->count(), 1, kImportWait);
        page.model->chooseTarget(0);
        QCOMPARE(page.model->targetPlaylistId(), mine.id);
        // Drops the message about the missing target, so the count below covers the second commit
        // alone.
        messages.clear();
        awaitTask(page.model->commitTask());
        const QString serverId = lastCommitBody(*page.server).value(QStringLiteral("playlist_id")).toString();
        QVERIFY(!serverId.isEmpty());
        // The commit has to carry the id the server gave the playlist, because the server does not
        // know the one made here. The state and the route keep using mine.id, as the checks below
        // show.
        QVERIFY(serverId != mine.id);
        QCOMPARE(messages.size(), 1);
        const std::optional<Playlist> shown = page.fixture->state().playlistById(mine.id);
        QVERIFY(shown);
        // The playlist started empty and "mixed" matches each of the server's tracks once, so the
        // two sizes must agree.
        QCOMPARE(shown->trackIds.size(), page.server->tracks().size());
        QCOMPARE(page.fixture->container.read(routerProvider)->location(), QStringLiteral("/collections/") + mine.id);
    }
};

// The class is declared in a source file, so the moc output for its Q_OBJECT has to be included
// below, after the full declaration.
VELORUNE_TEST_CLASS(PlaylistImportPageModelTest)
#include "playlist_import_page_model_test.moc"
