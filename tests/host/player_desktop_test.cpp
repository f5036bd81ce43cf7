// The real player program on a real X server (Xvfb), with the stand-in
// server, a session bus of the test's own and a tray host played by the test:
// the tray menu is clicked the way a panel clicks it (a dbusmenu "clicked"
// event), and the title bar's buttons with real pointer clicks through the
// X test extension.

#include "support/private_session_bus.h"
#include "support/test_registry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <algorithm>
#include <optional>

namespace {

QString binDir()
{
    return qEnvironmentVariable("VELORUNE_BIN_DIR");
}

// The panel's side of the status notifier protocol: items register here,
// and a host is said to be present, so the player's tray icon goes on the bus.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service) { m_items.append(service); }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

// A client of the X server of its own: pointer clicks through the X test
// extension, and the requests windows send the window manager (through the
// root window) as it would receive them. Xlib is loaded at run time: only
// the libraries are installed, not their headers.
class XSession {
public:
    struct Request {
        unsigned long window = 0;
        QString type;
        QList<long> data;
    };

    explicit XSession(const QByteArray& display)
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW);
        m_xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!m_x11 || !m_xtst)
            return;
        const auto x11 = [this](const char* name) { return dlsym(m_x11, name); };
        open = reinterpret_cast<void* (*)(const char*)>(x11("XOpenDisplay"));
        closeDisplay = reinterpret_cast<int (*)(void*)>(x11("XCloseDisplay"));
        sync = reinterpret_cast<int (*)(void*, int)>(x11("XSync"));
        rootOf = reinterpret_cast<unsigned long (*)(void*)>(x11("XDefaultRootWindow"));
        selectInput = reinterpret_cast<int (*)(void*, unsigned long, long)>(x11("XSelectInput"));
        pending = reinterpret_cast<int (*)(void*)>(x11("XPending"));
        nextEvent = reinterpret_cast<int (*)(void*, void*)>(x11("XNextEvent"));
        atomName = reinterpret_cast<char* (*)(void*, unsigned long)>(x11("XGetAtomName"));
        freeX = reinterpret_cast<int (*)(void*)>(x11("XFree"));
        motion = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(m_xtst, "XTestFakeMotionEvent"));
        button = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(m_xtst, "XTestFakeButtonEvent"));
        if (!open || !closeDisplay || !sync || !rootOf || !selectInput || !pending || !nextEvent || !atomName
            || !freeX || !motion || !button)
            return;
        m_display = open(display.constData());
        // Substructure notification, not redirection: the test sees what
        // windows ask of a window manager without becoming one.
        if (m_display) {
            constexpr long kStructureNotifyMask = 1L << 17;
            constexpr long kSubstructureNotifyMask = 1L << 19;
            selectInput(m_display, rootOf(m_display), kStructureNotifyMask | kSubstructureNotifyMask);
            sync(m_display, 0);
        }
    }
    ~XSession()
    {
        if (m_display)
            closeDisplay(m_display);
        if (m_xtst)
            dlclose(m_xtst);
        if (m_x11)
            dlclose(m_x11);
    }
    bool ready() const { return m_display != nullptr; }

    void click(int x, int y)
    {
        motion(m_display, 0, x, y, 0);
        button(m_display, 1, 1, 0);
        button(m_display, 1, 0, 0);
        sync(m_display, 0);
    }

    // Every request a window sent to the window manager so far.
    const QList<Request>& requests()
    {
        constexpr int kClientMessage = 33;
        // Xlib's XClientMessageEvent inside its 24-long XEvent.
        struct ClientMessage {
            int type;
            unsigned long serial;
            int sendEvent;
            void* display;
            unsigned long window;
            unsigned long messageType;
            int format;
            long data[5];
        };
        union Event {
            int type;
            ClientMessage client;
            long pad[24];
        };
        while (pending(m_display) > 0) {
            Event event{};
            nextEvent(m_display, &event);
            if (event.type != kClientMessage)
                continue;
            Request request;
            request.window = event.client.window;
            request.type = nameOf(event.client.messageType);
            for (long value : event.client.data)
                request.data.append(value);
            m_requests.append(request);
        }
        return m_requests;
    }

    QString nameOf(unsigned long atom)
    {
        if (atom == 0)
            return QString();
        char* name = atomName(m_display, atom);
        const QString text = name ? QString::fromLatin1(name) : QString();
        if (name)
            freeX(name);
        return text;
    }

private:
    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    QList<Request> m_requests;
    void* (*open)(const char*) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    int (*sync)(void*, int) = nullptr;
    unsigned long (*rootOf)(void*) = nullptr;
    int (*selectInput)(void*, unsigned long, long) = nullptr;
    int (*pending)(void*) = nullptr;
    int (*nextEvent)(void*, void*) = nullptr;
    char* (*atomName)(void*, unsigned long) = nullptr;
    int (*freeX)(void*) = nullptr;
    int (*motion)(void*, int, int, int, unsigned long) = nullptr;
    int (*button)(void*, unsigned, int, unsigned long) = nullptr;
};

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct MenuItem {
    int id = -1;
    QString label;
};

} // namespace

class PlayerDesktopTest : public QObject {
    Q_OBJECT

    velorune::testing::PrivateSessionBus m_bus;
    QProcess m_xvfb;
    QProcess m_standin;
    QProcess m_player;
    QByteArray m_log;
    QByteArray m_display;
    QTemporaryDir m_home;
    std::unique_ptr<StatusNotifierWatcher> m_watcher;
    std::optional<QDBusConnection> m_connection;

    QList<MenuItem> trayMenu()
    {
        const QStringList items = m_watcher->items();
        if (items.isEmpty())
            return {};
        // A registered item is "<bus name>" or "<bus name>/<path>".
        const QString service = items.constLast().section(QLatin1Char('/'), 0, 0);
        const QString layout = run(QStringLiteral("gdbus"),
                                   {QStringLiteral("call"), QStringLiteral("--address"), m_bus.address(),
                                    QStringLiteral("--dest"), service, QStringLiteral("--object-path"),
                                    QStringLiteral("/MenuBar"), QStringLiteral("--method"),
                                    QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("--"), QStringLiteral("0"),
                                    QStringLiteral("-1"), QStringLiteral("[]")});
        QList<MenuItem> found;
        static const QRegularExpression item(QStringLiteral("\\((\\d+), \\{[^}]*'label': <'([^']*)'>"));
        for (auto match = item.globalMatch(layout); match.hasNext();) {
            const auto next = match.next();
            found.append({next.captured(1).toInt(), next.captured(2)});
        }
        return found;
    }

    bool menuHas(const QString& label)
    {
        const QList<MenuItem> menu = trayMenu();
        return std::any_of(menu.begin(), menu.end(), [&](const MenuItem& item) { return item.label == label; });
    }

    // Clicks the tray menu's entry as a panel does.
    bool clickMenu(const QString& label)
    {
        for (const MenuItem& item : trayMenu()) {
            if (item.label != label)
                continue;
            const QString service = m_watcher->items().constLast().section(QLatin1Char('/'), 0, 0);
            run(QStringLiteral("gdbus"),
                              {QStringLiteral("call"), QStringLiteral("--address"), m_bus.address(),
                               QStringLiteral("--dest"), service, QStringLiteral("--object-path"),
                               QStringLiteral("/MenuBar"), QStringLiteral("--method"),
                               QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("--"), QString::number(item.id),
                               QStringLiteral("clicked"), QStringLiteral("<0>"), QStringLiteral("0")});
            return true;
        }
        return false;
    }

    // The main window's frame on the screen: "x y width height mapped".
    std::optional<QRect> mainWindowRect(bool* mapped = nullptr, unsigned long* id = nullptr)
    {
        const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-display"), QString::fromLatin1(m_display),
                                                              QStringLiteral("-root"), QStringLiteral("-tree")});
        // The main window is the one of the program's class; Qt keeps a 1x1
        // helper window of the same title.
        static const QRegularExpression line(
            QStringLiteral("(0x[0-9a-f]+) \"Velorune\": \\(\"player\".*?(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)"));
        const auto match = line.match(tree);
        if (!match.hasMatch())
            return std::nullopt;
        if (id)
            *id = match.captured(1).toULong(nullptr, 16);
        if (mapped) {
            const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-display"), QString::fromLatin1(m_display),
                                                                  QStringLiteral("-id"), match.captured(1)});
            *mapped = info.contains(QStringLiteral("IsViewable"));
        }
        return QRect(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    }

    bool overlayShown()
    {
        const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-display"), QString::fromLatin1(m_display),
                                                              QStringLiteral("-root"), QStringLiteral("-tree")});
        static const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"Velorune Lyrics\""));
        const auto match = line.match(tree);
        if (!match.hasMatch())
            return false;
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-display"), QString::fromLatin1(m_display),
                                                              QStringLiteral("-id"), match.captured(1)});
        return info.contains(QStringLiteral("IsViewable"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty()
            || !velorune::testing::PrivateSessionBus::daemonInstalled())
            QSKIP("needs Xvfb, xwininfo, gdbus and dbus-daemon (scripts/setup installs them)");
        QVERIFY(QFile::exists(binDir() + QStringLiteral("/player")));
        QVERIFY(QFile::exists(binDir() + QStringLiteral("/standin-server")));

        const QString problem = m_bus.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        m_connection = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("tray-host"));
        QVERIFY(m_connection->isConnected());
        m_watcher = std::make_unique<StatusNotifierWatcher>();
        QVERIFY(m_connection->registerObject(QStringLiteral("/StatusNotifierWatcher"), m_watcher.get(),
                                             QDBusConnection::ExportAllContents));
        QVERIFY(m_connection->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

        m_xvfb.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        QVERIFY(m_xvfb.waitForStarted(10000));
        QByteArray number;
        while (!number.contains('\n') && m_xvfb.waitForReadyRead(10000))
            number += m_xvfb.readAllStandardOutput();
        QVERIFY2(number.contains('\n'), "Xvfb did not report its display");
        m_display = ':' + number.trimmed();

        m_standin.start(binDir() + QStringLiteral("/standin-server"),
                        {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                         QStringLiteral("0"), QStringLiteral("--demo")});
        QVERIFY(m_standin.waitForStarted(10000));
        QByteArray banner;
        while (!banner.contains('\n') && m_standin.waitForReadyRead(10000))
            banner += m_standin.readAllStandardOutput();
        const auto url = QRegularExpression(QStringLiteral("at (http://127\\.0\\.0\\.1:\\d+)"))
                             .match(QString::fromUtf8(banner));
        QVERIFY2(url.hasMatch(), banner.constData());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("XAUTHORITY"));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        env.insert(QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), url.captured(1));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.host.info=true"));
        QDir().mkpath(m_home.filePath(QStringLiteral("run")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_player.setProcessEnvironment(env);
        connect(&m_player, &QProcess::readyReadStandardError, this,
                [this] { m_log += m_player.readAllStandardError(); });
        m_player.start(binDir() + QStringLiteral("/player"), {});
        QVERIFY(m_player.waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(m_log.contains("first frame ready; showing the main window"), m_log.constData(),
                                  30000);
    }

    void cleanupTestCase()
    {
        for (QProcess* process : {&m_player, &m_standin, &m_xvfb}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000))
                    process->kill();
            }
        }
    }

    // The tray's entry switches the desktop lyrics on and off through the
    // application, and the host's labels follow what the application says.
    void theTrayTogglesTheDesktopLyrics()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(menuHas(QStringLiteral("开启桌面歌词")), m_log.constData(), 20000);
        QVERIFY(clickMenu(QStringLiteral("开启桌面歌词")));
        QTRY_VERIFY2_WITH_TIMEOUT(menuHas(QStringLiteral("关闭桌面歌词")), m_log.constData(), 20000);
        // Nothing is playing: the overlay has no line to show.
        QVERIFY(!overlayShown());

        QVERIFY(clickMenu(QStringLiteral("锁定桌面歌词")));
        QTRY_VERIFY2_WITH_TIMEOUT(menuHas(QStringLiteral("解锁桌面歌词")), m_log.constData(), 20000);
        QVERIFY(clickMenu(QStringLiteral("解锁桌面歌词")));
        QTRY_VERIFY2_WITH_TIMEOUT(menuHas(QStringLiteral("锁定桌面歌词")), m_log.constData(), 20000);

        QVERIFY(clickMenu(QStringLiteral("关闭桌面歌词")));
        QTRY_VERIFY2_WITH_TIMEOUT(menuHas(QStringLiteral("开启桌面歌词")), m_log.constData(), 20000);
    }

    // Pointer clicks on the title bar's buttons, where the application drew
    // them: minimise and maximise reach the window manager as the requests it
    // acts on (this X server runs none, so the test reads them), and close
    // puts the window into the tray.
    void theTitleBarsButtonsWorkTheRealWindow()
    {
        XSession x(m_display);
        if (!x.ready())
            QSKIP("needs libX11 and libXtst (scripts/setup installs them)");
        bool mapped = false;
        unsigned long window = 0;
        std::optional<QRect> frame;
        QTRY_VERIFY_WITH_TIMEOUT((frame = mainWindowRect(&mapped, &window)) && mapped, 20000);
        const int y = frame->top() + 18;
        const int close = frame->right() - 22;
        const auto asked = [&](const QString& type, long first, const QString& state) {
            for (const XSession::Request& request : x.requests()) {
                if (request.window == window && request.type == type && request.data.value(0) == first
                    && (state.isEmpty() || x.nameOf(request.data.value(1)) == state
                        || x.nameOf(request.data.value(2)) == state))
                    return true;
            }
            return false;
        };

        const auto seen = [&] {
            QStringList lines;
            for (const XSession::Request& request : x.requests()) {
                QStringList data;
                for (long value : request.data)
                    data.append(QString::number(value));
                lines.append(QStringLiteral("%1 %2 %3").arg(request.window, 0, 16).arg(request.type, data.join(u',')));
            }
            return QStringLiteral("window %1; requests: ").arg(window, 0, 16) + lines.join(QStringLiteral("; "));
        };

        x.click(close - 92, y);
        // Iconic state (3), the ICCCM request to minimise.
        QTRY_VERIFY2_WITH_TIMEOUT(asked(QStringLiteral("WM_CHANGE_STATE"), 3, QString()), qPrintable(seen()), 20000);

        x.click(close - 56, y);
        QTRY_VERIFY2_WITH_TIMEOUT(asked(QStringLiteral("_NET_WM_STATE"), 1, QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")),
                                  qPrintable(seen()), 20000);
        // Again, far enough from the first click not to be its double click:
        // back from maximised (the state removed).
        x.click(close - 36, y);
        QTRY_VERIFY2_WITH_TIMEOUT(asked(QStringLiteral("_NET_WM_STATE"), 0, QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")),
                                  qPrintable(seen()), 20000);

        x.click(close, y);
        const auto hidden = [this] {
            bool shown = true;
            return mainWindowRect(&shown).has_value() && !shown;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(hidden(), m_log.constData(), 20000);
        QCOMPARE(m_player.state(), QProcess::Running);
    }
};

#include "player_desktop_test.moc"
VELORUNE_TEST_CLASS(PlayerDesktopTest)
