// Rounded pictures without a layer per view: a cover file cropped to its
// centred square with its corners cut once, the player's drawn tile, and the
// placeholder square whose decorative glyph stops at the rounded corner.

#include "core/widgets/rounded_artwork.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using velorune::RoundedArtwork;
using velorune::testing::WidgetHarness;

namespace {

// Three bands along the longer side: red, green, blue.
QImage bands(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const bool wide = size.width() >= size.height();
    const int length = wide ? size.width() : size.height();
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        const int from = length * i / 3;
        const int to = length * (i + 1) / 3;
        painter.fillRect(wide ? QRect(from, 0, to - from, size.height()) : QRect(0, from, size.width(), to - from),
                         colours[i]);
    }
    return image;
}

QColor at(const QImage& image, int x, int y)
{
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

} // namespace

class RoundedArtworkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The middle square of the picture, no larger than asked (never
    // enlarged), its corners cut along arcs of radius × side.
    void aCoverIsItsMiddleSquareWithRoundedCorners_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("asked");
        QTest::addColumn<double>("radius");
        QTest::addColumn<int>("side");
        QTest::newRow("wide, made smaller") << QSize(300, 100) << 64 << 0.24 << 64;
        QTest::newRow("tall, made smaller") << QSize(90, 270) << 60 << 0.24 << 60;
        QTest::newRow("smaller than asked") << QSize(120, 40) << 64 << 0.24 << 40;
        QTest::newRow("round") << QSize(192, 64) << 64 << 0.5 << 64;
        QTest::newRow("square corners") << QSize(192, 64) << 64 << 0.0 << 64;
    }

    void aCoverIsItsMiddleSquareWithRoundedCorners()
    {
        QFETCH(QSize, picture);
        QFETCH(int, asked);
        QFETCH(double, radius);
        QFETCH(int, side);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cover.png"));
        QVERIFY(bands(picture).save(path));

        const QImage cover = RoundedArtwork::cover(path, asked, radius);
        QCOMPARE(cover.size(), QSize(side, side));
        // The middle band fills the square: the outer ones are cut away.
        QCOMPARE(at(cover, side / 2, side / 2), QColor(Qt::green));
        QCOMPARE(at(cover, 1, side / 2).alpha(), 255);
        QVERIFY(at(cover, 1, side / 2).green() > 200);
        QVERIFY(at(cover, side - 2, side / 2).green() > 200);
        // The corner pixel is gone unless the corners are square; a point
        // near the corner survives a small radius but not a circle's.
        QCOMPARE(at(cover, 0, 0).alpha(), radius > 0 ? 0 : 255);
        QCOMPARE(at(cover, side - 1, side - 1).alpha(), radius > 0 ? 0 : 255);
        const int near = side / 10;
        QCOMPARE(at(cover, near, near).alpha(), radius >= 0.5 ? 0 : 255);
    }

    void aFileThatIsNoPictureGivesNothing()
    {
        QTemporaryDir dir;
        const QString text = dir.filePath(QStringLiteral("notes.png"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        file.close();
        QVERIFY(RoundedArtwork::cover(text, 64, 0.24).isNull());
        QVERIFY(RoundedArtwork::cover(dir.filePath(QStringLiteral("gone.png")), 64, 0.24).isNull());
        QVERIFY(RoundedArtwork::coverUrl(QUrl(QStringLiteral("http://127.0.0.1:9/a.png")), 0.24).isEmpty());
        QVERIFY(RoundedArtwork::coverUrl(QUrl(), 0.24).isEmpty());
    }

    // A view shows a file through Theme.roundedCover, also from a folder
    // whose name needs escaping in an address; a cell's cover
    // (Theme.cellCover, made on the pool) is the same picture.
    void aViewShowsTheRoundedCover_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("rounded") << QByteArray("Theme.roundedCover");
        QTest::newRow("a cell's, on the pool") << QByteArray("Theme.cellCover");
    }

    void aViewShowsTheRoundedCover()
    {
        QFETCH(QByteArray, address);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("my #1 covers %20")));
        const QString path = dir.filePath(QStringLiteral("my #1 covers %20/cover.png"));
        QVERIFY(bands(QSize(96, 32)).save(path));
        WidgetHarness h;
        const QByteArray qml = "import QtQuick\nimport Velorune\nRectangle { color: \"black\"\n"
                               "Image { objectName: \"cover\"; width: 32; height: 32; sourceSize.width: 32;"
                               " sourceSize.height: 32; asynchronous: true\n source: " + address + "(\""
                               + QUrl::fromLocalFile(path).toString().toUtf8() + "\", 0.25) }\n}\n";
        QVERIFY2(h.load(qml), qPrintable(h.error));
        QQuickItem* cover = h.find(QStringLiteral("cover"));
        QTRY_COMPARE(cover->property("status").toInt(), 1); // Image.Ready
        const QImage shot = h.window.grabWindow();
        QCOMPARE(QColor(shot.pixel(16, 16)), QColor(Qt::green));
        QCOMPARE(QColor(shot.pixel(0, 0)), QColor(Qt::black));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // A backdrop: the middle square blurred, its edges held (no dark rim
    // from outside the picture); no blur leaves it as it was.
    void aBlurredCoverSoftensEdgesOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cover.png"));
        QImage halves(64, 64, QImage::Format_RGB32);
        halves.fill(Qt::white);
        QPainter(&halves).fillRect(0, 0, 32, 64, Qt::black);
        QVERIFY(halves.save(path));

        const QImage soft = RoundedArtwork::blurred(path, 64, 0.2);
        QCOMPARE(soft.size(), QSize(64, 64));
        const QColor middle = at(soft, 32, 32);
        QVERIFY2(middle.red() > 60 && middle.red() < 200, qPrintable(middle.name()));
        QCOMPARE(at(soft, 0, 0), QColor(Qt::black));
        QCOMPARE(at(soft, 63, 63), QColor(Qt::white));
        QCOMPARE(at(soft, 0, 0).alpha(), 255);

        const QImage sharp = RoundedArtwork::blurred(path, 64, 0);
        QCOMPARE(at(sharp, 31, 32), QColor(Qt::black));
        QCOMPARE(at(sharp, 32, 32), QColor(Qt::white));
    }

    // The tile: the colour at the top left, darker towards the bottom
    // right, rounded like a cover.
    void theTileRunsFromTheColourToItsShade()
    {
        const QColor colour(200, 80, 40);
        const QImage tile = RoundedArtwork::tile(colour, 100, 0.2);
        QCOMPARE(tile.size(), QSize(100, 100));
        QCOMPARE(at(tile, 0, 0).alpha(), 0);
        QCOMPARE(at(tile, 99, 99).alpha(), 0);
        const QColor light = at(tile, 20, 4);
        const QColor dark = at(tile, 96, 80);
        QCOMPARE(light.alpha(), 255);
        QCOMPARE(dark.alpha(), 255);
        QVERIFY(qAbs(light.red() - colour.red()) < 30);
        QVERIFY(dark.red() < light.red() - 50);
        QVERIFY(RoundedArtwork::tile(QColor(), 100, 0.2).isNull());
    }

    // The tile behind a missing book cover: the colour at the top, its shade
    // at the bottom, rounded, with the initial in white at the bottom left
    // (none when empty); an initial that needs escaping in an address comes
    // through the view's address whole.
    void theInitialTileShowsTheInitialOverTheGradient_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::newRow("letter") << QStringLiteral("W");
        QTest::newRow("slash") << QStringLiteral("/");
        QTest::newRow("percent") << QStringLiteral("%");
        QTest::newRow("hash") << QStringLiteral("#");
        QTest::newRow("none") << QString();
    }

    void theInitialTileShowsTheInitialOverTheGradient()
    {
        QFETCH(QString, initial);
        const QColor colour(40, 80, 200);
        WidgetHarness h;
        const QByteArray qml = "import QtQuick\nimport Velorune\nRectangle { color: \"black\"; width: 120; height: 120\n"
                               "Image { objectName: \"tile\"; width: 120; height: 120; sourceSize.width: 120;"
                               " sourceSize.height: 120\n source: Theme.initialTile(\"#2850c8\", \""
                               + initial.toUtf8() + "\", 0.1) }\n}\n";
        QVERIFY2(h.load(qml), qPrintable(h.error));
        QTRY_COMPARE(h.find(QStringLiteral("tile"))->property("status").toInt(), 1); // Image.Ready
        const QImage shot = h.window.grabWindow();
        QCOMPARE(QColor(shot.pixel(0, 0)), QColor(Qt::black));
        QCOMPARE(QColor(shot.pixel(119, 119)), QColor(Qt::black));
        const QColor top(shot.pixel(60, 2));
        QVERIFY2(qAbs(top.blue() - colour.blue()) < 12, qPrintable(top.name()));
        QVERIFY(QColor(shot.pixel(100, 116)).blue() < top.blue() - 60);
        // The initial's box: a third of the side at the bottom left.
        int white = 0;
        for (int y = 80; y < 116; ++y)
            for (int x = 10; x < 45; ++x)
                white += qRed(shot.pixel(x, y)) > 200 && qBlue(shot.pixel(x, y)) > 200 ? 1 : 0;
        if (initial.isEmpty())
            QCOMPARE(white, 0);
        else
            QVERIFY2(white > 15, qPrintable(QString::number(white)));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The placeholder's glyph, running over the edges, is cut at the rounded
    // corner: nothing is drawn outside the rounded square.
    void thePlaceholderGlyphStopsAtTheCorner()
    {
        WidgetHarness h;
        const QByteArray qml = "import QtQuick\nimport Velorune\nRectangle { color: \"black\"\n"
                               "RoundedPlaceholder { width: 58; height: 58; radius: 14; color: \"#0000ff\"\n"
                               " glyph: \"\\u25CE\"; glyphColor: \"white\"; glyphFont.pixelSize: 52;"
                               " glyphOverhang: Qt.point(8, 10) }\n}\n";
        QVERIFY2(h.load(qml), qPrintable(h.error));
        QImage shot;
        QTRY_VERIFY((shot = h.window.grabWindow()).pixel(29, 4) == qRgb(0, 0, 255));
        int glyph = 0;
        for (int y = 0; y < 58; ++y) {
            for (int x = 0; x < 58; ++x) {
                const QRgb pixel = shot.pixel(x, y);
                // Outside the rounded square (with a pixel for its soft edge).
                const double cx = std::clamp(double(x) + 0.5, 14.0, 44.0);
                const double cy = std::clamp(double(y) + 0.5, 14.0, 44.0);
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > 15.0)
                    QCOMPARE(QColor(pixel), QColor(Qt::black));
                glyph += qRed(pixel) > 100 ? 1 : 0;
            }
        }
        QVERIFY(glyph > 50);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "rounded_artwork_test.moc"
VELORUNE_TEST_CLASS(RoundedArtworkTest)
