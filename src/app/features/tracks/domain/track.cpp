/*
 * Turns the server's JSON into track records. A list's body goes through TrackList::fromJson,
 * which drops the elements without a usable id and hands the others to Track::fromJson. That looks
 * up each field under one or more key names and works out a single duration in whole seconds from
 * whichever length the object carries. No state is kept between calls.
 */
#include "features/tracks/domain/track.h"

#include "core/util/json_read.h"
#include "core/util/media_time.h"
#include "core/util/text_parse.h"

#include <QJsonArray>

namespace velorune {

const QString Track::untitled = QStringLiteral("Untitled track");

std::optional<qint64> Track::intFromJson(const QJsonValue& value)
{
    return readInt(value);
}

QStringList Track::stringsFromJson(const QJsonValue& value)
{
    QStringList result;
    // Shared by both shapes of input, so that a lone text and a list's texts are cleaned alike:
    // "Rock " gives ["Rock"], and ["Rock ", 5, ""] gives the same.
    const auto add = [&result](const QString& text) {
        const QString trimmed = trimText(text);
        if (!trimmed.isEmpty())
            result.append(trimmed);
    };
    if (value.isString()) {
        add(value.toString());
    } else if (value.isArray()) {
        for (const QJsonValue element : value.toArray()) {
            if (element.isString())
                add(element.toString());
        }
    }
    return result;
}

std::optional<QDateTime> Track::dateTimeFromJson(const QJsonValue& value)
{
    return readDateTime(value);
}

bool Track::hasId(const QJsonObject& json)
{
    const std::optional<QString> id = readText(json, {"id"});
    return id && !isBlank(*id);
}

Track Track::fromJson(const QJsonObject& json)
{
    Track track;
    track.id = jsonValueText(json.value(QLatin1String("id")));
    track.title = readString(json, {"title"}).value_or(untitled);
    track.artist = readString(json, {"artist"});
    track.album = readString(json, {"album"});
    if (const auto genres = firstPresent(json, {"genres", "genre"}))
        track.genres = stringsFromJson(*genres);
    track.sampleRateHz = readInt(json, {"sampleRateHz", "sample_rate", "sample_rate_hz"});
    track.streamUrl = readString(json, {"streamUrl", "url"});
    track.artworkUrl = readString(json, {"artworkUrl"});
    track.addedAt = readDateTime(json, {"added_at", "addedAt"});
    track.fileName = readString(json, {"file_name", "fileName"});
    if (auto extension = readText(json, {"extension", "file_extension"})) {
        // A single leading dot goes, so ".FLAC" is stored as "flac".
        if (extension->startsWith(QLatin1Char('.')))
            extension->remove(0, 1);
        track.extension = extension->toLower();
    }
    track.format = readText(json, {"format", "audio_format", "file_type", "mime_type", "mimeType"});
    track.path = readString(json, {"path"});
    track.sizeBytes = readInt(json, {"size_bytes", "sizeBytes"});
    // Lengths and offsets outside what any track can have count as absent,
    // so the player's sums with positions stay in range.
    track.cueOffsetMs = boundedMediaMilliseconds(readInt(json, {"cue_offset_ms", "cueOffsetMs"}));
    track.cueDurationMs = boundedMediaMilliseconds(readInt(json, {"cue_duration_ms", "cueDurationMs"}));
    track.parentPath = readString(json, {"parent_path", "parentPath"});

    // A CUE track's own length wins over the length of its whole file.
    if (track.cueDurationMs && *track.cueDurationMs > 0) {
        // Rounded half up without adding first: the largest length must not overflow.
        const qint64 ms = *track.cueDurationMs;
        // With 2500 ms this is 2 + 1 = 3 seconds, with 2499 ms it is 2.
        track.durationSeconds = ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
    } else if (const auto seconds = readInt(json, {"durationSeconds", "duration_seconds", "duration"})) {
        // The bound is the millisecond limit in seconds, so that multiplying by 1000 cannot pass
        // that limit. A number out of range leaves the duration absent: this branch is taken
        // already, and the millisecond keys are not tried.
        if (*seconds >= 0 && *seconds <= kMaxMediaMilliseconds / 1000)
            track.durationSeconds = seconds;
    } else if (const auto millis = boundedMediaMilliseconds(readInt(json, {"durationMs", "duration_ms"}))) {
        // Cut down rather than rounded, unlike a CUE length: 2999 ms gives 2 seconds.
        track.durationSeconds = *millis / 1000;
    }
    return track;
}

TrackList TrackList::fromJson(const QJsonValue& body)
{
    const QJsonObject object = body.toObject();
    TrackList list;
    const QJsonValue tracks = object.value(QLatin1String("tracks"));
    if (tracks.isArray()) {
        const QJsonArray array = tracks.toArray();
        list.tracks.reserve(array.size());
        for (const QJsonValue element : array) {
            if (!element.isObject())
                continue;
            const QJsonObject json = element.toObject();
            // Must come before the read, because Track::fromJson does not refuse an object without
            // an id.
            if (Track::hasId(json))
                list.tracks.append(Track::fromJson(json));
        }
    }
    // Evaluated after the loop, so the fallback counts only the tracks kept: five elements of
    // which two have no id give 3.
    list.total = readInt(object.value(QLatin1String("total"))).value_or(list.tracks.size());
    return list;
}

} // namespace velorune
