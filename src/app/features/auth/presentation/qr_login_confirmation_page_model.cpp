/*
 * Approves logins for the signed-in account from a pasted QR text. handlePayloadAndWait picks one
 * of two coroutines by the text; each parses it, emits a signal asking for a dialog, suspends
 * until answerDialog delivers the answer, and hands over or confirms only after a yes. Failures in
 * either are thrown up to handlePayloadAndWait, which turns them into the page's message. The page
 * can be destroyed while a coroutine is suspended, so each takes a liveness token first and tests
 * it before using members again.
 */
#include "features/auth/presentation/qr_login_confirmation_page_model.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/network/api_error.h"
#include "features/auth/application/auth_controller.h"
#include "features/auth/data/dio_auth_api.h"
#include "features/auth/domain/auth_lan_qr_payload.h"
#include "features/auth/domain/qr_login_payload.h"
#include "features/auth/domain/qr_login_server_match.h"

namespace velorune {
namespace {

const QString kInvalidPrefix = QStringLiteral("二维码登录内容无效：");

} // namespace

QRLoginConfirmationPageModel::QRLoginConfirmationPageModel(QObject* parent)
    : ViewModel(parent)
{
}

QRLoginConfirmationPageModel::~QRLoginConfirmationPageModel() = default;

void QRLoginConfirmationPageModel::onAttached()
{
    // Serves both the value watch() returns at once and later changes, so the first state and
    // updates take the same path.
    const auto show = [this](const AsyncValue<AuthState>& auth) {
        const std::optional<AuthSession> session = signedInSession(auth);
        const bool signedIn = session.has_value();
        const QString username = session ? session->username : QString();
        const QString serverBaseUrl = session ? session->baseUrl : QString();
        // A state change that leaves these three values alone, such as a new role, emits nothing.
        if (signedIn == m_signedIn && username == m_username && serverBaseUrl == m_serverBaseUrl)
            return;
        m_signedIn = signedIn;
        m_username = username;
        m_serverBaseUrl = serverBaseUrl;
        Q_EMIT sessionChanged();
    };
    show(ref().watch(authControllerProvider, show));
}

void QRLoginConfirmationPageModel::handlePayload(const QString& text)
{
    runDetached(handlePayloadAndWait(text), QStringLiteral("QR login confirmation"));
}

void QRLoginConfirmationPageModel::answerDialog(bool accepted)
{
    m_dialog.answer(accepted);
}

// The text is taken by value because the detached coroutine can outlive the caller's string.
QCoro::Task<void> QRLoginConfirmationPageModel::handlePayloadAndWait(QString text)
{
    // The busy test also protects an open dialog: a second run reaching m_dialog.ask() would
    // answer the first question "no".
    if (!isAttached() || m_busy)
        co_return;
    const std::optional<AuthSession> session = signedInSession(ref().read(authControllerProvider));
    if (!session) {
        setMessage(QStringLiteral("当前账户未登录，无法确认二维码。"));
        co_return;
    }
    const LivenessToken alive = liveness();
    setBusy(true);
    setMessage({});

    // The failure is kept and not shown in the catch block, so the liveness test below comes
    // before members are touched on both paths.
    std::exception_ptr failure;
    try {
        if (isLanAuthorizationText(text)) {
            auto authorizing = authorizeLanDevice(text, *session);
            co_await authorizing;
        } else {
            auto approving = approveWebLogin(text, *session);
            co_await approving;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // With true, an ApiError shows its bare message, while a FormatError from parsing gets the
    // prefix.
    if (failure)
        setMessage(qrPageMessage(failure, kInvalidPrefix, true));
    setBusy(false);
}

QCoro::Task<void> QRLoginConfirmationPageModel::authorizeLanDevice(QString text, AuthSession session)
{
    const LivenessToken alive = liveness();
    const AuthLanQrPayload payload = AuthLanQrPayload::parse(text);

    // The question is opened before the signal goes out: a handler that answers at once would
    // otherwise find nothing open and its answer would be ignored.
    const SharedOutcome<bool> question = m_dialog.ask();
    const LanAuthorizationPrompt prompt = LanAuthorizationPrompt::of(payload);
    Q_EMIT lanAuthorizationConfirmationRequested(prompt.deviceName, prompt.confirmCode, prompt.callbackHost,
                                                 session.baseUrl, session.username);
    auto answering = question.wait();
    const bool confirmed = co_await answering;
    if (!alive || !confirmed)
        co_return;

    // This is the session whose address and user name the dialog showed, even if the
    // authentication state has changed since.
    auto sending = sendLanAuthorization(ref(), session, payload);
    co_await sending;
    if (alive)
        setMessage(QStringLiteral("已成功授权设备登录！"));
}

QCoro::Task<void> QRLoginConfirmationPageModel::approveWebLogin(QString text, AuthSession session)
{
    const LivenessToken alive = liveness();
    const QRLoginPayload payload = QRLoginPayload::parse(text);
    // A server address or a sign-in token names no web login to approve;
    // asking the server with an empty id would approve nothing.
    if (payload.qrToken.isEmpty())
        throw FormatError(QStringLiteral("二维码中没有网页登录请求。"));
    // A code of another server is rejected here, before its token is used in a request. With no
    // configuration loaded, the match gets an empty list beside the session's address.
    const std::optional<ServerConfig> config = ref().read(serverConfigControllerProvider).value();
    if (!qrLoginServerMatches(config ? config->endpointUrls() : QStringList(), payload.serverUrl, session.baseUrl))
        throw QrPageFailure(QStringLiteral("二维码属于其他服务器，请切换到对应服务器后再确认。"));

    // Held across the dialog, so the fetch and the confirmation go through the same object.
    const std::shared_ptr<AuthApi> api = ref().read(authApiProvider);
    auto fetching = api->fetchQRLoginConfirmation(payload.qrToken);
    const QRLoginConfirmation confirmation = co_await fetching;
    if (!alive)
        co_return;

    // If the reply has neither name nor address, the dialog shows the payload's address for both.
    const SharedOutcome<bool> question = m_dialog.ask();
    Q_EMIT webLoginConfirmationRequested(
        confirmation.serverName.isEmpty() ? payload.serverUrl : confirmation.serverName,
        confirmation.serverUrl.isEmpty() ? payload.serverUrl : confirmation.serverUrl, session.username,
        session.role.value_or(QString()));
    auto answering = question.wait();
    const bool confirmed = co_await answering;
    if (!alive || !confirmed)
        co_return;

    auto confirming = api->confirmQRLogin(payload.qrToken);
    co_await confirming;
    if (alive)
        setMessage(QStringLiteral("已允许网页使用当前账户登录。"));
}

void QRLoginConfirmationPageModel::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void QRLoginConfirmationPageModel::setMessage(const QString& message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

} // namespace velorune
