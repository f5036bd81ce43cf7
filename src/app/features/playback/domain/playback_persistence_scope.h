#pragma once

// What separates one account's queue and resume point from another's.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace velorune {

// One server (its scope id) and one user. Both trimmed, the user id lower
// case; an empty one is refused with ArgumentError naming the field.
class PlaybackPersistenceScope {
public:
    PlaybackPersistenceScope(const QString& serverScopeId, const QString& userId);

    const QString& serverScopeId() const { return m_serverScopeId; }
    const QString& userId() const { return m_userId; }

    // Lower-case hex SHA-256 of {"serverScopeId":...,"userId":...} (compact
    // UTF-8 JSON): the key of the queue store and the local resume point.
    QString storageKey() const;

    bool operator==(const PlaybackPersistenceScope&) const = default;

private:
    QString m_serverScopeId;
    QString m_userId;
};

// Where the listener stopped.
struct PlaybackResumeSnapshot {
    QString trackId;
    std::chrono::microseconds position{0};
    QStringList queueTrackIds;
    // Into queueTrackIds; -1 for none.
    int currentIndex = -1;
    // UTC; none until the point is stored.
    std::optional<QDateTime> updatedAt;
};

// A stored or sent position in milliseconds as a snapshot's position: below
// zero is zero, and one past what microseconds hold is the largest they hold
// (a stored number is never trusted not to overflow).
std::chrono::microseconds resumePositionFromMilliseconds(qint64 milliseconds);

} // namespace velorune
