// The scraping answers: a search body gives candidates whose confidence lies
// between 0 and 1 and whose differences for the detail list each field once,
// in field order, with a first choice among them; an apply body gives a track
// with an id (or a TypeError from a track that does not read).

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "features/scrape/domain/scrape_records.h"
#include "features/scrape/presentation/scrape_candidate_detail.h"

using namespace velorune;

namespace {

void checkSearch(const QJsonValue& body, const std::optional<Track>& track)
{
    const ScrapeSearchResult result = ScrapeSearchResult::fromJson(QStringLiteral("t1"), body);
    for (const ScrapeCandidate& candidate : result.candidates) {
        FUZZ_CHECK(candidate.confidence >= 0 && candidate.confidence <= 1, QStringLiteral("a confidence out of range"));
        FUZZ_CHECK(confidencePercent(candidate.confidence) >= 0 && confidencePercent(candidate.confidence) <= 100);
        const QList<ScrapeFieldDifference> differences = candidateDifferences(candidate, track);
        for (qsizetype i = 1; i < differences.size(); ++i)
            FUZZ_CHECK(differences.at(i - 1).field < differences.at(i).field, QStringLiteral("fields out of order"));
        const QList<ScrapeField> chosen = initialScrapeFields(differences);
        FUZZ_CHECK(differences.isEmpty() == chosen.isEmpty(), QStringLiteral("no first choice"));
    }
}

void checkScrapeAnswer(const QJsonValue& body)
{
    Track track;
    track.id = QStringLiteral("t1");
    track.title = QStringLiteral("Tides");
    track.genres = {QStringLiteral("Pop")};
    checkSearch(body, track);
    checkSearch(body, std::nullopt);
    try {
        const ScrapeApplyResult applied =
            ScrapeApplyResult::fromJson(body, QStringLiteral("p"), {ScrapeField::title}, QStringLiteral("t1"));
        FUZZ_CHECK(!applied.track.id.isEmpty(), QStringLiteral("an applied track without an id"));
    } catch (const AppException&) {
    }
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkScrapeAnswer)
