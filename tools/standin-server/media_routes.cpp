/*
 * Answers the stream, offline and artwork requests of a track, and gives other code its media
 * bytes and hash. An id is resolved to a source with a length, a range reader and a SHA-256;
 * mediaResponse then settles the range and streamedPart sends the bytes piece by piece with the
 * faults configured for that id. The body callbacks run after the handler has returned, so they
 * own copies of what they need, except the release object in the state, which must outlive them.
 * Hashes are kept by key in the state, so a file must not change once it has been served.
 */
#include "byte_ranges.h"
#include "mp3_frames.h"
#include "routes.h"
#include "standin_state.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace velorune::standin {
namespace {

// No value means the file could not be opened; an empty file gives an empty array. The whole file
// is held in memory.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A demo track, or the demo file that stands in for a generated track's media.
const DemoTrack* mediaTrack(StandinState& state, const QString& id)
{
    // Demo ids are looked up first, so a demo track wins if a generated one has the same id.
    if (const DemoTrack* demo = state.library.find(id))
        return demo;
    const CatalogTrack* track = state.catalog.find(id);
    if (!track || state.library.tracks.isEmpty())
        return nullptr;
    // Generated tracks share the demo files in turn: with 5 demo tracks, index 7 uses number 2.
    // The empty check above also keeps the remainder from dividing by zero.
    return &state.library.tracks.at(track->mediaIndex % state.library.tracks.size());
}

// How long a track's record says it is: a demo track's own length, a
// generated track's CUE length or its seconds.
qint64 recordLengthMs(StandinState& state, const QString& id, const DemoTrack& media)
{
    if (state.library.find(id))
        return media.durationMs;
    const CatalogTrack* track = state.catalog.find(id);
    if (track && track->cueDurationMs)
        return *track->cueDurationMs;
    // Widened before multiplying, so that a long length in milliseconds does not overflow an int.
    // An id in neither list gets the length of the media passed in.
    return track ? qint64(track->durationSeconds) * 1000 : media.durationMs;
}

Response trackNotFound()
{
    return Response::error(404, QStringLiteral("track not found"));
}

// Artwork may be cached by the client for an hour and revalidated by its tag.
constexpr char kArtworkCacheControl[] = "private, max-age=3600";

// The first 16 hex digits of the hash, in the quotes an entity tag needs. It depends on the
// content alone, so a rewritten file with the same bytes keeps its tag.
QByteArray entityTagOf(const QByteArray& data)
{
    return '"' + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(16) + '"';
}

// If-None-Match: "*" or a list of tags, compared weakly (a W/ prefix is ignored).
bool noneMatchHits(const QString& header, const QByteArray& tag)
{
    const auto weakless = [](QString value) {
        value = value.trimmed();
        return value.startsWith(QLatin1String("W/")) ? value.mid(2) : value;
    };
    // A missing header gives one empty candidate, which matches nothing. For W/"ab", "cd" the
    // candidates become "ab" and "cd", still in their quotes.
    const QString wanted = weakless(QString::fromLatin1(tag));
    for (const QString& candidate : header.split(QLatin1Char(','))) {
        const QString value = weakless(candidate);
        if (value == QLatin1String("*") || value == wanted)
            return true;
    }
    return false;
}

// ---- media answers ------------------------------------------------------

constexpr qint64 kMediaChunkBytes = 64 * 1024;

enum class MediaRoute { stream, offline };

// What a track's media routes serve: its length, a reader of any part (run
// on a connection's worker) and its SHA-256.
struct MediaSource {
    qint64 size = 0;
    QByteArray contentType;
    // May return fewer bytes than asked for. An empty result means the end or a failed read, and
    // callers stop on it.
    std::function<QByteArray(qint64 first, qint64 count)> read;
    QByteArray sha256Hex;
};

// The file is opened at the first read and stays open until the last copy of the reader is gone.
// Copies share one file and one lock, since std::function needs a copyable callable and QFile is
// not one.
std::function<QByteArray(qint64, qint64)> fileReader(const QString& path)
{
    auto file = std::make_shared<QFile>(path);
    auto lock = std::make_shared<std::mutex>();
    return [file, lock](qint64 first, qint64 count) {
        // Seek and read must happen as one step: another thread seeking in between would make this
        // one return bytes from the wrong place.
        std::scoped_lock guard(*lock);
        if (!file->isOpen() && !file->open(QIODevice::ReadOnly))
            return QByteArray();
        if (!file->seek(first))
            return QByteArray();
        return file->read(count);
    };
}

QByteArray sha256OfReader(qint64 size, const std::function<QByteArray(qint64, qint64)>& read)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 offset = 0; offset < size;) {
        const QByteArray chunk = read(offset, std::min<qint64>(size - offset, 1024 * 1024));
        // Without this an unreadable part would loop forever, as the offset moves only by what was
        // really read. Short reads are simply continued.
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
        offset += chunk.size();
    }
    return hash.result().toHex();
}

// Hashed once per file (or made track) and kept.
QByteArray cachedSha256(StandinState& state, const QString& key, qint64 size,
                        const std::function<QByteArray(qint64, qint64)>& read)
{
    // The key alone decides a hit; size and reader are used only on a miss. Different media must
    // therefore never share a key.
    auto found = state.media.sha256ByPath.constFind(key);
    if (found != state.media.sha256ByPath.constEnd())
        return *found;
    const QByteArray hex = sha256OfReader(size, read);
    state.media.sha256ByPath.insert(key, hex);
    return hex;
}

std::optional<MediaSource> fileSource(StandinState& state, const QString& path, QByteArray contentType)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    MediaSource source;
    source.size = info.size();
    source.contentType = std::move(contentType);
    source.read = fileReader(path);
    // The first request for a file reads it from end to end here, before its answer starts. The
    // absolute path makes different spellings of a relative path share one entry.
    source.sha256Hex = cachedSha256(state, info.absoluteFilePath(), source.size, source.read);
    return source;
}

// The order decides what is served: a file set by the behaviour, then the large track, then a tone
// of the record's length, and last the demo file. No value means an unknown id or a missing file,
// which mediaResponse tells apart.
std::optional<MediaSource> mediaSource(StandinState& state, const QString& id, const MediaBehaviour& behaviour)
{
    if (!behaviour.mediaPath.isEmpty()) {
        const bool wav = behaviour.mediaPath.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive);
        return fileSource(state, behaviour.mediaPath, wav ? "audio/wav" : "application/octet-stream");
    }
    if (id == QLatin1String(largeTrackId) && !state.media.largeTrackPath.isEmpty())
        return fileSource(state, state.media.largeTrackPath, "application/octet-stream");
    const DemoTrack* track = mediaTrack(state, id);
    if (!track)
        return std::nullopt;
    if (state.options.fullLengthMedia) {
        // As long as the track's record says, made for the bytes asked for.
        const qint64 lengthMs = recordLengthMs(state, id, *track);
        const QList<double> chord = track->chordHz;
        MediaSource source;
        source.size = toneWavSize(lengthMs);
        source.contentType = "audio/wav";
        source.read = [chord, lengthMs](qint64 first, qint64 count) {
            return synthesiseToneWav(chord, lengthMs, first, count);
        };
        // The prefix keeps made tones apart from the file paths in the same table.
        source.sha256Hex = cachedSha256(state, QStringLiteral("tone:") + id, source.size, source.read);
        return source;
    }
    return fileSource(state, track->audioPath, "audio/wav");
}

// The body of one answer: `count` bytes of the media from `first`, with the
// behaviour's faults applied as it goes out.
Response::Streamed streamedPart(const MediaSource& source, qint64 first, qint64 count,
                                const MediaBehaviour& behaviour, MediaRelease* release, bool withLength)
{
    // Taken when the answer is built and not at the stall, so the wait below measures releases
    // from the start of this answer.
    const quint64 since = release->current();
    // Copied out because the source belongs to the caller and is gone by the time the callback
    // runs.
    const auto read = source.read;
    Response::Streamed streamed;
    if (withLength)
        streamed.length = count;
    // Offsets count from the start of this answer, not of the media. An empty array ends the body
    // normally; no value breaks it off.
    streamed.read = [read, first, count, behaviour, release, since](qint64 offset,
                                                                    qint64 wanted) -> std::optional<QByteArray> {
        if (offset >= count)
            return QByteArray();
        wanted = std::min({wanted, count - offset, kMediaChunkBytes});
        if (behaviour.cutAfterBytes) {
            if (offset >= *behaviour.cutAfterBytes)
                return std::nullopt;
            // Trims the piece so that the body breaks at exactly the set byte. With a cut at
            // 100000 and full pieces, 65536 and then 34464 bytes go out, and the next call breaks
            // off.
            wanted = std::min(wanted, *behaviour.cutAfterBytes - offset);
        }
        if (behaviour.stallAfterBytes) {
            if (offset >= *behaviour.stallAfterBytes) {
                // Waits in slices of an hour until released, holding this connection's worker. The
                // stop check follows because a stopping server must not go on sending.
                while (!release->waitReleased(since, std::chrono::hours(1))) {
                }
                if (release->isStopping())
                    return std::nullopt;
            } else {
                wanted = std::min(wanted, *behaviour.stallAfterBytes - offset);
            }
        }
        if (behaviour.bytesPerSecond > 0) {
            // Sends about a twentieth of a second per piece, but at least 1024 bytes. At 100000
            // bytes per second that is 5000 bytes and a 50 ms pause; at 2000 it is 1024 bytes and
            // 512 ms.
            wanted = std::min(wanted, std::max<qint64>(1024, behaviour.bytesPerSecond / 20));
            if (!release->pauseUnlessStopping(std::chrono::milliseconds(wanted * 1000 / behaviour.bytesPerSecond)))
                return std::nullopt;
        }
        QByteArray chunk = read(first + offset, wanted);
        if (chunk.isEmpty())
            return std::nullopt; // the file ended early
        if (behaviour.corruptByteAt) {
            // The position counts from the start of the media, so a resumed range hits the same
            // byte: with first 1000, offset 500 and a fault at 1600, byte 100 of this piece
            // changes. XOR with a non-zero value always alters it.
            const qint64 at = *behaviour.corruptByteAt - (first + offset);
            if (at >= 0 && at < chunk.size())
                chunk[at] = char(chunk.at(at) ^ 0x5a);
        }
        return chunk;
    };
    return streamed;
}

Response mediaResponse(const RouteRequest& request, StandinState& state, MediaRoute route)
{
    const QString id = request.param(QStringLiteral("id"));
    // A copy, so a later change of the settings does not affect an answer already under way.
    const MediaBehaviour behaviour = state.media.behaviours.value(id);
    if ((route == MediaRoute::offline && behaviour.offlineNotFound)
        || (route == MediaRoute::stream && behaviour.streamNotFound))
        return trackNotFound();
    const std::optional<MediaSource> source = mediaSource(state, id, behaviour);
    if (!source) {
        // A known track without its file is a fault of the server (500), while an unknown id is
        // the client's (404).
        if (!behaviour.mediaPath.isEmpty() || mediaTrack(state, id))
            return Response::error(500, QStringLiteral("media file missing"));
        return trackNotFound();
    }

    const QByteArray etag = '"' + source->sha256Hex + '"';
    ByteRange range = parseByteRange(request.header(QStringLiteral("range")), source->size);
    const QString ifRange = request.header(QStringLiteral("if-range")).trimmed();
    // A validator that names other media (or none to compare with) asks for the whole.
    if (range.kind != ByteRange::Kind::Whole && !ifRange.isEmpty()
        && (behaviour.withoutIdentity || ifRange.toLatin1() != etag))
        range = ByteRange{};
    // The overrides come after the If-Range check and in this order, so a forced 416 wins over
    // ignored ranges. It applies only to requests that carry a Range header.
    if (behaviour.ignoreRanges)
        range = ByteRange{};
    if (behaviour.unsatisfiable && !request.header(QStringLiteral("range")).isEmpty())
        range = ByteRange{ByteRange::Kind::Unsatisfiable};

    Response response;
    response.contentType = source->contentType;
    const QByteArray total = behaviour.hideTotal ? QByteArray("*") : QByteArray::number(source->size);
    switch (range.kind) {
    case ByteRange::Kind::Whole:
        response.streamed = streamedPart(*source, 0, source->size, behaviour, &state.media.release,
                                         !behaviour.withoutLength);
        break;
    case ByteRange::Kind::Partial: {
        // Moves only the start, and both the length and Content-Range follow it: bytes 100-199
        // shifted by 10 become 110-199 with 90 bytes. The cap keeps the start inside the media.
        const qint64 first = std::min(range.first + behaviour.shiftStart, source->size - 1);
        response.status = 206;
        response.streamed = streamedPart(*source, first, range.last - first + 1, behaviour, &state.media.release,
                                         !behaviour.withoutLength);
        response.withHeader("Content-Range", QByteArray("bytes ") + QByteArray::number(first) + '-'
                                                 + QByteArray::number(range.last) + '/' + total);
        break;
    }
    case ByteRange::Kind::Unsatisfiable:
        response.status = 416;
        response.contentType.clear();
        response.withHeader("Content-Range", "bytes */" + total);
        break;
    }
    response.withHeader("Accept-Ranges", "bytes");
    if (!behaviour.withoutIdentity) {
        response.withHeader("ETag", etag);
        response.withHeader("X-Media-Version", source->sha256Hex);
        // The header takes Base64 of the raw digest, so the hex text is decoded first.
        response.withHeader("Digest", "sha-256=" + QByteArray::fromHex(source->sha256Hex).toBase64());
    }
    return response;
}

} // namespace

// Throws if the file cannot be written. The path is stored only after the last byte, so a failed
// write leaves the large id without a file to serve.
void writeLargeTrack(StandinState& state, const QString& dir, qint64 bytes)
{
    if (bytes <= 0)
        return;
    QDir().mkpath(dir + QStringLiteral("/media"));
    const QString path = dir + QStringLiteral("/media/large.bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the large track");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Bytes that do not compress, from a fixed seed.
    quint64 x = 0x9e3779b97f4a7c15ULL;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < bytes;) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            // A xorshift step. Its state carries on from block to block, so the blocks differ, and
            // it must never start at 0, which would stay 0.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        // The last block may be partial: 1500000 bytes are written as 1048576 and then 451424.
        const qint64 count = std::min<qint64>(block.size(), bytes - written);
        if (file.write(block.constData(), count) != count)
            throw std::runtime_error("cannot write the large track");
        hash.addData(QByteArrayView(block.constData(), count));
        written += count;
    }
    file.close();
    state.media.largeTrackPath = path;
    // Must be the same key that fileSource builds. Otherwise the first request would read the
    // whole file again to hash it.
    state.media.sha256ByPath.insert(QFileInfo(path).absoluteFilePath(), hash.result().toHex());
}

// Uses a default behaviour and not the one set for the id, so the result is what an undisturbed
// download should equal. It is empty for an unknown id, and the hash is then left untouched.
QByteArray mediaBytesOf(StandinState& state, const QString& id, QByteArray* sha256Hex)
{
    const std::optional<MediaSource> source = mediaSource(state, id, MediaBehaviour{});
    if (!source)
        return {};
    if (sha256Hex)
        *sha256Hex = source->sha256Hex;
    return source->read(0, source->size);
}

QString sideResourceTrackId(const StandinState& state, const QString& id)
{
    // The large track has no artwork or lyrics of its own and borrows those of the first demo
    // track. Other ids pass through unchanged, even unknown ones, so callers still have to look
    // them up.
    if (id == QLatin1String(largeTrackId) && !state.media.largeTrackPath.isEmpty() && !state.library.tracks.isEmpty())
        return state.library.tracks.first().id;
    return id;
}

QByteArray mediaSha256Of(StandinState& state, const QString& id)
{
    const std::optional<MediaSource> source = mediaSource(state, id, MediaBehaviour{});
    return source ? source->sha256Hex : QByteArray();
}

void registerMediaRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/tracks/{id}/stream"), [](const RouteRequest& request, StandinState& state) {
        const QString id = request.param(QStringLiteral("id"));
        // Audiobook tracks are answered before mediaResponse is reached, so behaviours set for an
        // id have no effect on them.
        if (const StandinAudiobookTrack* chapterTrack = state.audiobooks.track(id)) {
            // A stream may begin at a time offset; "transcode" is not
            // honoured: the answer is WAV, whatever the query asks for.
            const qint64 startMs =
                std::clamp<qint64>(request.queryValue(QStringLiteral("start_ms")).toLongLong(), 0, chapterTrack->lengthMs);
            const qint64 lengthMs = chapterTrack->lengthMs - startMs;
            if (state.audiobooks.transcodedStreams && request.hasQuery(QStringLiteral("transcode"))) {
                // Made once for the remaining time and shared by the copies of the callback. The
                // answer states no length, so the client learns the end only when the body ends.
                const auto mp3 = std::make_shared<const QByteArray>(silentMp3(lengthMs));
                Response answer = Response::data({}, "audio/mpeg");
                answer.streamed = Response::Streamed{
                    std::nullopt, [mp3](qint64 offset, qint64 count) -> std::optional<QByteArray> {
                        return offset >= mp3->size() ? QByteArray() : mp3->mid(offset, count);
                    }};
                return answer;
            }
            const QList<double> chord = chapterTrack->chordHz;
            return rangedResponse(request, toneWavSize(lengthMs), "audio/wav",
                                  [&chord, lengthMs](qint64 first, qint64 count) {
                                      return synthesiseToneWav(chord, lengthMs, first, count);
                                  });
        }
        if (const DemoTrack* track = mediaTrack(state, id)) {
            // An empty result means no transcoded answer applies, and the request goes on to the
            // normal media path.
            if (auto mp3 = mp3TranscodeResponse(request, *track))
                return std::move(*mp3);
        }
        return mediaResponse(request, state, MediaRoute::stream);
    });
    router.get(QStringLiteral("/api/v1/tracks/{id}/offline"), [](const RouteRequest& request, StandinState& state) {
        return mediaResponse(request, state, MediaRoute::offline);
    });

    router.get(QStringLiteral("/api/v1/tracks/{id}/artwork"), [](const RouteRequest& request, StandinState& state) {
        const DemoTrack* track = mediaTrack(state, sideResourceTrackId(state, request.param(QStringLiteral("id"))));
        if (!track)
            return trackNotFound();
        const auto data = readFile(track->artworkPath);
        if (!data)
            return Response::error(500, QStringLiteral("artwork file missing"));
        // The tag comes from the content, so the file is read even when the answer turns out to be
        // 304.
        const QByteArray tag = entityTagOf(*data);
        Response response = noneMatchHits(request.header(QStringLiteral("if-none-match")), tag)
            ? Response::empty(304)
            : Response::data(*data, "image/png");
        // Set on the 304 as well, so that the client can renew the lifetime of the copy it holds.
        return response.withHeader("ETag", tag).withHeader("Cache-Control", kArtworkCacheControl);
    });
}

} // namespace velorune::standin
