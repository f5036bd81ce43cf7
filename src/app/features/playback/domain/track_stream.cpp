/*
 * Builds a track's stream URL and works out its audio format, bitrate and duration. The format
 * lookups end in normalizeAudioFormat: trackAudioFormat feeds it the track's fields, and
 * audioFormatFromPath first cuts a path down to its extension. Unrecognised text gives no value
 * rather than an error, which lets trackAudioFormat move on to its next source.
 */
#include "features/playback/domain/track_stream.h"

#include "core/config/server_url.h"
#include "core/network/media_access_token.h"
#include "features/playback/domain/playback_transcoding_settings.h"
#include "features/tracks/domain/track.h"

#include <QRegularExpression>

namespace velorune {

QUrl buildTrackStreamUri(const QString& baseUrl, bool isLan, const std::optional<QString>& sourceExtension,
                         const QString& trackId, const PlaybackTranscodingSettings& settings,
                         std::optional<qint64> startMs, std::optional<qint64> seekNonce)
{
    // A missing extension becomes empty and matches neither case below, while ".DFF" becomes
    // "dff".
    const QString extension = sourceExtension.value_or(QString()).toLower().remove(QChar('.')).trimmed();
    const bool isDff = extension == u"dff";
    const bool isStrm = extension == u"strm";

    const PlaybackStrategy strategy = isLan ? settings.lanStrategy : settings.wanStrategy;
    // The general switch is enough by itself; without it, the strategy of the network in use
    // decides.
    const bool configured = settings.transcodingEnabled || strategy == PlaybackStrategy::transcode;
    // DSDIFF is not played directly: the server turns it into lossless FLAC
    // unless the settings ask for a target anyway.
    const bool transcode = configured || isDff;

    ServerQueryParameters query;
    // With nothing configured, a "dff" source gets transcode=flac and no bitrate. With mp3 at
    // "192k" configured, the same source gets transcode=mp3 and bitrate=192k.
    if (transcode) {
        query.append({QStringLiteral("transcode"),
                      configured ? playbackTranscodingFormatName(settings.format) : QStringLiteral("flac")});
    }
    if (configured)
        query.append({QStringLiteral("bitrate"), settings.bitrate});
    if (isStrm && settings.strmStrategy == StrmPlaybackStrategy::proxy)
        query.append({QStringLiteral("proxy"), QStringLiteral("1")});
    // Tested for presence, not value, so an offset of 0 is still sent as start_ms=0.
    if (startMs)
        query.append({QStringLiteral("start_ms"), QString::number(*startMs)});
    if (seekNonce)
        query.append({QStringLiteral("seek_nonce"), QString::number(*seekNonce)});

    const QUrl uri = buildServerUri(
        baseUrl, {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("tracks"), trackId, QStringLiteral("stream")},
        query);
    // The token is read at each call, so a URL kept for later still carries the one from when it
    // was built.
    return appendMediaAccessToken(uri, MediaAccessToken::sessionToken());
}

std::optional<QString> normalizeAudioFormat(const QString& input)
{
    QString text = input.trimmed().toLower();
    if (text.isEmpty() || text == u"unknown" || text == u"none")
        return std::nullopt;
    // Cut before the search for a slash, so that a slash inside the query is not taken for the
    // last one of the path.
    const qsizetype question = text.indexOf(QChar('?'));
    if (question >= 0)
        text.truncate(question);
    // Keeps a MIME subtype or the last path segment: "audio/mpeg" becomes "mpeg". With a trailing
    // slash the text stays whole, as nothing would be left after it.
    const qsizetype slash = text.lastIndexOf(QChar('/'));
    if (slash >= 0 && slash < text.size() - 1)
        text = text.mid(slash + 1);
    if (text.startsWith(QChar('.')))
        text.remove(0, 1);

    struct Rule {
        enum Kind { contains, equals, startsWith } kind;
        const char16_t* test;
        const char* result;
    };
    // The first match wins, so order and kind both matter. "audio/ogg; codecs=opus" arrives as
    // "ogg; codecs=opus" and yields "opus", because that test needs only to be contained while
    // "ogg" must equal the whole text. Tests must be lower case, since the text has been lowered.
    static constexpr Rule rules[] = {
        {Rule::contains, u"mpeg", "mp3"},   {Rule::equals, u"mp3", "mp3"},     {Rule::startsWith, u"mp3", "mp3"},
        {Rule::contains, u"aac", "aac"},    {Rule::contains, u"mp4a", "aac"},  {Rule::equals, u"m4a", "aac"},
        {Rule::contains, u"opus", "opus"},  {Rule::contains, u"flac", "flac"}, {Rule::contains, u"vorbis", "ogg"},
        {Rule::equals, u"ogg", "ogg"},      {Rule::equals, u"wav", "wav"},     {Rule::contains, u"pcm", "wav"},
        {Rule::contains, u"dsf", "dsf"},    {Rule::contains, u"dff", "dff"},   {Rule::contains, u"dsd", "dff"},
        {Rule::contains, u"wavpack", "wv"}, {Rule::equals, u"wv", "wv"},       {Rule::equals, u"caf", "caf"},
        {Rule::equals, u"aiff", "aiff"},    {Rule::equals, u"aif", "aiff"},    {Rule::equals, u"aifc", "aiff"},
        {Rule::equals, u"ape", "ape"},      {Rule::contains, u"wma", "wma"},   {Rule::equals, u"strm", "strm"},
    };
    for (const Rule& rule : rules) {
        const QStringView test(rule.test);
        const bool matches = rule.kind == Rule::contains ? text.contains(test)
                             : rule.kind == Rule::equals ? text == test
                                                         : text.startsWith(test);
        if (matches)
            return QString::fromLatin1(rule.result);
    }
    return std::nullopt;
}

std::optional<QString> audioFormatFromPath(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    QString text = path->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (const qsizetype question = text.indexOf(QChar('?')); question >= 0)
        text.truncate(question);
    if (const qsizetype hash = text.indexOf(QChar('#')); hash >= 0)
        text.truncate(hash);
    // The cuts above must come first: in "/music/Song.FLAC?v=1.2" the last dot would otherwise
    // give "2" instead of "FLAC", which ends as "flac".
    const qsizetype dot = text.lastIndexOf(QChar('.'));
    if (dot < 0 || dot == text.size() - 1)
        return std::nullopt;
    return normalizeAudioFormat(text.mid(dot + 1));
}

// An unrecognised value falls through just like a missing one: extension "bin" with format
// "audio/aac" gives "aac".
std::optional<QString> trackAudioFormat(const Track& track)
{
    if (auto format = normalizeAudioFormat(track.extension.value_or(QString())))
        return format;
    if (auto format = normalizeAudioFormat(track.format.value_or(QString())))
        return format;
    if (auto format = audioFormatFromPath(track.fileName))
        return format;
    if (auto format = audioFormatFromPath(track.path))
        return format;
    return audioFormatFromPath(track.streamUrl);
}

std::optional<double> parseBitrateKbps(const QString& text)
{
    // Blanks may stand before the "k" but no letters after it: "192 k" gives 192, "192 kbps" gives
    // nothing.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d+(?:\\.\\d+)?)\\s*k")));
    const QRegularExpressionMatch match = pattern.match(text.trimmed().toLower());
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::chrono::microseconds trackDuration(const Track& track)
{
    // A segment length of zero or below counts as not given, so the track's duration is tried
    // next. Milliseconds and seconds both widen to microseconds without rounding.
    if (track.cueDurationMs && *track.cueDurationMs > 0)
        return std::chrono::milliseconds(*track.cueDurationMs);
    if (track.durationSeconds)
        return std::chrono::seconds(*track.durationSeconds);
    return std::chrono::microseconds::zero();
}

} // namespace velorune
