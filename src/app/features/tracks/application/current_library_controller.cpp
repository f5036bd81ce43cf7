/*
 * Holds the id of the selected library and keeps it in the shared preferences across runs. A
 * missing or blank id stands for all libraries, both when loading and when selecting. Storage
 * errors never reach the caller of either path.
 */
#include "features/tracks/application/current_library_controller.h"

#include "core/diagnostics/diag_log.h"
#include "core/util/text_parse.h"
#include "core/platform/storage/shared_preferences_provider.h"

#include <exception>

namespace velorune {

const QString CurrentLibraryController::storageKey = QStringLiteral("current_library_id");
const QString CurrentLibraryController::allLibraries = QStringLiteral("all");

QString CurrentLibraryController::build()
{
    try {
        const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider);
        const std::optional<QString> stored = preferences->getString(storageKey);
        if (stored && !isBlank(*stored))
            return *stored;
    } catch (...) {
        // An unreadable store leaves every library selected.
    }
    return allLibraries;
}

QCoro::Task<void> CurrentLibraryController::select(QString id)
{
    const QString trimmed = trimText(id);
    const QString value = trimmed.isEmpty() ? allLibraries : trimmed;
    std::shared_ptr<SharedPreferences> preferences;
    try {
        // A failure here leaves the pointer null, and the selection still goes ahead below.
        preferences = ref().read(sharedPreferencesProvider);
    } catch (...) {
        DiagLog::warn(QStringLiteral("tracks"), QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
    // The state changes before the write is awaited, so listeners need not wait for storage, and a
    // failed write leaves the new selection in force for this run.
    setState(value);
    if (!preferences)
        co_return;
    try {
        auto task = preferences->setString(storageKey, value);
        co_await task;
    } catch (...) {
        DiagLog::warn(QStringLiteral("tracks"), QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
}

const NotifierProvider<CurrentLibraryController> currentLibraryIdProvider(QStringLiteral("currentLibraryIdProvider"));

} // namespace velorune
