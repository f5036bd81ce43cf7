#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <utility>

namespace velorune::host {

enum class LyricsAlignment { Left = 0, Center = 1, Right = 2, Split = 3 };

// Everything a picture of the overlay depends on. Sizes are logical pixels.
struct LyricsOverlayContent {
    QString text;
    QString secondaryText;
    int width = 0;
    double backgroundOpacity = 0.35;
    quint32 textColor = 0xFFFFFFFF;
    double fontSize = 22;
    LyricsAlignment alignment = LyricsAlignment::Center;
    // Word-by-word: the first line is filled in the word colour as far as it is sung.
    bool wordMode = false;
    quint32 baseColor = 0xFFFFFFFF;
    quint32 wordColor = 0xFF4FC3F7;
    double progress = 0;
    bool leftToRightFill = false;
};

// The sizes of one picture, derived from the font size and the width.
struct LyricsOverlayMetrics {
    int width = 1;
    int horizontalMargin = 0;
    int verticalMargin = 0;
    float emSize = 0;
    float lineHeight = 0;
    float outlineWidth = 0;
    int minimumHeight = 0;
    int maximumHeight = 0;
    int layoutWidth = 1;
    float cornerRadiusLimit = 0;
};

LyricsOverlayMetrics lyricsOverlayMetrics(double fontSize, int width, int dpi = 96);

// The two lines shown when there is no secondary text: the text up to its
// first line feed and what follows up to the next; each without a trailing
// carriage return.
std::pair<QString, QString> splitLyricsLines(const QString& text);

// The colour a character takes when the given share (0..1) of it is sung.
quint32 fadeColor(quint32 base, quint32 word, double share);

// The sung share of a word-by-word line: the completed part plus the sung
// part of the active word, over the whole text (UTF-16 units). Indexes are
// brought into order and into the text first; an empty text keeps the given
// progress.
double wordByWordProgress(int textLength, int completedEnd, int activeStart, int activeEnd, double activeProgress,
                          double progress);

// The family the overlay draws with: the first installed of a few that
// cover Chinese well, else the desktop's own; looked up once.
QString lyricsOverlayFontFamily();

// The overlay's picture: premultiplied, logical size width x height (the
// height follows from the text), at the given device pixel ratio.
QImage renderLyricsOverlay(const LyricsOverlayContent& content, const QString& fontFamily,
                           qreal devicePixelRatio = 1.0);

} // namespace velorune::host
