// The icon font: every icon name the application uses draws a glyph of the
// one icon set, in views as "image://icons/<name>", in the colour a view
// asks for.

#include "core/widgets/icon_font.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QImage>
#include <QMap>
#include <QQuickImageProvider>
#include <QRegularExpression>
#include <QTest>

using velorune::IconFont;
using velorune::testing::WidgetHarness;

namespace {

// Pixels of the image that are not fully transparent.
int inkedPixels(const QImage& image)
{
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return inked;
}

// The colours of the image's pixels that are not fully transparent, by how
// often they occur.
QMap<QRgb, int> inkColours(const QImage& image, const QRect& area)
{
    QMap<QRgb, int> colours;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > 0)
                ++colours[pixel];
        }
    }
    return colours;
}

} // namespace

class IconFontTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (IconFont::filePath().isEmpty())
            QFAIL("the icon font is not installed: run scripts/setup");
        QVERIFY(!IconFont::family().isEmpty());
    }

    void everyIconNameDrawsAGlyph_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"account_circle", "add-circle", "admin_panel_settings", "album", "arrow-back", "bedtime", "cast", "chevron-left", "chevron-right", "close", "cloud_off", "delete-sweep", "download", "download_done", "drag-handle", "equalizer", "error", "expand_more", "explore", "extension", "visibility_off", "visibility", "favorite", "favorite_border", "folder", "language", "headphones", "home", "library_music", "lock", "lock_outline", "login", "lyrics", "music-note", "my-location", "open_in_full", "content_paste", "pause-circle", "pause", "person", "play-circle", "play_arrow", "playlist-add", "qr_code", "queue_music", "queue", "remove-circle", "repeat-one", "repeat", "insights", "qr_code_scanner", "schedule", "search", "dns", "settings", "shuffle", "skip-next", "skip-previous", "speaker", "subtitles", "timer", "more_vert", "hourglass_empty", "refresh", "audio_file", "auto_fix_high"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void everyIconNameDrawsAGlyph()
    {
        QFETCH(QString, name);
        QVERIFY2(IconFont::glyphIndex(name) >= 0, qPrintable(name));
        const QImage image = IconFont::render(name, 24);
        QCOMPARE(image.size(), QSize(24, 24));
        QVERIFY2(inkedPixels(image) > 20, qPrintable(name));
    }

    // A name the font does not know, or a character where a name belongs,
    // draws nothing (and views warn, which fails their tests).
    void anUnknownNameDrawsNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("unknown") << QStringLiteral("no_such_icon");
        QTest::newRow("character") << QStringLiteral("\u263A");
        QTest::newRow("two icons") << QStringLiteral("play_arrow pause");
        QTest::newRow("empty") << QString();
    }

    void anUnknownNameDrawsNothing()
    {
        QFETCH(QString, name);
        QCOMPARE(IconFont::glyphIndex(name), -1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no icon named")));
        QVERIFY(IconFont::render(name, 24).isNull());
    }

    void anIconIsDrawnInTheColourAsked_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::newRow("none: white") << QColor();
        QTest::newRow("red") << QColor(255, 0, 0);
        QTest::newRow("translucent blue") << QColor(0, 0, 255, 128);
    }

    void anIconIsDrawnInTheColourAsked()
    {
        QFETCH(QColor, color);
        WidgetHarness h;
        // The Theme adds the provider to its engine.
        QVERIFY(h.load("import QtQuick\nimport Velorune\nItem { property url icon: Theme.icon(\"stop\") }\n"));
        auto* provider = static_cast<QQuickImageProvider*>(h.engine.imageProvider(QStringLiteral("icons")));
        QVERIFY(provider);
        QSize size;
        const QImage image = provider->requestImage(IconFont::imageId(QStringLiteral("stop"), color), &size, QSize(24, 24));
        QCOMPARE(size, QSize(24, 24));
        // The square's middle is covered by the glyph: exactly the colour.
        const QColor expected = color.isValid() ? color : QColor(Qt::white);
        QCOMPARE(QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(12, 12)), expected);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The icon parts show the glyph in their colour, and an icon given as
    // its image URL is drawn in the part's colour too.
    void iconPartsShowTheirColour_data()
    {
        QTest::addColumn<QByteArray>("part");
        QTest::newRow("AppIcon") << QByteArray("AppIcon { name: \"stop\"; size: 32; color: \"#ff0000\" }");
        QTest::newRow("StateIcon by name") << QByteArray("StateIcon { source: \"stop\"; size: 32; color: \"#ff0000\" }");
        QTest::newRow("StateIcon by URL")
            << QByteArray("StateIcon { source: Theme.icon(\"stop\"); size: 32; color: \"#ff0000\" }");
    }

    void iconPartsShowTheirColour()
    {
        QFETCH(QByteArray, part);
        WidgetHarness h;
        QQuickItem* root = h.load("import QtQuick\nimport Velorune\nRectangle { color: \"black\"\n" + part + "\n}\n");
        QVERIFY2(root, qPrintable(h.error));
        // The glyph's middle pure red, and nothing white or grey around it.
        QTRY_COMPARE(QColor(h.window.grabWindow().pixel(16, 16)), QColor(255, 0, 0));
        const QImage shot = h.window.grabWindow();
        const QMap<QRgb, int> colours = inkColours(shot, QRect(0, 0, 32, 32));
        for (auto it = colours.cbegin(); it != colours.cend(); ++it)
            QVERIFY2(qGreen(it.key()) == 0 && qBlue(it.key()) == 0, qPrintable(QColor(it.key()).name()));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Views show the icons through the engine's image provider, tinted.
    void aViewShowsAnIconOfTheFont()
    {
        WidgetHarness h;
        QQuickItem* root = h.load("import QtQuick\nimport Velorune\n"
                                  "Image { source: Theme.icon(\"play_arrow\"); sourceSize.width: 32; sourceSize.height: 32 }\n");
        QVERIFY2(root, qPrintable(h.error));
        QTRY_COMPARE(root->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(root->property("implicitWidth").toReal(), 32.0);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "icon_font_test.moc"
VELORUNE_TEST_CLASS(IconFontTest)
