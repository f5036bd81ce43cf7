// The audiobook folder browser: the tree derived from the books' relative
// paths (separators, blank segments, case, representative covers), the
// page's walk down and back by its own controls and by the back requests
// of folder browsing (only in audiobook mode), and its trail.

#include "core/state/state.h"
#include "core/state/state_provider.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/presentation/audiobook_folder_tree.h"
#include "features/audiobooks/presentation/audiobook_folders_page_model.h"
#include "core/routing/folders_back_channel.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// One book for the shelf. The id doubles as the title, so an order by title can be read off the
// ids. Library and cover are defaulted, so that a shelf entry spells out only what its case is
// about.
AudiobookSummary folderBook(const QString& id, const QString& relPath, const QString& cover = {},
                            const QString& library = QStringLiteral("lib"), const QString& libraryName = QStringLiteral("Stories"))
{
    AudiobookSummary summary;
    summary.book.id = id;
    summary.book.title = id;
    summary.book.libraryId = library;
    summary.book.relPath = relPath;
    summary.book.coverSource = cover;
    summary.libraryName = libraryName;
    return summary;
}

// Six books in "lib" and one in "lib2". "A\B\Deep" lies in A/B, while "A//Double" and "A/ /Blank"
// both lie directly in A, as empty and blank segments do not count. "b" and "B" differ only in
// case, and only "deep" and "lower" are given covers, which decides the representatives.
QList<AudiobookSummary> folderShelf()
{
    return {
        folderBook(QStringLiteral("root-book"), QStringLiteral("Alone")),
        folderBook(QStringLiteral("deep"), QStringLiteral("A\\B\\Deep"), QStringLiteral("c-deep")),
        folderBook(QStringLiteral("double"), QStringLiteral("A//Double")),
        folderBook(QStringLiteral("blank"), QStringLiteral("A/ /Blank")),
        folderBook(QStringLiteral("lower"), QStringLiteral("b/Lower"), QStringLiteral("c-lower")),
        folderBook(QStringLiteral("upper"), QStringLiteral("B/Upper")),
        folderBook(QStringLiteral("other"), QStringLiteral("X/Other"), {}, QStringLiteral("lib2"), QString()),
    };
}

// The player mode in force, set by the test.
inline const auto foldersTestModeProvider = StateProvider<PlayerMode>(QStringLiteral("foldersTestModeProvider"),
                                                                      [](Ref&) { return PlayerMode::audiobook; });

// Labels in row order, so a comparison checks the order as well as the content.
QStringList labels(ListModelBase* model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->get(row).value(QStringLiteral("label")).toString());
    return names;
}

// The open folder's subfolders, then its books, as they are listed.
QStringList folderNames(ListModelBase* entries)
{
    QStringList names;
    for (int row = 0; row < entries->rowCount(); ++row) {
        if (entries->get(row).value(QStringLiteral("isFolder")).toBool())
            names.append(entries->get(row).value(QStringLiteral("label")).toString());
    }
    return names;
}

// The counterpart of folderNames(): each row is in exactly one of the two lists, whatever way
// folders and books are mixed.
QStringList bookIds(ListModelBase* entries)
{
    QStringList ids;
    for (int row = 0; row < entries->rowCount(); ++row) {
        if (!entries->get(row).value(QStringLiteral("isFolder")).toBool())
            ids.append(entries->get(row).value(QStringLiteral("bookId")).toString());
    }
    return ids;
}

} // namespace

class AudiobookFoldersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ProviderContainer> container;
    // Declared after the container it is attached to, so that it is destroyed first.
    std::unique_ptr<AudiobookFoldersPageModel> model;

    // Builds a fresh container and page model, and returns once the libraries are listed. The page
    // tests call it first, as cleanup() leaves both pointers null.
    void openFolders()
    {
        // The channel is one instance for the whole process, so a flag left up by an earlier test
        // would still be seen here.
        FoldersBackChannel::instance().setCanHandleBack(false);
        // The mode in force is tied to foldersTestModeProvider, so a test can switch it while the
        // page is open, without a preference, an account or a server.
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            audiobookBooksProvider.overrideWith(
                [](Ref&) -> QCoro::Task<QList<AudiobookSummary>> { co_return folderShelf(); }),
            autoHideLibraryChromeProvider.overrideWithValue(false),
            effectivePlayerModeProvider.overrideWith([](Ref& ref) { return ref.watch(foldersTestModeProvider); }),
        });
        model = std::make_unique<AudiobookFoldersPageModel>();
        model->attachTo(*container);
        // The shelf comes from a coroutine, so the rows may appear only after events have run. The
        // two rows are "lib" and "lib2".
        QTRY_COMPARE(model->libraries()->rowCount(), 2);
    }

private Q_SLOTS:
    void cleanup()
    {
        // The model is attached to the container and has to go before it.
        model.reset();
        container.reset();
    }

    // The last segment is the book itself and is not a parent. "A/ /Book" splits into "A", " " and
    // "Book": the blank one is dropped and {"A"} remains. Blankness only decides whether a segment
    // counts, as " A " keeps its spaces.
    void parentPaths_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QStringList>("parents");
        QTest::newRow("backslashes") << "A\\B\\Book" << QStringList{"A", "B"};
        QTest::newRow("empty segment") << "A//Book" << QStringList{"A"};
        QTest::newRow("blank segment") << "A/ /Book" << QStringList{"A"};
        QTest::newRow("segments kept untrimmed") << " A /Book" << QStringList{" A "};
        QTest::newRow("one segment") << "Book" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void parentPaths()
    {
        QFETCH(QString, relPath);
        QFETCH(QStringList, parents);
        QCOMPARE(audiobookParentPath(relPath), parents);
    }

    void theTreeFollowsThePaths()
    {
        const AudiobookFolderTree tree(folderShelf());
        // Sorted by label; an unnamed library has the fixed label.
        QCOMPARE(tree.libraries().size(), 2);
        QCOMPARE(tree.libraries().at(0).label, QStringLiteral("Stories"));
        QCOMPARE(tree.libraries().at(1).label, QStringLiteral("未命名书库"));
        // Counts the books at any depth: one at the root, three under A, one in B and one in b.
        QCOMPARE(tree.libraries().at(0).bookCount, 6);

        // find() gives an index, or -1 for an unknown library or path, and folder() takes that
        // index. An empty path means the library's root.
        const AudiobookFolderTree::Folder& root = tree.folder(tree.find(QStringLiteral("lib"), {}));
        // Folder names are compared with case, so "B" and "b" stay two folders, with capitals
        // sorted first.
        QCOMPARE(root.children.keys(), (QStringList{"A", "B", "b"}));
        QCOMPARE(root.books.size(), 1);
        const AudiobookFolderTree::Folder& a = tree.folder(tree.find(QStringLiteral("lib"), {QStringLiteral("A")}));
        // Only "double" and "blank" are directly in A; "deep" belongs to its child B. A folder's
        // books are not those of its subfolders.
        QCOMPARE(a.books.size(), 2);
        QCOMPARE(a.children.keys(), QStringList{QStringLiteral("B")});
        // A cover two levels down stands for A, as no shallower book has one.
        QCOMPARE(tree.books().at(a.representative).book.id, QStringLiteral("deep"));
        // The library's own: the shallowest covered book ("b/Lower" before "A/B/Deep").
        QCOMPARE(tree.books().at(root.representative).book.id, QStringLiteral("lower"));
        // A folder without covered books has none.
        QCOMPARE(tree.folder(tree.find(QStringLiteral("lib"), {QStringLiteral("B")})).representative, -1);
        QCOMPARE(tree.find(QStringLiteral("lib"), {QStringLiteral("gone")}), -1);
        QCOMPARE(tree.find(QStringLiteral("nowhere"), {}), -1);
        QCOMPARE(AudiobookFolderTree(QList<AudiobookSummary>{}).libraries().size(), 0);
    }

    // Walks the whole page without a view. Rows and crumbs are addressed by index, so the expected
    // lists also fix what each later call opens.
    void thePageWalksDownAndBack()
    {
        openFolders();
        QVERIFY(!model->inLibrary());
        QCOMPARE(model->libraries()->get(0).value(QStringLiteral("subtitle")).toString(), QStringLiteral("6 本有声书"));
        // The same book the tree picks as the root's representative: "lower" is one folder down,
        // "deep" two.
        QCOMPARE(model->libraries()->get(0).value(QStringLiteral("coverBookId")).toString(), QStringLiteral("lower"));
        QCOMPARE(model->libraries()->get(1).value(QStringLiteral("coverBookId")).toString(), QString());

        model->openLibrary(0);
        QVERIFY(model->inLibrary());
        QCOMPARE(folderNames(model->entries()), (QStringList{"A", "B", "b"}));
        QCOMPARE(bookIds(model->entries()), QStringList{QStringLiteral("root-book")});
        // Three subfolders and one book; what lies inside the subfolders is not counted.
        QCOMPARE(model->countText(), QStringLiteral("共 4 项"));
        QCOMPARE(labels(model->crumbs()), (QStringList{"选择书库", "Stories"}));
        // The last crumb is the place already open and is not active. With A/B open, "A" is active
        // and "B" is not.
        QCOMPARE(model->crumbs()->get(1).value(QStringLiteral("active")).toBool(), false);

        // Folders are listed before books, so row 0 is A at the root and then B inside A. The
        // second call acts on the entries the first one put in place.
        model->openEntry(0);
        model->openEntry(0);
        QCOMPARE(model->path(), (QStringList{"A", "B"}));
        QCOMPARE(bookIds(model->entries()), QStringList{QStringLiteral("deep")});
        QCOMPARE(labels(model->crumbs()), (QStringList{"选择书库", "Stories", "A", "B"}));
        QCOMPARE(model->crumbs()->get(2).value(QStringLiteral("active")).toBool(), true);
        QCOMPARE(model->crumbs()->get(3).value(QStringLiteral("active")).toBool(), false);

        // A crumb cuts the path after itself; the last one does nothing.
        model->openCrumb(3);
        QCOMPARE(model->path(), (QStringList{"A", "B"}));
        // Crumbs 0 and 1 stand for the list and the library, so crumb n keeps the first n - 1 path
        // segments: 2 keeps {"A"}, and 1 keeps none but stays in the library.
        model->openCrumb(2);
        QCOMPARE(model->path(), QStringList{QStringLiteral("A")});
        QCOMPARE(bookIds(model->entries()), (QStringList{"blank", "double"}));
        // The sort applies at once to the open folder; its path is not touched.
        model->chooseSort(QStringLiteral("title"), QStringLiteral("descending"));
        QCOMPARE(bookIds(model->entries()), (QStringList{"double", "blank"}));
        model->openCrumb(1);
        QVERIFY(model->path().isEmpty());
        QVERIFY(model->inLibrary());

        // back() tells whether it moved: true from the library's root to the list, false at the
        // list, where nothing is above.
        QVERIFY(model->back());
        QVERIFY(!model->inLibrary());
        QVERIFY(!model->back());

        model->openLibrary(0);
        model->openCrumb(0);
        QVERIFY(!model->inLibrary());
    }

    void backRequestsGoUpOnlyInAudiobookMode()
    {
        openFolders();
        FoldersBackChannel& channel = FoldersBackChannel::instance();
        model->openLibrary(0);
        model->openEntry(0);
        QTRY_VERIFY(channel.canHandleBack());

        // Music mode: the music folders page's request, not this one's.
        container->read(foldersTestModeProvider.notifier())->setState(PlayerMode::music);
        // The request is ignored, not kept for later: after the switch back to audiobook mode, one
        // new request goes up just one level, from A to the root.
        channel.requestBack();
        QCOMPARE(model->path(), QStringList{QStringLiteral("A")});

        container->read(foldersTestModeProvider.notifier())->setState(PlayerMode::audiobook);
        channel.requestBack();
        QVERIFY(model->path().isEmpty());
        QVERIFY(model->inLibrary());
        channel.requestBack();
        QVERIFY(!model->inLibrary());
        // At the list: nothing more, and the flag goes down after the frame.
        channel.requestBack();
        QVERIFY(!model->inLibrary());
        QTRY_VERIFY(!channel.canHandleBack());

        model.reset();
        QVERIFY(!channel.canHandleBack());
    }

    // The books are fetched again and the entries built anew. The place holds because "A" still
    // exists in the new shelf.
    void aReloadKeepsThePlace()
    {
        openFolders();
        model->openLibrary(0);
        model->openEntry(0);
        container->invalidate(audiobookBooksProvider);
        QTRY_VERIFY(!model->state()->property("loading").toBool());
        QCOMPARE(model->path(), QStringList{QStringLiteral("A")});
        QCOMPARE(bookIds(model->entries()), (QStringList{"blank", "double"}));
    }
};

VELORUNE_TEST_CLASS(AudiobookFoldersTest)
#include "audiobook_folders_test.moc"
