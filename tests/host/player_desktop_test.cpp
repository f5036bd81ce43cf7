// The real player program on a real X server (Xvfb), with the stand-in
// server, a session bus of the test's own and a tray host played by the test:
// the tray menu is clicked the way a panel clicks it (a dbusmenu "clicked"
// event), and the title bar's buttons with real pointer clicks through the
// X test extension. The program starts signed in: a Secret Service of its
// own runs on the test's bus, and the test signs in to the stand-in through
// the application's own stores, over the files and keyring the program then
// reads.

#include "core/platform/storage/json_file_shared_preferences.h"
#include "core/platform/storage/keychain_secure_storage.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/auth/data/auth_session_store.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/clock_wait.h"
#include "support/desktop_session.h"
#include "support/private_session_bus.h"
#include "support/test_registry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <algorithm>
#include <optional>

namespace {

// The tray's menu and the X tree are read by a process on each try: these
// waits go by the clock, a bound against a hang that a slow start stays
// well within.
constexpr int kWait = 60000;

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
        getImage = reinterpret_cast<Image* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int)>(
            x11("XGetImage"));
        // A window that went away between finding and reading it is an X
        // error, which by default ends the process: read it as nothing.
        if (const auto setErrorHandler = reinterpret_cast<void* (*)(int (*)(void*, void*))>(x11("XSetErrorHandler")))
            setErrorHandler([](void*, void*) { return 0; });
        m_xext = dlopen("libXext.so.6", RTLD_NOW);
        if (m_xext)
            shapeRectangles = reinterpret_cast<void* (*)(void*, unsigned long, int, int*, int*)>(
                dlsym(m_xext, "XShapeGetRectangles"));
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
        if (m_xext)
            dlclose(m_xext);
        if (m_x11)
            dlclose(m_x11);
    }
    bool ready() const { return m_display != nullptr; }
    bool canReadShapesAndPixels() const { return shapeRectangles && getImage; }

    // The rectangles of the window's input shape: where pointer events reach
    // it (none: they pass through to what lies below).
    std::optional<int> inputRectangles(unsigned long window)
    {
        constexpr int kShapeInput = 2;
        int count = -1;
        int ordering = 0;
        void* rectangles = shapeRectangles(m_display, window, kShapeInput, &count, &ordering);
        if (rectangles)
            freeX(rectangles);
        if (count < 0)
            return std::nullopt;
        return count;
    }

    // How many different colours the window's pixels hold (0 when they
    // cannot be read).
    int colours(unsigned long window, int width, int height, size_t* picture = nullptr)
    {
        constexpr int kZPixmap = 2;
        Image* image = getImage(m_display, window, 0, 0, unsigned(width), unsigned(height), ~0UL, kZPixmap);
        if (!image)
            return 0;
        QSet<quint32> seen;
        if (image->bitsPerPixel == 32) {
            for (int y = 0; y < image->height; ++y) {
                const auto* row = reinterpret_cast<const quint32*>(image->data + qsizetype(y) * image->bytesPerLine);
                for (int x = 0; x < image->width; ++x)
                    seen.insert(row[x]);
                if (picture)
                    *picture = qHashBits(row, size_t(image->width) * sizeof(quint32), *picture);
            }
        }
        image->destroy(image);
        return int(seen.size());
    }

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
    // Xlib's XImage, as far as it is read here.
    struct Image {
        int width, height, xoffset, format;
        char* data;
        int byteOrder, bitmapUnit, bitmapBitOrder, bitmapPad, depth, bytesPerLine, bitsPerPixel;
        unsigned long redMask, greenMask, blueMask;
        void* extension;
        void* (*create)();
        int (*destroy)(Image*);
    };

    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_xext = nullptr;
    Image* (*getImage)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    void* (*shapeRectangles)(void*, unsigned long, int, int*, int*) = nullptr;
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

    velorune::testing::DesktopSession m_desktop;
    velorune::testing::PrivateSessionBus& m_bus = m_desktop.bus();
    bool m_accessible = false;
    QProcess m_keyring;
    QProcess m_sound;
    QProcess m_standin;
    QString m_serverUrl;
    bool m_signedIn = false;
    QProcess m_player;
    QByteArray m_log;
    QByteArray m_display;
    QTemporaryDir m_home;
    QProcessEnvironment m_playerEnvironment;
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

    // The overlay's window id and size, once it exists.
    std::optional<std::pair<QString, QSize>> overlayWindow()
    {
        const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-display"), QString::fromLatin1(m_display),
                                                              QStringLiteral("-root"), QStringLiteral("-tree")});
        static const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"Velorune Lyrics\".*?(\\d+)x(\\d+)\\+"));
        const auto match = line.match(tree);
        if (!match.hasMatch())
            return std::nullopt;
        return std::pair{match.captured(1), QSize(match.captured(2).toInt(), match.captured(3).toInt())};
    }

    // The player's environment on the test's desktop, its files under `home`.
    QProcessEnvironment playerEnvironment(const QString& home) const
    {
        QProcessEnvironment env = m_desktop.environment();
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        env.insert(QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), m_serverUrl);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.host.info=true"));
        return env;
    }

    // What a screen reader finds in the program `pid` once `expected` shows:
    // its showing controls and those without a name (JSON of screen_reader.py).
    QJsonObject readScreen(qint64 pid, const QStringList& expected)
    {
        QStringList arguments{QFINDTESTDATA("screen_reader.py"), QString::number(pid)};
        for (const QString& name : expected)
            arguments << QStringLiteral("--expect") << name;
        QProcess reader;
        reader.setProcessEnvironment(m_desktop.environment());
        reader.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (!reader.waitForFinished(90000))
            return {{QStringLiteral("error"), QStringLiteral("the screen reader did not finish")}};
        const QByteArray out = reader.readAllStandardOutput();
        const QJsonObject found = QJsonDocument::fromJson(out).object();
        if (found.isEmpty())
            return {{QStringLiteral("error"), QString::fromUtf8(out + reader.readAllStandardError())}};
        return found;
    }

    // A Secret Service of the test's own on its bus, its login keyring
    // unlocked with a password of this run, so the program keeps its
    // secrets there as on a desktop.
    QString startKeyring(const QString& program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        m_keyring.setProcessEnvironment(env);
        m_keyring.start(program, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                  QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(10000))
            return QStringLiteral("gnome-keyring-daemon did not start");
        // An empty password leaves no login keyring to store in.
        m_keyring.write(QByteArray::number(QRandomGenerator::global()->generate64(), 16));
        m_keyring.closeWriteChannel();
        const auto defaultCollection = [this] {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
            call << QStringLiteral("default");
            const QDBusReply<QDBusObjectPath> reply = m_connection->call(call, QDBus::Block, 2000);
            return reply.isValid() && reply.value().path() != QStringLiteral("/");
        };
        QDeadlineTimer deadline(20000);
        while (!defaultCollection()) {
            if (deadline.hasExpired() || m_keyring.state() == QProcess::NotRunning)
                return QStringLiteral("the keyring did not come up: ")
                    + QString::fromUtf8(m_keyring.readAllStandardError());
            m_keyring.waitForReadyRead(100);
        }
        return {};
    }

    // The stand-in on a port below 32768: the server configuration keeps no
    // higher loopback port. Empty on success.
    QString startStandin()
    {
        QString last;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString port = QString::number(20000 + QRandomGenerator::global()->bounded(12000));
            m_standin.start(binDir() + QStringLiteral("/standin-server"),
                            {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), port,
                             QStringLiteral("--demo")});
            if (!m_standin.waitForStarted(10000))
                return QStringLiteral("the stand-in did not start");
            QByteArray banner;
            while (!banner.contains('\n') && m_standin.waitForReadyRead(10000))
                banner += m_standin.readAllStandardOutput();
            const auto url = QRegularExpression(QStringLiteral("at (http://127\\.0\\.0\\.1:\\d+)"))
                                 .match(QString::fromUtf8(banner));
            if (url.hasMatch()) {
                m_serverUrl = url.captured(1);
                return {};
            }
            last = QString::fromUtf8(banner + m_standin.readAllStandardError());
            m_standin.kill();
            m_standin.waitForFinished(10000);
        }
        return QStringLiteral("the stand-in found no free port: ") + last;
    }

    // Signs in to the stand-in as its demo user through the application's
    // own controller and stores, over the preferences file the program reads
    // and the keyring; then leaves a playback point on the server, as another
    // device would, so the program starts with a queue of tracks with lyrics.
    QString signIn()
    {
        using namespace velorune;
        const QString preferencesPath = m_home.filePath(QStringLiteral("data/Velorune/shared_preferences.json"));
        QDir().mkpath(QFileInfo(preferencesPath).path());
        QString token;
        {
            testing::AppHarnessOptions options;
            options.overrides = {
                overrideWithValue(sharedPreferencesProvider,
                                  std::shared_ptr<SharedPreferences>(JsonFileSharedPreferences::open(preferencesPath))),
                overrideWithValue(secureStorageProvider,
                                  std::shared_ptr<SecureStorage>(std::make_shared<KeychainSecureStorage>())),
            };
            testing::AppHarness harness(std::move(options));
            try {
                auto configuring = harness.auth()->configureServerAddresses(m_serverUrl, std::nullopt);
                testing::awaitTask(configuring);
                auto signingIn = harness.auth()->login(QStringLiteral("demo"), QStringLiteral("demo"));
                testing::awaitTask(signingIn);
                auto reading = harness.container.read(authSessionStoreProvider)->read();
                const std::optional<AuthSession> session = testing::awaitTask(reading);
                if (!session)
                    return QStringLiteral("no session was stored");
                if (harness.container.read(secureStorageProvider)->keepsSecretsInMemoryOnly())
                    return QStringLiteral("the session's token did not reach the keyring");
                token = session->token;
            } catch (const std::exception& error) {
                return QStringLiteral("signing in failed: ") + QString::fromUtf8(error.what());
            }
        }

        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(m_serverUrl + QStringLiteral("/api/v1/me/playback-progress")));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject point{
            {QStringLiteral("track_id"), QStringLiteral("t1")},
            {QStringLiteral("position_ms"), 0},
            {QStringLiteral("queue_track_ids"),
             QJsonArray{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3"), QStringLiteral("t5")}},
            {QStringLiteral("current_index"), 0},
        };
        std::unique_ptr<QNetworkReply> reply(network.put(request, QJsonDocument(point).toJson()));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(10000))
            return QStringLiteral("the stand-in did not answer the playback point");
        if (reply->error() != QNetworkReply::NoError)
            return QStringLiteral("the playback point was refused: ") + reply->errorString();
        return {};
    }

    // A property of the program's media player object on the bus, as the
    // desktop's media controls read it.
    QVariant mediaPlayerProperty(const QString& name)
    {
        const QStringList services = m_connection->interface()->registeredServiceNames().value();
        for (const QString& service : services) {
            if (!service.startsWith(QStringLiteral("org.mpris.MediaPlayer2.")))
                continue;
            QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("Get"));
            call << QStringLiteral("org.mpris.MediaPlayer2.Player") << name;
            const QDBusReply<QDBusVariant> reply = m_connection->call(call, QDBus::Block, 2000);
            if (reply.isValid())
                return reply.value().variant();
        }
        return {};
    }

    // Calls a method of the program's media player object, as the desktop's
    // media controls do.
    void callMediaPlayer(const QString& method)
    {
        const QStringList services = m_connection->interface()->registeredServiceNames().value();
        for (const QString& service : services) {
            if (!service.startsWith(QStringLiteral("org.mpris.MediaPlayer2.")))
                continue;
            const QDBusMessage call = QDBusMessage::createMethodCall(
                service, QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.mpris.MediaPlayer2.Player"),
                method);
            m_connection->call(call, QDBus::Block, 2000);
        }
    }

    QString playingTitle()
    {
        const QVariant metadata = mediaPlayerProperty(QStringLiteral("Metadata"));
        return qdbus_cast<QVariantMap>(metadata).value(QStringLiteral("xesam:title")).toString();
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
        if (!velorune::testing::DesktopSession::displayInstalled()
            || QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty()
            || !velorune::testing::PrivateSessionBus::daemonInstalled())
            QSKIP("needs Xvfb, xwininfo, gdbus and dbus-daemon (scripts/setup installs them)");
        QVERIFY(QFile::exists(binDir() + QStringLiteral("/player")));
        QVERIFY(QFile::exists(binDir() + QStringLiteral("/standin-server")));

        QString problem = m_desktop.startBus();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        m_connection = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("tray-host"));
        QVERIFY(m_connection->isConnected());
        m_watcher = std::make_unique<StatusNotifierWatcher>();
        QVERIFY(m_connection->registerObject(QStringLiteral("/StatusNotifierWatcher"), m_watcher.get(),
                                             QDBusConnection::ExportAllContents));
        QVERIFY(m_connection->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

        problem = m_desktop.startDisplay();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        m_display = m_desktop.display();
        // A screen reader's desktop: Qt's accessibility bridge in the player
        // is on once it finds this bus.
        m_accessible = !velorune::testing::DesktopSession::accessibilityLauncher().isEmpty()
                       && m_desktop.startAccessibility().isEmpty();

        QString failure = startStandin();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QDir().mkpath(m_home.filePath(QStringLiteral("run")));
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        const QString sound = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (!keyring.isEmpty() && !sound.isEmpty()) {
            // The program plays through the desktop's sound server: one of
            // the test's own with a silent output, which plays in real time.
            QProcessEnvironment soundEnv = QProcessEnvironment::systemEnvironment();
            soundEnv.insert(QStringLiteral("HOME"), m_home.path());
            soundEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
            soundEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
            soundEnv.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            m_sound.setProcessEnvironment(soundEnv);
            m_sound.start(sound, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                  QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                                  QStringLiteral("--load=module-null-sink sink_name=silent"),
                                  QStringLiteral("--load=module-native-protocol-unix")});
            QVERIFY(m_sound.waitForStarted(10000));
            VELORUNE_WAIT_VERIFY2(QFile::exists(m_home.filePath(QStringLiteral("run/pulse/native"))),
                         m_sound.readAllStandardError().constData(), kWait);

            // The test's own secure storage talks to the same bus.
            m_bus.useAsSessionBus();
            failure = startKeyring(keyring);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            failure = signIn();
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            m_signedIn = true;
        }

        m_playerEnvironment = playerEnvironment(m_home.path());
        m_player.setProcessEnvironment(m_playerEnvironment);
        connect(&m_player, &QProcess::readyReadStandardError, this,
                [this] { m_log += m_player.readAllStandardError(); });
        m_player.start(binDir() + QStringLiteral("/player"), {});
        QVERIFY(m_player.waitForStarted(10000));
        VELORUNE_WAIT_VERIFY2(m_log.contains("first frame ready; showing the main window"), m_log.constData(), kWait);
    }

    void cleanupTestCase()
    {
        for (QProcess* process : {&m_player, &m_standin, &m_keyring, &m_sound}) {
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
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("开启桌面歌词")), m_log.constData(), kWait);
        QVERIFY(clickMenu(QStringLiteral("开启桌面歌词")));
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("关闭桌面歌词")), m_log.constData(), kWait);
        // Nothing plays: the overlay has no line to show, unless the playback
        // point restored from the server has come (paused, it keeps its line).
        QVERIFY(!overlayShown() || playingTitle() == QStringLiteral("Morning Light"));

        QVERIFY(clickMenu(QStringLiteral("锁定桌面歌词")));
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("解锁桌面歌词")), m_log.constData(), kWait);
        QVERIFY(clickMenu(QStringLiteral("解锁桌面歌词")));
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("锁定桌面歌词")), m_log.constData(), kWait);

        QVERIFY(clickMenu(QStringLiteral("关闭桌面歌词")));
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("开启桌面歌词")), m_log.constData(), kWait);
    }

    // Signed in, with a queue left on the server: once playing, the
    // overlay turned on from the tray shows the playing line on the screen;
    // locked, pointer events pass through it (its input shape is empty);
    // unlocked they reach it again.
    void theOverlayShowsThePlayingLineAndLockLetsClicksThrough()
    {
        if (!m_signedIn)
            QSKIP("needs gnome-keyring-daemon (to start signed in) and pulseaudio (scripts/setup installs them)");
        XSession x(m_display);
        if (!x.ready() || !x.canReadShapesAndPixels())
            QSKIP("needs libX11 and libXext (scripts/setup installs them)");

        // The server's playback point is restored on its track, not playing.
        VELORUNE_WAIT_VERIFY(playingTitle() == QStringLiteral("Morning Light"), kWait);
        QVERIFY(mediaPlayerProperty(QStringLiteral("PlaybackStatus")).toString() != QStringLiteral("Playing"));
        // Played from the desktop's media controls. A press while the track
        // is still being opened leaves it paused, as a person would find:
        // press again until it plays (play is not a toggle).
        const auto playing = [&] {
            if (mediaPlayerProperty(QStringLiteral("PlaybackStatus")).toString() == QStringLiteral("Playing"))
                return true;
            callMediaPlayer(QStringLiteral("Play"));
            return false;
        };
        VELORUNE_WAIT_VERIFY2(playing(), m_log.constData(), kWait);
        // The tray's entry follows.
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("暂停")), m_log.constData(), kWait);
        QVERIFY(clickMenu(QStringLiteral("开启桌面歌词")));
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("关闭桌面歌词")), m_log.constData(), kWait);

        // Shown, with a line drawn in it (an empty overlay is one colour).
        const auto drawn = [&] {
            const auto window = overlayWindow();
            return overlayShown() && window
                && x.colours(window->first.toULong(nullptr, 16), window->second.width(), window->second.height()) >= 8;
        };
        VELORUNE_WAIT_VERIFY2(drawn(), m_log.constData(), kWait);
        const unsigned long overlay = overlayWindow()->first.toULong(nullptr, 16);
        // The picture follows playback (the next line, the sung part).
        const auto picture = [&] {
            size_t hash = 0;
            const auto window = overlayWindow();
            if (window)
                x.colours(overlay, window->second.width(), window->second.height(), &hash);
            return hash;
        };
        const size_t first = picture();
        VELORUNE_WAIT_VERIFY(picture() != first, kWait);
        QVERIFY(x.inputRectangles(overlay).value_or(0) > 0);

        QVERIFY(clickMenu(QStringLiteral("锁定桌面歌词")));
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("解锁桌面歌词")), m_log.constData(), kWait);
        VELORUNE_WAIT_VERIFY(x.inputRectangles(overlay) == std::optional<int>(0), kWait);
        VELORUNE_WAIT_VERIFY(overlayShown(), kWait);

        QVERIFY(clickMenu(QStringLiteral("解锁桌面歌词")));
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("锁定桌面歌词")), m_log.constData(), kWait);
        VELORUNE_WAIT_VERIFY(x.inputRectangles(overlay).value_or(0) > 0, kWait);

        QVERIFY(clickMenu(QStringLiteral("关闭桌面歌词")));
        VELORUNE_WAIT_VERIFY2(menuHas(QStringLiteral("开启桌面歌词")), m_log.constData(), kWait);
        VELORUNE_WAIT_VERIFY(!overlayShown(), kWait);
    }

    // A screen reader on this desktop finds a name for every control it can
    // reach and a press on every one a press acts on (the rail's entries
    // too), and the window lists no part it does not show: in the
    // signed-in shell, and on the login page of a player that has not
    // signed in (started beside it, with files of its own).
    void aScreenReaderFindsANameForEveryControl()
    {
        if (!m_accessible)
            QSKIP("needs at-spi2-core (scripts/setup installs it)");
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pyatspi")})
            != 0)
            QSKIP("needs python3-pyatspi (scripts/setup installs it)");
        const auto report = [](const QJsonObject& found) {
            return QString::fromUtf8(QJsonDocument(found).toJson());
        };
        const auto check = [&](const QJsonObject& found, int least) {
            QVERIFY2(!found.contains(QStringLiteral("error")), qPrintable(report(found)));
            QVERIFY2(found.value(QStringLiteral("missing")).toArray().isEmpty(), qPrintable(report(found)));
            QVERIFY2(found.value(QStringLiteral("controls")).toArray().size() >= least, qPrintable(report(found)));
            QVERIFY2(found.value(QStringLiteral("unnamed")).toArray().isEmpty(), qPrintable(report(found)));
            const QJsonArray pressless = found.value(QStringLiteral("pressless")).toArray();
            QVERIFY2(pressless.isEmpty(), QJsonDocument(pressless).toJson().constData());
            const QJsonArray hidden = found.value(QStringLiteral("hidden")).toArray();
            QVERIFY2(hidden.isEmpty(), QJsonDocument(hidden).toJson().constData());
        };

        if (m_signedIn) {
            check(readScreen(m_player.processId(), {QStringLiteral("Discover"), QStringLiteral("Tracks")}), 10);
            if (QTest::currentTestFailed())
                return;
        }

        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("run"))));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess newcomer;
        newcomer.setProcessEnvironment(playerEnvironment(home.path()));
        newcomer.setProcessChannelMode(QProcess::MergedChannels);
        newcomer.start(binDir() + QStringLiteral("/player"), {});
        QVERIFY(newcomer.waitForStarted(10000));
        // Shown first: a busy machine takes longer to start it than the
        // screen reader waits for a program to come.
        QByteArray newcomerLog;
        VELORUNE_WAIT_VERIFY2((newcomerLog += newcomer.readAll()).contains("first frame ready; showing the main window"),
                     newcomerLog.constData(), kWait);
        const QJsonObject login =
            readScreen(newcomer.processId(), {QStringLiteral("Username"), QStringLiteral("Password")});
        newcomer.terminate();
        if (!newcomer.waitForFinished(10000))
            newcomer.kill();
        check(login, 4);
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
        VELORUNE_WAIT_VERIFY((frame = mainWindowRect(&mapped, &window)) && mapped, kWait);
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
        VELORUNE_WAIT_VERIFY2(asked(QStringLiteral("WM_CHANGE_STATE"), 3, QString()), qPrintable(seen()), kWait);

        x.click(close - 56, y);
        VELORUNE_WAIT_VERIFY2(asked(QStringLiteral("_NET_WM_STATE"), 1, QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")),
                     qPrintable(seen()), kWait);
        // Again, far enough from the first click not to be its double click:
        // back from maximised (the state removed).
        x.click(close - 36, y);
        VELORUNE_WAIT_VERIFY2(asked(QStringLiteral("_NET_WM_STATE"), 0, QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")),
                     qPrintable(seen()), kWait);

        x.click(close, y);
        const auto hidden = [this] {
            bool shown = true;
            return mainWindowRect(&shown).has_value() && !shown;
        };
        VELORUNE_WAIT_VERIFY2(hidden(), m_log.constData(), kWait);
        QCOMPARE(m_player.state(), QProcess::Running);
    }
};

#include "player_desktop_test.moc"
VELORUNE_TEST_CLASS(PlayerDesktopTest)
