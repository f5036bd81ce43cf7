#pragma once

// What the QR scanner page and the QR confirmation page share: telling a LAN
// device authorisation from a login QR text, the text of a failure, and the
// one yes/no dialog a page waits for.

#include "core/async/shared_outcome.h"
#include "core/state/view_model_ref.h"
#include "core/util/errors.h"
#include "features/auth/domain/auth_lan_qr_payload.h"
#include "core/state/async_value.h"
#include "features/auth/domain/auth_session.h"
#include "features/auth/domain/auth_state.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace velorune {

// The text names one of the LAN authorisation types anywhere in it (they are
// tested before the text is read as anything else).
bool isLanAuthorizationText(const QString& text);

// What the "确认授权新设备登录" dialog shows of a LAN authorisation: the
// device's name ("新设备" when it gave none), the confirm code of its
// challenge and the host that would receive the session.
struct LanAuthorizationPrompt {
    QString deviceName;
    QString confirmCode;
    QString callbackHost;

    static LanAuthorizationPrompt of(const AuthLanQrPayload& payload);
};

// Hands `session` over to the device of `payload`, with the server
// configuration and settings as they are now.
QCoro::Task<void> sendLanAuthorization(const ViewModelRef& ref, const AuthSession& session,
                                       const AuthLanQrPayload& payload);

// A failure a page shows with its own text, without a prefix: an unreadable
// QR text, or a check of the page itself.
class QrPageFailure : public AppException {
public:
    using AppException::AppException;
};

// The text form of a failure: an ApiError with its status, anything else by
// its message.
QString qrPageFailureText(const std::exception_ptr& failure);

// What a page shows for a failure: a QrPageFailure's own text, an ApiError's
// message when `apiErrorAsIs`, else `prefix` and qrPageFailureText.
QString qrPageMessage(const std::exception_ptr& failure, const QString& prefix, bool apiErrorAsIs);

// The session of the authentication state, if somebody is signed in.
std::optional<AuthSession> signedInSession(const AsyncValue<AuthState>& auth);

// The answer to the dialog a page has asked QML to show, awaited by the
// page's coroutine. Each question is answered once; asking again answers an
// open one "no".
class QrDialogAnswer {
public:
    QrDialogAnswer() = default;
    // The page is going: a question still open is answered "no" on the next
    // turn of the event loop, once the page is gone, so its coroutine finds
    // the page dead and ends.
    ~QrDialogAnswer();
    QrDialogAnswer(const QrDialogAnswer&) = delete;
    QrDialogAnswer& operator=(const QrDialogAnswer&) = delete;

    SharedOutcome<bool> ask();
    // Ignored when no question is open.
    void answer(bool accepted);
    bool isOpen() const { return m_open.has_value(); }

private:
    std::optional<SharedOutcome<bool>> m_open;
};

} // namespace velorune
