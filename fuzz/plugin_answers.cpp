// The server's duplicate and music download answers: a scan, a hide's
// count, the sources, the hits and the jobs. Any body gives records or the
// app's own error; a scan read as it arrives, in any pieces, gives what the
// body read whole gives; a scan rebuilt without its copies has no copy
// left, and a hit written back reads as the same hit.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "features/plugins/data/deduplication_api.h"
#include "features/plugins/data/music_download_api.h"

#include <QJsonDocument>

#include <functional>

using namespace velorune;

namespace {

void checkScan(const QJsonValue& body)
{
    try {
        const DuplicateScanResult result = DuplicateScanResult::fromAnswer(body);
        const QStringList ids = result.duplicateIds();
        const DuplicateScanResult rebuilt = result.without(QSet<QString>(ids.begin(), ids.end()));
        FUZZ_CHECK(rebuilt.groups.isEmpty() && rebuilt.totalDuplicateTracks == 0,
                   QStringLiteral("a copy survived its own hide"));
    } catch (const AppException&) {
    }
    try {
        duplicateHiddenCountFromAnswer(body);
    } catch (const AppException&) {
    }
}

// A reading in short: the records' ids and texts, or the failure's text.
QString scanSummary(const std::function<DuplicateScanResult()>& read)
{
    try {
        const DuplicateScanResult result = read();
        QString summary = result.strategy + QString::number(result.totalGroups) + QLatin1Char('/')
            + QString::number(result.totalDuplicateTracks);
        for (const DuplicateGroup& group : result.groups) {
            summary += QLatin1Char('\n') + group.title + QLatin1Char('\t') + group.artist + QLatin1Char('\t')
                + group.keepTrack.id + QLatin1Char('\t') + group.keepTrack.title;
            for (const Track& track : group.duplicateTracks)
                summary += QLatin1Char('\t') + track.id + QLatin1Char('=') + track.title;
        }
        return summary;
    } catch (const std::exception& error) {
        return QStringLiteral("error ") + describeException(error);
    }
}

void checkStreamedScan(const QByteArray& bytes, const std::optional<QJsonValue>& body)
{
    const QString whole = scanSummary(
        [&] { return DuplicateScanResult::fromAnswer(body.value_or(QJsonValue(QJsonValue::Undefined))); });
    // Whole, in three pieces cut where the input's length says, and byte by byte.
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(std::uint8_t(bytes.back())) % bytes.size();
    const QList<QList<qsizetype>> cuts = {{}, {cut / 2, cut}, {}};
    for (qsizetype way = 0; way < cuts.size(); ++way) {
        const QString streamed = scanSummary([&] {
            DuplicateScanStreamReader reader;
            if (way == 2) {
                for (qsizetype at = 0; at < bytes.size(); ++at)
                    reader.feed(QByteArrayView(bytes).sliced(at, 1));
            } else {
                qsizetype from = 0;
                for (const qsizetype to : cuts.at(way)) {
                    reader.feed(QByteArrayView(bytes).sliced(from, to - from));
                    from = to;
                }
                reader.feed(QByteArrayView(bytes).sliced(from));
            }
            return reader.finish();
        });
        FUZZ_CHECK(streamed == whole, QStringLiteral("read as it arrives: %1\nread whole: %2").arg(streamed, whole));
    }
}

void checkDownloads(const QJsonValue& body)
{
    try {
        musicDownloadProvidersFromAnswer(body);
    } catch (const AppException&) {
    }
    try {
        for (const MusicDownloadTrack& track : musicDownloadTracksFromAnswer(body)) {
            const QJsonDocument written = QJsonDocument::fromJson(track.toJson().toCompactJson());
            FUZZ_CHECK(MusicDownloadTrack::fromJson(written.object()) == track,
                       QStringLiteral("a hit written back reads as another"));
        }
    } catch (const AppException&) {
    }
    try {
        for (const MusicDownloadJob& job : musicDownloadJobsFromAnswer(body))
            job.statusLine();
    } catch (const AppException&) {
    }
}

void checkPluginAnswers(const QJsonValue& body)
{
    checkScan(body);
    checkDownloads(body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<QJsonValue> body = fuzz::serverJsonInput(data, size);
    if (body)
        checkPluginAnswers(*body);
    checkStreamedScan(fuzz::inputBytes(data, size), body);
    return 0;
}
