/*
 * Speaks to the server's audiobook download endpoints and turns their JSON answers into plain
 * records. A call builds a request under one base path, passes it to the shared sending helper
 * and, where it expects data, reads the answer through the records' fromJson. Reading is all or
 * nothing: one field of the wrong type throws out of the whole call, so no partial list is
 * returned. A search result and its chapters carry the ids and plug-in data that the later
 * chapters and enqueue calls send back.
 */
#include "features/audiobooks/data/audiobook_download_api.h"

#include "core/network/api_path_segment.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"

namespace velorune {

namespace {

const QString kBase = QStringLiteral("/api/v1/audiobooks/download");

// A missing or null text becomes an empty string, so the records can't tell the two apart; a value
// of another type throws.
QString text(const QJsonObject& json, JsonKeys keys)
{
    return readString(json, keys).value_or(QString());
}

// Missing and null both read as 0, so a 0 in a record may also mean that the server did not say.
qint64 integer(const QJsonObject& json, JsonKeys keys)
{
    return readStrictInt(json, keys).value_or(0);
}

QJsonObject payloadOf(const QJsonObject& json)
{
    return readNestedObject(json.value(QStringLiteral("payload")), u"payload");
}

// The result has no order and has lost the JSON types, so it serves for lookup and display only;
// what goes back to the server is the payload object itself.
QHash<QString, QString> textsOf(const QJsonObject& payload)
{
    QHash<QString, QString> texts;
    for (auto it = payload.begin(); it != payload.end(); ++it)
        texts.insert(it.key(), jsonValueText(it.value()));
    return texts;
}

// The list under `key` of a body that must be an object.
template<class Record>
QList<Record> listUnder(const QJsonValue& body, const QString& key)
{
    if (!body.isObject())
        throw TypeError(QStringLiteral("Expected a JSON object as the answer"));
    QList<Record> records;
    // A record that throws ends the loop and the call, and the records read before it are dropped
    // with the list.
    for (const QJsonObject& element : readObjectList(body.toObject().value(key), key))
        records.append(Record::fromJson(element));
    return records;
}

// Takes the client by value, so the coroutine's own frame keeps it alive until the answer is
// there, even if the API object that started the call is gone. The body is read as JSON for each
// call, also for those that drop the value.
QCoro::Task<QJsonValue> send(std::shared_ptr<HttpClient> client, HttpRequest request)
{
    auto fetching = client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    co_return response.json();
}

HttpRequest request(const QByteArray& method, const QString& path)
{
    HttpRequest built;
    built.method = method;
    built.path = path;
    return built;
}

} // namespace

AudiobookDownloadProvider AudiobookDownloadProvider::fromJson(const QJsonObject& json)
{
    // The value is not kept; the read is here for its type check, so an adapter that is not text
    // fails the call like any other field.
    readString(json, {"adapter"});
    return AudiobookDownloadProvider{text(json, {"id"}), text(json, {"display_name", "name", "kind"})};
}

QHash<QString, QString> AudiobookDownloadBook::payloadTexts() const
{
    return textsOf(payload);
}

AudiobookDownloadBook AudiobookDownloadBook::fromJson(const QJsonObject& json)
{
    // Read only for its type check, as the record has no field for it.
    readString(json, {"description"});
    AudiobookDownloadBook book;
    book.id = text(json, {"id"});
    book.title = text(json, {"title"});
    book.author = text(json, {"author"});
    book.narrator = text(json, {"narrator"});
    book.coverUrl = text(json, {"cover_url"});
    book.chapterCount = integer(json, {"chapter_count"});
    book.source = text(json, {"source"});
    book.payload = payloadOf(json);
    return book;
}

QHash<QString, QString> AudiobookDownloadChapter::payloadTexts() const
{
    return textsOf(payload);
}

AudiobookDownloadChapter AudiobookDownloadChapter::fromJson(const QJsonObject& json)
{
    AudiobookDownloadChapter chapter;
    chapter.id = text(json, {"id"});
    chapter.chapterIndex = integer(json, {"chapter_index"});
    chapter.title = text(json, {"title"});
    chapter.durationSeconds = integer(json, {"duration_seconds"});
    chapter.qualities = readTextList(json.value(QStringLiteral("qualities")), u"qualities");
    chapter.payload = payloadOf(json);
    return chapter;
}

bool AudiobookDownloadJob::isRunning() const
{
    // The comparison is exact, so an empty status or one not listed here counts as no longer
    // running.
    return status == u"queued" || status == u"resolving" || status == u"downloading" || status == u"indexing";
}

AudiobookDownloadJob AudiobookDownloadJob::fromJson(const QJsonObject& json)
{
    const QJsonObject track = readNestedObject(json.value(QStringLiteral("track")), u"track");
    AudiobookDownloadJob job;
    job.id = text(json, {"id"});
    job.status = text(json, {"status"});
    // Both titles are read before one is chosen, so a wrong type in either fails the call even
    // when the other would do.
    const std::optional<QString> trackTitle = readString(track, {"title"});
    const std::optional<QString> ownTitle = readString(json, {"title"});
    // The choice turns on whether a track title was read, not on whether it has any characters: an
    // empty one that was read still wins over the job's own.
    job.title = trackTitle ? *trackTitle : ownTitle.value_or(QString());
    job.progressBytes = integer(json, {"progress_bytes"});
    job.totalBytes = integer(json, {"total_bytes"});
    job.errorMessage = text(json, {"error_message"});
    return job;
}

AudiobookDownloadApi::AudiobookDownloadApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

// The member client is copied into the sending coroutine before the first wait and this object is
// not used after it. The other calls keep to the same rule.
QCoro::Task<QList<AudiobookDownloadProvider>> AudiobookDownloadApi::providers()
{
    auto sending = send(m_client, request("GET", kBase + QStringLiteral("/providers")));
    const QJsonValue body = co_await sending;
    co_return listUnder<AudiobookDownloadProvider>(body, QStringLiteral("providers"));
}

QCoro::Task<QList<AudiobookDownloadBook>> AudiobookDownloadApi::search(QString query, std::optional<QString> providerId)
{
    HttpRequest searching = request("GET", kBase + QStringLiteral("/search"));
    searching.query.append({QStringLiteral("q"), query});
    // An empty provider id is treated like none: the parameter is left out rather than sent
    // without a value.
    if (providerId && !providerId->isEmpty())
        searching.query.append({QStringLiteral("provider"), *providerId});
    searching.query.append({QStringLiteral("page"), QStringLiteral("1")});
    searching.query.append({QStringLiteral("page_size"), QStringLiteral("20")});
    auto sending = send(m_client, std::move(searching));
    const QJsonValue body = co_await sending;
    co_return listUnder<AudiobookDownloadBook>(body, QStringLiteral("books"));
}

QCoro::Task<QList<AudiobookDownloadChapter>> AudiobookDownloadApi::chapters(QString bookId, QString providerId,
                                                                            QString source)
{
    // The book id becomes part of the path and so goes through apiPathSegment; the provider and
    // source are query entries and are added as they are.
    HttpRequest listing =
        request("GET", kBase + QStringLiteral("/books/") + apiPathSegment(bookId) + QStringLiteral("/chapters"));
    if (!providerId.isEmpty())
        listing.query.append({QStringLiteral("provider"), providerId});
    if (!source.isEmpty())
        listing.query.append({QStringLiteral("source"), source});
    auto sending = send(m_client, std::move(listing));
    const QJsonValue body = co_await sending;
    co_return listUnder<AudiobookDownloadChapter>(body, QStringLiteral("chapters"));
}

// The book and chapters are taken by value because the coroutine still needs the chapter count
// after the answer has come, when the caller's own list may be gone.
QCoro::Task<qint64> AudiobookDownloadApi::enqueue(AudiobookDownloadBook book, QList<AudiobookDownloadChapter> chapters,
                                                  QString providerId, QString quality)
{
    OrderedJsonArray chosen;
    for (const AudiobookDownloadChapter& chapter : std::as_const(chapters)) {
        // The one chosen quality is repeated in every chapter, and the payload goes in as a JSON
        // object, so its numbers and nulls keep their types.
        chosen.append(OrderedJsonObject{{QStringLiteral("id"), chapter.id},
                                        {QStringLiteral("chapter_index"), chapter.chapterIndex},
                                        {QStringLiteral("title"), chapter.title},
                                        {QStringLiteral("quality"), quality},
                                        {QStringLiteral("payload"), chapter.payload}});
    }
    // The narrator stands in for an empty author: author "" with narrator "Ann" sends "Ann" as the
    // author.
    const OrderedJsonObject body{
        {QStringLiteral("provider_id"), providerId},
        {QStringLiteral("book_id"), book.id},
        {QStringLiteral("book_title"), book.title},
        {QStringLiteral("author"), book.author.isEmpty() ? book.narrator : book.author},
        {QStringLiteral("cover_url"), book.coverUrl},
        {QStringLiteral("chapters"), chosen},
    };
    HttpRequest queuing = request("POST", kBase + QStringLiteral("/jobs"));
    queuing.body = HttpRawBody{body.toCompactJson(), QByteArrayLiteral("application/json")};
    auto sending = send(m_client, std::move(queuing));
    const QJsonValue answer = co_await sending;
    // The server has already answered by now, so this error does not mean that nothing was queued.
    if (!answer.isObject())
        throw TypeError(QStringLiteral("Expected a JSON object as the answer"));
    // With three chapters sent, {"enqueued": 2} gives 2 and {"enqueued": 0} gives 0; only an
    // answer without the number gives 3.
    co_return readStrictInt(answer.toObject(), {"enqueued"}).value_or(chapters.size());
}

QCoro::Task<QList<AudiobookDownloadJob>> AudiobookDownloadApi::jobs()
{
    auto sending = send(m_client, request("GET", kBase + QStringLiteral("/jobs")));
    const QJsonValue body = co_await sending;
    co_return listUnder<AudiobookDownloadJob>(body, QStringLiteral("jobs"));
}

// Asks the server to stop the job under its own cancel path, while remove deletes the job itself.
// Both drop the answer's content, so the caller learns of a failure only through an exception.
QCoro::Task<void> AudiobookDownloadApi::cancel(QString jobId)
{
    auto sending =
        send(m_client, request("POST", kBase + QStringLiteral("/jobs/") + apiPathSegment(jobId) + QStringLiteral("/cancel")));
    co_await sending;
}

QCoro::Task<void> AudiobookDownloadApi::remove(QString jobId)
{
    auto sending = send(m_client, request("DELETE", kBase + QStringLiteral("/jobs/") + apiPathSegment(jobId)));
    co_await sending;
}

const Provider<std::shared_ptr<AudiobookDownloadApi>> audiobookDownloadApiProvider(
    QStringLiteral("audiobookDownloadApiProvider"), [](Ref& ref) {
        // The client of an API object is fixed when it is made, so code that holds on to an old
        // object keeps using the old client after a rebuild.
        return std::make_shared<AudiobookDownloadApi>(ref.watch(dioProvider));
    });

} // namespace velorune
