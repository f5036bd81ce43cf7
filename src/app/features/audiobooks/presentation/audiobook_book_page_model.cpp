/*
 * Feeds a page about one book and lets it start playback. A book id, once the model is attached,
 * becomes a subscription whose answers go through showBook into the stored detail and the phase;
 * updatePage then cuts the chapters into the page on show. Page moves and size changes end in
 * updatePage too, so rows and page numbers change together. Resume and chapter taps leave that
 * state alone and hand a copy of the detail to the player shared through its provider.
 */
#include "features/audiobooks/presentation/audiobook_book_page_model.h"

#include "core/async/detached.h"
#include "core/routing/router_provider.h"
#include "core/state/async_value.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/domain/audiobook_records.h"
#include "features/audiobooks/presentation/audiobook_player_bar_model.h"

#include <algorithm>

namespace velorune {

namespace {

constexpr int kDefaultPageSize = 50;
constexpr qint64 kMostPages = 1048576;

} // namespace

// Works for any input: 120 chapters, page 5 and size 50 give 3 pages, shown page 2 and the range
// 100 to 120. An empty book still has one page, with first and end both 0.
AudiobookChapterPaging audiobookChapterPaging(qsizetype chapterCount, int pageIndex, int pageSize)
{
    const qint64 size = pageSize > 0 ? pageSize : kDefaultPageSize;
    const qint64 count = std::max<qint64>(0, chapterCount);
    AudiobookChapterPaging paging;
    // The sum before the division rounds up. The lower bound of 1 keeps pages - 1 from going
    // negative, which the next clamp needs for a valid range.
    paging.pages = int(std::clamp<qint64>((count + size - 1) / size, 1, kMostPages));
    paging.shownPage = std::clamp(pageIndex, 0, paging.pages - 1);
    paging.first = std::min<qint64>(qint64(paging.shownPage) * size, count);
    paging.end = std::min<qint64>(paging.first + size, count);
    return paging;
}


AudiobookBookPageModel::AudiobookBookPageModel(QObject* parent)
    : ViewModel(parent)
    , m_chapters({{"chapterIndex", [](const AudiobookPageChapterRow& row) { return QVariant(row.index); }},
                  {"title", [](const AudiobookPageChapterRow& row) { return QVariant(row.title); }},
                  {"kindLabel",
                   [](const AudiobookPageChapterRow& row) {
                       return QVariant(row.extra ? QStringLiteral("花絮") : QStringLiteral("正文"));
                   }}},
                 this)
{
}

AudiobookBookPageModel::~AudiobookBookPageModel() = default;

void AudiobookBookPageModel::setBookId(const QString& bookId)
{
    if (bookId == m_bookId)
        return;
    m_bookId = bookId;
    Q_EMIT bookIdChanged();
    if (isAttached())
        follow();
}

void AudiobookBookPageModel::onAttached()
{
    follow();
}

// Starts over for the current id. The stored detail is dropped at once, so the header and cards of
// the previous book do not stand while the next one loads; an empty id stays in "loading" with
// nothing subscribed.
void AudiobookBookPageModel::follow()
{
    m_book = ProviderSubscription();
    m_detail.reset();
    m_phase = QStringLiteral("loading");
    updatePage();
    Q_EMIT bookChanged();
    if (m_bookId.isEmpty())
        return;
    // m_book is the last member declared, so it is destroyed before the members that showBook
    // writes.
    m_book = container().listen(
        audiobookDetailProvider(m_bookId),
        [this](const AsyncValue<AudiobookDetail>*, const AsyncValue<AudiobookDetail>& next) { showBook(next); },
        ListenOptions{true, {}});
}

void AudiobookBookPageModel::showBook(const AsyncValue<AudiobookDetail>& value)
{
    // A failure keeps the retry until the next answer, whatever came before.
    const AudiobookDetail* detail = audiobookCacheValue(value);
    // An error leaves m_detail alone, so chapters that were already loaded stay listed. A value
    // that is still loading matches no branch here and changes neither phase nor detail.
    if (value.hasError()) {
        m_phase = QStringLiteral("error");
    } else if (detail && !value.isLoading()) {
        m_phase = QStringLiteral("ready");
        if (!m_detail || !(*m_detail == *detail))
            m_detail = *detail;
    } else if (!detail) {
        m_phase = QStringLiteral("loading");
        m_detail.reset();
    }
    updatePage();
    Q_EMIT bookChanged();
}

QString AudiobookBookPageModel::title() const
{
    return m_detail ? m_detail->book.title : QString();
}

QString AudiobookBookPageModel::people() const
{
    if (!m_detail)
        return {};
    QStringList names;
    for (const QString& name : {m_detail->book.author, m_detail->book.narrator}) {
        if (!name.isEmpty())
            names.append(name);
    }
    return names.join(QStringLiteral(" · "));
}

QString AudiobookBookPageModel::description() const
{
    return m_detail ? m_detail->book.description : QString();
}

QString AudiobookBookPageModel::coverSource() const
{
    return m_detail ? m_detail->book.coverSource : QString();
}

// Sets no phase itself; the new answer arrives through the subscription held in m_book.
void AudiobookBookPageModel::retry()
{
    if (isAttached() && !m_bookId.isEmpty())
        ref().invalidate(audiobookDetailProvider(m_bookId));
}

void AudiobookBookPageModel::setPageSize(int size)
{
    m_pageSize = size == 20 || size == 50 || size == 100 ? size : kDefaultPageSize;
    // An index means other chapters under another size: page 2 starts at chapter index 40 with 20
    // a page, but at 200 with 100.
    m_pageIndex = 0;
    updatePage();
}

void AudiobookBookPageModel::previousPage()
{
    // Steps from the page on show, not from m_pageIndex, which may lie past the end after a
    // reload. With index 5 wanted and 3 pages, this goes from 2 to 1, where 5 - 1 would be clamped
    // to 2 again.
    if (m_paging.shownPage > 0)
        setPageIndex(m_paging.shownPage - 1);
}

void AudiobookBookPageModel::nextPage()
{
    if (m_paging.shownPage + 1 < m_paging.pages)
        setPageIndex(m_paging.shownPage + 1);
}

void AudiobookBookPageModel::setPageIndex(int index)
{
    m_pageIndex = index;
    updatePage();
}

// Must run after each change to m_detail, m_pageIndex or m_pageSize. The clamped page goes only
// into m_paging; m_pageIndex keeps the wanted one, so a list that is empty for a moment does not
// lose the reader's place.
void AudiobookBookPageModel::updatePage()
{
    const qsizetype count = m_detail ? m_detail->chapters.size() : 0;
    const AudiobookChapterPaging paging = audiobookChapterPaging(count, m_pageIndex, m_pageSize);
    QList<AudiobookPageChapterRow> rows;
    rows.reserve(paging.end - paging.first);
    // Without a detail the count is 0 and the range is empty, so m_detail is not dereferenced.
    for (qsizetype i = paging.first; i < paging.end; ++i) {
        const AudiobookChapter& chapter = m_detail->chapters.at(i);
        rows.append({int(i), chapter.title, chapter.chapterKind == u"extra"});
    }
    // A reload that changed nothing keeps the cards.
    if (rows != m_chapters.rows())
        m_chapters.replace(std::move(rows));
    // Stored before the signal, so that handlers read the new numbers.
    m_paging = paging;
    Q_EMIT pageChanged();
}

void AudiobookBookPageModel::setResuming(bool resuming)
{
    if (resuming == m_resuming)
        return;
    m_resuming = resuming;
    Q_EMIT resumingChanged();
}

void AudiobookBookPageModel::resume()
{
    if (!isAttached() || !m_detail || m_resuming)
        return;
    // Set before the task starts, so a second tap during the request returns at the guard above.
    setResuming(true);
    runDetached(resumeBook(this, liveness(), *m_detail), QStringLiteral("audiobook resume"));
}

// Static, with a token and its own copy of the detail, because the page may go away or reload
// during a wait. After each co_await, alive has to be checked before self is used.
QCoro::Task<void> AudiobookBookPageModel::resumeBook(AudiobookBookPageModel* self, LivenessToken alive,
                                                     AudiobookDetail detail)
{
    const auto api = self->ref().read(audiobookApiProvider);
    const auto player = self->ref().read(audiobookPlayerProvider.notifier());
    std::optional<AudiobookProgress> progress;
    try {
        auto reading = api->progress(detail.book.id);
        progress = co_await reading;
    } catch (...) {
        // Nothing opens and nothing is said; the page stays usable.
        if (alive)
            self->setResuming(false);
        co_return;
    }
    if (!alive)
        co_return;
    // The same place the continue list resumes at.
    auto resolving = player->resumeTargetOf(detail, progress);
    const AudiobookPlaybackTarget target = co_await resolving;
    if (!alive)
        co_return;
    self->setResuming(false);
    // The callback captures the player and the target but not self, so opening does not depend on
    // the page model.
    launchAudiobookPlayer(alive, self->ref().read(routerProvider), [player, target] {
        runDetached(player->openTarget(target), QStringLiteral("audiobook resume open"));
    });
}

void AudiobookBookPageModel::playChapter(int index)
{
    if (!isAttached() || !m_detail || index < 0 || index >= m_detail->chapters.size())
        return;
    const auto player = ref().read(audiobookPlayerProvider.notifier());
    // The detail is copied into the callback, so the checked index still fits it if m_detail is
    // replaced.
    launchAudiobookPlayer(liveness(), ref().read(routerProvider), [player, detail = *m_detail, index] {
        runDetached(player->open(detail, index), QStringLiteral("audiobook chapter open"));
    });
}

} // namespace velorune
