// The server's yearly listening report and the heatmap made of it: any body
// gives a report or a TypeError from a ranked track that does not read; every
// day read is a real one, every ranked track has an id, and the page's year
// is drawn with every one of its days.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/text_parse.h"
#include "features/reports/domain/listening_report.h"
#include "features/reports/presentation/listening_report_view.h"

using namespace velorune;

namespace {

constexpr int kAskedYear = 2024;

void checkReport(const QJsonValue& body)
{
    ListeningReport report;
    try {
        report = ListeningReport::fromJson(body, kAskedYear);
    } catch (const AppException&) {
        return;
    }
    QList<ReportHeatPoint> points;
    for (const ListeningHeatmapEntry& entry : report.heatmap) {
        FUZZ_CHECK(entry.date.isValid(), QStringLiteral("a heatmap day that is no day"));
        points.append({entry.date, entry.count});
    }
    for (const RankedTrack& ranked : report.topTracks) {
        FUZZ_CHECK(!isBlank(ranked.track.id) && ranked.track.id != QLatin1String("null"),
                   QStringLiteral("a ranked track has no id"));
    }
    const ReportHeatmap heatmap = layoutReportHeatmap(points, kAskedYear);
    FUZZ_CHECK(heatmap.cells.size() == 366, QStringLiteral("the year is not drawn day by day"));
    for (const ReportHeatCell& cell : heatmap.cells)
        FUZZ_CHECK(cell.level == -1 || (cell.level >= 0.15 && cell.level <= 1), QStringLiteral("a colour out of range"));
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkReport)
