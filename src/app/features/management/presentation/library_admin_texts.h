#pragma once

// How the library administration shows failures and times.

#include "l10n/app_localizations.h"

#include <QDateTime>
#include <QString>

#include <exception>

namespace velorune {

// The localized message of the failure as an ApiError.
QString libraryAdminErrorText(const std::exception_ptr& failure, const AppLocalizations& l10n = AppLocalizations::of());

// The page's messages for the scan, status and watch endpoints: their own
// for 404/405 (and 409 for a scan), else the localized message after a lead.
QString libraryScanFailureText(const std::exception_ptr& failure, const AppLocalizations& l10n = AppLocalizations::of());
QString libraryStatusFailureText(const std::exception_ptr& failure,
                                 const AppLocalizations& l10n = AppLocalizations::of());
QString libraryWatchFailureText(const std::exception_ptr& failure, const AppLocalizations& l10n = AppLocalizations::of());

// The instant in local time as the language writes a date with the month's
// short name and a 24-hour time.
QString formatLibraryDateTime(const QDateTime& instant, const AppLocalizations& l10n = AppLocalizations::of());

} // namespace velorune
