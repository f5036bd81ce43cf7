// The server's yearly listening report, as far as the discover page ranks
// tracks from it: any body gives a report or a TypeError from a track that
// does not read, and every ranked track has an id.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/discover/data/listening_report.h"

using namespace velorune;

namespace {

void checkReport(const QJsonValue& body)
{
    try {
        const ListeningReport report = ListeningReport::fromJson(body);
        for (const Track& track : report.topTracks)
            FUZZ_CHECK(!isBlank(track.id), QStringLiteral("a ranked track has no id"));
    } catch (const AppException&) {
    }
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkReport)
