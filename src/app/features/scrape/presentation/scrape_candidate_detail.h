#pragma once

// One candidate against the track: its field differences, the fields the
// user chose (in the order chosen) and the apply of them.

#include "core/widgets/list_model.h"
#include "features/scrape/domain/scrape_records.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <optional>

namespace velorune {

class AppLocalizations;

// The track's present value of a field: title, artist, album, and the
// genres joined by ", "; none for the fields a track record does not carry
// and without a track.
std::optional<QString> scrapeCurrentValue(const std::optional<Track>& track, ScrapeField field);

// The candidate's own differences (a later one for a field replaces an
// earlier one), then one made here for each value it fills without a
// difference; listed in field order.
QList<ScrapeFieldDifference> candidateDifferences(const ScrapeCandidate& candidate, const std::optional<Track>& track);

// The changed fields in list order; all of them when none changed, unless
// `afterAnApply`: once this page wrote fields, an unchanged one holds what
// is there (the same values offered again, all ticked, after an apply).
QList<ScrapeField> initialScrapeFields(const QList<ScrapeFieldDifference>& differences, bool afterAnApply = false);

// The whole number nearest to confidence × 100, halves away from zero.
int confidencePercent(double confidence);

// "87% confidence" / "置信度 87%".
QString confidenceText(double confidence, const AppLocalizations& l10n);

// A field's label ("Album artist").
QString scrapeFieldLabel(ScrapeField field, const AppLocalizations& l10n);

// One row of the detail: a difference and whether its field is chosen.
struct ScrapeDetailRow {
    ScrapeFieldDifference difference;
    QString label;
    QString currentText;     // the text form, or "Not set"
    QString candidateText;
    // What a screen reader hears on the row's tick box: the field, its value
    // and the candidate's.
    QString changeText;
    bool checked = false;
};

// The candidate detail as QML sees it; owned by the workbench's view-model,
// which hands it each candidate shown with its differences. The chosen
// fields stay while the same candidate comes back with equal differences (a
// search again, a new layout); another candidate or other differences start
// from the initial choice. Roles of rows: label, currentText, candidateText,
// changeText, changed, checked.
class ScrapeCandidateDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the scrape page's view-model.")
    Q_PROPERTY(bool hasCandidate READ hasCandidate NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString providerText READ providerText NOTIFY changed)
    Q_PROPERTY(QString confidenceText READ confidenceText NOTIFY changed)
    Q_PROPERTY(double confidence READ confidence NOTIFY changed)
    Q_PROPERTY(QString sourceUrl READ sourceUrl NOTIFY changed)
    Q_PROPERTY(bool hasDifferences READ hasDifferences NOTIFY changed)
    Q_PROPERTY(QString selectedCountText READ selectedCountText NOTIFY selectionChanged)
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY selectionChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY applyingChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY selectionChanged)
    Q_PROPERTY(velorune::ListModelBase* rows READ rows CONSTANT)

public:
    // The workbench's apply: the candidate and the chosen fields in order.
    using ApplyOperation = std::function<QCoro::Task<void>(ScrapeCandidate, QList<ScrapeField>)>;

    explicit ScrapeCandidateDetailModel(QObject* parent = nullptr);
    ~ScrapeCandidateDetailModel() override;

    void setApplyOperation(ApplyOperation apply) { m_apply = std::move(apply); }
    // Shows `candidate` against `track`; none: nothing is shown. `identity`
    // tells candidates apart where provider and id do not (the workbench
    // gives the row). `applied`: values this page wrote into the track since
    // the server's search: the present value of such a field.
    void show(const std::optional<ScrapeCandidate>& candidate, const std::optional<Track>& track,
              const QString& identity = {}, const std::map<ScrapeField, QJsonValue>& applied = {});
    // The texts again, in the active language.
    void retranslate();

    bool hasCandidate() const { return m_candidate.has_value(); }
    QString title() const;
    QString providerText() const;
    QString confidenceText() const;
    double confidence() const { return m_candidate ? m_candidate->confidence : 0; }
    QString sourceUrl() const { return m_candidate ? m_candidate->sourceUrl.value_or(QString()) : QString(); }
    bool hasDifferences() const { return !m_differences.isEmpty(); }
    QString selectedCountText() const;
    bool allSelected() const;
    bool applying() const { return m_applying; }
    bool canApply() const { return !m_applying && !m_selected.isEmpty(); }
    ListModelBase* rows() { return &m_rows; }
    const QList<ScrapeField>& selectedFields() const { return m_selected; }
    const QList<ScrapeFieldDifference>& differences() const { return m_differences; }

    // Ticks or unticks the row's field (a ticked field goes last).
    Q_INVOKABLE void toggle(int row);
    // Every field chosen: none; otherwise the missing ones after the others.
    Q_INVOKABLE void toggleAll();
    // Hands the chosen fields to the workbench; nothing while one runs.
    Q_INVOKABLE void apply();

Q_SIGNALS:
    void changed();
    void selectionChanged();
    void applyingChanged();

private:
    void refreshRows();
    QCoro::Task<void> runApply(ScrapeCandidate candidate, QList<ScrapeField> fields);

    std::optional<ScrapeCandidate> m_candidate;
    QString m_identity;
    std::optional<Track> m_track;
    QList<ScrapeFieldDifference> m_differences;
    QList<ScrapeField> m_selected;
    bool m_applying = false;
    // Bumped when another candidate is shown: an apply of the one before
    // no longer holds the controls.
    int m_generation = 0;
    ApplyOperation m_apply;
    ListModel<ScrapeDetailRow> m_rows;
};

} // namespace velorune
