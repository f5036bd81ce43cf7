#pragma once

// Cheap checks of what a window shows, over every shown item (popups,
// menus and sheets included), for page tests: each returns one line per
// fault found, naming the item, so an empty list means the screen passed.

#include <QImage>
#include <QStringList>

class QQuickItem;
class QQuickWindow;

namespace velorune::testing {

// WCAG's contrast ratio of two opaque colours (1 to 21).
double contrastRatio(QRgb a, QRgb b);

// Text and icons against the colour actually behind them in `frame` (a
// grab of the window): at least 4.5:1 for body text, 3:1 for large text
// (24 px, or 18.7 px bold) and for icons; a text field's hint too. Text of
// a disabled control is left out (nothing to read there).
QStringList lowContrast(QQuickWindow& window, const QImage& frame);
// A cover or artwork view (a placeholder included) that draws nothing: one
// colour throughout, where a picture or its placeholder should be.
QStringList blankPictures(QQuickWindow& window, const QImage& frame);
// Text with a character that no installed font draws (an empty box).
QStringList missingGlyphs(QQuickWindow& window);
// Interactive controls of one layer (the page, or one popup) that overlap:
// one covers what the other shows or takes its clicks.
QStringList overlappingControls(QQuickWindow& window);
// Text whose ink lies on an interactive control it is not part of (a
// caption run into a row of chips): it hides the control's face or the
// control takes its clicks. A control over the whole text (a card beneath
// its texts, a button over a picture) is fine.
QStringList textOverControls(QQuickWindow& window);
// A button labelled in the style's own upper case, unlike the app's buttons.
QStringList upperCaseButtons(QQuickWindow& window);
// A text of symbols alone (a magnifier, a cross, a chevron) standing for an
// icon: the icon set's glyph belongs there (a cover's own drawing aside).
QStringList symbolsAsIcons(QQuickWindow& window);
// An interactive control partly outside what clips it (a card, a pager, the
// window) where no scrolling area around it can move to bring the rest into
// sight: its label or its edge is cut off.
QStringList cutOffControls(QQuickWindow& window);
// Single-line text that neither elides nor wraps and is wider than its box.
QStringList overflowingText(QQuickWindow& window);
// A row of a list or grid that shows no text and has no accessible name:
// a person sees an empty line and a screen reader reads nothing.
QStringList namelessRows(QQuickWindow& window);

// The offscreen layers (an item's `layer`, a ShaderEffectSource) in the tree
// under `root`: each is a texture and a renderer of its own.
int offscreenLayers(const QQuickItem* root);

// All of them, the contrast read from a fresh grab of the window.
QStringList screenFaults(QQuickWindow& window);

} // namespace velorune::testing
