// The checks every screen test runs over what a window shows: each finds
// its fault in a small scene and passes the same scene mended.

#include "support/app_harness.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"

#include <QTest>
#include <QtQuickTest/quicktest.h>

using velorune::testing::AppHarness;
namespace checks = velorune::testing;

namespace {

// Loads a scene into the harness and returns the harness's own window, so `h` must outlive the
// reference. A scene that does not load ends the whole run through qFatal(), since that is a
// mistake in the test and not a finding.
QQuickWindow& shown(AppHarness& h, const QByteArray& body)
{
    // The imports are put in front here, so a scene starts directly with its root element and can
    // use the app's own types beside the stock ones.
    const QByteArray qml = "import QtQuick\nimport QtQuick.Controls\nimport Velorune\n" + body;
    if (!h.loadQml(qml))
        qFatal("%s", qPrintable(h.error));
    // Lets events that loading has queued run before the test looks at the window.
    QTest::qWait(0);
    return h.window;
}

} // namespace

// Where a scene names its faulty item by objectName, the finding is expected to begin with that
// name. Together with the exact count this fails a check that reports a sound neighbour as well as
// one that reports nothing.
class ScreenChecksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // WCAG divides the lighter luminance plus 0.05 by the darker plus 0.05: white on black is 1.05
    // / 0.05 = 21, and a colour on itself is 1.
    void contrastRatioIsWcags()
    {
        QCOMPARE(qRound(checks::contrastRatio(qRgb(0, 0, 0), qRgb(255, 255, 255))), 21);
        QCOMPARE(checks::contrastRatio(qRgb(10, 20, 30), qRgb(10, 20, 30)), 1.0);
        // The extremes come out the same with or without the sRGB curve; a middle grey does not.
        // #767676 has a luminance of about 0.181, so 1.05 / 0.231 is 4.54, while its plain channel
        // value of 0.463 would give about 2.
        QVERIFY(qAbs(checks::contrastRatio(qRgb(0x76, 0x76, 0x76), qRgb(255, 255, 255)) - 4.54) < 0.02);
    }

    // Near-white text on a white popup (as the track menu once was), and a
    // grey icon on grey; large text needs less.
    void lowContrastIsFound_data()
    {
        // `faults` is the exact number of findings expected, so the rows with 0 guard against a
        // check that is too strict.
        QTest::addColumn<QByteArray>("scene");
        QTest::addColumn<int>("faults");
        // About 1.2:1, far below any limit, while the dark text of the next row has about 12.6:1.
        QTest::newRow("pale on white") << QByteArray("Rectangle { width: 300; height: 100; color: \"white\"\n"
                                                     "  Text { text: \"Play next\"; color: \"#eeeeee\"; font.pixelSize: 14 } }")
                                       << 1;
        QTest::newRow("dark on white") << QByteArray("Rectangle { width: 300; height: 100; color: \"white\"\n"
                                                     "  Text { text: \"Play next\"; color: \"#333333\"; font.pixelSize: 14 } }")
                                       << 0;
        // This grey has about 3.5:1 on white, between WCAG's 4.5 for body text and 3 for large
        // text. The 14 px text here is therefore a fault, and the same grey at 26 px in the next
        // row is not.
        QTest::newRow("grey body text") << QByteArray("Rectangle { width: 300; height: 100; color: \"white\"\n"
                                                      "  Text { text: \"Play next\"; color: \"#888888\"; font.pixelSize: 14 } }")
                                        << 1;
        QTest::newRow("grey large text") << QByteArray("Rectangle { width: 300; height: 100; color: \"white\"\n"
                                                       "  Text { text: \"Play next\"; color: \"#888888\"; font.pixelSize: 26 } }")
                                         << 0;
        // A popup's content hangs in the window's overlay and not below the item that declares it,
        // so a walk over the root item's children alone would miss this text.
        QTest::newRow("in a popup") << QByteArray("Item { width: 400; height: 300\n"
                                                  "  Popup { visible: true; width: 200; height: 80\n"
                                                  "    background: Rectangle { color: \"#fafafa\" }\n"
                                                  "    Text { text: \"Add to playlist\"; color: \"#f0f0f0\" } } }")
                                    << 1;
        // An icon is judged by its colour as text is: #555555 on #444444 is about 1.3:1, and the
        // #dddddd of the next row about 7:1.
        QTest::newRow("faint icon") << QByteArray("Rectangle { width: 100; height: 100; color: \"#444444\"\n"
                                                  "  AppIcon { name: \"download\"; color: \"#555555\" } }")
                                    << 1;
        QTest::newRow("clear icon") << QByteArray("Rectangle { width: 100; height: 100; color: \"#444444\"\n"
                                                  "  AppIcon { name: \"download\"; color: \"#dddddd\" } }")
                                    << 0;
        // An empty field's hint says what it is for: the style's own hint
        // colour was 2.6:1.
        QTest::newRow("faint hint") << QByteArray("Rectangle { width: 300; height: 100; color: \"white\"\n"
                                                  "  TextField { width: 260; placeholderText: \"Search tracks\"\n"
                                                  "    placeholderTextColor: \"#9e9e9e\" } }")
                                    << 1;
        QTest::newRow("clear hint") << QByteArray("Rectangle { width: 300; height: 100; color: \"white\"\n"
                                                  "  TextField { width: 260; placeholderText: \"Search tracks\"\n"
                                                  "    placeholderTextColor: \"#625d69\" } }")
                                    << 0;
    }

    // Runs one scene of the table above and compares only the number of findings, since these
    // items carry no names.
    void lowContrastIsFound()
    {
        QFETCH(QByteArray, scene);
        QFETCH(int, faults);
        AppHarness h;
        QQuickWindow& window = shown(h, scene);
        // A popup fades in.
        QStringList found;
        // Each try grabs a new frame, until the count fits or the macro's time runs out. The
        // assignment inside the condition keeps the findings of the last try for the message.
        QTRY_VERIFY2((found = checks::lowContrast(window, window.grabWindow())).size() == faults,
                     qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A letter of the A-Z rail as a desktop draws it: 3 px wide, its edges
    // coloured by subpixel smoothing. Those edges are no background: the
    // light letter on the dark rail reads well.
    void aSmallLettersColouredEdgesAreNoBackground()
    {
        AppHarness h;
        // The text's place and size, 3 by 8 at (40, 20), are those of the pixels painted below;
        // change them together.
        QQuickWindow& window = shown(h, "Rectangle { width: 100; height: 60; color: \"#333137\"\n"
                                        "  Text { x: 40; y: 20; width: 3; height: 8; text: \"J\"; color: \"#e6e1e9\"\n"
                                        "    font.pixelSize: 8; font.bold: true } }");
        // The letter's pixels off a desktop grab, left to right.
        static constexpr QRgb letter[8][3] = {
            {0x5c7484, 0x817461, 0x333137}, {0x333137, 0x333137, 0x333137}, {0x5b7182, 0x7f715f, 0x333137},
            {0x85bbe5, 0xe2bb88, 0x333137}, {0x85bbe5, 0xe2bb88, 0x333137}, {0x85bbe5, 0xe2bb88, 0x333137},
            {0xa2cfe9, 0xe1b480, 0x333137}, {0xa7d6e9, 0xe5dccf, 0x9e6343}};
        // The window gives the check its items and this image gives it the pixels, so the result
        // does not depend on how the machine running the test smooths text. It has the window's
        // size, so item coordinates are pixel coordinates.
        QImage frame(window.size(), QImage::Format_RGB32);
        // The colour of the scene's rectangle, so only the letter's own pixels differ from the
        // background.
        frame.fill(QColor(0x33, 0x31, 0x37));
        // The table's colours have no alpha byte, which an RGB32 image ignores.
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 3; ++x)
                frame.setPixel(40 + x, 20 + y, letter[y][x]);
        }
        const QStringList found = checks::lowContrast(window, frame);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A magnifier or a chevron drawn as text stands for an icon; words,
    // a letter and a cover's own drawing do not.
    void symbolsAsIconsAreFound()
    {
        AppHarness h;
        // The spaces around the chevron show that blanks do not turn a symbol into words, and
        // "Sort" with its arrow that a symbol beside words is left alone. The last label is spared
        // because of the item around it, which only its objectName marks as a cover.
        QQuickWindow& window = shown(h, "Column { width: 300\n"
                                        "  Label { objectName: \"magnifier\"; text: \"\\u2315\" }\n"
                                        "  Label { objectName: \"chevron\"; text: \" \\u203A \" }\n"
                                        "  Label { text: \"Sort \\u2191\" }\n"
                                        "  Label { text: \"J\" }\n"
                                        "  Item { objectName: \"cover-artwork\"; width: 40; height: 20\n"
                                        "    Label { text: \"\\u25CE\" } } }");
        // The order counts as well: the findings are expected in the order of the items in the
        // column.
        const QStringList found = checks::symbolsAsIcons(window);
        QVERIFY2(found.size() == 2 && found.at(0).startsWith(QLatin1String("magnifier"))
                     && found.at(1).startsWith(QLatin1String("chevron")),
                 qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A character that no installed font has draws as an empty box.
    void missingGlyphsAreFound()
    {
        // Depends on the fonts of the machine: U+2B73 must be in none of them, while the middle
        // dot and the two Chinese characters of the second text must be found in some font, be it
        // a fallback.
        AppHarness h;
        QQuickWindow& window = shown(h, "Column {\n"
                                        "  Text { objectName: \"boxed\"; text: \"\\u2B73 Download\" }\n"
                                        "  Text { text: \"Download \\u00B7 \\u5F53\\u524D\" }\n"
                                        "  Label { text: \"Play next\" } }");
        const QStringList found = checks::missingGlyphs(window);
        QVERIFY2(found.size() == 1 && found.constFirst().startsWith(QLatin1String("boxed")),
                 qPrintable(found.join(QLatin1Char('\n'))));
    }

    // Two buttons on top of each other; a button inside another's content,
    // a card-wide button beneath its card's buttons and buttons side by
    // side are fine.
    void overlappingControlsAreFound()
    {
        AppHarness h;
        // "download" starts at 10 and "mode" at 40 on the same line, so they overlap once the
        // first is wider than 30 px. The card's ToolButton covers 90 to 130 of a delegate 140
        // wide, which lies wholly beneath it.
        QQuickWindow& window = shown(h, "Item { width: 400; height: 300\n"
                                        "  Button { objectName: \"download\"; x: 10; text: \"Download\" }\n"
                                        "  Button { objectName: \"mode\"; x: 40; text: \"Mode\" }\n"
                                        "  Row { y: 100; Button { text: \"A\" } Button { text: \"B\" } }\n"
                                        "  Button { y: 200; width: 200; height: 60; text: \"Outer\"\n"
                                        "    ToolButton { anchors.right: parent.right; text: \"In\" } }\n"
                                        "  Item { x: 250; width: 140; height: 60\n"
                                        "    ItemDelegate { anchors.fill: parent }\n"
                                        "    ToolButton { x: 90; width: 40; text: \"Next\" } } }");
        // A pair makes one finding that starts with the first button and mentions the second;
        // reporting it from both sides would make two and fail.
        const QStringList found = checks::overlappingControls(window);
        QVERIFY2(found.size() == 1 && found.constFirst().startsWith(QLatin1String("download"))
                     && found.constFirst().contains(QLatin1String("mode")),
                 qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A caption drawn over a neighbour's chips; text inside its own button,
    // on a card beneath it and beside a button is fine.
    void textOverControlsIsFound()
    {
        AppHarness h;
        // The caption starts 20 px down, within the height of the "All" button above it. "Beside"
        // shares its line with "Own" but starts at 200, clear of that button.
        QQuickWindow& window = shown(h, "Item { width: 400; height: 300\n"
                                        "  Button { y: 0; text: \"All\" }\n"
                                        "  Label { objectName: \"caption\"; y: 20; text: \"Current library\" }\n"
                                        "  Button { y: 100; text: \"Own\" }\n"
                                        "  Label { x: 200; y: 100; text: \"Beside\" }\n"
                                        "  Item { y: 200; width: 300; height: 60\n"
                                        "    ItemDelegate { anchors.fill: parent }\n"
                                        "    Label { x: 10; y: 20; text: \"On the card\" } } }");
        const QStringList found = checks::textOverControls(window);
        QVERIFY2(found.size() == 1 && found.constFirst().startsWith(QLatin1String("caption")),
                 qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A cover drawing nothing is found; one drawing its picture is not.
    void blankPicturesAreFound()
    {
        AppHarness h;
        // The empty Item leaves a flat #101010 in the frame, while the gradient gives the other
        // cover pixels that differ. Both names end in "-artwork", so the name alone does not
        // decide.
        QQuickWindow& window = shown(h, "Rectangle { width: 300; height: 100; color: \"#101010\"\n"
                                        "  Item { objectName: \"blank-artwork\"; width: 60; height: 60 }\n"
                                        "  Rectangle { objectName: \"drawn-artwork\"; x: 100; width: 60; height: 60\n"
                                        "    gradient: Gradient { GradientStop { position: 0; color: \"orange\" }\n"
                                        "                         GradientStop { position: 1; color: \"purple\" } } } }");
        const QStringList found = checks::blankPictures(window, window.grabWindow());
        QVERIFY2(found.size() == 1 && found.constFirst().startsWith(QLatin1String("blank-artwork")),
                 qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A stock button shouts its label; the app's buttons and an icon-only
    // one do not.
    void upperCaseButtonsAreFound()
    {
        AppHarness h;
        // The triangle has no upper case, so its label cannot change. The icon-only button has a
        // text with letters, but that text is not drawn.
        QQuickWindow& window = shown(h, "Column {\n"
                                        "  Button { objectName: \"stock\"; text: \"New playlist\" }\n"
                                        "  Button { text: \"\u25B6\" }\n"
                                        "  TextButton { text: \"View lyrics\" }\n"
                                        "  FilledButton { text: \"Log in\" }\n"
                                        "  Button { text: \"Close\"; display: AbstractButton.IconOnly\n"
                                        "           icon.source: Theme.icon(\"close\") } }");
        const QStringList found = checks::upperCaseButtons(window);
        QVERIFY2(found.size() == 1 && found.constFirst().startsWith(QLatin1String("stock")),
                 qPrintable(found.join(QLatin1Char('\n'))));
    }

    // Text cut at its box's edge; eliding or wrapping text is fine.
    void overflowingTextIsFound()
    {
        AppHarness h;
        // The same words four times: only the first has a fixed width with neither eliding nor
        // wrapping. The last has no width set, so it grows to fit its text.
        QQuickWindow& window = shown(h, "Column {\n"
                                        "  Text { objectName: \"cut\"; width: 60; text: \"A rather long artist line\" }\n"
                                        "  Text { width: 60; elide: Text.ElideRight; text: \"A rather long artist line\" }\n"
                                        "  Text { width: 60; wrapMode: Text.Wrap; text: \"A rather long artist line\" }\n"
                                        "  Text { text: \"A rather long artist line\" } }");
        const QStringList found = checks::overflowingText(window);
        QVERIFY2(found.size() == 1 && found.constFirst().startsWith(QLatin1String("cut")),
                 qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A button that reaches past what clips it, where nothing can scroll
    // it into sight, is cut off; one inside, or at the edge of a list that
    // scrolls on to it, is not.
    void cutOffControlsAreFound_data()
    {
        // `fault` is how the single finding must begin, with the side and, where it applies, the
        // window as what cuts; empty means no finding at all.
        QTest::addColumn<QByteArray>("scene");
        QTest::addColumn<QString>("fault");
        // From 220 to the card's edge at 300 there are 80 px, less than the button needs for its
        // label.
        QTest::newRow("past its card") << QByteArray("Item { Rectangle { width: 300; height: 100; clip: true\n"
                                                     "  Button { objectName: \"open\"; x: 220; text: \"View lyrics\" } } }")
                                       << "open(Button) \"View lyrics\": cut off at its right edge";
        QTest::newRow("inside its card") << QByteArray("Item { Rectangle { width: 300; height: 100; clip: true\n"
                                                       "  Button { x: 20; text: \"View lyrics\" } } }")
                                         << "";
        // The view shows 300 to 600 of a content 600 wide, so the button at 520 has 80 px left.
        // Being a Flickable does not excuse it: the content ends there and it is not interactive.
        QTest::newRow("a pager's last page") << QByteArray("Item { Flickable { width: 300; height: 100; clip: true\n"
                                                           "  interactive: false; contentWidth: 600; contentX: 300\n"
                                                           "  Button { objectName: \"open\"; x: 520; text: \"View lyrics\" } } }")
                                             << "open(Button) \"View lyrics\": cut off at its right edge";
        // Five rows of 40 px make 200 in a view of 100, so the third, from 80 to 120, is cut at
        // the lower edge but can be scrolled into sight.
        QTest::newRow("a list that scrolls on") << QByteArray("Item { ListView { width: 300; height: 100; model: 5; clip: true\n"
                                                              "  delegate: Button { text: \"Row \" + index; height: 40 } } }")
                                                << "";
        // Nothing clips here but the window itself, so the row relies on a window that ends before
        // the button that starts at 1240 does.
        QTest::newRow("past the window") << QByteArray("Item { Button { objectName: \"open\"; x: 1240; text: \"View lyrics\" } }")
                                         << "open(Button) \"View lyrics\": cut off at its right edge by the window";
    }

    // Works on the items' geometry alone, without a grabbed frame.
    void cutOffControlsAreFound()
    {
        QFETCH(QByteArray, scene);
        QFETCH(QString, fault);
        AppHarness h;
        QQuickWindow& window = shown(h, scene);
        // Views and layouts place their items while polishing, so positions read earlier could be
        // those before the layout.
        QQuickTest::qWaitForPolish(&window);
        const QStringList found = checks::cutOffControls(window);
        // The empty case needs its own branch, because the other one insists on exactly one
        // finding.
        if (fault.isEmpty())
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        else
            QVERIFY2(found.size() == 1 && found.constFirst().startsWith(fault), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // A row whose texts came out empty (a delegate that hid the data it was
    // given) reads as nothing; a row named for the screen reader, or showing
    // its text, is fine, and so is a thin divider.
    void namelessRowsAreFound_data()
    {
        // `row` is the delegate of a list and not a whole scene; the test wraps it in a ListView.
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("fault");
        // The second text is a single space, which has to count as empty too.
        QTest::newRow("empty texts") << QByteArray("Item { objectName: \"row\"; width: 300; height: 48\n"
                                                   "  Text { text: \"\" } Text { y: 20; text: \" \" } }")
                                     << true;
        QTest::newRow("shows its title") << QByteArray("Item { width: 300; height: 48; Text { text: \"Song \" + index } }")
                                         << false;
        // Nothing is drawn here, so only the accessible name keeps the row from being a fault.
        QTest::newRow("named") << QByteArray("Item { width: 300; height: 48; Accessible.name: \"Song \" + index }")
                               << false;
        QTest::newRow("labelled button") << QByteArray("ItemDelegate { width: 300; height: 48; text: \"Song\" }") << false;
        QTest::newRow("divider") << QByteArray("Rectangle { width: 300; height: 1; color: \"grey\" }") << false;
    }

    // A faulty delegate is reported once for each row that shows it, so the expected count is the
    // length of the model.
    void namelessRowsAreFound()
    {
        QFETCH(QByteArray, row);
        QFETCH(bool, fault);
        AppHarness h;
        // Three rows of 48 px make 144, which fits the list's 200, so all three delegates exist
        // when the check runs. A taller row or a longer model could leave some uncreated and
        // change the count.
        QQuickWindow& window = shown(h, "ListView { width: 300; height: 200; model: 3\n  delegate: " + row + " }");
        const QStringList found = checks::namelessRows(window);
        QVERIFY2(found.size() == (fault ? 3 : 0), qPrintable(found.join(QLatin1Char('\n'))));
        // Sound rows have no findings, and constFirst() must not be called on an empty list.
        if (fault)
            QVERIFY2(found.constFirst().startsWith(QLatin1String("row")), qPrintable(found.constFirst()));
    }
};

#include "screen_checks_test.moc"
VELORUNE_TEST_CLASS(ScreenChecksTest)
