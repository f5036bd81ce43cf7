// The frameless main window: which part of it is caption, caption button,
// resize border or the application's.

#include "host/hit_test.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune::host;

Q_DECLARE_METATYPE(velorune::host::HitRegion)

namespace {

// Rectangles of an application title bar 60 px high whose buttons sit below
// the built-in band, so the two can be told apart. They lie within 800 px,
// the width of a maximised window on the offscreen screen.
HitTestBounds appBounds()
{
    return {.titleBar = {0, 0, 1280, 60},
            .maximize = {650, 40, 690, 60},
            .minimize = {600, 40, 640, 60},
            .close = {700, 40, 740, 60}};
}

} // namespace

class HitTestTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QTest::newRow("nothing sent: the band left of the slots cannot drag")
            << 96 << false << false << 600 << 10 << HitRegion::Client;
        QTest::newRow("rightmost column is close") << 96 << false << false << 1279 << 10 << HitRegion::CloseButton;
        QTest::newRow("46 dip from the right is close") << 96 << false << false << 1234 << 10 << HitRegion::CloseButton;
        QTest::newRow("47 dip is maximise") << 96 << false << false << 1233 << 10 << HitRegion::MaximizeButton;
        QTest::newRow("92 dip is maximise") << 96 << false << false << 1188 << 10 << HitRegion::MaximizeButton;
        QTest::newRow("93 dip is minimise") << 96 << false << false << 1187 << 10 << HitRegion::MinimizeButton;
        QTest::newRow("138 dip is minimise") << 96 << false << false << 1142 << 10 << HitRegion::MinimizeButton;
        QTest::newRow("139 dip falls to the title bar") << 96 << false << true << 1141 << 10 << HitRegion::Caption;
        QTest::newRow("the slots end with the band") << 96 << false << true << 1260 << 36 << HitRegion::Caption;
        QTest::newRow("a slot wins over the top border") << 96 << false << false << 1279 << 0 << HitRegion::CloseButton;

        QTest::newRow("144 dpi: close up to 69 px") << 144 << false << false << 1851 << 53 << HitRegion::CloseButton;
        QTest::newRow("144 dpi: band is 54 px") << 144 << false << false << 1851 << 54 << HitRegion::Client;
        QTest::newRow("144 dpi: 70 px is maximise") << 144 << false << false << 1850 << 20 << HitRegion::MaximizeButton;
        QTest::newRow("144 dpi: 207 px is minimise") << 144 << false << false << 1713 << 20 << HitRegion::MinimizeButton;
        QTest::newRow("144 dpi: 208 px is no slot") << 144 << false << false << 1712 << 20 << HitRegion::Client;
        QTest::newRow("144 dpi: border is 12 px") << 144 << false << false << 11 << 500 << HitRegion::Left;
        QTest::newRow("144 dpi: inside the border") << 144 << false << false << 12 << 500 << HitRegion::Client;

        QTest::newRow("app minimise, left and top edges included")
            << 96 << false << true << 600 << 40 << HitRegion::MinimizeButton;
        QTest::newRow("app maximise") << 96 << false << true << 670 << 50 << HitRegion::MaximizeButton;
        QTest::newRow("app close") << 96 << false << true << 720 << 59 << HitRegion::CloseButton;
        QTest::newRow("app close, right edge excluded") << 96 << false << true << 740 << 50 << HitRegion::Caption;
        QTest::newRow("title bar, bottom edge excluded") << 96 << false << true << 640 << 60 << HitRegion::Client;

        QTest::newRow("left border") << 96 << false << false << 7 << 360 << HitRegion::Left;
        QTest::newRow("inside the left border") << 96 << false << false << 8 << 360 << HitRegion::Client;
        QTest::newRow("right border") << 96 << false << false << 1272 << 360 << HitRegion::Right;
        QTest::newRow("inside the right border") << 96 << false << false << 1271 << 360 << HitRegion::Client;
        QTest::newRow("top border") << 96 << false << false << 640 << 7 << HitRegion::Top;
        QTest::newRow("bottom border") << 96 << false << false << 640 << 712 << HitRegion::Bottom;
        QTest::newRow("top left corner") << 96 << false << false << 0 << 0 << HitRegion::TopLeft;
        QTest::newRow("bottom left corner") << 96 << false << false << 3 << 719 << HitRegion::BottomLeft;
        QTest::newRow("bottom right corner") << 96 << false << false << 1279 << 719 << HitRegion::BottomRight;
        QTest::newRow("a border wins over the title bar") << 96 << false << true << 4 << 20 << HitRegion::Left;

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
        const qint64 width = 1280 * dpi / 96;
        const qint64 height = 720 * dpi / 96;
        const std::optional<HitTestBounds> bounds = withBounds ? std::optional(appBounds()) : std::nullopt;
        QCOMPARE(hitTestNonClient(x, y, width, height, dpi, maximized, bounds), region);
    }

    void anEmptyRectangleNeverHits()
    {
        HitTestBounds bounds = appBounds();
        bounds.close = {500, 10, 500, 30};
        bounds.maximize = {600, 20, 640, 20};
        QCOMPARE(hitTestNonClient(500, 20, 1280, 720, 96, false, bounds), HitRegion::Caption);
        QCOMPARE(hitTestNonClient(610, 20, 1280, 720, 96, false, bounds), HitRegion::Caption);
    }
};

#include "frame_test.moc"
VELORUNE_TEST_CLASS(HitTestTest)
