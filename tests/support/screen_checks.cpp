#include "support/screen_checks.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velorune::testing {

namespace {

// What a fault line calls the item: its object name, else its type, and
// its text when it has one.
QString describe(const QQuickItem* item)
{
    QString type = QString::fromLatin1(item->metaObject()->className());
    type = type.left(type.indexOf(QLatin1String("_QML")));
    QString name = item->objectName().isEmpty() ? type : item->objectName() + QLatin1Char('(') + type + QLatin1Char(')');
    for (const QQuickItem* up = item->parentItem(); up && name.size() < 160; up = up->parentItem()) {
        if (!up->objectName().isEmpty()) {
            name += QStringLiteral(" in ") + up->objectName();
            break;
        }
    }
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        name += QStringLiteral(" \"") + text.left(40) + QLatin1Char('"');
    return name;
}

bool isPopupLayer(const QQuickItem* item)
{
    return item->inherits("QQuickPopupItem");
}

// The layer an item is shown in: the popup around it, or the window.
const QQuickItem* layerOf(const QQuickItem* item)
{
    for (const QQuickItem* up = item; up; up = up->parentItem()) {
        if (isPopupLayer(up))
            return up;
    }
    return nullptr;
}

bool isAncestor(const QQuickItem* ancestor, const QQuickItem* item)
{
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up == ancestor)
            return true;
    }
    return false;
}

double effectiveOpacity(const QQuickItem* item)
{
    double opacity = 1;
    for (const QQuickItem* up = item; up; up = up->parentItem())
        opacity *= up->opacity();
    return opacity;
}

// The part of the item's `local` rectangle a person can see: inside every
// clipping ancestor and the window.
QRectF visibleRect(const QQuickItem* item, const QRectF& local)
{
    QRectF rect = item->mapRectToScene(local);
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip())
            rect &= up->mapRectToScene(up->boundingRect());
    }
    if (const QQuickWindow* window = item->window())
        rect &= QRectF(QPointF(0, 0), window->size());
    return rect;
}

struct Shown {
    QQuickItem* item;
    QRectF rect; // in window coordinates
};

// Every item shown now: visible, not transparent, inside the window. With a
// modal popup open, only what the popups show (the page lies dimmed below).
QList<Shown> shownItems(QQuickWindow& window)
{
    QList<Shown> shown;
    QList<QQuickItem*> pending{window.contentItem()};
    bool modalOpen = false;
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item->isVisible() || item->opacity() < 0.05)
            continue;
        if (isPopupLayer(item) && item->parent() && item->parent()->property("modal").toBool())
            modalOpen = true;
        const QRectF rect = visibleRect(item, item->boundingRect());
        if (rect.width() >= 1 && rect.height() >= 1 && effectiveOpacity(item) >= 0.05)
            shown.append({item, rect});
        pending.append(item->childItems());
    }
    // What an open popup covers is out of sight; below a modal one, all
    // of the page.
    QList<QRectF> popups;
    for (const Shown& s : std::as_const(shown)) {
        if (isPopupLayer(s.item))
            popups.append(s.rect);
    }
    const auto covered = [&](const Shown& s) {
        if (layerOf(s.item))
            return false;
        if (modalOpen)
            return true;
        return std::any_of(popups.cbegin(), popups.cend(), [&](const QRectF& popup) { return popup.intersects(s.rect); });
    };
    shown.erase(std::remove_if(shown.begin(), shown.end(), covered), shown.end());
    return shown;
}

bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickText");
}

bool isIcon(const QQuickItem* item)
{
    const QString type = QString::fromLatin1(item->metaObject()->className());
    return item->inherits("QQuickIconImage") || type.startsWith(QLatin1String("AppIcon_QML"))
           || type.startsWith(QLatin1String("StateIcon_QML"));
}

// A picture's own drawing (the placeholder of a missing cover): nothing
// to read there.
bool isDecoration(const QQuickItem* item)
{
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->objectName().contains(QLatin1String("artwork"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The placeholder of a text field, drawn only while the field is empty.
bool isPlaceholder(const QQuickItem* item)
{
    return item->parentItem() && item->parentItem()->inherits("QQuickTextField");
}

QString shownText(const QQuickItem* item)
{
    QString text = item->property("text").toString();
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

QRgb blend(QRgb over, double alpha, QRgb under)
{
    const auto mix = [alpha](int o, int u) { return int(std::lround(o * alpha + u * (1 - alpha))); };
    return qRgb(mix(qRed(over), qRed(under)), mix(qGreen(over), qGreen(under)), mix(qBlue(over), qBlue(under)));
}

// The colour behind the ink in `rect` of the frame: the most common colour
// there other than the ink itself (whose edges spread over many colours).
std::optional<QRgb> backgroundIn(const QImage& frame, const QRect& rect, QRgb ink)
{
    QHash<QRgb, int> counts;
    const QRect inside = rect & frame.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = frame.pixel(x, y) | 0xff000000u;
            if (distance(pixel, ink) > 12)
                ++counts[pixel & 0xfff0f0f0u];
        }
    }
    if (counts.isEmpty())
        return std::nullopt;
    const auto most = std::max_element(counts.cbegin(), counts.cend());
    const QRgb bucket = most.key();
    // The bucket's mean.
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = frame.pixel(x, y) | 0xff000000u;
            if ((pixel & 0xfff0f0f0u) == bucket && distance(pixel, ink) > 12) {
                r += qRed(pixel), g += qGreen(pixel), b += qBlue(pixel), ++n;
            }
        }
    }
    return qRgb(int(r / n), int(g / n), int(b / n));
}

// Where the text's ink lies in the item: its content box, aligned.
QRectF inkRect(const QQuickItem* item)
{
    const double width = std::min(item->width(), item->property("contentWidth").toReal());
    const double height = std::min(item->height(), item->property("contentHeight").toReal());
    const int horizontal = item->property("effectiveHorizontalAlignment").isValid()
                               ? item->property("effectiveHorizontalAlignment").toInt()
                               : item->property("horizontalAlignment").toInt();
    const int vertical = item->property("verticalAlignment").toInt();
    double x = 0;
    if (horizontal & Qt::AlignRight)
        x = item->width() - width;
    else if (horizontal & Qt::AlignHCenter)
        x = (item->width() - width) / 2;
    double y = 0;
    if (vertical & Qt::AlignBottom)
        y = item->height() - height;
    else if (vertical & Qt::AlignVCenter)
        y = (item->height() - height) / 2;
    return QRectF(x, y, width, height);
}

bool isLargeText(const QFont& font)
{
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    return pixels >= 24 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
}

bool isControl(const QQuickItem* item)
{
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        return !item->property("readOnly").toBool();
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickSlider")
           || item->inherits("QQuickComboBox") || item->inherits("QQuickSpinBox")
           || item->inherits("QQuickRangeSlider");
}

// A tappable card beneath its own buttons: it covers them whole, is far
// larger, and they are drawn over it inside the same parent.
bool isCardUnder(const Shown& card, const Shown& button)
{
    const double cardArea = card.rect.width() * card.rect.height();
    const double buttonArea = button.rect.width() * button.rect.height();
    return card.rect.contains(button.rect) && cardArea >= 2 * buttonArea && card.item->parentItem()
           && isAncestor(card.item->parentItem(), button.item);
}

} // namespace

double contrastRatio(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList lowContrast(QQuickWindow& window, const QImage& frame)
{
    QStringList faults;
    const double scale = window.width() > 0 ? double(frame.width()) / window.width() : 1;
    for (const Shown& shown : shownItems(window)) {
        QQuickItem* item = shown.item;
        const bool text = isText(item);
        // A field's hint is read too: shown while the field is empty, it is
        // what tells what the field is for.
        if ((!text && !isIcon(item)) || !item->isEnabled() || isDecoration(item))
            continue;
        if (text && shownText(item).trimmed().isEmpty())
            continue;
        const QColor color = item->property("color").value<QColor>();
        if (!color.isValid() || color.alpha() == 0 || (!text && item->property("source").toString().isEmpty()
                                                       && item->property("name").toString().isEmpty()))
            continue;
        const QRectF local = text ? inkRect(item) : item->boundingRect();
        const QRectF rect = visibleRect(item, local);
        if (rect.width() < 2 || rect.height() < 2)
            continue;
        const QRect pixels(QPoint(int(rect.left() * scale), int(rect.top() * scale)),
                           QPoint(int(rect.right() * scale) - 1, int(rect.bottom() * scale) - 1));
        // A few pixels around the ink too: in a box as narrow as a small
        // letter, the glyph's coloured edges (subpixel smoothing) outnumber
        // the background inside it.
        const int margin = int(std::ceil(3 * scale));
        const std::optional<QRgb> behind =
            backgroundIn(frame, pixels.adjusted(-margin, -margin, margin, margin), color.rgb());
        if (!behind)
            continue;
        const QRgb ink = blend(color.rgb(), color.alphaF() * effectiveOpacity(item), *behind);
        const double needed = !text || isLargeText(item->property("font").value<QFont>()) ? 3.0 : 4.5;
        const double ratio = contrastRatio(ink, *behind);
        if (ratio < needed) {
            faults << QStringLiteral("%1: %2 on %3 is %4:1 (needs %5:1)")
                          .arg(describe(item), QColor(ink).name(), QColor(*behind).name())
                          .arg(ratio, 0, 'f', 2)
                          .arg(needed, 0, 'f', 1);
        }
    }
    return faults;
}

QStringList missingGlyphs(QQuickWindow& window)
{
    QStringList faults;
    for (const Shown& shown : shownItems(window)) {
        QQuickItem* item = shown.item;
        if (!isText(item) && !item->inherits("QQuickTextInput"))
            continue;
        const QString text = shownText(item);
        if (text.trimmed().isEmpty() || (isText(item) && item->property("textFormat").toInt() == Qt::RichText))
            continue;
        QTextLayout layout(text, item->property("font").value<QFont>());
        layout.beginLayout();
        while (layout.createLine().isValid()) {
        }
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            if (run.glyphIndexes().contains(0)) {
                faults << QStringLiteral("%1: a character no font draws").arg(describe(item));
                break;
            }
        }
    }
    return faults;
}

QStringList overlappingControls(QQuickWindow& window)
{
    QList<Shown> controls;
    for (const Shown& shown : shownItems(window)) {
        if (isControl(shown.item))
            controls.append(shown);
    }
    QStringList faults;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const Shown& a = controls.at(i);
            const Shown& b = controls.at(j);
            if (layerOf(a.item) != layerOf(b.item) || isAncestor(a.item, b.item) || isAncestor(b.item, a.item))
                continue;
            if (isCardUnder(a, b) || isCardUnder(b, a))
                continue;
            const QRectF both = a.rect & b.rect;
            if (both.width() > 2 && both.height() > 2)
                faults << QStringLiteral("%1 overlaps %2").arg(describe(a.item), describe(b.item));
        }
    }
    return faults;
}

QStringList textOverControls(QQuickWindow& window)
{
    const QList<Shown> shown = shownItems(window);
    QList<Shown> controls;
    for (const Shown& s : shown) {
        if (isControl(s.item))
            controls.append(s);
    }
    QStringList faults;
    for (const Shown& text : shown) {
        // A picture's own drawing (a cover's initial) lies under its button.
        if (!isText(text.item) || shownText(text.item).trimmed().isEmpty() || isDecoration(text.item))
            continue;
        const QRectF ink = visibleRect(text.item, inkRect(text.item));
        for (const Shown& control : controls) {
            if (layerOf(control.item) != layerOf(text.item) || isAncestor(control.item, text.item))
                continue;
            // A card beneath its own texts, a button over a whole picture.
            if (control.rect.contains(ink))
                continue;
            const QRectF both = ink & control.rect;
            if (both.width() > 2 && both.height() > 2)
                faults << QStringLiteral("%1 runs into %2").arg(describe(text.item), describe(control.item));
        }
    }
    return faults;
}

// A cover or artwork view: by its type, or an object name ending in "artwork".
bool isPicture(const QQuickItem* item)
{
    const QString type = QString::fromLatin1(item->metaObject()->className());
    return type.startsWith(QLatin1String("TrackArtwork_QML")) || type.startsWith(QLatin1String("PlayerTrackArtwork_QML"))
           || item->objectName().endsWith(QLatin1String("artwork"));
}

QStringList blankPictures(QQuickWindow& window, const QImage& frame)
{
    QStringList faults;
    const double scale = window.width() > 0 ? double(frame.width()) / window.width() : 1;
    for (const Shown& shown : shownItems(window)) {
        if (!isPicture(shown.item) || shown.rect.width() < 12 || shown.rect.height() < 12)
            continue;
        // Inside its rounded corners.
        const QRectF inner = shown.rect.adjusted(shown.rect.width() / 4, shown.rect.height() / 4,
                                                 -shown.rect.width() / 4, -shown.rect.height() / 4);
        const QRect pixels = QRect(QPoint(int(inner.left() * scale), int(inner.top() * scale)),
                                   QPoint(int(inner.right() * scale) - 1, int(inner.bottom() * scale) - 1))
                                 & frame.rect();
        if (pixels.isEmpty())
            continue;
        const QRgb first = frame.pixel(pixels.topLeft());
        bool drawn = false;
        for (int y = pixels.top(); y <= pixels.bottom() && !drawn; ++y) {
            for (int x = pixels.left(); x <= pixels.right() && !drawn; ++x)
                drawn = distance(frame.pixel(x, y), first) > 8;
        }
        if (!drawn)
            faults << QStringLiteral("%1: draws nothing (%2 throughout)").arg(describe(shown.item), QColor(first).name());
    }
    return faults;
}

QStringList symbolsAsIcons(QQuickWindow& window)
{
    const auto symbol = [](QChar c) {
        return c.category() == QChar::Symbol_Other || c.category() == QChar::Symbol_Math
               || c == QChar(0x2039) || c == QChar(0x203A);
    };
    QStringList faults;
    for (const Shown& shown : shownItems(window)) {
        QQuickItem* item = shown.item;
        if (!isText(item) || isDecoration(item))
            continue;
        QString text = shownText(item).trimmed();
        text.remove(QChar(0xFE0E)).remove(QChar(0xFE0F));
        if (!text.isEmpty() && std::all_of(text.cbegin(), text.cend(), symbol))
            faults << QStringLiteral("%1: a symbol standing for an icon").arg(describe(item));
    }
    return faults;
}

QStringList upperCaseButtons(QQuickWindow& window)
{
    QStringList faults;
    for (const Shown& shown : shownItems(window)) {
        QQuickItem* item = shown.item;
        const QString text = item->property("text").toString();
        // A symbol or a text already in capitals reads the same either way.
        if (!item->inherits("QQuickAbstractButton") || text.toUpper() == text
            || item->property("display").toInt() == 0 /* IconOnly */)
            continue;
        if (item->property("font").value<QFont>().capitalization() == QFont::AllUppercase)
            faults << QStringLiteral("%1: the style's upper-case label").arg(describe(item));
    }
    return faults;
}

namespace {

// Whether the scrolling area can still move toward `edge` ("left",
// "right", "top" or "bottom"): what lies beyond that edge can come into
// sight (a row at a list's edge); a pager on its last page cannot.
bool movesToward(const QQuickItem* area, const QString& edge)
{
    const auto real = [area](const char* name) { return area->property(name).toReal(); };
    if (edge == QLatin1String("left"))
        return real("contentX") > real("originX") - real("leftMargin") + 1;
    if (edge == QLatin1String("right"))
        return real("contentX") + area->width() < real("originX") + real("contentWidth") + real("rightMargin") - 1;
    if (edge == QLatin1String("top"))
        return real("contentY") > real("originY") - real("topMargin") + 1;
    return real("contentY") + area->height() < real("originY") + real("contentHeight") + real("bottomMargin") - 1;
}

// Whether a scrolling area between the item and `clipper` (null: the
// window), the clipper included, can bring the item's cut part into sight.
bool scrollsIntoSight(const QQuickItem* item, const QQuickItem* clipper, const QString& edge)
{
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->inherits("QQuickFlickable") && movesToward(up, edge))
            return true;
        if (up == clipper)
            break;
    }
    return false;
}

// The edge of `box` that `area` cuts off, if any: "left", "right", "top" or
// "bottom" (a pixel of slack).
QString cutEdge(const QRectF& box, const QRectF& area)
{
    if (box.left() < area.left() - 1)
        return QStringLiteral("left");
    if (box.right() > area.right() + 1)
        return QStringLiteral("right");
    if (box.top() < area.top() - 1)
        return QStringLiteral("top");
    if (box.bottom() > area.bottom() + 1)
        return QStringLiteral("bottom");
    return {};
}

} // namespace

QStringList cutOffControls(QQuickWindow& window)
{
    QStringList faults;
    const QRectF windowArea(QPointF(0, 0), window.size());
    for (const Shown& shown : shownItems(window)) {
        QQuickItem* item = shown.item;
        if (!isControl(item))
            continue;
        // Its own box: a text field's bounding rectangle is its text's.
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QList<std::pair<const QQuickItem*, QRectF>> clippers;
        for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
            if (up->clip())
                clippers.append({up, up->mapRectToScene(up->boundingRect())});
        }
        clippers.append({nullptr, windowArea});
        for (const auto& [clipper, area] : std::as_const(clippers)) {
            const QString edge = cutEdge(box, area);
            if (edge.isEmpty())
                continue;
            if (!scrollsIntoSight(item, clipper, edge))
                faults << QStringLiteral("%1: cut off at its %2 edge by %3")
                              .arg(describe(item), edge, clipper ? describe(clipper) : QStringLiteral("the window"));
            break;
        }
    }
    return faults;
}

QStringList overflowingText(QQuickWindow& window)
{
    QStringList faults;
    for (const Shown& shown : shownItems(window)) {
        QQuickItem* item = shown.item;
        if (!isText(item) || isPlaceholder(item) || shownText(item).trimmed().isEmpty())
            continue;
        if (item->property("elide").toInt() != Qt::ElideNone || item->property("wrapMode").toInt() != 0)
            continue;
        const double content = item->property("contentWidth").toReal();
        if (item->width() > 0 && content > item->width() + 1)
            faults << QStringLiteral("%1: %2 px of text in %3 px").arg(describe(item)).arg(content).arg(item->width());
    }
    return faults;
}

namespace {

// What the item's accessible attached object names it, empty without one.
QString attachedAccessibleName(const QQuickItem* item)
{
    for (const QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child->property("name").toString();
    }
    return {};
}

// A delegate of a list, a grid or a table: a child of a view's content item.
bool isViewRow(const QQuickItem* item)
{
    const QQuickItem* content = item->parentItem();
    const QQuickItem* view = content ? content->parentItem() : nullptr;
    return view && (view->inherits("QQuickItemView") || view->inherits("QQuickTableView"))
           && view->property("contentItem").value<QQuickItem*>() == content;
}

// Whether some text under the item shows a non-blank text.
bool showsText(const QQuickItem* item)
{
    QList<const QQuickItem*> pending{item};
    while (!pending.isEmpty()) {
        const QQuickItem* next = pending.takeFirst();
        if (!next->isVisible() || next->opacity() < 0.05)
            continue;
        if ((isText(next) || next->inherits("QQuickTextInput")) && !shownText(next).trimmed().isEmpty())
            return true;
        for (const QQuickItem* child : next->childItems())
            pending.append(child);
    }
    return false;
}

} // namespace

QStringList namelessRows(QQuickWindow& window)
{
    QStringList faults;
    for (const Shown& shown : shownItems(window)) {
        QQuickItem* item = shown.item;
        // A spacer or a divider between rows is no row.
        if (!isViewRow(item) || shown.rect.height() < 24 || shown.rect.width() < 24 || item->childItems().isEmpty())
            continue;
        if (!attachedAccessibleName(item).trimmed().isEmpty() || !item->property("text").toString().trimmed().isEmpty())
            continue;
        if (!showsText(item))
            faults << QStringLiteral("%1: a row with no text and no accessible name").arg(describe(item));
    }
    return faults;
}

QStringList screenFaults(QQuickWindow& window)
{
    const QImage frame = window.grabWindow();
    return lowContrast(window, frame) + blankPictures(window, frame) + missingGlyphs(window) + overlappingControls(window)
           + textOverControls(window) + upperCaseButtons(window) + symbolsAsIcons(window) + cutOffControls(window)
           + overflowingText(window) + namelessRows(window);
}

int offscreenLayers(const QQuickItem* root)
{
    if (!root)
        return 0;
    int layers = root->inherits("QQuickShaderEffectSource") ? 1 : 0;
    for (const QQuickItem* child : root->childItems())
        layers += offscreenLayers(child);
    return layers;
}

} // namespace velorune::testing
