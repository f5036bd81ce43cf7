#include "l10n/api_error_l10n.h"

#include "core/network/api_error.h"
#include "core/network/http/http_exception.h"

namespace velorune {

QString ApiErrorL10n::localizedMessage(const ApiError& error, const AppLocalizations& l10n)
{
    return localizedMessage(error.message(), error.statusCode(), l10n);
}

QString ApiErrorL10n::localizedMessage(const QString& message, std::optional<int> statusCode,
                                       const AppLocalizations& l10n)
{
    // Only the client's own texts are translated; a server's message is
    // shown as it came.
    QString text = message;
    if (message == QLatin1String("Network request failed"))
        text = l10n.text(L10nKey::networkRequestFailed);
    else if (message == httpProxySignInMessage())
        text = l10n.text(L10nKey::proxySignInRequired);
    if (statusCode)
        text += l10n.text(L10nKey::httpStatusSuffix).arg(*statusCode);
    return text;
}

} // namespace velorune
