#pragma once

// One stretch of listening, and whose outbox it waits in.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace velorune {

struct ListeningEvent {
    QString eventId;
    QString trackId;
    qint64 listenedMs = 0;
    bool completed = false;
    // When the stretch began (UTC).
    QDateTime playedAt;

    bool operator==(const ListeningEvent&) const = default;

    // "event_id", "track_id", "listened_ms", "completed", "played_at", in
    // this order; the same object is stored and uploaded.
    QByteArray toJson() const;
    // Tolerant of missing members (empty texts, 0, false, the epoch start);
    // a member of another kind throws TypeError.
    static ListeningEvent fromJson(const QJsonObject& json);
};

// The normalised server address of an outbox: scheme and host lower case,
// default port and trailing slashes dropped, no query or fragment. Throws
// ArgumentError (serverBaseUrl) "Must be an http(s) URL with a host.".
QString normalizeListeningOutboxServerUrl(const QString& text);

// One server address and one user (the session's user name).
class ListeningOutboxScope {
public:
    // Throws ArgumentError for an unusable address or an empty user.
    ListeningOutboxScope(const QString& serverBaseUrl, const QString& userId);

    const QString& serverBaseUrl() const { return m_serverBaseUrl; }
    const QString& userId() const { return m_userId; }

    // "listening_event_outbox.v2." and the SHA-256 hex of the compact JSON
    // {"serverBaseUrl":...,"userId":...}.
    QString storageKey() const;
    // Another outbox of the same account: `prefix` and the same hex.
    QString storageKey(const QString& prefix) const;

    bool operator==(const ListeningOutboxScope&) const = default;

private:
    QString m_serverBaseUrl;
    QString m_userId;
};

} // namespace velorune
