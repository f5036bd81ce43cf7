/*
 * Declares the view model behind the account settings page: read-only properties for display and
 * invokable methods for its actions. Nearly all of its state is a copy of provider values, kept in
 * a few members from which most getters compute their result. That is why one signal, changed,
 * serves every property that can change. The saved accounts are the exception, as they reach the
 * view through a list model of their own.
 */
#pragma once

#include "core/config/server_config.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/auth/domain/auth_session.h"
#include "features/settings/application/account_settings.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// Declarations are enough here, as both types appear only in reference parameters; the source file
// includes the definitions.
template<class T>
class AsyncValue;
struct AuthState;

// The signed-in account and the server's addresses: saved accounts to switch
// to or remove, the address dialog, the NAS connection test, the libraries,
// the hidden tracks entry, the administrator's password change and sign-out.
// Outcomes reach the page as messages; it navigates through the router.
class AccountSettingsPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString username READ username NOTIFY changed)
    Q_PROPERTY(QString roleAndStatus READ roleAndStatus NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* savedAccounts READ savedAccounts CONSTANT)
    Q_PROPERTY(bool savedLoading READ savedLoading NOTIFY changed)
    Q_PROPERTY(QString savedError READ savedError NOTIFY changed)
    Q_PROPERTY(bool configLoaded READ configLoaded NOTIFY changed)
    Q_PROPERTY(QString internalAddress READ internalAddress NOTIFY changed)
    Q_PROPERTY(QString fnosId READ fnosId NOTIFY changed)
    Q_PROPERTY(bool showFnosRow READ showFnosRow NOTIFY changed)
    Q_PROPERTY(bool showExternalRow READ showExternalRow NOTIFY changed)
    Q_PROPERTY(QString externalAddress READ externalAddress NOTIFY changed)
    Q_PROPERTY(bool showConnectionType READ showConnectionType NOTIFY changed)
    Q_PROPERTY(QString connectionLabel READ connectionLabel NOTIFY changed)
    Q_PROPERTY(QString connectionIcon READ connectionIcon NOTIFY changed)
    Q_PROPERTY(bool refreshingConnection READ refreshingConnection NOTIFY changed)
    Q_PROPERTY(QStringList musicLibraries READ musicLibraries NOTIFY changed)
    Q_PROPERTY(QStringList audiobookLibraries READ audiobookLibraries NOTIFY changed)
    Q_PROPERTY(QString hiddenTracksLine READ hiddenTracksLine NOTIFY changed)
    Q_PROPERTY(bool canChangePassword READ canChangePassword NOTIFY changed)
    // The address dialog: its first values and the second field's label.
    Q_PROPERTY(QString dialogInternal READ dialogInternal NOTIFY changed)
    Q_PROPERTY(QString dialogExternal READ dialogExternal NOTIFY changed)
    Q_PROPERTY(QString dialogExternalLabel READ dialogExternalLabel NOTIFY changed)
    Q_PROPERTY(QString internalHint READ internalHint CONSTANT)

public:
    explicit AccountSettingsPageModel(QObject* parent = nullptr);
    ~AccountSettingsPageModel() override;

    bool signedIn() const { return m_session.has_value(); }
    QString username() const { return m_session ? m_session->username : QString(); }
    QString roleAndStatus() const { return m_session ? accountRoleAndStatus(*m_session) : QString(); }
    // The pointer stays the same for the life of the page, hence CONSTANT. Changes to the rows are
    // announced by the model itself.
    ListModelBase* savedAccounts() { return &m_savedRows; }
    bool savedLoading() const { return m_savedLoading; }
    QString savedError() const { return m_savedError; }
    bool configLoaded() const { return m_config.has_value(); }
    QString internalAddress() const;
    QString fnosId() const;
    bool showFnosRow() const;
    bool showExternalRow() const;
    QString externalAddress() const;
    bool showConnectionType() const { return m_config && m_config->isFnos(); }
    QString connectionLabel() const;
    QString connectionIcon() const;
    bool refreshingConnection() const { return m_refreshing; }
    QStringList musicLibraries() const;
    QStringList audiobookLibraries() const;
    QString hiddenTracksLine() const { return m_hiddenLine; }
    bool canChangePassword() const;
    QString dialogInternal() const;
    QString dialogExternal() const;
    QString dialogExternalLabel() const;
    QString internalHint() const { return QString::fromLatin1(kInternalAddressHint); }

    // The removal question of a saved account row: title, then text.
    // A saved account's identity, [base URL, user name], or empty: a question
    // about it names and acts on that account, whatever the rows become.
    Q_INVOKABLE QStringList accountIdentity(int row) const;
    Q_INVOKABLE QString removalText(const QString& baseUrl, const QString& username) const;
    // Takes a row of savedAccounts; headers, rows out of range and the current account are
    // ignored.
    Q_INVOKABLE void switchAccount(int row);
    Q_INVOKABLE void removeAccount(const QString& baseUrl, const QString& username);
    Q_INVOKABLE void loginOtherAccount();
    // Either text may be empty, but not both. The second may hold an FNID instead of an address
    // when the server is an fnOS one.
    Q_INVOKABLE void saveAddresses(const QString& internal, const QString& external);
    Q_INVOKABLE void refreshConnection();
    // Nothing is sent for fewer than six characters.
    Q_INVOKABLE void changePassword(const QString& password);
    Q_INVOKABLE void logout();
    Q_INVOKABLE void openHiddenTracks();

Q_SIGNALS:
    // Notifies all changing properties together, so a method that alters any member behind a
    // getter must end by emitting it.
    void changed();
    // The second argument is how long the message should stay: 4000 for most outcomes, 2000 for
    // the connection refresh.
    void messageRequested(const QString& text, int milliseconds);

protected:
    void onAttached() override;

private:
    // The show methods run once for the value found on attaching and again for each later one, so
    // they must cope with loading, error and repeated values.
    void showAuth(const AsyncValue<AuthState>& value);
    void showConfig(const AsyncValue<ServerConfig>& value);
    void showSaved(const AsyncValue<QList<AuthSession>>& value);
    void showHidden(const AsyncValue<QList<Track>>& value);
    // Returns a pointer into m_saved, or null when the row stands for no account.
    const AuthSession* sessionAt(int row) const;
    void go(const QString& location);

    // The tasks take their arguments by value because a coroutine outlives the call that started
    // it; a reference parameter could dangle after the first co_await.
    QCoro::Task<void> switchTask(AuthSession session);
    QCoro::Task<void> removeTask(AuthSession session);
    QCoro::Task<void> loginOtherTask();
    QCoro::Task<void> addressesTask(QString internal, QString external);
    QCoro::Task<void> refreshTask();
    QCoro::Task<void> passwordTask(QString password, QString userId);
    QCoro::Task<void> logoutTask();

    // Empty when signed out and also while the sign-in state has no value yet, so signedIn() is
    // false in both cases.
    std::optional<AuthSession> m_session;
    // Empty until a configuration has loaded. Getters check it before each use and then return a
    // dash, an empty text or a default.
    std::optional<ServerConfig> m_config;
    // The sessions behind m_savedRows: a row's session field is an index into this list, so the
    // two are updated together in showSaved.
    QList<AuthSession> m_saved;
    // Starts true so that the page does not look like one without saved accounts before the first
    // value arrives.
    bool m_savedLoading = true;
    QString m_savedError;
    QString m_hiddenLine;
    // True from the start of refreshTask to its end; refreshConnection uses it to refuse a second
    // run.
    bool m_refreshing = false;
    ListModel<SavedAccountRow> m_savedRows;
};

} // namespace velorune
