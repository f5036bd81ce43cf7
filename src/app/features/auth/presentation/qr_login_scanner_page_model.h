#pragma once

#include "core/widgets/view_model.h"
#include "features/auth/presentation/qr_login_page_support.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The QR scanner page's state: reads a pasted QR text (or a plain server
// address) and, by what it carries, hands the server address back to the
// login page, signs in with a token, approves a web login for the signed-in
// account, or authorises another device on the LAN.
//
// The page is pushed with App.pushPage and closes itself with App.popPage,
// giving the server address as its result where the login form wants one.
class QRLoginScannerPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The error shown in the bottom strip ("" for none).
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit QRLoginScannerPageModel(QObject* parent = nullptr);
    ~QRLoginScannerPageModel() override;

    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }

    // The button: reads `text`; ignored while a reading runs.
    Q_INVOKABLE void handleScannedData(const QString& text);
    // The open dialog's answer.
    Q_INVOKABLE void answerDialog(bool accepted);

    // The reading as the button runs it; the task ends with it.
    QCoro::Task<void> handleScannedDataAndWait(QString text);

Q_SIGNALS:
    void busyChanged();
    void errorTextChanged();
    // Ask "确认授权新设备登录"; answer with answerDialog().
    void lanAuthorizationConfirmationRequested(const QString& deviceName, const QString& confirmCode,
                                               const QString& callbackHost, const QString& serverBaseUrl,
                                               const QString& username);
    // Ask "允许设备登录？"; answer with answerDialog().
    void webLoginConfirmationRequested(const QString& serverName, const QString& username);

protected:
    void onAttached() override {}

private:
    QCoro::Task<void> authorizeLanDevice(QString text);
    QCoro::Task<void> applyLoginPayload(QString text);
    void setBusy(bool busy);
    void setErrorText(const QString& text);
    // Takes this page off with `result` (none: undefined).
    void close(const QVariant& result = QVariant());

    bool m_busy = false;
    QString m_errorText;
    QrDialogAnswer m_dialog;
};

} // namespace velorune
