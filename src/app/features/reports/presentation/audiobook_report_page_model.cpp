/*
 * Shows the audiobook report of the current year and moves on when the year changes. Attaching,
 * retrying and refreshing go through takeYear, which subscribes to that year's provider; the
 * values it delivers reach showReport, which refills the shared view and sets the phase. Turning a
 * report into view contents needs no page, so the page adds the refresh callback afterwards.
 */
#include "features/reports/presentation/audiobook_report_page_model.h"

#include "core/state/async_value.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/domain/audiobook_duration.h"
#include "features/audiobooks/domain/audiobook_records.h"

namespace velorune {

ListeningReportView audiobookReportView(const AudiobookReport& report, int year)
{
    ListeningReportView view;
    view.heroLabel = QStringLiteral("累计听书时长");
    view.heroValue = formatReportDuration(std::chrono::milliseconds(report.totalListenedMs));
    view.metrics = {
        {QStringLiteral("play_circle"), QStringLiteral("播放次数"), QString::number(report.totalPlays)},
        {QStringLiteral("calendar_today"), QStringLiteral("听书天数"), QString::number(report.listeningDays)},
        {QStringLiteral("menu_book"), QStringLiteral("听过书籍"), QString::number(report.uniqueBooks) + QStringLiteral(" 本")},
        {QStringLiteral("format_list_numbered"), QStringLiteral("听过章节"),
         QString::number(report.uniqueChapters) + QStringLiteral(" 章")},
        {QStringLiteral("task_alt"), QStringLiteral("完成书籍"), QString::number(report.finishedBooks) + QStringLiteral(" 本")},
    };
    // The heat of a day is its listening time in milliseconds, not a number of plays.
    for (const AudiobookReportDay& day : report.heatmap)
        view.heatPoints.append({day.date.date(), day.listenedMs});

    ReportRankSection books;
    books.title = QStringLiteral("热门书籍");
    for (const AudiobookReportBook& book : report.topBooks) {
        ReportRankItem item;
        item.title = book.title;
        item.subtitle = QStringLiteral("播放 %1 次").arg(book.plays);
        item.trailing = formatAudiobookDuration(book.listenedMs);
        item.leading.icon = QStringLiteral("book");
        books.items.append(std::move(item));
    }
    ReportRankSection chapters;
    chapters.title = QStringLiteral("热门章节");
    for (const AudiobookReportChapter& chapter : report.topChapters) {
        ReportRankItem item;
        item.title = chapter.title;
        // The text counts from one above the index: index 0 reads 第 1 章.
        item.subtitle = QStringLiteral("第 %1 章").arg(chapter.chapterIndex + 1);
        item.trailing = formatAudiobookDuration(chapter.listenedMs);
        item.leading.icon = QStringLiteral("format_list_numbered");
        chapters.items.append(std::move(item));
    }
    view.sections = {books, chapters};
    view.isEmpty = !report.hasHistory();
    view.year = year;
    return view;
}

AudiobookReportPageModel::AudiobookReportPageModel(QObject* parent)
    : ViewModel(parent)
    , m_view(this)
{
}

AudiobookReportPageModel::~AudiobookReportPageModel() = default;

void AudiobookReportPageModel::onAttached()
{
    takeYear();
}

void AudiobookReportPageModel::takeYear()
{
    // There is no container to listen in before attaching, so an early call does nothing;
    // onAttached makes up for it.
    if (isAttached())
        followYear(m_today().year());
}

void AudiobookReportPageModel::followYear(int year)
{
    // Showing the page again in the same year keeps the running subscription and what it has
    // loaded.
    if (year == m_year && m_report.isActive())
        return;
    // Set before listening, because showReport builds the view with m_year and must find the new
    // year even if a value arrives during the listen call.
    m_year = year;
    // The old year is let go first, so that its values cannot be shown under the new m_year.
    m_report = ProviderSubscription();
    m_report = container().listen(
        audiobookReportProvider(year),
        [this](const AsyncValue<AudiobookReport>*, const AsyncValue<AudiobookReport>& next) { showReport(next); },
        ListenOptions{true, {}});
}

void AudiobookReportPageModel::showReport(const AsyncValue<AudiobookReport>& value)
{
    const AudiobookReport* report = audiobookCacheValue(value);
    QString phase = QStringLiteral("loading");
    // After a failure the retry stays until the next answer.
    if (value.hasError()) {
        phase = QStringLiteral("error");
    } else if (report) {
        phase = QStringLiteral("ready");
        ListeningReportView view = audiobookReportView(*report, m_year);
        const QPointer<AudiobookReportPageModel> self(this);
        // The view state stores this callback for later, so it captures a guarded pointer rather
        // than a bare one.
        view.onRefresh = [self] { return reloadReport(self); };
        m_view.show(std::move(view));
    }
    // The view is already filled at this point, so whoever reacts to "ready" finds the report in
    // place.
    if (phase != m_phase) {
        m_phase = phase;
        Q_EMIT phaseChanged();
    }
}

QCoro::Task<void> AudiobookReportPageModel::reloadReport(QPointer<AudiobookReportPageModel> self)
{
    if (!self || !self->isAttached())
        co_return;
    // The year may have turned since the page was shown; taking it first makes the refresh load
    // the year now followed.
    self->takeYear();
    // The container outlives the page; nothing of the page is touched after the wait.
    ProviderContainer& owner = self->container();
    const int year = self->m_year;
    // Must come before the read, which would otherwise be answered by the report already loaded.
    owner.invalidate(audiobookReportProvider(year));
    auto loading = owner.read(audiobookReportProvider(year).future());
    co_await loading;
}

void AudiobookReportPageModel::retry()
{
    if (!isAttached())
        return;
    // Comes before the invalidation so that m_year names the current year's report and not the one
    // that failed last year.
    takeYear();
    ref().invalidate(audiobookReportProvider(m_year));
}

} // namespace velorune
