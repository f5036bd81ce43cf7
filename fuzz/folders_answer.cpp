// The folders page's answers through the folders API: one level of a
// library's tree and the ids of a folder's tracks. Any body gives a page (or
// the ids) or ApiError, and every listed track has an id.

#include "await_task.h"
#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/network/api_error.h"
#include "core/util/text_parse.h"
#include "features/folders/data/folders_api.h"

using namespace velorune;
using velorune::testing::awaitTask;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    DioFoldersApi api(fuzz::answeringClient(fuzz::inputBytes(data, size)));
    try {
        const LibraryBrowsePage page = awaitTask(api.browseLibrary(QStringLiteral("lib"), 1, QStringLiteral("a/b")));
        for (const Track& track : page.tracks)
            FUZZ_CHECK(!isBlank(track.id));
    } catch (const ApiError&) {
    }
    try {
        (void)awaitTask(api.browseLibraryTrackIds(QStringLiteral("lib"), std::nullopt, QString()));
    } catch (const ApiError&) {
    }
    return 0;
}
