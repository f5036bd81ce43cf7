// The folders page as QML shows it against the stand-in: libraries, mounts
// and folders walked by clicks and back by the breadcrumb and a back request,
// the three content styles, and every control named; and walked by keys
// alone, each level opened by Return handing the focus to its first entry.

#include "core/network/dio_provider.h"
#include "core/routing/folders_back_channel.h"
#include "features/folders/presentation/folders_page_model.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

using namespace velorune;
using testing::AppHarness;

namespace {

constexpr int kPageWait = 10000;

QString focusedName(QQuickWindow& window)
{
    QQuickItem* focused = window.activeFocusItem();
    return focused ? focused->objectName() : QStringLiteral("<nothing>");
}

// The focus came to rest on an item whose name starts with `prefix`, shown
// as the keyboard's (a ring of its own).
bool focusRestsOn(QQuickWindow& window, const QString& prefix)
{
    return QTest::qWaitFor(
        [&] {
            QQuickItem* focused = window.activeFocusItem();
            return focused && focused->isVisible() && focused->objectName().startsWith(prefix);
        },
        kPageWait);
}

// The names of the stops Tab goes to from the focused one, `count` of them.
QStringList tabbedNames(QQuickWindow& window, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        QTest::keyClick(&window, Qt::Key_Tab);
        names << focusedName(window);
    }
    return names;
}

} // namespace

class FoldersPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::LibraryFixture> m_library;
    std::unique_ptr<AppHarness> m_harness;

    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_harness->find(name) != nullptr; }, kPageWait))
            return nullptr;
        return m_harness->find(name);
    }

private Q_SLOTS:
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        m_library = std::make_unique<testing::LibraryFixture>(testing::LibraryServerOptions{.tracks = 120});
        testing::AppHarnessOptions options;
        options.overrides.push_back(dioProvider.overrideWithValue(m_library->client()));
        m_harness = std::make_unique<AppHarness>(std::move(options));
    }
    void cleanup()
    {
        m_harness.reset();
        m_library.reset();
    }

    void walksIntoAFolderAndBack()
    {
        QQuickItem* page = m_harness->loadPage(QStringLiteral("FoldersPage"));
        QVERIFY2(page, qPrintable(m_harness->error));
        QQuickItem* music = waitFor(QStringLiteral("folders-library-Music"));
        QVERIFY(music);
        QCOMPARE(AppHarness::accessibleName(music), QStringLiteral("Music"));
        m_harness->click(music);

        QQuickItem* mount = waitFor(QStringLiteral("folders-mount-Music"));
        QVERIFY(mount);
        // No toolbar at mount level.
        QVERIFY(!m_harness->find(QStringLiteral("folders-toolbar")));
        m_harness->click(mount);

        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(page, QStringLiteral("folders-folder-")).isEmpty(), kPageWait);
        QQuickItem* artist = AppHarness::visibleItemsNamed(page, QStringLiteral("folders-folder-")).first();
        const QString artistName = AppHarness::accessibleName(artist);
        m_harness->click(artist);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("folders-crumb-1")), kPageWait);
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(page, QStringLiteral("folders-folder-")).isEmpty(), kPageWait);
        m_harness->click(AppHarness::visibleItemsNamed(page, QStringLiteral("folders-folder-")).first());

        // An album: its tracks, the count, the view menu.
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(page, QStringLiteral("track_row_")).isEmpty(), kPageWait);
        QVERIFY(m_harness->find(QStringLiteral("folders-count"))->property("text").toString().startsWith(
            QStringLiteral("共 ")));
        QCOMPARE(AppHarness::accessibleName(m_harness->find(QStringLiteral("folders-view-menu"))),
                 QStringLiteral("切换视图"));
        QVERIFY(!m_harness->find(QStringLiteral("folders-crumb-2"))->isEnabled());

        // The list style shows compact rows; the grid its cells.
        m_harness->click(m_harness->find(QStringLiteral("folders-view-menu")));
        m_harness->click(waitFor(QStringLiteral("folders-view-list")));
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(page, QStringLiteral("track_compact_")).isEmpty(), kPageWait);
        m_harness->click(m_harness->find(QStringLiteral("folders-view-menu")));
        m_harness->click(waitFor(QStringLiteral("folders-view-grid")));
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(page, QStringLiteral("track_cell_")).isEmpty(), kPageWait);
        QVERIFY(m_harness->find(QStringLiteral("folders-size-menu")));

        // The artist's crumb goes back to the artist; a back request to the
        // mount's root.
        m_harness->click(m_harness->find(QStringLiteral("folders-crumb-1")));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("folders-crumb-1"))
                                     && !m_harness->find(QStringLiteral("folders-crumb-2")),
                                 kPageWait);
        QCOMPARE(AppHarness::accessibleName(m_harness->find(QStringLiteral("folders-crumb-1"))), artistName);
        FoldersBackChannel::instance().requestBack();
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("folders-crumb-0"))
                                     && !m_harness->find(QStringLiteral("folders-crumb-1")),
                                 kPageWait);

        // "Select library" returns to the list.
        m_harness->click(m_harness->find(QStringLiteral("folders-select-library")));
        QVERIFY(waitFor(QStringLiteral("folders-library-Classical")));
    }

    // Return opens a library, a mount and folders, and each level takes the
    // focus on its first entry (it stayed on the page's tab with no ring);
    // Tab reaches the mounts and folder cards, the folders before the tracks.
    void theKeysWalkFromTheLibrariesToTheTracks()
    {
        QQuickWindow& window = m_harness->window;
        QQuickItem* page = m_harness->loadPage(QStringLiteral("FoldersPage"));
        QVERIFY2(page, qPrintable(m_harness->error));
        QQuickItem* music = waitFor(QStringLiteral("folders-library-Music"));
        QVERIFY(music);
        music->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY2(focusRestsOn(window, QStringLiteral("folders-mount-")), qPrintable(focusedName(window)));

        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY2(focusRestsOn(window, QStringLiteral("folders-folder-")), qPrintable(focusedName(window)));
        const QString firstArtist = focusedName(window);
        const qsizetype artists = AppHarness::visibleItemsNamed(page, QStringLiteral("folders-folder-")).size();
        QVERIFY(artists > 1);
        // Tab goes from one folder to the next.
        QVERIFY2(tabbedNames(window, 1).constFirst().startsWith(QStringLiteral("folders-folder-")),
                 qPrintable(focusedName(window)));
        QTest::keyClick(&window, Qt::Key_Backtab);
        QCOMPARE(focusedName(window), firstArtist);

        // Space opens an artist: its albums come first, each a stop.
        QTest::keyClick(&window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("folders-crumb-1")), kPageWait);
        QVERIFY2(focusRestsOn(window, QStringLiteral("folders-folder-")), qPrintable(focusedName(window)));
        const qsizetype albums = AppHarness::visibleItemsNamed(page, QStringLiteral("folders-folder-")).size();
        const QStringList walked = tabbedNames(window, int(albums) + 1);
        for (qsizetype i = 0; i + 1 < albums; ++i)
            QVERIFY2(walked.at(i).startsWith(QStringLiteral("folders-folder-")), qPrintable(walked.join(u' ')));
        QVERIFY2(!walked.contains(QStringLiteral("<nothing>")), qPrintable(walked.join(u' ')));

        // In the grid, the folder tiles are stops too, and Return opens one.
        m_harness->click(m_harness->find(QStringLiteral("folders-crumb-0")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_harness->find(QStringLiteral("folders-crumb-1")), kPageWait);
        auto* folders = page->findChild<FoldersPageModel*>();
        QVERIFY(folders);
        folders->setViewStyle(QStringLiteral("grid"));
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(page, QStringLiteral("folders-tile-")).isEmpty(), kPageWait);
        m_harness->find(QStringLiteral("folders-view-menu"))->forceActiveFocus(Qt::TabFocusReason);
        const QStringList toTiles = tabbedNames(window, 4);
        QVERIFY2(std::any_of(toTiles.cbegin(), toTiles.cend(),
                             [](const QString& name) { return name.startsWith(QStringLiteral("folders-tile-")); }),
                 qPrintable(toTiles.join(u' ')));
        for (int back = 0; back < 4 && !focusedName(window).startsWith(QStringLiteral("folders-tile-")); ++back)
            QTest::keyClick(&window, Qt::Key_Backtab);
        QTest::keyClick(&window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("folders-crumb-1")), kPageWait);
        QVERIFY2(focusRestsOn(window, QStringLiteral("folders-tile-")), qPrintable(focusedName(window)));
    }
};

VELORUNE_TEST_CLASS(FoldersPageTest)
#include "folders_page_test.moc"
