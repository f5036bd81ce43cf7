/*
 * Turns books into the order and the text that cards show, and view settings into names and back.
 * The toName overloads are the one source of the names; the parsers find a value by comparing
 * against them, so both directions agree. The credit lines share one helper and differ in what
 * counts as a name and what stands in for none. The list model calls these text functions from its
 * role getters.
 */
#include "features/audiobooks/presentation/audiobook_book_views.h"

#include <QStringList>

namespace velorune {

// Returns 0 for equal keys and adds no second key, so the order among such books is up to the
// caller's sort.
int compareAudiobooks(const Audiobook& first, const Audiobook& second, AudiobookBookSort sort)
{
    switch (sort) {
    case AudiobookBookSort::author:
        return QString::compare(first.author, second.author, Qt::CaseSensitive);
    case AudiobookBookSort::chapters:
        // Compared rather than subtracted, so that no pair of counts can overflow.
        return first.chapterCount < second.chapterCount ? -1 : first.chapterCount > second.chapterCount ? 1 : 0;
    case AudiobookBookSort::title:
        break;
    }
    return QString::compare(first.title, second.title, Qt::CaseSensitive);
}

namespace {

// Tries each listed value until its toName equals the name exactly, case included. A new enum
// value must also be added to the array its parser passes in, or its name will give nullopt.
template<class Enum, std::size_t N>
std::optional<Enum> fromName(const QString& name, const Enum (&values)[N])
{
    for (const Enum value : values) {
        if (toName(value) == name)
            return value;
    }
    return std::nullopt;
}

const QString kCreditSeparator = QStringLiteral(" · ");

// Keeps names as written and only decides which ones count. With a blank author "  " and the
// narrator "Ann", blankCounts false gives "Ann"; true keeps the blank name and puts the separator
// after it.
QString creditOf(const Audiobook& book, bool blankCounts)
{
    QStringList names;
    for (const QString* name : {&book.author, &book.narrator}) {
        if (blankCounts ? !name->isEmpty() : !name->trimmed().isEmpty())
            names.append(*name);
    }
    return names.join(kCreditSeparator);
}

} // namespace

QString toName(AudiobookBookView view)
{
    switch (view) {
    case AudiobookBookView::detailed:
        return QStringLiteral("detailed");
    case AudiobookBookView::list:
        return QStringLiteral("list");
    // Leaves the switch for the return below, so the function has a result for each value while
    // the switch still names all of them, without a default.
    case AudiobookBookView::grid:
        break;
    }
    return QStringLiteral("grid");
}

QString toName(AudiobookBookSort sort)
{
    switch (sort) {
    case AudiobookBookSort::author:
        return QStringLiteral("author");
    case AudiobookBookSort::chapters:
        return QStringLiteral("chapters");
    case AudiobookBookSort::title:
        break;
    }
    return QStringLiteral("title");
}

QString toName(AudiobookBookSortDirection direction)
{
    return direction == AudiobookBookSortDirection::descending ? QStringLiteral("descending")
                                                               : QStringLiteral("ascending");
}

std::optional<AudiobookBookView> audiobookBookViewFromName(const QString& name)
{
    static const AudiobookBookView values[] = {AudiobookBookView::detailed, AudiobookBookView::list,
                                               AudiobookBookView::grid};
    return fromName(name, values);
}

std::optional<AudiobookBookSort> audiobookBookSortFromName(const QString& name)
{
    static const AudiobookBookSort values[] = {AudiobookBookSort::title, AudiobookBookSort::author,
                                               AudiobookBookSort::chapters};
    return fromName(name, values);
}

std::optional<AudiobookBookSortDirection> audiobookBookSortDirectionFromName(const QString& name)
{
    static const AudiobookBookSortDirection values[] = {AudiobookBookSortDirection::ascending,
                                                        AudiobookBookSortDirection::descending};
    return fromName(name, values);
}

QString audiobookGridCredit(const Audiobook& book)
{
    const QString credit = creditOf(book, false);
    return credit.isEmpty() ? QStringLiteral(" ") : credit;
}

QString audiobookDetailedCredit(const Audiobook& book)
{
    const QString credit = creditOf(book, false);
    return credit.isEmpty() ? QStringLiteral("未知作者") : credit;
}

QString audiobookListCredit(const Audiobook& book)
{
    return creditOf(book, true);
}

QString audiobookChapterText(const Audiobook& book)
{
    return QString::number(book.chapterCount) + QStringLiteral(" 章");
}

QString audiobookDetailedLine(const AudiobookSummary& summary)
{
    QString line = audiobookChapterText(summary.book);
    // With no series the line ends after the chapter count, without a trailing separator. Two
    // series A and B on a book of 12 chapters give "12 章 · A · B".
    if (!summary.series.isEmpty()) {
        QStringList titles;
        for (const AudiobookSeries& series : summary.series)
            titles.append(series.title);
        line += kCreditSeparator + titles.join(kCreditSeparator);
    }
    return line;
}

QString audiobookShownTitle(const Audiobook& book)
{
    // Trimming serves only the test; a title with spaces around it is returned unchanged.
    return book.title.trimmed().isEmpty() ? QStringLiteral("未命名有声书") : book.title;
}

// Each getter goes through row.summary(), which indexes the shared list with source. A row must
// therefore have a valid source before it is added, since the default of -1 is no index.
AudiobookBookListModel::AudiobookBookListModel(QObject* parent)
    : ListModel<AudiobookBookRow>(
          {
              {"bookId", [](const AudiobookBookRow& row) { return QVariant(row.summary().book.id); }},
              {"title", [](const AudiobookBookRow& row) { return QVariant(audiobookShownTitle(row.summary().book)); }},
              {"coverSource", [](const AudiobookBookRow& row) { return QVariant(row.summary().book.coverSource); }},
              {"gridCredit", [](const AudiobookBookRow& row) { return QVariant(audiobookGridCredit(row.summary().book)); }},
              {"detailedCredit",
               [](const AudiobookBookRow& row) { return QVariant(audiobookDetailedCredit(row.summary().book)); }},
              {"listCredit", [](const AudiobookBookRow& row) { return QVariant(audiobookListCredit(row.summary().book)); }},
              {"chapterText",
               [](const AudiobookBookRow& row) { return QVariant(audiobookChapterText(row.summary().book)); }},
              {"detailedLine", [](const AudiobookBookRow& row) { return QVariant(audiobookDetailedLine(row.summary())); }},
          },
          parent)
{
}

} // namespace velorune
