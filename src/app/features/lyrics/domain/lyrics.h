#pragma once

#include <QJsonValue>
#include <QString>

namespace velorune {

class ParsedLyrics;

// A track's raw lyrics text.
struct Lyrics {
    QString content;

    // The string under "content"; anything else gives empty lyrics. "path"
    // and "encoding", when given, must be strings (TypeError otherwise).
    static Lyrics fromJson(const QJsonValue& json);

    // Parsed anew on every call (features/lyrics/domain/parsed_lyrics.h).
    ParsedLyrics parsed() const;

    bool operator==(const Lyrics&) const = default;
};

} // namespace velorune
