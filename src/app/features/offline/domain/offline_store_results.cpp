/*
 * Supplies the texts of the availability reasons, the shared value for a missing entry, and the
 * quota error, which puts its byte counts into the message and also keeps them as numbers.
 */
#include "features/offline/domain/offline_store_results.h"

namespace velorune {

QString offlineAvailabilityReasonText(OfflineAvailabilityReason reason)
{
    switch (reason) {
    case OfflineAvailabilityReason::available:
        return QStringLiteral("OfflineAvailabilityReason.available");
    case OfflineAvailabilityReason::missingEntry:
        return QStringLiteral("OfflineAvailabilityReason.missingEntry");
    case OfflineAvailabilityReason::missingFile:
        return QStringLiteral("OfflineAvailabilityReason.missingFile");
    case OfflineAvailabilityReason::sizeMismatch:
        return QStringLiteral("OfflineAvailabilityReason.sizeMismatch");
    case OfflineAvailabilityReason::mediaVersionMismatch:
        return QStringLiteral("OfflineAvailabilityReason.mediaVersionMismatch");
    }
    return {};
}

// Built with empty braces, so it takes the type's defaults; changing those changes this value as
// well.
const OfflineAvailability OfflineAvailability::missingEntry{};

// The parameters run limit, requested, used, but the message runs the other way: (100, 30, 80)
// reads "80 bytes used, 30 additional bytes requested, 100 byte limit." All three share one type,
// so swapped arguments still compile.
OfflineQuotaExceededException::OfflineQuotaExceededException(qint64 limitBytes, qint64 requestedBytes,
                                                             qint64 usedBytes)
    : AppException(QStringLiteral("Offline cache quota exceeded: %1 bytes used, %2 additional bytes requested, "
                                  "%3 byte limit.")
                       .arg(usedBytes)
                       .arg(requestedBytes)
                       .arg(limitBytes))
    , m_limitBytes(limitBytes)
    , m_requestedBytes(requestedBytes)
    , m_usedBytes(usedBytes)
{
}

} // namespace velorune
