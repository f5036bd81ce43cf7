// The server's audiobook answers as the audiobook and download clients read
// them: a book with its chapters, lists of books, continue-listening
// entries, bookmarks, rules, reports, scrape plug-ins and candidates, and the
// download plug-ins, books, chapters and jobs. A reader returns a record or
// throws one of the app's own errors; the chapter arithmetic stays within
// the chapters; a scrape candidate written out reads back the same. An input
// whose first line starts "Date: " is a progress answer with that header:
// its time, when one reads, is a valid UTC time that the header's own form
// gives again.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/data/audiobook_download_api.h"
#include "core/network/http/http_response.h"

#include <QJsonDocument>

using namespace velorune;

namespace {

template<class F>
void tolerate(F&& read)
{
    try {
        read();
    } catch (const AppException&) {
    }
}

void checkDetail(const QJsonObject& body)
{
    const AudiobookDetail detail = AudiobookDetail::fromJson(body);
    for (qsizetype i = -1; i <= detail.chapters.size(); ++i)
        FUZZ_CHECK(detail.chapterDurationMsAt(i) >= 0, QStringLiteral("a chapter of negative length"));
    for (const AudiobookChapter& chapter : detail.chapters) {
        const std::optional<qsizetype> found = detail.chapterAtTrackPosition(chapter.trackId, chapter.startMs);
        FUZZ_CHECK(found && detail.chapters.at(*found).trackId == chapter.trackId,
                   QStringLiteral("a position found a chapter of another track"));
    }
}

void checkMatch(const QJsonObject& body)
{
    const AudiobookSearchMatch match = AudiobookSearchMatch::fromJson(body);
    const QByteArray written = match.toJson().toCompactJson();
    const AudiobookSearchMatch again = AudiobookSearchMatch::fromJson(QJsonDocument::fromJson(written).object());
    FUZZ_CHECK(again.toJson().toCompactJson() == written, QStringLiteral("a candidate reads back otherwise"));
}

template<class Record>
void readList(const QJsonValue& body)
{
    for (const QJsonObject& element : audiobookListBody(body))
        (void)Record::fromJson(element);
}

void checkAnswers(const QJsonValue& body)
{
    tolerate([&] { checkDetail(audiobookMapBody(body)); });
    tolerate([&] { (void)AudiobookAvailability::fromJson(audiobookMapBody(body)); });
    tolerate([&] {
        (void)readAudiobookRecords<AudiobookSummary>(audiobookMapBody(body).value(QStringLiteral("books")), u"books");
    });
    tolerate([&] { readList<AudiobookContinueItem>(body); });
    tolerate([&] { readList<AudiobookBookmark>(body); });
    tolerate([&] { readList<AudiobookUserBookmark>(body); });
    tolerate([&] { (void)BookPlaybackRules::fromJson(audiobookMapBody(body)); });
    tolerate([&] { (void)AudiobookReport::fromJson(audiobookMapBody(body)); });
    tolerate([&] { (void)AudiobookProvider::fromJson(audiobookMapBody(body)); });
    tolerate([&] { checkMatch(audiobookMapBody(body)); });
    tolerate([&] { (void)AudiobookDownloadProvider::fromJson(audiobookMapBody(body)); });
    tolerate([&] { (void)AudiobookDownloadBook::fromJson(audiobookMapBody(body)).payloadTexts(); });
    tolerate([&] { (void)AudiobookDownloadChapter::fromJson(audiobookMapBody(body)); });
    tolerate([&] { (void)AudiobookDownloadJob::fromJson(audiobookMapBody(body)).isRunning(); });
}

void checkDated(const QByteArray& input)
{
    const qsizetype end = input.indexOf('\n');
    const QByteArray line = input.mid(6, end < 0 ? -1 : end - 6);
    const std::optional<QJsonValue> body = fuzz::serverJson(end < 0 ? QByteArray() : input.mid(end + 1));
    HttpResponse response;
    response.status = 200;
    response.headers.set(QStringLiteral("Date"), QString::fromLatin1(line));
    response.data = body.value_or(QJsonValue(QJsonObject{}));
    std::optional<AudiobookProgress> progress;
    tolerate([&] { progress = audiobookProgressAnswer(response); });
    if (!progress || !progress->answeredAt)
        return;
    const QDateTime at = *progress->answeredAt;
    FUZZ_CHECK(at.isValid() && at.offsetFromUtc() == 0, QStringLiteral("an answer time that is no UTC time"));
    const std::optional<QDateTime> again = readHttpDate(QString::fromLatin1(line), 2026);
    FUZZ_CHECK(again && again->time() == at.time() && again->date().day() == at.date().day(),
               QStringLiteral("a date that reads otherwise a second time"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (input.startsWith("Date: ")) {
        fuzz::ensureApplication();
        checkDated(input);
        return 0;
    }
    if (const auto body = fuzz::serverJsonInput(data, size))
        checkAnswers(*body);
    return 0;
}
