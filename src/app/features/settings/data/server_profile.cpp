#include "features/settings/data/server_profile.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"

namespace velorune {
namespace {

OrderedJsonValue optionalText(const std::optional<QString>& text)
{
    return text ? OrderedJsonValue(*text) : OrderedJsonValue();
}

std::optional<QString> textMember(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString() || isBlank(value.toString()))
        return std::nullopt;
    return value.toString();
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
    if (!id.isUndefined() && !id.isNull() && !id.isString())
        throw TypeError(QStringLiteral("A saved server profile's id must be a text."));
    return ServerProfile{
        .id = id.isString() ? id.toString() : QString(),
        .internalBaseUrl = textMember(json, QStringLiteral("internalBaseUrl")),
        .externalBaseUrl = textMember(json, QStringLiteral("externalBaseUrl")),
        .token = textMember(json, QStringLiteral("token")),
        .username = textMember(json, QStringLiteral("username")),
        .offlineCredential = textMember(json, QStringLiteral("offlineCredential")),
        .lastOnlineValidatedAt = textMember(json, QStringLiteral("lastOnlineValidatedAt")),
    };
}

} // namespace velorune
