/*
 * Turns a JSON value into lyrics text, checking the types of two keys it does not keep.
 */
#include "features/lyrics/domain/lyrics.h"

#include "core/util/errors.h"

#include <QJsonObject>

namespace velorune {

Lyrics Lyrics::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return {};
    const QJsonObject object = json.toObject();
    for (const QString& key : {QStringLiteral("path"), QStringLiteral("encoding")}) {
        const QJsonValue value = object.value(key);
        // Absent and null both pass; a number, for example, throws before "content" is looked at.
        if (!value.isUndefined() && !value.isNull() && !value.isString())
            throw TypeError(QStringLiteral("Lyrics \"%1\" is not a string").arg(key));
    }
    const QJsonValue content = object.value(QStringLiteral("content"));
    return {content.isString() ? content.toString() : QString()};
}

} // namespace velorune
