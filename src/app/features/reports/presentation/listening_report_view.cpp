/*
 * Lays out the contents of a yearly report and serves them to QML. A page passes its contents to
 * show(), which stores them, computes the heatmap and updates the list models before announcing
 * the change. Taps come back as indexes and pulls as a stored callback, so both act on the
 * contents shown last. A refresh runs detached and checks after its wait whether the view state
 * still exists.
 */
#include "features/reports/presentation/listening_report_view.h"

#include "core/async/detached.h"
#include "core/async/liveness.h"

#include <QHash>

#include <algorithm>

namespace velorune {
namespace {

// 2^31 seconds, which the clock text writes as 596523:14:08.
constexpr qint64 kLongestReportSeconds = 2147483648;
constexpr double kLowestHeatLevel = 0.15;

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatReportDuration(std::chrono::milliseconds duration)
{
    // Cuts to whole seconds without rounding, and a negative duration reads 0:00. For example
    // 3725999 ms gives 3725 s, which splits into 1 hour, 2 minutes and 5 seconds: "1:02:05".
    const qint64 total = std::clamp<qint64>(duration.count() / 1000, 0, kLongestReportSeconds);
    const qint64 hours = total / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 seconds = total % 60;
    if (hours == 0)
        return QString::number(minutes) + QLatin1Char(':') + twoDigits(seconds);
    return QString::number(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds);
}

ReportHeatmap layoutReportHeatmap(const QList<ReportHeatPoint>& points, std::optional<int> year, QDate today)
{
    ReportHeatmap heatmap;
    heatmap.year = year ? *year : (points.isEmpty() ? today.year() : points.first().date.year());
    QHash<qint64, qint64> counts;   // by Julian day
    for (const ReportHeatPoint& point : points) {
        // Without a given year, valid points of other years stay in the counts: they get no cell
        // but can still raise the maximum.
        if (!point.date.isValid() || (year && point.date.year() != *year))
            continue;
        counts.insert(point.date.toJulianDay(), point.count);
    }
    for (const qint64 count : std::as_const(counts))
        heatmap.maximum = std::max(heatmap.maximum, count);

    const QDate first(heatmap.year, 1, 1);
    const QDate last(heatmap.year, 12, 31);
    int index = 0;
    // The validity test also covers a year QDate does not know, such as 0, which leaves the
    // heatmap without cells or columns.
    for (QDate day = first; day.isValid() && day <= last; day = day.addDays(1), ++index) {
        ReportHeatCell cell;
        cell.date = day;
        cell.count = counts.value(day.toJulianDay(), 0);
        // With a maximum of 40, a count of 10 gives 0.25, while a count of 2 gives 0.05 and is
        // raised to 0.15 so that the day still differs from an empty one. Days without a count
        // keep -1.
        if (cell.count > 0 && heatmap.maximum > 0)
            cell.level = std::clamp(double(cell.count) / double(heatmap.maximum), kLowestHeatLevel, 1.0);
        // Columns are blocks of seven days from 1 January, not calendar weeks, so a row stands for
        // no fixed weekday. 1 March 2024 has index 60, which gives column 8 and row 4.
        cell.column = index / 7;
        cell.row = index % 7;
        cell.tooltip = day.toString(Qt::ISODate) + QStringLiteral(" · ") + QString::number(cell.count);
        heatmap.cells.append(cell);
    }
    // Rounds up so that the last, partly filled column counts: 365 and 366 days both give 53.
    heatmap.columns = (index + 6) / 7;
    return heatmap;
}

ListeningReportViewState::ListeningReportViewState(QObject* parent)
    : QObject(parent)
    , m_metrics({{"icon", [](const ReportMetric& m) { return QVariant(m.icon); }},
                 {"label", [](const ReportMetric& m) { return QVariant(m.label); }},
                 {"value", [](const ReportMetric& m) { return QVariant(m.value); }}},
                this)
    , m_heatCells({{"column", [](const ReportHeatCell& c) { return QVariant(c.column); }},
                   {"row", [](const ReportHeatCell& c) { return QVariant(c.row); }},
                   {"level", [](const ReportHeatCell& c) { return QVariant(c.level); }},
                   {"tooltip", [](const ReportHeatCell& c) { return QVariant(c.tooltip); }}},
                  this)
    , m_sections({{"title", [](const ReportSectionRow& s) { return QVariant(s.title); }},
                  {"items", [](const ReportSectionRow& s) { return QVariant::fromValue<QObject*>(s.items); }}},
                 this)
{
    // Gives QML something complete to bind to before a page has a report: no metrics or sections,
    // and a blank heatmap of the current year.
    show({});
}

ListeningReportViewState::~ListeningReportViewState() = default;

void ListeningReportViewState::show(ListeningReportView view)
{
    m_view = std::move(view);
    // The parameter has been moved from, so m_view is what may be read from here on.
    m_heatmap = layoutReportHeatmap(m_view.heatPoints, m_view.year);
    m_metrics.replace(m_view.metrics);
    m_heatCells.replace(m_heatmap.cells);

    // Sections keep their item models while their number stays, so rows are
    // updated in place rather than views rebuilt.
    while (m_sectionItems.size() < std::size_t(m_view.sections.size())) {
        // Models are added but not taken away here. After a view with fewer sections the spare
        // ones wait in m_sectionItems, holding their old rows until a later view needs them again.
        m_sectionItems.push_back(std::make_unique<ListModel<ReportRankItem>>(
            std::initializer_list<ListModel<ReportRankItem>::Role>{
                {"title", [](const ReportRankItem& i) { return QVariant(i.title); }},
                {"subtitle", [](const ReportRankItem& i) { return QVariant(i.subtitle); }},
                {"trailing", [](const ReportRankItem& i) { return QVariant(i.trailing); }},
                {"trackId", [](const ReportRankItem& i) { return QVariant(i.leading.trackId); }},
                {"placeholderText", [](const ReportRankItem& i) { return QVariant(i.leading.placeholderText); }},
                {"placeholderInitial", [](const ReportRankItem& i) { return QVariant(i.leading.placeholderInitial); }},
                {"placeholderTone", [](const ReportRankItem& i) { return QVariant(i.leading.placeholderTone); }},
                {"leadingIcon", [](const ReportRankItem& i) { return QVariant(i.leading.icon); }},
                {"tappable", [](const ReportRankItem& i) { return QVariant(bool(i.onTap)); }}},
            this));
    }
    QList<ReportSectionRow> rows;
    for (qsizetype i = 0; i < m_view.sections.size(); ++i) {
        m_sectionItems[std::size_t(i)]->replace(m_view.sections.at(i).items);
        // The row points at a model owned by m_sectionItems. Growing that vector moves its
        // unique_ptrs but not the models, so pointers handed out earlier stay valid.
        rows.append({m_view.sections.at(i).title, m_sectionItems[std::size_t(i)].get()});
    }
    // Comparing titles is enough, since a position keeps the same item model and that model's rows
    // were replaced just above. The sizes are compared first because std::equal reads as many rows
    // from the second list as the first one has.
    const bool sameSections = rows.size() == m_sections.size()
        && std::equal(rows.begin(), rows.end(), m_sections.rows().begin(),
                      [](const ReportSectionRow& a, const ReportSectionRow& b) { return a.title == b.title; });
    if (!sameSections)
        m_sections.replace(rows);
    Q_EMIT changed();
}

void ListeningReportViewState::setServerBaseUrl(const QString& base)
{
    if (base == m_serverBaseUrl)
        return;
    m_serverBaseUrl = base;
    Q_EMIT serverBaseUrlChanged();
}

void ListeningReportViewState::refresh()
{
    if (m_refreshing || !m_view.onRefresh)
        return;
    runDetached(runRefresh(m_view.onRefresh), QStringLiteral("report refresh"));
}

// The callback is taken by value, so the coroutine keeps it alive when a report arriving during
// the wait calls show() and replaces m_view.
QCoro::Task<void> ListeningReportViewState::runRefresh(std::function<QCoro::Task<void>()> refresh)
{
    // Taken before the wait, after which it is the one way to tell whether this object still
    // exists.
    const LivenessToken alive(this);
    m_refreshing = true;
    Q_EMIT refreshingChanged();
    try {
        auto task = refresh();
        co_await task;
    } catch (...) {
        // The page shows the failure through its own state.
    }
    if (!alive)
        co_return;
    // Reached after a failed refresh as well, since the exception was caught; otherwise later
    // pulls would be ignored for good.
    m_refreshing = false;
    Q_EMIT refreshingChanged();
}

QString ListeningReportViewState::heatTooltip(int index) const
{
    // The index counts days from 1 January, which is 0; an index outside the drawn year gives an
    // empty text.
    return index >= 0 && index < m_heatmap.cells.size() ? m_heatmap.cells.at(index).tooltip : QString();
}

void ListeningReportViewState::activate(int section, int row)
{
    // The indexes are checked against the contents shown now, which may have fewer sections or
    // rows than when the caller got them.
    if (section < 0 || section >= m_view.sections.size())
        return;
    const QList<ReportRankItem>& items = m_view.sections.at(section).items;
    if (row < 0 || row >= items.size() || !items.at(row).onTap)
        return;
    // A copy: what it starts may show another report meanwhile.
    const std::function<void()> tap = items.at(row).onTap;
    tap();
}

} // namespace velorune
