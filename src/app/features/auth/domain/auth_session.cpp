/*
 * Converts a sign-in session to JSON and back, and answers which user and server it belongs to.
 * Reading is lenient about optional members, which become unset when blank or of the wrong type,
 * but gives no session at all without a token, a username and a server address. Texts of the
 * session itself are trimmed on reading, so surrounding spaces do not survive a round trip.
 */
#include "features/auth/domain/auth_session.h"

#include "core/util/iso_date_time.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QJsonArray>

namespace velorune {

namespace {

// A string that is not blank, trimmed; anything else is none.
std::optional<QString> nonBlankText(const QJsonObject& json, QLatin1StringView key)
{
    // Only a JSON string counts: a numeric "userId" of 42 is read as none, not as "42".
    const QJsonValue value = json.value(key);
    if (!value.isString())
        return std::nullopt;
    QString text = trimText(value.toString());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

OrderedJsonValue nullable(const std::optional<QString>& value)
{
    return value ? OrderedJsonValue(*value) : OrderedJsonValue();
}

// Anything but an array gives an empty list, and an unusable entry is skipped alone, so damaged
// library data never costs the user the session.
QList<AuthLibraryAccess> readLibraries(const QJsonValue& value)
{
    QList<AuthLibraryAccess> libraries;
    if (!value.isArray())
        return libraries;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        AuthLibraryAccess library{
            .id = readText(entry, {"id"}).value_or(QString()),
            .name = readText(entry, {"name"}).value_or(QString()),
            .permission = readText(entry, {"permission"}).value_or(QString()),
            .kind = readText(entry, {"kind"}).value_or(QString()),
        };
        // The id is the one member an entry must have; the other three may stay empty.
        if (library.id.isEmpty())
            continue;
        libraries.append(std::move(library));
    }
    return libraries;
}

} // namespace

// A non-blank userId wins and keeps its case. Otherwise the username is trimmed and lower-cased,
// so " Alice" and "alice" give the same id. The result is empty when both are blank.
QString AuthSession::stableUserId() const
{
    if (userId) {
        const QString id = trimText(*userId);
        if (!id.isEmpty())
            return id;
    }
    return trimText(username).toLower();
}

// The token alone decides; offlineCredential and lastOnlineValidatedAt are not consulted.
bool AuthSession::canAuthenticateOffline() const
{
    return !isBlank(token);
}

bool AuthSession::isForServer(const QString& scope) const
{
    // A blank scope id counts as none, and baseUrl then stands in for it. The comparison is exact,
    // so a differing case or trailing slash means another server.
    const QString scopeId = serverScopeId ? trimText(*serverScopeId) : QString();
    return (scopeId.isEmpty() ? baseUrl : scopeId) == scope;
}

// An unset member of `changes` means "keep", so this cannot turn a scope id or validation time
// back to unset.
AuthSession AuthSession::copyWith(const Changes& changes) const
{
    AuthSession copy = *this;
    if (changes.baseUrl)
        copy.baseUrl = *changes.baseUrl;
    if (changes.serverScopeId)
        copy.serverScopeId = changes.serverScopeId;
    if (changes.lastOnlineValidatedAt)
        copy.lastOnlineValidatedAt = changes.lastOnlineValidatedAt;
    return copy;
}

OrderedJsonObject AuthSession::toJson() const
{
    OrderedJsonArray libraryArray;
    for (const AuthLibraryAccess& library : libraries) {
        libraryArray.append(OrderedJsonObject{
            {QStringLiteral("id"), library.id},
            {QStringLiteral("name"), library.name},
            {QStringLiteral("permission"), library.permission},
            {QStringLiteral("kind"), library.kind},
        });
    }
    // An invalid date is written like an unset one, so no unusable time text gets into the JSON.
    const OrderedJsonValue validatedAt = lastOnlineValidatedAt && lastOnlineValidatedAt->isValid()
        ? OrderedJsonValue(formatIsoUtc(*lastOnlineValidatedAt))
        : OrderedJsonValue();
    // The keys must match those in fromJson; note that baseUrl is stored as "serverBaseUrl". Unset
    // optional members keep their key.
    return OrderedJsonObject{
        {QStringLiteral("token"), token},
        {QStringLiteral("username"), username},
        {QStringLiteral("serverBaseUrl"), baseUrl},
        {QStringLiteral("userId"), nullable(userId)},
        {QStringLiteral("role"), nullable(role)},
        {QStringLiteral("status"), nullable(status)},
        {QStringLiteral("transcodingAvailable"), transcodingAvailable},
        {QStringLiteral("libraries"), std::move(libraryArray)},
        {QStringLiteral("serverScopeId"), nullable(serverScopeId)},
        {QStringLiteral("offlineCredential"), nullable(offlineCredential)},
        {QStringLiteral("lastOnlineValidatedAt"), validatedAt},
    };
}

std::optional<AuthSession> AuthSession::fromJson(const QJsonObject& json)
{
    auto token = nonBlankText(json, QLatin1StringView("token"));
    auto username = nonBlankText(json, QLatin1StringView("username"));
    auto baseUrl = nonBlankText(json, QLatin1StringView("serverBaseUrl"));
    if (!token || !username || !baseUrl)
        return std::nullopt;

    // A missing or non-boolean value counts as true further down; only an explicit false switches
    // transcoding off.
    const QJsonValue transcoding = json.value(QLatin1StringView("transcodingAvailable"));
    std::optional<QDateTime> validatedAt = readDateTime(json.value(QLatin1StringView("lastOnlineValidatedAt")));
    // The instant stays the same and only its representation changes: 10:00 at +02:00 becomes
    // 08:00 UTC.
    if (validatedAt)
        validatedAt = validatedAt->toUTC();

    // Designated initialisers must follow the declaration order of the members, so a new field has
    // to be added at its declared place.
    return AuthSession{
        .token = std::move(*token),
        .username = std::move(*username),
        .baseUrl = std::move(*baseUrl),
        .userId = nonBlankText(json, QLatin1StringView("userId")),
        .role = nonBlankText(json, QLatin1StringView("role")),
        .status = nonBlankText(json, QLatin1StringView("status")),
        .libraries = readLibraries(json.value(QLatin1StringView("libraries"))),
        .transcodingAvailable = transcoding.isBool() ? transcoding.toBool() : true,
        .serverScopeId = nonBlankText(json, QLatin1StringView("serverScopeId")),
        .offlineCredential = nonBlankText(json, QLatin1StringView("offlineCredential")),
        .lastOnlineValidatedAt = std::move(validatedAt),
    };
}

} // namespace velorune
