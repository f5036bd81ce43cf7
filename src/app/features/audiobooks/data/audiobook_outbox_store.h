#pragma once

// What the audiobook player still has to tell the server, stored on the
// device per account before it is sent: progress reports (one per book, a
// newer position replacing an unsent older one) and listening events (each
// sent again unchanged until the server has it).

#include "core/async/serial_queue.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/playback/domain/listening_event.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class OrderedJsonObject;
class SharedPreferences;

struct AudiobookOutboxEntry {
    enum class Kind { progress, listening };

    Kind kind = Kind::progress;
    // Unique in the outbox: a listening event's own id, a random one for
    // a progress report.
    QString id;
    // A progress report.
    QString bookId;
    QString trackId;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    // When the report was made (UTC, this device's clock); none in entries
    // stored before reports carried it.
    std::optional<Instant> madeAt;
    // When it first left for the server (this device's clock); none while
    // it was never sent (stored as null). An entry stored without it may have
    // left: it reads as sent when it was made.
    std::optional<Instant> sentAt;
    // A report of this device that a newer one of its book replaced here
    // after it was sent: it may still reach the server.
    struct EarlierReport {
        // Its entry's; empty in entries stored before reports carried it.
        QString id;
        AudiobookPlace place;
        // None in entries stored before reports carried it, which kept
        // every place they replaced, sent or not.
        std::optional<Instant> sentAt;
    };
    // Oldest first, so that one of them that reaches the server late does
    // not outrank this report. A report never sent cannot reach the server
    // and is not kept; once the server takes one of them, those it answered
    // before leave. What stays grows only by a request that left and got no
    // answer that it was taken, one at a time; at most kMaxEarlierReports,
    // the oldest leaving first.
    QList<EarlierReport> earlierReports;
    static constexpr int kMaxEarlierReports = 64;
    // Their places, as the server's place is weighed against them.
    QList<AudiobookPlace> earlierPlaces() const;
    // A listening event.
    AudiobookListeningEvent event;

    static AudiobookOutboxEntry progress(QString bookId, QString trackId, qint64 positionMs, qint64 durationMs,
                                         Instant madeAt);
    // madeAt as a date and time, for comparing with the server's.
    std::optional<QDateTime> madeAtTime() const;
    static AudiobookOutboxEntry listening(AudiobookListeningEvent event);

    OrderedJsonObject toJson() const;
    // TypeError for a member of another type; FormatError for an unknown
    // kind or a missing id.
    static AudiobookOutboxEntry fromJson(const QJsonObject& json);
};

// One JSON array text per account, under "audiobook_outbox.v1." and the
// account's hash (the music outbox's scope). Written only when it changed;
// changes run one at a time. At most kMaxEvents listening events are kept
// (the newest); an unreadable text is set aside, never written over.
class AudiobookOutboxStore : public std::enable_shared_from_this<AudiobookOutboxStore> {
public:
    static constexpr int kMaxEvents = 5000;
    static inline const QString keyPrefix = QStringLiteral("audiobook_outbox.v1.");

    // Made with make_shared: a change in progress keeps the store alive.
    AudiobookOutboxStore(std::shared_ptr<SharedPreferences> preferences, ListeningOutboxScope scope);

    const ListeningOutboxScope& scope() const { return m_scope; }

    // Oldest first.
    QCoro::Task<QList<AudiobookOutboxEntry>> entries();
    QCoro::Task<void> add(AudiobookOutboxEntry entry);
    QCoro::Task<void> remove(QString id);
    // The entry is about to be sent: marked sent (the first sending's time
    // is kept). Gives the entry as it was before, or none when it is no
    // longer here (a newer place took its slot).
    QCoro::Task<std::optional<AudiobookOutboxEntry>> markSending(QString id, Instant at);
    // The server answered the report `id`: it took it (`taken`) or refused
    // it for good. The entry leaves; the newer report of its book that
    // replaced it notes when the server took it (`answeredOnce`: its only
    // request got that answer), forgets the reports the server answered
    // before it, or forgets it when refused.
    QCoro::Task<void> settle(QString id, Instant at, bool taken, bool answeredOnce);
    // Ends once every change asked for so far is stored.
    QCoro::Task<void> settled();
    // This device's reports of the book whose entry has left the outbox and
    // that the server took or may still take: the server holding one of them
    // holds this device's own place, never a newer one. Kept per book (at
    // most kMaxReportedBooks, the least recently answered leaving first)
    // under "audiobook_reported.v1." and the account's hash; the next report
    // of the book starts with them as its earlier reports.
    QCoro::Task<QList<AudiobookPlace>> reportedPlaces(QString bookId);
    static constexpr int kMaxReportedBooks = 200;
    static inline const QString reportedKeyPrefix = QStringLiteral("audiobook_reported.v1.");

    // The entries of a stored text; none when it is not a JSON array.
    // Elements that do not read are left out.
    static std::optional<QList<AudiobookOutboxEntry>> decode(const QString& text);

    // The reports kept per book of a stored text, least recently answered
    // first; empty for a text that does not read (it only helps).
    struct ReportedBook {
        QString bookId;
        QList<AudiobookOutboxEntry::EarlierReport> reports;
    };
    static QList<ReportedBook> decodeReported(const QString& text);

private:
    QCoro::Task<QList<AudiobookOutboxEntry>> readAll();
    QCoro::Task<void> writeAll(const QList<AudiobookOutboxEntry>& entries);
    QList<ReportedBook> readReported() const;
    QCoro::Task<void> writeReported(const QList<ReportedBook>& books);

    std::shared_ptr<SharedPreferences> m_preferences;
    ListeningOutboxScope m_scope;
    AsyncSerialQueue m_changes;
};

} // namespace velorune
