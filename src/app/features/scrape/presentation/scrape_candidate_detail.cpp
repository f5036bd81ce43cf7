/*
 * Compares a scraped candidate with the track and holds the user's choice of fields to apply.
 * show() works out the differences, decides which fields start ticked and builds the rows; the
 * toggles change only the selection, after which refreshRows rebuilds the row contents. apply()
 * hands copies of the candidate and the selection to the stored operation. While that runs the
 * choice is locked, and a generation counter keeps an apply started for an earlier candidate from
 * touching the state of the one now shown.
 */
#include "features/scrape/presentation/scrape_candidate_detail.h"

#include "core/async/detached.h"
#include "core/async/liveness.h"
#include "core/util/text_parse.h"
#include "l10n/app_localizations.h"
#include "l10n/track_l10n.h"

#include <cmath>
#include <map>

namespace velorune {
namespace {

QString displayValue(const std::optional<QJsonValue>& value, const AppLocalizations& l10n)
{
    // A missing value and a blank one both show as the "not set" text.
    if (value) {
        const QString text = scrapeValueText(*value);
        if (!isBlank(text))
            return text;
    }
    return l10n.text(u"scrape.notSet");
}

} // namespace

std::optional<QString> scrapeCurrentValue(const std::optional<Track>& track, ScrapeField field)
{
    if (!track)
        return std::nullopt;
    switch (field) {
    case ScrapeField::title:
        return track->title;
    case ScrapeField::artist:
        return track->artist;
    case ScrapeField::album:
        return track->album;
    case ScrapeField::genre:
        if (track->genres.isEmpty())
            return std::nullopt;
        return track->genres.join(QStringLiteral(", "));
    // The remaining fields report no current value here; candidateDifferences then marks them as
    // changed.
    default:
        return std::nullopt;
    }
}

QList<ScrapeFieldDifference> candidateDifferences(const ScrapeCandidate& candidate, const std::optional<Track>& track)
{
    // The map is keyed by field, so the result follows the enum's order, title first, whatever
    // order the server used. If the server lists a field twice, the later entry wins.
    std::map<ScrapeField, ScrapeFieldDifference> byField;
    for (const ScrapeFieldDifference& difference : candidate.differences)
        byField.insert_or_assign(difference.field, difference);
    for (const auto& [field, value] : candidate.values) {
        // The server's own difference takes precedence; one is made here only for a value it sent
        // without a comparison.
        if (byField.contains(field))
            continue;
        const std::optional<QString> present = scrapeCurrentValue(track, field);
        ScrapeFieldDifference made;
        made.field = field;
        if (present)
            made.current = QJsonValue(*present);
        made.candidate = value;
        // A current title "Blue" against a candidate "Blue" is unchanged. With no current value
        // there is nothing to compare, and the field counts as changed.
        made.changed = !present || *present != scrapeValueText(value);
        byField.insert_or_assign(field, made);
    }
    QList<ScrapeFieldDifference> differences;
    for (const auto& [field, difference] : byField)
        differences.append(difference);
    return differences;
}

QList<ScrapeField> initialScrapeFields(const QList<ScrapeFieldDifference>& differences, bool afterAnApply)
{
    QList<ScrapeField> changed;
    QList<ScrapeField> all;
    for (const ScrapeFieldDifference& difference : differences) {
        all.append(difference.field);
        if (difference.changed)
            changed.append(difference.field);
    }
    // With the title unchanged and the artist changed, only the artist starts ticked. If nothing
    // differs, every field is ticked before an apply but none after one, since the values were
    // then just written.
    return changed.isEmpty() && !afterAnApply ? all : changed;
}

int confidencePercent(double confidence)
{
    // Rounds to the nearest whole percent: 0.876 gives 88.
    return int(std::lround(confidence * 100));
}

QString confidenceText(double confidence, const AppLocalizations& l10n)
{
    return l10n.text(u"scrape.confidence").arg(confidencePercent(confidence));
}

QString scrapeFieldLabel(ScrapeField field, const AppLocalizations& l10n)
{
    // Has no default case, so a compiler that checks enum switches can point out a field added
    // without a label.
    switch (field) {
    case ScrapeField::title:
        return l10n.text(u"scrape.field.title");
    case ScrapeField::artist:
        return l10n.text(u"scrape.field.artist");
    case ScrapeField::album:
        return l10n.text(u"scrape.field.album");
    case ScrapeField::albumArtist:
        return l10n.text(u"scrape.field.albumArtist");
    case ScrapeField::year:
        return l10n.text(u"scrape.field.year");
    case ScrapeField::trackNumber:
        return l10n.text(u"scrape.field.trackNumber");
    case ScrapeField::discNumber:
        return l10n.text(u"scrape.field.discNumber");
    case ScrapeField::genre:
        return l10n.text(u"scrape.field.genre");
    case ScrapeField::artworkUrl:
        return l10n.text(u"scrape.field.artworkUrl");
    case ScrapeField::lyrics:
        return l10n.text(u"scrape.field.lyrics");
    }
    return {};
}

// The roles read from stored row copies, not from the model's own members, so a change to the
// selection or the differences becomes visible only after refreshRows.
ScrapeCandidateDetailModel::ScrapeCandidateDetailModel(QObject* parent)
    : QObject(parent)
    , m_rows({{"label", [](const ScrapeDetailRow& r) { return QVariant(r.label); }},
              {"currentText", [](const ScrapeDetailRow& r) { return QVariant(r.currentText); }},
              {"candidateText", [](const ScrapeDetailRow& r) { return QVariant(r.candidateText); }},
              {"changeText", [](const ScrapeDetailRow& r) { return QVariant(r.changeText); }},
              {"changed", [](const ScrapeDetailRow& r) { return QVariant(r.difference.changed); }},
              {"checked", [](const ScrapeDetailRow& r) { return QVariant(r.checked); }}},
             this)
{
}

ScrapeCandidateDetailModel::~ScrapeCandidateDetailModel() = default;

void ScrapeCandidateDetailModel::show(const std::optional<ScrapeCandidate>& candidate, const std::optional<Track>& track,
                                      const QString& identity, const std::map<ScrapeField, QJsonValue>& applied)
{
    QList<ScrapeFieldDifference> differences =
        candidate ? candidateDifferences(*candidate, track) : QList<ScrapeFieldDifference>();
    // The server's present values date from its search: a field written since
    // holds what was written (the answer's track may name none).
    for (ScrapeFieldDifference& difference : differences) {
        const auto written = applied.find(difference.field);
        if (written == applied.end())
            continue;
        difference.current = written->second;
        // Recomputed because the earlier flag compared against the old value: once 2021 has been
        // written, a candidate offering 2021 is no longer a change.
        difference.changed = !difference.candidate
            || scrapeValueText(*difference.current) != scrapeValueText(*difference.candidate);
    }
    // Has to be worked out before the members below are overwritten, as it compares the new
    // arguments with what was shown until now.
    const bool sameCandidate = candidate && m_candidate && candidate->id == m_candidate->id
        && candidate->provider == m_candidate->provider && identity == m_identity;
    // The user's choice stands while the same candidate shows the same differences.
    const bool keepChoice = sameCandidate && differences == m_differences;
    m_candidate = candidate;
    m_identity = identity;
    m_track = track;
    m_differences = differences;
    // Runs after the applied values were merged in, so fields already written with the candidate's
    // value do not start ticked again.
    if (!keepChoice)
        m_selected = initialScrapeFields(differences, !applied.empty());
    // The running operation is not cancelled. Raising the generation makes its end leave
    // m_applying alone, so the new candidate can be toggled and applied at once, even while the
    // older request is still under way.
    if (!sameCandidate && m_applying) {
        ++m_generation;
        m_applying = false;
        Q_EMIT applyingChanged();
    }
    // The rows come before the signals, so whoever reacts to them already reads the new state.
    refreshRows();
    Q_EMIT changed();
    Q_EMIT selectionChanged();
}

void ScrapeCandidateDetailModel::retranslate()
{
    // The rows store finished texts, so they must be built again in the new language. The
    // differences and the ticks stay as they are.
    refreshRows();
    Q_EMIT changed();
    Q_EMIT selectionChanged();
}

void ScrapeCandidateDetailModel::refreshRows()
{
    const AppLocalizations& l10n = AppLocalizations::of();
    QList<ScrapeDetailRow> rows;
    for (const ScrapeFieldDifference& difference : std::as_const(m_differences)) {
        ScrapeDetailRow row;
        row.difference = difference;
        row.label = scrapeFieldLabel(difference.field, l10n);
        row.currentText = displayValue(difference.current, l10n);
        row.candidateText = displayValue(difference.candidate, l10n);
        // One arg() of all three: a value holding "%2" stays as it is.
        row.changeText = l10n.text(u"scrape.fieldChange").arg(row.label, row.currentText, row.candidateText);
        row.checked = m_selected.contains(difference.field);
        rows.append(row);
    }
    // Rows change in place when the fields are the same, so a list keeps its
    // delegates (and keyboard focus) when only the ticks or texts change.
    const bool sameFields = rows.size() == m_rows.size()
        && std::equal(rows.begin(), rows.end(), m_rows.rows().begin(), [](const auto& a, const auto& b) {
               return a.difference.field == b.difference.field;
           });
    if (!sameFields) {
        m_rows.replace(rows);
        return;
    }
    for (int i = 0; i < rows.size(); ++i)
        m_rows.set(i, rows.at(i));
}

QString ScrapeCandidateDetailModel::title() const
{
    if (!m_candidate)
        return {};
    // The candidate's own title goes first, then the title of the track being scraped, and the
    // general untitled text only when there is neither.
    if (const std::optional<QString> title = m_candidate->valueText(ScrapeField::title))
        return *title;
    if (m_track)
        return TrackL10n::localizedTitle(*m_track);
    return AppLocalizations::of().text(L10nKey::untitledTrack);
}

QString ScrapeCandidateDetailModel::providerText() const
{
    return m_candidate ? AppLocalizations::of().text(u"scrape.provider").arg(m_candidate->provider) : QString();
}

QString ScrapeCandidateDetailModel::confidenceText() const
{
    // Needs the namespace in front, because inside the class this method's name hides the free
    // function.
    return m_candidate ? velorune::confidenceText(m_candidate->confidence, AppLocalizations::of()) : QString();
}

QString ScrapeCandidateDetailModel::selectedCountText() const
{
    return AppLocalizations::of().text(u"scrape.fieldsSelected").arg(m_selected.size());
}

bool ScrapeCandidateDetailModel::allSelected() const
{
    // With no differences this is true, and toggleAll then has nothing to remove.
    return std::all_of(m_differences.begin(), m_differences.end(),
                       [this](const ScrapeFieldDifference& d) { return m_selected.contains(d.field); });
}

void ScrapeCandidateDetailModel::toggle(int row)
{
    // A row number is an index into m_differences, since refreshRows makes one row per difference
    // in the same order.
    if (m_applying || row < 0 || row >= m_differences.size())
        return;
    const ScrapeField field = m_differences.at(row).field;
    // removeOne returns false when the field was not ticked, and it is then added at the end. The
    // selection is therefore in the order of ticking, which is also the order passed to the
    // operation.
    if (!m_selected.removeOne(field))
        m_selected.append(field);
    refreshRows();
    Q_EMIT selectionChanged();
}

void ScrapeCandidateDetailModel::toggleAll()
{
    if (m_applying)
        return;
    // A partial choice is filled up first: with one of three fields ticked, the first call ticks
    // the other two and the next one clears all three.
    if (allSelected()) {
        for (const ScrapeFieldDifference& difference : std::as_const(m_differences))
            m_selected.removeAll(difference.field);
    } else {
        for (const ScrapeFieldDifference& difference : std::as_const(m_differences)) {
            if (!m_selected.contains(difference.field))
                m_selected.append(difference.field);
        }
    }
    refreshRows();
    Q_EMIT selectionChanged();
}

void ScrapeCandidateDetailModel::apply()
{
    if (!m_candidate || m_applying || !m_apply)
        return;
    // Both arguments are copied, so a later show() cannot change what this apply sends.
    runDetached(runApply(*m_candidate, m_selected), QStringLiteral("scrape apply"));
}

QCoro::Task<void> ScrapeCandidateDetailModel::runApply(ScrapeCandidate candidate, QList<ScrapeField> fields)
{
    // The model may be destroyed while the operation runs, so the token is taken before anything
    // can suspend.
    const LivenessToken alive(this);
    const int generation = m_generation;
    // Set before the co_await, so apply and both toggles refuse calls while the operation is
    // pending.
    m_applying = true;
    Q_EMIT applyingChanged();
    Q_EMIT selectionChanged();
    // A local copy keeps the callable and its captures alive until it finishes, even if the model
    // goes away or m_apply is replaced.
    const ApplyOperation operation = m_apply;
    std::exception_ptr failure;
    try {
        auto task = operation(std::move(candidate), std::move(fields));
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // alive is tested first because m_generation must not be read once the model is gone. A
    // different generation means show() has moved to another candidate and has already reset the
    // flag.
    if (alive && generation == m_generation) {
        m_applying = false;
        Q_EMIT applyingChanged();
        Q_EMIT selectionChanged();
    }
    // The failure is held back until the state is reset, then passed on to runDetached. This
    // happens even when the model is gone or shows another candidate.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace velorune
