/*
 * Converts a listening event to and from its JSON object and derives the storage key of an outbox.
 * The key comes from a normalised server address and a trimmed user name, so different spellings
 * of one address lead to the same outbox. Constructing the scope validates both parts, and the key
 * is then a hash over the two.
 */
#include "features/playback/domain/listening_event.h"

#include "core/util/iso_date_time.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "features/playback/domain/player_errors.h"

#include <QUrl>

namespace velorune {

QByteArray ListeningEvent::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("track_id"), trackId},
        {QStringLiteral("listened_ms"), listenedMs},
        {QStringLiteral("completed"), completed},
        {QStringLiteral("played_at"), formatIsoUtc(playedAt.toUTC())},
    }
        .toCompactJson();
}

ListeningEvent ListeningEvent::fromJson(const QJsonObject& json)
{
    ListeningEvent event;
    event.eventId = readString(json.value(QStringLiteral("event_id")), u"event_id").value_or(QString());
    event.trackId = readString(json.value(QStringLiteral("track_id")), u"track_id").value_or(QString());
    event.listenedMs = readStrictInt(json.value(QStringLiteral("listened_ms")), u"listened_ms").value_or(0);
    event.completed = isJsonTrue(json.value(QStringLiteral("completed")));
    const std::optional<QString> playedAt = readString(json.value(QStringLiteral("played_at")), u"played_at");
    // A missing time and one that does not parse end alike, at the epoch start, so an unreadable
    // text does not cost the whole event.
    std::optional<QDateTime> parsed = playedAt ? parseIsoDateTime(playedAt->trimmed()) : std::nullopt;
    event.playedAt = parsed ? parsed->toUTC() : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    return event;
}

QString normalizeListeningOutboxServerUrl(const QString& text)
{
    // Strict mode makes a malformed address invalid instead of having Qt repair it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        throw invalidArgument(QStringLiteral("serverBaseUrl"), QStringLiteral("Must be an http(s) URL with a host."),
                              QStringLiteral("\"%1\"").arg(text));
    }
    // Built up from an empty URL, so whatever is not copied, such as the query and fragment, is
    // dropped. User info and path keep their case, since they may be case-sensitive.
    QUrl normalized;
    normalized.setScheme(scheme);
    normalized.setUserInfo(url.userInfo(QUrl::FullyEncoded), QUrl::StrictMode);
    normalized.setHost(url.host(QUrl::FullyEncoded).toLower());
    const int defaultPort = scheme == u"http" ? 80 : 443;
    // Qt reports -1 when no port is given. With https, 443 is dropped and 8443 is kept; with http,
    // 443 is kept too.
    if (url.port() != -1 && url.port() != defaultPort)
        normalized.setPort(url.port());
    QString path = url.path(QUrl::FullyEncoded);
    // Path "/api//" becomes "/api", and a lone "/" becomes empty, so an address with or without
    // the final slash is the same.
    while (path.endsWith(QChar('/')))
        path.chop(1);
    normalized.setPath(path, QUrl::StrictMode);
    return normalized.toString(QUrl::FullyEncoded);
}

ListeningOutboxScope::ListeningOutboxScope(const QString& serverBaseUrl, const QString& userId)
    : m_serverBaseUrl(normalizeListeningOutboxServerUrl(serverBaseUrl))
    , m_userId(userId.trimmed())
{
    // Checked after trimming, so a user of spaces only is rejected as well. The address is
    // normalised first, so a bad one is reported before a bad user.
    if (m_userId.isEmpty())
        throw invalidArgument(QStringLiteral("userId"), QStringLiteral("Must not be empty."),
                              QStringLiteral("\"%1\"").arg(userId));
}

QString ListeningOutboxScope::storageKey() const
{
    return storageKey(QStringLiteral("listening_event_outbox.v2."));
}

QString ListeningOutboxScope::storageKey(const QString& prefix) const
{
    // The member order and compact form are part of the key: changing either gives another hash
    // and loses sight of stored outboxes. The prefix stays outside the hash.
    const OrderedJsonObject identity{{QStringLiteral("serverBaseUrl"), m_serverBaseUrl},
                                     {QStringLiteral("userId"), m_userId}};
    return prefix + sha256Hex(identity.toCompactJson());
}

} // namespace velorune
