// QR code rendering: the module image (structure, quiet zone, colours, what
// cannot be encoded) and the QML item QrCodeView (whole modules, centred,
// nothing painted without a code, accessibility).

#include "core/widgets/qr_code_item.h"
#include "support/test_registry.h"
#include "app/core/widgets/widget_harness.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using velorune::testing::WidgetHarness;
using velorune::testing::accessibleName;

namespace {

// The quiet zone is part of every rendered image, so symbol module (0, 0) lies at pixel (kQuiet,
// kQuiet) of a one-pixel-per-module image, and the symbol is 2 * kQuiet narrower than the image.
constexpr int kQuiet = QrCodeItem::kQuietZoneModules;
// Painted behind the item, so a pixel the item leaves alone can be told from the code. It must
// differ from the colours a tested view paints with. qRgb sets full alpha, which is why grabbed
// pixels go through opaque() before they are compared with it.
const QRgb kWindowColour = qRgb(255, 0, 255);

// In this file the payload is only rendered, never parsed: its length is what counts, as it needs
// a larger symbol than the short texts.
const QString kLanPayload = QStringLiteral(
    R"({"type":"velorune-authorize","id":"6f1c2b9e-8d4a-4c57-9f3e-2a7b1c0d5e84",)"
    R"("challenge":"q0mS4m3xY1oKZ8l0dA2cJ7u9bW5vN6rT3eF1gH8iJ0k=",)"
    R"("callback_url":"http://127.0.0.1:48765/authorize",)"
    R"("public_key":"Zk9hR2xwYVhOcGRHVnpkR3RsZVRFeU16UTFOamM0T1RBPQ==",)"
    R"("device_name":"living-room-pc","created_at":1740830400000})");

// Splits at mid grey: black gives 0 and white 255. It suits renders in the default colours; the
// tests that set their own colours compare exact values instead.
bool isDark(QRgb pixel)
{
    return qGray(pixel) < 128;
}

// Whether module (row, column) of the symbol (quiet zone excluded) is dark,
// in an image of one pixel per module.
bool moduleDark(const QImage& modules, int row, int column)
{
    // QImage::pixel takes x before y, so the column comes first here although the callers pass
    // (row, column).
    return isDark(modules.pixel(column + kQuiet, row + kQuiet));
}

// The 7x7 finder pattern with its top-left module at (row, column): a dark
// ring, a light ring and a dark 3x3 centre.
bool hasFinderAt(const QImage& modules, int row, int column)
{
    // All 49 modules must match, the light ones too. The whole pattern has to lie within the
    // symbol: the largest start used is symbol - 7, whose last row is symbol - 1.
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            // Module (1, 1) is in neither the ring nor the centre, so it must be light; (3, 3) is
            // in the centre and must be dark.
            const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
            const bool centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            if (moduleDark(modules, row + r, column + c) != (ring || centre))
                return false;
        }
    }
    return true;
}

// Forces the alpha byte to 0xff, so that a grab whose format carries another alpha still compares
// equal by colour: 0x00ff00ff becomes 0xffff00ff, which is kWindowColour.
QRgb opaque(QRgb pixel)
{
    return pixel | 0xff000000u;
}

} // namespace

// The render tests work on images alone; the view tests load QML into a WidgetHarness of their own
// and compare a window grab with what render() gives for the same text. The verify helpers use
// QtTest macros, which on failure return only from the helper, so a test with more steps asks
// QTest::currentTestFailed() after each call.
class QrCodeItemTest : public QObject {
    Q_OBJECT

private:
    // The item's painting in the window equals the module image scaled to the
    // largest whole module size that fits, centred; the rest of the item shows
    // the window behind it.
    static void verifyPainted(QQuickWindow& window, QQuickItem* item, const QString& text)
    {
        // Scene coordinates are used below as pixel positions in the grab, so the comparison
        // relies on a device pixel ratio of 1.
        const QImage grab = window.grabWindow();
        QVERIFY(!grab.isNull());
        // At one pixel a module, the image width is the number of modules across, quiet zone
        // included.
        const int modules = QrCodeItem::render(text, 1).width();
        const int side = int(std::min(item->width(), item->height()));
        // Integer division drops what does not fill a whole module. With 37 modules (a symbol of
        // 29 plus 8) in a 200 x 240 item, 200 / 37 gives 5 and the code is 185 pixels wide.
        const int module = side / modules;
        // With a module size of 0 the expected image would be null, and the loop below would
        // accept an item that painted nothing.
        QVERIFY(module >= 1);
        const QImage expected = QrCodeItem::render(text, module);
        const QPointF topLeft = item->mapToScene(QPointF(0, 0));
        // An odd remainder puts the edge on a half pixel, and qRound settles it. For the 185 pixel
        // code in a 200 x 240 item at (10, 20), left is 10 + qRound(7.5) = 18 and top is 20 +
        // qRound(27.5) = 48.
        const int left = int(topLeft.x()) + qRound((item->width() - expected.width()) / 2.0);
        const int top = int(topLeft.y()) + qRound((item->height() - expected.height()) / 2.0);

        // Walks the whole item and not just the code, so painting in the margins fails as well.
        for (int y = int(topLeft.y()); y < int(topLeft.y() + item->height()); ++y) {
            for (int x = int(topLeft.x()); x < int(topLeft.x() + item->width()); ++x) {
                const bool inCode = x >= left && x < left + expected.width() && y >= top && y < top + expected.height();
                const QRgb want = inCode ? opaque(expected.pixel(x - left, y - top)) : kWindowColour;
                // The first differing pixel ends the helper, with its position and both colours in
                // the message.
                if (opaque(grab.pixel(x, y)) != want)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                         .arg(x).arg(y)
                                         .arg(QColor(grab.pixel(x, y)).name(), QColor(want).name())));
            }
        }
    }

    // Every pixel of the item's area shows the window behind it.
    static void verifyNothingPainted(QQuickWindow& window, QQuickItem* item)
    {
        const QImage grab = window.grabWindow();
        QVERIFY(!grab.isNull());
        // QRect::bottom() and right() are inclusive, hence the <= in the loops: an item 150 high
        // at y 0 covers rows 0 to 149.
        const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                QCOMPARE(opaque(grab.pixel(x, y)), kWindowColour);
    }

private Q_SLOTS:
    void rendersAStandardSymbol_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modulePixels");
        // At one pixel a module the scaling check compares equal images; the rows with 2, 3 and 5
        // pixels are the ones that exercise it.
        QTest::newRow("short text, one pixel a module") << QStringLiteral("hi") << 1;
        QTest::newRow("server address") << QStringLiteral("https://music.example.com/app/velorune") << 3;
        QTest::newRow("Chinese text") << QStringLiteral("弦栖音乐服务器") << 2;
        QTest::newRow("LAN authorisation payload") << kLanPayload << 5;
    }

    void rendersAStandardSymbol()
    {
        QFETCH(QString, text);
        QFETCH(int, modulePixels);
        const QImage image = QrCodeItem::render(text, modulePixels);
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), image.height());
        QCOMPARE(image.width() % modulePixels, 0);

        // Whole modules: the image is the one-pixel image scaled up without smoothing.
        const QImage modules = QrCodeItem::render(text, 1);
        QCOMPARE(image.width(), modules.width() * modulePixels);
        // Fast transformation repeats pixels without blending, so each module must be a solid
        // block of modulePixels by modulePixels.
        QCOMPARE(image, modules.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));

        // A QR symbol is 21 + 4k modules wide, inside a quiet zone of 4.
        const int symbol = modules.width() - 2 * kQuiet;
        // Both conditions are needed: a width of 17 would pass the remainder test, as (17 - 21) %
        // 4 is 0, but is below the smallest symbol.
        QVERIFY2(symbol >= 21 && (symbol - 21) % 4 == 0, qPrintable(QString::number(symbol)));
        // Here i runs along the full side and q through the depth of the border; the four checks
        // are the top, left, bottom and right edges in that order.
        for (int i = 0; i < modules.width(); ++i) {
            for (int q = 0; q < kQuiet; ++q) {
                QVERIFY(!isDark(modules.pixel(i, q)));
                QVERIFY(!isDark(modules.pixel(q, i)));
                QVERIFY(!isDark(modules.pixel(i, modules.width() - 1 - q)));
                QVERIFY(!isDark(modules.pixel(modules.width() - 1 - q, i)));
            }
        }

        // Finder patterns in three corners (not the bottom right), upright.
        QVERIFY(hasFinderAt(modules, 0, 0));
        QVERIFY(hasFinderAt(modules, 0, symbol - 7));
        QVERIFY(hasFinderAt(modules, symbol - 7, 0));
        // A symbol turned by a quarter or half turn, or mirrored left to right, would have a
        // finder pattern in this corner.
        QVERIFY(!hasFinderAt(modules, symbol - 7, symbol - 7));
        // Timing patterns between them alternate, starting dark.
        for (int i = 8; i < symbol - 8; ++i) {
            // Row 6 and column 6 carry the timing patterns. Finder patterns and their light
            // separators take indexes 0 to 7 at each end, so a 21-module symbol is checked from 8
            // to 12: dark, light, dark, light, dark.
            QCOMPARE(moduleDark(modules, 6, i), i % 2 == 0);
            QCOMPARE(moduleDark(modules, i, 6), i % 2 == 0);
        }
    }

    void longerTextGivesALargerSymbol()
    {
        const int small = QrCodeItem::render(QStringLiteral("hi"), 1).width();
        const int large = QrCodeItem::render(kLanPayload, 1).width();
        QVERIFY2(large > small, qPrintable(QStringLiteral("%1 vs %2").arg(large).arg(small)));
        // Both texts have the same length, so the difference has to come from their content.
        QVERIFY(QrCodeItem::render(QStringLiteral("code-a"), 1) != QrCodeItem::render(QStringLiteral("code-b"), 1));
    }

    void usesTheGivenColours()
    {
        const QColor dark(QStringLiteral("#1a237e"));
        const QColor light(QStringLiteral("#fff8e1"));
        const QImage image = QrCodeItem::render(QStringLiteral("colours"), 2, dark, light);
        QVERIFY(!image.isNull());
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y));
        // Exactly two values, alpha included: a blended edge or a third background colour would
        // enlarge the set.
        QCOMPARE(colours, (QSet<QRgb>{dark.rgba(), light.rgba()}));
        QCOMPARE(image.pixel(0, 0), light.rgba());
        // At 2 pixels a module this is the first pixel after the quiet zone, the outer corner of
        // the top-left finder pattern, which is dark in every symbol.
        QCOMPARE(image.pixel(kQuiet * 2, kQuiet * 2), dark.rgba());
    }

    void nothingForWhatCannotBeEncoded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modulePixels");
        QTest::newRow("empty text") << QString() << 4;
        // The largest QR symbol holds 2953 bytes in byte mode, and lower-case letters are not in
        // the denser alphanumeric set, so 3000 of them cannot fit.
        QTest::newRow("too long for any QR code") << QString(3000, QLatin1Char('x')) << 4;
        QTest::newRow("no module size") << QStringLiteral("hi") << 0;
    }

    void nothingForWhatCannotBeEncoded()
    {
        QFETCH(QString, text);
        QFETCH(int, modulePixels);
        QVERIFY(QrCodeItem::render(text, modulePixels).isNull());
    }

    // Byte mode takes every character, a NUL among them.
    void encodesTextWithANul()
    {
        const QString text = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
        QVERIFY(!QrCodeItem::render(text, 1).isNull());
        // An encoder that took the text as a NUL-terminated string would stop after the first
        // letter and give the same image as "a".
        QVERIFY(QrCodeItem::render(text, 1) != QrCodeItem::render(QStringLiteral("a"), 1));
    }

    void viewPaintsWholeModulesCentred()
    {
        WidgetHarness h;
        h.window.setColor(QColor(kWindowColour));
        QVERIFY2(h.load("import QtQuick\nimport Velorune\n"
                        "Item {\n"
                        "    QrCodeView {\n"
                        "        objectName: \"qr\"\n"
                        "        x: 10; y: 20; width: 200; height: 240\n"
                        "        text: \"https://music.example.com/app/velorune\"\n"
                        "        Accessible.name: \"登录二维码\"\n"
                        "    }\n"
                        "}\n"),
                 qPrintable(h.error));
        auto* view = h.find<QrCodeItem>(QStringLiteral("qr"));
        QVERIFY(view);
        QVERIFY(view->isValid());
        // Read by name through the meta-object, which shows that QML sees the property too and not
        // only C++ callers of isValid().
        QVERIFY(view->property("valid").toBool());
        verifyPainted(h.window, view, view->text());
        if (QTest::currentTestFailed())
            return;

        // Another size, not a multiple of the module count.
        view->setSize(QSizeF(97, 131));
        verifyPainted(h.window, view, view->text());
        if (QTest::currentTestFailed())
            return;

        // A longer text in the same place.
        view->setText(kLanPayload);
        // The size stays 97 x 131 while the module count grows, so the modules shrink;
        // verifyPainted fails should they no longer reach one pixel.
        verifyPainted(h.window, view, kLanPayload);
        if (QTest::currentTestFailed())
            return;
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void viewFollowsItsColours()
    {
        WidgetHarness h;
        h.window.setColor(QColor(kWindowColour));
        QVERIFY2(h.load("import QtQuick\nimport Velorune\n"
                        "Item {\n"
                        "    QrCodeView {\n"
                        "        objectName: \"qr\"\n"
                        "        width: 120; height: 120\n"
                        "        text: \"colours\"\n"
                        "        darkColor: \"#1a237e\"\n"
                        "        lightColor: \"#fff8e1\"\n"
                        "    }\n"
                        "}\n"),
                 qPrintable(h.error));
        auto* view = h.find<QrCodeItem>(QStringLiteral("qr"));
        QVERIFY(view);
        const int modules = QrCodeItem::render(view->text(), 1).width();
        // The view sits at (0, 0), so this margin is also its position in the window. With 29
        // modules, 120 / 29 gives 4, the code is 116 wide and the offset is 2.
        const int offset = qRound((120 - (120 / modules) * modules) / 2.0);
        const QImage grab = h.window.grabWindow();
        QCOMPARE(opaque(grab.pixel(offset, offset)), qRgb(0xff, 0xf8, 0xe1));
        // The finder's centre is 3 modules into the symbol. With the numbers above this is 2 + 7 *
        // 4 = 30, the first pixel of that module.
        const int finderCentre = offset + (kQuiet + 3) * (120 / modules);
        QCOMPARE(opaque(grab.pixel(finderCentre, finderCentre)), qRgb(0x1a, 0x23, 0x7e));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void viewWithoutCodePaintsNothing()
    {
        WidgetHarness h;
        h.window.setColor(QColor(kWindowColour));
        QVERIFY2(h.load("import QtQuick\nimport Velorune\n"
                        "Item {\n"
                        "    QrCodeView { objectName: \"qr\"; width: 150; height: 150; text: \"\" }\n"
                        "}\n"),
                 qPrintable(h.error));
        auto* view = h.find<QrCodeItem>(QStringLiteral("qr"));
        QVERIFY(view);
        QVERIFY(!view->isValid());
        verifyNothingPainted(h.window, view);
        if (QTest::currentTestFailed())
            return;

        // Attached after loading, so only the changes made below are counted. The count is read
        // straight after setText, without an event loop turn, so the signal has to be emitted
        // during the call.
        QSignalSpy validChanged(view, &QrCodeItem::validChanged);
        view->setText(QStringLiteral("hello"));
        QCOMPARE(validChanged.count(), 1);
        QVERIFY(view->isValid());
        verifyPainted(h.window, view, QStringLiteral("hello"));
        if (QTest::currentTestFailed())
            return;

        // Too long for a QR code: invalid again, and the old code is gone.
        view->setText(QString(3000, QLatin1Char('x')));
        // One more signal for the change back to invalid: two in all, one for each change of
        // validity.
        QCOMPARE(validChanged.count(), 2);
        QVERIFY(!view->isValid());
        verifyNothingPainted(h.window, view);
        if (QTest::currentTestFailed())
            return;
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void viewIsANamedGraphic()
    {
        WidgetHarness h;
        QVERIFY2(h.load("import QtQuick\nimport Velorune\n"
                        "Item {\n"
                        "    QrCodeView {\n"
                        "        objectName: \"qr\"; width: 100; height: 100; text: \"hello\"\n"
                        "        Accessible.name: \"登录二维码\"\n"
                        "    }\n"
                        "    QrCodeView { objectName: \"unnamed\"; width: 100; height: 100; text: \"hello\" }\n"
                        "}\n"),
                 qPrintable(h.error));
        // The unnamed view shows that the Graphic role comes from the item itself and does not
        // depend on Accessible.name being set in QML.
        for (const QString& name : {QStringLiteral("qr"), QStringLiteral("unnamed")}) {
            auto* view = h.find<QrCodeItem>(name);
            QVERIFY(view);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::Graphic);
        }
        QCOMPARE(accessibleName(h.find<QrCodeItem>(QStringLiteral("qr"))), QStringLiteral("登录二维码"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "qr_code_item_test.moc"
VELORUNE_TEST_CLASS(QrCodeItemTest)
