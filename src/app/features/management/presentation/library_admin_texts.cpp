/*
 * Chooses the localized text for a failed administration call and formats times for display.
 * Failures are brought to ApiError first; scan, status and watch then choose by HTTP status
 * through one helper.
 */
#include "features/management/presentation/library_admin_texts.h"

#include "core/network/api_error.h"
#include "l10n/api_error_l10n.h"

#include <QLocale>

namespace velorune {
namespace {

// Status 409 gives the busy text for a scan, but status and watch pass no busy key and fall
// through to the general text. A failure without a status code equals none of these numbers and
// ends there too.
QString endpointFailure(const std::exception_ptr& failure, const AppLocalizations& l10n, QStringView missing,
                        QStringView busy, QStringView otherwise)
{
    const ApiError error = ApiError::fromObject(failure);
    const std::optional<int> status = error.statusCode();
    if (status == 404 || status == 405)
        return l10n.text(missing);
    if (status == 409 && !busy.isEmpty())
        return l10n.text(busy);
    // Only this text has a place for the detailed message; the two above stand alone.
    return l10n.text(otherwise).arg(ApiErrorL10n::localizedMessage(error, l10n));
}

} // namespace

QString libraryAdminErrorText(const std::exception_ptr& failure, const AppLocalizations& l10n)
{
    return ApiErrorL10n::localizedMessage(ApiError::fromObject(failure), l10n);
}

QString libraryScanFailureText(const std::exception_ptr& failure, const AppLocalizations& l10n)
{
    return endpointFailure(failure, l10n, u"management.scanMissing", u"management.scanBusy", u"management.scanFailed");
}

QString libraryStatusFailureText(const std::exception_ptr& failure, const AppLocalizations& l10n)
{
    return endpointFailure(failure, l10n, u"management.statusMissing", {}, u"management.statusFailed");
}

QString libraryWatchFailureText(const std::exception_ptr& failure, const AppLocalizations& l10n)
{
    return endpointFailure(failure, l10n, u"management.watchMissing", {}, u"management.watchFailed");
}

QString formatLibraryDateTime(const QDateTime& instant, const AppLocalizations& l10n)
{
    // Qt has no date skeletons: each language names its own pattern.
    return QLocale(l10n.localeName()).toString(instant.toLocalTime(), l10n.text(u"management.dateTimePattern"));
}

} // namespace velorune
