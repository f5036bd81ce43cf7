#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/plugins/data/deduplication_api.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>


namespace velorune {

// The details line of a copy: format (else extension) in capitals, the
// sample rate in kHz, the size in MB and the duration as m:ss, the present
// ones joined by " · ".
QString duplicateTrackDetails(const Track& track);

// The duplicates chosen for hiding: a set that remembers the order in which
// ids were chosen, so a hide sends them in that order.
class DuplicateSelection {
public:
    bool contains(const QString& id) const { return m_order.contains(id); }
    qsizetype size() const { return m_order.size(); }
    void add(const QString& id);
    void remove(const QString& id);
    void clear() { m_order.clear(); }
    // In the order chosen.
    QStringList ids() const;

private:
    QHash<QString, quint64> m_order;
    quint64 m_next = 0;
};

// One row of the shown result: a group's head (its line, badge and kept
// copy) or one of its duplicates. The rows of a group follow its head. The
// rows are the page's only copy of the result, with only what it shows of
// each track: a large result's records are many times this.
struct DuplicateRow {
    bool isGroup = false;
    QString title;          // the group's (empty for a copy's row)
    QString artist;         // the group's
    int duplicateCount = 0; // the group's, as shown
    QString trackId;        // the kept copy, or the duplicate
    QString trackTitle;
    QString kind;           // format, else extension
    QString path;
    qint64 sampleRateHz = 0;     // not shown unless above 0
    qint64 sizeBytes = 0;        // not shown unless above 0
    qint64 durationSeconds = -1; // not shown when negative
    const DuplicateSelection* selection = nullptr;
};

// The duplicate detection page: the strategy, a scan, the groups with every
// surplus copy selected, and the hide of the selection or of one copy.
// Another strategy clears the result (its groups keep what another strategy
// chose); a copy that any group keeps is neither shown as a duplicate nor
// sent.
// Roles of rows: isGroup, title, artist, duplicateCount, trackId,
// trackTitle, details, path, selected.
class DeduplicationPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList strategyLabels READ strategyLabels CONSTANT)
    Q_PROPERTY(int strategyIndex READ strategyIndex WRITE chooseStrategy NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(bool hiding READ hiding NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(int totalGroups READ totalGroups NOTIFY changed)
    Q_PROPERTY(int totalDuplicateTracks READ totalDuplicateTracks NOTIFY changed)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY selectionChanged)
    Q_PROPERTY(velorune::ListModelBase* rows READ rows CONSTANT)

public:
    explicit DeduplicationPageModel(QObject* parent = nullptr);
    ~DeduplicationPageModel() override;

    QStringList strategyLabels() const;
    int strategyIndex() const { return m_strategy; }
    QString strategy() const;
    bool scanning() const { return m_scanning; }
    bool hiding() const { return m_hiding; }
    QString errorText() const { return m_errorText; }
    bool hasResult() const { return m_hasResult; }
    int totalGroups() const;
    int totalDuplicateTracks() const;
    int selectedCount() const { return int(m_selection.size()); }
    // Every duplicate of the shown result is selected (counted from the
    // result's own ids, not from the server's total).
    bool allSelected() const;
    ListModelBase* rows() { return &m_rows; }
    QStringList selectedIds() const { return m_selection.ids(); }

    Q_INVOKABLE void chooseStrategy(int index);
    Q_INVOKABLE void scan();
    Q_INVOKABLE void toggleSelectAll();
    Q_INVOKABLE void setSelected(const QString& trackId, bool selected);
    Q_INVOKABLE void hideSelected();
    Q_INVOKABLE void hideOne(const QString& trackId);

    // The running operation of each, for tests and the benchmark to await.
    QCoro::Task<void> scanTask();
    QCoro::Task<void> hideTask(QStringList ids);

Q_SIGNALS:
    void changed();
    void selectionChanged();
    // A transient message at the bottom of the window.
    void message(const QString& text);

protected:
    // Nothing is scanned until asked.
    void onAttached() override {}

private:
    void showResult(DuplicateScanResult result);
    void dropHidden(const QStringList& hiddenIds);
    void rowsSelectionChanged();
    // The ids of every duplicate shown, group by group.
    QStringList duplicateIds() const;

    int m_strategy = 0;
    bool m_scanning = false;
    bool m_hiding = false;
    QString m_errorText;
    bool m_hasResult = false;
    // The server's totals until a hide; then counted from the rows.
    qint64 m_totalGroups = 0;
    qint64 m_totalDuplicateTracks = 0;
    // Every duplicate shown.
    QSet<QString> m_allIds;
    // The copies the result's groups keep: never sent to be hidden.
    QSet<QString> m_keepIds;
    DuplicateSelection m_selection;
    ListModel<DuplicateRow> m_rows;
};

} // namespace velorune
