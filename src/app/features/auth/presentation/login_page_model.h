#pragma once

#include "core/config/server_config.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/auth/domain/discovered_server.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <memory>
#include <optional>

namespace velorune {

class LanQrLoginHost;

// The login page's state: the four fields with their checks, the sign-in (or
// first administrator's registration) through the authentication controller,
// the NAS sign-in before it where the address calls for one, LAN discovery,
// and the QR code another device scans to hand over its session.
//
// The page never navigates: the router moves on when the authentication
// state says somebody is signed in.
class LoginPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString lanAddress READ lanAddress WRITE setLanAddress NOTIFY fieldsChanged)
    // The servers the last discovery found; roles serverUrl, serverName.
    Q_PROPERTY(velorune::ListModelBase* discoveredServers READ discoveredServers CONSTANT)
    Q_PROPERTY(QString publicAddress READ publicAddress WRITE setPublicAddress NOTIFY fieldsChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool lanHttps READ lanHttps WRITE setLanHttps NOTIFY fieldsChanged)
    Q_PROPERTY(bool publicHttps READ publicHttps WRITE setPublicHttps NOTIFY fieldsChanged)
    Q_PROPERTY(bool passwordShown READ passwordShown WRITE setPasswordShown NOTIFY fieldsChanged)
    // The messages of the field checks, shown under each field ("" for none).
    Q_PROPERTY(QString lanAddressError READ lanAddressError NOTIFY fieldErrorsChanged)
    Q_PROPERTY(QString publicAddressError READ publicAddressError NOTIFY fieldErrorsChanged)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY fieldErrorsChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY fieldErrorsChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY busyChanged)
    Q_PROPERTY(bool discovering READ discovering NOTIFY busyChanged)
    // The server has no administrator yet: the form registers one.
    Q_PROPERTY(bool registration READ registration NOTIFY stateChanged)
    // What the error box under the fields shows ("" for nothing).
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    // The server ended the session this page follows: the page says so
    // (the user name stays in its field).
    Q_PROPERTY(bool sessionEnded READ sessionEnded NOTIFY stateChanged)
    // The primary relay domain, for the public address hint.
    Q_PROPERTY(QString relayDomain READ relayDomain CONSTANT)

public:
    explicit LoginPageModel(QObject* parent = nullptr);
    ~LoginPageModel() override;

    QString lanAddress() const { return m_lanAddress; }
    void setLanAddress(const QString& value);
    QString publicAddress() const { return m_publicAddress; }
    void setPublicAddress(const QString& value);
    QString username() const { return m_username; }
    void setUsername(const QString& value);
    QString password() const { return m_password; }
    void setPassword(const QString& value);
    bool lanHttps() const { return m_lanHttps; }
    void setLanHttps(bool value);
    bool publicHttps() const { return m_publicHttps; }
    void setPublicHttps(bool value);
    bool passwordShown() const { return m_passwordShown; }
    void setPasswordShown(bool value);

    QString lanAddressError() const { return m_lanAddressError; }
    QString publicAddressError() const { return m_publicAddressError; }
    QString usernameError() const { return m_usernameError; }
    QString passwordError() const { return m_passwordError; }
    bool submitting() const { return m_submitting; }
    bool discovering() const { return m_discovering; }
    bool registration() const;
    QString errorText() const;
    bool sessionEnded() const { return m_sessionEnded; }
    QString relayDomain() const;

    // The addresses as the form would submit them. internalBaseUrl throws
    // ArgumentError for an address that is not one.
    QString internalBaseUrl() const;
    ListModelBase* discoveredServers() { return &m_discoveredServers; }
    std::optional<QString> externalBaseUrl() const;

    // Submit button or Enter in the password field.
    Q_INVOKABLE void submit();
    // The discovery button: servers found go to discoveredServers.
    Q_INVOKABLE void discoverLanServers();
    // A server chosen from the discovery sheet.
    Q_INVOKABLE void chooseDiscoveredServer(const QString& url);
    // The text the QR scanner page returned.
    Q_INVOKABLE void applyScannedAddress(const QVariant& result);
    // The QR button: opens the callback and asks for the QR dialog.
    Q_INVOKABLE void showQrLogin();
    // The QR dialog closed, for whatever reason.
    Q_INVOKABLE void qrDialogClosed();

    // The sign-in as the submit runs it; the task ends when the attempt does.
    QCoro::Task<void> submitAndWait();
    QCoro::Task<void> discoverAndWait();

    // The text shown for a failed sign-in.
    static QString messageFor(const std::exception_ptr& failure);

Q_SIGNALS:
    void fieldsChanged();
    void fieldErrorsChanged();
    void busyChanged();
    void stateChanged();
    // The discovery found servers (discoveredServers): offer them in a sheet.
    void discoveredServersReady();
    // The QR dialog: show it with this code and confirm code.
    void qrDialogRequested(const QString& qrText, const QString& confirmCode);
    // The QR dialog without a code: this machine has no address another
    // device could call back; `reason` says so.
    void qrDialogUnavailable(const QString& reason);
    void qrDialogCloseRequested();

protected:
    void onAttached() override;

private:
    bool checkFields();
    void prefillOnce(const ServerConfig& config);
    void setError(const QString& text);
    void setSubmitting(bool value);
    void setDiscovering(bool value);
    void stopQrServer();
    void signInWithQrSession(const QJsonObject& session);

    QString m_lanAddress;
    QString m_publicAddress;
    QString m_username;
    QString m_password;
    bool m_lanHttps = false;
    bool m_publicHttps = false;
    bool m_passwordShown = false;
    QString m_lanAddressError;
    QString m_publicAddressError;
    QString m_usernameError;
    QString m_passwordError;
    bool m_submitting = false;
    bool m_discovering = false;
    QString m_error;
    bool m_sessionEnded = false;
    bool m_prefilled = false;
    ListModel<DiscoveredServer> m_discoveredServers;
    // The addresses as first filled in (trimmed), while remembered.
    std::optional<QString> m_rememberedLan;
    std::optional<QString> m_rememberedPublic;
    std::unique_ptr<LanQrLoginHost> m_qrHost;
};

} // namespace velorune
