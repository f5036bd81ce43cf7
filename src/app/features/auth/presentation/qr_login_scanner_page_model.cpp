/*
 * Acts on one scanned text at a time. handleScannedDataAndWait sends a LAN authorisation to
 * authorizeLanDevice and the rest to applyLoginPayload, which tries in turn a sign-in by token, a
 * bare server address and the approval of a web login. Both take a liveness token and a guarded
 * scope pointer before they first suspend, because the app can still show a success message after
 * the page is gone. Failures come back as exceptions and end in the error text, with the page left
 * open.
 */
#include "features/auth/presentation/qr_login_scanner_page_model.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/widgets/app_scope.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/data/dio_auth_api.h"
#include "features/auth/domain/auth_lan_qr_payload.h"
#include "features/auth/domain/qr_login_payload.h"

#include <QPointer>

namespace velorune {
namespace {

const QString kFailurePrefix = QStringLiteral("解析或连接失败：");
const QString kAuthorized = QStringLiteral("已成功授权设备登录！");

// The readers' format failures are shown with their own texts; a format
// failure of anything later (the sender, say) gets the prefix.
AuthLanQrPayload readLanPayload(const QString& text)
{
    try {
        return AuthLanQrPayload::parse(text);
    } catch (const FormatError& error) {
        throw QrPageFailure(error.message());
    }
}

QRLoginPayload readLoginPayload(const QString& text)
{
    try {
        return QRLoginPayload::parse(text);
    } catch (const FormatError& error) {
        throw QrPageFailure(error.message());
    }
}

} // namespace

QRLoginScannerPageModel::QRLoginScannerPageModel(QObject* parent)
    : ViewModel(parent)
{
}

QRLoginScannerPageModel::~QRLoginScannerPageModel() = default;

void QRLoginScannerPageModel::handleScannedData(const QString& text)
{
    runDetached(handleScannedDataAndWait(text), QStringLiteral("QR scanner reading"));
}

void QRLoginScannerPageModel::answerDialog(bool accepted)
{
    m_dialog.answer(accepted);
}

QCoro::Task<void> QRLoginScannerPageModel::handleScannedDataAndWait(QString text)
{
    // A text that arrives while another is handled, including while its dialog is open, is dropped
    // and not queued.
    if (!isAttached() || m_busy)
        co_return;
    const LivenessToken alive = liveness();
    setBusy(true);
    setErrorText({});

    std::exception_ptr failure;
    try {
        if (isLanAuthorizationText(text)) {
            auto authorizing = authorizeLanDevice(text);
            co_await authorizing;
        } else {
            auto applying = applyLoginPayload(text);
            co_await applying;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // With false, an ApiError is prefixed too and shown in its toString() form; only a
    // QrPageFailure appears without the prefix.
    if (failure)
        setErrorText(qrPageMessage(failure, kFailurePrefix, false));
    setBusy(false);
}

QCoro::Task<void> QRLoginScannerPageModel::authorizeLanDevice(QString text)
{
    const LivenessToken alive = liveness();
    // Fetched while the page surely exists; the QPointer turns null if the scope itself is
    // destroyed during a wait.
    const QPointer<AppScope> app = scope();
    // Parsing comes before the session check, so an unreadable code is reported as such even when
    // nobody is signed in.
    const AuthLanQrPayload payload = readLanPayload(text);
    const std::optional<AuthSession> session = signedInSession(ref().read(authControllerProvider));
    if (!session)
        throw QrPageFailure(QStringLiteral("当前设备未登录，无法向其他设备授权，请在已登录设备上扫码。"));

    // Opened before the signal, so that an answer given from within the signal's handler is not
    // lost.
    const SharedOutcome<bool> question = m_dialog.ask();
    const LanAuthorizationPrompt prompt = LanAuthorizationPrompt::of(payload);
    Q_EMIT lanAuthorizationConfirmationRequested(prompt.deviceName, prompt.confirmCode, prompt.callbackHost,
                                                 session->baseUrl, session->username);
    auto answering = question.wait();
    const bool confirmed = co_await answering;
    if (!alive || !confirmed)
        co_return;

    auto sending = sendLanAuthorization(ref(), *session, payload);
    co_await sending;
    // Depends on the app and not on the page: once the device has been authorised, the user is
    // told so even if the page closed during the sending. Closing does need the page.
    if (app)
        app->showMessage(kAuthorized);
    if (alive)
        close();
}

QCoro::Task<void> QRLoginScannerPageModel::applyLoginPayload(QString text)
{
    const LivenessToken alive = liveness();
    const QPointer<AppScope> app = scope();
    const QRLoginPayload payload = readLoginPayload(text);

    // The token is tested for content as well as presence. A mobile login code with an empty token
    // and no qrToken falls through, and its server address is used as if it stood alone.
    if (payload.mobileLogin && payload.token && !payload.token->isEmpty()) {
        // Both are read before the wait, since this page and its ref() may be gone once the
        // sign-in completes. The shared pointer also keeps the controller alive while its
        // coroutine runs.
        const std::shared_ptr<AuthController> auth = ref().read(authControllerProvider.notifier());
        const std::shared_ptr<AppRouter> router = ref().read(routerProvider);
        auto signingIn = auth->loginWithToken(payload.serverUrl, *payload.token, payload.username);
        co_await signingIn;
        // Signed in: the router takes the login page (and this page over it)
        // away, but the welcome and the move to the discovery page still belong
        // to this sign-in.
        const QString name = payload.username && !payload.username->trimmed().isEmpty() ? *payload.username
                                                                                          : QStringLiteral("用户");
        // A user name made only of spaces counts as none and gives the fallback; any other is
        // shown untrimmed.
        if (app)
            app->showMessage(QStringLiteral("扫码登录成功，欢迎 ") + name);
        if (router)
            router->go(QStringLiteral("/discover"));
        co_return;
    }

    // Without a qrToken there is no web login to approve, so the code is worth only its server
    // address, which goes back as the page's result for the login page to fill in.
    if (payload.qrToken.isEmpty()) {
        if (payload.serverUrl.isEmpty())
            throw QrPageFailure(QStringLiteral("未识别的二维码内容"));
        if (app)
            app->showMessage(QStringLiteral("已配置服务器地址：") + payload.serverUrl);
        close(payload.serverUrl);
        co_return;
    }

    // Approving a web login takes an account. When signed out, the qrToken is left unused and only
    // the server address is returned.
    const std::optional<AuthSession> session = signedInSession(ref().read(authControllerProvider));
    if (!session) {
        if (app)
            app->showMessage(QStringLiteral("已自动获取服务器地址：") + payload.serverUrl);
        close(payload.serverUrl);
        co_return;
    }

    const std::shared_ptr<AuthApi> api = ref().read(authApiProvider);
    auto fetching = api->fetchQRLoginConfirmation(payload.qrToken);
    const QRLoginConfirmation confirmation = co_await fetching;
    // The dialog's state and the signal below belong to the page, so nothing may be asked once it
    // is gone.
    if (!alive)
        co_return;

    const SharedOutcome<bool> question = m_dialog.ask();
    Q_EMIT webLoginConfirmationRequested(
        confirmation.serverName.isEmpty() ? payload.serverUrl : confirmation.serverName, session->username);
    auto answering = question.wait();
    const bool confirmed = co_await answering;
    if (!alive || !confirmed)
        co_return;

    // Reached only after a yes on a living page. From here on the page may go: the api pointer and
    // the payload live in the coroutine.
    auto confirming = api->confirmQRLogin(payload.qrToken);
    co_await confirming;
    if (app)
        app->showMessage(kAuthorized);
    if (alive)
        close();
}

void QRLoginScannerPageModel::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void QRLoginScannerPageModel::setErrorText(const QString& text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

// Pops the page with the result, which is a server address after a plain address scan. Without a
// scope it does nothing.
void QRLoginScannerPageModel::close(const QVariant& result)
{
    if (AppScope* app = scope())
        app->popPage(result);
}

} // namespace velorune
