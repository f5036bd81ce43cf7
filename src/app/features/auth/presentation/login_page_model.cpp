/*
 * Holds the fields, errors and busy flags of the sign-in page and starts its sign-in by password,
 * its LAN search and its QR sign-in through another device. Attaching it watches the
 * configuration, the authentication state and the name of an ended session, and the getters read
 * those providers again when asked. Long operations are coroutines that take a liveness token
 * before they wait and test it before they touch the page again. Their failures end in one error
 * text, while faults in single fields are kept apart.
 */
#include "features/auth/presentation/login_page_model.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_defaults.h"
#include "core/config/server_health_check_exception.h"
#include "core/config/server_url.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/nas/fnos_auth_exception.h"
#include "core/network/lan_ipv4_address.h"
#include "core/util/errors.h"
#include "core/widgets/app_scope.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/application/lan_qr_login_host.h"
#include "features/auth/application/sign_in_service.h"
#include "features/auth/data/lan_qr_authorization_settings.h"
#include "features/auth/data/lan_server_discovery.h"
#include "l10n/api_error_l10n.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"

#include <QJsonObject>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("auth");

QString loginText(QStringView key)
{
    return AppLocalizations::of().text(key);
}

QString invalidAddressText()
{
    return loginText(u"login.invalidAddress");
}

// The address's fault as the form names it; empty when it is fine.
QString addressFault(const QString& text, bool useHttps)
{
    // User info is looked for first because it has a more exact message than an invalid address.
    if (serverAddressHasUserInfo(text))
        return loginText(u"login.addressWithUserInfo");
    return tryNormalizeServerAddress(text, useHttps) ? QString() : invalidAddressText();
}

} // namespace

LoginPageModel::LoginPageModel(QObject* parent)
    : ViewModel(parent)
    , m_discoveredServers({{"serverUrl", [](const DiscoveredServer& s) { return QVariant(s.url); }},
                           {"serverName", [](const DiscoveredServer& s) { return QVariant(s.name.value_or(QString())); }}})
{
    // Texts such as the one errorText() builds are looked up when read, so a language change must
    // make the page read them again.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &LoginPageModel::stateChanged);
}

// Closes the QR host even when the dialog was still open as the page went away.
LoginPageModel::~LoginPageModel()
{
    stopQrServer();
}

void LoginPageModel::onAttached()
{
    // Runs once with the current value and again on later changes. While the configuration is
    // loading it has no value, so the prefill waits for the first loaded one.
    const auto followConfig = [this](const AsyncValue<ServerConfig>& config) {
        if (const ServerConfig* loaded = config.value())
            prefillOnce(*loaded);
        Q_EMIT stateChanged();
    };
    followConfig(ref().watch(serverConfigControllerProvider, followConfig));
    // The state is not copied; registration() and errorText() read the provider afresh after this
    // signal.
    ref().watch(authControllerProvider, [this] { Q_EMIT stateChanged(); });
    // A session the server refused: its user signs in again, with the
    // name already in its field.
    const auto followEnded = [this](const QString& username) {
        // A name the user has already typed is kept; the ended session's name goes into an empty
        // field.
        if (!username.isEmpty() && m_username.isEmpty()) {
            m_username = username;
            Q_EMIT fieldsChanged();
        }
        // Signals when the flag flips, not when one ended user's name replaces another.
        if (m_sessionEnded != !username.isEmpty()) {
            m_sessionEnded = !username.isEmpty();
            Q_EMIT stateChanged();
        }
    };
    followEnded(ref().watch(endedSessionUserProvider, followEnded));
}

void LoginPageModel::prefillOnce(const ServerConfig& config)
{
    // Later configuration changes must not overwrite what the user has typed since, so the fields
    // are filled a single time.
    if (m_prefilled)
        return;
    m_prefilled = true;
    // With no previous server the remembered addresses stay unset, which turns off the comparison
    // in externalBaseUrl().
    if (!config.isConfigured) {
        m_lanAddress.clear();
        m_publicAddress.clear();
        m_lanHttps = false;
        m_publicHttps = false;
        m_rememberedLan.reset();
        m_rememberedPublic.reset();
        Q_EMIT fieldsChanged();
        return;
    }
    // A configuration without a separate internal URL uses its base URL as the LAN address.
    const QString lanUrl = config.internalBaseUrl.value_or(config.baseUrl);
    m_lanAddress = serverAddressForEditing(lanUrl);
    m_lanHttps = serverUrlUsesHttps(lanUrl);
    const QString publicUrl = config.externalBaseUrl.value_or(QString());
    m_publicAddress = publicUrl.isEmpty() ? QString() : serverAddressForEditing(publicUrl);
    m_publicHttps = !publicUrl.isEmpty() && serverUrlUsesHttps(publicUrl);
    // Stored trimmed, because externalBaseUrl() compares them with the trimmed fields; added
    // spaces then do not look like a change of server.
    m_rememberedLan = m_lanAddress.trimmed();
    m_rememberedPublic = m_publicAddress.trimmed();
    Q_EMIT fieldsChanged();
}

// An edit clears this field's own error and leaves the others; the new text is not checked before
// checkFields() runs. The other text setters work alike.
void LoginPageModel::setLanAddress(const QString& value)
{
    if (value == m_lanAddress)
        return;
    m_lanAddress = value;
    if (!m_lanAddressError.isEmpty()) {
        m_lanAddressError.clear();
        Q_EMIT fieldErrorsChanged();
    }
    Q_EMIT fieldsChanged();
}

void LoginPageModel::setPublicAddress(const QString& value)
{
    if (value == m_publicAddress)
        return;
    m_publicAddress = value;
    if (!m_publicAddressError.isEmpty()) {
        m_publicAddressError.clear();
        Q_EMIT fieldErrorsChanged();
    }
    Q_EMIT fieldsChanged();
}

void LoginPageModel::setUsername(const QString& value)
{
    if (value == m_username)
        return;
    m_username = value;
    if (!m_usernameError.isEmpty()) {
        m_usernameError.clear();
        Q_EMIT fieldErrorsChanged();
    }
    Q_EMIT fieldsChanged();
}

void LoginPageModel::setPassword(const QString& value)
{
    if (value == m_password)
        return;
    m_password = value;
    if (!m_passwordError.isEmpty()) {
        m_passwordError.clear();
        Q_EMIT fieldErrorsChanged();
    }
    Q_EMIT fieldsChanged();
}

void LoginPageModel::setLanHttps(bool value)
{
    if (value == m_lanHttps)
        return;
    m_lanHttps = value;
    Q_EMIT fieldsChanged();
}

void LoginPageModel::setPublicHttps(bool value)
{
    if (value == m_publicHttps)
        return;
    m_publicHttps = value;
    Q_EMIT fieldsChanged();
}

void LoginPageModel::setPasswordShown(bool value)
{
    if (value == m_passwordShown)
        return;
    m_passwordShown = value;
    Q_EMIT fieldsChanged();
}

// False while the state is loading or has failed without a value, so the page shows the
// registration form just when the server is known to be not set up.
bool LoginPageModel::registration() const
{
    if (!isAttached())
        return false;
    const AsyncValue<AuthState> auth = ref().read(authControllerProvider);
    return auth.value() && !auth.value()->initialized;
}

QString LoginPageModel::errorText() const
{
    // An error set by an action on this page takes precedence over a failed initialisation check.
    if (!m_error.isEmpty() || !isAttached())
        return m_error;
    const AsyncValue<AuthState> auth = ref().read(authControllerProvider);
    if (auth.isLoading() || !auth.hasError())
        return {};
    const AsyncValue<ServerConfig> config = ref().read(serverConfigControllerProvider);
    // When no server is configured yet, a failed check tells the user nothing, so it is not shown.
    if (config.value() && !config.value()->isConfigured)
        return {};
    return loginText(u"login.initializationCheckFailed").arg(messageFor(auth.error()));
}

QString LoginPageModel::relayDomain() const
{
    return ServerDefaults::current().primaryRelayDomain;
}

// submitAndWait() calls this after checkFields() and inside its try block, so an address that
// still fails to normalise ends as an error text.
QString LoginPageModel::internalBaseUrl() const
{
    return normalizeServerAddress(m_lanAddress, m_lanHttps);
}

std::optional<QString> LoginPageModel::externalBaseUrl() const
{
    const QString publicText = m_publicAddress.trimmed();
    if (publicText.isEmpty())
        return std::nullopt;
    // A changed LAN address drops the previous server's public address.
    if (m_rememberedLan && m_rememberedPublic && m_lanAddress.trimmed() != *m_rememberedLan
        && publicText == *m_rememberedPublic)
        return std::nullopt;
    return normalizeServerAddress(m_publicAddress, m_publicHttps);
}

// Fills in the four errors before it answers, so the page can mark the faulty fields together
// rather than one after another.
bool LoginPageModel::checkFields()
{
    m_lanAddressError = addressFault(m_lanAddress, m_lanHttps);
    // The public address is optional, so a blank one is no fault.
    m_publicAddressError = m_publicAddress.trimmed().isEmpty() ? QString() : addressFault(m_publicAddress, m_publicHttps);
    m_usernameError = m_username.trimmed().isEmpty() ? loginText(u"login.username") : QString();
    // The password is tested untrimmed, as spaces may belong to it; the user name must hold more
    // than spaces.
    m_passwordError = m_password.isEmpty() ? loginText(u"login.password") : QString();
    Q_EMIT fieldErrorsChanged();
    return m_lanAddressError.isEmpty() && m_publicAddressError.isEmpty() && m_usernameError.isEmpty()
        && m_passwordError.isEmpty();
}

// errorText() is read through stateChanged, so that is the signal to send. An empty text clears
// the error.
void LoginPageModel::setError(const QString& text)
{
    if (text == m_error)
        return;
    m_error = text;
    Q_EMIT stateChanged();
}

void LoginPageModel::setSubmitting(bool value)
{
    if (value == m_submitting)
        return;
    m_submitting = value;
    Q_EMIT busyChanged();
}

void LoginPageModel::setDiscovering(bool value)
{
    if (value == m_discovering)
        return;
    m_discovering = value;
    Q_EMIT busyChanged();
}

void LoginPageModel::submit()
{
    runDetached(submitAndWait(), QStringLiteral("sign-in"));
}

QCoro::Task<void> LoginPageModel::submitAndWait()
{
    // m_submitting stops a second submit while one is running. checkFields() comes last because it
    // changes the errors on show.
    if (!isAttached() || m_submitting || !checkFields())
        co_return;
    // Taken before the first wait, while the object surely exists.
    const LivenessToken alive = liveness();
    setSubmitting(true);
    setError({});

    const std::shared_ptr<SignInService> service = ref().read(signInServiceProvider);
    // The failure is carried out of the try block so that success and failure share one liveness
    // test and one reset of the busy flag.
    std::exception_ptr failure;
    try {
        SignInRequest request{
            .lanText = m_lanAddress.trimmed(),
            .lanHttps = m_lanHttps,
            .publicText = m_publicAddress.trimmed(),
            .publicHttps = m_publicHttps,
            .internalBaseUrl = internalBaseUrl(),
            .externalBaseUrl = externalBaseUrl(),
            .username = m_username.trimmed(),
            .password = m_password,
        };
        auto signingIn = service->signIn(std::move(request));
        co_await signingIn;
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been destroyed during the wait; from here on its members must not be
    // touched without this test.
    if (!alive)
        co_return;
    if (failure) {
        DiagLog::warn(kModule, QStringLiteral("login_page_submit_failed"), {.error = DiagLog::errorText(failure)});
        setError(messageFor(failure));
    }
    setSubmitting(false);
}

// Tries the known exception types first. A handler that does not return, such as one for a
// StateError without "health check" in its message, falls through to the ApiError conversion at
// the end.
QString LoginPageModel::messageFor(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FnosAuthException& error) {
        return error.message();
    } catch (const StateError& error) {
        // The kind of StateError is told by its message, so rewording that message where it is
        // thrown changes the text shown here.
        if (error.message().contains(QStringLiteral("health check"))) {
            return QStringLiteral("无法连接到配置的服务器地址，请检查网络是否通畅。若使用飞牛远程访问，"
                                  "系统已自动并发探测直连与中继链路。");
        }
    } catch (const ArgumentError&) {
        return invalidAddressText();
    } catch (const ServerHealthCheckException& error) {
        switch (error.failure()) {
        case ServerHealthCheckFailure::fnosRelayAuthRequired:
            return QStringLiteral("飞牛官方中继需要登录凭证 (invalid token)，建议优先使用内网或配置 IPv6/DDNS 直连。");
        case ServerHealthCheckFailure::invalidResponse:
            return loginText(u"login.healthInvalidResponse");
        case ServerHealthCheckFailure::unexpectedStatus: {
            const QString status = error.status().value_or(QString());
            return loginText(u"login.healthUnexpectedStatus").arg(status);
        }
        }
    } catch (...) {
    }
    const ApiError error = ApiError::fromObject(failure);
    // No status code means that no HTTP answer is known. The literal has to match the message text
    // exactly, or the user gets the general API error instead.
    if (!error.statusCode()
        && (error.message().isEmpty() || error.message() == QStringLiteral("Network request failed")))
        return loginText(u"login.serverUnreachable");
    return ApiErrorL10n::localizedMessage(error);
}

void LoginPageModel::discoverLanServers()
{
    runDetached(discoverAndWait(), QStringLiteral("LAN discovery"));
}

QCoro::Task<void> LoginPageModel::discoverAndWait()
{
    // A search does not start during a sign-in, nor while another search is running.
    if (!isAttached() || m_discovering || m_submitting)
        co_return;
    const LivenessToken alive = liveness();
    setDiscovering(true);
    setError({});
    const std::shared_ptr<LanServerDiscovery> discovery = ref().read(lanServerDiscoveryProvider);
    try {
        auto discovering = discovery->discover();
        const QList<DiscoveredServer> servers = co_await discovering;
        // Needed on the success path as well as in the handler below, since both go on to use
        // members.
        if (!alive)
            co_return;
        // An empty result leaves the list of an earlier search in place and just shows a message,
        // if there is a scope to show it in.
        if (servers.isEmpty()) {
            if (AppScope* app = scope())
                app->showMessage(QStringLiteral("未发现局域网 Velorune 服务器。"), 4000);
        } else {
            m_discoveredServers.replace(servers);
            Q_EMIT discoveredServersReady();
        }
    } catch (...) {
        if (!alive)
            co_return;
        setError(QStringLiteral("局域网服务器发现失败：") + DiagLog::errorText(std::current_exception()));
    }
    setDiscovering(false);
}

// Splits the URL into the address text and the https switch. If this changes a prefilled LAN
// address, externalBaseUrl() drops the old server's public address unless that was edited too.
void LoginPageModel::chooseDiscoveredServer(const QString& url)
{
    if (url.isEmpty())
        return;
    setLanAddress(serverAddressForEditing(url));
    setLanHttps(serverUrlUsesHttps(url));
}

void LoginPageModel::applyScannedAddress(const QVariant& result)
{
    const QString text = result.toString();
    // An invalid or empty result leaves the fields as they are.
    if (!result.isValid() || text.isEmpty())
        return;
    setLanAddress(serverAddressForEditing(text));
    setLanHttps(serverUrlUsesHttps(text));
}

void LoginPageModel::showQrLogin()
{
    if (!isAttached())
        return;
    setError({});
    try {
        // The host is created on first use and kept, so its signal is connected once and one
        // authorisation does not start several sign-ins.
        if (!m_qrHost) {
            m_qrHost = std::make_unique<LanQrLoginHost>(ref().read(lanQrAuthorizationSettingsProvider));
            connect(m_qrHost.get(), &LanQrLoginHost::authorized, this, &LoginPageModel::signInWithQrSession);
        }
        const LanQrLoginTicket ticket = m_qrHost->open();
        Q_EMIT qrDialogRequested(ticket.qrText, ticket.confirmCode);
    } catch (const NoLanIpv4Address& missing) {
        // open() may have failed half way, so the host is closed before the failure is shown.
        stopQrServer();
        if (!missing.onlyOthers()) {
            setError(DiagLog::errorText(std::current_exception()));
            return;
        }
        // Only addresses the other device refuses to call back: no code is
        // shown that could never succeed, and the dialog says why.
        Q_EMIT qrDialogUnavailable(
            loginText(u"login.qrNoLanAddress"));
    } catch (...) {
        stopQrServer();
        setError(DiagLog::errorText(std::current_exception()));
    }
}

void LoginPageModel::qrDialogClosed()
{
    stopQrServer();
}

// Closes the host but keeps the object for the next showQrLogin(). The dialog, a finished
// authorisation and the destructor all lead here, so close() has to bear repeated calls.
void LoginPageModel::stopQrServer()
{
    if (m_qrHost)
        m_qrHost->close();
}

void LoginPageModel::signInWithQrSession(const QJsonObject& session)
{
    // The dialog and the host are closed before the attachment test, so that they go away even
    // when no sign-in can follow.
    Q_EMIT qrDialogCloseRequested();
    stopQrServer();
    if (!isAttached())
        return;
    const LivenessToken alive = liveness();
    const std::shared_ptr<AuthController> auth = ref().read(authControllerProvider.notifier());
    // The lambda captures nothing and gets its values as parameters, because a coroutine keeps its
    // parameters in its own frame. Captures would belong to the temporary lambda, which is gone
    // after the first suspension.
    runDetached(
        [](std::shared_ptr<AuthController> auth, QJsonObject session, LivenessToken alive,
           LoginPageModel* self) -> QCoro::Task<void> {
            try {
                auto restoring = auth->restoreSessionFromQrData(session);
                co_await restoring;
            } catch (...) {
                // The other device was answered already; the failure belongs on this page.
                const std::exception_ptr failure = std::current_exception();
                // Logged before the liveness test, so the failure leaves a trace even when the
                // page is gone.
                DiagLog::warn(kModule, QStringLiteral("lan_qr_sign_in_failed"),
                              {.error = DiagLog::errorText(failure)});
                // self is a plain pointer and may be used just while the token says that the page
                // still exists.
                if (alive)
                    self->setError(messageFor(failure));
            }
        }(auth, session, alive, this),
        QStringLiteral("LAN QR sign-in"));
}

} // namespace velorune
