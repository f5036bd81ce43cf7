#pragma once

// What the audiobook destination pages share to show books: the view
// styles, sort keys and directions by their names, the lines a book's cards
// show, and the list model of books their views bind to.

#include "core/widgets/list_model.h"
#include "features/audiobooks/domain/audiobook_detail.h"

#include <QList>
#include <QString>

#include <optional>

namespace velorune {

enum class AudiobookBookView { detailed, list, grid };
enum class AudiobookBookSort { title, author, chapters };
enum class AudiobookBookSortDirection { ascending, descending };

QString toName(AudiobookBookView view);
QString toName(AudiobookBookSort sort);
QString toName(AudiobookBookSortDirection direction);
std::optional<AudiobookBookView> audiobookBookViewFromName(const QString& name);
std::optional<AudiobookBookSort> audiobookBookSortFromName(const QString& name);
std::optional<AudiobookBookSortDirection> audiobookBookSortDirectionFromName(const QString& name);

// The books' order for a sort key: titles and authors by plain code units
// (no collation, upper case first), chapters as numbers; negative, zero or
// positive as for QString::compare. A descending sort negates it.
int compareAudiobooks(const Audiobook& first, const Audiobook& second, AudiobookBookSort sort);

// The credit line (author and narrator joined by " · ", each only when
// present) as each card has it. The grid card counts a name present when it
// is not blank and shows a single blank for none; the detailed card also
// counts blanks out and shows "未知作者" for none; the list tile counts any
// name that is not empty.
QString audiobookGridCredit(const Audiobook& book);
QString audiobookDetailedCredit(const Audiobook& book);
QString audiobookListCredit(const Audiobook& book);
// The title a book is shown and named by: "未命名有声书" for a blank one
// (its card would otherwise be a cover with no name).
QString audiobookShownTitle(const Audiobook& book);
// "12 章".
QString audiobookChapterText(const Audiobook& book);
// The detailed card's last line: the chapters, then the series titles, all
// joined by " · ".
QString audiobookDetailedLine(const AudiobookSummary& summary);

// One book as a view shows it: its place in the list it came from (shared,
// not copied: a row stays small, so taking rows out of a long list in place
// moves little memory).
struct AudiobookBookRow {
    QList<AudiobookSummary> books;
    int source = -1;

    const AudiobookSummary& summary() const { return books.at(source); }
};

// The books of a view. Roles: bookId, title, coverSource, gridCredit,
// detailedCredit, listCredit, chapterText, detailedLine; the lines are made
// when a delegate reads them, so only shown books cost them.
class AudiobookBookListModel : public ListModel<AudiobookBookRow> {
public:
    explicit AudiobookBookListModel(QObject* parent = nullptr);
};

} // namespace velorune
