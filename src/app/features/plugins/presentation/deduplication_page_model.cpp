/*
 * Drives the duplicates page. A scan's groups are flattened by showResult into one list, in which
 * a head row for the kept track is followed by the rows of its copies; a hide sends ids to the
 * server and dropHidden then takes their rows out. Three id collections go with the rows and must
 * change with them: m_selection (ticked copies), m_allIds (copies shown) and m_keepIds (tracks
 * some group keeps). scan, hideSelected and hideOne start nothing while a scan or a hide is
 * running.
 */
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

// Rethrows to get the exception's type back, so it needs a non-null pointer. The text ends up on
// the page, which is why it passes through redactSecrets.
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

// Parts without a value (a rate or size not above 0, a negative duration)
// are left out.
QString detailsLine(const QString& kind, qint64 sampleRateHz, qint64 sizeBytes, qint64 durationSeconds)
{
    QStringList parts;
    if (!kind.isEmpty())
        parts.append(kind.toUpper());
    // 44100 gives "44.1 kHz"; the size below is in units of 1048576 bytes, so 5242880 gives "5.0
    // MB".
    if (sampleRateHz > 0)
        parts.append(QString::number(double(sampleRateHz) / 1000.0, 'f', 1) + QStringLiteral(" kHz"));
    if (sizeBytes > 0)
        parts.append(QString::number(double(sizeBytes) / double(kMebibyte), 'f', 1) + QStringLiteral(" MB"));
    // Zero is a real duration and shows as "0:00"; callers pass -1 for a missing one. Minutes are
    // not split into hours: 3725 seconds give "62:05".
    if (durationSeconds >= 0) {
        parts.append(
            QStringLiteral("%1:%2").arg(durationSeconds / 60).arg(durationSeconds % 60, 2, 10, QLatin1Char('0')));
    }
    return parts.join(QStringLiteral(" · "));
}

// An empty format counts as missing and falls back to the extension.
QString kindOf(const Track& track)
{
    QString kind = track.format.value_or(QString());
    return kind.isEmpty() ? track.extension.value_or(QString()) : kind;
}

// What a row shows of a track, taken out of it. Texts equal to one already
// kept (the song's title, the few formats) share it.
DuplicateRow trackRow(Track& track, const DuplicateGroup& group, QSet<QString>& kinds,
                      const DuplicateSelection* selection)
{
    DuplicateRow row;
    row.artist = group.artist;
    // Id, title and path are moved out of the track, so it must not be used for them afterwards;
    // showResult collects the kept ids before it builds any row.
    row.trackId = std::move(track.id);
    row.trackTitle = track.title == group.title ? group.title : std::move(track.title);
    const QString kind = kindOf(track);
    // insert returns the entry already in the set when there is an equal one, so rows of the same
    // kind share one string buffer.
    row.kind = *kinds.insert(kind);
    row.path = std::move(track.path).value_or(QString());
    row.sampleRateHz = track.sampleRateHz.value_or(0);
    row.sizeBytes = track.sizeBytes.value_or(0);
    row.durationSeconds = track.durationSeconds.value_or(-1);
    // Points at the model's own selection, which must outlive the row. The "selected" role looks
    // the id up through it, so ticking a copy changes no row and needs only a dataChanged.
    row.selection = selection;
    return row;
}

} // namespace

QString duplicateTrackDetails(const Track& track)
{
    return detailsLine(kindOf(track), track.sampleRateHz.value_or(0), track.sizeBytes.value_or(0),
                       track.durationSeconds.value_or(-1));
}

void DuplicateSelection::add(const QString& id)
{
    // An id already selected keeps its number, and with it its place in ids().
    if (!m_order.contains(id))
        m_order.insert(id, m_next++);
}

void DuplicateSelection::remove(const QString& id)
{
    m_order.remove(id);
}

// Gives the ids in the order they were selected. The map is keyed by id, so the pairs are sorted
// by their number first: adding a and b, removing a and adding it again gives b, a.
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
              {"title", [](const DuplicateRow& r) { return QVariant(r.isGroup ? r.title : r.trackTitle); }},
              {"artist", [](const DuplicateRow& r) { return QVariant(r.artist); }},
              {"duplicateCount", [](const DuplicateRow& r) { return QVariant(r.duplicateCount); }},
              {"trackId", [](const DuplicateRow& r) { return QVariant(r.trackId); }},
              {"trackTitle", [](const DuplicateRow& r) { return QVariant(r.trackTitle); }},
              {"details",
               [](const DuplicateRow& r) {
                   return QVariant(detailsLine(r.kind, r.sampleRateHz, r.sizeBytes, r.durationSeconds));
               }},
              {"path", [](const DuplicateRow& r) { return QVariant(r.path); }},
              {"selected",
               [](const DuplicateRow& r) { return QVariant(!r.isGroup && r.selection->contains(r.trackId)); }}},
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
    // The counts come from the server as 64-bit values; clamping keeps a huge or negative one from
    // wrapping in the cast.
    return int(std::clamp<qint64>(m_totalGroups, 0, INT_MAX));
}

int DeduplicationPageModel::totalDuplicateTracks() const
{
    return int(std::clamp<qint64>(m_totalDuplicateTracks, 0, INT_MAX));
}

// Walks the rows to give the ids in list order. A copy listed in two groups appears twice here but
// once in m_allIds.
QStringList DeduplicationPageModel::duplicateIds() const
{
    QStringList ids;
    ids.reserve(m_allIds.size());
    for (const DuplicateRow& row : m_rows.rows()) {
        if (!row.isGroup)
            ids.append(row.trackId);
    }
    return ids;
}

bool DeduplicationPageModel::allSelected() const
{
    // Comparing sizes is enough because only ids in m_allIds are ever selected and both drop
    // hidden ids together.
    return !m_allIds.isEmpty() && m_selection.size() == m_allIds.size();
}

void DeduplicationPageModel::chooseStrategy(int index)
{
    // Choosing the current strategy again must not throw the shown result away.
    if (index < 0 || index >= duplicateStrategies().size() || index == m_strategy)
        return;
    m_strategy = index;
    // The groups shown were made by another strategy: what they keep is not
    // what the page now names.
    if (m_hasResult) {
        m_hasResult = false;
        m_selection.clear();
        m_allIds.clear();
        m_keepIds.clear();
        m_totalGroups = 0;
        m_totalDuplicateTracks = 0;
        m_rows.replace({});
        Q_EMIT selectionChanged();
    }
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
    // Set before the first suspension, so a second scan() or a hide is turned away while this one
    // waits.
    m_scanning = true;
    m_errorText.clear();
    Q_EMIT changed();
    try {
        auto scanning = ref().read(deduplicationApiProvider)->scanDuplicates(strategy());
        DuplicateScanResult result = co_await scanning;
        // The page may be gone after the await; from here no member may be touched unless the
        // token holds.
        if (!alive)
            co_return;
        showResult(std::move(result));
    } catch (...) {
        if (!alive)
            co_return;
        m_errorText = QStringLiteral("扫描失败: ") + failureText(std::current_exception());
    }
    // Reached after success and failure alike. A failed scan leaves the earlier rows in place
    // beside the error text.
    m_scanning = false;
    Q_EMIT changed();
}

void DeduplicationPageModel::showResult(DuplicateScanResult result)
{
    m_selection.clear();
    m_allIds.clear();
    m_keepIds.clear();
    QList<DuplicateRow> rows;
    qsizetype count = result.groups.size();
    // This pass must finish before any row is built, since a copy in one group may be kept by a
    // later one. If group A keeps 1 with copy 2 and group B keeps 2 with copy 3, only 3 is offered
    // and A disappears.
    for (const DuplicateGroup& group : std::as_const(result.groups)) {
        count += group.duplicateTracks.size();
        m_keepIds.insert(group.keepTrack.id);
    }
    rows.reserve(count);
    QSet<QString> kinds;
    for (DuplicateGroup& group : result.groups) {
        // A copy that some group keeps is never offered for hiding.
        const auto kept = std::remove_if(group.duplicateTracks.begin(), group.duplicateTracks.end(),
                                         [&](const Track& track) { return m_keepIds.contains(track.id); });
        group.duplicateTracks.erase(kept, group.duplicateTracks.end());
        if (group.duplicateTracks.isEmpty())
            continue;
        // The head row carries the kept track's own id and details; that id is in m_keepIds, so it
        // can be neither ticked nor hidden.
        DuplicateRow head = trackRow(group.keepTrack, group, kinds, &m_selection);
        head.isGroup = true;
        head.title = group.title;
        head.duplicateCount = int(group.duplicateTracks.size());
        rows.append(std::move(head));
        for (Track& track : group.duplicateTracks) {
            DuplicateRow copy = trackRow(track, group, kinds, &m_selection);
            // Every copy starts out selected.
            m_selection.add(copy.trackId);
            m_allIds.insert(copy.trackId);
            rows.append(std::move(copy));
        }
    }
    m_hasResult = true;
    // Taken as the server counted them, not from the rows; after a hide, dropHidden counts the
    // rows instead.
    m_totalGroups = result.totalGroups;
    m_totalDuplicateTracks = result.totalDuplicateTracks;
    // Comes after the selection is filled, because the view reads "selected" through it as soon as
    // the list is replaced.
    m_rows.replace(std::move(rows));
    Q_EMIT selectionChanged();
}

void DeduplicationPageModel::rowsSelectionChanged()
{
    // An empty list has no last row to name. Only the "selected" role is reported, so the view
    // need not fetch the others.
    if (!m_rows.isEmpty())
        Q_EMIT m_rows.dataChanged(m_rows.index(0), m_rows.index(m_rows.count() - 1), {m_rows.role("selected")});
    Q_EMIT selectionChanged();
}

void DeduplicationPageModel::toggleSelectAll()
{
    if (m_hiding || !m_hasResult)
        return;
    // A partial selection is completed rather than cleared; ids already in it keep their place.
    if (allSelected()) {
        m_selection.clear();
    } else {
        for (const QString& id : duplicateIds())
            m_selection.add(id);
    }
    rowsSelectionChanged();
}

void DeduplicationPageModel::setSelected(const QString& trackId, bool selected)
{
    // Head rows and unknown ids are not in m_allIds and are ignored, as is a value that is already
    // set.
    if (m_hiding || !m_allIds.contains(trackId) || m_selection.contains(trackId) == selected)
        return;
    if (selected)
        m_selection.add(trackId);
    else
        m_selection.remove(trackId);
    // Does not stop at the first match: the same copy can stand in more than one group.
    for (int row = 0; row < m_rows.count(); ++row) {
        const DuplicateRow& shown = m_rows.at(row);
        if (!shown.isGroup && shown.trackId == trackId) {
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
    // Applies to hideOne as well, so a kept track is not sent even when its id is passed directly.
    // An empty list returns before m_hiding is set, leaving no flag behind.
    ids.removeIf([this](const QString& id) { return m_keepIds.contains(id); });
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
        // Done before the liveness check: the server has hidden the copies even if the page was
        // closed, and the other lists must load again. The local pointer is used because `this`
        // may no longer exist.
        container->invalidate(hiddenTracksProvider);
        container->invalidate(paginatedTracksProvider);
        container->invalidate(librariesProvider);
        container->invalidate(adminLibrariesProvider);
        if (!alive)
            co_return;
        Q_EMIT message(QStringLiteral("已成功隐藏 %1 首重复歌曲！可在“设置 - 账户 - 我的隐藏歌曲”中查看或物理删除。")
                           .arg(count));
        // The strategy can be changed while the hide is running, which clears the result; then
        // there are no rows to drop.
        if (m_hasResult)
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
    // A copy's row goes when its id leaves the shown ids.
    int going = 0;
    // Counts only ids that were shown, each once, so a repeated or unknown id does not push the
    // number towards the limit.
    for (const QString& id : hiddenIds)
        going += m_allIds.remove(id) ? 1 : 0;
    if (!m_allIds.isEmpty()) {
        for (const QString& id : hiddenIds)
            m_selection.remove(id);
    }
    if (m_allIds.isEmpty()) {
        // Every copy went: nothing is left to walk.
        m_selection.clear();
        m_rows.replace({});
    } else if (going > kRowRemovalLimit) {
        // Many rows going: the rows kept, as a new list (moving that many
        // rows one by one would move the rest of the list each time).
        QList<DuplicateRow> kept;
        kept.reserve(m_rows.size() - going);
        const QList<DuplicateRow>& rows = m_rows.rows();
        // Each round handles one group: `head` is its head row and `end` the next head or the
        // list's end. This relies on the list starting with a head row.
        for (qsizetype head = 0; head < rows.size();) {
            qsizetype end = head + 1;
            while (end < rows.size() && !rows.at(end).isGroup)
                ++end;
            const qsizetype groupStart = kept.size();
            kept.append(rows.at(head));
            for (qsizetype row = head + 1; row < end; ++row) {
                if (m_allIds.contains(rows.at(row).trackId))
                    kept.append(rows.at(row));
            }
            // The head was appended before its copies, so it is subtracted. Of three copies with
            // two hidden, one row follows the head and the count becomes 1; with none left, the
            // resize takes the head off again.
            const qsizetype copies = kept.size() - groupStart - 1;
            if (copies == 0)
                kept.resize(groupStart);
            else
                kept[groupStart].duplicateCount = int(copies);
            head = end;
        }
        m_rows.replace(std::move(kept));
    } else {
        // Few: each where it is, so the list keeps its place.
        for (int row = m_rows.count() - 1; row >= 0; --row) {
            const DuplicateRow& shown = m_rows.at(row);
            if (shown.isGroup || m_allIds.contains(shown.trackId))
                continue;
            m_rows.remove(row);
            // Each copy stands below its group's head, so the nearest head row above is the right
            // one.
            int head = row - 1;
            while (head >= 0 && !m_rows.at(head).isGroup)
                --head;
            // Changed as a copy and put back with set, so the change goes through the list model.
            DuplicateRow group = m_rows.at(head);
            if (--group.duplicateCount <= 0) {
                m_rows.remove(head);
                // Continues above the removed head. With the head at 4 and its last copy at 5,
                // both go and the loop's decrement moves on to row 3.
                row = head;
            } else {
                m_rows.set(head, std::move(group));
            }
        }
    }
    // Both totals counted again from what is left.
    m_totalGroups = 0;
    m_totalDuplicateTracks = 0;
    for (const DuplicateRow& row : m_rows.rows())
        ++(row.isGroup ? m_totalGroups : m_totalDuplicateTracks);
    Q_EMIT selectionChanged();
}

} // namespace velorune
