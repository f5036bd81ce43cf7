// Every page of the route table walked by keyboard alone, as a person who
// cannot use a pointer does: Tab from the top of the page to its end. Each
// stop lies in the window's visible area once the page has scrolled to it
// and has a name a screen reader reads; every row that opens something is a
// stop, and no control is read twice; Escape closing a menu gives the focus
// back to the control that opened it. Names come from Qt's accessible
// interfaces, which Qt fills only on a desktop with an accessibility bus: a
// child process walks the pages on one of the test's own.

#include "root_view_pages.h"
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

// Faults known and not yet mended, each matched by the start of its line.
const QStringList kKnownWalkFaults{};

bool isKnownWalkFault(const QString& fault)
{
    return std::any_of(kKnownWalkFaults.cbegin(), kKnownWalkFaults.cend(),
                       [&](const QString& known) { return fault.startsWith(known); });
}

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
// Controls (a settings link, the download folder) or an item read as a
// button, row or link that takes presses through a handler of its own.
bool opensSomething(QQuickItem* item)
{
    if (item->inherits("QQuickItemDelegate"))
        return true;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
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
    // is left out on purpose.
    if (opensSomething(item) && !item->activeFocusOnTab()
        && !(item->inherits("QQuickAbstractButton") && item->property("focusPolicy").toInt() == Qt::NoFocus))
        found << describeStop(item) + QStringLiteral(" \"") + nameOfStop(item) + QLatin1Char('"');
    for (QQuickItem* child : item->childItems())
        untabbableOpeners(child, found);
}

// Controls a screen reader meets twice in the window's tree: the same
// role and name at the same place (one control listed under two parents,
// or a hidden copy over a shown one), or a text of the control's name
// just beside it, outside it (a brand's name beside its button).
struct ReadNode {
    QString name;
    QRect at;
};

bool isControlRole(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::RadioButton;
}

void readTwice(QAccessibleInterface* node, QHash<QString, int>& seen, QList<ReadNode>& controls,
               QList<ReadNode>& texts, bool insideControl, int depth)
{
    if (!node || depth > 60)
        return;
    const QAccessible::Role role = node->role();
    const bool shown = !node->state().invisible;
    const QString name = node->text(QAccessible::Name);
    const QRect at = node->rect();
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
            controls.append({name, at});
    } else if (role == QAccessible::StaticText && shown && !insideControl && !name.isEmpty()) {
        texts.append({name, at});
    }
    for (int i = 0; i < node->childCount(); ++i)
        readTwice(node->child(i), seen, controls, texts, insideControl || isControlRole(role), depth + 1);
}

QStringList controlsReadTwice(QQuickWindow& window)
{
    QHash<QString, int> seen;
    QList<ReadNode> controls;
    QList<ReadNode> texts;
    readTwice(QAccessible::queryAccessibleInterface(&window), seen, controls, texts, false, 0);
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
        for (const QString& control : controlsReadTwice(window))
            faults << page + QStringLiteral(": read twice: ") + control;
        faults.erase(std::remove_if(faults.begin(), faults.end(), isKnownWalkFault), faults.end());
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
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The track menu opened from the keyboard and closed with Escape: the
    // focus is back on its button, where the person left off.
    void escapeGivesTheFocusBackToTheMenusButton()
    {
        const std::unique_ptr<AppHarness> harness = m_pages.open(QSize(1440, 900), true);
        harness->router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(harness->find(QStringLiteral("all_tracks_list")), kWalkWait);
        QQuickItem* list = harness->find(QStringLiteral("all_tracks_list"));
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(list, QStringLiteral("track-menu-button")).isEmpty(),
                                 kWalkWait);
        QQuickItem* button = AppHarness::visibleItemsNamed(list, QStringLiteral("track-menu-button")).constFirst();
        button->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(button->hasActiveFocus(), kWalkWait);
        QTest::keyClick(&harness->window, Qt::Key_Space);
        QQuickItem* menu = button->parentItem();
        QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), kWalkWait);
        QTest::keyClick(&harness->window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!menu->property("opened").toBool(), kWalkWait);
        QTRY_VERIFY2_WITH_TIMEOUT(button->hasActiveFocus(),
                                  qPrintable(QStringLiteral("the focus is on %1")
                                                 .arg(harness->window.activeFocusItem()
                                                          ? describeStop(harness->window.activeFocusItem())
                                                          : QStringLiteral("nothing"))),
                                  kWalkWait);
    }
};


// One CTest test per window size, each within its time.
class KeyboardWalkWideTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageWalksByKeyboardOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("KeyboardWalkOnDisplayTest"),
                               {QStringLiteral("escapeGivesTheFocusBackToTheMenusButton"),
                                QStringLiteral("everyPageWalksByKeyboard:1440x900")},
                               true);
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
