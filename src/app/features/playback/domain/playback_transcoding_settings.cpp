/*
 * Translates the transcoding enums to fixed names and back, and checks a bitrate text. The three
 * parsers share fromName, which compares the text with the output of the matching name function,
 * so each spelling exists in one place and both directions agree.
 */
#include "features/playback/domain/playback_transcoding_settings.h"

#include <QRegularExpression>

namespace velorune {

// Built from the member initialisers in the struct, so a changed initialiser also changes what
// this holds.
const PlaybackTranscodingSettings PlaybackTranscodingSettings::defaults{};

QString playbackTranscodingFormatName(PlaybackTranscodingFormat format)
{
    switch (format) {
    case PlaybackTranscodingFormat::mp3:
        return QStringLiteral("mp3");
    case PlaybackTranscodingFormat::aac:
        return QStringLiteral("aac");
    case PlaybackTranscodingFormat::opus:
        break;
    }
    return QStringLiteral("opus");
}

QString playbackStrategyName(PlaybackStrategy strategy)
{
    return strategy == PlaybackStrategy::transcode ? QStringLiteral("transcode") : QStringLiteral("direct");
}

QString strmPlaybackStrategyName(StrmPlaybackStrategy strategy)
{
    return strategy == StrmPlaybackStrategy::proxy ? QStringLiteral("proxy") : QStringLiteral("redirect");
}

namespace {

// A new enumerator must be added to the caller's list as well as to its name function, or its name
// reads back as the fallback.
template<class E, class NameOf>
E fromName(const std::optional<QString>& text, E fallback, std::initializer_list<E> values, NameOf nameOf)
{
    if (!text)
        return fallback;
    for (const E value : values) {
        if (nameOf(value) == *text)
            return value;
    }
    return fallback;
}

} // namespace

PlaybackTranscodingFormat playbackTranscodingFormatFromString(const std::optional<QString>& text,
                                                              PlaybackTranscodingFormat fallback)
{
    return fromName(text, fallback,
                    {PlaybackTranscodingFormat::mp3, PlaybackTranscodingFormat::aac, PlaybackTranscodingFormat::opus},
                    playbackTranscodingFormatName);
}

PlaybackStrategy playbackStrategyFromString(const std::optional<QString>& text, PlaybackStrategy fallback)
{
    return fromName(text, fallback, {PlaybackStrategy::direct, PlaybackStrategy::transcode}, playbackStrategyName);
}

StrmPlaybackStrategy strmPlaybackStrategyFromString(const std::optional<QString>& text,
                                                    StrmPlaybackStrategy fallback)
{
    return fromName(text, fallback, {StrmPlaybackStrategy::redirect, StrmPlaybackStrategy::proxy},
                    strmPlaybackStrategyName);
}

bool isValidTranscodingBitrate(const QString& text)
{
    // Anchored so that the whole text must match: "192kbps" and "1192k" both fail. Being static,
    // the pattern is built once and reused.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(\\d{2,3})k")));
    const QRegularExpressionMatch match = pattern.match(text.trimmed().toLower());
    if (!match.hasMatch())
        return false;
    // At most three digits arrive here, so toInt cannot overflow. "24k" and "999k" pass the
    // pattern but fail the range, and "032k" counts as 32.
    const int kbps = match.captured(1).toInt();
    return kbps >= 32 && kbps <= 512;
}

} // namespace velorune
