// Every page of the route table in the running root view, signed in to the
// stand-in server on 127.0.0.1 with a track playing, at 1440x900 and
// 800x600, dark and light: what it shows passes the screen checks
// (contrast, glyphs, overlapping controls, controls and text cut off), and so
// do the narrow player's lyrics page, the track menu opened over the tracks
// list and the scrape comparison after choosing each candidate. The pages
// are drawn as on a desktop (Xvfb, OpenGL): offscreen, Qt Quick leaves out the shader effects
// that draw the buttons' fills, and the colours behind their text with them.
// A child process runs them on a display of the test's own.

#include "app/core/routing/routing_fixtures.h"
#include "core/artwork/artwork_cache_providers.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/routing/app_routes.h"
#include "core/routing/route_table.h"
#include "features/output_devices/presentation/cast_device_sheet.h"
#include "features/playback/application/player_controller.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "root_view_pages.h"
#include "support/desktop_session.h"
#include "support/app_harness.h"
#include "support/standin_client.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <algorithm>

using namespace velorune;
using testing::AppHarness;
using testing::awaitTask;

namespace {

constexpr int kScreenWait = 20000;
// Long enough for the server's answers and the artwork to arrive.
constexpr int kSettleWait = 1500;
// How long a fault may take to go (an image still decoding, a highlight
// fading in): only a fault that stays waits it out. Qt Quick may step its
// animations a frame at a time, and on a busy machine a 180 ms fade then
// takes seconds.
constexpr int kFaultWait = 10000;

// Faults known and not yet mended, each matched by the start of its line;
// a new fault fails the test. Remove a line with its fix.
const QStringList kKnownFaults{};

bool isKnownFault(const QString& fault)
{
    return std::any_of(kKnownFaults.cbegin(), kKnownFaults.cend(),
                       [&](const QString& known) { return fault.startsWith(known); });
}

// Whether the item shows: it and every item around it, in the window.
bool screensItemShown(const QQuickItem* item)
{
    return item && item->window() && item->isVisible();
}

// The popups a shown part of the window can open, found by themselves: every
// combo box's list, every menu, sheet and dialog declared in what shows (not
// a tooltip), closed now. One of a kind (the same part in every row) once.
QList<QObject*> screensClosedPopups(QQuickWindow& window, QSet<QString>& kinds)
{
    QList<QObject*> found;
    const auto consider = [&](QObject* popup) {
        if (!popup || found.contains(popup) || popup->inherits("QQuickToolTip") || popup->property("visible").toBool())
            return;
        const auto* parent = popup->property("parent").value<QQuickItem*>();
        const QObject* owner = popup->parent();
        if (!screensItemShown(parent) || (owner && owner->isWidgetType()))
            return;
        const QString kind = QString::fromLatin1(popup->metaObject()->className()) + QLatin1Char('/')
                             + popup->objectName() + QLatin1Char('/')
                             + QString::fromLatin1(owner ? owner->metaObject()->className() : "");
        if (kinds.contains(kind))
            return;
        kinds.insert(kind);
        found << popup;
    };
    // The items shown, each with what it declares beside its children.
    QList<QQuickItem*> pending{window.contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item->isVisible() || item->inherits("QQuickOverlay"))
            continue;
        if (item->inherits("QQuickComboBox") && item->isEnabled() && item->property("count").toInt() > 0)
            consider(item->property("popup").value<QObject*>());
        for (QObject* child : item->children()) {
            if (child->inherits("QQuickPopup") && !item->inherits("QQuickComboBox"))
                consider(child);
        }
        pending.append(item->childItems());
    }
    return found;
}

// A short name of a popup for a fault's line.
QString screensPopupName(const QObject* popup)
{
    const QObject* owner = popup->parent();
    const QString name = popup->objectName().isEmpty() && owner ? owner->objectName() : popup->objectName();
    return QString::fromLatin1(popup->metaObject()->className()) + QLatin1Char(' ') + name;
}

} // namespace

// Runs only on a desktop display, in the child process that ScreensTest
// starts, so CTest does not list it.
class ScreensOnDisplayTest : public QObject {
    Q_OBJECT

private:
    testing::RootViewPages m_pages;
    std::unique_ptr<AppHarness> m_harness;

    // The checks' faults on the shown screen, once it has settled (or the
    // last ones found when it does not).
    QStringList faultsShown()
    {
        if (!QTest::qWaitFor([&] { return !testing::RootViewPages::settling(m_harness->window); }, kSettleWait))
            qInfo("still settling");
        QStringList faults;
        const auto unknown = [&] {
            faults = testing::screenFaults(m_harness->window);
            faults.erase(std::remove_if(faults.begin(), faults.end(), isKnownFault), faults.end());
            return faults.isEmpty();
        };
        if (!QTest::qWaitFor(unknown, kFaultWait))
            qInfo("%s", qPrintable(faults.join(QLatin1Char('\n'))));
        return faults;
    }

    // Each popup the shown page can open, opened in turn over it: what it
    // shows passes the checks too (a combo box's list once read 1.29:1 in
    // the dark theme), and a combo box's list has the focus on an entry.
    // One of a kind per run.
    QStringList popupFaultsShown(QSet<QString>& kinds)
    {
        QStringList faults;
        for (QObject* popup : screensClosedPopups(m_harness->window, kinds)) {
            const QPointer<QObject> held(popup);
            QMetaObject::invokeMethod(popup, "open");
            if (!QTest::qWaitFor([&] { return !held || held->property("opened").toBool(); }, kScreenWait) || !held) {
                faults << screensPopupName(popup) + QStringLiteral(": never opened");
                continue;
            }
            // A combo box's list holds the focus on an entry, which a reader
            // hears (the style's list left it on the box).
            if (popup->parent() && popup->parent()->inherits("QQuickComboBox")) {
                const auto entryFocused = [&] {
                    QQuickItem* focused = m_harness->window.activeFocusItem();
                    QQuickItem* list = held ? held->property("contentItem").value<QQuickItem*>() : nullptr;
                    return focused && list && focused->inherits("QQuickAbstractButton") && list->isAncestorOf(focused);
                };
                if (!QTest::qWaitFor(entryFocused, kScreenWait))
                    faults << screensPopupName(popup) + QStringLiteral(": its list opened without the focus on an entry");
            }
            for (const QString& fault : faultsShown())
                faults << screensPopupName(popup) + QStringLiteral(": ") + fault;
            if (!held)
                continue;
            QMetaObject::invokeMethod(held, "close");
            if (!QTest::qWaitFor([&] { return !held || !held->property("visible").toBool(); }, kScreenWait))
                faults << screensPopupName(held) + QStringLiteral(": never closed");
        }
        return faults;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a desktop display");
        const QString problem = m_pages.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase()
    {
        m_harness.reset();
        m_pages.stop();
    }

    // A cover that arrives after its view has drawn its placeholder draws
    // (a rounded cover once went blank for good then: Discover's posters,
    // the album header, rows whose artwork came late).
    void coversDrawWhenTheyArriveLate_data()
    {
        QTest::addColumn<QByteArray>("view");
        QTest::newRow("track") << QByteArray("TrackArtwork { objectName: \"late-artwork\"; size: 108\n"
                                             "  placeholderInitial: \"A\"; serverBaseUrl: root.server; trackId: root.track }");
        QTest::newRow("folder") << QByteArray("FolderArtwork { objectName: \"late-artwork\"; width: 108; height: 108\n"
                                              "  url: root.track ? root.server + \"/api/v1/tracks/\" + root.track + \"/artwork\" : \"\" }");
    }

    void coversDrawWhenTheyArriveLate()
    {
        QFETCH(QByteArray, view);
        testing::AppHarnessOptions options;
        options.windowSize = QSize(300, 200);
        options.overrides = {dioProvider.overrideWithValue(testing::standinClientFor(m_pages.server(), QStringLiteral("listener"))),
                             artworkCacheUserProvider.overrideWithValue(std::optional<QString>(QStringLiteral("listener")))};
        AppHarness harness(std::move(options));
        QQuickItem* root = harness.loadQml("import QtQuick\nimport Velorune\n"
                                           "Rectangle { id: root; color: \"#202020\"\n"
                                           "  property string server: \"\"; property string track: \"\"\n"
                                           + view + " }");
        QVERIFY2(root, qPrintable(harness.error));
        QQuickItem* artwork = harness.find(QStringLiteral("late-artwork"));
        QVERIFY(artwork);
        // The placeholder is on screen before the track is known.
        QTRY_VERIFY_WITH_TIMEOUT(testing::blankPictures(harness.window, harness.window.grabWindow()).isEmpty(),
                                 kScreenWait);
        const QRgb placeholder = harness.window.grabWindow().pixel(54, 54);
        root->setProperty("server", m_pages.server().baseUrl());
        root->setProperty("track", QStringLiteral("t1"));
        QTRY_VERIFY_WITH_TIMEOUT(artwork->property("showsImage").toBool(), kScreenWait);
        QStringList faults;
        QTRY_VERIFY2_WITH_TIMEOUT((faults = testing::blankPictures(harness.window, harness.window.grabWindow())).isEmpty()
                                      && harness.window.grabWindow().pixel(54, 54) != placeholder,
                                  qPrintable(faults.join(QLatin1Char('\n'))), kScreenWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // The player's backdrop is drawn once into a layer; its picture, come
    // while the page was out of sight, shows once the page does. Beside it
    // the same backdrop, shown all along, tells what it must look like.
    void backdropShowsAPictureThatArrivedOutOfSight()
    {
        testing::AppHarnessOptions options;
        options.windowSize = QSize(600, 200);
        options.overrides = {dioProvider.overrideWithValue(testing::standinClientFor(m_pages.server(), QStringLiteral("listener"))),
                             artworkCacheUserProvider.overrideWithValue(std::optional<QString>(QStringLiteral("listener")))};
        AppHarness harness(std::move(options));
        QQuickItem* root = harness.loadQml(
            "import QtQuick\nimport Velorune\n"
            "Rectangle { id: root; color: \"#202020\"\n"
            "  property string url: \"\"; property bool shown: false\n"
            "  Item { objectName: \"out-of-sight\"; width: 300; height: 200; visible: root.shown\n"
            "    PlayerImmersiveBackdrop { objectName: \"late-backdrop\"; anchors.fill: parent\n"
            "      artworkUrl: root.url; identity: \"t1\" } }\n"
            "  PlayerImmersiveBackdrop { objectName: \"shown-backdrop\"; x: 300; width: 300; height: 200\n"
            "    artworkUrl: root.url; identity: \"t1\" } }");
        QVERIFY2(root, qPrintable(harness.error));
        QTRY_VERIFY_WITH_TIMEOUT(!harness.window.grabWindow().isNull(), kScreenWait);
        root->setProperty("url", m_pages.server().baseUrl() + QStringLiteral("/api/v1/tracks/t1/artwork"));
        QQuickItem* late = root->findChild<QQuickItem*>(QStringLiteral("late-backdrop"));
        QQuickItem* shown = root->findChild<QQuickItem*>(QStringLiteral("shown-backdrop"));
        QVERIFY(late && shown);
        QTRY_VERIFY_WITH_TIMEOUT(late->property("showsImage").toBool() && shown->property("showsImage").toBool(),
                                 kScreenWait);
        root->setProperty("shown", true);
        const auto differences = [&] {
            const QImage picture = harness.window.grabWindow();
            int differing = 0;
            for (int y = 10; y < 200; y += 20) {
                for (int x = 10; x < 300; x += 20) {
                    const QRgb late = picture.pixel(x, y);
                    const QRgb shown = picture.pixel(x + 300, y);
                    if (qAbs(qRed(late) - qRed(shown)) + qAbs(qGreen(late) - qGreen(shown))
                            + qAbs(qBlue(late) - qBlue(shown)) > 12)
                        ++differing;
                }
            }
            return differing;
        };
        QTRY_COMPARE_WITH_TIMEOUT(differences(), 0, kScreenWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void everyPageShowsWithoutFaults_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::newRow("1440x900 dark") << QSize(1440, 900) << true;
        QTest::newRow("800x600 dark") << QSize(800, 600) << true;
        QTest::newRow("1440x900 light") << QSize(1440, 900) << false;
        QTest::newRow("800x600 light") << QSize(800, 600) << false;
    }

    void everyPageShowsWithoutFaults()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        AppLocalizations::setCurrent(AppLanguage::english);
        m_harness = m_pages.open(size, dark);
        QStringList faults;
        QSet<QString> popupKinds;
        for (const auto& [name, location] : m_pages.pages()) {
            qInfo("%s", qPrintable(name));
            m_harness->router()->go(location);
            for (const QString& fault : faultsShown())
                faults << name + QStringLiteral(": ") + fault;
            for (const QString& fault : popupFaultsShown(popupKinds))
                faults << name + QStringLiteral(", popup ") + fault;
        }
        const QStringList only = qEnvironmentVariable("VELORUNE_SCREENS_ROUTES").split(QLatin1Char(','), Qt::SkipEmptyParts);

        // The narrow player's second page: its lyrics card with the way to
        // the lyrics page, which the pager's edge cuts whatever reaches past
        // the card.
        if (only.isEmpty() || only.contains(AppRouteNames::player)) {
            m_harness->router()->go(appRouteTable()->namedLocation(AppRouteNames::player, {}));
            QTRY_VERIFY_WITH_TIMEOUT(!m_harness->pageTransitionRunning(), kScreenWait);
            if (QQuickItem* layout = m_harness->find(QStringLiteral("mobile-player-layout"))) {
                QQuickItem* pager = m_harness->find(QStringLiteral("mobile-player-pager"));
                QVERIFY(pager);
                QTRY_VERIFY_WITH_TIMEOUT(pager->width() > 0, kScreenWait);
                QMetaObject::invokeMethod(layout, "settlePage", Q_ARG(QVariant, 1));
                QTRY_COMPARE_WITH_TIMEOUT(pager->property("contentX").toReal(), pager->width(), kScreenWait);
                for (const QString& fault : faultsShown())
                    faults << QStringLiteral("player's lyrics page: ") + fault;
                QMetaObject::invokeMethod(layout, "settlePage", Q_ARG(QVariant, 0));
            }
        }

        // The track menu over the list.
        m_harness->router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("all_tracks_list")), kScreenWait);
        QQuickItem* list = m_harness->find(QStringLiteral("all_tracks_list"));
        QTRY_VERIFY_WITH_TIMEOUT(!AppHarness::visibleItemsNamed(list, QStringLiteral("track-menu-button")).isEmpty(),
                                 kScreenWait);
        // The menu of a row in sight (the list builds rows beyond its edges too).
        QQuickItem* shownButton = nullptr;
        for (QQuickItem* button : AppHarness::visibleItemsNamed(list, QStringLiteral("track-menu-button"))) {
            const QRectF inList = list->mapRectFromItem(button, button->boundingRect());
            if (list->boundingRect().contains(inList)) {
                shownButton = button;
                break;
            }
        }
        QVERIFY(shownButton);
        m_harness->click(shownButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownButton->parentItem()->property("opened").toBool(), kScreenWait);
        for (const QString& fault : faultsShown())
            faults << QStringLiteral("track menu: ") + fault;
        QTest::keyClick(&m_harness->window, Qt::Key_Escape);
        // Gone, not only closing: a menu in its exit transition still takes
        // the pointer's hover and the keys, and gave the focus to an entry.
        const auto menuShown = [&] {
            const QObject* menu = shownButton->parentItem()->property("menu").value<QObject*>();
            return menu && menu->property("visible").toBool();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!menuShown(), kScreenWait);

        // The scrape comparison after choosing each candidate in turn (a
        // candidate chosen once stacked its rows, the arrow over a caption).
        if (only.isEmpty() || only.contains(QStringLiteral("scrape-candidates"))) {
            m_harness->router()->go(appRouteTable()->namedLocation(
                AppRouteNames::trackScrape, {{QStringLiteral("trackId"), m_pages.library().tracks.value(0).id}}));
            QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("scrape-candidate-2")), kScreenWait);
            for (const int index : {1, 2, 0}) {
                QQuickItem* candidate = m_harness->find(QStringLiteral("scrape-candidate-%1").arg(index));
                QVERIFY(candidate);
                // From the keyboard: in a small window the list runs below its edge.
                candidate->forceActiveFocus(Qt::TabFocusReason);
                QTRY_VERIFY_WITH_TIMEOUT(candidate->hasActiveFocus(), kScreenWait);
                QTest::keyClick(&m_harness->window, Qt::Key_Space);
                QTRY_VERIFY_WITH_TIMEOUT(candidate->property("checked").toBool(), kScreenWait);
                // One column: the comparison brought into sight.
                if (QQuickItem* column = m_harness->find(QStringLiteral("scrape-narrow"))) {
                    QQuickItem* first = AppHarness::findIn(column, QStringLiteral("scrape-field-0"), true);
                    QVERIFY(first);
                    QQuickTest::qWaitForPolish(&m_harness->window);
                    const QQuickItem* content = column->property("contentItem").value<QQuickItem*>();
                    const qreal top = first->mapToItem(content, QPointF()).y() - 16;
                    const qreal bottom = column->property("contentHeight").toReal() - column->height();
                    column->setProperty("contentY", std::max<qreal>(0, std::min(top, bottom)));
                }
                for (const QString& fault : faultsShown())
                    faults << QStringLiteral("scrape candidate %1: ").arg(index) + fault;
            }
        }

        // The output sheet over the player with its address field open (it
        // once opened below the sheet's edge).
        if (only.isEmpty() || only.contains(QStringLiteral("output-sheet"))) {
            m_harness->router()->go(appRouteTable()->namedLocation(AppRouteNames::player, {}));
            QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("player-cast-sheet-host")), kScreenWait);
            std::optional<QCoro::Task<void>> showing;
            showing.emplace(showCastDeviceSheet(m_harness->container.read(castDeviceSheetRequestsProvider),
                                                m_pages.library().tracks.value(0), m_pages.library().tracks.mid(0, 10), 0));
            QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("cast-manual-toggle")), kScreenWait);
            QTRY_VERIFY_WITH_TIMEOUT(!m_harness->pageTransitionRunning(), kScreenWait);
            // The sheet gives its close button the focus a turn after it
            // loads; the test's own focus comes after that.
            QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("cast-sheet-close"))->hasActiveFocus(), kScreenWait);
            // From the keyboard: the toggle lies at the list's end, below
            // the sheet's edge in a tall window's dialog.
            QQuickItem* toggle = m_harness->find(QStringLiteral("cast-manual-toggle"));
            toggle->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(toggle->hasActiveFocus(), kScreenWait);
            QTest::keyClick(&m_harness->window, Qt::Key_Space);
            QTRY_VERIFY_WITH_TIMEOUT(m_harness->find(QStringLiteral("cast-manual-field"))
                                         && m_harness->find(QStringLiteral("cast-manual-field"))->isVisible(),
                                     kScreenWait);
            m_harness->typeInto(m_harness->find(QStringLiteral("cast-manual-field")), QStringLiteral("127.0.0.1:1"));
            for (const QString& fault : faultsShown())
                faults << QStringLiteral("output sheet: ") + fault;
            QTest::keyClick(&m_harness->window, Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(!m_harness->find(QStringLiteral("cast-manual-field")), kScreenWait);
        }

        // Audiobook mode, a book open: the primary pages as audiobook pages
        // and the audiobook routes, reachable only there.
        if (only.isEmpty() || only.contains(QStringLiteral("audiobook-mode"))) {
            testing::RootViewPages::setAudiobookMode(*m_harness, true);
            QStringList locations;
            for (const QString& route : {AppRouteNames::tracks, AppRouteNames::discover, AppRouteNames::report,
                                         AppRouteNames::folders, AppRouteNames::plugins, AppRouteNames::audiobookPlayer,
                                         AppRouteNames::audiobookDownloadSearch})
                locations << appRouteTable()->namedLocation(route, {});
            locations << appRouteTable()->namedLocation(AppRouteNames::audiobookBook,
                                                        {{QStringLiteral("bookId"), QStringLiteral("ab-shared")}});
            for (const QString& location : locations) {
                qInfo("audiobook mode %s", qPrintable(location));
                m_harness->router()->go(location);
                for (const QString& fault : faultsShown())
                    faults << QStringLiteral("audiobook mode ") + location + QStringLiteral(": ") + fault;
                for (const QString& fault : popupFaultsShown(popupKinds))
                    faults << QStringLiteral("audiobook mode ") + location + QStringLiteral(", popup ") + fault;
            }
            testing::RootViewPages::setAudiobookMode(*m_harness, false);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_harness->guard);
    }
};


// One CTest test per window size, each well within its time.
class ScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageShowsWithoutFaultsOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("ScreensOnDisplayTest"),
                               {QStringLiteral("coversDrawWhenTheyArriveLate"),
                                QStringLiteral("backdropShowsAPictureThatArrivedOutOfSight"),
                                QStringLiteral("everyPageShowsWithoutFaults:1440x900 dark"),
                                QStringLiteral("everyPageShowsWithoutFaults:1440x900 light")},
                               false);
    }
};

class ScreensNarrowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageShowsWithoutFaultsOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("ScreensOnDisplayTest"),
                               {QStringLiteral("everyPageShowsWithoutFaults:800x600 dark"),
                                QStringLiteral("everyPageShowsWithoutFaults:800x600 light")},
                               false);
    }
};

#include "screens_test.moc"
VELORUNE_TEST_CLASS(ScreensTest)
VELORUNE_TEST_CLASS(ScreensNarrowTest)
static const velorune::testing::TestRegistration screensOnDisplayRegistration(
    "ScreensOnDisplayTest", [] { return std::unique_ptr<QObject>(new ScreensOnDisplayTest); });
