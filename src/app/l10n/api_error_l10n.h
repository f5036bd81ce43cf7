#pragma once

#include "l10n/app_localizations.h"

#include <QString>

#include <optional>

namespace velorune {

class ApiError;

// How screens show an ApiError.
struct ApiErrorL10n final {
    ApiErrorL10n() = delete;

    // The message, with the client's own "Network request failed" translated,
    // then the HTTP status when there is one: "message (HTTP 502)" in English,
    // "message（HTTP 状态码 502）" in Chinese.
    static QString localizedMessage(const ApiError& error,
                                    const AppLocalizations& l10n = AppLocalizations::of());
    static QString localizedMessage(const QString& message, std::optional<int> statusCode,
                                    const AppLocalizations& l10n = AppLocalizations::of());
    // A proxy's refusal in the user's language, or nothing for another message.
    static std::optional<QString> localizedProxySignIn(const QString& message,
                                                       const AppLocalizations& l10n = AppLocalizations::of());
};

} // namespace velorune
