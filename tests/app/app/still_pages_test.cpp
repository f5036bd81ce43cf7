// Every page of the route table, and audiobook mode's pages, shown and left
// alone on a desktop with its accessibility bus, the bridge on as for a
// screen reader's user: once the page has settled the window draws no frame.
// A page that keeps drawing costs a core for as long as it shows: an
// animation running out of sight, a binding that changes what it shows every
// frame. A child process shows the pages on a desktop of the test's own, with
// a listener registered for the bridge's events as a screen reader is; there
// a user also signs in through the login page, and the pages change one for
// another as a user goes through them.

#include "core/routing/app_routes.h"
#include "core/routing/route_table.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "root_view_pages.h"
#include "support/accessibility_bus.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/desktop_session.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QTest>

#include <atomic>

using namespace velorune;
using testing::AppHarness;
using testing::awaitTask;

namespace {

constexpr int kStillWait = 20000;
// A page has settled once it drew nothing this long; it must then stay so
// for the stretch after. A page that draws again in each of a few stretches
// keeps moving by itself; one late answer or picture on a busy machine
// draws once and settles again.
constexpr int kStillSettled = 1000;
constexpr int kStillStretch = 2000;
constexpr int kStillStretches = 3;
// How long a page may take to settle (answers, artwork, transitions).
constexpr int kStillSettleLimit = 15000;

} // namespace

// A screen reader on the desktop's accessibility bus, on a connection of its
// own, registered for the events a reader reads (the bridge sends them only
// while somebody has asked); it counts what it hears.
class ScreenReaderListener : public QObject {
    Q_OBJECT

public:
    ~ScreenReaderListener() override { QDBusConnection::disconnectFromBus(connectionName()); }

    // What went wrong, empty on success.
    QString start()
    {
        if (const QString problem =
                testing::connectScreenReader(QDBusConnection::sessionBus(), connectionName(), kStillWait);
            !problem.isEmpty())
            return problem;
        if (!QDBusConnection(connectionName())
                 .connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                          QStringLiteral("StateChanged"), this, SLOT(hear(QDBusMessage))))
            return QStringLiteral("cannot hear the bridge's events");
        return {};
    }

    int heard() const { return m_heard; }
    // The state changes heard of this kind ("enabled", "sensitive", ...),
    // of the object at `path` or of any.
    int heardOf(const QString& state, const QString& path = {}) const
    {
        return m_states.value(path.isEmpty() ? state : path + QLatin1Char(' ') + state);
    }
    void forget()
    {
        m_heard = 0;
        m_states.clear();
    }

    // Where Qt's bridge places an object on the bus.
    static QString pathOf(QObject* object)
    {
        return QStringLiteral("/org/a11y/atspi/accessible/%1")
            .arg(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(object)));
    }

public Q_SLOTS:
    void hear(const QDBusMessage& message)
    {
        ++m_heard;
        if (message.arguments().isEmpty())
            return;
        const QString state = message.arguments().constFirst().toString();
        ++m_states[state];
        ++m_states[message.path() + QLatin1Char(' ') + state];
    }

private:
    QString connectionName() const { return QStringLiteral("screen-reader-%1").arg(quintptr(this)); }

    int m_heard = 0;
    QHash<QString, int> m_states;
};

// Runs only on a desktop with an accessibility bus, in the child process that
// StillPagesTest starts, so CTest does not list it.
class StillPagesOnDisplayTest : public QObject {
    Q_OBJECT

private:
    testing::RootViewPages m_pages;
    std::atomic<int> m_frames{0};
    // The window a reader listens to while pages change, kept from row to row.
    std::unique_ptr<AppHarness> m_readerHarness;
    std::unique_ptr<ScreenReaderListener> m_reader;

    // Tells the reader a change of the window's own and waits until it has
    // heard it: what the bridge sent before it has been heard then (one
    // connection delivers in order).
    bool toldAndHeard(AppHarness& harness)
    {
        const QString window = ScreenReaderListener::pathOf(&harness.window);
        const int before = m_reader->heardOf(QStringLiteral("enabled"), window);
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(&harness.window, changed);
        QAccessible::updateAccessibility(&event);
        return QTest::qWaitFor([&] { return m_reader->heardOf(QStringLiteral("enabled"), window) > before; },
                               kStillWait);
    }

    // Shows the location and waits until it has settled; then what it drew
    // over a stretch left alone, as a fault.
    QStringList stillFaults(AppHarness& harness, const QString& name, const QString& location)
    {
        harness.router()->go(location);
        const auto quiet = [&] {
            const int frames = m_frames;
            return !QTest::qWaitFor([&] { return m_frames != frames; }, kStillSettled);
        };
        QStringList drawn;
        for (int stretch = 0; stretch < kStillStretches; ++stretch) {
            if (!QTest::qWaitFor(
                    [&] { return !harness.pageTransitionRunning() && !testing::RootViewPages::settling(harness.window) && quiet(); },
                    kStillSettleLimit))
                return {name + QStringLiteral(": never settled: still drawing after %1 ms").arg(kStillSettleLimit)};
            const int frames = m_frames;
            QTest::qWait(kStillStretch);
            if (m_frames == frames)
                return {};
            drawn << QString::number(m_frames - frames);
        }
        return {name + QStringLiteral(": drew %1 frames in stretches of %2 ms after settling, left alone")
                           .arg(drawn.join(QStringLiteral(", ")))
                           .arg(kStillStretch)};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a desktop display with its accessibility bus");
        // The bridge comes on once it has found the bus.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), kStillWait);
        const QString problem = m_pages.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase()
    {
        m_reader.reset();
        m_readerHarness.reset();
        m_pages.stop();
    }

    // Signing in through the login page with a screen reader listening from
    // the start: each typed text reaches the field it was typed into.
    void signingInWithAScreenReaderListening()
    {
        ScreenReaderListener reader;
        const QString listening = reader.start();
        QVERIFY2(listening.isEmpty(), qPrintable(listening));
        QVERIFY(m_pages.server().addUser(QStringLiteral("reader"), QStringLiteral("reader pass")));
        testing::AppHarnessOptions options;
        options.windowSize = QSize(1440, 900);
        AppHarness harness(std::move(options));
        QVERIFY2(harness.loadRoot(), qPrintable(harness.error));
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("auth-submit-button")), kStillWait);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(m_pages.server().port());
        QVERIFY(harness.signInThroughLoginPage(address, QStringLiteral("reader"), QStringLiteral("reader pass")));
    }

    // A page left is deleted while the bridge tells a screen reader what
    // changes: leaving the playlists for a playlist's page crashed so.
    void pagesChangeWithAScreenReaderListening()
    {
        const std::unique_ptr<AppHarness> harness = m_pages.open(QSize(1440, 900), true);
        ScreenReaderListener reader;
        const QString listening = reader.start();
        QVERIFY2(listening.isEmpty(), qPrintable(listening));
        const QString playlists = appRouteTable()->namedLocation(AppRouteNames::collections, {});
        const QString playlist = appRouteTable()->namedLocation(
            AppRouteNames::playlistDetail, {{QStringLiteral("playlistId"), m_pages.playlistId()}});
        const auto shown = [&](const QString& location) {
            return QTest::qWaitFor(
                [&] {
                    return harness->location() == location && !harness->pageTransitionRunning()
                        && !testing::RootViewPages::settling(harness->window);
                },
                kStillSettleLimit);
        };
        for (const QString& location :
             {playlists, playlist, playlists, playlist, appRouteTable()->namedLocation(AppRouteNames::tracks, {}),
              playlist, appRouteTable()->namedLocation(AppRouteNames::discover, {}), playlists}) {
            harness->router()->go(location);
            QVERIFY2(shown(location), qPrintable(location));
            // The bridge sends to the reader by the time a page is left.
            QVERIFY2(QTest::qWaitFor([&] { return reader.heard() > 0; }, kStillWait), "the reader heard nothing");
        }
        // Into a playlist and back, as its list's row and the back button go.
        harness->router()->push(playlist);
        QVERIFY2(shown(playlist), qPrintable(playlist));
        QVERIFY(harness->router()->pop());
        QVERIFY2(shown(playlists), qPrintable(playlists));
    }

    // A page change tells a screen reader what changed for it: a control
    // that turned disabled or enabled by itself, not every part of the pages
    // shown and hidden (each an "enabled" and a "sensitive" change: over a
    // thousand for one page change). Return on a row busy with what it
    // started leaves the focus on it meanwhile.
    void aPageChangeTellsOnlyWhatChanged_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("most");
        const auto at = [](const QString& route) { return appRouteTable()->namedLocation(route, {}); };
        // A correct change tells a handful; each bound has room for many more.
        QTest::newRow("about to settings") << at(AppRouteNames::about) << QString()
                                           << QStringLiteral("go:") + at(AppRouteNames::settings) << 60;
        QTest::newRow("settings to discover") << at(AppRouteNames::settings) << QString()
                                              << QStringLiteral("go:") + at(AppRouteNames::discover) << 60;
        QTest::newRow("albums opened") << at(AppRouteNames::tracks) << QString()
                                       << QStringLiteral("go:") + at(AppRouteNames::albums) << 60;
        QTest::newRow("player closed") << at(AppRouteNames::tracks) << at(AppRouteNames::player)
                                       << QStringLiteral("escape") << 60;
        QTest::newRow("diagnostic log exported") << at(AppRouteNames::about) << QString()
                                                 << QStringLiteral("return:about-export-diagnostic-log") << 8;
    }

    void aPageChangeTellsOnlyWhatChanged()
    {
        QFETCH(QString, from);
        QFETCH(QString, over);
        QFETCH(QString, step);
        QFETCH(int, most);
        if (!m_readerHarness) {
            m_readerHarness = m_pages.open(QSize(1440, 900), true);
            m_reader = std::make_unique<ScreenReaderListener>();
            const QString listening = m_reader->start();
            QVERIFY2(listening.isEmpty(), qPrintable(listening));
            // Shortcuts act only in the active window.
            m_readerHarness->window.requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(&m_readerHarness->window));
        }
        AppHarness& harness = *m_readerHarness;
        const auto shown = [&](const QString& location) {
            return QTest::qWaitFor(
                [&] {
                    return harness.location() == location && !harness.pageTransitionRunning()
                        && !testing::RootViewPages::settling(harness.window);
                },
                kStillSettleLimit);
        };
        harness.router()->go(from);
        QVERIFY2(shown(from), qPrintable(from));
        if (!over.isEmpty()) {
            harness.router()->push(over);
            QVERIFY2(shown(over), qPrintable(over));
        }
        // What the bridge sent for the page shown has been heard.
        QVERIFY(toldAndHeard(harness));
        m_reader->forget();
        QStringList focusTrail;
        QQuickItem* row = nullptr;
        if (step.startsWith(QLatin1String("go:"))) {
            const QString to = step.mid(3);
            harness.router()->go(to);
            QVERIFY2(shown(to), qPrintable(to));
        } else if (step == QLatin1String("escape")) {
            QTest::keyClick(&harness.window, Qt::Key_Escape);
            QVERIFY2(shown(from), qPrintable(harness.location()));
        } else {
            row = harness.find(step.section(QLatin1Char(':'), 1));
            QQuickItem* messages = harness.find(QStringLiteral("about-messages"));
            QVERIFY(row && messages);
            row->forceActiveFocus(Qt::TabFocusReason);
            const QMetaObject::Connection trail =
                connect(&harness.window, &QQuickWindow::activeFocusItemChanged, this, [&] {
                    focusTrail << (harness.window.activeFocusItem() ? harness.window.activeFocusItem()->objectName()
                                                                    : QStringLiteral("nothing"));
                });
            QTest::keyClick(&harness.window, Qt::Key_Return);
            const bool ended = QTest::qWaitFor([&] { return messages->property("shown").toBool() && !row->property("busy").toBool(); },
                                               kStillWait);
            disconnect(trail);
            QVERIFY2(ended, "the export did not end");
        }
        QVERIFY(toldAndHeard(harness));
        const QString window = ScreenReaderListener::pathOf(&harness.window);
        int told = 0;
        for (const QString& state : {QStringLiteral("enabled"), QStringLiteral("sensitive")})
            told += m_reader->heardOf(state) - m_reader->heardOf(state, window);
        qInfo("%s: %d enabled and sensitive changes, %d state changes in all", QTest::currentDataTag(), told,
              m_reader->heard() - 2);
        QVERIFY2(told <= most, qPrintable(QStringLiteral("%1 enabled and sensitive changes heard").arg(told)));
        QVERIFY2(focusTrail.isEmpty(), qPrintable(QStringLiteral("the focus left the row: ") + focusTrail.join(QStringLiteral(", "))));
    }

    void everyPageLeftAloneStaysStill()
    {
        const std::unique_ptr<AppHarness> harness = m_pages.open(QSize(1440, 900), true);
        ScreenReaderListener reader;
        const QString listening = reader.start();
        QVERIFY2(listening.isEmpty(), qPrintable(listening));
        ProviderContainer& container = harness->container;
        connect(&harness->window, &QQuickWindow::frameSwapped, this, [this] { ++m_frames; }, Qt::DirectConnection);
        // Nothing moves on by itself: the track paused, the download that
        // runs on stopped.
        awaitTask(container.read(playerControllerProvider.notifier())->pause());
        const std::shared_ptr<OfflineDownloadsController> downloads = container.read(offlineDownloadsProvider.notifier());
        // A queued download can only be paused once it runs.
        const auto running = [&] {
            QStringList moving;
            const AsyncValue<OfflineDownloadsState> stored = container.read(offlineDownloadsProvider);
            for (const OfflineDownloadTask& task : stored.value() ? stored.value()->tasks : QList<OfflineDownloadTask>()) {
                if (task.status() == OfflineDownloadStatus::downloading || task.status() == OfflineDownloadStatus::queued)
                    moving << task.trackId();
            }
            return moving;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QString& trackId : running())
                    awaitTask(downloads->pause(trackId));
                return running().isEmpty();
            },
            kStillWait));

        QStringList faults;
        for (const auto& [name, location] : m_pages.pages()) {
            qInfo("%s", qPrintable(name));
            const QStringList found = stillFaults(*harness, name, location);
            for (const QString& fault : found)
                qInfo("%s", qPrintable(fault));
            faults << found;
        }
        // Audiobook mode with a book open, paused: its pages in place of the
        // primary pages, and the audiobook routes, reachable only there.
        awaitTask(container.read(playerPreferencesProvider.notifier())->setAudiobookModeEnabled(true));
        awaitTask(togglePlayerMode(container));
        const AudiobookDetail book = awaitTask(container.read(audiobookApiProvider)->book(QStringLiteral("ab-shared")));
        awaitTask(container.read(audiobookPlayerProvider.notifier())->open(book, 1, 4500, false));
        QList<std::pair<QString, QString>> books;
        for (const QString& route : {AppRouteNames::tracks, AppRouteNames::discover, AppRouteNames::report,
                                     AppRouteNames::folders, AppRouteNames::plugins, AppRouteNames::audiobookPlayer,
                                     AppRouteNames::audiobookDownloadSearch})
            books.append({QStringLiteral("audiobook mode ") + route, appRouteTable()->namedLocation(route, {})});
        books.append({QStringLiteral("audiobook mode book"),
                      appRouteTable()->namedLocation(AppRouteNames::audiobookBook,
                                                     {{QStringLiteral("bookId"), QStringLiteral("ab-shared")}})});
        for (const auto& [name, location] : books) {
            qInfo("%s", qPrintable(name));
            faults << stillFaults(*harness, name, location);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

class StillPagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPageLeftAloneStaysStillOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("StillPagesOnDisplayTest"), {QStringLiteral("everyPageLeftAloneStaysStill")},
                               true);
    }
};

class PageChangesWithAScreenReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pagesChangeOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("StillPagesOnDisplayTest"),
                               {QStringLiteral("signingInWithAScreenReaderListening"),
                                QStringLiteral("pagesChangeWithAScreenReaderListening")},
                               true);
    }
};

// What a screen reader hears as pages change, counted on a desktop with a
// listener registered.
class PageChangeEventsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aPageChangeTellsOnlyWhatChangedOnADesktop()
    {
        testing::runOnADesktop(QStringLiteral("StillPagesOnDisplayTest"),
                               {QStringLiteral("aPageChangeTellsOnlyWhatChanged")}, true);
    }
};

#include "still_pages_test.moc"
VELORUNE_TEST_CLASS(StillPagesTest)
VELORUNE_TEST_CLASS(PageChangesWithAScreenReaderTest)
VELORUNE_TEST_CLASS(PageChangeEventsTest)
static const velorune::testing::TestRegistration stillPagesOnDisplayRegistration(
    "StillPagesOnDisplayTest", [] { return std::unique_ptr<QObject>(new StillPagesOnDisplayTest); });
