// Pages with a combo box left from the keyboard after its list was open, in
// the running root view against the stand-in on 127.0.0.1: the list opened
// by Space and closed by Escape, then Return on the page's back control. The
// page goes and the player goes on (leaving the import page so crashed it).
// With a screen reader's bus, as the player ran: a child process on a
// desktop of the test's own.

#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "standin-server/standin_server.h"
#include "support/accessibility_bus.h"
#include "support/app_harness.h"
#include "support/desktop_session.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QDBusConnection>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

constexpr int kPopupPagesWait = 15000;

// The first combo box the page shows, found as it is, whatever its name.
QQuickItem* firstShownCombo(QQuickItem* item)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->inherits("QQuickComboBox") && item->isEnabled())
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = firstShownCombo(child))
            return found;
    }
    return nullptr;
}

// The combo box's list: its popup, shown or not.
bool comboListShown(QQuickItem* combo)
{
    auto* popup = combo ? combo->property("popup").value<QObject*>() : nullptr;
    return popup && popup->property("visible").toBool();
}

} // namespace

class PopupPagesOnDesktopTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    std::unique_ptr<AppHarness> m_app;

    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr && !m_app->pageTransitionRunning(); },
                             kPopupPagesWait))
            return nullptr;
        return m_app->find(name);
    }

private Q_SLOTS:
    void init()
    {
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        AppHarnessOptions options;
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        options.windowSize = QSize(1280, 900);
        m_app = std::make_unique<AppHarness>(std::move(options));
        // A screen reader listens: Qt's bridge then tells it of every change.
        const QString listening =
            connectScreenReader(QDBusConnection::sessionBus(), QStringLiteral("popup-pages-reader"), kPopupPagesWait);
        QVERIFY2(listening.isEmpty(), qPrintable(listening));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kPopupPagesWait));
        m_app->router()->go(QStringLiteral("/plugins"));
        QVERIFY(waitFor(QStringLiteral("plugin-center-page")));
    }

    void cleanup()
    {
        m_app.reset();
        m_server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("popup-pages-reader"));
    }

    // Pages over the plug-in centre whose combo box the stand-in fills.
    void leavingAfterTheComboListWasOpen_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("page");
        QTest::newRow("playlist import") << QStringLiteral("/plugins/playlists/import")
                                         << QStringLiteral("playlist-import-page");
        QTest::newRow("duplicates") << QStringLiteral("/plugins/deduplicate") << QStringLiteral("deduplication-page");
        QTest::newRow("music download") << QStringLiteral("/plugins/downloads")
                                        << QStringLiteral("music-download-page");
    }

    void leavingAfterTheComboListWasOpen()
    {
        QFETCH(QString, location);
        QFETCH(QString, page);
        QQuickWindow& window = m_app->window;
        m_app->router()->push(location);
        QQuickItem* shown = waitFor(page);
        QVERIFY(shown);
        QQuickItem* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = firstShownCombo(shown)) != nullptr, kPopupPagesWait);
        const QPointer<QQuickItem> left = shown;
        box->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(comboListShown(box), kPopupPagesWait);
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!comboListShown(box), kPopupPagesWait);
        QTest::keyClick(&window, Qt::Key_Escape);
        QQuickItem* back = waitFor(QStringLiteral("app-bar-back-button"));
        QVERIFY(back);
        back->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/plugins"), kPopupPagesWait);
        // The page left is deleted once its transition has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!left, kPopupPagesWait);
        QVERIFY(waitFor(QStringLiteral("plugin-center-page")));
        // The window goes on answering keys.
        QTest::keyClick(&window, Qt::Key_Tab);
        QVERIFY(window.activeFocusItem());
    }
};

class PopupPagesRootViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void leavingAfterTheComboListWasOpen()
    {
        runOnADesktop(QStringLiteral("PopupPagesOnDesktopTest"), {}, true);
    }
};

#include "popup_pages_root_view_test.moc"
VELORUNE_TEST_CLASS(PopupPagesRootViewTest)
static const velorune::testing::TestRegistration popupPagesOnDesktopRegistration(
    "PopupPagesOnDesktopTest", [] { return std::unique_ptr<QObject>(new PopupPagesOnDesktopTest); });
