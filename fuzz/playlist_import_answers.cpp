// The server's playlist import answers: the plug-ins, a fetched or parsed
// playlist and a commit. Any body gives records or the app's own TypeError;
// the matched ids a commit would send are those of matched songs only.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/playlist_import/data/playlist_import_api.h"

using namespace velorune;

namespace {

void checkImportAnswers(const QJsonValue& body)
{
    try {
        playlistImportProvidersFromAnswer(body);
    } catch (const AppException&) {
    }
    try {
        const PlaylistImportResult result = PlaylistImportResult::fromAnswer(body);
        qsizetype matched = 0;
        for (const PlaylistImportSong& song : result.songs)
            matched += song.matched && !song.trackId.isEmpty() ? 1 : 0;
        FUZZ_CHECK(result.matchedTrackIds().size() == matched, QStringLiteral("the matched ids differ from the songs"));
    } catch (const AppException&) {
    }
    try {
        PlaylistImportCommit::fromAnswer(body);
    } catch (const AppException&) {
    }
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkImportAnswers)
