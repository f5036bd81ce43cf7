// The desktop lyrics window: where it goes, its flags, lock and drag, what
// survives dispose, and word-by-word frames; offscreen, and then the same
// window on a real X server (Xvfb) in a child process.

#include "fake_host_services.h"
#include "host/lyrics_overlay_window.h"
#include "host/platform/x11_compositing.h"
#include "support/test_registry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <xcb/xcb.h>

using namespace velorune::host;
using velorune::testing::FakeWindowDrag;

namespace {

// Gives the tests the same work area the overlay is expected to choose. QGuiApplication::screenAt
// returns null when the cursor lies on no screen, so the primary screen stands in and the result
// can be dereferenced.
QRect workAreaUnderCursor()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return (screen ? screen : QGuiApplication::primaryScreen())->availableGeometry();
}

// Owns the window under test and keeps a view of the drag fake handed to it. The fake belongs to
// the window object, so `drag` must not be used once `window` is gone. The arrow operator reaches
// the overlay's own methods, while `overlay.drag` reads the fake's counter. Calling
// destroyOverlay() leaves this object usable, since it drops the QWindow and not the
// LyricsOverlayWindow.
struct Overlay {
    FakeWindowDrag* drag;
    std::unique_ptr<LyricsOverlayWindow> window;
    Overlay()
    {
        auto fake = std::make_unique<FakeWindowDrag>();
        // Taken before the move below, which leaves `fake` null.
        drag = fake.get();
        window = std::make_unique<LyricsOverlayWindow>(std::move(fake));
    }
    LyricsOverlayWindow* operator->() const { return window.get(); }
};

// Builds a frame whose text is `length` letters, so the indexes can be checked against a known
// length, including indexes that lie past its end.
WordByWordFrame frame(int length, int completed, int start, int end, double active)
{
    WordByWordFrame f;
    f.text = QString(length, QLatin1Char('a'));
    f.completedTextEnd = completed;
    f.activeTextStart = start;
    f.activeTextEnd = end;
    f.activeProgress = active;
    // Differs from the 0.5 and 1.0 the table expects for non-empty text, so a test can tell a
    // computed progress from this one passed through unchanged.
    f.progress = 0.9;
    return f;
}

// Used as a mask: the tests compare `flags & kOverlayFlags` with the mask itself, so further
// flags, such as the click-through one, may come and go without failing them.
const Qt::WindowFlags kOverlayFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;

} // namespace

// Each test builds its own Overlay, so neither place, lock nor style carries over from one to the
// next. A slot ending in `_data` fills the table for the slot of the same name, which then runs
// once per row.
class LyricsOverlayWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultPlace_data()
    {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QRect>("expected");
        // The width stops at 960 and is centred: (1920 - 960) / 2 = 480. The bottom edge stays 92
        // above the end of the work area: 1040 - 92 - 104 = 844.
        QTest::newRow("1920 x 1040") << QRect(0, 0, 1920, 1040) << QRect(480, 844, 960, 104);
        // Below the 960 limit a margin of 16 remains on each side: 800 - 32 = 768.
        QTest::newRow("800 wide") << QRect(0, 0, 800, 600) << QRect(16, 404, 768, 104);
        // The work area's own origin is added: 1920 + (1280 - 960) / 2 = 2080 across, and 30 +
        // 1000 - 92 - 104 = 834 down.
        QTest::newRow("a second screen") << QRect(1920, 30, 1280, 1000) << QRect(2080, 834, 960, 104);
        // 20 - 32 would be negative, so the width is held at 1, and x becomes (20 - 1) / 2 = 9 in
        // whole pixels.
        QTest::newRow("narrower than the margins") << QRect(0, 0, 20, 300) << QRect(9, 104, 1, 104);
    }

    void defaultPlace()
    {
        QFETCH(QRect, workArea);
        QFETCH(QRect, expected);
        QCOMPARE(LyricsOverlayWindow::defaultGeometry(workArea), expected);
    }

    void showCreatesTheWindowAtItsPlace()
    {
        Overlay overlay;
        QVERIFY(overlay->isRendererReady());
        // The window is created on demand: the renderer is ready before one exists.
        QVERIFY(!overlay->window());
        QVERIFY(overlay->show(QStringLiteral("晚风")));
        QWindow* window = overlay->window();
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Velorune Lyrics"));
        QCOMPARE(window->flags() & kOverlayFlags, kOverlayFlags);
        QVERIFY(!(window->flags() & Qt::WindowTransparentForInput));
        QCOMPARE(window->cursor().shape(), Qt::SizeAllCursor);
        const QRect place = LyricsOverlayWindow::defaultGeometry(workAreaUnderCursor());
        // The top edge comes from the default height of 104 even though the window ends up 107
        // high, so the extra 3 pixels extend downwards.
        QCOMPARE(window->position(), place.topLeft());
        // As high as the picture: two lines of 22-pixel text need 107.
        QCOMPARE(window->size(), QSize(place.width(), 107));
        // The picture is measured in device pixels and the window in device-independent ones,
        // hence the factor on a scaled screen.
        QCOMPARE(overlay->picture().size(), QSize(place.width(), 107) * window->devicePixelRatio());
        QVERIFY(overlay->isVisible());
        QVERIFY(overlay->lastError().isEmpty());
    }

    void lockMakesItClickThrough()
    {
        Overlay overlay;
        // No window exists yet, so the lock has to be remembered and applied when show() creates
        // one.
        overlay->setLocked(true);
        QVERIFY(overlay->show(QStringLiteral("a")));
        QWindow* window = overlay->window();
        // Locked before the first show: click-through from the start.
        QVERIFY(window->flags() & Qt::WindowTransparentForInput);
        // QTest sends the press straight to this window, without a window system deciding who lies
        // under the pointer. The count of 0 therefore shows that the overlay itself starts no drag
        // while locked.
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(overlay.drag->moves, 0);

        overlay->setLocked(false);
        // Read through the pointer fetched before unlocking: changing the lock keeps the same
        // QWindow and does not hide it.
        QVERIFY(!(window->flags() & Qt::WindowTransparentForInput));
        QCOMPARE(window->cursor().shape(), Qt::SizeAllCursor);
        QVERIFY(overlay->isVisible());
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(overlay.drag->moves, 1);
        // The right button starts no drag, so the count stays at the 1 left by the press before.
        QTest::mousePress(window, Qt::RightButton, {}, QPoint(20, 20));
        QCOMPARE(overlay.drag->moves, 1);
    }

    void disposeKeepsStyleAndLockAndForgetsThePlace()
    {
        Overlay overlay;
        // Accepted without a window: the style is stored and creates nothing until show().
        QVERIFY(overlay->configure(0.5, 0xFFFF0000, 30, LyricsAlignment::Split, false));
        QVERIFY(!overlay->window());
        QVERIFY(overlay->show(QStringLiteral("a")));
        overlay->setLocked(true);
        // Moves the window off its default place, so that the position check after the second
        // show() can tell a forgotten place from a kept one.
        overlay->window()->setPosition(5, 5);
        overlay->destroyOverlay();
        QVERIFY(!overlay->window());
        QVERIFY(!overlay->isVisible());
        QVERIFY(overlay->isLocked());
        QVERIFY(overlay->content().text.isEmpty());

        // A new window is made here, so it has to be fetched again from the overlay; a pointer
        // from before destroyOverlay() would dangle.
        QVERIFY(overlay->show(QStringLiteral("b")));
        QCOMPARE(overlay->window()->position(), LyricsOverlayWindow::defaultGeometry(workAreaUnderCursor()).topLeft());
        QVERIFY(overlay->window()->flags() & Qt::WindowTransparentForInput);
        QCOMPARE(overlay->content().fontSize, 30.0);
        QCOMPARE(overlay->content().textColor, 0xFFFF0000u);
        QCOMPARE(overlay->content().alignment, LyricsAlignment::Split);
    }

    void configureCanResetThePlace()
    {
        Overlay overlay;
        QVERIFY(overlay->show(QStringLiteral("a")));
        QWindow* window = overlay->window();
        window->setPosition(5, 5);
        // With the last argument false the place is kept, but the height still follows the font:
        // 151 for size 36, against 107 for size 22.
        QVERIFY(overlay->configure(0.35, 0xFFFFFFFF, 36, LyricsAlignment::Center, false));
        QCOMPARE(window->position(), QPoint(5, 5));
        QCOMPARE(window->height(), 151);
        QVERIFY(overlay->configure(0.35, 0xFFFFFFFF, 36, LyricsAlignment::Center, true));
        const QRect work = workAreaUnderCursor();
        // A reset places the window by its real height, not by the default 104. In a work area
        // 1040 high starting at 0, the top would be 1040 - 92 - 151 = 797.
        QCOMPARE(window->position(), QPoint(work.x() + (work.width() - window->width()) / 2,
                                            work.y() + work.height() - 92 - 151));
    }

    void aBadConfigurationChangesNothing_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("fontSize");
        QTest::newRow("opacity above one") << 1.5 << 22.0;
        QTest::newRow("font too small") << 0.3 << 13.0;
        // Comparisons with NaN are false, so a check written as "too small or too large" would let
        // it through.
        QTest::newRow("font not a number") << 0.3 << std::numeric_limits<double>::quiet_NaN();
    }

    void aBadConfigurationChangesNothing()
    {
        QFETCH(double, opacity);
        QFETCH(double, fontSize);
        Overlay overlay;
        QVERIFY(!overlay->configure(opacity, 0xFF000000, fontSize, LyricsAlignment::Left, false));
        QCOMPARE(overlay->lastError(), QStringLiteral("The lyrics overlay configuration is invalid."));
        // The call above asked for black, so finding the starting size 22 and white shows that a
        // refused configuration is not applied in part.
        QCOMPARE(overlay->content().fontSize, 22.0);
        QCOMPARE(overlay->content().textColor, 0xFFFFFFFFu);
    }

    void wordByWordFrames_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("completed");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<double>("active");
        QTest::addColumn<double>("progress");
        // Progress counts whole letters plus the sung share of the active ones: (4 + 0.5 * (6 -
        // 4)) / 10 = 0.5.
        QTest::newRow("four done, half of two more") << 10 << 4 << 4 << 6 << 0.5 << 0.5;
        // Indexes are held to the text's length: 9 becomes 4, nothing active is added, and 4 / 4 =
        // 1.0 rather than 9 / 4.
        QTest::newRow("indexes past the text") << 4 << 9 << 9 << 12 << 0.0 << 1.0;
        // There is no length to divide by, so the 0.9 set by frame() is kept.
        QTest::newRow("empty text keeps the given progress") << 0 << 0 << 0 << 0 << 0.0 << 0.9;
    }

    void wordByWordFrames()
    {
        QFETCH(int, length);
        QFETCH(int, completed);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(double, active);
        QFETCH(double, progress);
        Overlay overlay;
        WordByWordFrame f = frame(length, completed, start, end, active);
        f.secondaryText = QStringLiteral("next");
        QVERIFY(overlay->updateWordByWord(f));
        QVERIFY(qAbs(overlay->content().progress - progress) < 1e-9);
        QVERIFY(overlay->content().wordMode);
        QCOMPARE(overlay->content().secondaryText, QStringLiteral("next"));
        // A frame creates the window but does not show it.
        QVERIFY(overlay->window());
        QVERIFY(!overlay->isVisible());
        // Plain text ends word mode and the second line.
        QVERIFY(overlay->show(QStringLiteral("b")));
        QVERIFY(!overlay->content().wordMode);
        QVERIFY(overlay->content().secondaryText.isEmpty());
    }

    void aFrameWithoutNumbersIsRefused()
    {
        Overlay overlay;
        // The indexes fit the text of 4 letters, so the infinite active progress is what gets the
        // frame refused.
        WordByWordFrame f = frame(4, 0, 0, 1, std::numeric_limits<double>::infinity());
        QVERIFY(!overlay->updateWordByWord(f));
        QCOMPARE(overlay->lastError(), QStringLiteral("The word-by-word lyrics frame is invalid."));
    }

    void updateAndHideKeepVisibility()
    {
        Overlay overlay;
        // Succeeds before any show() and leaves the overlay hidden; new text alone does not change
        // visibility in either direction.
        QVERIFY(overlay->update(QStringLiteral("a")));
        QVERIFY(!overlay->isVisible());
        QVERIFY(overlay->show(QStringLiteral("a")));
        QVERIFY(overlay->update(QStringLiteral("b")));
        QVERIFY(overlay->isVisible());
        overlay->hide();
        QVERIFY(!overlay->isVisible());
        // Hiding keeps the window, so it can still be dereferenced here, unlike after
        // destroyOverlay().
        QVERIFY(!overlay->window()->isVisible());
        QVERIFY(overlay->update(QStringLiteral("c")));
        QVERIFY(!overlay->isVisible());
    }

    void renderingNeedsAWindow()
    {
        Overlay overlay;
        QVERIFY(!overlay->render());
        QCOMPARE(overlay->lastError(), QStringLiteral("The lyrics overlay window has not been created."));
        // With no window there is nothing to move, and that counts as success, whereas render()
        // reports an error.
        QVERIFY(overlay->resetPosition());
    }
};

// The same window on a real X server; run in a child process by
// LyricsOverlayXvfbTest (a process has one window system).
class LyricsOverlayX11Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A skip here skips the whole class. The parent test looks for that word in the output, so a
    // child that came up on another platform does not pass unnoticed.
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
    }

    void showsOnTopWithoutTakingTheFocus()
    {
        Overlay overlay;
        const LyricsOverlaySupport support = overlay->support();
        QVERIFY(support.keepsOnTop && support.clickThrough && support.drag);
        QVERIFY(overlay->show(QStringLiteral("晚风")));
        QWindow* window = overlay->window();
        // Mapping a window on an X server is asynchronous, so the checks wait until it is really
        // on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(overlay->isVisible());
        QCOMPARE(window->flags() & kOverlayFlags, kOverlayFlags);
        QVERIFY(QGuiApplication::focusWindow() != window);
    }

    // Xvfb runs no compositing manager, so a translucent window is drawn on
    // black there: the overlay says so until one takes the screen's
    // selection, and again once it lets it go.
    void transparencyFollowsTheCompositingManager()
    {
        Overlay overlay;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        xcb_connection_t* connection = x11->connection();
        // Compared with an optional holding false, so an empty result, meaning no answer, would
        // fail as well.
        QCOMPARE(compositingManagerRunning(), std::optional<bool>(false));
        const LyricsOverlaySupport without = overlay->support();
        QVERIFY(!without.transparent);
        QVERIFY(without.keepsOnTop && without.clickThrough && without.drag);
        QVERIFY2(without.notes.contains(QLatin1String("compositing manager")), qPrintable(without.notes));

        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t manager = xcb_generate_id(connection);
        // A selection is owned by a window, so the pretend manager needs one. It takes input only
        // and is never mapped, so nothing appears on the screen.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, manager, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // The selection's name ends in the screen number; S0 goes with the first screen, whose
        // root is used above.
        const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
        // The 0 asks the server to create the atom if no client has named it yet. The reply is
        // allocated by xcb and must be freed by the caller.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        QVERIFY(atom);
        const xcb_atom_t selection = atom->atom;
        std::free(atom);
        xcb_set_selection_owner(connection, manager, selection, XCB_CURRENT_TIME);
        QCOMPARE(compositingManagerRunning(), std::optional<bool>(true));
        const LyricsOverlaySupport with = overlay->support();
        QVERIFY(with.transparent);
        QVERIFY(with.notes != without.notes);

        xcb_set_selection_owner(connection, XCB_NONE, selection, XCB_CURRENT_TIME);
        QVERIFY(!overlay->support().transparent);
        xcb_destroy_window(connection, manager);
        // No reply is awaited for the destroy request, so without a flush it could stay in the
        // connection's buffer.
        xcb_flush(connection);
    }

    void lockedItStaysShownAndClickThrough()
    {
        Overlay overlay;
        QVERIFY(overlay->show(QStringLiteral("晚风")));
        QWindow* window = overlay->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        overlay->setLocked(true);
        QVERIFY(window->flags() & Qt::WindowTransparentForInput);
        QVERIFY(overlay->isVisible());
        // Waited for again after the lock, because changing a window's flags may make the platform
        // map it anew.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        overlay->setLocked(false);
        QVERIFY(!(window->flags() & Qt::WindowTransparentForInput));
        QVERIFY(overlay->isVisible());
    }

    void disposeAndShowReturnsToTheDefaultPlace()
    {
        Overlay overlay;
        QVERIFY(overlay->show(QStringLiteral("晚风")));
        QVERIFY(QTest::qWaitForWindowExposed(overlay->window()));
        const QPoint place = LyricsOverlayWindow::defaultGeometry(workAreaUnderCursor()).topLeft();
        // The server confirms a move later, so the position is polled for up to 5 seconds instead
        // of read once. Waiting here also lets the first placement settle before the window is
        // moved away.
        QTRY_COMPARE_WITH_TIMEOUT(overlay->window()->position(), place, 5000);
        overlay->window()->setPosition(40, 40);
        QTRY_COMPARE_WITH_TIMEOUT(overlay->window()->geometry().topLeft(), QPoint(40, 40), 5000);
        overlay->destroyOverlay();
        QVERIFY(overlay->show(QStringLiteral("晚风")));
        QVERIFY(QTest::qWaitForWindowExposed(overlay->window()));
        QTRY_COMPARE_WITH_TIMEOUT(overlay->window()->geometry().topLeft(), place, 5000);
    }
};

// Starts a private X server, then runs this same executable against it as a child and judges the
// child by its exit code and its printed results.
class LyricsOverlayXvfbTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theOverlayOnAnXServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        // Xvfb picks a free display itself and tells which on the pipe.
        QProcess server;
        // Descriptor 1 is the server's standard output, which is the pipe read below. The screen
        // is 1920 x 1080 at 24 bits.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        QVERIFY(server.waitForStarted(10000));
        QByteArray display;
        // The number may arrive in pieces, so reading goes on until the newline. A timeout or a
        // server that has exited ends the loop, and the check after it reports that.
        while (!display.contains('\n') && server.waitForReadyRead(10000))
            display += server.readAllStandardOutput();
        QVERIFY2(display.contains('\n'), "Xvfb did not report its display");

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // A report of "99" and a newline becomes ":99".
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The inherited authority file belongs to the surrounding desktop's display, not to this
        // server.
        env.remove(QStringLiteral("XAUTHORITY"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The argument picks the test class and must match the name registered at the end of the
        // file.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("LyricsOverlayX11Test")});
        QVERIFY(child.waitForStarted(10000));
        const bool finished = child.waitForFinished(120000);
        // Output is collected and the server stopped before any result is checked, because a
        // failing QVERIFY2 returns from the slot at once.
        const QByteArray output = child.readAll();
        server.terminate();
        server.waitForFinished(10000);
        QVERIFY2(finished, output.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // A skipped test still exits with 0, so the exit code alone would count it as passed.
        QVERIFY2(!output.contains("SKIP"), output.constData());
        // Naming two tests that must have passed guards against a child that exits cleanly without
        // having run them.
        QVERIFY2(output.contains("PASS   : LyricsOverlayX11Test::disposeAndShowReturnsToTheDefaultPlace()"),
                 output.constData());
        QVERIFY2(output.contains("PASS   : LyricsOverlayX11Test::transparencyFollowsTheCompositingManager()"),
                 output.constData());
    }
};

#include "lyrics_overlay_window_test.moc"
VELORUNE_TEST_CLASS(LyricsOverlayWindowTest)
VELORUNE_TEST_CLASS(LyricsOverlayXvfbTest)
// Run only by LyricsOverlayXvfbTest, so CTest does not list it.
static const velorune::testing::TestRegistration lyricsOverlayX11Registration(
    "LyricsOverlayX11Test", [] { return std::unique_ptr<QObject>(new LyricsOverlayX11Test); });
