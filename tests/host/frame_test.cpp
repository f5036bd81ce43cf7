// The frameless main window: which part of it is caption, caption button,
// resize border or the application's; what a press there does; the versions
// of the application's rectangles; and the light or dark theme.

#include "fake_host_services.h"
#include "host/hit_test.h"
#include "host/main_window.h"
#include "support/test_registry.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace velorune::host;
using velorune::testing::FakeHostServices;

// Registers HitRegion with Qt's meta-type system, through which Qt Test stores the region column
// of regions_data() and QFETCH reads it back by type.
Q_DECLARE_METATYPE(velorune::host::HitRegion)

namespace {

// Rectangles of an application title bar 60 px high whose buttons sit below
// the built-in band, so the two can be told apart. They lie within 800 px,
// the width of a maximised window on the offscreen screen.
HitTestBounds appBounds()
{
    // Each rectangle is left, top, right, bottom. The buttons take rows 40 to 59, clear of the
    // built-in band, which ends at row 35 at 96 dpi, so a hit at y = 50 can come only from these
    // bounds. Tests aim at points inside them, such as (670, 50) for maximise; moving a rectangle
    // means moving those points too.
    return {.titleBar = {0, 0, 1280, 60},
            .maximize = {650, 40, 690, 60},
            .minimize = {600, 40, 640, 60},
            .close = {700, 40, 740, 60}};
}

// Counts the presses that reach the application's scene.
class PressCounter : public QQuickItem {
public:
    explicit PressCounter(QQuickItem* parent) : QQuickItem(parent)
    {
        // A QQuickItem accepts no mouse buttons by default, so without this the scene would not
        // deliver presses here and the count would stay 0.
        setAcceptedMouseButtons(Qt::LeftButton);
    }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

} // namespace

// Calls the hit test as plain functions with a size, a dpi and a state. No window is opened, so
// exact pixels at any dpi can be checked whatever the screen.
class HitTestTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The value is multiplied by dpi / 96 and rounded to the nearest whole pixel, halves away from
    // zero: 46 at 120 dpi is 57.5 and gives 58, 3 at 100 dpi is 3.125 and gives 3, and -1 at 144
    // dpi is -1.5 and gives -2.
    void scaleToDpi_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("scaled");
        QTest::newRow("band at 96") << 36 << 96 << 36;
        QTest::newRow("band at 144") << 36 << 144 << 54;
        QTest::newRow("button at 144") << 46 << 144 << 69;
        QTest::newRow("half rounds up") << 1 << 144 << 2;
        QTest::newRow("below half rounds down") << 3 << 100 << 3;
        QTest::newRow("negative half away from zero") << -1 << 144 << -2;
        QTest::newRow("button at 120") << 46 << 120 << 58;
    }

    void scaleToDpi()
    {
        QFETCH(int, value);
        QFETCH(int, dpi);
        QFETCH(int, scaled);
        QCOMPARE(velorune::host::scaleToDpi(value, dpi), scaled);
    }

    // Most rows come in pairs on either side of an edge, so an off-by-one in a band, slot or
    // border fails one of the two. Rows without bounds see just the built-in slots and borders;
    // rows with them add the rectangles of appBounds().
    void regions_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<bool>("withBounds");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<HitRegion>("region");

        // 1280 x 720 at 96 dpi: band 36, slots 46, borders 8.
        QTest::newRow("nothing sent: the middle is the app's") << 96 << false << false << 640 << 360 << HitRegion::Client;
        // Dragging needs a title bar sent by the application: the same band that holds the slots
        // gives Client here, while a row with bounds gives Caption.
        QTest::newRow("nothing sent: the band left of the slots cannot drag")
            << 96 << false << false << 600 << 10 << HitRegion::Client;
        QTest::newRow("rightmost column is close") << 96 << false << false << 1279 << 10 << HitRegion::CloseButton;
        // The distance counts from the right edge: 1280 - 1234 = 46, so the close slot covers
        // columns 1234 to 1279. The next two slots follow in steps of 46, ending at 1280 - 138 =
        // 1142.
        QTest::newRow("46 dip from the right is close") << 96 << false << false << 1234 << 10 << HitRegion::CloseButton;
        QTest::newRow("47 dip is maximise") << 96 << false << false << 1233 << 10 << HitRegion::MaximizeButton;
        QTest::newRow("92 dip is maximise") << 96 << false << false << 1188 << 10 << HitRegion::MaximizeButton;
        QTest::newRow("93 dip is minimise") << 96 << false << false << 1187 << 10 << HitRegion::MinimizeButton;
        QTest::newRow("138 dip is minimise") << 96 << false << false << 1142 << 10 << HitRegion::MinimizeButton;
        QTest::newRow("139 dip falls to the title bar") << 96 << false << true << 1141 << 10 << HitRegion::Caption;
        // Row 35 is the band's last, so at row 36 the close slot is gone and the application's
        // title bar, which reaches down to row 59, answers.
        QTest::newRow("the slots end with the band") << 96 << false << true << 1260 << 36 << HitRegion::Caption;
        // This point is also in the top right corner of the resize borders. The slots have to be
        // tested first, or the close button would lose its outermost pixels.
        QTest::newRow("a slot wins over the top border") << 96 << false << false << 1279 << 0 << HitRegion::CloseButton;

        // At 144 dpi the window is 1920 x 1080, the band 54 and a slot 69 px: 1920 - 1851 = 69 is
        // still close, and row 53 is the band's last.
        QTest::newRow("144 dpi: close up to 69 px") << 144 << false << false << 1851 << 53 << HitRegion::CloseButton;
        QTest::newRow("144 dpi: band is 54 px") << 144 << false << false << 1851 << 54 << HitRegion::Client;
        QTest::newRow("144 dpi: 70 px is maximise") << 144 << false << false << 1850 << 20 << HitRegion::MaximizeButton;
        QTest::newRow("144 dpi: 207 px is minimise") << 144 << false << false << 1713 << 20 << HitRegion::MinimizeButton;
        QTest::newRow("144 dpi: 208 px is no slot") << 144 << false << false << 1712 << 20 << HitRegion::Client;
        QTest::newRow("144 dpi: border is 12 px") << 144 << false << false << 11 << 500 << HitRegion::Left;
        QTest::newRow("144 dpi: inside the border") << 144 << false << false << 12 << 500 << HitRegion::Client;

        // Rectangles include their left and top edges and leave out the right and bottom ones, so
        // touching rectangles share no pixel. The point (600, 40) is the first of the minimise
        // button.
        QTest::newRow("app minimise, left and top edges included")
            << 96 << false << true << 600 << 40 << HitRegion::MinimizeButton;
        QTest::newRow("app maximise") << 96 << false << true << 670 << 50 << HitRegion::MaximizeButton;
        QTest::newRow("app close") << 96 << false << true << 720 << 59 << HitRegion::CloseButton;
        // Column 740 is just past the close button, and the title bar behind it takes the point.
        // The buttons lie inside the title bar, so they have to be tested before it.
        QTest::newRow("app close, right edge excluded") << 96 << false << true << 740 << 50 << HitRegion::Caption;
        QTest::newRow("title bar, bottom edge excluded") << 96 << false << true << 640 << 60 << HitRegion::Client;

        QTest::newRow("left border") << 96 << false << false << 7 << 360 << HitRegion::Left;
        QTest::newRow("inside the left border") << 96 << false << false << 8 << 360 << HitRegion::Client;
        // The right border is the last 8 columns, 1272 to 1279; likewise the bottom one is rows
        // 712 to 719.
        QTest::newRow("right border") << 96 << false << false << 1272 << 360 << HitRegion::Right;
        QTest::newRow("inside the right border") << 96 << false << false << 1271 << 360 << HitRegion::Client;
        QTest::newRow("top border") << 96 << false << false << 640 << 7 << HitRegion::Top;
        QTest::newRow("bottom border") << 96 << false << false << 640 << 712 << HitRegion::Bottom;
        QTest::newRow("top left corner") << 96 << false << false << 0 << 0 << HitRegion::TopLeft;
        QTest::newRow("bottom left corner") << 96 << false << false << 3 << 719 << HitRegion::BottomLeft;
        QTest::newRow("bottom right corner") << 96 << false << false << 1279 << 719 << HitRegion::BottomRight;
        // The title bar spans the whole width, so without this order the left border could not be
        // grabbed beside it.
        QTest::newRow("a border wins over the title bar") << 96 << false << true << 4 << 20 << HitRegion::Left;

        // A maximised window has no resize borders, so column 0 belongs to the application, and
        // with bounds row 0 drags instead of resizing.
        QTest::newRow("maximised: no borders") << 96 << true << false << 0 << 360 << HitRegion::Client;
        QTest::newRow("maximised: the title bar reaches the top edge")
            << 96 << true << true << 640 << 0 << HitRegion::Caption;
        QTest::newRow("maximised: the slots stay") << 96 << true << true << 1279 << 0 << HitRegion::CloseButton;
    }

    void regions()
    {
        QFETCH(int, dpi);
        QFETCH(bool, maximized);
        QFETCH(bool, withBounds);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(HitRegion, region);
        // The window keeps its logical size of 1280 x 720, so at 144 dpi the pixels are 1920 x
        // 1080. The bounds are passed unscaled, which fits because the rows that use them are at
        // 96 dpi.
        const qint64 width = 1280 * dpi / 96;
        const qint64 height = 720 * dpi / 96;
        const std::optional<HitTestBounds> bounds = withBounds ? std::optional(appBounds()) : std::nullopt;
        QCOMPARE(hitTestNonClient(x, y, width, height, dpi, maximized, bounds), region);
    }

    // A rectangle without width or height must not catch the point on its own left or top edge;
    // both points fall through to the title bar.
    void anEmptyRectangleNeverHits()
    {
        HitTestBounds bounds = appBounds();
        // Left equals right, and (500, 20) lies on that very edge. The next rectangle has equal
        // top and bottom instead, with (610, 20) on its top edge.
        bounds.close = {500, 10, 500, 30};
        bounds.maximize = {600, 20, 640, 20};
        QCOMPARE(hitTestNonClient(500, 20, 1280, 720, 96, false, bounds), HitRegion::Caption);
        QCOMPARE(hitTestNonClient(610, 20, 1280, 720, 96, false, bounds), HitRegion::Caption);
    }
};

// Drives a real MainWindow with fake host services: the tests send mouse events or colour schemes
// in and read the result from the window, the recorded drags and the scene's press count.
class MainWindowFrameTest : public QObject {
    Q_OBJECT

private:
    // An open, shown window with a press counter over its whole client area. The members' order
    // matters: main is destroyed before fakes, which it was built from. The counter has the
    // window's content item as its parent and is deleted with it, so app is not owned here.
    struct Opened {
        FakeHostServices fakes;
        std::unique_ptr<MainWindow> main;
        PressCounter* app = nullptr;

        explicit Opened(bool tray = false) : fakes(tray)
        {
            main = std::make_unique<MainWindow>(fakes.take());
            main->open(QStringLiteral("Velorune"), QRect(10, 10, 1280, 720));
            app = new PressCounter(main->window()->contentItem());
            // A new item has no size and would be hit by no press. At the window's full size it
            // receives whatever the frame lets through.
            app->setSize(QSizeF(1280, 720));
            main->showNormal();
            // Shown is not yet on screen: the presses wait until the window is exposed, so they
            // reach a window that is ready for input.
            QVERIFY(QTest::qWaitForWindowExposed(main->window()));
        }
        QQuickWindow* window() const { return main->window(); }
    };

private Q_SLOTS:
    // Runs after each test function and each data row. The palette belongs to the whole
    // application and MainWindow changes it with the theme, so a dark one left behind would become
    // the baseline of the next test.
    void cleanup()
    {
        QGuiApplication::setPalette(QPalette());
    }

    // Opening and showing are separate steps: open() creates the window hidden with its title and
    // geometry already set, and showNormal() makes it visible.
    void opensFramelessAndHidden()
    {
        FakeHostServices fakes;
        MainWindow main(fakes.take());
        QVERIFY(main.open(QStringLiteral("弦栖"), QRect(10, 10, 1280, 720)));
        QVERIFY(main.window()->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!main.window()->isVisible());
        QCOMPARE(main.window()->title(), QStringLiteral("弦栖"));
        QCOMPARE(main.window()->geometry(), QRect(10, 10, 1280, 720));
        // The client area starts at 0, 0 although the window is at 10, 10: it is relative to the
        // window, not to the screen.
        QCOMPARE(main.clientArea(), QRect(0, 0, 1280, 720));
        QVERIFY(main.showNormal());
        QVERIFY(main.window()->isVisible());
    }

    // The column applied holds the index of the set that must be in force at the end, and
    // lastVersion the version then remembered. A set applies when its version is greater than the
    // remembered one; version 0 applies regardless and leaves the remembered one alone.
    void boundsVersions_data()
    {
        QTest::addColumn<QList<int>>("versions");
        QTest::addColumn<int>("applied");
        QTest::addColumn<int>("lastVersion");
        QTest::newRow("a newer set applies") << QList<int>{5, 7} << 1 << 7;
        QTest::newRow("an older set is ignored") << QList<int>{7, 3} << 0 << 7;
        QTest::newRow("the same version is ignored") << QList<int>{5, 5} << 0 << 5;
        QTest::newRow("version 0 applies and keeps the version") << QList<int>{5, 0} << 1 << 5;
        // Version 0 puts set 1 in force but 5 stays remembered, so 3 is still too old and set 1
        // remains.
        QTest::newRow("after version 0 the kept one still rules") << QList<int>{5, 0, 3} << 1 << 5;
        QTest::newRow("version 0 first") << QList<int>{0} << 0 << 0;
    }

    void boundsVersions()
    {
        QFETCH(QList<int>, versions);
        QFETCH(int, applied);
        QFETCH(int, lastVersion);
        FakeHostServices fakes;
        MainWindow main(fakes.take());
        // Without a window nothing is kept.
        main.setHitTestBounds(appBounds(), 1);
        // The version is dropped along with the rectangles: had 1 been remembered, the row that
        // sends just version 0 would end at 1 and not at 0.
        QVERIFY(!main.hitTestBounds());
        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 1280, 720)));

        // Each set is told apart by its title bar's height.
        for (int i = 0; i < versions.size(); ++i) {
            HitTestBounds bounds = appBounds();
            // With {5, 0, 3} the heights are 100, 101 and 102, and 101 at the end shows that the
            // middle set won.
            bounds.titleBar.bottom = 100 + i;
            main.setHitTestBounds(bounds, std::uint64_t(versions.at(i)));
        }
        QVERIFY(main.hitTestBounds());
        QCOMPARE(main.hitTestBounds()->titleBar.bottom, 100 + applied);
        QCOMPARE(main.hitTestVersion(), std::uint64_t(lastVersion));
    }

    // A resizeEdges of 0 stands for no resize at all. At most one of a move, a resize and a press
    // in the scene is expected in each row.
    void pressesInTheFrame_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("resizeEdges");
        QTest::addColumn<bool>("appSeesIt");
        QTest::newRow("title bar moves the window") << QPoint(300, 20) << 1 << 0 << false;
        QTest::newRow("left border resizes") << QPoint(2, 300) << 0 << int(Qt::LeftEdge) << false;
        // The last pixel lies in both the right and the bottom border, so the two edges arrive
        // combined in one resize.
        QTest::newRow("bottom right corner resizes")
            << QPoint(1279, 719) << 0 << int(Qt::BottomEdge | Qt::RightEdge) << false;
        QTest::newRow("below the title bar is the app's") << QPoint(300, 300) << 0 << 0 << true;
    }

    void pressesInTheFrame()
    {
        QFETCH(QPoint, point);
        QFETCH(int, moves);
        QFETCH(int, resizeEdges);
        QFETCH(bool, appSeesIt);
        Opened o;
        o.main->setHitTestBounds(appBounds(), 1);
        QTest::mousePress(o.window(), Qt::LeftButton, {}, point);
        QTest::mouseRelease(o.window(), Qt::LeftButton, {}, point);
        QCOMPARE(o.fakes.drag->moves, moves);
        // The count is checked before constFirst() reads the list, which must not be empty, and a
        // press that starts two resizes fails here as well.
        QCOMPARE(o.fakes.drag->resizes.size(), resizeEdges ? 1 : 0);
        if (resizeEdges)
            QCOMPARE(int(o.fakes.drag->resizes.constFirst()), resizeEdges);
        QCOMPARE(o.app->presses, appSeesIt ? 1 : 0);
    }

    // Each button is checked between press and release where it matters, so acting on the release
    // would fail. Both sources of buttons take part: the application's rectangles and the built-in
    // slots.
    void captionButtonsActOnThePress()
    {
        Opened o;
        o.main->setHitTestBounds(appBounds(), 1);
        int closeRequests = 0;
        // With closing to the tray turned off, the close button has to reach the handler, which
        // counts the requests. They come from a button and so must not ask for a forced exit.
        o.main->setCloseToTray(false);
        o.main->setCloseRequestHandler([&closeRequests](bool forceExit) {
            QVERIFY(!forceExit);
            ++closeRequests;
        });

        // The application's maximise button, then the built-in slot at the
        // (now maximised) window's right edge.
        QTest::mousePress(o.window(), Qt::LeftButton, {}, QPoint(670, 50));
        QVERIFY(o.main->isMaximized());
        QTest::mouseRelease(o.window(), Qt::LeftButton, {}, QPoint(670, 50));
        // 60 px from the right edge is within the maximise slot, 47 to 92 px, and row 10 is above
        // the application's own buttons. The width is read from the window each time because
        // maximising and restoring change it.
        QTest::mouseClick(o.window(), Qt::LeftButton, {}, QPoint(o.window()->width() - 60, 10));
        QVERIFY(!o.main->isMaximized());

        // Row 5 of the last column is in the restored window's top right border too, so this also
        // shows that the slot wins over the border.
        QTest::mousePress(o.window(), Qt::LeftButton, {}, QPoint(o.window()->width() - 1, 5));
        QCOMPARE(closeRequests, 1);
        QTest::mouseRelease(o.window(), Qt::LeftButton, {}, QPoint(o.window()->width() - 1, 5));

        QTest::mouseClick(o.window(), Qt::LeftButton, {}, QPoint(620, 50));
        QVERIFY(o.window()->windowStates().testFlag(Qt::WindowMinimized));
        // Not one of these presses, on the application's buttons or on the slots, may leak into
        // the scene below.
        QCOMPARE(o.app->presses, 0);
    }

    // A double click sends two presses. The frame must tell the second from a fresh one, or it
    // would start a second move or undo the toggle.
    void doubleClicksActOnce()
    {
        Opened o;
        o.main->setHitTestBounds(appBounds(), 1);
        // On the title bar: one move for the first press, then maximise.
        QTest::mouseDClick(o.window(), Qt::LeftButton, {}, QPoint(300, 20));
        QVERIFY(o.main->isMaximized());
        // The first press started a move and the second maximised; had the second been handled as
        // a plain press as well, there would be two moves.
        QCOMPARE(o.fakes.drag->moves, 1);
        QTest::mouseDClick(o.window(), Qt::LeftButton, {}, QPoint(300, 20));
        QVERIFY(!o.main->isMaximized());

        // On the maximise button: one toggle, not two.
        QTest::mouseDClick(o.window(), Qt::LeftButton, {}, QPoint(670, 50));
        // Two toggles would have ended with the window restored again, so a maximised window
        // proves that just one of the presses counted.
        QVERIFY(o.main->isMaximized());
        QCOMPARE(o.app->presses, 0);
    }

    void resizeBordersShowTheirCursor()
    {
        Opened o;
        QTest::mouseMove(o.window(), QPoint(2, 300));
        QCOMPARE(o.window()->cursor().shape(), Qt::SizeHorCursor);
        // Row 717 is in the bottom border, 712 to 719, far from both corners, so the cursor is the
        // vertical one. The move back to the middle must then reset it to the arrow.
        QTest::mouseMove(o.window(), QPoint(640, 717));
        QCOMPARE(o.window()->cursor().shape(), Qt::SizeVerCursor);
        QTest::mouseMove(o.window(), QPoint(640, 300));
        QCOMPARE(o.window()->cursor().shape(), Qt::ArrowCursor);
        // Maximised there are no borders.
        o.main->toggleMaximize();
        QTest::mouseMove(o.window(), QPoint(2, 300));
        QCOMPARE(o.window()->cursor().shape(), Qt::ArrowCursor);
    }

    void windowOperations()
    {
        FakeHostServices fakes;
        MainWindow main(fakes.take());
        // Nothing happens, nothing breaks, while there is no window.
        main.minimize();
        main.toggleMaximize();
        main.startDragging();
        main.showAndFocus();
        main.requestClose();
        // The calls above ran without a window; none may leave a state behind that shows up once
        // the window exists.
        QVERIFY(!main.isMaximized());

        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 1280, 720)));
        main.showNormal();
        main.toggleMaximize();
        QVERIFY(main.isMaximized());
        // Minimised while maximised, it comes back maximised.
        main.minimize();
        QVERIFY(main.window()->windowStates().testFlag(Qt::WindowMinimized));
        main.showAndFocus();
        // Compares the whole set of states, not one flag: minimised must be gone and maximised
        // must have survived.
        QCOMPARE(main.window()->windowStates(), Qt::WindowStates(Qt::WindowMaximized));
        main.toggleMaximize();
        QVERIFY(!main.isMaximized());
        main.startDragging();
        // The same fakes saw the earlier startDragging() without a window, so a count of 1 also
        // proves that it recorded nothing.
        QCOMPARE(fakes.drag->moves, 1);
    }

    void themeFollowsTheDesktop()
    {
        // Read before MainWindow exists, because its theme replaces the application palette.
        // Lightness runs from 0 to 255 and the tests take values below 128 as dark, so they pass
        // on a light or a dark platform.
        const bool platformDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        FakeHostServices fakes;
        MainWindow main(fakes.take());
        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 1280, 720)));
        QCOMPARE(main.darkTheme(), platformDark);

        // One change has to reach three places: the window's theme flag, the application palette
        // and the colour the window clears to.
        fakes.colorScheme->set(ColorScheme::Dark);
        QVERIFY(main.darkTheme());
        QVERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
        QVERIFY(main.window()->color().lightness() < 128);

        fakes.colorScheme->set(ColorScheme::Light);
        QVERIFY(!main.darkTheme());
        QVERIFY(QGuiApplication::palette().color(QPalette::Window).lightness() >= 128);
        QVERIFY(main.window()->color().lightness() >= 128);

        // No preference: the platform's own palette again.
        fakes.colorScheme->set(ColorScheme::NoPreference);
        QCOMPARE(main.darkTheme(), platformDark);
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window).lightness() < 128, platformDark);
    }

    // Once the application names its theme, the window clears to it, whatever
    // the desktop prefers (no dark strips beside a light page while resizing).
    void clearColourFollowsTheApplicationsTheme()
    {
        FakeHostServices fakes;
        MainWindow main(fakes.take());
        QVERIFY(main.open(QStringLiteral("Velorune"), QRect(10, 10, 1280, 720)));
        fakes.colorScheme->set(ColorScheme::Dark);
        QVERIFY(main.window()->color().lightness() < 128);
        // False is the light theme. The desktop is still dark, so the clear colour can have
        // changed only through this call.
        main.setWindowTheme(false);
        QVERIFY(main.window()->color().lightness() >= 128);
        // The desktop changes its mind: the application's choice stays.
        fakes.colorScheme->set(ColorScheme::Light);
        fakes.colorScheme->set(ColorScheme::Dark);
        // The desktop went to light and back to dark, ending opposite to the application's choice.
        // A window that followed it again would be dark now.
        QVERIFY(main.window()->color().lightness() >= 128);
        main.setWindowTheme(true);
        QVERIFY(main.window()->color().lightness() < 128);
        fakes.colorScheme->set(ColorScheme::NoPreference);
    }
};

#include "frame_test.moc"
VELORUNE_TEST_CLASS(HitTestTest)
VELORUNE_TEST_CLASS(MainWindowFrameTest)
