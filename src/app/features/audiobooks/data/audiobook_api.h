#pragma once

// The application's access to the server's audiobook endpoints. Failures
// pass on as the HTTP client gives them (HttpException, with the answer when
// there was one), or as TypeError when an answer does not read; the only
// statuses turned into results are a 404 of the rules (none) and a 404 or
// 405 of the user's bookmarks (an empty list).

#include "core/state/provider.h"
#include "core/util/iso_date_time.h"
#include "features/audiobooks/domain/audiobook_records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

struct HttpResponse;

class HttpClient;
class OrderedJsonObject;

struct AudiobookAvailability {
    bool enabled = false;
    bool available = false;
    bool seekStream = false;

    // Each flag true only for the JSON value true.
    static AudiobookAvailability fromJson(const QJsonObject& json);
};

// One listening event, its id and time fixed when it is made, so that it is
// sent again unchanged after a lost answer.
struct AudiobookListeningEvent {
    QString eventId;
    QString bookId;
    QString trackId;
    qint64 chapterIndex = 0;
    qint64 listenedMs = 0;
    Instant playedAt;

    // "event_id" is the book id, "_", the track id, "_" and `now` in
    // microseconds since the epoch; "played_at" is `now`.
    static AudiobookListeningEvent make(const QString& bookId, qint64 chapterIndex, qint64 listenedMs,
                                        const QString& trackId, Instant now);
    // "event_id", "book_id", "track_id", "chapter_index", "listened_ms",
    // "played_at", in this order.
    OrderedJsonObject toJson() const;
    // The stored form back; TypeError for a member of another type.
    static AudiobookListeningEvent fromJson(const QJsonObject& json);
};

// The body of a progress report: "current_track_id", "position_ms",
// "duration_ms", "is_finished" (always false).
OrderedJsonObject audiobookProgressBody(const QString& trackId, qint64 positionMs, qint64 durationMs);

// An HTTP date (RFC 9110): IMF-fixdate, or the obsolete RFC 850 and asctime
// forms a recipient must still read, as UTC; none for anything else. An RFC
// 850 year more than 50 years after `currentYear` is a century earlier.
std::optional<QDateTime> readHttpDate(QStringView value, int currentYear);

// A progress answer: none when the body is not an object; its answeredAt
// from the answer's "Date" header.
std::optional<AudiobookProgress> audiobookProgressAnswer(const HttpResponse& response);

// The request paths, with ids as single encoded path segments.
struct AudiobookApiPaths {
    static QString book(const QString& bookId);
    static QString progress(const QString& bookId);
    static const QString listeningEvents;
};

class AudiobookApi {
public:
    virtual ~AudiobookApi() = default;

    virtual QCoro::Task<AudiobookAvailability> status() = 0;
    virtual QCoro::Task<QList<AudiobookSummary>> books() = 0;
    virtual QCoro::Task<AudiobookDetail> book(QString bookId) = 0;
    virtual QCoro::Task<QList<AudiobookContinueItem>> continueListening() = 0;
    virtual QCoro::Task<std::optional<AudiobookProgress>> progress(QString bookId) = 0;
    virtual QCoro::Task<void> saveProgress(QString bookId, QString trackId, qint64 positionMs, qint64 durationMs) = 0;
    virtual QCoro::Task<std::optional<BookPlaybackRules>> playbackRules(QString bookId) = 0;
    virtual QCoro::Task<BookPlaybackRules> updatePlaybackRules(QString bookId, qint64 introSkipMs, bool keepFirstIntro,
                                                               qint64 outroSkipMs) = 0;
    virtual QCoro::Task<QList<AudiobookBookmark>> bookmarks(QString bookId) = 0;
    virtual QCoro::Task<AudiobookBookmark> createBookmark(QString bookId, QString trackId, qint64 positionMs) = 0;
    virtual QCoro::Task<void> deleteBookmark(QString bookId, QString bookmarkId) = 0;
    virtual QCoro::Task<QList<AudiobookUserBookmark>> userBookmarks() = 0;
    // One event made now (the clock read once for its id and time).
    virtual QCoro::Task<void> recordListening(QString bookId, qint64 chapterIndex, qint64 listenedMs,
                                              QString trackId) = 0;
    // An event made earlier, sent as it is.
    virtual QCoro::Task<void> sendListeningEvent(AudiobookListeningEvent event) = 0;
    virtual QCoro::Task<AudiobookReport> report(int year) = 0;
    virtual QCoro::Task<QList<AudiobookProvider>> providers() = 0;
    // Ordered by confidence, highest first.
    virtual QCoro::Task<QList<AudiobookSearchMatch>> searchProvider(QString providerId, QString author,
                                                                    QString query) = 0;
    virtual QCoro::Task<QJsonObject> testProvider(QString providerId) = 0;
    virtual QCoro::Task<Audiobook> applyScrape(QString bookId, AudiobookSearchMatch match) = 0;
};

class DioAudiobookApi final : public AudiobookApi {
public:
    using Clock = Instant (*)();

    explicit DioAudiobookApi(std::shared_ptr<HttpClient> client, Clock clock = &Instant::now);

    QCoro::Task<AudiobookAvailability> status() override;
    QCoro::Task<QList<AudiobookSummary>> books() override;
    QCoro::Task<AudiobookDetail> book(QString bookId) override;
    QCoro::Task<QList<AudiobookContinueItem>> continueListening() override;
    QCoro::Task<std::optional<AudiobookProgress>> progress(QString bookId) override;
    QCoro::Task<void> saveProgress(QString bookId, QString trackId, qint64 positionMs, qint64 durationMs) override;
    QCoro::Task<std::optional<BookPlaybackRules>> playbackRules(QString bookId) override;
    QCoro::Task<BookPlaybackRules> updatePlaybackRules(QString bookId, qint64 introSkipMs, bool keepFirstIntro,
                                                       qint64 outroSkipMs) override;
    QCoro::Task<QList<AudiobookBookmark>> bookmarks(QString bookId) override;
    QCoro::Task<AudiobookBookmark> createBookmark(QString bookId, QString trackId, qint64 positionMs) override;
    QCoro::Task<void> deleteBookmark(QString bookId, QString bookmarkId) override;
    QCoro::Task<QList<AudiobookUserBookmark>> userBookmarks() override;
    QCoro::Task<void> recordListening(QString bookId, qint64 chapterIndex, qint64 listenedMs,
                                      QString trackId) override;
    QCoro::Task<void> sendListeningEvent(AudiobookListeningEvent event) override;
    QCoro::Task<AudiobookReport> report(int year) override;
    QCoro::Task<QList<AudiobookProvider>> providers() override;
    QCoro::Task<QList<AudiobookSearchMatch>> searchProvider(QString providerId, QString author,
                                                            QString query) override;
    QCoro::Task<QJsonObject> testProvider(QString providerId) override;
    QCoro::Task<Audiobook> applyScrape(QString bookId, AudiobookSearchMatch match) override;

private:
    std::shared_ptr<HttpClient> m_client;
    Clock m_clock;
};

// A map body: the answer must be a JSON object (TypeError otherwise).
QJsonObject audiobookMapBody(const QJsonValue& body);
// A list body: the objects of a JSON array; any other answer is empty.
QList<QJsonObject> audiobookListBody(const QJsonValue& body);

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<AudiobookApi>> audiobookApiProvider;

} // namespace velorune
