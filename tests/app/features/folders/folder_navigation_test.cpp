// Moving through a library's tree: one level back at a time down to the
// libraries list, the made-up breadcrumb step, folder artwork addresses that
// stay on the server, and the header that hides while dragging.

#include "core/network/media_access_token.h"
#include "features/folders/domain/folder_navigation.h"
#include "support/test_registry.h"

#include <QTest>
#include <QUrlQuery>

using namespace velorune;

Q_DECLARE_METATYPE(std::optional<qint64>)

class FolderNavigationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void backGoesOneLevelUp()
    {
        const FolderSelection start{QStringLiteral("1"), QStringLiteral("Music"), 7, QStringLiteral("a/b")};
        QStringList walked;
        std::optional<FolderSelection> at = start;
        while (at) {
            walked << (at->mountId ? QString::number(*at->mountId) : QStringLiteral("-")) + QLatin1Char(':') + at->path;
            QCOMPARE(at->libraryId, QStringLiteral("1"));
            at = at->back();
        }
        // a/b, a, the mount's root, the library's root, then the libraries list.
        QCOMPARE(walked, (QStringList{"7:a/b", "7:a", "7:", "-:"}));
    }

    void enteringAppendsToThePath()
    {
        const FolderSelection root{QStringLiteral("1"), QStringLiteral("Music"), 7, QString()};
        const FolderSelection artist = root.entered(QStringLiteral("Wren"));
        QCOMPARE(artist.path, QStringLiteral("Wren"));
        QCOMPARE(artist.entered(QStringLiteral("Tides")).path, QStringLiteral("Wren/Tides"));
        QCOMPARE(artist.entered(QStringLiteral("Tides")).mountId, std::optional<qint64>(7));
    }

    // A library root answered at folder level with a mount id and no
    // breadcrumb: the made-up step carries the answer's mount id.
    void madeUpBreadcrumbStepCarriesTheAnswersMount()
    {
        LibraryBrowsePage page;
        page.mountId = 3;
        const FolderSelection selection{QStringLiteral("1"), QStringLiteral("Music"), std::nullopt, QString()};
        const QList<FolderBreadcrumb> steps = breadcrumbSteps(page, selection);
        QCOMPARE(steps.size(), 1);
        QCOMPARE(steps.first().label, QStringLiteral("Music"));
        QCOMPARE(steps.first().mountId, std::optional<qint64>(3));
        QVERIFY(steps.first().path.isEmpty());
        // Entering a sub-folder keeps the selection's own (absent) mount.
        QCOMPARE(selection.entered(QStringLiteral("a")).mountId, std::nullopt);

        page.breadcrumb = {FolderBreadcrumb{QStringLiteral("Root"), QString(), 3},
                           FolderBreadcrumb{QStringLiteral("a"), QStringLiteral("a"), 3}};
        QCOMPARE(breadcrumbSteps(page, selection), page.breadcrumb);
    }

    void artworkAddressesStayOnTheServer_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("url");
        QTest::newRow("own size replaced")
            << "/api/v1/folders/art?size=64&k=v" << 256
            << "http://127.0.0.1:4533/api/v1/folders/art?k=v&size=256&access_token=media";
        QTest::newRow("card size") << "/art/a%20b.jpg" << 128
                                   << "http://127.0.0.1:4533/art/a%20b.jpg?size=128&access_token=media";
        QTest::newRow("empty") << "" << 128 << "";
        QTest::newRow("another host") << "http://elsewhere.example/art.jpg" << 128 << "";
        QTest::newRow("scheme-relative") << "//elsewhere.example/art.jpg" << 128 << "";
        QTest::newRow("not a path") << "elsewhere.example/art.jpg" << 128 << "";
        QTest::newRow("user info") << "@elsewhere.example/art.jpg" << 128 << "";
        QTest::newRow("backslash") << "/\\elsewhere.example/art.jpg" << 128 << "";
    }
    void artworkAddressesStayOnTheServer()
    {
        QFETCH(QString, relative);
        QFETCH(int, size);
        QFETCH(QString, url);
        MediaAccessToken::resetForTesting();
        MediaAccessToken::useServerEndpoints({QStringLiteral("http://127.0.0.1:4533")});
        MediaAccessToken::setMediaToken(QStringLiteral("media"));
        QCOMPARE(folderArtworkUrl(QStringLiteral("http://127.0.0.1:4533//"), relative, size).value_or(QString()),
                 url);
        if (!url.isEmpty())
            QCOMPARE(folderArtworkSize(url), size);
        MediaAccessToken::resetForTesting();
    }

    void headerHidesAfterDraggingAndReturns()
    {
        FolderChromeAutoHide chrome;
        qint64 now = 1000;
        // 10 px steps toward the end: hidden at the third (30 >= 24).
        QVERIFY(!chrome.update(100, 10, true, now));
        QVERIFY(!chrome.update(110, 10, true, now));
        QVERIFY(chrome.update(120, 10, true, now));
        QVERIFY(chrome.hidden());
        // Locked for 220 ms.
        QVERIFY(!chrome.update(110, -40, true, now + 219));
        now += 220;
        // Back toward the top: shown at the fourth (-40 <= -36); a 2 px step
        // never counts.
        QVERIFY(!chrome.update(110, -10, true, now));
        QVERIFY(!chrome.update(100, -2, true, now));
        QVERIFY(!chrome.update(90, -10, true, now));
        QVERIFY(!chrome.update(80, -10, true, now));
        QVERIFY(chrome.update(70, -10, true, now));
        QVERIFY(!chrome.hidden());
    }

    void headerIgnoresWheelAndRestartsOnAChangeOfDirection()
    {
        FolderChromeAutoHide chrome;
        // Wheel scrolling never hides it.
        for (int i = 0; i < 10; ++i)
            QVERIFY(!chrome.update(100 + 10 * i, 10, false, 0));
        // 20 toward the end, then 5 back: the sum restarts from -5, so 20
        // more toward the end do not reach 24.
        QVERIFY(!chrome.update(100, 20, true, 0));
        QVERIFY(!chrome.update(95, -5, true, 0));
        QVERIFY(!chrome.update(115, 20, true, 0));
        QVERIFY(chrome.update(135, 20, true, 0));
        QVERIFY(chrome.hidden());
        // Reaching the top shows it at once, lock or not.
        QVERIFY(chrome.update(0, -135, false, 1));
        QVERIFY(!chrome.hidden());
    }
};

VELORUNE_TEST_CLASS(FolderNavigationTest)
#include "folder_navigation_test.moc"
