/*
 * Keeps the account settings page in step with four providers (sign-in state, server
 * configuration, saved accounts, hidden tracks) and carries out the page's actions. onAttached
 * subscribes, the show methods copy each value into members, and the getters derive their texts
 * from those members on every read. An action checks its conditions, then starts a coroutine that
 * works through the provider container and ends in a message or a navigation. Changed data is not
 * written into the members by the tasks: they invalidate providers or call controllers, and the
 * watches bring the result back. After a co_await each task checks its liveness token before it
 * touches the page.
 */
#include "features/settings/presentation/account_settings_page_model.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/network/api_error.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "core/util/text_parse.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/data/auth_session_store.h"
#include "features/auth/data/dio_auth_api.h"

namespace velorune {
namespace {

// Folds a missing and a whitespace-only text into an empty string, so callers need only isEmpty().
// Other text is returned untrimmed.
QString nonBlank(const std::optional<QString>& text)
{
    return text && !isBlank(*text) ? *text : QString();
}

} // namespace

AccountSettingsPageModel::AccountSettingsPageModel(QObject* parent)
    : ViewModel(parent)
    , m_savedRows({{"header", [](const SavedAccountRow& r) { return QVariant(r.header); }},
                   {"title", [](const SavedAccountRow& r) { return QVariant(r.title); }},
                   {"subtitle", [](const SavedAccountRow& r) { return QVariant(r.subtitle); }},
                   {"current", [](const SavedAccountRow& r) { return QVariant(r.current); }}},
                  this)
{
}

AccountSettingsPageModel::~AccountSettingsPageModel() = default;

// Each watch returns the present value, which is shown at once, and calls back for later ones.
// Sign-in state comes first so that m_session is known when the saved rows are built.
void AccountSettingsPageModel::onAttached()
{
    showAuth(ref().watch(authControllerProvider, [this](const AsyncValue<AuthState>& next) { showAuth(next); }));
    showConfig(
        ref().watch(serverConfigControllerProvider, [this](const AsyncValue<ServerConfig>& next) { showConfig(next); }));
    showSaved(ref().watch(savedAccountsProvider, [this](const AsyncValue<QList<AuthSession>>& next) { showSaved(next); }));
    showHidden(ref().watch(hiddenTrackDetailsProvider, [this](const AsyncValue<QList<Track>>& next) { showHidden(next); }));
}

// The saved rows depend on the session too, so they are rebuilt from the present saved accounts.
// showSaved also emits changed, which covers the session's own properties.
void AccountSettingsPageModel::showAuth(const AsyncValue<AuthState>& value)
{
    const AuthState* state = value.value();
    m_session = state ? state->session : std::nullopt;
    showSaved(ref().read(savedAccountsProvider));
}

void AccountSettingsPageModel::showConfig(const AsyncValue<ServerConfig>& value)
{
    const ServerConfig* config = value.value();
    m_config = config ? std::optional(*config) : std::nullopt;
    Q_EMIT changed();
}

// Loading is reported only while there is nothing to show, and an error only once no reload is
// running. Without a value the earlier accounts and rows stay.
void AccountSettingsPageModel::showSaved(const AsyncValue<QList<AuthSession>>& value)
{
    m_savedLoading = value.isLoading() && !value.hasValue();
    m_savedError = value.hasError() && !value.isLoading() ? settingsErrorText(value.error()) : QString();
    if (const QList<AuthSession>* saved = value.value()) {
        // Replaced even when the rows turn out equal: rows refer to sessions by index into this
        // list, so both must come from the same value.
        m_saved = *saved;
        // Rebuilt rows only when they change: a view keeps its delegates.
        QList<SavedAccountRow> rows = savedAccountRows(m_saved, m_session);
        if (rows != m_savedRows.rows())
            m_savedRows.replace(std::move(rows));
    }
    Q_EMIT changed();
}

// The first matching case wins. A reload that still has a value skips the first two cases and
// keeps showing the count, so three tracks read "已隐藏 3 首歌曲" throughout. An error gives a neutral
// invitation to open the list instead of the error text.
void AccountSettingsPageModel::showHidden(const AsyncValue<QList<Track>>& value)
{
    if (value.isLoading() && !value.hasValue())
        m_hiddenLine = QStringLiteral("正在加载...");
    else if (value.hasError() && !value.isLoading())
        m_hiddenLine = QStringLiteral("点击查看已隐藏歌曲");
    else if (const QList<Track>* tracks = value.value(); tracks && tracks->isEmpty())
        m_hiddenLine = QStringLiteral("没有已隐藏的歌曲");
    else if (tracks)
        m_hiddenLine = QStringLiteral("已隐藏 %1 首歌曲").arg(tracks->size());
    Q_EMIT changed();
}

// Falls back from the internal address to the base URL, then to a dash. dialogInternal uses the
// same order but ends in an empty text, since a dash must not become the value of an input field.
QString AccountSettingsPageModel::internalAddress() const
{
    if (!m_config)
        return QStringLiteral("-");
    const QString internal = nonBlank(m_config->internalBaseUrl);
    if (!internal.isEmpty())
        return internal;
    return m_config->baseUrl.isEmpty() ? QStringLiteral("-") : m_config->baseUrl;
}

QString AccountSettingsPageModel::fnosId() const
{
    return m_config ? nonBlank(m_config->fnosId) : QString();
}

bool AccountSettingsPageModel::showFnosRow() const
{
    return m_config && m_config->isFnos() && !fnosId().isEmpty();
}

// The external row is left out only when the FNID row is shown and the external address adds
// nothing to it, being blank or on the relay domain. In other cases it shows, if need be as "未设置".
bool AccountSettingsPageModel::showExternalRow() const
{
    if (!showFnosRow())
        return true;
    const QString external = nonBlank(m_config->externalBaseUrl);
    return !external.isEmpty() && !isOnRelayDomain(external);
}

QString AccountSettingsPageModel::externalAddress() const
{
    const QString external = m_config ? nonBlank(m_config->externalBaseUrl) : QString();
    return external.isEmpty() ? QStringLiteral("未设置") : external;
}

QString AccountSettingsPageModel::connectionLabel() const
{
    return m_config ? fnosConnectionModeLabel(m_config->connectionMode()) : QString();
}

QString AccountSettingsPageModel::connectionIcon() const
{
    if (!m_config)
        return QStringLiteral("lan");
    switch (m_config->connectionMode()) {
    case FnosConnectionMode::lan: return QStringLiteral("lan");
    case FnosConnectionMode::ipv4Direct:
    case FnosConnectionMode::ipv6Direct: return QStringLiteral("public");
    case FnosConnectionMode::p2p: return QStringLiteral("swap_horiz");
    case FnosConnectionMode::relay: return QStringLiteral("alt_route");
    }
    // Reached only for a value outside the listed modes. The switch has no default, so compilers
    // can warn when a new mode is not handled.
    return QStringLiteral("lan");
}

QStringList AccountSettingsPageModel::musicLibraries() const
{
    return m_session ? accountLibraryNames(*m_session, false) : QStringList();
}

QStringList AccountSettingsPageModel::audiobookLibraries() const
{
    return m_session ? accountLibraryNames(*m_session, true) : QStringList();
}

// Also the guard for changePassword, which dereferences the session and its userId: both must be
// present whenever this returns true.
bool AccountSettingsPageModel::canChangePassword() const
{
    return m_session && m_session->role == QLatin1String("admin") && m_session->userId
        && !m_session->userId->isEmpty();
}

QString AccountSettingsPageModel::dialogInternal() const
{
    if (!m_config)
        return {};
    const QString internal = nonBlank(m_config->internalBaseUrl);
    return internal.isEmpty() ? m_config->baseUrl : internal;
}

// A relay address is offered as the bare FNID, the short form that the field's label allows for an
// fnOS server. Any other external address is offered as it is, and a blank one as empty text.
QString AccountSettingsPageModel::dialogExternal() const
{
    if (!m_config)
        return {};
    const QString external = nonBlank(m_config->externalBaseUrl);
    if (!fnosId().isEmpty() && isOnRelayDomain(external))
        return fnosId();
    return external;
}

QString AccountSettingsPageModel::dialogExternalLabel() const
{
    return m_config && m_config->isFnos() ? QStringLiteral("外网访问地址或FNID（可选）")
                                          : QStringLiteral("外网访问地址（可选）");
}

// Maps a row of the view to its session, or null for a row out of range, a header, or a row whose
// index does not fit m_saved. The pointer leads into m_saved and is good only until showSaved next
// replaces that list, so copy the session before suspending.
const AuthSession* AccountSettingsPageModel::sessionAt(int row) const
{
    if (row < 0 || row >= m_savedRows.size())
        return nullptr;
    const SavedAccountRow& line = m_savedRows.at(row);
    if (line.header || line.session < 0 || line.session >= m_saved.size())
        return nullptr;
    return &m_saved.at(line.session);
}

QStringList AccountSettingsPageModel::accountIdentity(int row) const
{
    const AuthSession* session = sessionAt(row);
    if (!session)
        return {};
    return {session->baseUrl, session->username};
}

// Joined with + instead of arg(), so a user name that contains "%1" is shown literally.
QString AccountSettingsPageModel::removalText(const QString& baseUrl, const QString& username) const
{
    return QStringLiteral("将从此设备移除 ") + username + QStringLiteral(" 在 ") + baseUrl
        + QStringLiteral(" 的登录信息，不会删除服务器账户或音乐数据。");
}

// Reads through ref(), so the page must still be there: tasks call this only after checking their
// token. Without a router nothing happens.
void AccountSettingsPageModel::go(const QString& location)
{
    if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
        router->go(location);
}

void AccountSettingsPageModel::switchAccount(int row)
{
    const AuthSession* session = sessionAt(row);
    // A non-null session proves that the row is in range, so at(row) is valid here. The account
    // already in use is not switched to again.
    if (isAttached() && session && !m_savedRows.at(row).current)
        runDetached(switchTask(*session), QStringLiteral("switch account"));
}

QCoro::Task<void> AccountSettingsPageModel::switchTask(AuthSession session)
{
    const LivenessToken alive = liveness();
    // Fetched before suspending, because container() is a call on the page. The steps after
    // co_await use this reference even when the page has closed, so the container must outlive the
    // page.
    ProviderContainer& owner = container();
    try {
        auto switching = owner.read(authControllerProvider.notifier())->switchToSavedAccount(session);
        co_await switching;
        // Runs whether or not the page is still open: the saved accounts and hidden tracks held so
        // far date from before the switch and have to be loaded again.
        owner.invalidate(savedAccountsProvider);
        invalidateHiddenTrackLists(owner);
        if (alive)
            go(QStringLiteral("/discover"));
    } catch (...) {
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("切换账户失败：") + settingsErrorText(std::current_exception()), 4000);
    }
}

// Takes the identity instead of a row number, because the rows may change while the question is
// open. The signed-in account is refused, and an identity that is no longer saved does nothing.
void AccountSettingsPageModel::removeAccount(const QString& baseUrl, const QString& username)
{
    if (!isAttached())
        return;
    if (m_session && m_session->baseUrl == baseUrl && m_session->username == username)
        return;
    for (const AuthSession& session : std::as_const(m_saved)) {
        if (session.baseUrl == baseUrl && session.username == username) {
            // The task takes its own copy of the session, so a later replacement of m_saved cannot
            // affect it.
            runDetached(removeTask(session), QStringLiteral("remove saved account"));
            return;
        }
    }
}

QCoro::Task<void> AccountSettingsPageModel::removeTask(AuthSession session)
{
    const LivenessToken alive = liveness();
    ProviderContainer& owner = container();
    try {
        const std::shared_ptr<AuthSessionStore> store = owner.read(authSessionStoreProvider);
        const ServerProfileSecretsRemoval removeSecrets = owner.read(serverProfileSecretsRemovalProvider);
        // The store comes first: if it throws, the secrets are left alone and the account stays
        // complete.
        auto removing = store->removeSavedAccount(session);
        co_await removing;
        // The account leaves this device: its saved profile keeps no token.
        if (removeSecrets) {
            auto clearing = removeSecrets(session.username, session.baseUrl);
            co_await clearing;
        }
        owner.invalidate(savedAccountsProvider);
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("已删除 ") + session.username + QStringLiteral(" 的已保存登录信息"),
                                    4000);
    } catch (...) {
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("删除已保存账户失败：") + settingsErrorText(std::current_exception()),
                                    4000);
    }
}

void AccountSettingsPageModel::loginOtherAccount()
{
    if (isAttached())
        runDetached(loginOtherTask(), QStringLiteral("sign in to another account"));
}

QCoro::Task<void> AccountSettingsPageModel::loginOtherTask()
{
    const LivenessToken alive = liveness();
    auto preparing = container().read(authControllerProvider.notifier())->prepareAccountLogin();
    co_await preparing;
    // Navigation waits for the preparation, so an exception from it means that the login page is
    // not opened.
    if (alive)
        go(QStringLiteral("/auth/login"));
}

// One address may be left empty, but not both. The texts are trimmed first, so a field with only
// spaces counts as empty.
void AccountSettingsPageModel::saveAddresses(const QString& internal, const QString& external)
{
    if (!isAttached() || !m_config)
        return;
    const QString internalText = trimText(internal);
    const QString externalText = trimText(external);
    if (internalText.isEmpty() && externalText.isEmpty()) {
        Q_EMIT messageRequested(QStringLiteral("请至少保留一个服务器访问地址"), 4000);
        return;
    }
    runDetached(addressesTask(internalText, externalText), QStringLiteral("edit server addresses"));
}

QCoro::Task<void> AccountSettingsPageModel::addressesTask(QString internal, QString external)
{
    const LivenessToken alive = liveness();
    ProviderContainer& owner = container();
    try {
        // An emptied field is passed as "no address" instead of as an empty string.
        const auto optionalText = [](const QString& text) {
            return text.isEmpty() ? std::nullopt : std::optional(text);
        };
        auto configuring = owner.read(authControllerProvider.notifier())
                               ->configureServerAddresses(optionalText(internal), optionalText(external));
        co_await configuring;
        owner.invalidate(savedAccountsProvider);
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("服务器地址已更新"), 4000);
    } catch (...) {
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("更新服务器地址失败：") + settingsErrorText(std::current_exception()),
                                    4000);
    }
}

void AccountSettingsPageModel::refreshConnection()
{
    if (isAttached() && !m_refreshing)
        runDetached(refreshTask(), QStringLiteral("refresh connection"));
}

QCoro::Task<void> AccountSettingsPageModel::refreshTask()
{
    const LivenessToken alive = liveness();
    // Set before the first suspension. As the task starts running at once, refreshConnection
    // already sees the flag on a second press.
    m_refreshing = true;
    Q_EMIT changed();
    bool moved = false;
    try {
        auto refreshing = container().read(serverConfigControllerProvider.notifier())->refreshActiveEndpoint();
        moved = co_await refreshing;
    } catch (...) {
        // A failed refresh counts as no change of route and gets the same message as one that
        // found nothing better.
        moved = false;
    }
    if (!alive)
        co_return;
    m_refreshing = false;
    Q_EMIT changed();
    Q_EMIT messageRequested(moved ? QStringLiteral("连接类型已更新") : QStringLiteral("当前连接已是最佳路线"), 2000);
}

void AccountSettingsPageModel::changePassword(const QString& password)
{
    // canChangePassword comes before the dereference of userId below. size() counts UTF-16 units,
    // so five letters are refused and six accepted; a refusal is silent.
    if (!isAttached() || !canChangePassword() || password.size() < 6)
        return;
    runDetached(passwordTask(password, *m_session->userId), QStringLiteral("change password"));
}

QCoro::Task<void> AccountSettingsPageModel::passwordTask(QString password, QString userId)
{
    const LivenessToken alive = liveness();
    try {
        auto changing = container().read(authApiProvider)->changePassword(password, userId);
        co_await changing;
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("密码已更新"), 4000);
    } catch (...) {
        // Silence would read as success.
        if (alive)
            Q_EMIT messageRequested(QStringLiteral("修改密码失败：") + settingsErrorText(std::current_exception()), 4000);
    }
}

void AccountSettingsPageModel::logout()
{
    if (isAttached())
        runDetached(logoutTask(), QStringLiteral("sign out"));
}

// As in loginOtherTask, the login page opens only after the awaited call has finished without an
// exception.
QCoro::Task<void> AccountSettingsPageModel::logoutTask()
{
    const LivenessToken alive = liveness();
    auto signingOut = container().read(authControllerProvider.notifier())->logout();
    co_await signingOut;
    if (alive)
        go(QStringLiteral("/auth/login"));
}

// Pushed instead of replaced with go, so the settings page stays beneath and the user can come
// back to it.
void AccountSettingsPageModel::openHiddenTracks()
{
    if (!isAttached())
        return;
    if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
        router->push(QStringLiteral("/settings/hidden-tracks"));
}

} // namespace velorune
