#include "features/plugins/presentation/deduplication_page_model.h"

#include "core/async/detached.h"
#include "core/diagnostics/redact.h"
#include "core/state/provider_container.h"
#include "core/util/errors.h"
#include "features/management/application/library_admin_providers.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/libraries_api.h"

#include <algorithm>

namespace velorune {

namespace {

constexpr qint64 kMebibyte = 1048576;
// Beyond this many rows going at once the list is built anew rather than
// row by row.
constexpr int kRowRemovalLimit = 64;

QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return redactSecrets(describeException(error));
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QList<DuplicateRow> rowsOf(const DuplicateScanResult& result, const DuplicateSelection* selection)
{
    QList<DuplicateRow> rows;
    for (const DuplicateGroup& group : result.groups) {
        rows.append(DuplicateRow{true, group.title, group.artist, int(group.duplicateTracks.size()), group.keepTrack,
                                 selection});
        for (const Track& track : group.duplicateTracks)
            rows.append(DuplicateRow{false, track.title, group.artist, 0, track, selection});
    }
    return rows;
}

} // namespace

QString duplicateTrackDetails(const Track& track)
{
    QStringList parts;
    QString kind = track.format.value_or(QString());
    if (kind.isEmpty())
        kind = track.extension.value_or(QString());
    if (!kind.isEmpty())
        parts.append(kind.toUpper());
    if (track.sampleRateHz && *track.sampleRateHz > 0)
        parts.append(QString::number(double(*track.sampleRateHz) / 1000.0, 'f', 1) + QStringLiteral(" kHz"));
    if (track.sizeBytes && *track.sizeBytes > 0)
        parts.append(QString::number(double(*track.sizeBytes) / double(kMebibyte), 'f', 1) + QStringLiteral(" MB"));
    if (track.durationSeconds && *track.durationSeconds >= 0) {
        const qint64 seconds = *track.durationSeconds;
        parts.append(QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));
    }
    return parts.join(QStringLiteral(" · "));
}

void DuplicateSelection::add(const QString& id)
{
    if (!m_order.contains(id))
        m_order.insert(id, m_next++);
}

void DuplicateSelection::remove(const QString& id)
{
    m_order.remove(id);
}

QStringList DuplicateSelection::ids() const
{
    QList<std::pair<quint64, QString>> ordered;
    ordered.reserve(m_order.size());
    for (auto it = m_order.begin(); it != m_order.end(); ++it)
        ordered.append({it.value(), it.key()});
    std::sort(ordered.begin(), ordered.end());
    QStringList ids;
    ids.reserve(ordered.size());
    for (const auto& entry : std::as_const(ordered))
        ids.append(entry.second);
    return ids;
}

DeduplicationPageModel::DeduplicationPageModel(QObject* parent)
    : ViewModel(parent)
    , m_rows({{"isGroup", [](const DuplicateRow& r) { return QVariant(r.isGroup); }},
              {"title", [](const DuplicateRow& r) { return QVariant(r.title); }},
              {"artist", [](const DuplicateRow& r) { return QVariant(r.artist); }},
              {"duplicateCount", [](const DuplicateRow& r) { return QVariant(r.duplicateCount); }},
              {"trackId", [](const DuplicateRow& r) { return QVariant(r.track.id); }},
              {"trackTitle", [](const DuplicateRow& r) { return QVariant(r.track.title); }},
              {"details", [](const DuplicateRow& r) { return QVariant(duplicateTrackDetails(r.track)); }},
              {"path", [](const DuplicateRow& r) { return QVariant(r.track.path.value_or(QString())); }},
              {"selected",
               [](const DuplicateRow& r) { return QVariant(!r.isGroup && r.selection->contains(r.track.id)); }}},
             this)
{
}

DeduplicationPageModel::~DeduplicationPageModel() = default;

QStringList DeduplicationPageModel::strategyLabels() const
{
    QStringList labels;
    for (const DuplicateStrategy& strategy : duplicateStrategies())
        labels.append(strategy.label);
    return labels;
}

QString DeduplicationPageModel::strategy() const
{
    return duplicateStrategies().at(m_strategy).wireWord;
}

int DeduplicationPageModel::totalGroups() const
{
    return m_result ? int(std::clamp<qint64>(m_result->totalGroups, 0, INT_MAX)) : 0;
}

int DeduplicationPageModel::totalDuplicateTracks() const
{
    return m_result ? int(std::clamp<qint64>(m_result->totalDuplicateTracks, 0, INT_MAX)) : 0;
}

bool DeduplicationPageModel::allSelected() const
{
    return !m_allIds.isEmpty() && m_selection.size() == m_allIds.size();
}

void DeduplicationPageModel::chooseStrategy(int index)
{
    if (index < 0 || index >= duplicateStrategies().size() || index == m_strategy)
        return;
    m_strategy = index;
    Q_EMIT changed();
}

void DeduplicationPageModel::scan()
{
    if (isAttached() && !m_scanning && !m_hiding)
        runDetached(scanTask(), QStringLiteral("duplicate scan"));
}

QCoro::Task<void> DeduplicationPageModel::scanTask()
{
    const LivenessToken alive = liveness();
    m_scanning = true;
    m_errorText.clear();
    Q_EMIT changed();
    try {
        auto scanning = ref().read(deduplicationApiProvider)->scanDuplicates(strategy());
        DuplicateScanResult result = co_await scanning;
        if (!alive)
            co_return;
        showResult(std::move(result));
    } catch (...) {
        if (!alive)
            co_return;
        m_errorText = QStringLiteral("扫描失败: ") + failureText(std::current_exception());
    }
    m_scanning = false;
    Q_EMIT changed();
}

void DeduplicationPageModel::showResult(DuplicateScanResult result)
{
    m_selection.clear();
    m_allIds.clear();
    for (const QString& id : result.duplicateIds()) {
        m_selection.add(id);
        m_allIds.insert(id);
    }
    m_rows.replace(rowsOf(result, &m_selection));
    m_result = std::move(result);
    Q_EMIT selectionChanged();
}

void DeduplicationPageModel::rowsSelectionChanged()
{
    if (!m_rows.isEmpty())
        Q_EMIT m_rows.dataChanged(m_rows.index(0), m_rows.index(m_rows.count() - 1), {m_rows.role("selected")});
    Q_EMIT selectionChanged();
}

void DeduplicationPageModel::toggleSelectAll()
{
    if (m_hiding || !m_result)
        return;
    if (allSelected()) {
        m_selection.clear();
    } else {
        for (const QString& id : m_result->duplicateIds())
            m_selection.add(id);
    }
    rowsSelectionChanged();
}

void DeduplicationPageModel::setSelected(const QString& trackId, bool selected)
{
    if (m_hiding || !m_allIds.contains(trackId) || m_selection.contains(trackId) == selected)
        return;
    if (selected)
        m_selection.add(trackId);
    else
        m_selection.remove(trackId);
    for (int row = 0; row < m_rows.count(); ++row) {
        const DuplicateRow& shown = m_rows.at(row);
        if (!shown.isGroup && shown.track.id == trackId) {
            const QModelIndex changedRow = m_rows.index(row);
            Q_EMIT m_rows.dataChanged(changedRow, changedRow, {m_rows.role("selected")});
        }
    }
    Q_EMIT selectionChanged();
}

void DeduplicationPageModel::hideSelected()
{
    if (isAttached() && !m_hiding && !m_scanning)
        runDetached(hideTask(m_selection.ids()), QStringLiteral("duplicate hide"));
}

void DeduplicationPageModel::hideOne(const QString& trackId)
{
    if (isAttached() && !m_hiding && !m_scanning)
        runDetached(hideTask({trackId}), QStringLiteral("duplicate hide"));
}

QCoro::Task<void> DeduplicationPageModel::hideTask(QStringList ids)
{
    if (ids.isEmpty())
        co_return;
    const LivenessToken alive = liveness();
    // The lists the hidden copies leave; the container outlives the page.
    ProviderContainer* const container = &this->container();
    m_hiding = true;
    m_errorText.clear();
    Q_EMIT changed();
    try {
        auto hiding = ref().read(deduplicationApiProvider)->batchHideDuplicates(ids);
        const qint64 count = co_await hiding;
        container->invalidate(hiddenTracksProvider);
        container->invalidate(paginatedTracksProvider);
        container->invalidate(librariesProvider);
        container->invalidate(adminLibrariesProvider);
        if (!alive)
            co_return;
        Q_EMIT message(QStringLiteral("已成功隐藏 %1 首重复歌曲！可在“设置 - 账户 - 我的隐藏歌曲”中查看或物理删除。")
                           .arg(count));
        if (m_result)
            dropHidden(ids);
    } catch (...) {
        if (!alive)
            co_return;
        m_errorText = QStringLiteral("隐藏失败: ") + failureText(std::current_exception());
    }
    m_hiding = false;
    Q_EMIT changed();
}

void DeduplicationPageModel::dropHidden(const QStringList& hiddenIds)
{
    const QSet<QString> hidden(hiddenIds.begin(), hiddenIds.end());
    const bool allHidden = std::all_of(m_allIds.cbegin(), m_allIds.cend(),
                                       [&](const QString& id) { return hidden.contains(id); });
    if (allHidden) {
        // Every copy went: nothing is left to walk.
        DuplicateScanResult empty;
        empty.strategy = m_result->strategy;
        m_selection.clear();
        m_allIds.clear();
        m_rows.replace({});
        m_result = std::move(empty);
        Q_EMIT selectionChanged();
        return;
    }
    DuplicateScanResult rebuilt = m_result->without(hidden);
    for (const QString& id : hiddenIds) {
        m_selection.remove(id);
        m_allIds.remove(id);
    }

    // Few rows going: remove them where they are, so the list keeps its
    // place; many: the list anew.
    int going = 0;
    for (const DuplicateRow& row : m_rows.rows())
        going += !row.isGroup && hidden.contains(row.track.id) ? 1 : 0;
    if (going > kRowRemovalLimit) {
        m_rows.replace(rowsOf(rebuilt, &m_selection));
    } else {
        for (int row = m_rows.count() - 1; row >= 0; --row) {
            const DuplicateRow& shown = m_rows.at(row);
            if (shown.isGroup || !hidden.contains(shown.track.id))
                continue;
            m_rows.remove(row);
            int head = row - 1;
            while (head >= 0 && !m_rows.at(head).isGroup)
                --head;
            DuplicateRow group = m_rows.at(head);
            if (--group.duplicateCount <= 0) {
                m_rows.remove(head);
                row = head;
            } else {
                m_rows.set(head, std::move(group));
            }
        }
    }
    m_result = std::move(rebuilt);
    Q_EMIT selectionChanged();
}

} // namespace velorune
