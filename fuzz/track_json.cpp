// The server's track records: one track, and a page of tracks with its total.
// A reader returns a value or throws one of the app's own errors; a listed
// track always has an id.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/tracks/domain/track.h"

using namespace velorune;

namespace {

void checkTracks(const QJsonValue& body)
{
    try {
        const TrackList list = TrackList::fromJson(body);
        for (const Track& track : list.tracks) {
            FUZZ_CHECK(!isBlank(track.id), QStringLiteral("a listed track has no id"));
        }
    } catch (const AppException&) {
    }
    if (body.isObject() && Track::hasId(body.toObject())) {
        try {
            (void)Track::fromJson(body.toObject());
        } catch (const AppException&) {
        }
    }
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkTracks)
