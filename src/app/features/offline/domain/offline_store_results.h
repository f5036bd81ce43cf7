#pragma once

// The answers of the offline store's checks: availability, quota and transfer.

#include "core/util/errors.h"
#include "features/offline/domain/offline_cache_entry.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

enum class OfflineAvailabilityReason { available, missingEntry, missingFile, sizeMismatch, mediaVersionMismatch };

// "OfflineAvailabilityReason." and the value's name.
QString offlineAvailabilityReasonText(OfflineAvailabilityReason reason);

struct OfflineAvailability {
    OfflineAvailabilityReason reason = OfflineAvailabilityReason::missingEntry;
    // The indexed entry and its media file's full path; absent only for
    // missingEntry.
    std::optional<OfflineCacheEntry> entry;
    std::optional<QString> path;

    bool isAvailable() const { return reason == OfflineAvailabilityReason::available; }

    // The one answer for a track without an entry.
    static const OfflineAvailability missingEntry;

    bool operator==(const OfflineAvailability&) const = default;
};

// The answer of a quota check that succeeded.
struct OfflineQuotaResult {
    // Evicted tracks, in eviction order.
    QStringList evictedTrackIds;

    bool operator==(const OfflineQuotaResult&) const = default;
};

// A quota that could not be met, after every eviction that was possible.
class OfflineQuotaExceededException : public AppException {
public:
    OfflineQuotaExceededException(qint64 limitBytes, qint64 requestedBytes, qint64 usedBytes);

    qint64 limitBytes() const { return m_limitBytes; }
    qint64 requestedBytes() const { return m_requestedBytes; }
    qint64 usedBytes() const { return m_usedBytes; }

private:
    qint64 m_limitBytes;
    qint64 m_requestedBytes;
    qint64 m_usedBytes;
};

struct OfflineCacheTransferResult {
    int movedEntries = 0;
    // Moved, or dropped because the target holds the finished track.
    int movedPartials = 0;

    bool operator==(const OfflineCacheTransferResult&) const = default;
};

struct OfflineCacheTransferProgress {
    int done = 0;  // items handled so far, from 1
    int total = 0; // entries plus partials of the source

    bool operator==(const OfflineCacheTransferProgress&) const = default;
};

} // namespace velorune
