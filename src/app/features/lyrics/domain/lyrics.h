#pragma once

#include <QJsonValue>
#include <QString>

namespace velorune {

// A track's raw lyrics text.
struct Lyrics {
    QString content;

    // The string under "content"; anything else gives empty lyrics. "path"
    // and "encoding", when given, must be strings (TypeError otherwise).
    static Lyrics fromJson(const QJsonValue& json);

    bool operator==(const Lyrics&) const = default;
};

} // namespace velorune
