#pragma once

// The application's state container over in-memory preferences and secure
// storage, a QML engine bound to it and an offscreen window, for tests that
// drive pages (or the whole root view) the way a person does; for suites that
// link the app library (through velorune_app_test_support).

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
#include "features/auth/application/auth_runtime_detach.h"
#include "features/windows/data/windows_window_platform.h"
#include "support/await_task.h"
#include "support/qml_warning_guard.h"

#include <QTemporaryDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <vector>

class QAccessibleInterface;
class QQmlComponent;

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
    QCoro::Task<void> setWindowTheme(bool dark) override { return record(u"setWindowTheme", {dark}); }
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
    explicit AppHarness(AppHarnessOptions options = {});
    ~AppHarness();

    // The root view, as the application shows it.
    QQuickItem* loadRoot();
    // One page by its component name, given `properties`.
    QQuickItem* loadPage(const QString& pageName, const QVariantMap& properties = {});
    QQuickItem* load(const QUrl& url, const QVariantMap& properties);
    // A QML document given as text, with the application's types.
    QQuickItem* loadQml(const QByteArray& qml);

    // The first item with that object name anywhere in the window (popups
    // included); null when none is shown.
    QQuickItem* find(const QString& objectName, bool visibleOnly = true) const;
    static QQuickItem* findIn(QQuickItem* item, const QString& objectName, bool visibleOnly);
    // Every shown item under `root` whose object name starts with `prefix`.
    static QList<QQuickItem*> visibleItemsNamed(QQuickItem* root, const QString& prefix);
    static QString accessibleName(QQuickItem* item);

    // The shown controls that a screen reader finds without a name, read as
    // the desktop's accessibility bridge reads the window: Qt's accessible
    // interfaces (name, role, state). Qt blanks a password field's own name
    // on the bridge, so such a field is named by the group around it. Qt
    // exposes controls only while its accessibility is on, which takes a
    // desktop with an accessibility bus (DesktopSession); otherwise the list
    // says so.
    QStringList unnamedControls() const;
    static QStringList unnamedControlsIn(QAccessibleInterface* root);
    // Shown text items that read their text as markup (rich or styled text,
    // or automatic with text that looks like it) while it holds one of
    // `serverTexts` as it came: server text must reach the screen plainly.
    QStringList markupShowing(const QStringList& serverTexts) const;
    QPoint centreOf(QQuickItem* item) const;

    // A click in the middle of the item, as a mouse does it, once no page
    // stack is moving a page and the window's layouts have settled (a
    // person sees the page arrive and laid out).
    void click(QQuickItem* item);
    // Focuses a text field, selects what it holds and types `text` over it;
    // returns once the window has had every key (a screen reader's bridge
    // holds them for a while).
    void typeInto(QQuickItem* field, const QString& text);

    // Signs in through the root view's login page (loadRoot first): the
    // server address, user name and password typed and sent; true once the
    // discovery page is shown.
    bool signInThroughLoginPage(const QString& serverAddress, const QString& username, const QString& password);
    // Whether a page stack is still moving a page in or out (click waits for it).
    bool pageTransitionRunning() const;

    // What keeps the authentication quiet in a test container: short server
    // probes, and no token refresh timer firing.
    static std::vector<Override> quietAuthenticationOverrides();

    std::shared_ptr<AppRouter> router();
    QString location();
    std::shared_ptr<AuthController> auth();
    ServerConfig config();

    ScopedServerDefaults defaults;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    std::shared_ptr<RecordingWindowsPlatform> windows;
    // The application data folder of the offline store: never the user's.
    std::shared_ptr<QTemporaryDir> applicationData;
    ProviderContainer container;
    QQmlEngine engine;
    QmlWarningGuard guard;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QString error;

private:
    QQuickItem* show(QQmlComponent& component, const QVariantMap& properties);
    static PreferenceMap seed(const AppHarnessOptions& options);
    std::vector<Override> overridesFor(const AppHarnessOptions& options);
};

} // namespace velorune::testing
