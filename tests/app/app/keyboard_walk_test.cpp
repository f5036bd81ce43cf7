// Every page of the route table walked by keyboard alone, as a person who
// cannot use a pointer does: Tab from the top of the page to its end. Each
// stop lies in the window's visible area once the page has scrolled to it
// and has a name a screen reader reads; every row that opens something is a
// stop, and no control is read twice. Beyond Tab: the tracks page's album
// and artist sections are walked too; a dialog, sheet or menu opened from
// its control and closed with Escape gives the focus back to that control;
// Escape leaves a full-screen page (both players); a track played from the
// keyboard leaves the focus on the player it opens. Names come from Qt's accessible
// interfaces, which Qt fills only on a desktop with an accessibility bus: a
// child process walks the pages on one of the test's own.

#include "root_view_pages.h"
#include "core/routing/app_routes.h"
#include "core/routing/route_table.h"
#include "support/desktop_session.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include "l10n/app_localizations.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QHash>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>

#include <algorithm>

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

// Whether most of the item lies in the window, inside every clipping
// ancestor: where a person sees what has the focus.
bool inSight(const QQuickItem* item)
{
    // The item's own box: a text field's bounding rectangle is its text's.
    const QRectF whole = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (whole.isEmpty())
        return false;
    QRectF shown = whole;
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip())
            shown &= up->mapRectToScene(up->boundingRect());
    }
    shown &= QRectF(QPointF(0, 0), item->window()->size());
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

    // Tabs through the shown page from its top; a line per fault.
    QStringList walk(AppHarness& harness, const QString& page)
    {
        QQuickWindow& window = harness.window;
        QTest::qWaitFor([&] { return !testing::RootViewPages::settling(window); }, kWalkWait);
        window.contentItem()->forceActiveFocus();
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
        }
        QStringList unreachable;
        untabbableOpeners(window.contentItem(), unreachable);
        for (const QString& opener : unreachable)
            faults << page + QStringLiteral(": opens something but is no Tab stop: ") + opener;
        QStringList misread;
        misreadChoices(window.contentItem(), misread);
        for (const QString& choice : misread)
            faults << page + QStringLiteral(": a choice read as another control: ") + choice;
        for (const QString& control : controlsReadTwice(window))
            faults << page + QStringLiteral(": read twice: ") + control;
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
        QTest::keyClick(&window, Qt::Key_Escape);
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

    // A track of the playlist played by Enter opens the player, which then
    // has the focus: the next Tab goes on inside it, not from the top.
    QString playedFromTheKeyboard(AppHarness& harness)
    {
        qInfo("played from the keyboard");
        QQuickItem* row = shownOn(harness,
                                  appRouteTable()->namedLocation(AppRouteNames::playlistDetail,
                                                                 {{QStringLiteral("playlistId"), m_pages.playlistId()}}),
                                  QStringLiteral("track_row_"));
        if (!row)
            return QStringLiteral("playlist: no track row");
        row->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window, Qt::Key_Return);
        const QString player = appRouteTable()->namedLocation(AppRouteNames::player, {});
        QQuickItem* page = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    page = harness.find(QStringLiteral("player-page"));
                    return harness.location() == player && page && !harness.pageTransitionRunning();
                },
                kWalkWait))
            return QStringLiteral("playlist: Enter on a track did not open the player (at %1)").arg(harness.location());
        if (!QTest::qWaitFor([&] { return within(harness.window.activeFocusItem(), page); }, kFocusBackWait))
            return QStringLiteral("playlist: the player opened from the keyboard has no focus, %1 has")
                .arg(describeFocus(harness.window));
        return {};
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
            faults << playedFromTheKeyboard(harness);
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
            faults << escapeLeaves(harness, bookPlayer);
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
        QTest::newRow("1440x900") << QSize(1440, 900);
        QTest::newRow("800x600") << QSize(800, 600);
    }

    void everyPageWalksByKeyboard()
    {
        QFETCH(QSize, size);
        AppLocalizations::setCurrent(AppLanguage::english);
        const std::unique_ptr<AppHarness> harness = m_pages.open(size, true);
        // The window a person types into is the active one: shortcuts
        // (Escape leaving a page) act only there.
        harness->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&harness->window));
        QStringList faults;
        for (const auto& [name, location] : m_pages.pages()) {
            qInfo("%s", qPrintable(name));
            harness->router()->go(location);
            const QStringList found = walk(*harness, name);
            // Each whole: the failure's message is cut short.
            for (const QString& fault : found)
                qInfo("%s", qPrintable(fault));
            faults << found;
        }
        faults << journeys(*harness);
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
                               {QStringLiteral("everyPageWalksByKeyboard:1440x900")}, true);
    }
};

class KeyboardWalkNarrowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageWalksByKeyboardOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("KeyboardWalkOnDisplayTest"),
                               {QStringLiteral("everyPageWalksByKeyboard:800x600")}, true);
    }
};

#include "keyboard_walk_test.moc"
VELORUNE_TEST_CLASS(KeyboardWalkWideTest)
VELORUNE_TEST_CLASS(KeyboardWalkNarrowTest)
static const velorune::testing::TestRegistration keyboardWalkOnDisplayRegistration(
    "KeyboardWalkOnDisplayTest", [] { return std::unique_ptr<QObject>(new KeyboardWalkOnDisplayTest); });
