/*
 * Supplies the account and hidden-track parts of the settings screens. Two providers load the
 * saved sessions and the hidden tracks, and the other functions turn such data into rows and
 * display text without keeping state. savedAccountRows titles its headers through
 * formatSavedAccountServer, which asks onRelayDomain whether a host belongs to a relay. After a
 * change to the hidden tracks the caller runs invalidateHiddenTrackLists, so that the providers
 * fetch again.
 */
#include "features/settings/application/account_settings.h"

#include "core/config/server_defaults.h"
#include "core/network/api_error.h"
#include "core/util/text_parse.h"
#include "features/auth/data/auth_session_store.h"
#include "core/state/state.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/tracks_api.h"

#include <QUrl>

namespace velorune {

const FutureProvider<QList<AuthSession>> savedAccountsProvider = FutureProvider<QList<AuthSession>>::autoDispose(
    QStringLiteral("savedAccountsProvider"), [](Ref& ref) -> QCoro::Task<QList<AuthSession>> {
        // The local pointer lives in the coroutine frame and keeps the store alive while the
        // listing is suspended.
        const std::shared_ptr<AuthSessionStore> store = ref.watch(authSessionStoreProvider);
        auto listing = store->listAll();
        co_return co_await listing;
    });

const FutureProvider<QList<Track>> hiddenTrackDetailsProvider = FutureProvider<QList<Track>>::autoDispose(
    QStringLiteral("hiddenTrackDetailsProvider"), [](Ref& ref) -> QCoro::Task<QList<Track>> {
        const std::shared_ptr<TracksApi> api = ref.watch(tracksApiProvider);
        auto fetching = api->fetchHiddenTracks();
        co_return co_await fetching;
    });

void invalidateHiddenTrackLists(ProviderContainer& container)
{
    // Leaving out one of the four would let two lists disagree about which tracks are hidden.
    container.invalidate(hiddenTrackDetailsProvider);
    container.invalidate(hiddenTracksProvider);
    container.invalidate(tracksProvider);
    container.invalidate(paginatedTracksProvider);
}

namespace {

bool onRelayDomain(const QString& host)
{
    const ServerDefaults defaults = ServerDefaults::current();
    for (const QString& domain : {defaults.primaryRelayDomain, defaults.secondaryRelayDomain}) {
        // endsWith is true for an empty suffix, so an unset domain must be skipped or every host
        // would count as a relay.
        if (!domain.isEmpty() && host.endsWith(domain))
            return true;
    }
    return false;
}

} // namespace

QString fnosConnectionModeLabel(FnosConnectionMode mode)
{
    switch (mode) {
    case FnosConnectionMode::lan: return QStringLiteral("局域网");
    case FnosConnectionMode::ipv4Direct: return QStringLiteral("ipv4直连");
    case FnosConnectionMode::ipv6Direct: return QStringLiteral("ipv6直连");
    case FnosConnectionMode::p2p: return QStringLiteral("p2p");
    case FnosConnectionMode::relay: return QStringLiteral("中继");
    }
    // Reached only by a value outside the enumerators. Without a default case the compiler can
    // warn when a mode is added and not labelled.
    return {};
}

QString settingsErrorText(const std::exception_ptr& error)
{
    return ApiError::fromObject(error).toString();
}

QString formatSavedAccountServer(const QString& baseUrl)
{
    const QUrl url(baseUrl);
    // Text in which QUrl finds no host, such as a bare name, falls through and is shown as given.
    const QString host = url.host().toLower();
    if (url.isValid() && !host.isEmpty() && onRelayDomain(host)) {
        // The host "mynas.relay.example" gives "mynas", if "relay.example" is a relay domain.
        const QString label = host.section(u'.', 0, 0);
        if (!label.isEmpty())
            return QStringLiteral("FNID连接 - ") + label;
    }
    return baseUrl;
}

QList<SavedAccountRow> savedAccountRows(const QList<AuthSession>& saved, const std::optional<AuthSession>& current)
{
    // The first pass collects the distinct addresses and the second walks the whole list for each,
    // so sessions of one server need not be adjacent: addresses A, B, A give header A with
    // sessions 0 and 2, then header B with session 1.
    QStringList bases;
    for (const AuthSession& session : saved) {
        if (!bases.contains(session.baseUrl))
            bases.append(session.baseUrl);
    }
    QList<SavedAccountRow> rows;
    for (const QString& base : std::as_const(bases)) {
        const bool currentServer = current && current->baseUrl == base;
        rows.append(SavedAccountRow{.header = true, .title = formatSavedAccountServer(base), .current = currentServer});
        for (int i = 0; i < saved.size(); ++i) {
            const AuthSession& session = saved.at(i);
            if (session.baseUrl != base)
                continue;
            // Trimming only decides whether there is a role to show; the row gets the untrimmed
            // text. An absent role ends up empty too, so it is never dereferenced below.
            const QString role = session.role ? trimText(*session.role) : QString();
            rows.append(SavedAccountRow{
                .title = session.username,
                .subtitle = role.isEmpty() ? QStringLiteral("已保存的登录会话") : *session.role,
                .current = currentServer && current->username == session.username,
                .session = i,
            });
        }
    }
    return rows;
}

QString accountRoleAndStatus(const AuthSession& session)
{
    QStringList parts;
    for (const std::optional<QString>& part : {session.role, session.status}) {
        if (part && !isBlank(*part))
            parts.append(*part);
    }
    return parts.join(QStringLiteral(" · "));
}

QStringList accountLibraryNames(const AuthSession& session, bool audiobooks)
{
    QStringList names;
    for (const AuthLibraryAccess& library : session.libraries) {
        // Any kind other than "audiobook", an empty one included, lands in the music list.
        const bool audiobook = trimText(library.kind).toLower() == QLatin1String("audiobook");
        if (audiobook == audiobooks)
            names.append(library.name);
    }
    return names;
}

} // namespace velorune
