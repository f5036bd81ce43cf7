/*
 * Feeds the music report of one fixed year into the shared report view. Attaching connects the
 * track actions and the artwork's base URL, then watches the year's provider; its values update
 * the loading state, and a report without an error is kept and drawn. Retry and pull to refresh
 * both invalidate the provider, and the watch brings the new value back to the page.
 */
#include "features/reports/presentation/listening_report_page_model.h"

#include "core/state/state.h"
#include "features/tracks/application/server_base_url.h"
#include "features/reports/data/listening_report_api.h"
#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/track_l10n.h"

#include <QDate>
#include <QPointer>

namespace velorune {

ListeningReportPageModel::ListeningReportPageModel(QObject* parent)
    : ViewModel(parent)
    , m_year(QDate::currentDate().year())
    , m_view(this)
    , m_actions(this)
{
    // The view holds finished texts, so a change of language means building them again from the
    // last good report. Before the first report there is nothing to rebuild.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this, [this] {
        if (m_report)
            m_view.show(viewOf(*m_report));
    });
}

ListeningReportPageModel::~ListeningReportPageModel() = default;

void ListeningReportPageModel::onAttached()
{
    m_actions.attach(container());
    m_view.setServerBaseUrl(followServerBaseUrl(ref(), [this](const QString& base) { m_view.setServerBaseUrl(base); }));
    // The value returned by watch is shown at once, and the callback takes the later ones.
    showReport(ref().watch(listeningReportProvider(m_year),
                           [this](const AsyncValue<ListeningReport>& next) { showReport(next); }));
}

void ListeningReportPageModel::showReport(const AsyncValue<ListeningReport>& value)
{
    m_state.assign(value);
    // The state above takes loading and errors too, but the view is refilled by a good report
    // alone. After a failed reload it therefore keeps its earlier contents, and so does m_report.
    if (const ListeningReport* report = value.value(); report && !value.hasError()) {
        m_report = *report;
        m_view.show(viewOf(*report));
    }
}

ListeningReportView ListeningReportPageModel::viewOf(const ListeningReport& report)
{
    const AppLocalizations& l10n = AppLocalizations::of();
    ListeningReportView view;
    view.heroLabel = QStringLiteral("累计听歌时长");
    view.heroValue = formatReportDuration(std::chrono::seconds(report.totalListeningSeconds));
    view.metrics = {
        {QStringLiteral("play_arrow"), l10n.text(u"report.plays"), QString::number(report.playCount)},
        {QStringLiteral("calendar_today"), l10n.text(u"report.listeningDays"), QString::number(report.activeDays)},
        {QStringLiteral("music_note"), l10n.text(u"report.songs"), QString::number(report.songCount)},
        {QStringLiteral("album"), l10n.text(u"report.albums"), QString::number(report.albumCount)},
    };
    for (const ListeningHeatmapEntry& entry : report.heatmap)
        view.heatPoints.append({entry.date, entry.count});

    ReportRankSection popular;
    popular.title = l10n.text(u"report.popularTracks");
    const QPointer<ListeningReportPageModel> self(this);
    for (const RankedTrack& ranked : report.topTracks) {
        ReportRankItem item;
        item.title = TrackL10n::localizedTitle(ranked.track, l10n);
        item.subtitle = TrackL10n::localizedArtist(ranked.track, l10n);
        item.trailing = l10n.text(u"report.playCount").arg(ranked.playCount);
        item.leading.trackId = ranked.track.id;
        item.leading.placeholderText = trackArtworkPlaceholderText(ranked.track, l10n);
        // The initial and the tone are both derived from the placeholder text, which has to be set
        // before them.
        item.leading.placeholderInitial = trackArtworkPlaceholderInitial(item.leading.placeholderText);
        item.leading.placeholderTone = trackArtworkPlaceholderTone(item.leading.placeholderText);
        // The row keeps its own copy of the track, because the closure stays in the view after the
        // report it was built from may be gone. The guarded pointer turns a tap into nothing once
        // the page is destroyed.
        item.onTap = [self, track = ranked.track] {
            if (self && self->isAttached())
                self->m_actions.run(QStringLiteral("playNow"), track);
        };
        popular.items.append(std::move(item));
    }
    view.sections = {popular};
    view.isEmpty = !report.hasListeningHistory();
    view.onRefresh = [self] { return reloadReport(self); };
    // The page's year and not report.year, which the server may have set: points outside the
    // page's year are left out of the heatmap.
    view.year = m_year;
    return view;
}

QCoro::Task<void> ListeningReportPageModel::reloadReport(QPointer<ListeningReportPageModel> self)
{
    if (!self || !self->isAttached())
        co_return;
    // The container outlives the page; nothing of the page is touched after the wait.
    ProviderContainer& owner = self->container();
    const int year = self->m_year;
    // Invalidated before the read, so that the future waited for belongs to the new fetch.
    owner.invalidate(listeningReportProvider(year));
    auto loading = owner.read(listeningReportProvider(year).future());
    // A failed load is thrown from here to ListeningReportViewState::runRefresh, which swallows
    // it; the page learns of the failure through its watch.
    co_await loading;
}

void ListeningReportPageModel::retry()
{
    // Nothing is awaited here, as the watch set up in onAttached delivers the outcome to
    // showReport.
    if (isAttached())
        ref().invalidate(listeningReportProvider(m_year));
}

} // namespace velorune
