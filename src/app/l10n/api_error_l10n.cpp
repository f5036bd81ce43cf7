/*
 * Builds the text shown for an API error by matching the message against the client's own known
 * texts, translating a match and appending the HTTP status.
 */
#include "l10n/api_error_l10n.h"

#include "core/network/api_error.h"
#include "core/network/http/http_exception.h"

namespace velorune {

QString ApiErrorL10n::localizedMessage(const ApiError& error, const AppLocalizations& l10n)
{
    return localizedMessage(error.message(), error.statusCode(), l10n);
}

std::optional<QString> ApiErrorL10n::localizedProxySignIn(const QString& message, const AppLocalizations& l10n)
{
    // Compares the whole message, so this must stay the exact text that httpProxySignInMessage()
    // gives.
    if (message == httpProxySignInMessage())
        return l10n.text(L10nKey::proxySignInRequired);
    // An empty result means the message is not of this kind; otherwise the scheme names fill the
    // text's %1.
    if (const QString schemes = httpProxyUnsupportedSchemes(message); !schemes.isEmpty())
        return l10n.text(L10nKey::proxySignInUnsupported).arg(schemes);
    return std::nullopt;
}

QString ApiErrorL10n::localizedMessage(const QString& message, std::optional<int> statusCode,
                                       const AppLocalizations& l10n)
{
    // Only the client's own texts are translated; a server's message is
    // shown as it came.
    QString text = message;
    if (message == QLatin1String("Network request failed"))
        text = l10n.text(L10nKey::networkRequestFailed);
    else if (const std::optional<QString> proxy = localizedProxySignIn(message, l10n))
        text = *proxy;
    // Added to translated and server messages alike: 502 gives "Network request failed (HTTP 502)"
    // in English.
    if (statusCode)
        text += l10n.text(L10nKey::httpStatusSuffix).arg(*statusCode);
    return text;
}

} // namespace velorune
