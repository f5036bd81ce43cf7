#pragma once

// The application's state container over in-memory preferences and secure
// storage, a QML engine bound to it and an offscreen window, for tests that
// drive pages (or the whole root view) the way a person does. Header only:
// for suites that link the app library.

#include "core/config/dio_server_connection_validator.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_config_keys.h"
#include "core/config/server_defaults.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "core/widgets/app_scope.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/application/auth_controller_settings.h"
#include "features/auth/application/auth_runtime_detach.h"
#include "features/auth/data/secure_storage_provider.h"
#include "features/preferences/data/shared_preferences_provider.h"
#include "features/windows/data/method_channel_windows_window_platform.h"
#include "features/windows/data/windows_window_platform.h"
#include "support/await_task.h"
#include "support/qml_warning_guard.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

namespace velorune::testing {

// The host's end of the window channel as the application sees it: every
// call recorded; host events delivered to the application's handler.
class RecordingWindowsPlatform final : public WindowsWindowPlatform {
public:
    struct Call {
        QString method;
        QVariantList arguments;
    };

    QCoro::Task<void> setCloseToTray(bool enabled) override { return record(u"setCloseToTray", {enabled}); }
    QCoro::Task<void> setPlaybackState(bool isPlaying) override { return record(u"setPlaybackState", {isPlaying}); }
    QCoro::Task<void> setDesktopLyricsState(bool enabled, bool locked) override
    {
        return record(u"setDesktopLyricsState", {enabled, locked});
    }
    QCoro::Task<void> setHitTestBounds(WindowHitRect, WindowHitRect, WindowHitRect, WindowHitRect,
                                       std::int64_t version) override
    {
        return record(u"setHitTestBounds", {qint64(version)});
    }
    QCoro::Task<bool> isMaximized() override
    {
        calls.append({QStringLiteral("isMaximized"), {}});
        co_return false;
    }
    QCoro::Task<void> toggleMaximize() override { return record(u"toggleMaximize", {}); }
    QCoro::Task<void> minimize() override { return record(u"minimize", {}); }
    QCoro::Task<void> startDragging() override { return record(u"startDragging", {}); }
    QCoro::Task<void> requestClose() override { return record(u"requestClose", {}); }
    QCoro::Task<void> confirmClose() override { return record(u"confirmClose", {}); }

    void setEventHandler(WindowsWindowEventHandler next) override { handler = std::move(next); }

    // The host sends `method`; completes when the application has handled it.
    void deliver(const QString& method, bool forceExit = false)
    {
        if (!handler)
            throw std::runtime_error("no window event handler installed");
        auto handling = handler(method, forceExit);
        awaitTask(handling);
    }

    QList<Call> callsOf(const QString& method) const
    {
        QList<Call> found;
        for (const Call& call : calls) {
            if (call.method == method)
                found.append(call);
        }
        return found;
    }

    QList<Call> calls;
    WindowsWindowEventHandler handler;

private:
    QCoro::Task<void> record(QStringView method, QVariantList arguments)
    {
        calls.append({method.toString(), std::move(arguments)});
        co_return;
    }
};

struct AppHarnessOptions {
    // The stored server (empty: nothing stored, the built-in default).
    QString serverBaseUrl;
    QString defaultServerUrl = QStringLiteral("http://127.0.0.1:9");
    // More stored preferences (server_ keys, player preferences, ...).
    PreferenceMap preferences;
    QSize windowSize{1280, 720};
    // More overrides; they win over the harness's own.
    std::vector<Override> overrides;
};

class AppHarness {
public:
    explicit AppHarness(AppHarnessOptions options = {})
        : defaults(ServerDefaults{.primaryRelayDomain = QStringLiteral("relay-one.test"),
                                  .secondaryRelayDomain = QStringLiteral("relay-two.test"),
                                  .defaultServerUrl = options.defaultServerUrl})
        , preferences(InMemorySharedPreferences::create(seed(options)))
        , secureStorage(std::make_shared<InMemorySecureStorage>())
        , windows(std::make_shared<RecordingWindowsPlatform>())
        , container(overridesFor(options))
        , guard(&engine)
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        AppScope::bind(&engine, &container);
        window.resize(options.windowSize);
    }

    ~AppHarness()
    {
        if (root) {
            root->setParentItem(nullptr);
            root.reset();
        }
    }

    // The root view, as the application shows it.
    QQuickItem* loadRoot() { return load(QUrl(QStringLiteral("qrc:/Velorune/app/PlayerApp.qml")), {}); }

    // One page by its component name, given `properties`.
    QQuickItem* loadPage(const QString& pageName, const QVariantMap& properties = {})
    {
        return load(AppScope::pageUrlFor(pageName), properties);
    }

    QQuickItem* load(const QUrl& url, const QVariantMap& properties)
    {
        QQmlComponent component(&engine, url);
        if (!component.isReady()) {
            error = component.errorString();
            return nullptr;
        }
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        auto* item = qobject_cast<QQuickItem*>(object.get());
        if (!item) {
            error = component.errorString();
            return nullptr;
        }
        object.release();
        root.reset(item);
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        QObject::connect(&window, &QWindow::widthChanged, item, [this] { root->setSize(window.size()); });
        QObject::connect(&window, &QWindow::heightChanged, item, [this] { root->setSize(window.size()); });
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            error = QStringLiteral("window not exposed");
            return nullptr;
        }
        return item;
    }

    // The first item with that object name anywhere in the window (popups
    // included); null when none is shown.
    QQuickItem* find(const QString& objectName, bool visibleOnly = true) const
    {
        return findIn(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(),
                      objectName, visibleOnly);
    }

    static QQuickItem* findIn(QQuickItem* item, const QString& objectName, bool visibleOnly)
    {
        if (!item || (visibleOnly && !item->isVisible()))
            return nullptr;
        if (item->objectName() == objectName)
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findIn(child, objectName, visibleOnly))
                return found;
        }
        return nullptr;
    }

    static QString accessibleName(QQuickItem* item)
    {
        QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    QPoint centreOf(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // A click in the middle of the item, as a mouse does it, once the
    // window's layouts have settled (a person sees them laid out).
    void click(QQuickItem* item)
    {
        QQuickTest::qWaitForPolish(&window);
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(item));
    }

    // Focuses a text field, selects what it holds and types `text` over it.
    void typeInto(QQuickItem* field, const QString& text)
    {
        click(field);
        field->forceActiveFocus();
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_Backspace);
        for (const QChar ch : text) {
            if (ch.unicode() < 128)
                QTest::keyClick(&window, char(ch.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }

    std::shared_ptr<AppRouter> router() { return container.read(routerProvider); }
    QString location() { return router()->location(); }
    std::shared_ptr<AuthController> auth() { return container.read(authControllerProvider.notifier()); }
    ServerConfig config() { return awaitTask(container.read(serverConfigControllerProvider.future())); }

    ScopedServerDefaults defaults;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    std::shared_ptr<RecordingWindowsPlatform> windows;
    ProviderContainer container;
    QQmlEngine engine;
    QmlWarningGuard guard;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QString error;

private:
    static PreferenceMap seed(const AppHarnessOptions& options)
    {
        PreferenceMap values = options.preferences;
        if (!options.serverBaseUrl.isEmpty())
            values.insert(ServerConfigKeys::baseUrl, options.serverBaseUrl);
        return values;
    }

    std::vector<Override> overridesFor(const AppHarnessOptions& options)
    {
        // The first override of a provider wins: the test's own come first.
        std::vector<Override> all = options.overrides;
        const std::vector<Override> own{
            overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(secureStorage)),
            overrideWithValue(serverConnectionValidatorProvider,
                              std::shared_ptr<ServerConnectionValidator>(
                                  std::make_shared<DioServerConnectionValidator>(DioServerConnectionValidatorOptions{
                                      .connectTimeout = std::chrono::milliseconds(1000),
                                      .receiveTimeout = std::chrono::milliseconds(1000)}))),
            // No timer of the controller fires during a test.
            overrideWithValue(authControllerSettingsProvider,
                              AuthControllerSettings{.mediaTokenRefreshInterval = std::chrono::minutes(10),
                                                     .mediaTokenRetryDelay = std::chrono::minutes(10),
                                                     .fnosTokenRefreshInterval = std::chrono::minutes(10)}),
            overrideWithValue(windowsWindowPlatformProvider, std::shared_ptr<WindowsWindowPlatform>(windows)),
        };
        all.insert(all.end(), own.begin(), own.end());
        return all;
    }
};

} // namespace velorune::testing
