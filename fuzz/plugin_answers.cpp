// The server's duplicate and music download answers: a scan, a hide's
// count, the sources, the hits and the jobs. Any body gives records or the
// app's own error; a scan rebuilt without its copies has no copy left, and
// a hit written back reads as the same hit.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "features/plugins/data/deduplication_api.h"
#include "features/plugins/data/music_download_api.h"

#include <QJsonDocument>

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

VELORUNE_FUZZ_SERVER_JSON(checkPluginAnswers)
