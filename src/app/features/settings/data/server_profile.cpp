/*
 * Turns a server profile into its stored JSON object and back. The two directions are not mirror
 * images: toJson writes null for both secrets, while fromJson accepts them when a record holds
 * them. A profile that passes through both loses its token and offline credential, so whoever
 * saves one must store the secrets elsewhere first.
 */
#include "features/settings/data/server_profile.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

namespace velorune {
namespace {

// Absent text becomes a JSON null, so the stored object has the same keys for every profile.
OrderedJsonValue optionalText(const std::optional<QString>& text)
{
    return text ? OrderedJsonValue(*text) : OrderedJsonValue();
}


} // namespace

OrderedJsonObject ServerProfile::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("internalBaseUrl"), optionalText(internalBaseUrl)},
        {QStringLiteral("externalBaseUrl"), optionalText(externalBaseUrl)},
        {QStringLiteral("token"), OrderedJsonValue()},
        {QStringLiteral("username"), optionalText(username)},
        {QStringLiteral("offlineCredential"), OrderedJsonValue()},
        {QStringLiteral("lastOnlineValidatedAt"), optionalText(lastOnlineValidatedAt)},
    };
}

ServerProfile ServerProfile::fromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(QStringLiteral("id"));
    // A missing or null id passes and becomes empty, so callers that need an identity must test
    // for it.
    if (!id.isUndefined() && !id.isNull() && !id.isString())
        throw TypeError(QStringLiteral("A saved server profile's id must be a text."));
    return ServerProfile{
        .id = id.isString() ? id.toString() : QString(),
        .internalBaseUrl = readNonBlankString(json.value(QStringLiteral("internalBaseUrl"))),
        .externalBaseUrl = readNonBlankString(json.value(QStringLiteral("externalBaseUrl"))),
        .token = readNonBlankString(json.value(QStringLiteral("token"))),
        .username = readNonBlankString(json.value(QStringLiteral("username"))),
        .offlineCredential = readNonBlankString(json.value(QStringLiteral("offlineCredential"))),
        .lastOnlineValidatedAt = readNonBlankString(json.value(QStringLiteral("lastOnlineValidatedAt"))),
    };
}

} // namespace velorune
