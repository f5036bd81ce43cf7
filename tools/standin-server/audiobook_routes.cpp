// The audiobook endpoints: status, books and their covers, the signed-in
// user's progress, continue listening, skip rules, bookmarks, listening
// events and yearly report, and the administrators' scrape plug-ins. Book
// and chapter streams go through the tracks' stream route (media_routes).

#include "routes.h"
#include "standin_state.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace velorune::standin {
namespace {

// Answers HTTP requests by reading and changing the audiobook state held in StandinState and
// writing it out as JSON. Handlers first settle who is asking: a bearer account for the user
// routes, an admin role for the scrape routes, while the cover route asks for neither. Routes
// under one book go through bookScope, which yields either account and book or a finished refusal
// that the handler must return before it touches the other two. Progress, rules, bookmarks and
// events live in the account's AudiobookAccountState; what one handler stores there, the continue
// list, bookmark lists and report read back later. Chapter fields are worked out from track and
// position when needed.
std::optional<Account> bearerAccount(const RouteRequest& request, const StandinState& state)
{
    return state.accounts.accountForBearer(request.header(QStringLiteral("authorization")));
}

Response unauthorized()
{
    return Response::error(401, QStringLiteral("unauthorized"));
}

Response bookNotFound()
{
    return Response::error(404, QStringLiteral("book not found"));
}

// A missing key gives an undefined value, for which isDouble() is false, so this one test covers
// both presence and type. The string "5" is refused as well, because nothing is converted.
bool isNumber(const QJsonValue& value)
{
    return value.isDouble();
}

QJsonObject libraryJson(AudiobookLibrary& library, const QString& libraryId)
{
    return QJsonObject{{QStringLiteral("id"), libraryId}, {QStringLiteral("name"), library.libraryName(libraryId)}};
}

// A book has at most one series here, and the array is empty when the series title is empty. The
// series id is made from the book id, such as "s-b1" for book "b1", so two books with the same
// series title still carry different series ids.
QJsonArray seriesJson(const StandinBook& book)
{
    QJsonArray series;
    if (!book.seriesTitle.isEmpty()) {
        series.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("s-") + book.id},
                                  {QStringLiteral("title"), book.seriesTitle},
                                  {QStringLiteral("series_index"), 1}});
    }
    return series;
}

// Shared by the book list and the single book's answer, so a field added here shows up in both.
// The single book's route then adds the chapters to it.
QJsonObject summaryJson(AudiobookLibrary& library, const StandinBook& book)
{
    return QJsonObject{{QStringLiteral("book"), book.bookJson()},
                       {QStringLiteral("library"), libraryJson(library, book.libraryId)},
                       {QStringLiteral("series"), seriesJson(book)}};
}

// The stored chapter.index goes out as it is, whereas the continue list and the bookmarks report a
// position in book.chapters, counted from 0. A client can match the two only if books number their
// chapters by that position. An endMs of 0 is passed on as well and means that no end is given.
QJsonObject chapterJson(const StandinChapter& chapter)
{
    return QJsonObject{
        {QStringLiteral("chapter_index"), chapter.index},
        {QStringLiteral("chapter_title"), chapter.title},
        {QStringLiteral("start_ms"), chapter.startMs},
        {QStringLiteral("end_ms"), chapter.endMs},
        {QStringLiteral("chapter_kind"), chapter.kind},
        {QStringLiteral("track_id"), chapter.trackId},
        {QStringLiteral("track"), QJsonObject{{QStringLiteral("id"), chapter.trackId},
                                              {QStringLiteral("duration_ms"), chapter.trackMs},
                                              {QStringLiteral("file_name"), chapter.fileName},
                                              {QStringLiteral("sample_rate"), 8000}}},
    };
}

// The chapter of a book that a position inside a track falls in.
std::optional<int> chapterAt(const StandinBook& book, const QString& trackId, qint64 positionMs)
{
    // Empty at the end only if no chapter of the book lies on this track; callers then leave the
    // chapter fields out.
    std::optional<int> found;
    for (int i = 0; i < book.chapters.size(); ++i) {
        const StandinChapter& chapter = book.chapters.at(i);
        if (chapter.trackId != trackId)
            continue;
        // The first chapter on the track is taken whatever its start, so a position before it
        // still gets a chapter. After that, each later one that has already started replaces it.
        // With starts 0, 60000 and 120000, position 70000 takes index 0, then 1, and stays there
        // because 120000 is too late. This relies on the chapters of a track being listed by
        // rising start.
        if (!found || chapter.startMs <= positionMs)
            found = i;
    }
    return found;
}

// Where a chapter starts inside its track, for turning a track position into a chapter position.
// The index must be valid, as at() does not accept others; callers pass what chapterAt found.
qint64 chapterStartMs(const StandinBook& book, int index)
{
    const StandinChapter& chapter = book.chapters.at(index);
    const auto onTrack = std::count_if(book.chapters.begin(), book.chapters.end(),
                                       [&](const StandinChapter& other) { return other.trackId == chapter.trackId; });
    // A chapter that has the track to itself counts as the whole track, so its start is 0 whatever
    // startMs says. The stored start matters only when several chapters share the track.
    return onTrack > 1 ? chapter.startMs : 0;
}

// The end is derived from the neighbours and not from endMs, which may be 0 for not given. With
// starts 0 and 60000 on a track of 150000 ms, the first chapter ends at 60000 and the second at
// 150000.
qint64 chapterEndMs(const StandinBook& book, int index)
{
    const StandinChapter& chapter = book.chapters.at(index);
    for (int later = index + 1; later < book.chapters.size(); ++later) {
        const StandinChapter& next = book.chapters.at(later);
        // A later chapter with the same start is passed over, as it would give a length of zero.
        if (next.trackId == chapter.trackId && next.startMs > chapter.startMs)
            return next.startMs;
    }
    return chapter.trackMs;
}

// Checks one event before it is stored, so that reportJson can read the fields without testing
// them again. Neither the book id nor the chapter index is compared with the library here, which
// is why the report has to cope with unknown ones.
bool isListeningEvent(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject event = value.toObject();
    // toString() gives an empty string for a missing or non-string value, so this also refuses an
    // event_id that is a number. A missing played_at likewise ends up as an invalid date in the
    // last condition.
    return !event.value(QStringLiteral("event_id")).toString().isEmpty()
           && event.value(QStringLiteral("book_id")).isString() && event.value(QStringLiteral("track_id")).isString()
           && isNumber(event.value(QStringLiteral("chapter_index")))
           && isNumber(event.value(QStringLiteral("listened_ms")))
           && event.value(QStringLiteral("listened_ms")).toDouble() >= 0
           && QDateTime::fromString(event.value(QStringLiteral("played_at")).toString(), Qt::ISODateWithMs).isValid();
}

// Builds one year's sums in a single pass over the events and then turns each table into a JSON
// array. The account is a reference into the library's account table, so nothing in here may add
// another account while it is in use.
QJsonObject reportJson(StandinState& state, const AudiobookAccountState& account, int year)
{
    qint64 total = 0;
    // A QMap keeps its keys sorted, which puts the heatmap in date order without a separate sort.
    QMap<QDate, qint64> days;
    QHash<QString, QPair<qint64, int>> books;     // listened, plays
    QHash<QString, qint64> chapters;              // "book\nindex" -> listened
    for (const QJsonObject& event : account.events) {
        const QDateTime playedAt =
            QDateTime::fromString(event.value(QStringLiteral("played_at")).toString(), Qt::ISODateWithMs).toUTC();
        // Year and day are taken in UTC, whatever offset the event was sent with. An event played
        // at 23:30 on 31 December with offset -02:00 is 01:30 on 1 January in UTC and counts for
        // the new year.
        if (playedAt.date().year() != year)
            continue;
        const qint64 listened = event.value(QStringLiteral("listened_ms")).toInteger();
        const QString bookId = event.value(QStringLiteral("book_id")).toString();
        total += listened;
        days[playedAt.date()] += listened;
        // operator[] creates a missing entry as 0 listened and 0 plays, so a book's first event
        // needs no special case.
        books[bookId].first += listened;
        books[bookId].second += 1;
        // Book id and chapter index are joined into one key, for instance "b1", a line break and
        // "4", and taken apart again below for the top chapters.
        chapters[bookId + QLatin1Char('\n')
                 + QString::number(event.value(QStringLiteral("chapter_index")).toInteger())] += listened;
    }
    QJsonArray heatmap;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        heatmap.append(QJsonObject{{QStringLiteral("date"), it.key().toString(Qt::ISODate)},
                                   {QStringLiteral("listened_ms"), it.value()}});
    }
    QJsonArray topBooks;
    for (auto it = books.cbegin(); it != books.cend(); ++it) {
        // An event may name a book that the library does not have. Its row stays in the report
        // with an empty title, so the listened time still adds up to the total.
        const StandinBook* book = state.audiobooks.find(it.key());
        topBooks.append(QJsonObject{{QStringLiteral("book_id"), it.key()},
                                    {QStringLiteral("title"), book ? book->title : QString()},
                                    {QStringLiteral("listened_ms"), it.value().first},
                                    {QStringLiteral("plays"), it.value().second}});
    }
    QJsonArray topChapters;
    for (auto it = chapters.cbegin(); it != chapters.cend(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('\n'));
        const StandinBook* book = state.audiobooks.find(parts.at(0));
        const int index = parts.at(1).toInt();
        // The index came from a client and was only checked to be a number, so it is tested
        // against the chapter list before at() is used. Outside that range the title stays empty.
        const QString title = book && index >= 0 && index < book->chapters.size() ? book->chapters.at(index).title
                                                                                  : QString();
        topChapters.append(QJsonObject{{QStringLiteral("book_id"), parts.at(0)},
                                       {QStringLiteral("chapter_index"), index},
                                       {QStringLiteral("title"), title},
                                       {QStringLiteral("listened_ms"), it.value()}});
    }
    int eventsOfYear = 0;
    // Counts with the same UTC year test as the first pass, so this figure equals the sum of the
    // plays over the books. If one test changes, the other has to follow.
    for (const QJsonObject& event : account.events) {
        if (QDateTime::fromString(event.value(QStringLiteral("played_at")).toString(), Qt::ISODateWithMs)
                .toUTC()
                .date()
                .year()
            == year)
            ++eventsOfYear;
    }
    return QJsonObject{
        {QStringLiteral("year"), year},
        {QStringLiteral("total_listened_ms"), total},
        {QStringLiteral("total_plays"), eventsOfYear},
        {QStringLiteral("listening_days"), days.size()},
        {QStringLiteral("unique_books"), books.size()},
        {QStringLiteral("unique_chapters"), chapters.size()},
        {QStringLiteral("finished_books"), 0},
        {QStringLiteral("heatmap"), heatmap},
        {QStringLiteral("top_books"), topBooks},
        {QStringLiteral("top_chapters"), topChapters},
    };
}

// Picks out the three rule fields and adds the owner and book. The PUT route stores the client's
// whole body, but extra keys in it do not come back, because both routes answer through here.
QJsonObject rulesJson(const QString& accountId, const QString& bookId, const QJsonObject& stored)
{
    return QJsonObject{{QStringLiteral("user_id"), accountId},
                       {QStringLiteral("book_id"), bookId},
                       {QStringLiteral("intro_skip_ms"), stored.value(QStringLiteral("intro_skip_ms"))},
                       {QStringLiteral("outro_skip_ms"), stored.value(QStringLiteral("outro_skip_ms"))},
                       {QStringLiteral("keep_first_intro"), stored.value(QStringLiteral("keep_first_intro"))}};
}

// Two fixed providers of different shape: the second has a "/" in its id, no display name or
// health status, and its adapter nested under "settings". Clients can thus be tried against
// missing fields and ids that need escaping in a path. The list is built on the first call and
// kept.
const QList<QJsonObject>& scrapeProviders()
{
    static const QList<QJsonObject> providers = {
        QJsonObject{{QStringLiteral("id"), QStringLiteral("meta-one")},
                    {QStringLiteral("display_name"), QStringLiteral("Meta One")},
                    {QStringLiteral("enabled"), true},
                    {QStringLiteral("health_status"), QStringLiteral("healthy")},
                    {QStringLiteral("adapter"), QStringLiteral("meta")}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("meta/two")},
                    {QStringLiteral("enabled"), false},
                    {QStringLiteral("settings"), QJsonObject{{QStringLiteral("adapter"), QStringLiteral("other")}}}},
    };
    return providers;
}

// A book route's account and book, or the answer that refuses it.
struct BookScope {
    std::optional<Account> account;
    // Points at the library's own book and is not owned here; null whenever refusal is set.
    const StandinBook* book = nullptr;
    // Empty means that account and book are both set and may be used without further checks.
    std::optional<Response> refusal;
};

// The account is checked before the book, so a request without a valid one gets 401 even for a
// book that does not exist. A switched-off library answers 404 like an unknown id.
BookScope bookScope(const RouteRequest& request, StandinState& state)
{
    BookScope scope;
    scope.account = bearerAccount(request, state);
    if (!scope.account) {
        scope.refusal = unauthorized();
        return scope;
    }
    scope.book = state.audiobooks.enabled() ? state.audiobooks.find(request.param(QStringLiteral("bookId"))) : nullptr;
    if (!scope.book)
        scope.refusal = bookNotFound();
    return scope;
}

void registerUserRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/audiobook/status"), [](const RouteRequest& request, StandinState& state) {
        if (!bearerAccount(request, state))
            return unauthorized();
        const bool enabled = state.audiobooks.enabled();
        // books() is asked only when the library is enabled, since && stops at the first false. A
        // disabled library also reports no seek streams, whatever the setting says.
        return Response::json(QJsonObject{{QStringLiteral("enabled"), enabled},
                                          {QStringLiteral("available"), enabled && !state.audiobooks.books().empty()},
                                          {QStringLiteral("seek_stream"), enabled && state.audiobooks.seekStream}});
    });
    router.get(QStringLiteral("/api/v1/books"), [](const RouteRequest& request, StandinState& state) {
        if (!bearerAccount(request, state))
            return unauthorized();
        // The kept text is used without any check for age, so code that changes a book or the
        // setup must reset booksAnswer, or clients go on seeing the old list. The empty list of a
        // disabled library is kept in the same way. One copy serves every account because nothing
        // in it depends on the user.
        if (!state.audiobooks.booksAnswer) {
            QJsonArray books;
            if (state.audiobooks.enabled()) {
                for (const StandinBook& book : state.audiobooks.books())
                    books.append(summaryJson(state.audiobooks, book));
            }
            state.audiobooks.booksAnswer = Response::json(QJsonObject{{QStringLiteral("books"), books}}).body;
        }
        // Made from an empty object only to get the other parts of a JSON response; the body is
        // then replaced by the kept text.
        Response answer = Response::json(QJsonObject{});
        answer.body = *state.audiobooks.booksAnswer;
        return answer;
    });
    router.get(QStringLiteral("/api/v1/books/{bookId}"), [](const RouteRequest& request, StandinState& state) {
        const BookScope scope = bookScope(request, state);
        if (scope.refusal)
            return *scope.refusal;
        QJsonObject detail = summaryJson(state.audiobooks, *scope.book);
        QJsonArray chapters;
        for (const StandinChapter& chapter : scope.book->chapters)
            chapters.append(chapterJson(chapter));
        detail.insert(QStringLiteral("chapters"), chapters);
        return Response::json(detail);
    });
    // Covers are images: the media token is enough, as for track artwork.
    router.get(QStringLiteral("/api/v1/books/{bookId}/cover"), [](const RouteRequest& request, StandinState& state) {
        // bookScope does not fit here, as it would demand a bearer account.
        const StandinBook* book =
            state.audiobooks.enabled() ? state.audiobooks.find(request.param(QStringLiteral("bookId"))) : nullptr;
        if (!book)
            return bookNotFound();
        // Colours follow from id and cover source, so a book keeps its look between requests and
        // changes it with another source. A hash of 0x12345678 gives "#345678" from the low 24
        // bits and "#123456" from the bits above the lowest eight; short values are padded with
        // zeros to six digits.
        const uint hash = qHash(book->id + book->coverSource);
        const QString from = QStringLiteral("#%1").arg(hash & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        const QString to = QStringLiteral("#%1").arg((hash >> 8) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        Response answer = Response::data({}, "image/png");
        // The drawing is put off by handing over a function. It takes the two colours by value
        // because it outlives this handler's local variables.
        answer.makeBody = [from, to] { return drawArtworkPng(from, to); };
        return answer;
    });

    router.get(QStringLiteral("/api/v1/me/books/continue"), [](const RouteRequest& request, StandinState& state) {
        const auto account = bearerAccount(request, state);
        if (!account)
            return unauthorized();
        // account() creates an empty state for an account seen for the first time, so a new user
        // gets an empty list and no error. The reference points into a hash table and should not
        // be kept across a call that may add another account.
        const AudiobookAccountState& mine = state.audiobooks.account(account->id);
        QList<QPair<QString, QJsonObject>> entries;
        for (auto it = mine.progress.cbegin(); it != mine.progress.cend(); ++it)
            entries.append({it.key(), it.value()});
        // Newest first. Comparing the times as text works because the progress PUT writes them all
        // in one UTC format, in which "2024-05-01T10:00:00.000Z" sorts after
        // "2024-05-01T09:59:59.999Z".
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.second.value(QStringLiteral("updated_at")).toString()
                   > b.second.value(QStringLiteral("updated_at")).toString();
        });
        QJsonArray items;
        for (const auto& [bookId, progress] : std::as_const(entries)) {
            const StandinBook* book = state.audiobooks.find(bookId);
            if (!book)
                continue;
            const QString trackId = progress.value(QStringLiteral("current_track_id")).toString();
            const qint64 position = progress.value(QStringLiteral("position_ms")).toInteger();
            QJsonObject item{{QStringLiteral("book"), book->bookJson()}, {QStringLiteral("progress"), progress}};
            // The progress PUT does not check that the track belongs to the book. When it does
            // not, the item goes out without the chapter fields.
            if (const std::optional<int> chapter = chapterAt(*book, trackId, position)) {
                const qint64 start = chapterStartMs(*book, *chapter);
                item.insert(QStringLiteral("current_chapter_index"), *chapter);
                item.insert(QStringLiteral("current_chapter_title"), book->chapters.at(*chapter).title);
                // With a chapter from 60000 to 120000 and position 75000, this gives 15000 of
                // 60000. The lower bound of 0 is for a position before the track's first chapter,
                // which chapterAt still assigns to that chapter.
                item.insert(QStringLiteral("chapter_position_ms"), std::max<qint64>(0, position - start));
                item.insert(QStringLiteral("chapter_duration_ms"), chapterEndMs(*book, *chapter) - start);
            }
            items.append(item);
        }
        return Response::json(items);
    });

    const QString progressPath = QStringLiteral("/api/v1/me/books/{bookId}/progress");
    router.get(progressPath, [](const RouteRequest& request, StandinState& state) {
        const BookScope scope = bookScope(request, state);
        if (scope.refusal)
            return *scope.refusal;
        const AudiobookAccountState& mine = state.audiobooks.account(scope.account->id);
        // A book without progress is answered with a JSON null and not with an error, unlike the
        // rules route, which answers 404.
        if (!mine.progress.contains(scope.book->id))
            return Response::data("null", "application/json");
        return Response::json(mine.progress.value(scope.book->id));
    });
    router.put(progressPath, [](const RouteRequest& request, StandinState& state) {
        const BookScope scope = bookScope(request, state);
        if (scope.refusal)
            return *scope.refusal;
        const std::optional<QJsonObject> body = request.jsonObject();
        if (!body || !body->value(QStringLiteral("current_track_id")).isString()
            || !isNumber(body->value(QStringLiteral("position_ms")))
            || !isNumber(body->value(QStringLiteral("duration_ms")))
            || !body->value(QStringLiteral("is_finished")).isBool()) {
            return Response::error(400, QStringLiteral("invalid progress"));
        }
        QJsonObject stored = *body;
        // Dated by the server's own clock.
        const QDateTime serverNow = QDateTime::currentDateTimeUtc().addSecs(state.clockAhead.count());
        // insert() replaces an "updated_at" sent by the client, so the order of the continue list
        // depends on the server's clock alone. The rest of the body is stored as sent, including
        // unknown keys.
        stored.insert(QStringLiteral("updated_at"), serverNow.toString(Qt::ISODateWithMs));
        state.audiobooks.account(scope.account->id).progress.insert(scope.book->id, stored);
        return Response::json(stored);
    });

    const QString rulesPath = QStringLiteral("/api/v1/me/books/{bookId}/rules");
    router.get(rulesPath, [](const RouteRequest& request, StandinState& state) {
        const BookScope scope = bookScope(request, state);
        if (scope.refusal)
            return *scope.refusal;
        const AudiobookAccountState& mine = state.audiobooks.account(scope.account->id);
        if (!mine.rules.contains(scope.book->id))
            return Response::error(404, QStringLiteral("no rules"));
        return Response::json(rulesJson(scope.account->id, scope.book->id, mine.rules.value(scope.book->id)));
    });
    router.put(rulesPath, [](const RouteRequest& request, StandinState& state) {
        const BookScope scope = bookScope(request, state);
        if (scope.refusal)
            return *scope.refusal;
        const std::optional<QJsonObject> body = request.jsonObject();
        if (!body || !isNumber(body->value(QStringLiteral("intro_skip_ms")))
            || !isNumber(body->value(QStringLiteral("outro_skip_ms")))
            || !body->value(QStringLiteral("keep_first_intro")).isBool()) {
            return Response::error(400, QStringLiteral("invalid rules"));
        }
        state.audiobooks.account(scope.account->id).rules.insert(scope.book->id, *body);
        return Response::json(rulesJson(scope.account->id, scope.book->id, *body));
    });

    const QString bookmarksPath = QStringLiteral("/api/v1/me/books/{bookId}/bookmarks");
    router.get(bookmarksPath, [](const RouteRequest& request, StandinState& state) {
        const BookScope scope = bookScope(request, state);
        if (scope.refusal)
            return *scope.refusal;
        QJsonArray marks;
        // value() gives an empty list for a book without bookmarks, so the answer is an empty
        // array and no entry is created.
        for (const QJsonObject& mark : state.audiobooks.account(scope.account->id).bookmarks.value(scope.book->id))
            marks.append(mark);
        return Response::json(marks);
    });
    router.post(bookmarksPath, [](const RouteRequest& request, StandinState& state) {
        const BookScope scope = bookScope(request, state);
        if (scope.refusal)
            return *scope.refusal;
        const std::optional<QJsonObject> body = request.jsonObject();
        if (!body || !body->value(QStringLiteral("track_id")).isString()
            || !isNumber(body->value(QStringLiteral("position_ms")))
            || !body->value(QStringLiteral("note")).isString()) {
            return Response::error(400, QStringLiteral("invalid bookmark"));
        }
        AudiobookAccountState& mine = state.audiobooks.account(scope.account->id);
        const QString trackId = body->value(QStringLiteral("track_id")).toString();
        const qint64 position = body->value(QStringLiteral("position_ms")).toInteger();
        // The counter belongs to the account and only goes up, so an id such as "m3" is unique
        // across the account's books and is not given out again after a deletion.
        QJsonObject mark{{QStringLiteral("id"), QStringLiteral("m%1").arg(mine.nextBookmark++)},
                         {QStringLiteral("track_id"), trackId},
                         {QStringLiteral("position_ms"), position},
                         {QStringLiteral("note"), body->value(QStringLiteral("note"))},
                         {QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
        // The chapter is fixed when the bookmark is made and stored with it. A bookmark on a track
        // outside the book is still accepted, just without these fields.
        if (const std::optional<int> chapter = chapterAt(*scope.book, trackId, position)) {
            mark.insert(QStringLiteral("chapter_index"), *chapter);
            mark.insert(QStringLiteral("chapter_title"), scope.book->chapters.at(*chapter).title);
            mark.insert(QStringLiteral("chapter_position_ms"),
                        std::max<qint64>(0, position - chapterStartMs(*scope.book, *chapter)));
        }
        mine.bookmarks[scope.book->id].append(mark);
        return Response::json(mark, 201);
    });
    router.del(QStringLiteral("/api/v1/me/books/{bookId}/bookmarks/{bookmarkId}"),
               [](const RouteRequest& request, StandinState& state) {
                   const BookScope scope = bookScope(request, state);
                   if (scope.refusal)
                       return *scope.refusal;
                   QList<QJsonObject>& marks = state.audiobooks.account(scope.account->id).bookmarks[scope.book->id];
                   const QString id = request.param(QStringLiteral("bookmarkId"));
                   // removeIf returns how many entries it removed, and 0 becomes the 404. Only
                   // this account's list for this book is searched, so a bookmark id under the
                   // wrong book is not found.
                   if (!marks.removeIf([&](const QJsonObject& mark) {
                           return mark.value(QStringLiteral("id")).toString() == id;
                       }))
                       return Response::error(404, QStringLiteral("bookmark not found"));
                   return Response::empty();
               });
    router.get(QStringLiteral("/api/v1/me/audiobook/bookmarks"), [](const RouteRequest& request, StandinState& state) {
        const auto account = bearerAccount(request, state);
        if (!account)
            return unauthorized();
        const AudiobookAccountState& mine = state.audiobooks.account(account->id);
        QJsonArray all;
        for (auto it = mine.bookmarks.cbegin(); it != mine.bookmarks.cend(); ++it) {
            const StandinBook* book = state.audiobooks.find(it.key());
            // Taken by value on purpose: the book is added to the copy for the answer, and the
            // stored bookmark stays without it.
            for (QJsonObject mark : it.value()) {
                mark.insert(QStringLiteral("book"), book ? book->bookJson() : QJsonObject());
                all.append(mark);
            }
        }
        return Response::json(all);
    });

    const QString eventsPath = QStringLiteral("/api/v1/audiobook/listening/events");
    router.post(eventsPath, [](const RouteRequest& request, StandinState& state) {
        const auto account = bearerAccount(request, state);
        if (!account)
            return unauthorized();
        const std::optional<QJsonObject> body = request.jsonObject();
        // Without a readable JSON object this is a null value, which the array test below refuses
        // together with a missing or empty list.
        const QJsonValue events = body ? body->value(QStringLiteral("events")) : QJsonValue();
        if (!events.isArray() || events.toArray().isEmpty())
            return Response::error(400, QStringLiteral("invalid listening events"));
        const QJsonArray array = events.toArray();
        // One bad event refuses the whole batch, and this happens before anything is stored, so a
        // client can correct the batch and send it again in full.
        if (!std::all_of(array.begin(), array.end(), isListeningEvent))
            return Response::error(422, QStringLiteral("invalid listening event"));
        return acceptEventsOnce(state.audiobooks.account(account->id).events, array);
    });
    router.get(QStringLiteral("/api/v1/audiobook/report"), [](const RouteRequest& request, StandinState& state) {
        const auto account = bearerAccount(request, state);
        if (!account)
            return unauthorized();
        bool ok = false;
        // A missing or non-numeric year leaves ok false, and the report then covers the current
        // year.
        const int year = request.queryValue(QStringLiteral("year")).toInt(&ok);
        return Response::json(reportJson(state, state.audiobooks.account(account->id),
                                         ok ? year : QDate::currentDate().year()));
    });
}

void registerAdminRoutes(Router& router)
{
    // Returns the refusal, or nothing when the request may go on. No valid account gives 401 and
    // an account with another role 403. The handlers below capture this lambda by copy, because
    // they are kept by the router after this function has returned.
    const auto admin = [](const RouteRequest& request, StandinState& state) -> std::optional<Response> {
        const auto account = bearerAccount(request, state);
        if (!account)
            return unauthorized();
        if (account->role != u"admin")
            return Response::error(403, QStringLiteral("administrators only"));
        return std::nullopt;
    };
    router.get(QStringLiteral("/api/v1/admin/audiobook/providers"),
               [admin](const RouteRequest& request, StandinState& state) {
                   if (const auto refusal = admin(request, state))
                       return *refusal;
                   QJsonArray providers;
                   for (const QJsonObject& provider : scrapeProviders())
                       providers.append(provider);
                   return Response::json(QJsonObject{{QStringLiteral("providers"), providers}});
               });
    router.get(QStringLiteral("/api/v1/admin/audiobook/providers/{providerId}/search"),
               [admin](const RouteRequest& request, StandinState& state) {
                   if (const auto refusal = admin(request, state))
                       return *refusal;
                   const QString query = request.queryValue(QStringLiteral("query"));
                   const QString author = request.queryValue(QStringLiteral("author"));
                   // Unordered on purpose: the client orders by confidence.
                   QJsonArray matches;
                   const QList<double> confidences = {0.4, 0.9, 0.65};
                   // The three matches differ by position only: for the query "Emma" the second is
                   // "Emma (2)" from 2001 with confidence 0.9. The provider id plays no part in
                   // the result.
                   for (int i = 0; i < confidences.size(); ++i) {
                       matches.append(QJsonObject{
                           {QStringLiteral("title"), QStringLiteral("%1 (%2)").arg(query).arg(i + 1)},
                           {QStringLiteral("author"), author},
                           {QStringLiteral("narrator"), QStringLiteral("Reader %1").arg(i + 1)},
                           {QStringLiteral("cover"), QStringLiteral("https://covers.invalid/%1.jpg").arg(i + 1)},
                           {QStringLiteral("year"), 2000 + i},
                           {QStringLiteral("genres"), QJsonArray{QStringLiteral("Fiction")}},
                           {QStringLiteral("confidence"), confidences.at(i)},
                           {QStringLiteral("reasons"), QJsonArray{QStringLiteral("title")}},
                       });
                   }
                   return Response::json(QJsonObject{{QStringLiteral("matches"), matches}});
               });
    router.post(QStringLiteral("/api/v1/admin/audiobook/providers/{providerId}/test"),
                [admin](const RouteRequest& request, StandinState& state) {
                    if (const auto refusal = admin(request, state))
                        return *refusal;
                    // The provider id is sent back as received and not looked up, so an unknown
                    // one also gets a positive answer.
                    return Response::json(QJsonObject{{QStringLiteral("ok"), true},
                                                      {QStringLiteral("provider_id"),
                                                       request.param(QStringLiteral("providerId"))},
                                                      {QStringLiteral("latency_ms"), 12}});
                });
    router.post(QStringLiteral("/api/v1/admin/books/{bookId}/metadata/scrape"),
                [admin](const RouteRequest& request, StandinState& state) {
                    if (const auto refusal = admin(request, state))
                        return *refusal;
                    StandinBook* book = state.audiobooks.findToChange(request.param(QStringLiteral("bookId")));
                    if (!book)
                        return bookNotFound();
                    const std::optional<QJsonObject> body = request.jsonObject();
                    if (!body)
                        return Response::error(400, QStringLiteral("invalid candidate"));
                    // The book keeps what was applied: later lists show it.
                    const std::pair<QString, QString*> fields[] = {{QStringLiteral("title"), &book->title},
                                                                   {QStringLiteral("author"), &book->author},
                                                                   {QStringLiteral("narrator"), &book->narrator},
                                                                   {QStringLiteral("description"), &book->description}};
                    // Only non-empty strings are applied, so a candidate with a new title and an
                    // empty author changes the title and leaves the author alone. Other keys of
                    // the candidate, such as its cover, are not used.
                    for (const auto& [key, field] : fields) {
                        if (!body->value(key).toString().isEmpty())
                            *field = body->value(key).toString();
                    }
                    return Response::json(QJsonObject{{QStringLiteral("book"), book->bookJson()}});
                });
}

} // namespace

void registerAudiobookRoutes(Router& router)
{
    registerUserRoutes(router);
    registerAdminRoutes(router);
}

} // namespace velorune::standin
