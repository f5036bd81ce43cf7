#pragma once

// Authentication states the router is checked against.

#include "core/routing/route_guards.h"
#include "features/navigation/application/router_state.h"
#include "core/util/errors.h"

#include <QMetaType>

#include <exception>
#include <optional>

namespace velorune::testing {

enum class AuthFixture {
    loading,
    signedOut,
    signedIn,
    // A session whose role is "admin", or the given role.
    signedInAdmin,
    signedInCapitalAdmin,
    // Loading again while the previous signed-in state is kept.
    reloadingSignedIn,
    refreshingSignedIn,
    // A failed load with no previous value, and one after a signed-in state.
    errorWithoutPrevious,
    errorAfterSignedIn,
};

inline AuthState signedInState(std::optional<QString> role = QStringLiteral("user"))
{
    AuthSession session;
    session.token = QStringLiteral("token-1");
    session.username = QStringLiteral("alice");
    session.baseUrl = QStringLiteral("http://127.0.0.1:1");
    session.role = std::move(role);
    AuthState state;
    state.session = session;
    return state;
}

inline AsyncValue<AuthState> authValue(AuthFixture fixture)
{
    using Value = AsyncValue<AuthState>;
    const auto failure = std::make_exception_ptr(StateError(QStringLiteral("restore failed")));
    switch (fixture) {
    case AuthFixture::loading:
        return Value::loading();
    case AuthFixture::signedOut:
        return Value::data(AuthState{});
    case AuthFixture::signedIn:
        return Value::data(signedInState());
    case AuthFixture::signedInAdmin:
        return Value::data(signedInState(QStringLiteral("admin")));
    case AuthFixture::signedInCapitalAdmin:
        return Value::data(signedInState(QStringLiteral("Admin")));
    case AuthFixture::reloadingSignedIn:
        return Value::loading().copyWithPrevious(Value::data(signedInState()), false);
    case AuthFixture::refreshingSignedIn:
        return Value::loading().copyWithPrevious(Value::data(signedInState()), true);
    case AuthFixture::errorWithoutPrevious:
        return Value::error(failure);
    case AuthFixture::errorAfterSignedIn:
        return Value::error(failure).copyWithPrevious(Value::data(signedInState()));
    }
    return Value::loading();
}

// Signed in with every area switched on and audiobooks offered.
inline RouteGuardState everythingOn(AuthFixture fixture = AuthFixture::signedIn)
{
    RouteGuardState state;
    velorune::applyAuthState(state, authValue(fixture));
    state.foldersBrowseEnabled = true;
    state.musicDownloadSearchEnabled = true;
    state.audiobookModeEnabled = true;
    state.audiobookModeAvailable = true;
    return state;
}

} // namespace velorune::testing

Q_DECLARE_METATYPE(velorune::testing::AuthFixture)
