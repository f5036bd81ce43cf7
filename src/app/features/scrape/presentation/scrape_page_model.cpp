/*
 * Runs a metadata search for one track, lists the candidates found and writes chosen fields of one
 * back to the track. The track id and the active terms form the request; its answers arrive
 * through a subscription in showSearch(), which stores them and lets showCandidates() rebuild the
 * rows and feed the detail model. The detail model calls back into applyCandidate(), which sends
 * the fields, reloads the track lists and then updates the page. Since the page can go away during
 * a wait, the coroutines hold it by a guarded pointer. A search generation lets an apply notice
 * that the search has moved on.
 */
#include "features/scrape/presentation/scrape_page_model.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/state/state.h"
#include "core/util/text_parse.h"
#include "features/scrape/data/scrape_api.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/api_error_l10n.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/track_l10n.h"

namespace velorune {
namespace {

// Logs the failure and lets the caller carry on; used for reloads, whose failure must not end the
// work around them.
void logFallback(const std::exception_ptr& failure)
{
    DiagLog::warn(QStringLiteral("scrape"), QStringLiteral("fallback_after_error"),
                  {.error = DiagLog::errorText(failure)});
}

// The candidate's artist and album that are not blank, else its provider.
QString candidateSubtitle(const ScrapeCandidate& candidate)
{
    // An artist "A" with a blank album gives just "A", without a separator; with both blank or
    // absent the provider's name stands in.
    QStringList parts;
    for (const ScrapeField field : {ScrapeField::artist, ScrapeField::album}) {
        const std::optional<QString> text = candidate.valueText(field);
        if (text && !isBlank(*text))
            parts.append(*text);
    }
    return parts.isEmpty() ? candidate.provider : parts.join(QStringLiteral(" · "));
}

} // namespace

ScrapePageModel::ScrapePageModel(QObject* parent)
    : ViewModel(parent)
    , m_candidates({{"title", [](const ScrapeCandidateRow& r) { return QVariant(r.title); }},
                    {"subtitle", [](const ScrapeCandidateRow& r) { return QVariant(r.subtitle); }},
                    {"confidenceText", [](const ScrapeCandidateRow& r) { return QVariant(r.confidenceText); }},
                    {"selected", [](const ScrapeCandidateRow& r) { return QVariant(r.selected); }}},
                   this)
    , m_detail(this)
{
    // The operation can be called when the page is already gone, so it holds a guarded pointer;
    // the caller then still gets a task to await, one that finishes at once.
    const QPointer<ScrapePageModel> self(this);
    m_detail.setApplyOperation([self](ScrapeCandidate candidate, QList<ScrapeField> fields) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->applyCandidate(std::move(candidate), std::move(fields));
    });
    // Row texts are stored when the rows are built, so a new language needs them built again. The
    // track and applied texts are made on reading, so their signals are enough.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this, [this] {
        showCandidates();
        m_detail.retranslate();
        Q_EMIT trackChanged();
        Q_EMIT appliedChanged();
    });
}

ScrapePageModel::~ScrapePageModel() = default;

void ScrapePageModel::setTrackId(const QString& id)
{
    if (id == m_trackId)
        return;
    m_trackId = id;
    Q_EMIT trackIdChanged();
    // Before attaching there is no search to restart: onAttached() starts the first one with
    // whatever id is set by then.
    if (!isAttached()) {
        m_currentTrack = routeTrack();
        fillFields();
        Q_EMIT trackChanged();
        return;
    }
    // Another track: its own route track, a search without terms, nothing
    // chosen or applied yet.
    m_currentTrack = routeTrack();
    m_activeQuery = {};
    m_selectedRow.reset();
    m_lastApply.reset();
    m_appliedValues.clear();
    // An apply still running for the former track compares this number when it lands, and then
    // leaves the search fields and the applied note alone.
    ++m_searchGeneration;
    fillFields();
    Q_EMIT trackChanged();
    Q_EMIT appliedChanged();
    // Comes last because the request is built from m_trackId and m_activeQuery, and an answer is
    // shown using the choice and applied values cleared above.
    startSearch();
}

QVariant ScrapePageModel::initialTrack() const
{
    return m_initialTrack ? QVariant::fromValue(*m_initialTrack) : QVariant();
}

void ScrapePageModel::setInitialTrack(const QVariant& track)
{
    // Only a variant holding exactly a Track counts; anything else, an empty variant included,
    // clears the route's track.
    if (track.metaType() == QMetaType::fromType<Track>())
        m_initialTrack = track.value<Track>();
    else
        m_initialTrack.reset();
    // The route's track of the page's own id arrives after the id (both
    // change with the route): it is the page's track, unless an apply has
    // already given one of that id.
    const bool arrived = isAttached() && routeTrack() && !(m_currentTrack && m_currentTrack->id == m_trackId);
    if (!isAttached() || arrived) {
        m_currentTrack = routeTrack();
        fillFields();
        Q_EMIT trackChanged();
        // The detail compares the candidate with m_currentTrack, so its differences have to be
        // worked out again once that track is known.
        if (arrived)
            showCandidates();
    }
    Q_EMIT trackIdChanged();
}

// The route's track when it is the track of the page's id: one of another
// id (a route whose track was left from elsewhere) would head the page and a
// candidate without a title with another track's title.
std::optional<Track> ScrapePageModel::routeTrack() const
{
    // While the page has no id yet, the route's track is accepted whatever its id; setTrackId()
    // checks it again later.
    if (m_initialTrack && (m_trackId.isEmpty() || m_initialTrack->id == m_trackId))
        return m_initialTrack;
    return std::nullopt;
}

void ScrapePageModel::onAttached()
{
    startSearch();
}

QString ScrapePageModel::trackTitle() const
{
    return m_currentTrack ? TrackL10n::localizedTitle(*m_currentTrack) : QString();
}

QString ScrapePageModel::trackArtist() const
{
    return m_currentTrack ? TrackL10n::localizedArtist(*m_currentTrack) : QString();
}

QString ScrapePageModel::trackAlbum() const
{
    return m_currentTrack && m_currentTrack->album && !isBlank(*m_currentTrack->album) ? *m_currentTrack->album
                                                                                      : QString();
}

void ScrapePageModel::setSearchTitle(const QString& text)
{
    if (text != m_searchTitle) {
        m_searchTitle = text;
        Q_EMIT fieldsChanged();
    }
}

void ScrapePageModel::setSearchArtist(const QString& text)
{
    if (text != m_searchArtist) {
        m_searchArtist = text;
        Q_EMIT fieldsChanged();
    }
}

void ScrapePageModel::setSearchAlbum(const QString& text)
{
    if (text != m_searchAlbum) {
        m_searchAlbum = text;
        Q_EMIT fieldsChanged();
    }
}

void ScrapePageModel::fillFields()
{
    // Takes the track's stored values, not the localized ones the summary shows, and replaces
    // whatever was typed. The active query stays as it is until the next search with edited
    // details.
    m_searchTitle = m_currentTrack ? m_currentTrack->title : QString();
    m_searchArtist = m_currentTrack ? m_currentTrack->artist.value_or(QString()) : QString();
    m_searchAlbum = m_currentTrack ? m_currentTrack->album.value_or(QString()) : QString();
    Q_EMIT fieldsChanged();
}

QStringList ScrapePageModel::activeQueryChips() const
{
    const AppLocalizations& l10n = AppLocalizations::of();
    QStringList chips;
    const auto add = [&](const std::optional<QString>& term, ScrapeField field) {
        // The terms are kept as typed and trimmed only here: an album of "  Live " shows as
        // "Album: Live" in English, and a term of spaces gives no chip.
        if (const std::optional<QString> trimmed = trimmedOrNone(term))
            chips.append(scrapeFieldLabel(field, l10n) + QStringLiteral(": ") + *trimmed);
    };
    add(m_activeQuery.title, ScrapeField::title);
    add(m_activeQuery.artist, ScrapeField::artist);
    add(m_activeQuery.album, ScrapeField::album);
    return chips;
}

QString ScrapePageModel::searchPhase() const
{
    // The order decides: loading hides an older answer, and a failure hides candidates that may
    // still be held from before it.
    if (m_busy)
        return QStringLiteral("busy");
    if (m_failure)
        return QStringLiteral("error");
    if (!m_result || m_result->candidates.isEmpty())
        return QStringLiteral("empty");
    return QStringLiteral("ready");
}

QString ScrapePageModel::errorText() const
{
    return m_failure ? friendlyError(m_failure) : QString();
}

QString ScrapePageModel::candidateCountText() const
{
    // Counts the rows on display, not the stored answer, so showCandidates() must update the rows
    // before it emits searchChanged().
    return AppLocalizations::of().text(u"scrape.candidateCount").arg(m_candidates.size());
}

QString ScrapePageModel::appliedText() const
{
    if (!m_lastApply)
        return {};
    return AppLocalizations::of().text(u"scrape.applied").arg(m_lastApply->fields.size()).arg(m_lastApply->provider);
}

QString ScrapePageModel::friendlyError(const std::exception_ptr& failure)
{
    const ApiError error = ApiError::fromObject(failure);
    // Both codes are taken to mean that the server does not offer the scrape endpoints, which gets
    // its own text instead of the general one.
    if (error.statusCode() == 404 || error.statusCode() == 405)
        return AppLocalizations::of().text(u"scrape.endpointsMissing");
    return ApiErrorL10n::localizedMessage(error);
}

void ScrapePageModel::startSearch()
{
    if (!isAttached())
        return;
    // The new subscription is made before the assignment lets go of the former one, so a repeated
    // request never goes without a listener in between.
    m_search = container().listen(
        scrapeSearchProvider(request()),
        [this](const AsyncValue<ScrapeSearchResult>*, const AsyncValue<ScrapeSearchResult>& next) { showSearch(next); },
        ListenOptions{true, {}});
}

void ScrapePageModel::showSearch(const AsyncValue<ScrapeSearchResult>& value)
{
    m_busy = value.isLoading();
    // An error counts only once loading is over, while the value is taken in either state, so
    // earlier candidates can stay listed during a repeated search.
    m_failure = !m_busy && value.hasError() ? value.error() : nullptr;
    m_result = value.value() ? std::optional<ScrapeSearchResult>(*value.value()) : std::nullopt;
    showCandidates();
}

// Returns a pointer into m_result, valid only until that answer is replaced. Without candidates it
// returns null and leaves `row` untouched.
const ScrapeCandidate* ScrapePageModel::selectedCandidate(int* row) const
{
    if (!m_result || m_result->candidates.isEmpty())
        return nullptr;
    const QList<ScrapeCandidate>& candidates = m_result->candidates;
    const auto picked = [&](int at) {
        if (row)
            *row = at;
        return &candidates.at(at);
    };
    if (m_selectedRow) {
        const auto isPicked = [&](int at) {
            return candidates.at(at).provider == m_selectedKey.first && candidates.at(at).id == m_selectedKey.second;
        };
        // The remembered row is tried first, so that of two candidates with the same provider and
        // id the one picked stays picked. The size check must precede the lookup, as a new answer
        // may be shorter.
        if (*m_selectedRow < candidates.size() && isPicked(*m_selectedRow))
            return picked(*m_selectedRow);
        // If row 2 was picked and a new answer lists that candidate at row 0, the check above
        // fails and this loop finds row 0. If it is gone, the first candidate is used.
        for (int at = 0; at < candidates.size(); ++at) {
            if (isPicked(at))
                return picked(at);
        }
    }
    return picked(0);
}

// Brings the answer, the choice, the track and the applied values to the view together; call it
// after changing one of them.
void ScrapePageModel::showCandidates()
{
    const AppLocalizations& l10n = AppLocalizations::of();
    // Stays -1 when there is no candidate, so no row is marked as selected.
    int selectedRow = -1;
    const ScrapeCandidate* selected = selectedCandidate(&selectedRow);
    QList<ScrapeCandidateRow> rows;
    if (m_result) {
        // By row, not address: iterating may detach the list from the answer.
        for (int at = 0; at < m_result->candidates.size(); ++at) {
            const ScrapeCandidate& candidate = m_result->candidates.at(at);
            ScrapeCandidateRow row;
            row.title = candidate.valueText(ScrapeField::title).value_or(l10n.text(L10nKey::untitledTrack));
            row.subtitle = candidateSubtitle(candidate);
            row.confidenceText = confidenceText(candidate.confidence, l10n);
            row.selected = at == selectedRow;
            rows.append(row);
        }
    }
    // A pick or a language change keeps the number of rows, so they are set in place; only a
    // different number exchanges the whole list.
    if (rows.size() == m_candidates.size()) {
        for (int i = 0; i < rows.size(); ++i)
            m_candidates.set(i, rows.at(i));
    } else {
        m_candidates.replace(rows);
    }
    m_detail.show(selected ? std::optional<ScrapeCandidate>(*selected) : std::nullopt, m_currentTrack,
                  QString::number(selectedRow), m_appliedValues);
    Q_EMIT searchChanged();
}

void ScrapePageModel::selectCandidate(int row)
{
    // Ignores a row outside the current answer, which also keeps m_selectedRow from ever being
    // negative.
    if (!m_result || row < 0 || row >= m_result->candidates.size())
        return;
    m_selectedRow = row;
    m_selectedKey = {m_result->candidates.at(row).provider, m_result->candidates.at(row).id};
    showCandidates();
}

void ScrapePageModel::searchAgain()
{
    // Keeps the terms, the picked candidate and the applied note; the fresh answer arrives through
    // the subscription in m_search.
    if (isAttached())
        runDetached(reloadSearch(QPointer<ScrapePageModel>(this), request(), true), QStringLiteral("scrape search"));
}

void ScrapePageModel::searchWithEditedDetails()
{
    if (!isAttached())
        return;
    // From here to startSearch() the old choice and applied values are dropped first, so that the
    // new answer is not shown with them.
    m_activeQuery = ScrapeSearchQuery{m_searchTitle, m_searchArtist, m_searchAlbum};
    m_selectedRow.reset();
    m_lastApply.reset();
    m_appliedValues.clear();
    ++m_searchGeneration;
    Q_EMIT appliedChanged();
    // Listening first keeps a member of the same terms alive. One that is
    // already asking (new terms) is awaited; one that holds an answer (the
    // same terms again) asks again.
    startSearch();
    // With new terms the page is busy and holds neither answer nor failure, so the request already
    // under way is only awaited. With the same terms an answer is held, and the request is
    // invalidated and sent again.
    const bool asking = m_busy && !m_result && !m_failure;
    runDetached(reloadSearch(QPointer<ScrapePageModel>(this), request(), !asking), QStringLiteral("scrape search"));
}

QCoro::Task<void> ScrapePageModel::reloadSearch(QPointer<ScrapePageModel> self, ScrapeSearchRequest request,
                                                bool invalidate)
{
    // Runs detached, so the page may have gone or been detached; container() is asked for only
    // after this check.
    if (!self || !self->isAttached())
        co_return;
    // The container outlives the page; nothing of the page is touched after the wait.
    ProviderContainer& owner = self->container();
    // Must come before the read below, so that the future awaited belongs to the repeated search
    // and not to the old answer.
    if (invalidate)
        owner.invalidate(scrapeSearchProvider(request));
    try {
        auto loading = owner.read(scrapeSearchProvider(request).future());
        co_await loading;
    } catch (...) {
        logFallback(std::current_exception());
    }
}

void ScrapePageModel::resetFields()
{
    fillFields();
}

// Candidate and fields are taken by value because they are used again after the waits, when the
// caller's own may have changed or gone.
QCoro::Task<void> ScrapePageModel::applyCandidate(ScrapeCandidate candidate, QList<ScrapeField> fields)
{
    const QPointer<ScrapePageModel> self(this);
    if (fields.isEmpty()) {
        Q_EMIT messageRequested(AppLocalizations::of().text(u"scrape.selectAtLeastOne"));
        co_return;
    }
    if (!isAttached())
        co_return;
    // The container and the API are fetched before the first wait, since afterwards they could not
    // be reached through a page that is gone.
    ProviderContainer& owner = container();
    const std::shared_ptr<ScrapeApi> api = owner.read(scrapeApiProvider);
    // If this is 3 and the user starts another search during the wait, the member becomes 4; the
    // comparison at the end then fails and the typed fields stay.
    const int generation = m_searchGeneration;
    std::optional<ScrapeApplyResult> result;
    try {
        auto applying = api->apply(candidate.id, fields, candidate.provider, m_trackId);
        result = co_await applying;
    } catch (...) {
        // A failed apply ends here with nothing reloaded or changed; if the page has gone too,
        // there is nobody to tell.
        const std::exception_ptr failure = std::current_exception();
        if (self)
            Q_EMIT self->messageRequested(
                AppLocalizations::of().text(u"scrape.applyFailed").arg(friendlyError(failure)));
        co_return;
    }

    // The track lists show the new metadata; kept alive until reloaded.
    owner.invalidate(tracksProvider);
    // The lists are reloaded even when the page is gone, because the server's data has changed all
    // the same. A failed reload is only logged, as the apply itself succeeded.
    owner.invalidate(paginatedTracksProvider);
    {
        const ProviderSubscription keep = owner.listen(tracksProvider, [](const auto*, const auto&) {});
        try {
            auto reloading = owner.read(tracksProvider.future());
            co_await reloading;
        } catch (...) {
            logFallback(std::current_exception());
        }
    }
    if (!self)
        co_return;
    // Goes by the fields the server reports as applied, not those asked for. The value comes from
    // the candidate's values or, where a field is missing there, from its difference; the last
    // such difference wins.
    for (const ScrapeField field : std::as_const(result->fields)) {
        const auto value = candidate.values.find(field);
        if (value != candidate.values.end()) {
            self->m_appliedValues.insert_or_assign(field, value->second);
            continue;
        }
        for (const ScrapeFieldDifference& difference : std::as_const(candidate.differences)) {
            if (difference.field == field && difference.candidate)
                self->m_appliedValues.insert_or_assign(field, *difference.candidate);
        }
    }
    // An answer without the track's id names no track: the page's stays.
    if (!isBlank(result->track.id))
        self->m_currentTrack = result->track;
    const QString message = AppLocalizations::of().text(u"scrape.applied").arg(result->fields.size()).arg(result->provider);
    // A new search started meanwhile: its terms and its page stay as they
    // are, and only the message tells of the apply; otherwise the applied
    // panel does (both said it twice).
    const bool panelShows = generation == self->m_searchGeneration;
    if (panelShows) {
        self->m_lastApply = *result;
        // Relies on m_currentTrack being updated above, so that the search fields take the track's
        // new values.
        self->fillFields();
    }
    Q_EMIT self->trackChanged();
    Q_EMIT self->appliedChanged();
    self->showCandidates();
    if (!panelShows)
        Q_EMIT self->messageRequested(message);
}

} // namespace velorune
