// What a screen reader finds on every page: each control it can press, pick
// or type into has a name. The pages are read the way the desktop's
// accessibility bridge reads a window (Qt's accessible interfaces), which
// takes a desktop with an accessibility bus: a child process runs the pages
// on one of the test's own. Server text is never read as markup.

#include "features/tracks/data/libraries_api.h"
#include "support/accessibility_bridge.h"
#include "support/app_harness.h"
#include "support/desktop_session.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using velorune::testing::AppHarness;
using velorune::testing::DesktopSession;

namespace {

QString unnamedReport(const QStringList& unnamed)
{
    return QStringLiteral("controls without a name:\n  ") + unnamed.join(QStringLiteral("\n  "));
}

// The child's failures with their messages, without the rest of its log.
QString failuresIn(const QByteArray& output)
{
    QStringList kept;
    bool inFailure = false;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("FAIL!") || line.startsWith("Totals"))
            inFailure = true;
        else if (!line.startsWith("  ") && !line.startsWith("   Loc"))
            inFailure = false;
        if (inFailure)
            kept << QString::fromUtf8(line);
    }
    return kept.join(QLatin1Char('\n'));
}

// A QML document of the test's own, loaded as a file of the app's module.
QQuickItem* loadDocument(AppHarness& h, QTemporaryDir& dir, const QByteArray& qml)
{
    const QString path = dir.filePath(QStringLiteral("Probe.qml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.write(qml);
    file.close();
    return h.load(QUrl::fromLocalFile(path), {});
}

} // namespace

// Runs only on a desktop with an accessibility bus, in the child process that
// AccessibilityTest starts, so CTest does not list it.
class AccessibilityBridgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VELORUNE_REQUIRE_ACCESSIBILITY_BRIDGE();
    }

    // Every page the app ships, as it first appears.
    void everyPageNamesItsControls_data()
    {
        QTest::addColumn<QString>("page");
        QDirIterator it(QStringLiteral(":/Velorune"), {QStringLiteral("*Page.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList pages;
        while (it.hasNext())
            pages << QFileInfo(it.next()).completeBaseName();
        // The frame that loads a route's page, not a page of its own.
        pages.removeAll(QStringLiteral("RoutePage"));
        pages.sort();
        for (const QString& page : pages)
            QTest::newRow(qPrintable(page)) << page;
    }

    void everyPageNamesItsControls()
    {
        QFETCH(QString, page);
        AppHarness h;
        // The parameters a route to the page carries.
        const QVariantMap parameters{{QStringLiteral("albumName"), QStringLiteral("Tides")},
                                     {QStringLiteral("artistName"), QStringLiteral("Wren")},
                                     {QStringLiteral("trackId"), QStringLiteral("t1")}};
        const QVariantMap route{{QStringLiteral("page"), page},
                                {QStringLiteral("location"), QString()},
                                {QStringLiteral("pathParameters"), parameters},
                                {QStringLiteral("queryParameters"), QVariantMap()}};
        QVERIFY2(h.loadPage(page, {{QStringLiteral("route"), route}}), qPrintable(h.error));
        const QStringList unnamed = h.unnamedControls();
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamedReport(unnamed)));
    }

    // The check itself: an icon button without a tooltip or name, a text
    // field without a label, and a password field named only by itself (the
    // bridge blanks that name) are found; a password field in a group named
    // after its label, a button named by its text and a picture are not.
    void unnamedControlsAreFound()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        AppHarness h;
        QVERIFY2(loadDocument(h, dir,
                              "import QtQuick\nimport QtQuick.Controls\nimport Velorune\n"
                              "Column {\n"
                              "    ToolButton { objectName: \"bare-icon\"; icon.source: Theme.icon(\"settings\") }\n"
                              "    TextField { objectName: \"bare-field\" }\n"
                              "    TextField { objectName: \"bare-password\"; echoMode: TextInput.Password\n"
                              "                Accessible.name: \"Password\" }\n"
                              "    TextField { Accessible.name: \"Named field\"; ToolButton { objectName: \"inner-icon\" } }\n"
                              "    Item {\n"
                              "        width: 200; height: 40\n"
                              "        Accessible.role: Accessible.Grouping; Accessible.name: \"Password\"\n"
                              "        TextField { echoMode: TextInput.Password; Accessible.name: \"Password\" }\n"
                              "    }\n"
                              "    Button { text: \"Named\" }\n"
                              "    AppIcon { name: \"settings\" }\n"
                              "}\n"),
                 qPrintable(h.error));
        const QStringList unnamed = h.unnamedControls();
        QCOMPARE(unnamed.size(), 4);
        for (const char* name : {"bare-icon", "bare-field", "bare-password", "inner-icon"}) {
            QVERIFY2(unnamed.filter(QLatin1String(name)).size() == 1, qPrintable(unnamed.join(QLatin1Char('\n'))));
        }
    }

    // The audiobook player's rate and skip buttons show a small "x" and "s"
    // through markup: a screen reader reads the button's words, never the
    // label's markup.
    void styledLabelsReadAsWords()
    {
        AppHarness h;
        QQuickItem* root = h.loadQml("import QtQuick\nimport Velorune\n"
                                     "Row {\n"
                                     "    PlaybackRateButton { rate: 1.5; rateText: \"1.5\" }\n"
                                     "    SkipSettingsButton { active: true; label: \"跳 30/15\"; name: \"跳 30s/15s\" }\n"
                                     "}\n");
        QVERIFY2(root, qPrintable(h.error));
        QStringList names;
        QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(root->window())};
        while (!pending.isEmpty()) {
            QAccessibleInterface* node = pending.takeFirst();
            if (!node)
                continue;
            names << node->text(QAccessible::Name);
            for (int i = 0; i < node->childCount(); ++i)
                pending << node->child(i);
        }
        QVERIFY2(names.contains(QStringLiteral("播放速度 1.5 倍")), qPrintable(names.join(QLatin1Char('|'))));
        QVERIFY2(names.contains(QStringLiteral("跳 30s/15s")), qPrintable(names.join(QLatin1Char('|'))));
        for (const QString& name : std::as_const(names))
            QVERIFY2(!name.contains(QLatin1Char('<')), qPrintable(name));
    }

    // The whole window as it starts: the sign-in page inside the root view.
    void theStartingWindowNamesItsControls()
    {
        AppHarness h;
        QVERIFY2(h.loadRoot(), qPrintable(h.error));
        QTRY_VERIFY_WITH_TIMEOUT(h.find(QStringLiteral("login-page")) != nullptr, 10000);
        const QStringList unnamed = h.unnamedControls();
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamedReport(unnamed)));
        // The bridge gives the password field no name of its own; the group
        // around it carries the field's label.
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(h.find(QStringLiteral("auth-password-field")));
        QVERIFY(field && field->state().passwordEdit);
        QCOMPARE(field->text(QAccessible::Name), QString());
        QAccessibleInterface* group = field->parent();
        QVERIFY(group);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QVERIFY(!group->text(QAccessible::Name).isEmpty());
    }
};

class AccessibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The pages on a desktop with an accessibility bus of the test's own.
    void aScreenReaderFindsANameForEveryControl()
    {
        if (!DesktopSession::displayInstalled() || DesktopSession::accessibilityLauncher().isEmpty()
            || !velorune::testing::PrivateSessionBus::daemonInstalled())
            QSKIP("needs Xvfb, dbus-daemon and at-spi2-core (scripts/setup installs them)");
        DesktopSession desktop;
        for (const QString& problem : {desktop.startDisplay(), desktop.startBus(), desktop.startAccessibility()})
            QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QProcess child;
        child.setProcessEnvironment(desktop.environment());
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("AccessibilityBridgeTest")});
        QVERIFY(child.waitForStarted(10000));
        const bool finished = child.waitForFinished(600000);
        const QByteArray output = child.readAll();
        QVERIFY2(finished, output.constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(failuresIn(output)));
        QVERIFY2(!output.contains("SKIP"), output.constData());
        QVERIFY2(output.contains("PASS   : AccessibilityBridgeTest::theStartingWindowNamesItsControls()"),
                 output.constData());
    }

    // A library named with markup reads as its text in the library picker
    // and its menu, never as markup.
    void serverTextIsNeverReadAsMarkup()
    {
        const QString name = QStringLiteral("<b>Jazz</b> & <i>Blues</i>");
        velorune::LibrarySummary library;
        library.id = QStringLiteral("7");
        library.name = name;
        library.trackCount = 3;
        library.kind = QStringLiteral("music");
        velorune::testing::AppHarnessOptions options;
        options.overrides.push_back(velorune::librariesProvider.overrideWithValue({library}));
        AppHarness h(std::move(options));
        QVERIFY2(h.loadPage(QStringLiteral("TracksPage")), qPrintable(h.error));
        QTRY_VERIFY_WITH_TIMEOUT(h.find(QStringLiteral("library_picker")), 10000);
        h.click(h.find(QStringLiteral("library_picker")));
        QTRY_VERIFY_WITH_TIMEOUT(h.find(QStringLiteral("library_picker"))->property("popup").value<QObject*>()
                                     && h.find(QStringLiteral("library_picker"))
                                            ->property("popup")
                                            .value<QObject*>()
                                            ->property("opened")
                                            .toBool(),
                                 10000);
        const QStringList markup = h.markupShowing({QStringLiteral("<b>Jazz</b>")});
        QVERIFY2(markup.isEmpty(), qPrintable(markup.join(QLatin1Char('\n'))));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The check itself: a label that renders a server's markup is found.
    void markupIsFound()
    {
        AppHarness h;
        QVERIFY2(h.loadQml("import QtQuick\nimport QtQuick.Controls\n"
                           "Column {\n"
                           "    Label { objectName: \"rich\"; text: \"<b>Jazz</b>\" }\n"
                           "    Label { text: \"<b>Jazz</b>\"; textFormat: Text.PlainText }\n"
                           "    Label { text: \"&lt;b&gt;Jazz&lt;/b&gt;\"; textFormat: Text.StyledText }\n"
                           "}\n"),
                 qPrintable(h.error));
        const QStringList markup = h.markupShowing({QStringLiteral("<b>Jazz</b>")});
        QCOMPARE(markup.size(), 1);
        QVERIFY(markup.constFirst().contains(QLatin1String("rich")));
    }
};

#include "accessibility_test.moc"
VELORUNE_TEST_CLASS(AccessibilityTest)
static const velorune::testing::TestRegistration accessibilityBridgeRegistration(
    "AccessibilityBridgeTest", [] { return std::unique_ptr<QObject>(new AccessibilityBridgeTest); });
