// The directory picker's tree over the stand-in: roots read once expanded,
// a listing never read again while the picker is open (but again after a
// failure), occupied folders blocked and named, the cumulative indentation,
// and the chosen folders kept in the order chosen.

#include "features/management/data/library_management_api.h"
#include "features/management/presentation/library_directory_picker_model.h"
#include "library_fixture.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace velorune;
using namespace std::chrono_literals;
using testing::awaitTask;

namespace {

const QString kBrowsePath = QStringLiteral("/api/v1/admin/library-roots/browse");

// Flattens the tree into one text per row, two spaces for each level, so a single comparison
// checks order, depth and names: "jazz" at depth 2 reads "    jazz". A row that is not a folder
// becomes "…" while loading and "-" otherwise.
QStringList labelsOf(const LibraryDirectoryPickerModel& picker)
{
    QStringList labels;
    for (const DirectoryPickerRow& row : picker.rowModel().rows()) {
        if (row.kind == DirectoryPickerRow::Kind::folder)
            labels << QString(row.depth * 2, QLatin1Char(' ')) + row.label;
        else
            labels << QString(row.depth * 2, QLatin1Char(' ')) + (row.kind == DirectoryPickerRow::Kind::loading ? "…" : "-");
    }
    return labels;
}

// Finds the first row from the top with this label, or -1. Where a name is listed in several
// places this picks the topmost row, which the test of folders listing each other relies on to
// open one below the other.
int rowOf(const LibraryDirectoryPickerModel& picker, const QString& label)
{
    const auto& rows = picker.rowModel().rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).label == label)
            return i;
    }
    return -1;
}

} // namespace

class DirectoryPickerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::LibraryFixture> m_library;
    // Shared with the pickers the tests open, and reset before the server its client talks to.
    std::shared_ptr<LibraryManagementApi> m_api;

    // The library's id, "2", reappears in the request paths the adding tests look at, and "media"
    // is the root id sent along with each chosen folder.
    std::unique_ptr<LibraryDirectoryPickerModel> openPicker()
    {
        LibrarySummary library;
        library.id = QStringLiteral("2");
        library.name = QStringLiteral("Classical");
        return std::make_unique<LibraryDirectoryPickerModel>(
            m_api, library, QList<LibraryRoot>{{QStringLiteral("media"), QStringLiteral("Media")}});
    }

    // Toggles a closed folder and waits until its row stops loading. On an open folder the toggle
    // would close it instead. Loading also ends when the read fails, so this returns after an
    // error too, and the caller has to check which it was.
    void expand(LibraryDirectoryPickerModel& picker, const QString& label)
    {
        const int row = rowOf(picker, label);
        QVERIFY(row >= 0);
        picker.toggle(row);
        // The row is looked up again on each try, because arriving listings insert rows and the
        // index taken before the toggle may no longer fit.
        QTRY_VERIFY_WITH_TIMEOUT(!picker.rowModel().at(rowOf(picker, label)).loading, 10000);
    }

    // Counts listing requests since init() last cleared them, so a difference of zero proves that
    // nothing was read.
    qsizetype browses() const { return m_library->server->requestsTo(kBrowsePath).size(); }

private Q_SLOTS:
    void initTestCase()
    {
        m_library = std::make_unique<testing::LibraryFixture>();
        m_library->server->addUser(QStringLiteral("admin"), QStringLiteral("pw"), QStringLiteral("admin"));
        HttpClientOptions options;
        options.baseUrl = m_library->server->baseUrl();
        // The admin token goes into the client's default headers, so the requests of all tests are
        // made as this user.
        options.headers.set(QStringLiteral("Authorization"),
                            QStringLiteral("Bearer ") + m_library->server->issueToken(QStringLiteral("admin")));
        m_api = std::make_shared<DioLibraryManagementApi>(std::make_shared<HttpClient>(std::move(options)));
    }

    void init()
    {
        // A fault set without a number of times goes on answering, so one left over would reach
        // the next test. Clearing the requests starts browses() at 0.
        m_library->server->clearFaults();
        m_library->server->clearRequests();
    }

    void cleanupTestCase()
    {
        // The API goes first, so its client is released before the server it points to.
        m_api.reset();
        m_library.reset();
    }

    void indentationAddsUp_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("indent");
        // Each level adds 16 more than the level before it: 16, then 32, then 48. The sums are 16,
        // 48 and 96, not multiples of a fixed step.
        QTest::newRow("root") << 0 << 0;
        QTest::newRow("1") << 1 << 16;
        QTest::newRow("2") << 2 << 48;
        QTest::newRow("3") << 3 << 96;
    }
    void indentationAddsUp()
    {
        QFETCH(int, depth);
        QFETCH(int, indent);
        QCOMPARE(LibraryDirectoryPickerModel::indentFor(depth), indent);
    }

    void foldersAreReadOnceAndBlockedWhenTaken()
    {
        auto picker = openPicker();
        QCOMPARE(labelsOf(*picker), QStringList{QStringLiteral("Media")});
        // Not chosen before its own listing says whether it is taken.
        QVERIFY(!picker->rowModel().at(0).selectable);
        expand(*picker, QStringLiteral("Media"));
        // The folders appear in the order the server lists them; sorting by name would put
        // "classical" first.
        QCOMPARE(labelsOf(*picker), (QStringList{"Media", "  music", "  classical", "  incoming", "  podcasts"}));
        QVERIFY(picker->rowModel().at(0).selectable);
        const DirectoryPickerRow music = picker->rowModel().at(1);
        // An occupied folder stays visible but cannot be chosen; its state text below names the
        // library that holds it.
        QVERIFY(music.occupied && !music.selectable);
        QCOMPARE(picker->rowModel().data(picker->rowModel().index(1), picker->rowModel().role("stateText")).toString(),
                 QStringLiteral("已被 Music 曲库占用"));
        // Opening "incoming" brings up "jazz", and opening that brings up "live", so the order of
        // these calls matters: expand() finds only rows already in the tree.
        expand(*picker, QStringLiteral("incoming"));
        expand(*picker, QStringLiteral("jazz"));
        QCOMPARE(labelsOf(*picker), (QStringList{"Media", "  music", "  classical", "  incoming", "    rock", "    jazz",
                                                 "      live", "  podcasts"}));
        expand(*picker, QStringLiteral("live"));
        // "live" has no folders inside, which shows as a placeholder one level deeper, at depth 4
        // and so behind eight spaces.
        QCOMPARE(labelsOf(*picker).at(7), QStringLiteral("        -"));
        // A folder's key joins the root id and the path with a NUL character. Neither part can
        // contain one in practice, so two different pairs do not run together into the same key.
        QCOMPARE(picker->rowModel().at(rowOf(*picker, QStringLiteral("live"))).key(),
                 QStringLiteral("media") + QChar(u'\0') + QStringLiteral("incoming/jazz/live"));

        // Collapsing and expanding again reads nothing.
        const qsizetype read = browses();
        // A plain toggle is enough here, since the listings are already held and there is no read
        // to wait for.
        picker->toggle(rowOf(*picker, QStringLiteral("incoming")));
        QCOMPARE(labelsOf(*picker), (QStringList{"Media", "  music", "  classical", "  incoming", "  podcasts"}));
        picker->toggle(rowOf(*picker, QStringLiteral("incoming")));
        // All nine rows are back at once, including "live" and its placeholder: folders opened
        // below "incoming" stay open while it is collapsed.
        QCOMPARE(labelsOf(*picker).size(), 9);
        QCOMPARE(browses(), read);
    }

    void aFailedReadIsReadAgainAndAnUnnamedOccupantIsOther()
    {
        auto picker = openPicker();
        // The fault applies to one request only, so just the first listing fails.
        m_library->server->setFault(QStringLiteral("GET"), kBrowsePath,
                                    standin::Fault{.status = 500, .body = QByteArray(R"({"error":"disk gone"})"), .times = 1});
        expand(*picker, QStringLiteral("Media"));
        QVERIFY(picker->errorText().contains(QStringLiteral("disk gone")));
        // A failed read leaves the root without children and without a placeholder, so it cannot
        // be mistaken for an empty folder.
        QCOMPARE(labelsOf(*picker), QStringList{QStringLiteral("Media")});
        m_library->server->setFault(
            QStringLiteral("GET"), kBrowsePath,
            standin::Fault{.status = 200,
                           .body = QByteArray(R"({"occupied":true,"directories":[{"name":"a","path":"a","occupied":true}]})"),
                           .times = 1});
        // The row still counts as open after the failure. This toggle closes it, and the one in
        // expand() opens it again and starts the second read.
        picker->toggle(0);
        expand(*picker, QStringLiteral("Media"));
        QVERIFY(picker->errorText().isEmpty());
        // One failed read and one good one; the closing toggle in between asked for nothing.
        QCOMPARE(browses(), 2);
        // The root's own listing says it is taken, which blocks the root itself and not only the
        // folder inside it.
        QVERIFY(picker->rowModel().at(0).occupied && !picker->rowModel().at(0).selectable);
        // The answer marks "a" as occupied but gives no library name, so the text falls back to
        // the word for "other".
        QCOMPARE(picker->rowModel().data(picker->rowModel().index(1), picker->rowModel().role("stateText")).toString(),
                 QStringLiteral("已被 其他 曲库占用"));
    }

    void theChosenFoldersGoOutInTheirOrder()
    {
        auto picker = openPicker();
        expand(*picker, QStringLiteral("Media"));
        expand(*picker, QStringLiteral("incoming"));
        // "podcasts" is chosen before "jazz" although it stands below it in the tree, so tree
        // order and chosen order differ. "Media" is chosen and dropped again and must leave no
        // trace.
        picker->toggleSelection(rowOf(*picker, QStringLiteral("podcasts")));
        picker->toggleSelection(rowOf(*picker, QStringLiteral("jazz")));
        picker->toggleSelection(rowOf(*picker, QStringLiteral("Media")));
        picker->toggleSelection(rowOf(*picker, QStringLiteral("Media")));
        // Kept while its parent is collapsed.
        picker->toggle(rowOf(*picker, QStringLiteral("incoming")));
        QCOMPARE(picker->selectedCount(), 2);
        // The spies have to exist before the adding starts, since a signal emitted earlier would
        // not be recorded.
        QSignalSpy messages(picker.get(), &LibraryDirectoryPickerModel::messageRequested);
        QSignalSpy finished(picker.get(), &LibraryDirectoryPickerModel::finished);
        auto adding = picker->addAllSelected();
        awaitTask(adding);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("已将 2 个目录加入曲库"));
        const QJsonArray sent = QJsonDocument::fromJson(
                                    m_library->server->requestsTo(QStringLiteral("/api/v1/admin/libraries/2/directories/batch"))
                                        .first()
                                        .body)
                                    .object()
                                    .value(QLatin1String("directories"))
                                    .toArray();
        // In the order chosen, each with its root id and its full path below the root:
        // "incoming/jazz", not the bare name. The collapsed "jazz" is included.
        QCOMPARE(sent, (QJsonArray{QJsonObject{{"root", "media"}, {"path", "podcasts"}},
                                   QJsonObject{{"root", "media"}, {"path", "incoming/jazz"}}}));
    }

    // A server that follows a link loop lists a folder (or its root) inside
    // itself: the tree shows each folder once on its way down and ends.
    void aFolderListedInsideItselfIsLeftOut()
    {
        // The fault has no number of times, so the root and "music" both get this listing. The
        // empty path of "up" stands for the root itself.
        m_library->server->setFault(
            QStringLiteral("GET"), kBrowsePath,
            standin::Fault{.body = QByteArray(R"({"directories":[)"
                                              R"({"name":"music","path":"music","has_children":true},)"
                                              R"({"name":"up","path":"","has_children":true}]})")});
        auto picker = openPicker();
        expand(*picker, QStringLiteral("Media"));
        // "up" leads back to the root, which is already on the way down, so just "music" is left.
        QCOMPARE(labelsOf(*picker), (QStringList{"Media", "  music"}));
        expand(*picker, QStringLiteral("music"));
        // Inside "music" both entries are on the way down, "music" and the root. Nothing remains,
        // and the folder shows as empty.
        QCOMPARE(labelsOf(*picker), (QStringList{"Media", "  music", "    -"}));
    }

    // A server that resolves sibling links lists every folder inside every
    // other one. Each folder opens in one place only (where it was opened),
    // so opening all seven one below the other shows each listing once:
    // opened everywhere they are listed, the tree held 18 740 rows.
    void foldersThatListEachOtherOpenInOnePlaceOnly()
    {
        const QStringList names{"a", "b", "c", "d", "e", "f", "g"};
        QByteArray listing = R"({"directories":[)";
        for (const QString& name : names) {
            // Every folder gets this same listing of all seven names, itself included.
            listing += QStringLiteral(R"({"name":"%1","path":"%1","has_children":true})").arg(name).toUtf8();
            listing += name == names.last() ? "]}" : ",";
        }
        m_library->server->setFault(QStringLiteral("GET"), kBrowsePath, standin::Fault{.body = listing});
        auto picker = openPicker();
        expand(*picker, QStringLiteral("Media"));
        // Each call opens the topmost row of that name, which lies inside the folder opened just
        // before: "b" under "a", "c" under that "b", and so on.
        for (const QString& name : names)
            expand(*picker, name);
        // Each one below the one before; below the last, none is left.
        QCOMPARE(picker->rowModel().size(), 1 + 7 + 6 + 5 + 4 + 3 + 2 + 1 + 1);
        QCOMPARE(labelsOf(*picker).mid(0, 4), (QStringList{"Media", "  a", "    b", "      c"}));
        // One read for the root and one for each of the seven folders, although each is listed in
        // several places.
        QCOMPARE(browses(), 8);

        // The "b" listed under the root opens there, and closes under "a";
        // the folders opened below it follow it.
        const auto rowUnderRoot = [&picker](const QString& label) {
            const auto& rows = picker->rowModel().rows();
            for (int i = 0; i < rows.size(); ++i) {
                if (rows.at(i).depth == 1 && rows.at(i).label == label)
                    return i;
            }
            return -1;
        };
        const int b = rowUnderRoot(QStringLiteral("b"));
        QVERIFY(!picker->rowModel().at(b).expanded);
        picker->toggle(b);
        // The index is searched again because closing the "b" higher up removed rows and moved
        // this one.
        QVERIFY(picker->rowModel().at(rowUnderRoot(QStringLiteral("b"))).expanded);
        int openRows = 0;
        for (const DirectoryPickerRow& row : picker->rowModel().rows())
            openRows += row.expanded && row.label == QStringLiteral("b") ? 1 : 0;
        QCOMPARE(openRows, 1);
        // Now 35 rows: the root, its seven, six under "a", then six under the root's "b", since
        // "a" is no longer above it. The chain below goes on with 5, 4, 3, 2 and 1, where "g"
        // still lists "a", so no placeholder is needed.
        QCOMPARE(picker->rowModel().size(), 1 + 7 + 6 + 6 + 5 + 4 + 3 + 2 + 1);
        // Moving the open folders to another place uses the listings already held.
        QCOMPARE(browses(), 8);
    }

    void aRefusedAddKeepsThePickerOpen()
    {
        auto picker = openPicker();
        expand(*picker, QStringLiteral("Media"));
        QSignalSpy finished(picker.get(), &LibraryDirectoryPickerModel::finished);
        m_library->server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/admin/libraries/2/directories"),
                                    standin::Fault{.status = 409, .body = QByteArray(R"({"error":"taken"})")});
        // The empty path means the root itself. A single folder goes to its own address, not to
        // the batch one, so the fault above is set on that path.
        auto adding = picker->addFolder(QStringLiteral("media"), QString());
        awaitTask(adding);
        // finished is what reports a completed add; a refusal must not emit it, and the server's
        // reason goes into the error text instead.
        QCOMPARE(finished.count(), 0);
        QVERIFY(picker->errorText().contains(QStringLiteral("taken")));
    }
};

#include "directory_picker_test.moc"
VELORUNE_TEST_CLASS(DirectoryPickerTest)
