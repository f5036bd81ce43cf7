/*
 * Works out what the QR pages show and what they wait for. Failures arrive as exception pointers
 * and are rethrown to sort them by type. A dialog's answer travels through a SharedOutcome: ask()
 * keeps one copy and returns another for the coroutine to wait on, and answer() or the destructor
 * sets the value through the kept one.
 */
#include "features/auth/presentation/qr_login_page_support.h"

#include "core/config/server_config_controller.h"
#include "core/network/api_error.h"
#include "features/auth/data/lan_qr_authorization_sender.h"
#include "features/auth/data/lan_qr_authorization_settings.h"

#include <QTimer>

#include <array>

namespace velorune {

bool isLanAuthorizationText(const QString& text)
{
    static const std::array<QLatin1StringView, 3> types{
        QLatin1StringView("velorune-authorize"),
        QLatin1StringView("velorune-photo-authorize"),
        QLatin1StringView("velorune-player-authorize"),
    };
    // Each type needs its own entry, since "velorune-photo-authorize" does not contain
    // "velorune-authorize".
    for (const QLatin1StringView type : types) {
        if (text.contains(type))
            return true;
    }
    return false;
}

LanAuthorizationPrompt LanAuthorizationPrompt::of(const AuthLanQrPayload& payload)
{
    return {
        .deviceName = payload.deviceName && !payload.deviceName->isEmpty() ? *payload.deviceName
                                                                           : QStringLiteral("新设备"),
        .confirmCode = confirmCodeForChallenge(payload.challenge),
        .callbackHost = lanQrCallbackHost(payload),
    };
}

QCoro::Task<void> sendLanAuthorization(const ViewModelRef& ref, const AuthSession& session,
                                       const AuthLanQrPayload& payload)
{
    // Not a coroutine itself: both providers are read during the call, so ref is not used after it
    // returns.
    return sendLanQrAuthorization(session, ref.read(serverConfigControllerProvider).value(), payload,
                                  ref.read(lanQrAuthorizationSettingsProvider));
}

QString qrPageFailureText(const std::exception_ptr& failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& error) {
        return error.toString();
    } catch (const std::exception& error) {
        return describeException(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The failure must not be null, as rethrowing a null pointer is undefined; the callers test it
// first. An ApiError with apiErrorAsIs false leaves the try block and gets the prefixed text.
QString qrPageMessage(const std::exception_ptr& failure, const QString& prefix, bool apiErrorAsIs)
{
    try {
        std::rethrow_exception(failure);
    } catch (const QrPageFailure& shown) {
        return shown.message();
    } catch (const ApiError& error) {
        if (apiErrorAsIs)
            return error.message();
    } catch (...) {
    }
    return prefix + qrPageFailureText(failure);
}

std::optional<AuthSession> signedInSession(const AsyncValue<AuthState>& auth)
{
    return auth.value() ? auth.value()->session : std::nullopt;
}

QrDialogAnswer::~QrDialogAnswer()
{
    if (!m_open)
        return;
    // The lambda owns a copy because m_open is destroyed with this object.
    QTimer::singleShot(0, [open = *m_open]() mutable { open.setValue(false); });
}

SharedOutcome<bool> QrDialogAnswer::ask()
{
    answer(false);
    m_open = SharedOutcome<bool>();
    return *m_open;
}

void QrDialogAnswer::answer(bool accepted)
{
    if (!m_open)
        return;
    SharedOutcome<bool> open = *m_open;
    // Cleared before the value is set: a waiter resumed by setValue may call ask() again, and a
    // later reset would discard that new question.
    m_open.reset();
    open.setValue(accepted);
}

} // namespace velorune
