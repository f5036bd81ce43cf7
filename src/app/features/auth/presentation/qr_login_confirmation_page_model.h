#pragma once

#include "core/widgets/view_model.h"
#include "features/auth/domain/auth_session.h"
#include "features/auth/presentation/qr_login_page_support.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The QR confirmation page's state: the signed-in user approves, from this
// device, a web login of the server it is connected to or another device's
// LAN authorisation, from the pasted QR text. The page stays open; its one
// message tells the outcome.
class QRLoginConfirmationPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Errors and successes alike ("" for none).
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    // The signed-in account, as the card shows it ("" while signed out).
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY sessionChanged)
    Q_PROPERTY(QString username READ username NOTIFY sessionChanged)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY sessionChanged)

public:
    explicit QRLoginConfirmationPageModel(QObject* parent = nullptr);
    ~QRLoginConfirmationPageModel() override;

    bool busy() const { return m_busy; }
    QString message() const { return m_message; }
    bool signedIn() const { return m_signedIn; }
    QString username() const { return m_username; }
    QString serverBaseUrl() const { return m_serverBaseUrl; }

    // The button: handles `text`; ignored while a handling runs.
    Q_INVOKABLE void handlePayload(const QString& text);
    // The open dialog's answer.
    Q_INVOKABLE void answerDialog(bool accepted);

    // The handling as the button runs it; the task ends with it.
    QCoro::Task<void> handlePayloadAndWait(QString text);

Q_SIGNALS:
    void busyChanged();
    void messageChanged();
    void sessionChanged();
    // Ask "确认授权新设备登录"; answer with answerDialog().
    void lanAuthorizationConfirmationRequested(const QString& deviceName, const QString& confirmCode,
                                               const QString& callbackHost, const QString& serverBaseUrl,
                                               const QString& username);
    // Ask "允许网页登录？"; answer with answerDialog(). `role` is "" when the
    // session has none.
    void webLoginConfirmationRequested(const QString& serverName, const QString& serverUrl,
                                       const QString& username, const QString& role);

protected:
    void onAttached() override;

private:
    QCoro::Task<void> authorizeLanDevice(QString text, AuthSession session);
    QCoro::Task<void> approveWebLogin(QString text, AuthSession session);
    void setBusy(bool busy);
    void setMessage(const QString& message);

    bool m_busy = false;
    QString m_message;
    bool m_signedIn = false;
    QString m_username;
    QString m_serverBaseUrl;
    QrDialogAnswer m_dialog;
};

} // namespace velorune
