// The desktop lyrics picture: derived sizes, the line split, colours, and
// sampled pixels of real renders on an installed font.

#include "host/lyrics_overlay_renderer.h"
#include "support/test_registry.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTest>

#include <algorithm>

using namespace velorune::host;

namespace {

// A column of the current data row.
template <typename T>
T fetched(const char* name)
{
    // qData() checks the type id against the column, so T must be exactly the type given to
    // addColumn(): a float column cannot be fetched as double. The value is copied out of the row.
    return *static_cast<T*>(QTest::qData(name, qMetaTypeId<T>()));
}

// Installed by scripts/setup.
const QString kFamily = QStringLiteral("Noto Sans CJK SC");

// Fields not set here keep the struct's defaults. The tests count on a font size of 22 among them:
// they compare with lyricsOverlayMetrics(22, ...) and with its height of 107.
LyricsOverlayContent content(const QString& text, int width = 960)
{
    LyricsOverlayContent c;
    c.text = text;
    c.width = width;
    return c;
}

// Must describe the same font as the renderer uses, bold and sized in pixels, since
// characterFill() finds characters by these advances. A fraction of the size is cut off.
QFontMetricsF metricsFor(double fontSize)
{
    QFont font(kFamily);
    font.setBold(true);
    font.setPixelSize(int(fontSize));
    return QFontMetricsF(font);
}

// The leftmost and rightmost columns with any ink between two rows; -1 when none.
std::pair<int, int> inkColumns(const QImage& image, int top, int bottom)
{
    // The row `bottom` is not included, and both rows are clamped to the image, so callers may
    // pass a generous range. Any alpha above 0 counts, plate and outline too, which is why tests
    // that measure glyph edges turn the plate off.
    int left = -1;
    int right = -1;
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                continue;
            left = left < 0 ? x : std::min(left, x);
            right = std::max(right, x);
        }
    }
    return {left, right};
}

// The most opaque pixel in a rectangle, unpremultiplied.
QRgb strongestPixel(const QImage& image, const QRect& area)
{
    // Starts fully transparent, so an area without ink returns 0, which closeTo() tells from any
    // opaque colour. Among equally opaque pixels the first in row order wins. The area must lie
    // inside the image; its bottom and right are included.
    QRgb best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > qAlpha(best))
                best = pixel;
        }
    return best;
}

// Compares all four channels, alpha too. The small tolerance absorbs the rounding of antialiasing
// and of premultiplied storage, yet is far too small to confuse sung, half-sung and unsung
// colours.
bool closeTo(QRgb actual, quint32 expected, int tolerance = 3)
{
    return qAbs(qAlpha(actual) - qAlpha(expected)) <= tolerance && qAbs(qRed(actual) - qRed(expected)) <= tolerance
        && qAbs(qGreen(actual) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// Both are opaque and share no colour channel, so a character's fill shows plainly whether it is
// sung, unsung or a mix.
const quint32 kRed = 0xFFFF0000;
const quint32 kBlue = 0xFF0000FF;

// Word mode with no outline and no plate, so every inked pixel inside a
// character is its fill.
LyricsOverlayContent wordFrame(const QString& text, double progress, bool leftToRight)
{
    LyricsOverlayContent c = content(text);
    // characterFill() measures from the left margin, so the line has to start there.
    c.alignment = LyricsAlignment::Left;
    c.backgroundOpacity = 0;
    // The outline takes its alpha from this colour, see outlineAlphaFollowsTheTextColour(), so
    // alpha 0 removes it. In word mode the fill comes from baseColor and wordColor instead.
    c.textColor = 0x00FFFFFF;
    c.wordMode = true;
    c.baseColor = kRed;
    c.wordColor = kBlue;
    c.progress = progress;
    c.leftToRightFill = leftToRight;
    return c;
}

// The strongest pixel of a character's middle half, the character being the
// text from index `from` to `to`, left-aligned on the first line.
QRgb characterFill(const QImage& image, const QString& text, qsizetype from, qsizetype to, double fontSize = 22)
{
    // The indexes count UTF-16 units, and the advance of the text before `from` gives the
    // character's left edge. A quarter is cut from each side to stay off the neighbours: a
    // character from 78 to 94 is sampled from 82 to 90. The metrics assume a width of 960 at 96
    // dpi, as content() gives by default.
    const QFontMetricsF metrics = metricsFor(fontSize);
    const LyricsOverlayMetrics m = lyricsOverlayMetrics(fontSize, 960);
    const qreal left = m.horizontalMargin + metrics.horizontalAdvance(text.left(from));
    const qreal right = m.horizontalMargin + metrics.horizontalAdvance(text.left(to));
    const qreal quarter = (right - left) / 4;
    return strongestPixel(image, QRectF(QPointF(left + quarter, m.verticalMargin),
                                        QPointF(right - quarter, m.verticalMargin + m.lineHeight))
                                     .toAlignedRect());
}

} // namespace

// Checks the pure helpers by tables of values and the renderer by its pixels. The pixel tests
// avoid stored pictures: they compare two renders with each other or sample places worked out from
// the metrics.
class LyricsOverlayRendererTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs first, and when it fails Qt Test runs none of the other tests. With another font
    // standing in, the positions computed from this family's advances would miss the glyphs.
    void initTestCase() { QVERIFY2(QFontDatabase::hasFamily(kFamily), "fonts-noto-cjk is not installed"); }

    // The rows agree with a line height of 1.45 em and an outline of em / 7.2: 22 gives 31.9 and
    // 3.0556. The layout width is the width less a 30 px margin on each side, both scaled by dpi,
    // so 1920 - 2 * 60 = 1800 at 192 dpi.
    void derivedSizes_data()
    {
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<float>("lineHeight");
        QTest::addColumn<float>("outline");
        QTest::addColumn<int>("minimumHeight");
        QTest::addColumn<int>("maximumHeight");
        QTest::addColumn<int>("layoutWidth");

        QTest::newRow("22 at 96 dpi") << 22.0 << 960 << 96 << 31.9f << 3.0556f << 107 << 220 << 900;
        QTest::newRow("36 at 96 dpi") << 36.0 << 960 << 96 << 52.2f << 5.0f << 151 << 220 << 900;
        // A small font would give a lower picture, but the minimum height does not drop below 104
        // at 96 dpi.
        QTest::newRow("14: the floor of 104") << 14.0 << 960 << 96 << 20.3f << 1.9444f << 104 << 220 << 900;
        // The minimum is 213 and not twice 107: it is rounded after scaling, not before.
        QTest::newRow("22 at 192 dpi") << 22.0 << 1920 << 192 << 63.8f << 6.1111f << 213 << 440 << 1800;
        // Without any width the margins would leave a negative layout width; it is held at 1.
        QTest::newRow("no width") << 22.0 << 0 << 96 << 31.9f << 3.0556f << 107 << 220 << 1;
    }

    void derivedSizes()
    {
        QFETCH(double, fontSize);
        QFETCH(int, width);
        QFETCH(int, dpi);
        const LyricsOverlayMetrics m = lyricsOverlayMetrics(fontSize, width, dpi);
        // The em size is the font size scaled by dpi / 96, with no rounding to whole pixels: 22 at
        // 192 dpi is 44.
        QCOMPARE(m.emSize, float(fontSize * dpi / 96));
        QVERIFY(qAbs(m.lineHeight - fetched<float>("lineHeight")) < 0.001f);
        QVERIFY(qAbs(m.outlineWidth - fetched<float>("outline")) < 0.001f);
        QCOMPARE(m.minimumHeight, fetched<int>("minimumHeight"));
        QCOMPARE(m.maximumHeight, fetched<int>("maximumHeight"));
        QCOMPARE(m.layoutWidth, fetched<int>("layoutWidth"));
    }

    // At most two lines come out and the rest is dropped. An empty line still counts, so a leading
    // line feed leaves the first line empty and puts the text on the second.
    void lineSplit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("one line") << "晚风" << "晚风" << "";
        QTest::newRow("three CRLF lines") << "a\r\nb\r\nc" << "a" << "b";
        QTest::newRow("trailing line feed") << "a\n" << "a" << "";
        QTest::newRow("empty first line") << "\nb" << "" << "b";
        // One return is taken off the end of each line, not all of them: "a\r\r" keeps its first
        // return, while "b\r" loses its only one although no line feed follows.
        QTest::newRow("one return only") << "a\r\r\nb\r" << "a\r" << "b";
        QTest::newRow("empty") << "" << "" << "";
    }

    void lineSplit()
    {
        QFETCH(QString, text);
        const auto [first, second] = splitLyricsLines(text);
        QCOMPARE(first, fetched<QString>("first"));
        QCOMPARE(second, fetched<QString>("second"));
    }

    // Each channel, alpha included, goes from base towards word by the share, and is then rounded.
    // The share is first limited to 0 to 1.
    void fadeColours_data()
    {
        QTest::addColumn<quint32>("base");
        QTest::addColumn<quint32>("word");
        QTest::addColumn<double>("share");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("none sung") << 0xFFFFFFFFu << 0xFF4FC3F7u << 0.0 << 0xFFFFFFFFu;
        QTest::newRow("all sung") << 0xFFFFFFFFu << 0xFF4FC3F7u << 1.0 << 0xFF4FC3F7u;
        // 255 * 0.5 is 127.5 and rounds to 128, which is 0x80; cutting off the fraction would give
        // 0x7F.
        QTest::newRow("half: halves away from zero") << 0xFF000000u << 0xFFFFFFFFu << 0.5 << 0xFF808080u;
        // Here the channels fall: red goes from 255 to 79 and stops halfway at 167, 0xA7; green
        // and blue stop at 225 and 251.
        QTest::newRow("half, falling") << 0xFFFFFFFFu << 0xFF4FC3F7u << 0.5 << 0xFFA7E1FBu;
        // Alpha at a quarter of 255 is 63.75, rounded to 64, which is 0x40.
        QTest::newRow("alpha blends too") << 0x00000000u << 0xFF000000u << 0.25 << 0x40000000u;
        QTest::newRow("beyond the ends is clamped") << 0xFF000000u << 0xFFFFFFFFu << 2.0 << 0xFFFFFFFFu;
    }

    void fadeColours()
    {
        QFETCH(quint32, base);
        QFETCH(quint32, word);
        QFETCH(double, share);
        // Compared as hexadecimal text so that a failure prints the colours in a readable form,
        // not as large decimal numbers.
        QCOMPARE(QString::number(fadeColor(base, word, share), 16), QString::number(fetched<quint32>("expected"), 16));
    }

    // The picture keeps its normal size, 107 being the minimum height for font size 22, but holds
    // no ink at all, not even a plate.
    void emptyTextIsATransparentPicture()
    {
        const QImage image = renderLyricsOverlay(content(QString(), 800), kFamily);
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(image.size(), QSize(800, 107));
        QCOMPARE(inkColumns(image, 0, image.height()).first, -1);
    }

    void devicePixelRatioScalesThePixels()
    {
        const QImage image = renderLyricsOverlay(content(QStringLiteral("晚风"), 400), kFamily, 2.0);
        // Both sides are doubled after the logical height was rounded: 2 * 107 = 214. Drawing at
        // 192 dpi would give 213, see derivedSizes_data().
        QCOMPARE(image.size(), QSize(800, 214));
        QCOMPARE(image.devicePixelRatio(), 2.0);
    }

    void crlfTextDrawsTwoLines()
    {
        const QImage three = renderLyricsOverlay(content(QStringLiteral("Hello\r\nworld\r\nagain")), kFamily);
        const QImage two = renderLyricsOverlay(content(QStringLiteral("Hello\nworld")), kFamily);
        // Equal pictures show two things at once: the returns leave no mark, and the third line
        // changes neither the drawing nor the size.
        QCOMPARE(three, two);
        const LyricsOverlayMetrics m = lyricsOverlayMetrics(22, 960);
        // Ink in the second line's box, below the first line's glyphs.
        const int secondTop = int(m.verticalMargin + m.lineHeight + m.lineHeight / 2);
        QVERIFY(inkColumns(two, secondTop, secondTop + 4).first >= 0);
        const QImage one = renderLyricsOverlay(content(QStringLiteral("Hello")), kFamily);
        // The same four rows are empty when there is one line, so the ink found above belongs to
        // the second line and not to the first.
        QCOMPARE(inkColumns(one, secondTop, secondTop + 4).first, -1);
    }

    // Text with a line feed and a separate secondary text must lead to the same picture, down to
    // the pixel.
    void secondaryTextIsTheSecondLine()
    {
        LyricsOverlayContent withSecondary = content(QStringLiteral("Hello"));
        withSecondary.secondaryText = QStringLiteral("world");
        QCOMPARE(renderLyricsOverlay(withSecondary, kFamily),
                 renderLyricsOverlay(content(QStringLiteral("Hello\nworld")), kFamily));
    }

    void aLongLineEndsInAnEllipsis()
    {
        const QString longer = QString(200, QLatin1Char('W'));
        LyricsOverlayContent c = content(longer, 400);
        // Without the plate the ink columns are those of the glyphs and their outline, so they
        // show where the text really ends.
        c.backgroundOpacity = 0;
        const QImage image = renderLyricsOverlay(c, kFamily);
        // No wrapping: one line high.
        QCOMPARE(image.height(), lyricsOverlayMetrics(22, 400).minimumHeight);
        const auto [left, right] = inkColumns(image, 0, image.height());
        // The layout runs from 30 to 400 - 30 = 370. The extra 3 px on either side leave room for
        // the outline, which is drawn around the glyphs.
        QVERIFY2(right <= 400 - 30 + 3, qPrintable(QString::number(right)));
        QVERIFY(left >= 30 - 3);
        // What is cut off does not matter: both end in the same ellipsis.
        c.text = longer.left(100);
        // 100 letters are still far too wide for 340 px, so both texts are cut at the same place.
        QCOMPARE(renderLyricsOverlay(c, kFamily), image);
    }

    void alignment_data()
    {
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("firstLeft");
        QTest::addColumn<int>("secondRight");
        // -1: centred.
        QTest::newRow("split") << int(LyricsAlignment::Split) << 30 << 930;
        // In secondRight, -2 means that the second line is left-aligned and is checked by its left
        // edge at 30, not by its right one.
        QTest::newRow("left") << int(LyricsAlignment::Left) << 30 << -2;
        QTest::newRow("center") << int(LyricsAlignment::Center) << -1 << -1;
    }

    void alignment()
    {
        QFETCH(int, alignment);
        QFETCH(int, firstLeft);
        QFETCH(int, secondRight);
        LyricsOverlayContent c = content(QStringLiteral("Hello\nworld"));
        c.backgroundOpacity = 0;
        c.alignment = LyricsAlignment(alignment);
        const QImage image = renderLyricsOverlay(c, kFamily);
        const LyricsOverlayMetrics m = lyricsOverlayMetrics(22, 960);
        // The row where the second line's box begins. The first line is measured above it; the
        // second from two rows further down, to keep stray ink of the first out.
        const int split = int(m.verticalMargin + m.lineHeight);
        const auto first = inkColumns(image, 0, split);
        const auto second = inkColumns(image, split + 2, image.height());
        // The ink does not start exactly at the margin: the outline reaches beyond it and the
        // glyphs have bearings of their own.
        const int slack = 4;
        if (firstLeft >= 0)
            QVERIFY2(qAbs(first.first - firstLeft) <= slack, qPrintable(QString::number(first.first)));
        else
            QVERIFY(qAbs((first.first - 0) - (959 - first.second)) <= slack);
        // Three cases: a right edge to meet, a centred line, or a left-aligned one. Centred means
        // equal gaps on both sides, with 959 as the last column: ink from 450 to 509 leaves 450 on
        // each side.
        if (secondRight >= 0)
            QVERIFY2(qAbs(second.second - secondRight) <= slack, qPrintable(QString::number(second.second)));
        else if (secondRight == -1)
            QVERIFY(qAbs(second.first - (959 - second.second)) <= slack);
        else
            QVERIFY(qAbs(second.first - 30) <= slack);
    }

    // The plate's alpha is the opacity times 255, rounded: 0.35 gives 89.25 and so 89.
    void plateOpacity_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<int>("alpha");
        QTest::newRow("none") << 0.0 << 0;
        QTest::newRow("0.35") << 0.35 << 89;
        QTest::newRow("full") << 1.0 << 255;
    }

    void plateOpacity()
    {
        QFETCH(double, opacity);
        LyricsOverlayContent c = content(QStringLiteral("Hello"));
        c.backgroundOpacity = opacity;
        const QImage image = renderLyricsOverlay(c, kFamily);
        // The plate's middle row, halfway into its left margin.
        LyricsOverlayContent noPlate = c;
        noPlate.backgroundOpacity = 0;
        // A render without the plate shows where the ink of the text begins, which the plate would
        // hide. A sample 12 px to the left of it then meets the plate alone, with no outline
        // blended in.
        const int textLeft = inkColumns(renderLyricsOverlay(noPlate, kFamily), 0, 200).first;
        const QRgb sample = image.pixel(textLeft - 12, 40);
        QCOMPARE(qAlpha(sample), fetched<int>("alpha"));
        QCOMPARE(qRed(sample), 0);
    }

    // The outline has alpha 224 under an opaque text colour and is scaled by that colour's alpha:
    // 224 * 128 / 255 is 112.4, so 112.
    void outlineAlphaFollowsTheTextColour_data()
    {
        QTest::addColumn<quint32>("textColor");
        QTest::addColumn<int>("outlineAlpha");
        QTest::newRow("opaque") << 0xFFFFFFFFu << 224;
        QTest::newRow("half") << 0x80FFFFFFu << 112;
    }

    void outlineAlphaFollowsTheTextColour()
    {
        QFETCH(quint32, textColor);
        LyricsOverlayContent c = content(QStringLiteral("Hello"));
        c.backgroundOpacity = 0;
        c.textColor = textColor;
        const QImage image = renderLyricsOverlay(c, kFamily);
        int strongestBlack = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // The text is white, so a purely black pixel is outline with no fill mixed in.
                // Transparent pixels pass as black too, but their alpha of 0 cannot raise the
                // maximum.
                if (qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0)
                    strongestBlack = std::max(strongestBlack, qAlpha(pixel));
            }
        QCOMPARE(strongestBlack, fetched<int>("outlineAlpha"));
    }

    // Without the left-to-right fill, each character has one colour. Ten characters at 0.35 make
    // 3.5 sung: 0 to 2 are blue, number 3 is the even mix, and the rest stay red.
    void fadeByCharacter()
    {
        const QString text(10, QLatin1Char('H'));
        const QImage image = renderLyricsOverlay(wordFrame(text, 0.35, false), kFamily);
        const quint32 half = fadeColor(kRed, kBlue, 0.5);
        for (int k = 0; k < 10; ++k) {
            const quint32 expected = k < 3 ? kBlue : k == 3 ? half : kRed;
            const QRgb fill = characterFill(image, text, k, k + 1);
            QVERIFY2(closeTo(fill, expected),
                     qPrintable(QStringLiteral("character %1: %2").arg(k).arg(fill, 8, 16, QLatin1Char('0'))));
        }
    }

    void aSurrogatePairIsOneCharacter()
    {
        // Four characters, two of them sung; counted in UTF-16 units there
        // would be five and the third would be half sung.
        const QString text = QString::fromUcs4(U"\U00020000HHH");
        QCOMPARE(text.size(), 5);
        const QImage image = renderLyricsOverlay(wordFrame(text, 0.5, false), kFamily);
        // The offsets are in UTF-16 units: the pair takes 0 to 2, so 2 to 3 is the first H, the
        // second of the two sung characters. The other two must be fully red.
        QVERIFY(closeTo(characterFill(image, text, 2, 3), kBlue));
        QVERIFY(closeTo(characterFill(image, text, 3, 4), kRed));
        QVERIFY(closeTo(characterFill(image, text, 4, 5), kRed));
    }

    // The colour changes at one point across the line's width, not per character. With ten equal
    // letters at 0.5 it lies between numbers 4 and 5; the samples keep away from it, where a
    // letter could show both colours.
    void leftToRightFill()
    {
        const QString text(10, QLatin1Char('H'));
        const QImage image = renderLyricsOverlay(wordFrame(text, 0.5, true), kFamily);
        QVERIFY(closeTo(characterFill(image, text, 1, 2), kBlue));
        QVERIFY(closeTo(characterFill(image, text, 3, 4), kBlue));
        QVERIFY(closeTo(characterFill(image, text, 6, 7), kRed));
        QVERIFY(closeTo(characterFill(image, text, 8, 9), kRed));
    }

    // Progress 1.0 is the strictest case: the first line is sung to its end, and any fill spilling
    // over to the second would show as blue.
    void theSecondLineNeverFills()
    {
        LyricsOverlayContent c = wordFrame(QStringLiteral("HHHH"), 1.0, true);
        c.secondaryText = QStringLiteral("HHHH");
        const QImage image = renderLyricsOverlay(c, kFamily);
        const LyricsOverlayMetrics m = lyricsOverlayMetrics(22, 960);
        // Two rows are left out at the top and bottom of the second line's box, so that nothing of
        // the blue line above is sampled.
        const QRgb second = strongestPixel(
            image, QRect(30, int(m.verticalMargin + m.lineHeight) + 2, 200, int(m.lineHeight) - 4));
        QVERIFY(closeTo(second, kRed));
        QVERIFY(closeTo(characterFill(image, c.text, 1, 2), kBlue));
    }

    // The result is the completed characters plus the sung part of the active word, divided by the
    // length: (4 + 0.5 * (6 - 4)) / 10 = 0.5. The given progress of 0.9 plays no part while there
    // is text.
    void wordProgress_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("completed");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<double>("active");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("expected");
        QTest::newRow("completed and half a word") << 10 << 4 << 4 << 6 << 0.5 << 0.9 << 0.5;
        QTest::newRow("nothing sung") << 10 << 0 << 0 << 3 << 0.0 << 0.7 << 0.0;
        // Indexes are limited to the length, so 12 completed count as 10 and the word from 15 to
        // 20 adds nothing: 10 / 10 = 1.
        QTest::newRow("indexes past the end") << 10 << 12 << 15 << 20 << 1.0 << 0.0 << 1.0;
        // The word spans 2 to 8 but 6 characters are already complete, so just 6 to 8 is left to
        // share out: (6 + 0.5 * 2) / 10 = 0.7. Counting the whole word again would give 0.9.
        QTest::newRow("active word within the completed part") << 10 << 6 << 2 << 8 << 0.5 << 0.0 << 0.7;
        // With a length of 0 there is nothing to divide by, so the given progress is used, limited
        // to 0 to 1 as the next row shows.
        QTest::newRow("empty text keeps the progress") << 0 << 0 << 0 << 0 << 0.0 << 0.42 << 0.42;
        QTest::newRow("empty text, progress clamped") << 0 << 0 << 0 << 0 << 0.0 << 1.5 << 1.0;
    }

    void wordProgress()
    {
        QFETCH(double, expected);
        const double actual = wordByWordProgress(fetched<int>("length"), fetched<int>("completed"),
                                                 fetched<int>("start"), fetched<int>("end"),
                                                 fetched<double>("active"), fetched<double>("progress"));
        // The results are sums and quotients of doubles, so they are compared within a tiny
        // margin, not for equality.
        QVERIFY2(qAbs(actual - expected) < 1e-9, qPrintable(QString::number(actual)));
    }
};

#include "lyrics_overlay_renderer_test.moc"
VELORUNE_TEST_CLASS(LyricsOverlayRendererTest)
