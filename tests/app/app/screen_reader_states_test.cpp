// What a screen reader is told of controls it was told wrong: a choice of
// one reads as a radio button that says whether it is made, a control that
// does nothing reads disabled, a popup reads by the name it shows or the
// control that opened it, and a control shown once for each of several
// things names the one it acts on. The window is read the way the desktop's
// accessibility bridge reads it (Qt's accessible interfaces, with Qt's
// accessibility on because a screen reader's bus is there): a child process
// on a desktop with an accessibility bus of the test's own.

#include "features/audiobooks/application/audiobook_mode.h"
#include "features/collections/application/collections_controller.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/accessibility_bridge.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/clock_wait.h"
#include "support/desktop_session.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

constexpr int kSrWait = 30000;

// A part of the window as a screen reader reads it.
struct SrPart {
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QAccessible::State state;
};

// Every shown part of the window, walked from the window down.
QList<SrPart> srParts(QQuickWindow& window)
{
    QList<SrPart> parts;
    QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(&window)};
    while (!pending.isEmpty()) {
        QAccessibleInterface* node = pending.takeFirst();
        if (!node || node->state().invisible)
            continue;
        parts.append({node->role(), node->text(QAccessible::Name), node->state()});
        for (int i = 0; i < node->childCount(); ++i)
            pending.append(node->child(i));
    }
    return parts;
}

// The shown part of this role and name, once the window shows it (an empty
// part, of no role, when it never does).
SrPart srFind(QQuickWindow& window, QAccessible::Role role, const QString& name)
{
    SrPart found;
    // Found or not: the caller reads an empty part as never shown.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (const SrPart& part : srParts(window)) {
                if (part.role == role && part.name == name) {
                    found = part;
                    return true;
                }
            }
            return false;
        },
        kSrWait));
    return found;
}

// The shown control named so (what a screen reader reads as a control of
// that name, not its text).
SrPart srControl(QQuickWindow& window, const QString& name)
{
    SrPart found;
    // Found or not: the caller reads an empty part as never shown.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (const SrPart& part : srParts(window)) {
                if (part.name == name && part.role != QAccessible::StaticText && part.role != QAccessible::Heading
                    && part.role != QAccessible::ToolTip) {
                    found = part;
                    return true;
                }
            }
            return false;
        },
        kSrWait));
    return found;
}

// The shown part of that name, whatever it reads as, once the window shows
// it (an empty part, of no role, when it never does).
SrPart srNamed(QQuickWindow& window, const QString& name)
{
    SrPart found;
    // Found or not: the caller reads an empty part as never shown.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (const SrPart& part : srParts(window)) {
                if (part.name == name && part.role != QAccessible::ToolTip) {
                    found = part;
                    return true;
                }
            }
            return false;
        },
        kSrWait));
    return found;
}

QString srDescribe(const SrPart& part)
{
    return QStringLiteral("role %1 \"%2\"%3%4%5")
        .arg(int(part.role))
        .arg(part.name, part.state.checkable ? QStringLiteral(" checkable") : QString(),
             part.state.checked ? QStringLiteral(" checked") : QString(),
             part.state.disabled ? QStringLiteral(" disabled") : QString());
}

// The shown item of this object name, read as a screen reader reads it.
QAccessibleInterface* srRead(AppHarness& app, const QString& objectName)
{
    QQuickItem* item = app.find(objectName);
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// A press from the keyboard, wherever the control lies in its page.
void srPress(AppHarness& app, const QString& objectName)
{
    QQuickItem* item = app.find(objectName);
    QVERIFY2(item, qPrintable(objectName));
    item->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(item->hasActiveFocus());
    QTest::keyClick(&app.window, Qt::Key_Space);
}

} // namespace

// Runs only on a desktop with an accessibility bus, in the child process
// that ScreenReaderStatesTest starts, so CTest does not list it.
class ScreenReaderStatesOnDesktopTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    std::unique_ptr<AppHarness> m_app;

    // The root view signed in as an administrator of a stand-in whose library
    // has two libraries and audiobooks; `audiobooks` opens it in that mode,
    // with the plug-ins page.
    bool signIn(bool audiobooks = false)
    {
        m_server = startLowPortStandin(standin::StandinOptions{.libraryTracks = 40, .audiobooks = true});
        m_server->addUser(QStringLiteral("root"), QStringLiteral("pw"), QStringLiteral("admin"));
        AppHarnessOptions options;
        options.windowSize = QSize(1400, 1000);
        if (audiobooks) {
            options.preferences.insert(PlayerPreferencesKeys::audiobookModeEnabled, true);
            options.preferences.insert(PlayerPreferencesKeys::playerMode, QStringLiteral("audiobook"));
            // The plug-ins page is shown behind its switch.
            options.preferences.insert(PlayerPreferencesKeys::musicDownloadSearchEnabled, true);
        }
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        m_app = std::make_unique<AppHarness>(std::move(options));
        return m_app->loadRoot()
               && signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("root"), QStringLiteral("pw"), kSrWait);
    }

    // A playlist of the server's first two tracks, in the app's collections.
    void seedPlaylist(const QString& id, const QString& name)
    {
        QVERIFY(m_server->seedPlaylist(QStringLiteral("root"), id, name,
                                       {m_server->tracks().at(0).id, m_server->tracks().at(1).id}));
        ProviderContainer& container = m_app->container;
        awaitTask(container.read(collectionsControllerProvider.future()));
        awaitTask(container.read(collectionsControllerProvider.notifier())->sync());
    }

    bool go(const QString& location)
    {
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == location && !m_app->pageTransitionRunning(); },
                               kSrWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        VELORUNE_REQUIRE_ACCESSIBILITY_BRIDGE();
        AppLocalizations::setCurrent(AppLanguage::english);
    }

    void cleanup()
    {
        m_app.reset();
        m_server.reset();
    }

    // The lyrics settings' choices of one, as the settings page opens with
    // the preferences' defaults.
    void choicesReadAsRadioButtonsSayingWhichIsMade_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("made");
        QTest::newRow("1 line") << "1 line" << true;
        QTest::newRow("3 lines") << "3 lines" << false;
        QTest::newRow("single line") << "Single line" << true;
        QTest::newRow("double line") << "Double line" << false;
        QTest::newRow("in-app alignment") << "In-app lyrics alignment: Center lyrics" << true;
        QTest::newRow("desktop alignment") << "Desktop lyrics alignment: Align lyrics left" << false;
        QTest::newRow("colour chosen") << "In-app lyrics base color: White" << true;
        QTest::newRow("another colour") << "In-app lyrics base color: Cyan" << false;
    }

    void choicesReadAsRadioButtonsSayingWhichIsMade()
    {
        QFETCH(QString, name);
        QFETCH(bool, made);
        AppHarness h;
        QVERIFY2(h.loadPage(QStringLiteral("ServerSettingsPage")), qPrintable(h.error));
        const SrPart choice = srControl(h.window, name);
        QCOMPARE(choice.role, QAccessible::RadioButton);
        QVERIFY2(choice.state.checkable, qPrintable(srDescribe(choice)));
        QCOMPARE(bool(choice.state.checked), made);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Another choice made: it reads made, the one before not.
    void aChoiceMadeReadsMade_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("before");
        QTest::newRow("lines") << "in-app-lyrics-line-count-2" << "2 lines" << "1 line";
        QTest::newRow("colour") << "in-app-lyrics-base-color-argb-preset-#FF80DEEA" << "In-app lyrics base color: Cyan"
                                << "In-app lyrics base color: White";
    }

    void aChoiceMadeReadsMade()
    {
        QFETCH(QString, control);
        QFETCH(QString, chosen);
        QFETCH(QString, before);
        AppHarness h;
        QVERIFY2(h.loadPage(QStringLiteral("ServerSettingsPage")), qPrintable(h.error));
        QVERIFY(srFind(h.window, QAccessible::RadioButton, before).state.checked);
        srPress(h, control);
        VELORUNE_WAIT_VERIFY2(srFind(h.window, QAccessible::RadioButton, chosen).state.checked, qPrintable(chosen), kSrWait);
        VELORUNE_WAIT_VERIFY2(!srFind(h.window, QAccessible::RadioButton, before).state.checked, qPrintable(before), kSrWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Greyed, a control reads disabled; usable, it does not.
    void aControlThatDoesNothingReadsDisabled_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("wordByWord");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("disabled");
        // This build names no release address: nothing to check.
        QTest::newRow("check for updates") << "AboutPage" << true << "Check for updates" << true;
        QTest::newRow("export") << "AboutPage" << true << "Export diagnostic log" << false;
        QTest::newRow("render mode, word-by-word off")
            << "ServerSettingsPage" << false << QString::fromUtf8("渐变变色") << true;
        QTest::newRow("render mode, word-by-word on")
            << "ServerSettingsPage" << true << QString::fromUtf8("渐变变色") << false;
    }

    void aControlThatDoesNothingReadsDisabled()
    {
        QFETCH(QString, page);
        QFETCH(bool, wordByWord);
        QFETCH(QString, name);
        QFETCH(bool, disabled);
        AppHarnessOptions options;
        options.preferences.insert(PlayerPreferencesKeys::wordByWordEnabled, wordByWord);
        AppHarness h(std::move(options));
        QVERIFY2(h.loadPage(page), qPrintable(h.error));
        const SrPart control = srControl(h.window, name);
        QVERIFY2(control.role != QAccessible::NoRole, qPrintable(name));
        QVERIFY2(bool(control.state.disabled) == disabled, qPrintable(srDescribe(control)));
    }

    // A popup reads by the title it shows, or as the control that opened
    // it; the choices of one in it read as radio buttons saying which one
    // is made.
    void popupsReadByTheirNames_data()
    {
        QTest::addColumn<QByteArray>("opener");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QStringList>("notMade");
        QTest::newRow("sleep timer") << QByteArray("SleepTimerButton {}") << "sleep-timer-button" << int(QAccessible::Dialog)
                                     << "Sleep timer" << QStringList{"Duration", "30 minutes"}
                                     << QStringList{"End time", "15 minutes", "Custom"};
        QTest::newRow("rate") << QByteArray("PlaybackRateButton { rates: [0.75, 1.0, 1.5]; rate: 1.0\n"
                                            "  rateLabels: [\"0.75x\", \"1.0x\", \"1.5x\"] }")
                              << "audiobook-rate-button" << int(QAccessible::PopupMenu)
                              << QString::fromUtf8("调整播放速度") << QStringList{"1.0x"} << QStringList{"0.75x", "1.5x"};
        QTest::newRow("sort") << QByteArray("TrackSortControl { field: \"artist\" }") << "all_tracks_sort"
                              << int(QAccessible::PopupMenu) << "Sort" << QStringList{"Artist", "Ascending"}
                              << QStringList{"Song title", "Album", "Date added", "Descending"};
        QTest::newRow("view style") << QByteArray("LibraryViewStyleButton { viewStyle: \"list\" }")
                                    << "library_view_style" << int(QAccessible::PopupMenu)
                                    << QString::fromUtf8("视图风格") << QStringList{QString::fromUtf8("列表")}
                                    << QStringList{QString::fromUtf8("详细"), QString::fromUtf8("图标")};
        QTest::newRow("grid size") << QByteArray("LibraryGridSizeButton { gridSize: 140 }") << "library_grid_size"
                                   << int(QAccessible::PopupMenu) << QString::fromUtf8("图标大小")
                                   << QStringList{QString::fromUtf8("中等图标")}
                                   << QStringList{QString::fromUtf8("小图标"), QString::fromUtf8("大图标")};
        QTest::newRow("row") << QByteArray("TrackActionMenu { trackId: \"t1\"; title: \"Tides\"; artist: \"Wren\"\n"
                                           "  album: \"Harbor\" }")
                             << "track-menu-button" << int(QAccessible::PopupMenu)
                             << QString::fromUtf8("More options: Tides \u00B7 Wren \u00B7 Harbor") << QStringList{}
                             << QStringList{};
    }

    void popupsReadByTheirNames()
    {
        QFETCH(QByteArray, opener);
        QFETCH(QString, button);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QStringList, made);
        QFETCH(QStringList, notMade);
        AppHarnessOptions options;
        options.windowSize = QSize(900, 900);
        AppHarness h(std::move(options));
        QVERIFY2(h.loadQml("import QtQuick\nimport Velorune\nItem {\n" + opener + "\n}\n"), qPrintable(h.error));
        h.click(h.find(button));
        QVERIFY2(srFind(h.window, QAccessible::Role(role), name).role == role, qPrintable(name));
        for (const QString& choice : made) {
            const SrPart part = srFind(h.window, QAccessible::RadioButton, choice);
            QVERIFY2(part.role == QAccessible::RadioButton && part.state.checked,
                     qPrintable(choice + QStringLiteral(": ") + srDescribe(part)));
        }
        for (const QString& choice : notMade) {
            const SrPart part = srFind(h.window, QAccessible::RadioButton, choice);
            QVERIFY2(part.role == QAccessible::RadioButton && part.state.checkable && !part.state.checked,
                     qPrintable(choice + QStringLiteral(": ") + srDescribe(part)));
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // A heading reads as one, so that a reader moves from heading to
    // heading: Qt 6.4 read a Label given the role as a plain text.
    void headingsReadAsHeadings_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("heading");
        QTest::newRow("downloads") << "OfflineDownloadsPage" << QString::fromUtf8("下载列表");
        QTest::newRow("settings section") << "ServerSettingsPage" << QString::fromUtf8("功能设置");
        QTest::newRow("lyrics settings") << "ServerSettingsPage" << "Lyrics settings";
    }

    void headingsReadAsHeadings()
    {
        QFETCH(QString, page);
        QFETCH(QString, heading);
        AppHarness h;
        QVERIFY2(h.loadPage(page), qPrintable(h.error));
        const SrPart part = srNamed(h.window, heading);
        QVERIFY2(part.role == QAccessible::Heading, qPrintable(srDescribe(part)));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The title over the track list reads as a heading (a Label read as a
    // plain text), with the list's content in the library.
    void theTrackListsTitleReadsAsAHeading()
    {
        QVERIFY(signIn());
        QVERIFY(go(QStringLiteral("/tracks")));
        const SrPart part = srNamed(m_app->window, QStringLiteral("All tracks"));
        QVERIFY2(part.role == QAccessible::Heading, qPrintable(srDescribe(part)));
    }

    // A search field's clear button says what it clears, as a reader hears
    // it beside the field: the tracks page's said "Delete".
    void aSearchFieldsClearSaysWhatItClears()
    {
        AppHarness h;
        QVERIFY2(h.loadPage(QStringLiteral("TracksPage")), qPrintable(h.error));
        QTRY_VERIFY_WITH_TIMEOUT(h.find(QStringLiteral("tracks_search")), kSrWait);
        h.typeInto(h.find(QStringLiteral("tracks_search")), QStringLiteral("cello"));
        QQuickItem* clear = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((clear = h.find(QStringLiteral("tracks_search_clear"))) && clear->isVisible(), kSrWait);
        QCOMPARE(AppHarness::accessibleName(clear), QStringLiteral("Clear search"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The library administration lists each library twice (its catalog and
    // its status): each expand button names its card, and says whether its
    // library is open. A playlist's remove button names its track.
    void aControlShownForEachThingNamesItsThing()
    {
        QVERIFY(signIn());
        seedPlaylist(QStringLiteral("mix"), QStringLiteral("Mix"));
        const standin::DemoTrack& track = m_server->tracks().at(1);
        QVERIFY(go(QStringLiteral("/management")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("library-expand"))
                                     && m_app->find(QStringLiteral("status-library-expand")),
                                 kSrWait);
        QAccessibleInterface* catalog = srRead(*m_app, QStringLiteral("library-expand"));
        QAccessibleInterface* status = srRead(*m_app, QStringLiteral("status-library-expand"));
        QVERIFY(catalog && status);
        QVERIFY2(catalog->text(QAccessible::Name).startsWith(QString::fromUtf8("曲库管理: ")),
                 qPrintable(catalog->text(QAccessible::Name)));
        QVERIFY2(status->text(QAccessible::Name).startsWith(QStringLiteral("Library status: ")),
                 qPrintable(status->text(QAccessible::Name)));
        for (QAccessibleInterface* expand : {catalog, status}) {
            QVERIFY(expand->state().checkable);
            QVERIFY(!expand->state().checked);
        }
        srPress(*m_app, QStringLiteral("library-expand"));
        VELORUNE_WAIT_VERIFY(srRead(*m_app, QStringLiteral("library-expand"))->state().checked, kSrWait);
        QVERIFY(srRead(*m_app, QStringLiteral("library-expand"))->state().checkable);
        srPress(*m_app, QStringLiteral("library-expand"));
        VELORUNE_WAIT_VERIFY(!srRead(*m_app, QStringLiteral("library-expand"))->state().checked, kSrWait);

        QVERIFY(go(QStringLiteral("/collections")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("playlist-card-mix")), kSrWait);
        QVERIFY(go(QStringLiteral("/collections/mix")));
        const QString remove = QStringLiteral("playlist-remove-") + track.id;
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(remove), kSrWait);
        QCOMPARE(srRead(*m_app, remove)->text(QAccessible::Name),
                 QStringLiteral("Remove from playlist: %1 \u00B7 %2 \u00B7 %3").arg(track.title, track.artist, track.album));
    }

    // Each audiobook plug-in's test button names its plug-in.
    void eachPluginTestNamesItsPlugin()
    {
        QVERIFY(signIn(true));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->container.read(audiobookModeAvailableProvider), kSrWait);
        m_app->router()->go(QStringLiteral("/plugins"));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("audiobook-plugin-test-1")), kSrWait);
        QStringList names;
        for (const char* button : {"audiobook-plugin-test-0", "audiobook-plugin-test-1"}) {
            const QString name = srRead(*m_app, QLatin1String(button))->text(QAccessible::Name);
            QVERIFY2(name.startsWith(QString::fromUtf8("测试连接: ")) && name.size() > 6, qPrintable(name));
            names << name;
        }
        QVERIFY2(names.first() != names.last(), qPrintable(names.join(QLatin1Char('|'))));
    }

    // The library pickers of the tracks page and the audiobook shelf read
    // their value, not their name alone, and tell the one chosen.
    void libraryPickersReadTheirValue_data()
    {
        QTest::addColumn<bool>("audiobooks");
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("tracks") << false << "library_picker" << QString::fromUtf8("当前曲库")
                                << QString::fromUtf8("全部曲库");
        QTest::newRow("audiobook shelf") << true << "audiobook-library" << QString::fromUtf8("当前书库")
                                         << QString::fromUtf8("全部有声书库");
    }

    void libraryPickersReadTheirValue()
    {
        QFETCH(bool, audiobooks);
        QFETCH(QString, picker);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QVERIFY(signIn(audiobooks));
        m_app->router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(picker) && m_app->find(picker)->property("count").toInt() > 1, kSrWait);
        QAccessibleInterface* read = srRead(*m_app, picker);
        QVERIFY(read);
        QCOMPARE(read->role(), QAccessible::ComboBox);
        QCOMPARE(read->text(QAccessible::Name), name);
        QCOMPARE(read->text(QAccessible::Value), value);
        QVERIFY(read->textInterface());
        QCOMPARE(read->textInterface()->text(0, -1), value);
        m_app->find(picker)->setProperty("currentIndex", 1);
        const QString chosen = m_app->find(picker)->property("displayText").toString();
        QVERIFY(chosen != value);
        QCOMPARE(srRead(*m_app, picker)->text(QAccessible::Value), chosen);
    }

    // A playlist opened while the server is out of reach, none of its tracks
    // stored: "Play playlist" is greyed, and read disabled.
    void playPlaylistOutOfReachReadsDisabled()
    {
        QVERIFY(signIn());
        seedPlaylist(QStringLiteral("trip"), QStringLiteral("Trip"));
        // Synchronised while the server answers; the playlist opened after.
        QVERIFY(go(QStringLiteral("/collections")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("playlist-card-trip")), kSrWait);
        m_server->stop();
        m_app->click(m_app->find(QStringLiteral("playlist-card-trip")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/collections/trip"), kSrWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("playlist-detail-server-notice")), kSrWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("playlist-detail-play"))->isEnabled(), kSrWait);
        QAccessibleInterface* play = srRead(*m_app, QStringLiteral("playlist-detail-play"));
        QCOMPARE(play->text(QAccessible::Name), QStringLiteral("Play playlist"));
        QVERIFY(play->state().disabled);
    }
};

class ScreenReaderStatesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statesReadAsAScreenReaderReadsThem()
    {
        runOnADesktop(QStringLiteral("ScreenReaderStatesOnDesktopTest"), {}, true);
    }
};

#include "screen_reader_states_test.moc"
VELORUNE_TEST_CLASS(ScreenReaderStatesTest)
static const velorune::testing::TestRegistration screenReaderStatesOnDesktopRegistration(
    "ScreenReaderStatesOnDesktopTest", [] { return std::unique_ptr<QObject>(new ScreenReaderStatesOnDesktopTest); });
