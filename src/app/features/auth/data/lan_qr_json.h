#pragma once

// Reading the JSON texts of the LAN authorisation, whose top-level value may
// be any JSON value (QJsonDocument takes only objects and arrays).

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_codec.h"

#include <QByteArray>
#include <QJsonValue>

namespace velorune::lanqr {

// Strict UTF-8, then JSON. Throws FormatError naming what is wrong.
inline QJsonValue decodeJsonText(const QByteArray& utf8)
{
    const auto text = decodeUtf8Strict(utf8);
    if (!text)
        throw FormatError(QStringLiteral("The text is not valid UTF-8."));
    QString why;
    std::optional<QJsonValue> value = parseJsonValue(*text, &why);
    if (!value)
        throw FormatError(QStringLiteral("The text is not JSON: %1.").arg(why));
    return *value;
}

} // namespace velorune::lanqr
