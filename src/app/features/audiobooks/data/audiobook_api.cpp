/*
 * Gives the server's audiobook endpoints as coroutines that yield typed records. A typical method
 * builds a request from the path and body helpers, awaits the client's answer and passes the JSON
 * body through a guard, which either demands an object or takes a non-array as an empty list,
 * before records are read from it. The book list goes another way: its body arrives as bytes and
 * is read by the direct reader or, when that declines, by the general decoder, on a pool thread
 * when it is large. Progress answers also carry the server's clock from their "Date" header, and
 * listening events are built apart from being sent, so a stored one can go out again with its id
 * unchanged.
 */
#include "features/audiobooks/data/audiobook_api.h"

#include "core/network/api_path_segment.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_parse.h"
#include "features/audiobooks/data/audiobook_book_list_reader.h"
#include "features/offline/data/offline_work.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace velorune {

namespace {

// Path roots shared by several requests. An id is joined to them only through apiPathSegment.
const QString kBooks = QStringLiteral("/api/v1/books");
const QString kMyBooks = QStringLiteral("/api/v1/me/books");
const QString kProviders = QStringLiteral("/api/v1/admin/audiobook/providers");

// Serialises the body at once and hands it over as raw bytes with its own content type, so the
// members go out in the order they were written; a QJsonObject would sort them by key.
HttpRequest jsonRequest(const QByteArray& method, const QString& path, const OrderedJsonObject& body)
{
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = HttpRawBody{body.toCompactJson(), QByteArrayLiteral("application/json")};
    return request;
}

// A request without a body. It serves GET and DELETE as well as the one POST that sends nothing,
// in testProvider; query parameters are appended by the caller.
HttpRequest plainRequest(const QByteArray& method, const QString& path)
{
    HttpRequest request;
    request.method = method;
    request.path = path;
    return request;
}

// Takes the client and the request by value: both then live in the coroutine's frame, so the
// client stays alive until the answer is in, even if the object that asked is gone by then.
// Callers that need the headers call fetch themselves, since only the body comes out of here.
QCoro::Task<QJsonValue> send(std::shared_ptr<HttpClient> client, HttpRequest request)
{
    auto fetching = client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    co_return response.json();
}

// Works for a type with a static fromJson taking a QJsonObject. An exception from one object ends
// the whole list; no partial list is returned.
template<class Record>
QList<Record> recordsOf(const QList<QJsonObject>& objects)
{
    QList<Record> records;
    records.reserve(objects.size());
    for (const QJsonObject& object : objects)
        records.append(Record::fromJson(object));
    return records;
}

// Bodies below this are read where they arrive: a hop to a pool thread and
// back costs more than reading them.
constexpr qsizetype kReadOnLoopBytes = 64 * 1024;

// A failure of a request whose body was asked for as bytes, carrying its
// body decoded as every other request's failure does (the server's message
// is read from it).
HttpException withJsonBody(const HttpException& error)
{
    // Copies are changed here, as the caught exception is const. A failure without an answer, such
    // as a lost connection, skips this block and keeps an empty response.
    std::optional<HttpResponse> response = error.response();
    if (response) {
        if (const QByteArray* bytes = std::get_if<QByteArray>(&response->data)) {
            response->data = decodeResponseBody(*bytes, response->headers.value(QStringLiteral("Content-Type")),
                                                HttpResponseType::json);
        }
        // The request is held twice, inside the response and by the exception itself. The wish for
        // bytes is removed from both, so the failure looks like that of an ordinary JSON request.
        response->request.responseType.reset();
    }
    HttpRequest request = error.request();
    request.responseType.reset();
    return HttpException(error.kind(), std::move(request), error.message(), error.errorText(), std::move(response));
}

// A failure that has no status matches nothing, so callers that turn a 404 into a result still
// pass on a failed connection.
bool hasStatus(const HttpException& error, std::initializer_list<int> statuses)
{
    const std::optional<int> status = error.status();
    return status && std::find(statuses.begin(), statuses.end(), *status) != statuses.end();
}

// A month's three letters as HTTP dates spell them; 0 for none.
int httpMonth(QStringView name)
{
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    // indexOf counts from 0 and gives -1 for an unknown name: "Mar" is 2 and becomes 3, while
    // "mar" becomes 0, since case counts. A date with month 0 is invalid, so readHttpDate then
    // gives none.
    return int(months.indexOf(name.toString())) + 1;
}

} // namespace

// Date and time are read apart and joined in UTC: read as the device's local
// time, an hour that a change to summer time skips there did not parse.
std::optional<QDateTime> readHttpDate(QStringView value, int currentYear)
{
    // The patterns are anchored at both ends, so surrounding white space has to go first. The
    // weekday is matched for its shape or name only and is not compared with the date.
    const QString text = value.trimmed().toString();
    // IMF-fixdate, the obsolete RFC 850 form (a two-digit year) and asctime's.
    static const QRegularExpression fixdate(
        QStringLiteral("^[A-Za-z]{3}, (\\d{2}) ([A-Za-z]{3}) (\\d{4}) (\\d{2}:\\d{2}:\\d{2}) GMT$"));
    static const QRegularExpression rfc850(
        QStringLiteral("^(?:Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day, (\\d{2})-([A-Za-z]{3})-(\\d{2}) "
                       "(\\d{2}:\\d{2}:\\d{2}) GMT$"));
    static const QRegularExpression asctime(
        QStringLiteral("^[A-Za-z]{3} ([A-Za-z]{3}) (\\d{2}| \\d) (\\d{2}:\\d{2}:\\d{2}) (\\d{4})$"));
    QString day;
    QString month;
    int year = 0;
    QString clock;
    if (const QRegularExpressionMatch parts = fixdate.match(text); parts.hasMatch()) {
        day = parts.captured(1);
        month = parts.captured(2);
        year = parts.captured(3).toInt();
        clock = parts.captured(4);
    } else if (const QRegularExpressionMatch old = rfc850.match(text); old.hasMatch()) {
        day = old.captured(1);
        month = old.captured(2);
        // A year that seems more than 50 years ahead is the latest past
        // one with the same last two digits.
        year = currentYear - currentYear % 100 + old.captured(3).toInt();
        // With 2025 as the current year, "94" first gives 2094, which is past 2075 and becomes
        // 1994; "30" gives 2030 and stays.
        if (year > currentYear + 50)
            year -= 100;
        clock = old.captured(4);
    } else if (const QRegularExpressionMatch c = asctime.match(text); c.hasMatch()) {
        month = c.captured(1);
        // asctime pads a one-digit day with a space: " 6" is trimmed to "6".
        day = c.captured(2).trimmed();
        clock = c.captured(3);
        year = c.captured(4).toInt();
    } else {
        return std::nullopt;
    }
    // The patterns check digits, not ranges: "31 Feb" or "25:00:00" gets this far and is turned
    // away by the validity checks below. So is a leap second, as QTime ends at 59 seconds.
    const QDate date(year, httpMonth(month), day.toInt());
    const QTime time = QTime::fromString(clock, QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

namespace {

// The server's clock when it answered: its "Date" header.
std::optional<QDateTime> answerTime(const HttpResponse& response)
{
    // The device's clock supplies only the current year, which matters for a two-digit year alone.
    // A header in none of the three forms gives none, and the record then has no answer time.
    return readHttpDate(response.headers.value(QStringLiteral("Date")),
                        QDateTime::currentDateTimeUtc().date().year());
}

// Only the book id is encoded. The tail is appended as it stands, so it must begin with a slash,
// and an id inside it must be encoded by the caller, as deleteBookmark does.
QString bookPath(const QString& bookId, const QString& tail)
{
    return kMyBooks + QLatin1Char('/') + apiPathSegment(bookId) + tail;
}

} // namespace

AudiobookAvailability AudiobookAvailability::fromJson(const QJsonObject& json)
{
    return AudiobookAvailability{isJsonTrue(json.value(QStringLiteral("enabled"))),
                                 isJsonTrue(json.value(QStringLiteral("available"))),
                                 isJsonTrue(json.value(QStringLiteral("seek_stream")))};
}

AudiobookListeningEvent AudiobookListeningEvent::make(const QString& bookId, qint64 chapterIndex, qint64 listenedMs,
                                                      const QString& trackId, Instant now)
{
    AudiobookListeningEvent event;
    // Book "b1" and track "t2" at 1000 microseconds give "b1_t2_1000". Chapter and listened time
    // are not part of the id, so two events of one track are told apart by `now` alone.
    event.eventId = QStringLiteral("%1_%2_%3").arg(bookId, trackId).arg(now.microsecondsSinceEpoch);
    event.bookId = bookId;
    event.trackId = trackId;
    event.chapterIndex = chapterIndex;
    event.listenedMs = listenedMs;
    event.playedAt = now;
    return event;
}

OrderedJsonObject AudiobookListeningEvent::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("book_id"), bookId},
        {QStringLiteral("track_id"), trackId},
        {QStringLiteral("chapter_index"), chapterIndex},
        {QStringLiteral("listened_ms"), listenedMs},
        {QStringLiteral("played_at"), formatIsoInstant(playedAt)},
    };
}

// Reads the names that toJson writes; the two must change together. A member for which the reader
// gives none becomes an empty text or 0 instead of failing the event.
AudiobookListeningEvent AudiobookListeningEvent::fromJson(const QJsonObject& json)
{
    AudiobookListeningEvent event;
    event.eventId = readString(json.value(QStringLiteral("event_id")), u"event_id").value_or(QString());
    event.bookId = readString(json.value(QStringLiteral("book_id")), u"book_id").value_or(QString());
    event.trackId = readString(json.value(QStringLiteral("track_id")), u"track_id").value_or(QString());
    event.chapterIndex = readExactInt(json.value(QStringLiteral("chapter_index")), u"chapter_index").value_or(0);
    event.listenedMs = readExactInt(json.value(QStringLiteral("listened_ms")), u"listened_ms").value_or(0);
    const std::optional<QString> playedAt = readString(json.value(QStringLiteral("played_at")), u"played_at");
    // A time that does not parse is no error either: the event is kept with a default Instant.
    event.playedAt = playedAt ? parseIsoInstant(*playedAt).value_or(Instant{}) : Instant{};
    return event;
}

OrderedJsonObject audiobookProgressBody(const QString& trackId, qint64 positionMs, qint64 durationMs)
{
    return OrderedJsonObject{
        {QStringLiteral("current_track_id"), trackId},
        {QStringLiteral("position_ms"), positionMs},
        {QStringLiteral("duration_ms"), durationMs},
        {QStringLiteral("is_finished"), false},
    };
}

QString AudiobookApiPaths::book(const QString& bookId)
{
    return kBooks + QLatin1Char('/') + apiPathSegment(bookId);
}

QString AudiobookApiPaths::progress(const QString& bookId)
{
    // One path for both directions: progress() reads it with GET and saveProgress() writes it with
    // PUT.
    return bookPath(bookId, QStringLiteral("/progress"));
}

const QString AudiobookApiPaths::listeningEvents = QStringLiteral("/api/v1/audiobook/listening/events");

// For answers that are meaningless without an object. A null or undefined body fails here, before
// a record full of defaults could be made from it.
QJsonObject audiobookMapBody(const QJsonValue& body)
{
    if (!body.isObject())
        throw TypeError(QStringLiteral("Expected a JSON object as the answer"));
    return body.toObject();
}

// The lenient counterpart of audiobookMapBody: a null answer means no entries. Once the body is an
// array, its elements are up to readObjectList.
QList<QJsonObject> audiobookListBody(const QJsonValue& body)
{
    if (!body.isArray())
        return {};
    return readObjectList(body);
}

// A null clock is replaced by Instant::now, so m_clock can be called without a check.
DioAudiobookApi::DioAudiobookApi(std::shared_ptr<HttpClient> client, Clock clock)
    : m_client(std::move(client))
    , m_clock(clock ? clock : &Instant::now)
{
}

QCoro::Task<AudiobookAvailability> DioAudiobookApi::status()
{
    auto sending = send(m_client, plainRequest("GET", QStringLiteral("/api/v1/audiobook/status")));
    const QJsonValue body = co_await sending;
    co_return AudiobookAvailability::fromJson(audiobookMapBody(body));
}

QCoro::Task<QList<AudiobookSummary>> DioAudiobookApi::books()
{
    // A library of thousands of books is megabytes of JSON: it is parsed and
    // read off the event loop, so the window keeps drawing meanwhile.
    HttpRequest request = plainRequest("GET", kBooks);
    // Has the client hand over the body undecoded, so that parsing can be moved off the event
    // loop.
    request.responseType = HttpResponseType::bytes;
    // Declared outside the try so that it outlives it. The handler always throws, so past the
    // block the response is set and can be read without a check.
    std::optional<HttpResponse> response;
    try {
        auto fetching = m_client->fetch(request);
        response = co_await fetching;
    } catch (const HttpException& error) {
        // Callers see the same kind of failure here as from the other methods, with the server's
        // message readable from a decoded body.
        throw withJsonBody(error);
    }
    const QByteArray body = response->bytes();
    const QString contentType = response->headers.value(QStringLiteral("Content-Type"));
    // Captures the body and content type by value. Both are implicitly shared, so this copies no
    // text, and the closure keeps the bytes alive on a pool thread for the direct reader, which
    // works with views into them.
    const auto read = [body, contentType] {
        // The usual answer straight into its records; any other the general way.
        if (contentType.contains(QLatin1String("json"), Qt::CaseInsensitive)) {
            // None means only that the direct reader declined, not that the answer is wrong. The
            // general decoder below then decides whether it can be read.
            if (std::optional<QList<AudiobookSummary>> books = readAudiobookBookListDirectly(body))
                return std::move(*books);
        }
        const HttpResponseData data = decodeResponseBody(body, contentType, HttpResponseType::json);
        const QJsonValue* json = std::get_if<QJsonValue>(&data);
        // Data that did not decode to a JSON value is passed on as undefined, which
        // audiobookMapBody rejects with a TypeError.
        const QJsonObject map = audiobookMapBody(json ? *json : QJsonValue(QJsonValue::Undefined));
        return readAudiobookRecords<AudiobookSummary>(map.value(QStringLiteral("books")), u"books");
    };
    // A body of 65535 bytes is read right here, one of 65536 goes to the pool.
    if (body.size() < kReadOnLoopBytes)
        co_return read();
    // The worker writes into a list it owns jointly with this coroutine, so its target stays valid
    // even if the coroutine is destroyed while the read is running. The list is touched here only
    // after the await.
    const auto books = std::make_shared<QList<AudiobookSummary>>();
    auto reading = runOffLoop([books, read] { *books = read(); });
    co_await reading;
    co_return std::move(*books);
}

QCoro::Task<AudiobookDetail> DioAudiobookApi::book(QString bookId)
{
    auto sending = send(m_client, plainRequest("GET", AudiobookApiPaths::book(bookId)));
    const QJsonValue body = co_await sending;
    co_return AudiobookDetail::fromJson(audiobookMapBody(body));
}

QCoro::Task<QList<AudiobookContinueItem>> DioAudiobookApi::continueListening()
{
    // Fetches directly instead of through send(), because the "Date" header is needed besides the
    // body.
    auto fetching = m_client->fetch(plainRequest("GET", kMyBooks + QStringLiteral("/continue")));
    const HttpResponse response = co_await fetching;
    QList<AudiobookContinueItem> items = recordsOf<AudiobookContinueItem>(audiobookListBody(response.json()));
    // One answer has one time, so it is read once and given to every item, or left as none for all
    // of them.
    const std::optional<QDateTime> answered = answerTime(response);
    for (AudiobookContinueItem& item : items)
        item.progress.answeredAt = answered;
    co_return items;
}

QCoro::Task<std::optional<AudiobookProgress>> DioAudiobookApi::progress(QString bookId)
{
    auto fetching = m_client->fetch(plainRequest("GET", AudiobookApiPaths::progress(bookId)));
    const HttpResponse response = co_await fetching;
    // The whole response is handed on, not just its body, as the answer time comes from the
    // headers.
    co_return audiobookProgressAnswer(response);
}

std::optional<AudiobookProgress> audiobookProgressAnswer(const HttpResponse& response)
{
    const QJsonValue body = response.json();
    if (!body.isObject())
        return std::nullopt;
    // fromJson sees the body alone; answeredAt is set afterwards, so the header decides its value
    // whatever the body held.
    AudiobookProgress progress = AudiobookProgress::fromJson(body.toObject());
    progress.answeredAt = answerTime(response);
    return progress;
}

// The answer's body is not looked at. Success is the task ending normally, and a failure leaves
// the co_await as an exception.
QCoro::Task<void> DioAudiobookApi::saveProgress(QString bookId, QString trackId, qint64 positionMs, qint64 durationMs)
{
    auto sending = send(m_client, jsonRequest("PUT", AudiobookApiPaths::progress(bookId),
                                              audiobookProgressBody(trackId, positionMs, durationMs)));
    co_await sending;
}

QCoro::Task<std::optional<BookPlaybackRules>> DioAudiobookApi::playbackRules(QString bookId)
{
    QJsonValue body;
    try {
        auto sending = send(m_client, plainRequest("GET", bookPath(bookId, QStringLiteral("/rules"))));
        body = co_await sending;
    } catch (const HttpException& error) {
        // Only a 404 counts as an answer here; other statuses and failures without a status are
        // rethrown unchanged.
        if (!hasStatus(error, {404}))
            throw;
        co_return std::nullopt; // a book without stored rules
    }
    // A successful answer without an object, such as null, also means no rules.
    // updatePlaybackRules is stricter and demands an object, because rules have just been stored.
    if (!body.isObject())
        co_return std::nullopt;
    co_return BookPlaybackRules::fromJson(body.toObject());
}

QCoro::Task<BookPlaybackRules> DioAudiobookApi::updatePlaybackRules(QString bookId, qint64 introSkipMs,
                                                                    bool keepFirstIntro, qint64 outroSkipMs)
{
    // All three values are sent each time, so a caller changing one must pass the others as they
    // are. Mind the parameter order: keepFirstIntro stands between the two durations.
    const OrderedJsonObject rules{{QStringLiteral("intro_skip_ms"), introSkipMs},
                                  {QStringLiteral("outro_skip_ms"), outroSkipMs},
                                  {QStringLiteral("keep_first_intro"), keepFirstIntro}};
    auto sending = send(m_client, jsonRequest("PUT", bookPath(bookId, QStringLiteral("/rules")), rules));
    const QJsonValue body = co_await sending;
    co_return BookPlaybackRules::fromJson(audiobookMapBody(body));
}

QCoro::Task<QList<AudiobookBookmark>> DioAudiobookApi::bookmarks(QString bookId)
{
    auto sending = send(m_client, plainRequest("GET", bookPath(bookId, QStringLiteral("/bookmarks"))));
    const QJsonValue body = co_await sending;
    co_return recordsOf<AudiobookBookmark>(audiobookListBody(body));
}

QCoro::Task<AudiobookBookmark> DioAudiobookApi::createBookmark(QString bookId, QString trackId, qint64 positionMs)
{
    // The note is always sent as an empty text. The bookmark returned is built from the server's
    // answer, not from these arguments.
    const OrderedJsonObject mark{{QStringLiteral("track_id"), trackId},
                                 {QStringLiteral("position_ms"), positionMs},
                                 {QStringLiteral("note"), QString()}};
    auto sending = send(m_client, jsonRequest("POST", bookPath(bookId, QStringLiteral("/bookmarks")), mark));
    const QJsonValue body = co_await sending;
    co_return AudiobookBookmark::fromJson(audiobookMapBody(body));
}

QCoro::Task<void> DioAudiobookApi::deleteBookmark(QString bookId, QString bookmarkId)
{
    // bookPath takes its tail as it stands, so the bookmark id is encoded separately: a slash
    // inside it must not start a new segment.
    const QString path = bookPath(bookId, QStringLiteral("/bookmarks/")) + apiPathSegment(bookmarkId);
    auto sending = send(m_client, plainRequest("DELETE", path));
    co_await sending;
}

QCoro::Task<QList<AudiobookUserBookmark>> DioAudiobookApi::userBookmarks()
{
    QJsonValue body;
    try {
        auto sending = send(m_client, plainRequest("GET", QStringLiteral("/api/v1/me/audiobook/bookmarks")));
        body = co_await sending;
    } catch (const HttpException& error) {
        // 405 counts too, since a server may know the path but not this method on it. Other
        // failures are rethrown.
        if (!hasStatus(error, {404, 405}))
            throw;
        co_return QList<AudiobookUserBookmark>{}; // a server without the endpoint
    }
    co_return recordsOf<AudiobookUserBookmark>(audiobookListBody(body));
}

// Not a coroutine itself: it makes the event at once and returns the task of sendListeningEvent.
QCoro::Task<void> DioAudiobookApi::recordListening(QString bookId, qint64 chapterIndex, qint64 listenedMs,
                                                   QString trackId)
{
    return sendListeningEvent(AudiobookListeningEvent::make(bookId, chapterIndex, listenedMs, trackId, m_clock()));
}

QCoro::Task<void> DioAudiobookApi::sendListeningEvent(AudiobookListeningEvent event)
{
    // The endpoint takes a list under "events", so a single event is wrapped in an array of one.
    OrderedJsonArray events;
    events.append(event.toJson());
    const OrderedJsonObject body{{QStringLiteral("events"), events}};
    auto sending = send(m_client, jsonRequest("POST", AudiobookApiPaths::listeningEvents, body));
    co_await sending;
}

QCoro::Task<AudiobookReport> DioAudiobookApi::report(int year)
{
    HttpRequest request = plainRequest("GET", QStringLiteral("/api/v1/audiobook/report"));
    request.query.append({QStringLiteral("year"), QString::number(year)});
    auto sending = send(m_client, std::move(request));
    const QJsonValue body = co_await sending;
    co_return AudiobookReport::fromJson(audiobookMapBody(body));
}

QCoro::Task<QList<AudiobookProvider>> DioAudiobookApi::providers()
{
    auto sending = send(m_client, plainRequest("GET", kProviders));
    const QJsonValue body = co_await sending;
    // The list sits under "providers" in an object, so a bare array is rejected with a TypeError,
    // unlike in bookmarks().
    co_return readAudiobookRecords<AudiobookProvider>(audiobookMapBody(body).value(QStringLiteral("providers")),
                                                      u"providers");
}

QCoro::Task<QList<AudiobookSearchMatch>> DioAudiobookApi::searchProvider(QString providerId, QString author,
                                                                         QString query)
{
    HttpRequest request =
        plainRequest("GET", kProviders + QLatin1Char('/') + apiPathSegment(providerId) + QStringLiteral("/search"));
    request.query.append({QStringLiteral("query"), query});
    // A blank author is left out altogether, so the search goes by the query alone.
    if (!isBlank(author))
        request.query.append({QStringLiteral("author"), author});
    auto sending = send(m_client, std::move(request));
    const QJsonValue body = co_await sending;
    QList<AudiobookSearchMatch> matches =
        readAudiobookRecords<AudiobookSearchMatch>(audiobookMapBody(body).value(QStringLiteral("matches")), u"matches");
    // Stable, so matches of equal confidence keep the server's order: 0.5, 0.9 (a), 0.9 (b) become
    // a, b, 0.5.
    std::stable_sort(matches.begin(), matches.end(), [](const AudiobookSearchMatch& a, const AudiobookSearchMatch& b) {
        return a.confidence > b.confidence;
    });
    co_return matches;
}

// Sends no body and returns the answer object unread, leaving its members to the caller.
QCoro::Task<QJsonObject> DioAudiobookApi::testProvider(QString providerId)
{
    auto sending = send(m_client, plainRequest("POST", kProviders + QLatin1Char('/') + apiPathSegment(providerId)
                                                           + QStringLiteral("/test")));
    const QJsonValue body = co_await sending;
    co_return audiobookMapBody(body);
}

QCoro::Task<Audiobook> DioAudiobookApi::applyScrape(QString bookId, AudiobookSearchMatch match)
{
    const QString path =
        QStringLiteral("/api/v1/admin/books/") + apiPathSegment(bookId) + QStringLiteral("/metadata/scrape");
    auto sending = send(m_client, jsonRequest("POST", path, match.toJson()));
    const QJsonValue body = co_await sending;
    const QJsonObject answer = audiobookMapBody(body);
    const QJsonValue book = answer.value(QStringLiteral("book"));
    // Takes two forms of answer: the book under "book", or the book itself as the whole answer. A
    // missing and a null "book" both mean the second form.
    co_return Audiobook::fromJson(book.isNull() || book.isUndefined() ? answer : readNestedObject(book, u"book"));
}

const Provider<std::shared_ptr<AudiobookApi>> audiobookApiProvider(
    QStringLiteral("audiobookApiProvider"), [](Ref& ref) -> std::shared_ptr<AudiobookApi> {
        return std::make_shared<DioAudiobookApi>(ref.watch(dioProvider));
    });

} // namespace velorune
