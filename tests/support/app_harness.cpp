/*
 * Runs the application's pages in a window inside a test and drives them with synthetic mouse and
 * key events. Construction builds the provider overrides first, then the container and the engine
 * bound to it; the load functions all end in show, which puts the new item into the window and
 * keeps it as root. Afterwards a test looks items up by object name, clicks and types, and reads
 * the state back through the container. The accessibility and markup checks walk the same live
 * window, so they see only what is loaded and shown at that moment. A load that fails returns null
 * and leaves the reason in error.
 */
#include "support/app_harness.h"

#include "core/artwork/artwork_cache_providers.h"
#include "core/config/dio_server_connection_validator.h"
#include "features/offline/application/offline_providers.h"
#include "features/auth/application/auth_controller_settings.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/widgets/enabled_accessibility.h"
#include "core/widgets/shown_accessibility.h"
#include "core/widgets/tool_tip_guard.h"
#include "features/output_devices/data/dlna_client.h"
#include "features/system_media/application/system_media_platform.h"
#include "features/system_media/application/system_media_providers.h"
#include "features/windows/data/method_channel_windows_window_platform.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QTextDocument>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace velorune::testing {

// The members are built in the order the header declares them, and overridesFor depends on it: it
// reads preferences, secureStorage, windows and applicationData, so these have to stay declared
// before container. The engine comes after the container and is therefore destroyed before it.
AppHarness::AppHarness(AppHarnessOptions options)
    : defaults(ServerDefaults{.primaryRelayDomain = QStringLiteral("relay-one.test"),
                              .secondaryRelayDomain = QStringLiteral("relay-two.test"),
                              .defaultServerUrl = options.defaultServerUrl})
    , preferences(InMemorySharedPreferences::create(seed(options)))
    , secureStorage(std::make_shared<InMemorySecureStorage>())
    , windows(std::make_shared<RecordingWindowsPlatform>())
    , applicationData(std::make_shared<QTemporaryDir>())
    , container(overridesFor(options))
    , guard(&engine)
{
    // Screen readers see the window as in the application.
    installShownAccessibility();
    installEnabledAccessibility();
    engine.addImportPath(QStringLiteral("qrc:/"));
    AppScope::bind(&engine, &container);
    // Tooltips close as in the application.
    installToolTipGuard(engine);
    // Sized before anything is loaded, since show gives the new item the window's size at that
    // moment.
    window.resize(options.windowSize);
}

// Takes the page out of the scene and deletes it while the window, the engine and the container
// are all still alive, so that whatever its teardown touches still exists.
AppHarness::~AppHarness()
{
    if (root) {
        root->setParentItem(nullptr);
        root.reset();
    }
}

QQuickItem* AppHarness::loadRoot()
{
    return load(QUrl(QStringLiteral("qrc:/Velorune/app/PlayerApp.qml")), {});
}

QQuickItem* AppHarness::loadPage(const QString& pageName, const QVariantMap& properties)
{
    return load(AppScope::pageUrlFor(pageName), properties);
}

QQuickItem* AppHarness::load(const QUrl& url, const QVariantMap& properties)
{
    // show checks the component at once and does not wait for it to load, so the url has to be one
    // the engine reads synchronously, such as qrc or a local file.
    QQmlComponent component(&engine, url);
    return show(component, properties);
}

QQuickItem* AppHarness::loadQml(const QByteArray& qml)
{
    QQmlComponent component(&engine);
    // Nothing has to exist at this address: it is the base for the relative urls and imports of
    // the text and the name that QML errors are reported under.
    component.setData(qml, QUrl(QStringLiteral("qrc:/Velorune/test/Inline.qml")));
    return show(component, {});
}

// Common end of all loads. Null means failure, with the reason in error; error is not reset by a
// later success, so read it only after a null. When the window is not exposed the item has already
// become root and stays so.
QQuickItem* AppHarness::show(QQmlComponent& component, const QVariantMap& properties)
{
    if (!component.isReady()) {
        error = component.errorString();
        return nullptr;
    }
    // Held here until it proves to be an item, so that an object of another type is deleted on the
    // early return.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    if (!item) {
        error = component.errorString();
        return nullptr;
    }
    // Ownership passes from object to root; a page loaded earlier is deleted by the reset, after
    // the new one was created. The parent item set next is only the visual parent and does not own
    // the item.
    object.release();
    root.reset(item);
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    // With item as the context object the connection ends when the item is deleted, so a replaced
    // or destroyed page leaves no handler behind that would reach for root.
    QObject::connect(&window, &QWindow::widthChanged, item, [this] { root->setSize(window.size()); });
    QObject::connect(&window, &QWindow::heightChanged, item, [this] { root->setSize(window.size()); });
    window.show();
    // Input and rendering need a window that is really on the screen, so a page counts as loaded
    // only once the window is exposed.
    if (!QTest::qWaitForWindowExposed(&window)) {
        error = QStringLiteral("window not exposed");
        return nullptr;
    }
    return item;
}

QQuickItem* AppHarness::find(const QString& objectName, bool visibleOnly) const
{
    // Starts one level higher when the content item has a parent, so that items beside the content
    // item are found too.
    return findIn(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem(),
                  objectName, visibleOnly);
}

// Walks breadth first, so the result goes level by level: a root with children a and c, where a
// holds b, gives a, c, b if all match. The root itself is never in the result, and a hidden item
// hides its whole subtree.
QList<QQuickItem*> AppHarness::visibleItemsNamed(QQuickItem* root, const QString& prefix)
{
    QList<QQuickItem*> found;
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item->isVisible())
            continue;
        if (item != root && item->objectName().startsWith(prefix))
            found.append(item);
        pending.append(item->childItems());
    }
    return found;
}

// Depth first, the item itself before its children: with a name used twice, a match deep inside
// the first child comes before one directly in the second. With visibleOnly a hidden item ends the
// search of its branch. A null item gives null.
QQuickItem* AppHarness::findIn(QQuickItem* item, const QString& objectName, bool visibleOnly)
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

// Empty for a null item and for one without an accessible interface, so an empty answer does not
// tell these from a missing name. The interface belongs to Qt's cache and is not deleted here.
QString AppHarness::accessibleName(QQuickItem* item)
{
    QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

namespace {

// Names an object for a failure message by climbing its QObject parents, not its visual ones, at
// most five levels, with the outermost first. A button "save" in a row without object name on
// "page" reads "page/QQuickRow/save". A null object gives an empty string.
QString describeObject(QObject* object)
{
    QString path;
    int depth = 0;
    for (; object && depth < 5; object = object->parent(), ++depth) {
        const QString name = object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                                             : object->objectName();
        path = path.isEmpty() ? name : name + QLatin1Char('/') + path;
    }
    return path;
}

// What a screen reader offers to press, pick, type into or move to.
bool isControl(QAccessibleInterface* iface)
{
    switch (iface->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Dial:
    case QAccessible::ListItem:
        return true;
    // Text, pictures and containers speak for themselves or their content.
    case QAccessible::StaticText:
    case QAccessible::Heading:
    case QAccessible::Graphic:
    case QAccessible::Grouping:
    case QAccessible::Pane:
    case QAccessible::Client:
    case QAccessible::Window:
    case QAccessible::List:
    case QAccessible::PopupMenu:
    case QAccessible::ScrollBar:
    case QAccessible::Indicator:
    case QAccessible::Separator:
    case QAccessible::AlertMessage:
    case QAccessible::ProgressBar:
    case QAccessible::ToolTip:
        return false;
    default:
        // A role not listed above counts as a control if it can take the focus.
        return iface->state().focusable;
    }
}

// The state flag alone is not enough: echoMode 1 (TextInput.NoEcho) is not accepted, so such a
// field needs a name of its own.
bool isPasswordField(QAccessibleInterface* iface)
{
    if (iface->role() != QAccessible::EditableText || !iface->state().passwordEdit || !iface->object())
        return false;
    const int echo = iface->object()->property("echoMode").toInt();
    return echo == 2 || echo == 3;  // TextInput.Password, TextInput.PasswordEchoOnEdit
}

// Walks the accessible tree with `group` as the name of the nearest named grouping above. In a
// group "Password", a password field with a blank name passes, while a nameless button beside it
// is reported. An invisible node drops its subtree, and the depth limit ends a tree that does not
// end by itself.
void collectUnnamed(QAccessibleInterface* iface, const QString& group, QStringList& unnamed, int depth)
{
    if (!iface || !iface->isValid() || iface->state().invisible || depth > 200)
        return;
    const QString name = iface->text(QAccessible::Name).trimmed();
    if (isControl(iface)) {
        const bool named = !name.isEmpty() || (isPasswordField(iface) && !group.isEmpty());
        if (!named)
            unnamed << describeObject(iface->object());
    }
    // Only a grouping with a name replaces the one handed down; a nameless grouping in between
    // passes the outer name on.
    const QString inner = iface->role() == QAccessible::Grouping && !name.isEmpty() ? name : group;
    for (int i = 0; i < iface->childCount(); ++i)
        collectUnnamed(iface->child(i), inner, unnamed, depth + 1);
}

// Under automatic format the text decides: "a <b>x</b>" counts as markup, "Tom & Jerry" does not.
// Rich, styled and Markdown text count whatever they hold, since the format alone makes them parse
// it.
bool readsAsMarkup(QQuickItem* item)
{
    const QString text = item->property("text").toString();
    switch (item->property("textFormat").toInt()) {
    case Qt::PlainText:
        return false;
    case Qt::AutoText:
        return Qt::mightBeRichText(text);
    default:
        return true;
    }
}

} // namespace

QStringList AppHarness::unnamedControls() const
{
    // The query takes a non-const object, hence the cast; the walk itself only reads.
    return unnamedControlsIn(QAccessible::queryAccessibleInterface(const_cast<QQuickWindow*>(&window)));
}

QStringList AppHarness::unnamedControlsIn(QAccessibleInterface* root)
{
    // An entry instead of an empty list, so that a test expecting no unnamed controls fails here
    // rather than passing without having looked at any.
    if (!QAccessible::isActive())
        return {QStringLiteral("(Qt's accessibility is off: no desktop accessibility bus)")};
    QStringList unnamed;
    collectUnnamed(root, QString(), unnamed, 0);
    return unnamed;
}

// Gives one entry for each server text found in an item, so an item holding two of them appears
// twice. The match is on the raw text: "<b>x" escaped to "&lt;b&gt;x" is not reported. An empty
// string among the server texts matches every markup item.
QStringList AppHarness::markupShowing(const QStringList& serverTexts) const
{
    QStringList found;
    QQuickItem* top = window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem();
    QList<QQuickItem*> pending{top};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (!item->isVisible())
            continue;
        // Compared by class name because these Qt classes are private; inherits also accepts types
        // derived from them.
        if ((item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) && readsAsMarkup(item)) {
            const QString text = item->property("text").toString();
            for (const QString& server : serverTexts) {
                if (text.contains(server))
                    found << describeObject(item) + QStringLiteral(": ") + text;
            }
        }
        pending.append(item->childItems());
    }
    return found;
}

// In scene coordinates, which are the window's own, rounded to whole pixels: an item of 101 x 40
// at (10, 20) in the scene has its centre at (60.5, 40) and gives (61, 40).
QPoint AppHarness::centreOf(QQuickItem* item) const
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void AppHarness::click(QQuickItem* item)
{
    // A page stack swallows every press while it moves a page in or out.
    if (!QTest::qWaitFor([this] { return !pageTransitionRunning(); }, 30000))
        qWarning("AppHarness::click: a page transition still runs after 30 s; the click may be lost");
    // Layouts place their items while polishing, so this has to come before centreOf; otherwise
    // the click could go to where the item was before.
    QQuickTest::qWaitForPolish(&window);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(item));
}

namespace {

// Counts the key presses and releases that reach the window itself.
class KeysReceived final : public QObject {
public:
    int count = 0;

    // False lets the event go on to the window; true would swallow the keys that are being
    // counted.
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
        return false;
    }
};

} // namespace

// Replaces the field's content through key events alone: select all, Backspace, then the text, so
// an empty text leaves the field empty. The waits end in a warning, not in a failure, and the test
// goes on with what the field holds.
void AppHarness::typeInto(QQuickItem* field, const QString& text)
{
    click(field);
    // The keys are sent to the window, which passes them to the item with the active focus, so the
    // field needs it whatever the click has set.
    field->forceActiveFocus();
    // With a screen reader listening, Qt's accessibility bridge holds each
    // key until the desktop's registry has seen it and then sends it on, to
    // whatever has the focus by then: the next field's click came first, and
    // one field's text landed in the next. So this returns once the window
    // has had every key, as a person sees the text arrive before moving on.
    KeysReceived received;
    window.installEventFilter(&received);
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Backspace);
    for (const QChar ch : text) {
        // Characters beyond ASCII have no key code to look up and go as plain text on an unknown
        // key. One made of a surrogate pair is sent as two keys, and text.size() counts it as two
        // as well.
        if (ch.unicode() < 128)
            QTest::keyClick(&window, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    // A press and a release for each key.
    const int sent = 2 * int(2 + text.size());
    // For "ab" this waits for 2 * (2 + 2) = 8 events: select all, Backspace, a and b. Further key
    // events do not disturb the wait, as the count only has to reach the number.
    if (!QTest::qWaitFor([&] { return received.count >= sent; }, 30000))
        qWarning("AppHarness::typeInto: the window had %d of %d key events after 30 s", received.count, sent);
    window.removeEventFilter(&received);
    // And, with the bridge on, until the field shows the text: a key sent on
    // again can reach the window before the field has taken it.
    if (QAccessible::isActive() && field->metaObject()->indexOfProperty("text") >= 0
        && !QTest::qWaitFor([&] { return field->property("text").toString() == text; }, 10000))
        qWarning("AppHarness::typeInto: the field shows \"%s\" after 10 s", qPrintable(field->property("text").toString()));
}

std::shared_ptr<AppRouter> AppHarness::router()
{
    return container.read(routerProvider);
}

QString AppHarness::location()
{
    return router()->location();
}

std::shared_ptr<AuthController> AppHarness::auth()
{
    return container.read(authControllerProvider.notifier());
}

// Runs the event loop until the configuration is loaded, so other pending work of the page can go
// on meanwhile. Throws when loading fails or takes longer than the limit of awaitTask.
ServerConfig AppHarness::config()
{
    return awaitTask(container.read(serverConfigControllerProvider.future()));
}

// Without a server address the key is not written at all, which leaves the application to its
// default server instead of an empty address. Static, since it runs while the members are still
// being built.
PreferenceMap AppHarness::seed(const AppHarnessOptions& options)
{
    PreferenceMap values = options.preferences;
    if (!options.serverBaseUrl.isEmpty())
        values.insert(ServerConfigKeys::baseUrl, options.serverBaseUrl);
    return values;
}

namespace {
class NoOfflinePlaybackSource final : public OfflinePlaybackSourceResolver {
public:
    // Answers that there is no offline copy, without suspending, so playback goes on without
    // waiting for the event loop.
    QCoro::Task<std::optional<QString>> resolve(QString) override { co_return std::nullopt; }
};
} // namespace

std::vector<Override> AppHarness::overridesFor(const AppHarnessOptions& options)
{
    // The first override of a provider wins: the test's own come first.
    std::vector<Override> all = options.overrides;
    // The stores and the recording platform are shared with the harness, so a test sees what the
    // application writes and calls. The casts give each provider the interface pointer it is
    // declared with.
    const std::vector<Override> own{
        overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(preferences)),
        overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(secureStorage)),
        overrideWithValue(windowsWindowPlatformProvider, std::shared_ptr<WindowsWindowPlatform>(windows)),
        offlineApplicationDataDirectoryProvider.overrideWithValue(applicationData->path()),
        // The artwork cache of this app alone: one shared by every run of a
        // suite grows to its quota, and its index is written on each lookup.
        artworkCacheSettingsProvider.overrideWithValue(ArtworkCacheSettings{.rootDirectory = applicationData->path()}),
        // Tests that play from the server right after signing in are not
        // held by a look into the offline stores; the offline tests ask for
        // the real resolver (makeOfflinePlaybackSourceResolver).
        offlinePlaybackSourceResolverProvider.overrideWith([](Ref&) -> std::shared_ptr<OfflinePlaybackSourceResolver> {
            return std::make_shared<NoOfflinePlaybackSource>();
        }),
        // Pages never reach the desktop's media controls on the session bus.
        overrideWithValue(systemMediaPlatformProvider,
                          std::shared_ptr<SystemMediaPlatform>(std::make_shared<UnsupportedSystemMediaPlatform>())),
        // Nor the network's renderers: a search goes to a closed port of
        // 127.0.0.1 unless the test aims it at its stand-in renderer.
        dlnaClientSettingsProvider.overrideWithValue(DlnaClientSettings{
            .multicastGroup = QStringLiteral("127.0.0.1"),
            .multicastPort = 9,
            .sendSpacing = std::chrono::milliseconds(10),
            .listenWindow = std::chrono::milliseconds(200),
        }),
    };
    // Appended behind the test's overrides, as are the quiet ones below, so a test that brings its
    // own connection validator, for example, gets that one.
    all.insert(all.end(), own.begin(), own.end());
    const std::vector<Override> quiet = quietAuthenticationOverrides();
    all.insert(all.end(), quiet.begin(), quiet.end());
    return all;
}

// Static, so that a test with a container of its own can use these without a harness. The
// one-second limits make a server that does not answer fail quickly, and ten minutes lies far
// beyond the waits used here.
std::vector<Override> AppHarness::quietAuthenticationOverrides()
{
    return {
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
    };
}

// False when the login page does not appear or when the discovery page is not reached in time;
// each of the two waits has its own 15 s, and the typing in between adds its own. The three fields
// have to be shown together with the button, since only the button is waited for.
bool AppHarness::signInThroughLoginPage(const QString& serverAddress, const QString& username,
                                        const QString& password)
{
    constexpr int wait = 15000;
    if (!QTest::qWaitFor([this] { return find(QStringLiteral("auth-submit-button")) != nullptr; }, wait))
        return false;
    typeInto(find(QStringLiteral("auth-server-field")), serverAddress);
    typeInto(find(QStringLiteral("auth-username-field")), username);
    typeInto(find(QStringLiteral("auth-password-field")), password);
    click(find(QStringLiteral("auth-submit-button")));
    return QTest::qWaitFor([this] { return location() == QStringLiteral("/discover"); }, wait);
}

// One busy stack anywhere under the content item is enough, nested ones and those in hidden items
// included.
bool AppHarness::pageTransitionRunning() const
{
    QList<QQuickItem*> pending{window.contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->inherits("QQuickStackView") && item->property("busy").toBool())
            return true;
        pending.append(item->childItems());
    }
    return false;
}

} // namespace velorune::testing
