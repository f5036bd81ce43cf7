// The tracks API's answers beside the track pages, through its own calls: the
// id list of a query, the hidden track ids, the initials of the rail and the
// lyric search. Any body gives a value or the app's own error; ids are trimmed and never
// blank, a counted initial has a letter and a count, the rail's anchors stay
// on its alphabet, and every lyric hit has a track with an id.

#include "await_task.h"
#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/tracks/data/tracks_api.h"

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

// ApiError, or the app's own error of a track that does not read (the lyric
// search passes that on).
template<typename Call> void callOrAppError(Call call)
{
    try {
        call();
    } catch (const AppException&) {
    }
}

void checkIds(const QStringList& ids)
{
    for (const QString& id : ids)
        FUZZ_CHECK(!id.isEmpty() && id == trimText(id), QStringLiteral("id \"%1\"").arg(id));
}

void checkInitials(const TrackInitialsResponse& response)
{
    for (const TrackInitialCount& count : response.initials)
        FUZZ_CHECK(!count.initial.isEmpty() && count.count > 0);
    for (const bool descending : {false, true}) {
        const QStringList alphabet = trackInitialsAlphabet(descending);
        for (const TrackInitialCount& anchor : resolveTrackInitialAnchors(response.initials, descending))
            FUZZ_CHECK(alphabet.contains(anchor.initial), anchor.initial);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    TracksApi api(fuzz::answeringClient(fuzz::inputBytes(data, size)));

    callOrAppError([&] { checkIds(awaitTask(api.fetchTrackIds(QStringLiteral("lib"), QStringLiteral("q")))); });
    callOrAppError([&] { checkIds(awaitTask(api.fetchHiddenTrackIds())); });
    callOrAppError([&] {
        checkInitials(awaitTask(api.fetchTrackInitials(std::nullopt, QStringLiteral("asc"), QString(),
                                                       QStringLiteral("title"))));
    });
    callOrAppError([&] {
        for (const LyricSearchResult& hit : awaitTask(api.searchLyrics(std::nullopt, QStringLiteral("love"))))
            FUZZ_CHECK(!isBlank(hit.track.id));
    });
    return 0;
}
