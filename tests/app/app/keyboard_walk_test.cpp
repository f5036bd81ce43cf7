// Every page of the route table walked by keyboard alone, as a person who
// cannot use a pointer does: Tab from the top of the page to its end. Each
// stop lies in the window's visible area once the page has scrolled to it
// and has a name a screen reader reads; every row that opens something is a
// stop, every control that acts on a press (a menu's entries too) offers a
// screen reader's "activate" its press action, and no control is read
// twice. Beyond Tab: the tracks page's album
// and artist sections are walked too; a dialog, sheet or menu opened from
// its control and closed with Escape gives the focus back to that control;
// Escape leaves a full-screen page (both players) and the album and artist
// pages; a track or a book played from the keyboard leaves the focus on the
// player it opens; a control that goes away with the focus on it (a download
// deleted, a failed page's retry) hands the focus on to what took its place.
// Every stop shows where the focus is: the pixels around it that change as
// it takes the focus reach 3:1 against what was there, on each of its sides
// (an area cut off two), in either theme; the rings that once did not are
// measured on their own too (the sleep timer's start, the Play/Pause disc,
// a poster's play button on a light cover, a rail's first and last poster).
// Names come from Qt's accessible interfaces, which Qt fills only on a
// desktop with an accessibility bus: a child process walks the pages on one
// of the test's own.

#include "root_view_pages.h"
#include "core/routing/app_routes.h"
#include "core/routing/route_table.h"
#include "features/tracks/data/tracks_api.h"
#include "support/desktop_session.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"

#include "l10n/app_localizations.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QWheelEvent>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

using namespace velorune;
using testing::AppHarness;

namespace {

// A page longer than this many stops (a list of hundreds of rows) is walked
// this far: its header, its first rows and what lies between them.
constexpr int kWalkStops = 60;
constexpr int kWalkWait = 20000;
// How long the page may take to bring a stop into view.
constexpr int kScrollWait = 1000;
// How long a popup may take to close and the focus to come back.
constexpr int kFocusBackWait = 3000;

QString describeStop(const QQuickItem* item)
{
    QString type = QString::fromLatin1(item->metaObject()->className());
    type = type.left(type.indexOf(QLatin1String("_QML")));
    QString name = item->objectName().isEmpty() ? type : item->objectName() + QLatin1Char('(') + type + QLatin1Char(')');
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->objectName().isEmpty()) {
            name += QStringLiteral(" in ") + up->objectName();
            break;
        }
    }
    return name;
}

// The part of the window the item can show in: inside every clipping
// ancestor.
QRectF shownArea(const QQuickItem* item)
{
    QRectF area(QPointF(0, 0), item->window()->size());
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip())
            area &= up->mapRectToScene(up->boundingRect());
    }
    return area;
}

QRectF wholeBox(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The part of the item's box the window shows, inside every clipping
// ancestor. The item's own box: a text field's bounding rectangle is its
// text's.
QRectF shownBox(const QQuickItem* item)
{
    return wholeBox(item) & shownArea(item);
}

// Whether most of the item lies in the window, inside every clipping
// ancestor: where a person sees what has the focus.
bool inSight(const QQuickItem* item)
{
    const QRectF whole = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (whole.isEmpty())
        return false;
    const QRectF shown = shownBox(item);
    // A row wider or taller than the window shows enough of itself.
    const double needed = std::min(whole.width(), item->window()->width() * 0.5)
                          * std::min(whole.height(), item->window()->height() * 0.5) * 0.5;
    return shown.width() * shown.height() >= needed;
}

// The name a screen reader reads for the stop: its own, else that of the
// control it is part of (a field's inner text input, a row's focus scope).
QString nameOfStop(QQuickItem* item)
{
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        const QString name = AppHarness::accessibleName(up).trimmed();
        if (!name.isEmpty())
            return name;
        if (up->isFocusScope() && up != item)
            break;
    }
    return {};
}

// Whether a press on the item opens or runs something: a row of the
// Controls (a settings link, the download folder) unless it is read as a
// text, or an item read as a button, row or link that takes presses through
// a handler of its own.
bool opensSomething(QQuickItem* item)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
    if (item->inherits("QQuickItemDelegate"))
        return !iface || iface->role() != QAccessible::StaticText;
    if (!iface)
        return false;
    switch (iface->role()) {
    case QAccessible::Button:
    case QAccessible::ListItem:
    case QAccessible::Link:
    case QAccessible::Row:
    case QAccessible::Cell:
        break;
    default:
        return false;
    }
    // Controls buttons take presses themselves; their policy decides.
    if (item->inherits("QQuickAbstractButton"))
        return false;
    const QList<QObject*> children = item->children();
    return std::any_of(children.cbegin(), children.cend(), [](QObject* child) {
        if (child->inherits("QQuickMouseArea"))
            return static_cast<QQuickItem*>(child)->isEnabled() && static_cast<QQuickItem*>(child)->isVisible();
        return child->inherits("QQuickTapHandler") && child->property("enabled").toBool();
    });
}

// Every shown item under `item` that opens something but is no Tab stop: a
// keyboard cannot reach it.
void untabbableOpeners(QQuickItem* item, QStringList& found)
{
    if (!item->isVisible() || !item->isEnabled())
        return;
    // A Controls button that asks for no focus (the title bar's captions)
    // is left out on purpose; a row (ItemDelegate) takes none unless it
    // asks for it, so it has no such excuse.
    if (opensSomething(item) && !item->activeFocusOnTab()
        && !(item->inherits("QQuickAbstractButton") && !item->inherits("QQuickItemDelegate")
             && item->property("focusPolicy").toInt() == Qt::NoFocus))
        found << describeStop(item) + QStringLiteral(" \"") + nameOfStop(item) + QLatin1Char('"');
    for (QQuickItem* child : item->childItems())
        untabbableOpeners(child, found);
}

// Whether a press on the item does something: a Controls button (a row, a
// tab, a menu entry too), a combo box, or an item read as a button, row or
// link that takes presses through a handler of its own.
bool actsOnAPress(QQuickItem* item)
{
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || opensSomething(item);
}

// Whether a screen reader's "activate" finds something to do: the press
// action among those the bridge reads off the item's interface.
bool offersPress(QQuickItem* item)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    return actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction());
}

bool ignoredByReaders(const QQuickItem* item)
{
    for (const QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child->property("ignored").toBool();
    }
    return false;
}

// Every shown item under `item` that acts on a press and offers a screen
// reader no press action: a reader user cannot activate it.
void presslessControls(QQuickItem* item, QStringList& found)
{
    if (!item->isVisible() || !item->isEnabled())
        return;
    if (actsOnAPress(item) && !ignoredByReaders(item) && !offersPress(item))
        found << describeStop(item) + QStringLiteral(" \"") + nameOfStop(item) + QLatin1Char('"');
    for (QQuickItem* child : item->childItems())
        presslessControls(child, found);
}

// Every shown tick box, radio choice or row to tick that a screen reader
// reads as some other kind of control: it hears a button or a list item,
// not a choice and whether it is made.
void misreadChoices(QQuickItem* item, QStringList& found)
{
    if (!item->isVisible())
        return;
    const bool tick = item->inherits("QQuickCheckBox");
    const bool radio = item->inherits("QQuickRadioButton");
    const bool row = item->inherits("QQuickItemDelegate") && item->property("checkable").toBool();
    if (tick || radio || row) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        const QAccessible::Role role = iface ? iface->role() : QAccessible::NoRole;
        const bool misread = row ? role != QAccessible::CheckBox && role != QAccessible::RadioButton
                                 : role != (tick ? QAccessible::CheckBox : QAccessible::RadioButton);
        if (iface && misread)
            found << describeStop(item) + QStringLiteral(" \"") + nameOfStop(item)
                         + QStringLiteral("\" read as role %1").arg(int(iface->role()));
    }
    for (QQuickItem* child : item->childItems())
        misreadChoices(child, found);
}

// The popup (dialog, sheet, menu) the item lies in, if any.
QQuickItem* popupAround(QQuickItem* item)
{
    for (QQuickItem* up = item; up; up = up->parentItem()) {
        if (up->inherits("QQuickPopupItem"))
            return up;
    }
    return nullptr;
}

bool popupShown(QQuickWindow& window)
{
    QList<QQuickItem*> pending{window.contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->inherits("QQuickPopupItem") && item->isVisible())
            return true;
        pending.append(item->childItems());
    }
    return false;
}

bool within(const QQuickItem* item, const QQuickItem* outer)
{
    for (const QQuickItem* up = item; up; up = up->parentItem()) {
        if (up == outer)
            return true;
    }
    return false;
}

QString describeFocus(QQuickWindow& window)
{
    QQuickItem* focused = window.activeFocusItem();
    if (!focused || focused == window.contentItem())
        return QStringLiteral("nothing");
    return describeStop(focused);
}

// The band where a focus indicator shows: this far outside the control's
// shown box and this far inside it (a button's face lies a few pixels
// inside its box, room for its shadow; a grid cell's inside the gap to the
// next cell).
constexpr int kIndicatorOutside = 6;
constexpr int kIndicatorInside = 12;
// What a focus indicator must reach against what was there before.
constexpr double kIndicatorContrast = 3.0;

// The ring side by side (see IndicatorReading): a line per side that fails,
// and the contrasts of the weakest side.
struct SidesReading {
    // A line per side that fails: its line, and its face.
    QStringList lines;
    QStringList faces;
    // What the weakest side reaches: the line across it, against what was
    // there; and, where the control's face reaches its edge (`faced`), what
    // lies just outside the face, against the face.
    double line = 21;
    double apart = 21;
    bool faced = false;
};

// How much of the ring is read: as a whole only (after an action, the notice
// it shows can slide in over part of it, and a ring not wholly hidden is
// seen); side by side, its line across each side; and also how it stands
// apart from the control's face (read where the face is known to reach its
// edge: beside a grid's gap, the next cell's cover looks like one).
enum class SideCheck { whole, lines, face };

// How the focus on a stop shows: of the pixels in the band around its shown
// box, those that differ with the focus on it and without, and reach 3:1
// against what was there. A ring around the control passes; a faint shade,
// or lines on two sides only, has far fewer than a line around it takes.
// Side by side too (`sides`): across each side, at half its places at least,
// the ring shows as a line two pixels thick at 3:1 (a ring cut off by an
// area, or thin lines with a core that melts into a cover, does not); and,
// where asked, where the control's own face reaches its edge and stands
// apart from what is around it (a disc), two pixels just outside the face
// stand 3:1 apart from the face (a ring of the disc's own colour with a thin
// gap merely made the disc look larger).
struct IndicatorReading {
    int strong = 0;
    int needed = 0;
    // The band's pixels read, and those left out (where another stop's
    // focus showed in the frame without this one's).
    int read = 0;
    int left = 0;
    double best = 1;
    SidesReading sides;
};

QRect pixelsOf(const QRectF& box, double scale)
{
    return QRect(QPoint(int(std::floor(box.left() * scale)), int(std::floor(box.top() * scale))),
                 QPoint(int(std::ceil(box.right() * scale)) - 1, int(std::ceil(box.bottom() * scale)) - 1));
}

// Whether the pixel lies in the band around `pixels`.
bool inBand(const QRect& pixels, const QPoint& at, double scale)
{
    const int outside = int(std::ceil(kIndicatorOutside * scale));
    const int inside = int(std::ceil(kIndicatorInside * scale));
    return pixels.adjusted(-outside, -outside, outside, outside).contains(at)
           && !pixels.adjusted(inside, inside, -inside, -inside).contains(at);
}

// The frame without the stop's focus, as the reading takes it: another
// frame, maybe taken before the stop's area scrolled by `shift` pixels (what
// lay outside `shownThen` then, or outside `shownNow` now, is left alone),
// maybe with the focus on another stop (its band is left out).
struct FrameWithout {
    const QImage& frame;
    QPoint shift;
    QRect shownThen;
    QRect shownNow;
    std::optional<QRect> otherStop;
};

// Fewer places read on a side than this, and the side is not judged.
constexpr int kFewestPlaces = 4;
// A control's face reaches at least this share of its side (an eighth).
constexpr int kFaceShare = 8;

// What half the places reach: the contrast at least half of them have.
double reachedByHalf(QList<double> places)
{
    std::sort(places.begin(), places.end(), std::greater<>());
    return places.value((places.size() + 1) / 2 - 1, 1.0);
}

SidesReading readSides(const QImage& focused, const FrameWithout& without, const QRect& pixels, double scale,
                       const std::function<bool(const QPoint&)>& readable)
{
    const int outside = int(std::ceil(kIndicatorOutside * scale));
    const int inside = int(std::ceil(kIndicatorInside * scale));
    const auto now = [&](const QPoint& at) { return focused.pixel(at) | 0xff000000u; };
    const auto was = [&](const QPoint& at) { return without.frame.pixel(at - without.shift) | 0xff000000u; };
    // How far the pixel changed, where it can be read.
    const auto changed = [&](const QPoint& at) {
        return readable(at) && now(at) != was(at) ? testing::contrastRatio(now(at), was(at)) : 1.0;
    };
    struct Side {
        const char* name;
        QPoint first;
        QPoint along;
        QPoint in;
        int places;
    };
    const Side sides[] = {
        {"top", pixels.topLeft(), {1, 0}, {0, 1}, pixels.width()},
        {"bottom", pixels.bottomLeft(), {1, 0}, {0, -1}, pixels.width()},
        {"left", pixels.topLeft(), {0, 1}, {1, 0}, pixels.height()},
        {"right", pixels.topRight(), {0, 1}, {-1, 0}, pixels.height()},
    };
    SidesReading reading;
    for (const Side& side : sides) {
        QList<double> lines;
        QList<double> aparts;
        for (int place = 0; place < side.places; ++place) {
            const QPoint edge = side.first + side.along * place;
            // Across the side from outside the band in: `depth` 0 is the
            // box's edge.
            const auto at = [&](int depth) { return edge + side.in * depth; };
            if (!readable(edge))
                continue;
            // A line two pixels thick.
            double line = 1;
            for (int depth = -outside; depth + 1 < inside; ++depth)
                line = std::max(line, std::min(changed(at(depth)), changed(at(depth + 1))));
            lines << line;
            // The face: the first pixel in from what lies around the box
            // that stands 3:1 apart from it, on the box's edge or just in.
            if (!readable(at(-outside)))
                continue;
            const QRgb around = was(at(-outside));
            int face = -outside + 1;
            while (face < inside && !(readable(at(face)) && testing::contrastRatio(was(at(face)), around) >= 3.0))
                ++face;
            if (face < 0 || face > 1 || !readable(at(face + 3)))
                continue;
            // A face, not a line (a text cursor): it goes on a few pixels in.
            const QRgb faceColour = was(at(face + 1));
            if (testing::contrastRatio(was(at(face + 2)), faceColour) > 1.5
                || testing::contrastRatio(was(at(face + 3)), faceColour) > 1.5)
                continue;
            const auto fromFace = [&](int depth) {
                return readable(at(depth)) ? testing::contrastRatio(now(at(depth)), faceColour) : 1.0;
            };
            // Two pixels within 4 px outside the face.
            double apart = 1;
            for (int depth = face - 4; depth + 1 < face; ++depth)
                apart = std::max(apart, std::min(fromFace(depth), fromFace(depth + 1)));
            aparts << apart;
        }
        if (lines.size() >= kFewestPlaces) {
            const double line = reachedByHalf(lines);
            reading.line = std::min(reading.line, line);
            if (line < kIndicatorContrast)
                reading.lines << QStringLiteral("%1 side: a line 2 px thick across it at %2:1")
                                      .arg(QLatin1String(side.name))
                                      .arg(line, 0, 'f', 2);
        }
        // A face along an eighth of the side at least: the edge of a letter
        // beside the box is none.
        if (aparts.size() >= kFewestPlaces && aparts.size() * kFaceShare >= lines.size()) {
            const double apart = reachedByHalf(aparts);
            reading.faced = true;
            reading.apart = std::min(reading.apart, apart);
            if (apart < kIndicatorContrast)
                reading.faces << QStringLiteral("%1 side: apart from the control's face at %2:1")
                                      .arg(QLatin1String(side.name))
                                      .arg(apart, 0, 'f', 2);
        }
    }
    return reading;
}

IndicatorReading readIndicator(const QImage& focused, const FrameWithout& without, const QRectF& box, double scale)
{
    IndicatorReading reading;
    const QRect pixels = pixelsOf(box, scale);
    const int outside = int(std::ceil(kIndicatorOutside * scale));
    const QRect outer = pixels.adjusted(-outside, -outside, outside, outside) & focused.rect() & without.shownNow;
    const QRect then = without.frame.rect() & without.shownThen;
    // Whether the pixel can be read: shown in both frames, and not where
    // the other stop's focus was.
    const auto readable = [&](const QPoint& at) {
        const QPoint before = at - without.shift;
        return outer.contains(at) && then.contains(before)
               && !(without.otherStop && inBand(*without.otherStop, before, scale));
    };
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            const QPoint at(x, y);
            const QPoint before = at - without.shift;
            if (!inBand(pixels, at, scale) || !then.contains(before))
                continue;
            if (!readable(at)) {
                ++reading.left;
                continue;
            }
            ++reading.read;
            const QRgb now = focused.pixel(at) | 0xff000000u;
            const QRgb was = without.frame.pixel(before) | 0xff000000u;
            if (now == was)
                continue;
            const double ratio = testing::contrastRatio(now, was);
            reading.best = std::max(reading.best, ratio);
            if (ratio >= kIndicatorContrast)
                ++reading.strong;
        }
    }
    // A line of one pixel along the box's edge, as far as it can be read.
    for (int x = pixels.left(); x <= pixels.right(); ++x)
        reading.needed += int(readable({x, pixels.top()})) + int(readable({x, pixels.bottom()}));
    for (int y = pixels.top() + 1; y < pixels.bottom(); ++y)
        reading.needed += int(readable({pixels.left(), y})) + int(readable({pixels.right(), y}));
    reading.sides = readSides(focused, without, pixels, scale, readable);
    return reading;
}

// One turn of the wheel (three notches) at `at`, later than the one before:
// a view takes no second wheel event of the same moment.
void turnTheWheel(QQuickWindow& window, QPointF at)
{
    static ulong time = 1000000;
    time += 500;
    QWheelEvent wheel(at, window.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(time);
    QGuiApplication::sendEvent(&window, &wheel);
}

// The lists and grids a page shows (found by their type, so a list added
// later is checked unnamed), outside its popups, with entries.
void shownViews(QQuickItem* item, QList<QQuickItem*>& found)
{
    if (!item->isVisible() || item->inherits("QQuickPopupItem"))
        return;
    const bool view = item->inherits("QQuickListView") || item->inherits("QQuickGridView")
                      || item->inherits("QQuickTableView");
    if (view && (item->property("count").toInt() > 0 || item->property("rows").toInt() > 0))
        found << item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        shownViews(child, found);
}

// The row (a delegate of the view) holding `item`, if any.
QQuickItem* viewRowOf(QQuickItem* view, QQuickItem* item)
{
    const QQuickItem* content = view->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* up = item; up && up != view; up = up->parentItem()) {
        if (up->parentItem() == content)
            return up;
    }
    return nullptr;
}

// The first stop inside a row of the view, in sight, top to bottom.
QQuickItem* firstRowStopInSight(QQuickItem* view)
{
    QQuickItem* content = view->property("contentItem").value<QQuickItem*>();
    QList<QQuickItem*> rows;
    for (QQuickItem* child : content->childItems()) {
        if (child->isVisible() && inSight(child))
            rows << child;
    }
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) {
        const QPointF pa = a->mapToScene(QPointF());
        const QPointF pb = b->mapToScene(QPointF());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    for (QQuickItem* row : std::as_const(rows)) {
        QList<QQuickItem*> pending{row};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (!item->isVisible() || !item->isEnabled())
                continue;
            if (item->activeFocusOnTab() && inSight(item))
                return item;
            pending = item->childItems() + pending;
        }
    }
    return nullptr;
}

// A control that opens a popup, on a page: found by the start of its object
// name, inside the item named `inside` when one is given.
struct WalkPopupOpener {
    QString name;
    QString location;
    QString opener;
    QString inside;
};

// Controls a screen reader meets twice in the window's tree: the same
// role and name at the same place (one control listed under two parents,
// or a hidden copy over a shown one), or a text of the control's name
// just beside it, outside it (a brand's name beside its button).
struct ReadNode {
    QString name;
    QRect at;
};

// Controls of one role and name at different places, read within the same
// row or group (or none): a reader hears the same words for different
// things (a swatch in every colour setting, a delete button on two cards of
// one title) and cannot tell which one it is on.
QStringList namedAlike(const QHash<QString, QList<QRect>>& placesByName)
{
    QStringList alike;
    for (auto it = placesByName.cbegin(); it != placesByName.cend(); ++it) {
        QList<QRect> places = it.value();
        std::sort(places.begin(), places.end(), [](const QRect& a, const QRect& b) {
            return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x());
        });
        places.erase(std::unique(places.begin(), places.end()), places.end());
        if (places.size() > 1)
            alike << QStringLiteral("%1 at %2 places").arg(it.key()).arg(places.size());
    }
    return alike;
}

// A name that holds markup: read out tag by tag ("1.0<small>x</small>").
bool readsAsMarkup(const QString& name)
{
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[A-Za-z][A-Za-z0-9]*[^<>]*>"));
    return tag.match(name).hasMatch();
}

bool isControlRole(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::RadioButton;
}

struct ReadTree {
    QHash<QString, int> seen;
    QList<ReadNode> controls;
    QList<ReadNode> texts;
    QHash<QString, QList<QRect>> placesByName;
    QStringList markup;
};

// A row or group a reader names as focus moves into it: what a control
// inside it is read with.
bool namesItsControls(QAccessible::Role role)
{
    return role == QAccessible::ListItem || role == QAccessible::Row || role == QAccessible::Cell
        || role == QAccessible::TreeItem || role == QAccessible::Grouping;
}

void readTwice(QAccessibleInterface* node, ReadTree& tree, bool insideControl, int depth, const QString& within = {})
{
    if (!node || depth > 60)
        return;
    QHash<QString, int>& seen = tree.seen;
    const QAccessible::Role role = node->role();
    const bool shown = !node->state().invisible;
    const QString name = node->text(QAccessible::Name);
    const QRect at = node->rect();
    if (shown && readsAsMarkup(name))
        tree.markup << QStringLiteral("%1 \"%2\"").arg(int(role)).arg(name);
    if ((isControlRole(role) || role == QAccessible::EditableText) && shown && !name.isEmpty()) {
        const QString read = within.isEmpty() ? QStringLiteral("%1 \"%2\"").arg(int(role)).arg(name)
                                              : QStringLiteral("%1 \"%2\" in \"%3\"").arg(int(role)).arg(name, within);
        tree.placesByName[read].append(at);
    }
    const QString inside = namesItsControls(role) && shown && !name.isEmpty() ? name : within;
    if (isControlRole(role) && shown) {
        const QString key = QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
                                .arg(int(role))
                                .arg(name)
                                .arg(at.x())
                                .arg(at.y())
                                .arg(at.width())
                                .arg(at.height());
        ++seen[key];
        if (!name.isEmpty())
            tree.controls.append({name, at});
    } else if (role == QAccessible::StaticText && shown && !insideControl && !name.isEmpty()) {
        tree.texts.append({name, at});
    }
    for (int i = 0; i < node->childCount(); ++i)
        readTwice(node->child(i), tree, insideControl || isControlRole(role), depth + 1, inside);
}

// What the window reads twice, alike or as markup; a line per fault.
QStringList controlsReadTwice(QQuickWindow& window)
{
    ReadTree tree;
    readTwice(QAccessible::queryAccessibleInterface(&window), tree, false, 0);
    const QHash<QString, int>& seen = tree.seen;
    const QList<ReadNode>& controls = tree.controls;
    const QList<ReadNode>& texts = tree.texts;
    QStringList twice;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > 1)
            twice << it.key();
    }
    // Within a small gap of the control: read right after it.
    constexpr int kBeside = 16;
    for (const ReadNode& text : std::as_const(texts)) {
        for (const ReadNode& control : std::as_const(controls)) {
            if (text.name == control.name && control.at.adjusted(-kBeside, -kBeside, kBeside, kBeside).intersects(text.at)) {
                twice << QStringLiteral("text \"%1\" beside its control at %2,%3")
                             .arg(text.name)
                             .arg(control.at.x())
                             .arg(control.at.y());
                break;
            }
        }
    }
    for (const QString& alike : namedAlike(tree.placesByName))
        twice << QStringLiteral("named alike: ") + alike;
    for (const QString& markup : std::as_const(tree.markup))
        twice << QStringLiteral("read as markup: ") + markup;
    return twice;
}

} // namespace

// Runs only on a desktop display with its accessibility bus, in the child
// process that KeyboardWalkTest starts, so CTest does not list it.
class KeyboardWalkOnDisplayTest : public QObject {
    Q_OBJECT

private:
    testing::RootViewPages m_pages;
    // The time the walk spent grabbing the window, for the log: what the
    // measuring of the indicators costs.
    qint64 m_grabbing = 0;
    int m_grabs = 0;
    int m_measured = 0;

    // The last frames grabbed with the focus on a stop, and where the stops
    // Tab goes to next stood then: such a frame is a later stop's frame
    // without its focus, also when the stop scrolled since by whole pixels.
    struct StopThen {
        QPointer<QQuickItem> item;
        // Its whole box, and the part of the window it could show in.
        QRectF box;
        QRectF area;
    };
    struct FocusFrameGrab {
        QImage frame;
        QRectF focusedBox;
        QList<StopThen> ahead;
    };
    static constexpr int kFramesKept = 3;
    QList<FocusFrameGrab> m_lastGrabs;
    // The stops measured, where they stood: the chrome around the pages is
    // the same control at the same place on each of them.
    QList<std::pair<QPointer<QQuickItem>, QRectF>> m_measuredStops;

    QImage grab(QQuickWindow& window)
    {
        QElapsedTimer clock;
        clock.start();
        QImage frame = window.grabWindow();
        m_grabbing += clock.elapsed();
        ++m_grabs;
        return frame;
    }

    // An earlier frame read as the one without the focus on `stop`, when
    // one can be: the stop was one Tab went to after the one focused there,
    // it stands where it stood or scrolled by whole pixels, and that frame's
    // focus lies away from its band (else this one's may show there too).
    std::optional<IndicatorReading> readAgainstEarlierFrames(const QImage& focused, QQuickItem* stop, double scale)
    {
        const QRectF box = shownBox(stop);
        const QRectF whole = wholeBox(stop);
        const QRect pixels = pixelsOf(box, scale);
        const int line = 2 * (pixels.width() + pixels.height());
        for (const FocusFrameGrab& earlier : std::as_const(m_lastGrabs)) {
            const auto then = std::find_if(earlier.ahead.cbegin(), earlier.ahead.cend(),
                                           [stop](const StopThen& ahead) { return ahead.item == stop; });
            if (then == earlier.ahead.cend())
                continue;
            const QPointF moved = (whole.topLeft() - then->box.topLeft()) * scale;
            const QPoint shift = moved.toPoint();
            if (whole.size() != then->box.size() || std::abs(moved.x() - shift.x()) > 0.01
                || std::abs(moved.y() - shift.y()) > 0.01)
                continue;
            const FrameWithout without{earlier.frame, shift, pixelsOf(then->area, scale), pixelsOf(shownArea(stop), scale),
                                       pixelsOf(earlier.focusedBox, scale)};
            const IndicatorReading reading = readIndicator(focused, without, box, scale);
            // Most of its edge shown then too.
            if (reading.left == 0 && reading.needed * 4 >= line * 3)
                return reading;
        }
        return std::nullopt;
    }

    // The focus on `stop` as it shows, against the window without it: an
    // earlier frame when one serves, else a frame grabbed with the focus
    // taken away and given back as it came. Empty when it shows at 3:1 all
    // around, else the fault. How it is read: see SideCheck.
    QString indicatorFault(QQuickWindow& window, QQuickItem* stop, const QString& where, bool again = false,
                           SideCheck check = SideCheck::lines)
    {
        const bool sides = check != SideCheck::whole;
        const QPointer<QQuickItem> held(stop);
        const std::pair<QPointer<QQuickItem>, QRectF> place(held, shownBox(stop));
        if (!again && m_measuredStops.contains(place))
            return {};
        m_measuredStops << place;
        ++m_measured;
        const QImage focused = grab(window);
        const QRectF box = shownBox(stop);
        const double scale = window.width() > 0 ? double(focused.width()) / window.width() : 1;
        std::optional<IndicatorReading> reading = again ? std::nullopt : readAgainstEarlierFrames(focused, stop, scale);
        // Side by side, an earlier frame can mislead where the window changed
        // since around the stop (the bar over the page's bottom): read a
        // fault again against a frame of its own.
        if (reading && sides && !(reading->sides.lines.isEmpty() && reading->sides.faces.isEmpty()))
            reading.reset();
        if (!reading) {
            const QVariant reason = stop->property("focusReason");
            const Qt::FocusReason given = reason.isValid() ? Qt::FocusReason(reason.toInt()) : Qt::TabFocusReason;
            // Its scope takes the focus, as when nothing in it has one.
            stop->setFocus(false);
            const QImage plain = grab(window);
            if (!held)
                return where + QStringLiteral(": the stop went away while its focus was measured");
            held->forceActiveFocus(given);
            const QRect whole = focused.rect();
            reading = readIndicator(focused, FrameWithout{plain, {}, whole, whole, std::nullopt}, box, scale);
        }
        FocusFrameGrab kept{focused, box, {}};
        QQuickItem* next = held;
        for (int ahead = 0; ahead < kFramesKept && next; ++ahead) {
            next = next->nextItemInFocusChain(true);
            if (next)
                kept.ahead << StopThen{next, wholeBox(next), shownArea(next)};
        }
        m_lastGrabs.prepend(kept);
        if (m_lastGrabs.size() > kFramesKept)
            m_lastGrabs.removeLast();
        if (again) {
            qInfo("%s: a line around it at %.2f:1 on its weakest side%s", qPrintable(where), reading->sides.line,
                  reading->sides.faced
                      ? qPrintable(QStringLiteral(", apart from its face at %1:1").arg(reading->sides.apart, 0, 'f', 2))
                      : "");
        }
        QStringList sideFaults = reading->sides.lines;
        if (check == SideCheck::face)
            sideFaults << reading->sides.faces;
        if (reading->strong >= reading->needed && (sideFaults.isEmpty() || !sides))
            return {};
        if (reading->strong >= reading->needed)
            return where + QStringLiteral(": the focus on %1 does not show all around: %2")
                               .arg(describeStop(held), sideFaults.join(QStringLiteral("; ")));
        return where
               + QStringLiteral(": the focus on %1 shows at 3:1 on %2 of the %3 pixels a line around it takes"
                                " (at best %4:1)")
                     .arg(describeStop(held))
                     .arg(reading->strong)
                     .arg(reading->needed)
                     .arg(reading->best, 0, 'f', 2);
    }

    // Tabs through the shown page from its top; a line per fault.
    QStringList walk(AppHarness& harness, const QString& page)
    {
        QQuickWindow& window = harness.window;
        (void)QTest::qWaitFor([&] { return !testing::RootViewPages::settling(window); }, kWalkWait);
        window.contentItem()->forceActiveFocus();
        m_lastGrabs.clear();
        QStringList faults;
        QList<QQuickItem*> stops;
        for (int i = 0; i < kWalkStops; ++i) {
            QTest::keyClick(&window, Qt::Key_Tab);
            QQuickItem* stop = window.activeFocusItem();
            if (!stop || stop == window.contentItem()) {
                if (i == 0)
                    faults << page + QStringLiteral(": Tab reaches nothing");
                break;
            }
            // Back at a stop seen before: the walk has gone round.
            if (stops.contains(stop))
                break;
            stops.append(stop);
            const QPointer<QQuickItem> held(stop);
            if (!QTest::qWaitFor([&] { return !held || inSight(held); }, kScrollWait) && held) {
                const QRectF at = stop->mapRectToScene(QRectF(0, 0, stop->width(), stop->height()));
                faults << page + QStringLiteral(": stop %1 out of sight: %2 at %3,%4 %5x%6")
                                     .arg(i + 1)
                                     .arg(describeStop(stop))
                                     .arg(at.x())
                                     .arg(at.y())
                                     .arg(at.width())
                                     .arg(at.height());
            }
            if (held && nameOfStop(held).isEmpty())
                faults << page + QStringLiteral(": stop %1 without a name: %2").arg(i + 1).arg(describeStop(stop));
            if (held && inSight(held)) {
                const QString unseen = indicatorFault(window, held, page + QStringLiteral(": stop %1").arg(i + 1));
                if (!unseen.isEmpty())
                    faults << unseen;
            }
        }
        QStringList unreachable;
        untabbableOpeners(window.contentItem(), unreachable);
        for (const QString& opener : unreachable)
            faults << page + QStringLiteral(": opens something but is no Tab stop: ") + opener;
        QStringList pressless;
        presslessControls(window.contentItem(), pressless);
        for (const QString& control : pressless)
            faults << page + QStringLiteral(": acts on a press but offers a screen reader none: ") + control;
        QStringList misread;
        misreadChoices(window.contentItem(), misread);
        for (const QString& choice : misread)
            faults << page + QStringLiteral(": a choice read as another control: ") + choice;
        for (const QString& control : controlsReadTwice(window))
            faults << page + QStringLiteral(": read twice: ") + control;
        return faults;
    }

    // Every list and grid the page shows whose rows hold a stop: Tab from
    // the stop before the view reaches a row (a header's stops first);
    // the wheel turns the view while that row's stop has the focus, which
    // stays on it and reads as before (the view handed a pooled row, focus
    // and all, to the entries scrolled past, or dropped it to nothing);
    // Tab then goes on, in sight, to a stop not above the chosen row. A
    // line per fault.
    QStringList listsKeepTheChosenRow(AppHarness& harness, const QString& page)
    {
        QQuickWindow& window = harness.window;
        QStringList faults;
        QList<QQuickItem*> views;
        shownViews(window.contentItem(), views);
        // Every scrolling area as it stood, put back after: the journeys
        // that follow find the page where the walk left it.
        struct Place {
            QPointer<QQuickItem> area;
            QVariant x;
            QVariant y;
        };
        QList<Place> places;
        QList<QQuickItem*> pending{window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->inherits("QQuickFlickable"))
                places.append({item, item->property("contentX"), item->property("contentY")});
            pending.append(item->childItems());
        }
        const auto putBack = qScopeGuard([&] {
            for (const Place& place : std::as_const(places)) {
                if (place.area) {
                    place.area->setProperty("contentX", place.x);
                    place.area->setProperty("contentY", place.y);
                }
            }
            (void)QQuickTest::qWaitForPolish(&window);
        });
        for (const QPointer<QQuickItem> view : views) {
            if (!view || !view->isVisible() || !firstRowStopInSight(view))
                continue;
            const QString what = page + QStringLiteral(": list ") + describeStop(view);
            // The stop before the view in Qt's chain.
            QQuickItem* before = view;
            for (int step = 0; step < 2000 && before && within(before, view); ++step)
                before = before->nextItemInFocusChain(false);
            if (!before || before == view)
                continue;
            before->forceActiveFocus(Qt::TabFocusReason);
            QQuickItem* reached = nullptr;
            for (int tab = 0; tab < 40 && !reached; ++tab) {
                QTest::keyClick(&window, Qt::Key_Tab);
                QQuickItem* focused = window.activeFocusItem();
                if (!focused || !view || !within(focused, view))
                    break;
                if (viewRowOf(view, focused))
                    reached = focused;
            }
            if (!view)
                continue;
            if (!reached) {
                faults << what + QStringLiteral(": Tab from %1 passes its rows, to %2")
                                     .arg(describeStop(before), describeFocus(window));
                continue;
            }
            const QPointer<QQuickItem> chosen(reached);
            const QPointer<QQuickItem> row(viewRowOf(view, reached));
            (void)QTest::qWaitFor([&] { return !chosen || inSight(chosen); }, kScrollWait);
            const QString name = nameOfStop(chosen);
            const QPointF middle = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
            // Turns until the chosen row is a screen out of sight, where the
            // list goes that far.
            const auto far = [&] {
                return !row || !view
                       || wholeBox(row).bottom() < view->mapToScene(QPointF()).y() - view->height();
            };
            for (int turn = 0; turn < 40 && view && !far(); ++turn) {
                turnTheWheel(window, middle);
                (void)QTest::qWaitFor([&] { return !view || !view->property("moving").toBool(); }, kWalkWait);
            }
            if (!view)
                continue;
            (void)QQuickTest::qWaitForPolish(&window);
            QQuickItem* focused = window.activeFocusItem();
            if (!chosen || focused != chosen) {
                faults << what + QStringLiteral(": the wheel took the focus from %1 to %2")
                                     .arg(name, describeFocus(window));
                continue;
            }
            if (nameOfStop(chosen) != name) {
                faults << what + QStringLiteral(": the focused %1 reads %2 once the wheel turned the list")
                                     .arg(name, nameOfStop(chosen));
                continue;
            }
            const QRectF chosenBox = row ? row->mapRectToItem(view->property("contentItem").value<QQuickItem*>(),
                                                              QRectF(0, 0, row->width(), row->height()))
                                         : QRectF();
            QTest::keyClick(&window, Qt::Key_Tab);
            const QPointer<QQuickItem> next(window.activeFocusItem());
            if (!next || next == window.contentItem()) {
                faults << what + QStringLiteral(": Tab from %1, scrolled away, reaches nothing").arg(name);
                continue;
            }
            if (!QTest::qWaitFor([&] { return !next || inSight(next); }, kScrollWait) && next) {
                faults << what + QStringLiteral(": Tab from %1, scrolled away, goes to %2 out of sight")
                                     .arg(name, describeStop(next));
                continue;
            }
            QQuickItem* nextRow = next && view ? viewRowOf(view, next) : nullptr;
            if (nextRow && row && nextRow != row) {
                const QRectF nextBox = nextRow->mapRectToItem(view->property("contentItem").value<QQuickItem*>(),
                                                              QRectF(0, 0, nextRow->width(), nextRow->height()));
                if (nextBox.top() < chosenBox.top() - 0.5 || (nextBox.top() < chosenBox.top() + 0.5 && nextBox.left() < chosenBox.left() - 0.5))
                    faults << what + QStringLiteral(": Tab from %1, scrolled away, goes back to %2")
                                         .arg(name, nameOfStop(next));
            }
        }
        return faults;
    }

    // The hidden tracks page with more tracks than it shows, its lists
    // checked as every page's are; the tracks shown again after.
    QStringList hiddenTracksKeepTheChosenRow(AppHarness& harness)
    {
        qInfo("hidden tracks");
        const auto api = harness.container.read(tracksApiProvider);
        QStringList hidden;
        for (const Track& track : m_pages.library().tracks.mid(100, 40)) {
            awaitTask(api->hideTrack(track.id));
            hidden << track.id;
        }
        QStringList faults;
        if (!shownOn(harness, appRouteTable()->namedLocation(AppRouteNames::hiddenTracks, {}),
                     QStringLiteral("hidden-track-restore")))
            faults << QStringLiteral("hidden tracks: no track listed");
        else
            faults << listsKeepTheChosenRow(harness, QStringLiteral("hidden tracks"));
        for (const QString& id : std::as_const(hidden))
            awaitTask(api->restoreHiddenTrack(id));
        return faults;
    }

    // The page at `location` once no page moves, and the first shown item
    // whose object name starts with `prefix` (inside `inside` if given).
    static QQuickItem* shownOn(AppHarness& harness, const QString& location, const QString& prefix,
                               const QString& inside = {})
    {
        harness.router()->go(location);
        QQuickItem* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                if (harness.pageTransitionRunning())
                    return false;
                QQuickItem* area = inside.isEmpty() ? harness.window.contentItem() : harness.find(inside);
                const QList<QQuickItem*> shown = area ? AppHarness::visibleItemsNamed(area, prefix) : QList<QQuickItem*>{};
                found = shown.isEmpty() ? nullptr : shown.constFirst();
                return found != nullptr;
            },
            kWalkWait);
        return found;
    }

    // The tracks page's section `section` shown in `style`, chosen by its
    // chip as a person does, walked.
    QStringList walkTracksSection(AppHarness& harness, const QString& section, const QString& style)
    {
        const QString name = QStringLiteral("tracks-") + section + QLatin1Char('-') + style;
        qInfo("%s", qPrintable(name));
        QQuickItem* chip = shownOn(harness, QStringLiteral("/tracks"), QStringLiteral("library_section_") + section);
        if (!chip)
            return {name + QStringLiteral(": no chip")};
        harness.click(chip);
        QQuickItem* styleButton = nullptr;
        if (!QTest::qWaitFor([&] { return (styleButton = harness.find(QStringLiteral("library_groups_view_style"))); },
                             kWalkWait))
            return {name + QStringLiteral(": no view style button")};
        // As its menu chooses it.
        const QString before = styleButton->property("viewStyle").toString();
        QMetaObject::invokeMethod(styleButton, "styleChosen", Q_ARG(QString, style));
        const QString view = style == QLatin1String("grid") ? QStringLiteral("library_groups_grid")
                                                             : QStringLiteral("library_groups_list");
        QStringList faults;
        if (!QTest::qWaitFor([&] { return harness.find(view) && harness.find(view)->property("count").toInt() > 0; },
                             kWalkWait))
            faults << name + QStringLiteral(": no groups shown");
        else
            faults << walk(harness, name);
        QMetaObject::invokeMethod(styleButton, "styleChosen", Q_ARG(QString, before));
        if (QQuickItem* all = harness.find(QStringLiteral("library_section_all")))
            harness.click(all);
        return faults;
    }

    // The popup opened from its control by Space and closed by Escape: the
    // focus is back on the control, the page still shown.
    QString popupGivesTheFocusBack(AppHarness& harness, const WalkPopupOpener& popup)
    {
        QQuickWindow& window = harness.window;
        qInfo("%s", qPrintable(popup.name));
        QQuickItem* opener = shownOn(harness, popup.location, popup.opener, popup.inside);
        if (!opener)
            return popup.name + QStringLiteral(": no ") + popup.opener;
        const QPointer<QQuickItem> held(opener);
        opener->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Space);
        if (!QTest::qWaitFor([&] { return popupAround(window.activeFocusItem()); }, kWalkWait))
            return popup.name + QStringLiteral(": Space on %1 opened nothing that takes the focus, which is on %2")
                                    .arg(describeStop(opener), describeFocus(window));
        // Its entries too can be pressed from a screen reader.
        QStringList pressless;
        presslessControls(popupAround(window.activeFocusItem()), pressless);
        QTest::keyClick(&window, Qt::Key_Escape);
        if (!pressless.isEmpty())
            return popup.name + QStringLiteral(": offers a screen reader no press on ") + pressless.join(QStringLiteral(", "));
        // Until the popup has gone: Qt hands the focus on at its end too.
        if (!QTest::qWaitFor([&] { return !popupShown(window); }, kWalkWait))
            return popup.name + QStringLiteral(": Escape did not close it");
        if (!QTest::qWaitFor([&] { return held && held->hasActiveFocus(); }, kFocusBackWait))
            return popup.name + QStringLiteral(": after Escape closed it, the focus is on %1, not on %2")
                                    .arg(describeFocus(window), held ? describeStop(held) : QStringLiteral("its control"));
        if (harness.location() != popup.location)
            return popup.name + QStringLiteral(": Escape also left the page for ") + harness.location();
        return {};
    }

    // Escape on a full-screen page, opened over another: back there.
    QString escapeLeaves(AppHarness& harness, const QString& fullScreen)
    {
        qInfo("escape %s", qPrintable(fullScreen));
        const QString from = QStringLiteral("/tracks");
        if (!shownOn(harness, from, QStringLiteral("library_section_all")))
            return fullScreen + QStringLiteral(": the tracks page did not show");
        harness.router()->push(fullScreen);
        if (!QTest::qWaitFor([&] { return harness.location() == fullScreen && !harness.pageTransitionRunning(); },
                             kWalkWait))
            return fullScreen + QStringLiteral(": did not open");
        QTest::keyClick(&harness.window, Qt::Key_Escape);
        if (!QTest::qWaitFor([&] { return harness.location() == from; }, kFocusBackWait))
            return fullScreen + QStringLiteral(": Escape does not leave it (still at %1)").arg(harness.location());
        return {};
    }

    // The stop that has the focus once it came to rest where `expected`
    // says: in sight and showing its focus. Empty when it did, else the fault.
    QString focusRestsOn(AppHarness& harness, const QString& what, const std::function<bool(QQuickItem*)>& expected,
                         const QString& wanted)
    {
        QQuickWindow& window = harness.window;
        if (!QTest::qWaitFor([&] { return window.activeFocusItem() && expected(window.activeFocusItem()); },
                             kFocusBackWait))
            return what + QStringLiteral(": the focus is on %1, not on %2").arg(describeFocus(window), wanted);
        QQuickItem* focused = window.activeFocusItem();
        const QPointer<QQuickItem> held(focused);
        if (!QTest::qWaitFor([&] { return !held || inSight(held); }, kScrollWait) || !held)
            return what + QStringLiteral(": the focus on %1 is out of sight").arg(held ? describeStop(held) : wanted);
        m_lastGrabs.clear();
        return indicatorFault(window, held, what, true, SideCheck::whole);
    }

    // A control pressed by Return opens a full-screen page, which then has
    // the focus on its first stop: the next Tab goes on inside it, not from
    // the window's top.
    QString opensWithTheFocus(AppHarness& harness, const QString& what, const QString& from, const QString& opener,
                              const QString& to, const QString& pageName)
    {
        qInfo("%s", qPrintable(what));
        QQuickItem* control = shownOn(harness, from, opener);
        if (!control)
            return what + QStringLiteral(": no ") + opener;
        control->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window, Qt::Key_Return);
        return opensTakingTheFocus(harness, what + QStringLiteral(" (Return on ") + opener + QLatin1Char(')'), to,
                                   pageName);
    }

    // Return on a download's delete button removes the download at once; the
    // focus goes to the next download, else the one before, else the list's
    // heading: it stayed on the button that went with its download, and the
    // next Tab left the list.
    QStringList deletedDownloadsHandTheFocusOn(AppHarness& harness)
    {
        qInfo("downloads deleted from the keyboard");
        const QString location = appRouteTable()->namedLocation(AppRouteNames::offlineDownloads, {});
        if (!shownOn(harness, location, QStringLiteral("offline-task-delete")))
            return {QStringLiteral("downloads: no download to delete")};
        const auto cards = [&] {
            QList<QQuickItem*> found;
            QQuickItem* list = harness.find(QStringLiteral("offline-downloads-list"));
            for (QQuickItem* item : list ? AppHarness::visibleItemsNamed(list, QStringLiteral("offline-task-"))
                                         : QList<QQuickItem*>{}) {
                if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("OfflineDownloadTaskCard"))
                    && item->height() > 0)
                    found << item;
            }
            std::sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
                return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
            });
            return found;
        };
        QStringList names;
        for (QQuickItem* card : cards())
            names << card->objectName();
        if (names.size() < 3)
            return {QStringLiteral("downloads: %1 downloads shown, the walk deletes three").arg(names.size())};
        // The last (the one before takes the focus), the first (the next
        // does), the one left (the heading does).
        const QList<std::pair<QString, QString>> steps{
            {names.constLast(), names.at(names.size() - 2)},
            {names.constFirst(), names.at(1)},
            {names.at(1), QStringLiteral("offline-downloads-heading")},
        };
        QStringList faults;
        for (const auto& step : steps) {
            const QString deleted = step.first;
            const QString next = step.second;
            const QString what = QStringLiteral("downloads: %1 deleted").arg(deleted);
            QQuickItem* card = harness.find(deleted);
            QQuickItem* button = card ? AppHarness::findIn(card, QStringLiteral("offline-task-delete"), true) : nullptr;
            if (!button) {
                faults << what + QStringLiteral(": no delete button");
                break;
            }
            button->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(&harness.window, Qt::Key_Return);
            if (!QTest::qWaitFor([&] { return !harness.find(deleted); }, kWalkWait)) {
                faults << what + QStringLiteral(": it is still listed");
                break;
            }
            faults << focusRestsOn(
                harness, what, [&](QQuickItem* focused) { return focused->objectName() == next; }, next);
        }
        return faults;
    }

    // The next page of the track list refused while the list is scrolled
    // to its end as a person does, until its retry shows; the server
    // answers again after. The retry, or none.
    QQuickItem* failTheNextPage(AppHarness& harness, QQuickItem* view)
    {
        standin::StandinServer& server = m_pages.server();
        server.setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks"),
                        standin::Fault{.status = 500, .body = "{}"});
        QQuickItem* retry = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                retry = harness.find(QStringLiteral("all_tracks_more_failed_retry"));
                if (retry)
                    return true;
                const auto at = [view](const char* name) { return view->property(name).toReal(); };
                view->setProperty("contentY", at("originY") + at("contentHeight") + at("bottomMargin") - at("height"));
                return false;
            },
            kWalkWait);
        server.clearFaults();
        return retry;
    }

    // Return on the retry of a page of the track list that failed: the page
    // loads and the focus goes to its first row, in sight. It stayed on the
    // retry, gone with the failure, or went to the list's first row far
    // above, and the next Tab lost the rows scrolled past.
    QString retriedPageTakesTheFocus(AppHarness& harness)
    {
        const QString what = QStringLiteral("a failed page retried from the keyboard");
        qInfo("%s", qPrintable(what));
        QQuickItem* view = shownOn(harness, QStringLiteral("/tracks"), QStringLiteral("all_tracks_list"));
        if (!view)
            return what + QStringLiteral(": no track list");
        auto* rows = qobject_cast<QAbstractItemModel*>(view->property("model").value<QObject*>());
        if (!rows)
            return what + QStringLiteral(": the list has no rows");
        QQuickItem* retry = failTheNextPage(harness, view);
        if (!retry)
            return what + QStringLiteral(": no page failed at the end of the list");
        const QPointer<QQuickItem> held(retry);
        if (!QTest::qWaitFor([&] { return !held || inSight(held); }, kScrollWait) || !held)
            return what + QStringLiteral(": the retry is out of sight");
        const int rowRole = rows->roleNames().key("trackId", -1);
        const auto idAt = [&](int row) { return rows->data(rows->index(row, 0), rowRole).toString(); };
        const QString lastBefore = idAt(rows->rowCount() - 1);
        retry->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window, Qt::Key_Return);
        QString firstLoaded;
        if (!QTest::qWaitFor(
                [&] {
                    for (int row = 0; row + 1 < rows->rowCount(); ++row) {
                        if (idAt(row) == lastBefore) {
                            firstLoaded = idAt(row + 1);
                            return true;
                        }
                    }
                    return false;
                },
                kWalkWait))
            return what + QStringLiteral(": the page did not load");
        const QString row = QStringLiteral("track_row_") + firstLoaded;
        return focusRestsOn(
            harness, what, [&](QQuickItem* focused) { return focused->objectName() == row; }, row);
    }

    // The tracks page's list from its top, and its track rows wholly in the
    // window, top to bottom; empty with `fault` said when there is none.
    QList<QQuickItem*> trackListFromTheTop(AppHarness& harness, const QString& what, QQuickItem*& view, QString& fault)
    {
        view = shownOn(harness, QStringLiteral("/tracks"), QStringLiteral("all_tracks_list"));
        if (!view) {
            fault = what + QStringLiteral(": no track list");
            return {};
        }
        const auto at = [view](const char* name) { return view->property(name).toReal(); };
        view->setProperty("contentY", at("originY") - at("topMargin"));
        (void)QTest::qWaitFor([&] { return !testing::RootViewPages::settling(harness.window); }, kWalkWait);
        QList<QQuickItem*> rows;
        for (QQuickItem* row : AppHarness::visibleItemsNamed(view, QStringLiteral("track_row_"))) {
            const QRectF box = wholeBox(row);
            if (shownBox(row) == box && !box.isEmpty())
                rows << row;
        }
        std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return wholeBox(a).y() < wholeBox(b).y(); });
        if (rows.size() < 2)
            fault = what + QStringLiteral(": %1 rows in sight").arg(rows.size());
        return rows;
    }

    // The track after `trackId` in the list's rows, or none.
    static QString trackAfter(QQuickItem* view, const QString& trackId)
    {
        auto* rows = qobject_cast<QAbstractItemModel*>(view->property("model").value<QObject*>());
        const int role = rows ? rows->roleNames().key("trackId", -1) : -1;
        for (int row = 0; rows && row + 1 < rows->rowCount(); ++row) {
            if (rows->data(rows->index(row, 0), role).toString() == trackId)
                return rows->data(rows->index(row + 1, 0), role).toString();
        }
        return {};
    }

    // Tab from a track row (past its own buttons) to the next row, which
    // must be `expected`'s, in sight and showing its focus.
    QString tabToTheNextRow(AppHarness& harness, const QString& what, const QString& expected)
    {
        QQuickWindow& window = harness.window;
        for (int stop = 0; stop < 3; ++stop) {
            QTest::keyClick(&window, Qt::Key_Tab);
            QQuickItem* focused = window.activeFocusItem();
            if (focused && focused->objectName().startsWith(QLatin1String("track_row_")))
                break;
        }
        return focusRestsOn(
            harness, what, [&](QQuickItem* focused) { return focused->objectName() == expected; }, expected);
    }

    // The wheel scrolls the track list on while a row has the focus: the
    // focus stays on that track, and Tab goes on to the next track, brought
    // into sight. The row was handed to the tracks scrolled past with the
    // focus on it (a reader heard it renamed), and Tab went back to an
    // earlier row.
    QString wheelKeepsTheFocusedTrack(AppHarness& harness)
    {
        const QString what = QStringLiteral("the track list scrolled by the wheel with a row focused");
        qInfo("%s", qPrintable(what));
        QQuickItem* view = nullptr;
        QString fault;
        const QList<QQuickItem*> rows = trackListFromTheTop(harness, what, view, fault);
        if (!fault.isEmpty())
            return fault;
        const QPointer<QQuickItem> row(rows.at(1));
        const QString chosen = row->objectName();
        const QString next = QStringLiteral("track_row_") + trackAfter(view, chosen.mid(int(qstrlen("track_row_"))));
        row->forceActiveFocus(Qt::TabFocusReason);
        const QPointF middle = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        // Turns of the wheel (three notches each), each left to end, until
        // the row is a screen away above the list.
        for (int turn = 0; turn < 40 && row && wholeBox(row).bottom() > view->mapToScene(QPointF()).y() - view->height();
             ++turn) {
            turnTheWheel(harness.window, middle);
            if (!QTest::qWaitFor([&] { return !view->property("moving").toBool(); }, kWalkWait))
                return what + QStringLiteral(": the list went on moving");
        }
        QQuickItem* focused = harness.window.activeFocusItem();
        if (!row || focused != row || row->objectName() != chosen)
            return what + QStringLiteral(": the focus is on %1, not on %2").arg(describeFocus(harness.window), chosen);
        if (inSight(row))
            return what + QStringLiteral(": the wheel did not take %1 out of sight").arg(chosen);
        return tabToTheNextRow(harness, what + QStringLiteral(", then Tab"), next);
    }

    // Tab from the last track row in sight goes on through the tracks below,
    // each brought into sight in turn, past the rows the list has built. It
    // went to the letter rail once the rows in sight had been made again.
    QString tabGoesOnBelowTheRowsInSight(AppHarness& harness)
    {
        const QString what = QStringLiteral("Tab on from the last track in sight");
        qInfo("%s", qPrintable(what));
        QQuickItem* view = nullptr;
        QString fault;
        const QList<QQuickItem*> rows = trackListFromTheTop(harness, what, view, fault);
        if (!fault.isEmpty())
            return fault;
        QString track = rows.constLast()->objectName();
        rows.constLast()->forceActiveFocus(Qt::TabFocusReason);
        // Far past what the list keeps built below its window (its cache).
        for (int step = 0; step < 3 * rows.size(); ++step) {
            const QString next = trackAfter(view, track.mid(int(qstrlen("track_row_"))));
            if (next.isEmpty())
                break;
            track = QStringLiteral("track_row_") + next;
            const QString failed = tabToTheNextRow(harness, what + QStringLiteral(" (%1 on)").arg(step + 1), track);
            if (!failed.isEmpty())
                return failed;
        }
        return {};
    }

    // A page of the track list fails after the last row loaded: Tab from
    // that row reaches the failure's retry, in sight; Return on it loads the
    // page, and the focus goes from the retry straight to the page's first
    // row: the only move a reader hears. The retry lay between the search
    // and the view style; the focus went to a row at the list's top and to
    // one off screen before the right one.
    QString retryFollowsTheLastLoadedRow(AppHarness& harness)
    {
        const QString what = QStringLiteral("a failed page's retry after the last loaded row");
        qInfo("%s", qPrintable(what));
        QQuickItem* view = shownOn(harness, QStringLiteral("/tracks"), QStringLiteral("all_tracks_list"));
        auto* rows = view ? qobject_cast<QAbstractItemModel*>(view->property("model").value<QObject*>()) : nullptr;
        if (!rows)
            return what + QStringLiteral(": no track list");
        QQuickItem* retry = failTheNextPage(harness, view);
        if (!retry)
            return what + QStringLiteral(": no page failed at the end of the list (%1 rows)").arg(rows->rowCount());
        const int rowRole = rows->roleNames().key("trackId", -1);
        const auto idAt = [&](int row) { return rows->data(rows->index(row, 0), rowRole).toString(); };
        const QString lastBefore = idAt(rows->rowCount() - 1);
        QList<QQuickItem*> last;
        if (!QTest::qWaitFor(
                [&] { return !(last = AppHarness::visibleItemsNamed(view, QStringLiteral("track_row_") + lastBefore)).isEmpty(); },
                kScrollWait))
            return what + QStringLiteral(": the last loaded row is not shown");
        last.constFirst()->forceActiveFocus(Qt::TabFocusReason);
        for (int stop = 0; stop < 3 && harness.window.activeFocusItem() != retry; ++stop)
            QTest::keyClick(&harness.window, Qt::Key_Tab);
        const QString reached = focusRestsOn(
            harness, what, [&](QQuickItem* focused) { return focused == retry; }, QStringLiteral("the retry"));
        if (!reached.isEmpty())
            return reached;
        QStringList heard;
        const QMetaObject::Connection watching =
            QObject::connect(&harness.window, &QQuickWindow::activeFocusItemChanged, &harness.window,
                             [&] { heard << describeFocus(harness.window); });
        QTest::keyClick(&harness.window, Qt::Key_Return);
        QString firstLoaded;
        const bool loaded = QTest::qWaitFor(
            [&] {
                for (int row = 0; row + 1 < rows->rowCount(); ++row) {
                    if (idAt(row) == lastBefore)
                        firstLoaded = idAt(row + 1);
                }
                return !firstLoaded.isEmpty() && harness.window.activeFocusItem()
                       && harness.window.activeFocusItem()->objectName() == QStringLiteral("track_row_") + firstLoaded;
            },
            kWalkWait);
        QObject::disconnect(watching);
        if (!loaded)
            return what + QStringLiteral(": after Return the focus is on %1").arg(describeFocus(harness.window));
        if (heard.size() != 1)
            return what + QStringLiteral(": after Return the focus went to ") + heard.join(QStringLiteral(", then "));
        const QString row = QStringLiteral("track_row_") + firstLoaded;
        return focusRestsOn(
            harness, what, [&](QQuickItem* focused) { return focused->objectName() == row; }, row);
    }

    // Return on a row that starts something and is disabled meanwhile: once
    // it is enabled again, the focus is back on it from the keyboard, and
    // shows. Qt gave it back as focus by code, without its ring.
    QString busyRowKeepsItsFocusShown(AppHarness& harness)
    {
        const QString what = QStringLiteral("about: the diagnostic log exported from the keyboard");
        qInfo("%s", qPrintable(what));
        const QString location = appRouteTable()->namedLocation(AppRouteNames::about, {});
        QQuickItem* row = shownOn(harness, location, QStringLiteral("about-export-diagnostic-log"));
        if (!row)
            return what + QStringLiteral(": no export row");
        QQuickItem* messages = harness.find(QStringLiteral("about-messages"));
        if (!messages)
            return what + QStringLiteral(": no messages");
        row->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window, Qt::Key_Return);
        // The export said how it ended.
        if (!QTest::qWaitFor([&] { return messages->property("shown").toBool() && row->isEnabled(); }, kWalkWait))
            return what + QStringLiteral(": the export did not end");
        return focusRestsOn(
            harness, what, [&](QQuickItem* focused) { return focused == row; }, describeStop(row));
    }

    // The ring of `stop`, given the focus as Tab gives it, measured side by
    // side; empty when it shows all around.
    QString ringAllAround(AppHarness& harness, QQuickItem* stop, const QString& what)
    {
        if (!stop)
            return what + QStringLiteral(": not shown");
        const QPointer<QQuickItem> held(stop);
        stop->forceActiveFocus(Qt::TabFocusReason);
        if (!QTest::qWaitFor([&] { return !held || (held->hasActiveFocus() && inSight(held)); }, kScrollWait) || !held)
            return what + QStringLiteral(": the focus on it is out of sight");
        (void)QQuickTest::qWaitForPolish(&harness.window);
        m_lastGrabs.clear();
        return indicatorFault(harness.window, held, what, true, SideCheck::face);
    }

    // The poster of the rail at `index`, brought into view: the rail's
    // first and last as Tab brings them, at its ends with its margins.
    static QQuickItem* posterAt(AppHarness& harness, QQuickItem* rail, int index)
    {
        QMetaObject::invokeMethod(rail, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 4 /* Contain */));
        (void)QQuickTest::qWaitForPolish(&harness.window);
        const auto at = [rail](const char* name) { return rail->property(name).toReal(); };
        if (index == 0)
            rail->setProperty("contentX", at("originX") - at("leftMargin"));
        else if (index == rail->property("count").toInt() - 1)
            rail->setProperty("contentX", at("originX") + at("contentWidth") + at("rightMargin") - at("width"));
        (void)QQuickTest::qWaitForPolish(&harness.window);
        QQuickItem* poster = nullptr;
        QMetaObject::invokeMethod(rail, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, poster), Q_ARG(int, index));
        return poster;
    }

    // How light the window is in a frame 3 to 6 px above and left of
    // `item` (for a poster's play button, the cover its ring lies over): the
    // mean contrast of its pixels against black.
    static double lightnessAround(QQuickWindow& window, QQuickItem* item)
    {
        const QImage frame = window.grabWindow();
        const double scale = window.width() > 0 ? double(frame.width()) / window.width() : 1;
        const QRect box = pixelsOf(wholeBox(item), scale);
        QList<QPoint> around;
        for (int away = int(3 * scale); away <= int(6 * scale); ++away) {
            for (int x = box.left(); x <= box.right(); ++x)
                around << QPoint(x, box.top() - away);
            for (int y = box.top(); y <= box.bottom(); ++y)
                around << QPoint(box.left() - away, y);
        }
        double sum = 0;
        int count = 0;
        for (const QPoint& at : std::as_const(around)) {
            if (frame.rect().contains(at)) {
                sum += testing::contrastRatio(frame.pixel(at), qRgb(0, 0, 0));
                ++count;
            }
        }
        return count > 0 ? sum / count : 0;
    }

    // The rings that showed on two sides only, or melted into what they
    // surround, each measured side by side: the sleep timer's "Start timer"
    // (the sheet's scrolling area cut its sides off), the Play/Pause disc
    // (a ring of the disc's own colour), a poster's play button over a light
    // cover (the ring's core melted into the cover), and the first and last
    // posters of a discover rail (the rail cut one side off).
    QStringList ringsShowAllAround(AppHarness& harness)
    {
        qInfo("rings all around");
        QQuickWindow& window = harness.window;
        QStringList faults;
        const QString player = appRouteTable()->namedLocation(AppRouteNames::player, {});
        if (QQuickItem* opener = shownOn(harness, player, QStringLiteral("sleep-timer-button"))) {
            opener->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(&window, Qt::Key_Space);
            QQuickItem* start = nullptr;
            const bool opened = QTest::qWaitFor(
                [&] {
                    start = harness.find(QStringLiteral("sleep-timer-start"));
                    QQuickItem* sheet = start ? popupAround(start) : nullptr;
                    return sheet && sheet->parent() && sheet->parent()->property("opened").toBool();
                },
                kWalkWait);
            faults << (opened ? ringAllAround(harness, start, QStringLiteral("sleep timer: Start timer"))
                              : QStringLiteral("sleep timer: the sheet did not open"));
            // Closed, and the focus back on the button, before the next.
            const QPointer<QQuickItem> button(opener);
            QTest::keyClick(&window, Qt::Key_Escape);
            if (!QTest::qWaitFor([&] { return !popupShown(window) && button && button->hasActiveFocus(); }, kWalkWait))
                faults << QStringLiteral("sleep timer: Escape did not close it");
        } else {
            faults << QStringLiteral("sleep timer: no button");
        }
        // Still on the player: going there again shows the page anew, which
        // gives the focus back to what had it.
        QQuickItem* disc = harness.location() == player ? harness.find(QStringLiteral("player-play-pause"))
                                                        : shownOn(harness, player, QStringLiteral("player-play-pause"));
        faults << ringAllAround(harness, disc ? AppHarness::findIn(disc, QStringLiteral("transport-button"), true) : nullptr,
                                QStringLiteral("player: the Play/Pause disc"));

        const QString discover = appRouteTable()->namedLocation(AppRouteNames::discover, {});
        QQuickItem* rail = shownOn(harness, discover, QStringLiteral("discover-rail-forYou"));
        const int count = rail ? rail->property("count").toInt() : 0;
        if (count < 2)
            return faults << QStringLiteral("discover: a rail of %1 posters").arg(count);
        faults << ringAllAround(harness, posterAt(harness, rail, 0), QStringLiteral("discover: the rail's first poster"));
        faults << ringAllAround(harness, posterAt(harness, rail, count - 1),
                                QStringLiteral("discover: the rail's last poster"));
        // A light cover (the stand-in's first album, yellow to peach): the
        // dark theme's ring colour stood 1.1:1 on it. Light: 9:1 against
        // black, a luminance of 0.4.
        constexpr double kLight = 9.0;
        QQuickItem* badge = nullptr;
        // Once the covers have come.
        (void)QTest::qWaitFor(
            [&] {
                for (int index = 0; index < count && !badge; ++index) {
                    QQuickItem* poster = posterAt(harness, rail, index);
                    const QString name =
                        poster ? QStringLiteral("discover-poster-play-") + poster->property("trackId").toString() : QString();
                    QQuickItem* play = poster ? AppHarness::findIn(poster, name, true) : nullptr;
                    if (play && lightnessAround(window, play) >= kLight)
                        badge = play;
                }
                return badge != nullptr;
            },
            kWalkWait);
        faults << (badge ? ringAllAround(harness, badge, QStringLiteral("discover: a play button over a light cover"))
                         : QStringLiteral("discover: no poster of the rail has a light cover"));
        return faults;
    }

    // A track row's menu opened by Space, its entry reached by the arrow
    // keys and chosen by Return: the page it opens has the focus on a stop
    // of its own, showing. It had none (the player: the first Tab went to
    // the window's top; the scrape page: the page itself, read by its name).
    QString rowMenuEntryOpensWithTheFocus(AppHarness& harness, const QString& entry, const QString& routeName,
                                          const QString& pageName)
    {
        const QString what = QStringLiteral("a row menu's %1 chosen from the keyboard").arg(entry);
        qInfo("%s", qPrintable(what));
        QQuickItem* button = shownOn(harness, QStringLiteral("/tracks"), QStringLiteral("track-menu-button"),
                                     QStringLiteral("all_tracks_list"));
        QQuickItem* menu = button ? button->parentItem() : nullptr;
        if (!menu)
            return what + QStringLiteral(": no row menu");
        const QString to = appRouteTable()->namedLocation(
            routeName, {{QStringLiteral("trackId"), menu->property("trackId").toString()}});
        QQuickWindow& window = harness.window;
        button->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Space);
        if (!QTest::qWaitFor([&] { return popupAround(window.activeFocusItem()); }, kWalkWait))
            return what + QStringLiteral(": Space opened no menu");
        const QString wanted = QStringLiteral("track-menu-") + entry;
        for (int step = 0; step < 20 && window.activeFocusItem()->objectName() != wanted; ++step) {
            QTest::keyClick(&window, Qt::Key_Down);
            (void)QTest::qWaitFor([&] { return !window.activeFocusItem() || popupAround(window.activeFocusItem()); },
                                  kFocusBackWait);
            if (!window.activeFocusItem())
                break;
        }
        if (!window.activeFocusItem() || window.activeFocusItem()->objectName() != wanted)
            return what + QStringLiteral(": the arrow keys did not reach it (focus on %1)").arg(describeFocus(window));
        QTest::keyClick(&window, Qt::Key_Return);
        return opensTakingTheFocus(harness, what, to, pageName);
    }

    // Once the page at `to` has opened, the focus on a stop of it.
    QString opensTakingTheFocus(AppHarness& harness, const QString& what, const QString& to, const QString& pageName)
    {
        QQuickItem* page = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    page = harness.find(pageName);
                    return harness.location() == to && page && !harness.pageTransitionRunning();
                },
                kWalkWait))
            return what + QStringLiteral(": did not open %1 (at %2)").arg(to, harness.location());
        return focusRestsOn(
            harness, what,
            [&](QQuickItem* focused) {
                return focused != page && within(focused, page) && focused->activeFocusOnTab();
            },
            QStringLiteral("a stop of ") + pageName);
    }

    // A book page opened from a shelf poster by Return: the focus on a stop
    // of the page once the book has come (it was on the page itself).
    QString bookPageOpensWithTheFocus(AppHarness& harness)
    {
        const QString what = QStringLiteral("a book page opened from a shelf poster");
        QQuickItem* poster = shownOn(harness, QStringLiteral("/tracks"), QStringLiteral("audiobook-book-"),
                                     QStringLiteral("audiobook-shelf-grid"));
        if (!poster)
            return what + QStringLiteral(": no poster");
        auto* card = poster->property("card").value<QQuickItem*>();
        if (!card)
            return what + QStringLiteral(": the poster has no card");
        const QString to = appRouteTable()->namedLocation(
            AppRouteNames::audiobookBook, {{QStringLiteral("bookId"), poster->property("bookId").toString()}});
        qInfo("%s", qPrintable(what));
        card->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window, Qt::Key_Return);
        return opensTakingTheFocus(harness, what, to, QStringLiteral("audiobook-book-page"));
    }

    // Escape on a page opened over the shelf (audiobook mode's first page)
    // leaves it, as its back button does.
    QString escapeLeavesOverTheShelf(AppHarness& harness, const QString& page)
    {
        qInfo("escape %s", qPrintable(page));
        const QString from = QStringLiteral("/tracks");
        if (!shownOn(harness, from, QStringLiteral("audiobook-shelf-grid")))
            return page + QStringLiteral(": the shelf did not show");
        harness.router()->push(page);
        if (!QTest::qWaitFor([&] { return harness.location() == page && !harness.pageTransitionRunning(); }, kWalkWait))
            return page + QStringLiteral(": did not open");
        QTest::keyClick(&harness.window, Qt::Key_Escape);
        if (!QTest::qWaitFor([&] { return harness.location() == from; }, kFocusBackWait))
            return page + QStringLiteral(": Escape does not leave it (still at %1)").arg(harness.location());
        return {};
    }

    // The player opened from a track row by Return, the focus moved to the
    // rail's brand (which collapses the rail here), Escape: the focus is back
    // on the row. It stayed on the brand, which turned into the mode switch
    // (audiobooks offered) or a disabled button. The rail shows on a wide
    // window only.
    QStringList escapeFromThePlayersRail(AppHarness& harness)
    {
        QStringList faults;
        for (const bool offered : {true, false}) {
            testing::RootViewPages::offerAudiobooks(harness, offered);
            faults << escapeFromThePlayersRail(
                harness, QStringLiteral("Escape from the player on the rail's brand, audiobooks %1")
                             .arg(offered ? QStringLiteral("offered") : QStringLiteral("not offered")));
        }
        return faults;
    }

    QString escapeFromThePlayersRail(AppHarness& harness, const QString& what)
    {
        qInfo("%s", qPrintable(what));
        QQuickItem* row =
            shownOn(harness, QStringLiteral("/tracks"), QStringLiteral("track_row_"), QStringLiteral("all_tracks_list"));
        if (!row)
            return what + QStringLiteral(": no track row");
        const QString rowName = row->objectName();
        row->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window, Qt::Key_Return);
        const QString player = appRouteTable()->namedLocation(AppRouteNames::player, {});
        const QString opened = opensTakingTheFocus(harness, what, player, QStringLiteral("player-page"));
        if (!opened.isEmpty())
            return opened;
        QQuickItem* brand = harness.find(QStringLiteral("player-navigation-logo"));
        if (!brand)
            return harness.window.width() >= 960 ? what + QStringLiteral(": no rail") : QString();
        brand->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window, Qt::Key_Escape);
        if (!QTest::qWaitFor([&] { return harness.location() == QStringLiteral("/tracks"); }, kFocusBackWait))
            return what + QStringLiteral(": Escape does not leave (still at %1)").arg(harness.location());
        return focusRestsOn(
            harness, what, [&](QQuickItem* focused) { return focused->objectName() == rowName; }, rowName);
    }

    // Pages opened from a row menu take the focus; Escape leaves the
    // settings; Escape from the player's rail gives the focus back.
    QStringList pagesOpenedFromTheKeyboardTakeTheFocus(AppHarness& harness)
    {
        return QStringList{rowMenuEntryOpensWithTheFocus(harness, QStringLiteral("playNow"), AppRouteNames::player,
                                                         QStringLiteral("player-page")),
                           rowMenuEntryOpensWithTheFocus(harness, QStringLiteral("scrape"),
                                                         AppRouteNames::trackScrape, QStringLiteral("scrape-page")),
                           escapeLeaves(harness, appRouteTable()->namedLocation(AppRouteNames::settings, {}))}
               + escapeFromThePlayersRail(harness);
    }

    // A book page opened from a shelf poster takes the focus; Escape leaves it.
    QStringList audiobookPagesOpenedFromTheKeyboardTakeTheFocus(AppHarness& harness)
    {
        return {bookPageOpensWithTheFocus(harness),
                escapeLeavesOverTheShelf(harness, appRouteTable()->namedLocation(
                                                      AppRouteNames::audiobookBook,
                                                      {{QStringLiteral("bookId"), QStringLiteral("ab-shared")}}))};
    }

    // ---- The focus never on nothing; Escape wherever a back control shows.

    // The control a reader hears as going back, shown on the page in sight.
    static QQuickItem* backControlShown(QQuickWindow& window)
    {
        const QStringList names{AppLocalizations::of().text(u"common.back"), QStringLiteral("返回")};
        QList<QQuickItem*> pending{window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (!item->isVisible())
                continue;
            if (item->isEnabled() && item->inherits("QQuickAbstractButton")
                && names.contains(AppHarness::accessibleName(item).trimmed()) && inSight(item))
                return item;
            pending.append(item->childItems());
        }
        return nullptr;
    }

    // A page the walk opened that shows a back control leaves on Escape, as
    // that control does; nothing to do on a page without one.
    QString escapeLeavesWhereBackShows(AppHarness& harness, const QString& page)
    {
        QQuickItem* back = backControlShown(harness.window);
        if (!back)
            return {};
        const QString at = harness.location();
        QTest::keyClick(&harness.window, Qt::Key_Escape);
        if (!QTest::qWaitFor([&] { return harness.location() != at; }, kFocusBackWait))
            return page + QStringLiteral(": shows %1 but Escape does not leave it").arg(describeStop(back));
        return {};
    }

    // A reader's press on a control, with the keyboard's focus elsewhere
    // (on nothing): the page it opens has the focus on its first stop, as
    // Space gives it. It went to the page itself, a nameless pane.
    QString readerPressOpensWithTheFocus(AppHarness& harness, const QString& what, const QString& from,
                                         const QString& opener, const QString& inside, const QString& to,
                                         const QString& pageName)
    {
        qInfo("%s", qPrintable(what));
        QQuickItem* control = shownOn(harness, from, opener, inside);
        if (!control)
            return what + QStringLiteral(": no ") + opener;
        harness.window.contentItem()->forceActiveFocus();
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control);
        QAccessibleActionInterface* actions = read ? read->actionInterface() : nullptr;
        if (!actions)
            return what + QStringLiteral(": %1 offers a reader no press").arg(describeStop(control));
        actions->doAction(QAccessibleActionInterface::pressAction());
        return opensTakingTheFocus(harness, what, to, pageName);
    }

    // A search sent from the discover page's field by Return: the tracks
    // page opens with the results and the focus on the first of them (it
    // was on nothing, and a reader heard nothing of them).
    QString discoverSearchFocusesItsResults(AppHarness& harness)
    {
        const QString what = QStringLiteral("a search sent from the discover page");
        qInfo("%s", qPrintable(what));
        QQuickItem* field = shownOn(harness, QStringLiteral("/discover"), QStringLiteral("discover_search"));
        if (!field)
            return what + QStringLiteral(": no search field");
        const QString word = m_pages.library().tracks.constFirst().title;
        field->forceActiveFocus(Qt::TabFocusReason);
        harness.typeInto(field, word);
        QTest::keyClick(&harness.window, Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return harness.location().startsWith(QLatin1String("/tracks")); }, kWalkWait))
            return what + QStringLiteral(": did not open the tracks (at %1)").arg(harness.location());
        QString fault = focusRestsOn(
            harness, what, [](QQuickItem* focused) { return focused->objectName().startsWith(QLatin1String("track_row_")); },
            QStringLiteral("the first result"));
        // The next walks start from all the tracks.
        if (QQuickItem* clear = harness.find(QStringLiteral("tracks_search_clear")))
            harness.click(clear);
        return fault;
    }

    // Leaving a book page opened from a shelf poster, by Escape or by
    // Return on its back button: the focus is back on that book's poster
    // (it was on nothing; the poster's cell went to other books meanwhile).
    QStringList bookPageGivesTheFocusBack(AppHarness& harness)
    {
        QStringList faults;
        QQuickItem* first = shownOn(harness, QStringLiteral("/tracks"), QStringLiteral("audiobook-book-"),
                                    QStringLiteral("audiobook-shelf-grid"));
        if (!first)
            return {QStringLiteral("a book page left: no poster")};
        const QString bookId = first->property("bookId").toString();
        for (const bool byEscape : {true, false}) {
            const QString what = QStringLiteral("a book page left by %1")
                                     .arg(byEscape ? QStringLiteral("Escape") : QStringLiteral("its back button"));
            qInfo("%s", qPrintable(what));
            // The shelf as the last leaving left it.
            QQuickItem* grid = harness.find(QStringLiteral("audiobook-shelf-grid"));
            QQuickItem* card = nullptr;
            for (QQuickItem* poster : grid ? AppHarness::visibleItemsNamed(grid, QStringLiteral("audiobook-book-"))
                                           : QList<QQuickItem*>{}) {
                if (poster->property("bookId").toString() == bookId)
                    card = poster->property("card").value<QQuickItem*>();
            }
            if (!card) {
                faults << what + QStringLiteral(": no poster of ") + bookId;
                continue;
            }
            const QString book = appRouteTable()->namedLocation(AppRouteNames::audiobookBook,
                                                               {{QStringLiteral("bookId"), bookId}});
            card->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(&harness.window, Qt::Key_Return);
            const QString opened = opensTakingTheFocus(harness, what, book, QStringLiteral("audiobook-book-page"));
            if (!opened.isEmpty()) {
                faults << opened;
                continue;
            }
            if (byEscape) {
                QTest::keyClick(&harness.window, Qt::Key_Escape);
            } else if (QQuickItem* back = harness.find(QStringLiteral("audiobook-book-back"))) {
                back->forceActiveFocus(Qt::TabFocusReason);
                QTest::keyClick(&harness.window, Qt::Key_Return);
            }
            if (!QTest::qWaitFor([&] { return harness.location() == QStringLiteral("/tracks"); }, kFocusBackWait)) {
                faults << what + QStringLiteral(": did not leave (at %1)").arg(harness.location());
                continue;
            }
            faults << focusRestsOn(
                harness, what,
                [&](QQuickItem* focused) {
                    QQuickItem* cell = focused->parentItem();
                    return cell && cell->property("bookId").toString() == bookId
                           && cell->property("card").value<QQuickItem*>() == focused;
                },
                QStringLiteral("the poster of ") + bookId);
        }
        return faults;
    }

    // In music mode.
    QStringList focusNeverOnNothing(AppHarness& harness)
    {
        const QString player = appRouteTable()->namedLocation(AppRouteNames::player, {});
        return {discoverSearchFocusesItsResults(harness),
                readerPressOpensWithTheFocus(harness, QStringLiteral("a track row pressed by a reader"),
                                             QStringLiteral("/tracks"), QStringLiteral("track_row_"),
                                             QStringLiteral("all_tracks_list"), player, QStringLiteral("player-page"))};
    }

    // In audiobook mode with a book playing.
    QStringList bookFocusNeverOnNothing(AppHarness& harness)
    {
        const QString book = appRouteTable()->namedLocation(AppRouteNames::audiobookBook,
                                                           {{QStringLiteral("bookId"), QStringLiteral("ab-shared")}});
        return QStringList{readerPressOpensWithTheFocus(
                   harness, QStringLiteral("a book resumed by a reader's press"), book,
                   QStringLiteral("audiobook-book-resume"), {},
                   appRouteTable()->namedLocation(AppRouteNames::audiobookPlayer, {}),
                   QStringLiteral("audiobook-player-page"))}
               + bookPageGivesTheFocusBack(harness);
    }

    // What a keyboard user does beyond Tab, in music mode and then in
    // audiobook mode with a book playing.
    QStringList journeys(AppHarness& harness)
    {
        const QStringList only =
            qEnvironmentVariable("VELORUNE_SCREENS_ROUTES").split(QLatin1Char(','), Qt::SkipEmptyParts);
        const auto wanted = [&](const QString& name) { return only.isEmpty() || only.contains(name); };
        QStringList faults;
        if (wanted(QStringLiteral("tracks-sections"))) {
            faults << walkTracksSection(harness, QStringLiteral("albums"), QStringLiteral("detailed"));
            faults << walkTracksSection(harness, QStringLiteral("artists"), QStringLiteral("grid"));
        }
        const QString player = appRouteTable()->namedLocation(AppRouteNames::player, {});
        if (wanted(QStringLiteral("keyboard-journeys"))) {
            const QList<WalkPopupOpener> popups{
                {QStringLiteral("track menu"), QStringLiteral("/tracks"), QStringLiteral("track-menu-button"),
                 QStringLiteral("all_tracks_list")},
                {QStringLiteral("setting help"), appRouteTable()->namedLocation(AppRouteNames::settings, {}),
                 QStringLiteral("setting-help-账户"), {}},
                {QStringLiteral("sleep timer"), player, QStringLiteral("sleep-timer-button"), {}},
            };
            for (const WalkPopupOpener& popup : popups)
                faults << popupGivesTheFocusBack(harness, popup);
            faults << escapeLeaves(harness, player);
            for (const QString& name : {AppRouteNames::albums, AppRouteNames::albumDetail, AppRouteNames::artists,
                                        AppRouteNames::artistDetail})
                faults << escapeLeaves(harness, m_pages.location(name));
            faults << opensWithTheFocus(
                harness, QStringLiteral("a playlist's track played from the keyboard"),
                appRouteTable()->namedLocation(AppRouteNames::playlistDetail,
                                               {{QStringLiteral("playlistId"), m_pages.playlistId()}}),
                QStringLiteral("track_row_"), player, QStringLiteral("player-page"));
            // The focus stays with the track a list scrolls away, Tab goes on
            // through the tracks in order, to a failed page's retry after them
            // (a page of the three: before the next retry's).
            faults << wheelKeepsTheFocusedTrack(harness);
            faults << tabGoesOnBelowTheRowsInSight(harness);
            faults << retryFollowsTheLastLoadedRow(harness);
            faults << retriedPageTakesTheFocus(harness);
            faults << busyRowKeepsItsFocusShown(harness);
            faults << hiddenTracksKeepTheChosenRow(harness);
            faults << ringsShowAllAround(harness);
            faults << pagesOpenedFromTheKeyboardTakeTheFocus(harness);
            faults << focusNeverOnNothing(harness);
            // Last: the downloads are gone then.
            faults << deletedDownloadsHandTheFocusOn(harness);
        }
        if (wanted(QStringLiteral("audiobook-mode"))) {
            testing::RootViewPages::setAudiobookMode(harness, true);
            const QString bookPlayer = appRouteTable()->namedLocation(AppRouteNames::audiobookPlayer, {});
            harness.router()->go(bookPlayer);
            faults << walk(harness, QStringLiteral("audiobook-player"));
            faults << popupGivesTheFocusBack(
                harness, {QStringLiteral("playback rate"), bookPlayer, QStringLiteral("audiobook-rate-button"), {}});
            faults << popupGivesTheFocusBack(
                harness, {QStringLiteral("book sleep timer"), bookPlayer, QStringLiteral("sleep-timer-button"), {}});
            faults << escapeLeavesOverTheShelf(harness, bookPlayer);
            faults << opensWithTheFocus(
                harness, QStringLiteral("a book resumed from the keyboard"),
                appRouteTable()->namedLocation(AppRouteNames::audiobookBook,
                                               {{QStringLiteral("bookId"), QStringLiteral("ab-shared")}}),
                QStringLiteral("audiobook-book-resume"), bookPlayer, QStringLiteral("audiobook-player-page"));
            faults << audiobookPagesOpenedFromTheKeyboardTakeTheFocus(harness);
            faults << bookFocusNeverOnNothing(harness);
            testing::RootViewPages::setAudiobookMode(harness, false);
        }
        faults.removeAll(QString());
        for (const QString& fault : std::as_const(faults))
            qInfo("%s", qPrintable(fault));
        return faults;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a desktop display with its accessibility bus");
        // The bridge comes on once it has found the bus.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), kWalkWait);
        const QString problem = m_pages.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { m_pages.stop(); }

    void everyPageWalksByKeyboard_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        // Each theme once: a ring's contrast depends on it.
        QTest::newRow("1440x900-dark") << QSize(1440, 900) << true;
        QTest::newRow("800x600-light") << QSize(800, 600) << false;
    }

    void everyPageWalksByKeyboard()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        AppLocalizations::setCurrent(AppLanguage::english);
        const std::unique_ptr<AppHarness> harness = m_pages.open(size, dark);
        // The window a person types into is the active one: shortcuts
        // (Escape leaving a page) act only there.
        harness->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&harness->window));
        QStringList faults;
        QStringList walked;
        for (const auto& [name, location] : m_pages.pages()) {
            qInfo("%s", qPrintable(name));
            harness->router()->go(location);
            // A page the router sends to one walked already (an audiobook
            // page in music mode shows the tracks page) is that page again,
            // where the last walk left its list.
            if (harness->location() != location && walked.contains(harness->location()))
                continue;
            walked << harness->location();
            QStringList found = walk(*harness, name);
            found << listsKeepTheChosenRow(*harness, name);
            found << escapeLeavesWhereBackShows(*harness, name);
            found.removeAll(QString());
            // Each whole: the failure's message is cut short.
            for (const QString& fault : found)
                qInfo("%s", qPrintable(fault));
            faults << found;
        }
        faults << journeys(*harness);
        qInfo("measuring the focus of %d stops took %d grabs, %lld ms", m_measured, m_grabs, m_grabbing);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};


// One CTest test per window size, each within its time.
class KeyboardWalkWideTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageWalksByKeyboardOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("KeyboardWalkOnDisplayTest"),
                               {QStringLiteral("everyPageWalksByKeyboard:1440x900-dark")}, true);
    }
};

class KeyboardWalkNarrowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageWalksByKeyboardOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("KeyboardWalkOnDisplayTest"),
                               {QStringLiteral("everyPageWalksByKeyboard:800x600-light")}, true);
    }
};

#include "keyboard_walk_test.moc"
VELORUNE_TEST_CLASS(KeyboardWalkWideTest)
VELORUNE_TEST_CLASS(KeyboardWalkNarrowTest)
static const velorune::testing::TestRegistration keyboardWalkOnDisplayRegistration(
    "KeyboardWalkOnDisplayTest", [] { return std::unique_ptr<QObject>(new KeyboardWalkOnDisplayTest); });
