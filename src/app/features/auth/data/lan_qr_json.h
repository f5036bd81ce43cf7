#pragma once

// Reading the JSON texts of the LAN authorisation, whose top-level value may
// be any JSON value (QJsonDocument takes only objects and arrays).

#include "core/util/errors.h"
#include "core/util/text_codec.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace velorune::lanqr {

// Strict UTF-8, then JSON. Throws FormatError naming what is wrong.
inline QJsonValue decodeJsonText(const QByteArray& utf8)
{
    const auto text = decodeUtf8Strict(utf8);
    if (!text)
        throw FormatError(QStringLiteral("The text is not valid UTF-8."));
    // "[T]" is an array of exactly one element only when T is one JSON value.
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text->toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        const QString reason = error.error != QJsonParseError::NoError ? error.errorString()
                                                                        : QStringLiteral("not exactly one value");
        throw FormatError(QStringLiteral("The text is not JSON: %1 (at offset %2).")
                              .arg(reason)
                              .arg(qMax(0, error.offset - 1)));
    }
    return document.array().at(0);
}

} // namespace velorune::lanqr
