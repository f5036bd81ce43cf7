/*
 * Keeps a searchable chapter list in step with the player, and holds the two numbers of a skip
 * settings form. Player states enter through apply, which rebuilds the list for another book or
 * other chapters and otherwise only moves the current mark. A query change goes through filter,
 * which edits the visible rows in place. All of this relies on m_shown listing, in ascending
 * order, the book index of each row in m_rows. The form is independent of the list and sends each
 * change through one clamping setter.
 */
#include "features/audiobooks/presentation/audiobook_chapter_panel_model.h"

#include "core/async/detached.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/domain/audiobook_duration.h"

#include <algorithm>

namespace velorune {

// The result is ascending and free of duplicates; the binary search in markCurrent and the walks
// in filter and editRuns depend on that. The titles must come in lower case already, as only the
// query is lowered here.
QList<int> audiobookChapterMatches(const QStringList& loweredTitles, const QString& query)
{
    const QString needle = query.trimmed().toLower();
    QList<int> matches;
    matches.reserve(loweredTitles.size());
    for (qsizetype i = 0; i < loweredTitles.size(); ++i) {
        if (needle.isEmpty() || loweredTitles.at(i).contains(needle))
            matches.append(int(i));
    }
    return matches;
}

QList<AudiobookChapterRow> audiobookChapterRows(const AudiobookDetail& detail)
{
    QList<AudiobookChapterRow> rows;
    rows.reserve(detail.chapters.size());
    for (qsizetype i = 0; i < detail.chapters.size(); ++i) {
        const AudiobookChapter& chapter = detail.chapters.at(i);
        // Any kind other than "extra" is shown as "正文".
        const QString kind = chapter.chapterKind == QStringLiteral("extra") ? QStringLiteral("花絮") : QStringLiteral("正文");
        rows.append(AudiobookChapterRow{
            .index = int(i),
            .title = chapter.title,
            .lowered = chapter.title.toLower(),
            .detail = kind + QStringLiteral(" · ") + formatAudiobookDuration(chapter.segmentMs()),
        });
    }
    return rows;
}

AudiobookChapterPanelModel::AudiobookChapterPanelModel(QObject* parent)
    : ViewModel(parent)
    , m_rows({
          {"chapterIndex", [](const AudiobookChapterRow& row) { return QVariant(row.index); }},
          {"number", [](const AudiobookChapterRow& row) { return QVariant(row.index + 1); }},
          {"title", [](const AudiobookChapterRow& row) { return QVariant(row.title); }},
          {"detail", [](const AudiobookChapterRow& row) { return QVariant(row.detail); }},
          {"current", [](const AudiobookChapterRow& row) { return QVariant(row.current); }},
      })
{
}

AudiobookChapterPanelModel::~AudiobookChapterPanelModel() = default;

void AudiobookChapterPanelModel::onAttached()
{
    // The state that watch returns is applied at once, so the list is filled without waiting for
    // the player's next change; later states come through the callback.
    apply(ref().watch(audiobookPlayerProvider, [this](const AudiobookPlaybackState& state) { apply(state); }));
}

void AudiobookChapterPanelModel::apply(const AudiobookPlaybackState& state)
{
    if (!state.detail) {
        // Skips the reset when the list is already empty. The query is kept, so the next book
        // opens filtered by it.
        if (!m_all.isEmpty() || !m_bookId.isEmpty()) {
            m_bookId.clear();
            m_chapters.clear();
            m_all.clear();
            m_lowered.clear();
            m_shown.clear();
            m_current = -1;
            m_rows.replace({});
        }
        return;
    }
    // The chapters are compared as well as the id, so a reload that alters the same book rebuilds
    // the rows. Plain playback updates take the cheaper path below.
    if (state.detail->book.id != m_bookId || state.detail->chapters != m_chapters)
        showBook(*state.detail, state.chapterIndex);
    else
        markCurrent(state.chapterIndex);
}

void AudiobookChapterPanelModel::showBook(const AudiobookDetail& detail, int currentIndex)
{
    m_bookId = detail.book.id;
    m_chapters = detail.chapters;
    m_all = audiobookChapterRows(detail);
    m_lowered.clear();
    m_lowered.reserve(m_all.size());
    for (const AudiobookChapterRow& row : std::as_const(m_all))
        m_lowered.append(row.lowered);
    // An index outside the book becomes -1, meaning no current chapter. The mark is set in m_all
    // before the visible rows are copied from it.
    m_current = currentIndex >= 0 && currentIndex < m_all.size() ? currentIndex : -1;
    if (m_current >= 0)
        m_all[m_current].current = true;
    // Another book: the list is new altogether.
    m_shown = audiobookChapterMatches(m_lowered, m_query);
    QList<AudiobookChapterRow> rows;
    rows.reserve(m_shown.size());
    for (const int index : std::as_const(m_shown))
        rows.append(m_all.at(index));
    m_rows.replace(std::move(rows));
}

void AudiobookChapterPanelModel::markCurrent(int index)
{
    const int current = index >= 0 && index < m_all.size() ? index : -1;
    if (current == m_current)
        return;
    // m_rows holds copies, so the flag has to change in m_all and, if the chapter is shown, in its
    // row too. With m_shown 2, 5, 9, book index 5 is found at row 1; index 6 lands on 9, does not
    // match, and changes m_all only, ready for when a later query shows it.
    const auto setRow = [this](int bookIndex, bool isCurrent) {
        if (bookIndex < 0)
            return;
        m_all[bookIndex].current = isCurrent;
        const auto it = std::lower_bound(m_shown.cbegin(), m_shown.cend(), bookIndex);
        if (it != m_shown.cend() && *it == bookIndex)
            m_rows.set(int(it - m_shown.cbegin()), m_all.at(bookIndex));
    };
    // The old mark goes before the new one is set, so two rows are not current at once.
    setRow(m_current, false);
    m_current = current;
    setRow(m_current, true);
}

void AudiobookChapterPanelModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    filter();
    Q_EMIT queryChanged();
}

namespace {

// How many runs of removals and insertions turn one ascending list into
// the other.
int editRuns(const QList<int>& previous, const QList<int>& next)
{
    int runs = 0;
    int last = 0; // 1 removing, 2 inserting
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < previous.size() || j < next.size()) {
        int step = 0;
        if (j == next.size() || (i < previous.size() && previous.at(i) < next.at(j))) {
            step = 1;
            ++i;
        } else if (i == previous.size() || next.at(j) < previous.at(i)) {
            step = 2;
            ++j;
        } else {
            ++i;
            ++j;
        }
        if (step != 0 && step != last)
            ++runs;
        // A kept row sets last to 0, so removals on either side of it count separately: going from
        // 1, 2, 3 to 2 alone takes two runs.
        last = step;
    }
    return runs;
}

// Beyond this many runs, one removal and one insertion of the stretch
// between the first and the last change cost the view less than every run
// on its own (a keystroke that brings back thousands of rows between the
// shown ones).
constexpr int kMostRuns = 8;

} // namespace

void AudiobookChapterPanelModel::filter()
{
    const QList<int> next = audiobookChapterMatches(m_lowered, m_query);
    // The old indexes still describe what m_rows holds, and the edits below are worked out from
    // them.
    const QList<int> previous = m_shown;
    m_shown = next;
    if (editRuns(previous, next) > kMostRuns) {
        // Finds the rows that stay at both ends and replaces everything between. From the even
        // indexes 0 to 20 to all of 0 to 20 takes 10 runs, so it comes here: head and tail are 1
        // each, 9 rows are removed at row 1 and 19 inserted there.
        qsizetype head = 0;
        while (head < previous.size() && head < next.size() && previous.at(head) == next.at(head))
            ++head;
        qsizetype tail = 0;
        while (tail < previous.size() - head && tail < next.size() - head
               && previous.at(previous.size() - 1 - tail) == next.at(next.size() - 1 - tail))
            ++tail;
        m_rows.remove(int(head), int(previous.size() - head - tail));
        QList<AudiobookChapterRow> added;
        added.reserve(next.size() - head - tail);
        for (qsizetype k = head; k < next.size() - tail; ++k)
            added.append(m_all.at(next.at(k)));
        m_rows.insert(int(head), std::move(added));
        return;
    }
    // Both lists are ascending book indexes: one walk turns the old rows into
    // the new ones by runs of removals and insertions.
    qsizetype i = 0;
    qsizetype j = 0;
    // The position in m_rows as edited so far. Kept and inserted rows advance it; removed rows do
    // not, since the rows after them move up. From 1, 2, 4 to 1, 3, 4: keep 1, remove one at row
    // 1, insert 3 at row 1, keep 4 at row 2.
    int row = 0;
    while (i < previous.size() || j < next.size()) {
        if (j == next.size() || (i < previous.size() && previous.at(i) < next.at(j))) {
            qsizetype end = i;
            while (end < previous.size() && (j == next.size() || previous.at(end) < next.at(j)))
                ++end;
            m_rows.remove(row, int(end - i));
            i = end;
        } else if (i == previous.size() || next.at(j) < previous.at(i)) {
            QList<AudiobookChapterRow> added;
            while (j < next.size() && (i == previous.size() || next.at(j) < previous.at(i)))
                added.append(m_all.at(next.at(j++)));
            // Counted before the move, after which the size of added can no longer be relied on.
            const int count = int(added.size());
            m_rows.insert(row, std::move(added));
            row += count;
        } else {
            ++i;
            ++j;
            ++row;
        }
    }
}

// Checks the index against the detail the player holds at the tap, not against the rows here,
// because that detail is the one passed to open.
void AudiobookChapterPanelModel::open(int chapterIndex)
{
    if (!isAttached())
        return;
    const auto player = ref().read(audiobookPlayerProvider.notifier());
    const AudiobookPlaybackState& state = player->state();
    if (!state.detail || chapterIndex < 0 || chapterIndex >= state.detail->chapters.size())
        return;
    runDetached(player->open(*state.detail, chapterIndex, std::nullopt, true), QStringLiteral("audiobook chapter"));
}

// ---- skip settings ---------------------------------------------------------

QString audiobookSkipSecondsText(int seconds)
{
    return seconds < 1 ? QStringLiteral("不跳过") : QString::number(seconds) + QStringLiteral(" 秒");
}

// " 45 " gives 45, "900" gives 600 and "-5" gives 0. Empty text, "12s" and numbers too large for
// 64 bits fail to parse and give none.
std::optional<int> audiobookSkipFieldSeconds(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return int(std::clamp<qlonglong>(value, 0, 600));
}

AudiobookSkipSettingsForm::AudiobookSkipSettingsForm(QObject* parent)
    : QObject(parent)
{
}

// Clamps here because chips and start pass their numbers in unchecked. The comparison comes after
// the clamp, so typing 900 while 600 is held signals nothing.
void AudiobookSkipSettingsForm::set(int intro, int outro)
{
    intro = std::clamp(intro, 0, 600);
    outro = std::clamp(outro, 0, 600);
    if (intro == m_intro && outro == m_outro)
        return;
    m_intro = intro;
    m_outro = outro;
    Q_EMIT changed();
}

void AudiobookSkipSettingsForm::start(int introSeconds, int outroSeconds)
{
    set(introSeconds, outroSeconds);
}

void AudiobookSkipSettingsForm::typeIntro(const QString& text)
{
    if (const auto seconds = audiobookSkipFieldSeconds(text))
        set(*seconds, m_outro);
}

void AudiobookSkipSettingsForm::typeOutro(const QString& text)
{
    if (const auto seconds = audiobookSkipFieldSeconds(text))
        set(m_intro, *seconds);
}

void AudiobookSkipSettingsForm::chooseIntro(int seconds)
{
    set(seconds, m_outro);
}

void AudiobookSkipSettingsForm::chooseOutro(int seconds)
{
    set(m_intro, seconds);
}

QString AudiobookSkipSettingsForm::chipText(int seconds) const
{
    // Only an exact 0 reads as no skipping, unlike audiobookSkipSecondsText, which treats
    // everything below 1 that way; the chip also has no space before the unit.
    return seconds == 0 ? QStringLiteral("不跳过") : QString::number(seconds) + QStringLiteral("秒");
}

} // namespace velorune
