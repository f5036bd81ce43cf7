#pragma once

#include "core/config/server_config.h"
#include "core/state/future_provider.h"
#include "features/auth/domain/auth_session.h"
#include "features/tracks/domain/track.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace velorune {

// Every session saved on this device, sorted by base URL, then user name.
extern const FutureProvider<QList<AuthSession>> savedAccountsProvider;
// The signed-in user's hidden tracks, in the server's order.
extern const FutureProvider<QList<Track>> hiddenTrackDetailsProvider;

class ProviderContainer;

// After tracks were hidden or restored, or the account changed: the hidden
// tracks here and every track list load again.
void invalidateHiddenTrackLists(ProviderContainer& container);

// One line of the saved accounts: a server's header, or an account under it.
struct SavedAccountRow {
    bool header = false;
    QString title;     // the formatted server, or the user name
    QString subtitle;  // the role, or "已保存的登录会话"
    bool current = false;
    int session = -1;  // the account's index in the saved list

    bool operator==(const SavedAccountRow&) const = default;
};

// Groups by base URL in the order of each group's first session; the current
// account has the current session's base URL and exactly its user name.
QList<SavedAccountRow> savedAccountRows(const QList<AuthSession>& saved, const std::optional<AuthSession>& current);

// "FNID连接 - " and the first host label for an address on a NAS relay
// domain; any other address as it is.
QString formatSavedAccountServer(const QString& baseUrl);

// The session's role and status, those present and not blank, joined by " · ".
QString accountRoleAndStatus(const AuthSession& session);

// Library names by kind: "audiobook" (trimmed, any case) or music.
QStringList accountLibraryNames(const AuthSession& session, bool audiobooks);

// "局域网", "ipv4直连", "ipv6直连", "p2p" or "中继".
QString fnosConnectionModeLabel(FnosConnectionMode mode);

// A failure as the settings screens show it: the REST error's text (its
// message, then the status), or the failure's own text.
QString settingsErrorText(const std::exception_ptr& error);

// The example internal address of the address dialog.
inline constexpr char kInternalAddressHint[] = "http://192.168.1.100:8090";

} // namespace velorune
