/*
 * Keeps audiobook progress reports and listening events in the shared preferences until they have
 * been delivered, as one JSON list per scope. A second value holds, per book, the places reported
 * by entries that have since left, so that a place coming back from the server can be recognised
 * as this device's own. A progress entry is added, marked before its request goes out and settled
 * once the answer is known; a newer report of the same book may replace it at any point in
 * between. Each public operation runs as a change in one queue, so its reading, altering and
 * writing of the stored text is not mixed with another's.
 */
#include "features/audiobooks/data/audiobook_outbox_store.h"

#include "core/diagnostics/diag_log.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "features/playback/data/listening_outbox_store.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

namespace velorune {

namespace {

const QString kModule = QStringLiteral("audiobooks");

// The number is padded to 16 hex digits, so 255 gives "progress-00000000000000ff". The id has to
// be unique because it is how a late answer finds its report after a newer one has replaced the
// entry.
QString randomEntryId()
{
    return QStringLiteral("progress-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// A report that may have left, when is not known: not before it was made.
Instant sentAtSomeTime(const std::optional<Instant>& madeAt)
{
    // The epoch serves as the unknown time. What matters is that some time is set, because an
    // unset one means that the report was never sent.
    return madeAt.value_or(Instant::fromMicroseconds(0));
}

using EarlierReport = AudiobookOutboxEntry::EarlierReport;

// The lists run from oldest to newest, so the surplus is cut from the front: two reports over the
// limit drop the first two.
void keepBounded(QList<EarlierReport>& reports)
{
    if (reports.size() > AudiobookOutboxEntry::kMaxEarlierReports)
        reports.remove(0, reports.size() - AudiobookOutboxEntry::kMaxEarlierReports);
}

// The id and the two times are written only when they are there, and a missing one reads back as
// empty or none. That difference counts: settling treats a report without a sending time as an old
// one it may drop.
OrderedJsonArray earlierReportsJson(const QList<EarlierReport>& reports)
{
    OrderedJsonArray places;
    for (const EarlierReport& report : reports) {
        OrderedJsonObject place{{QStringLiteral("track_id"), report.place.trackId},
                                {QStringLiteral("position_ms"), report.place.positionMs}};
        if (!report.id.isEmpty())
            place.insert(QStringLiteral("id"), report.id);
        if (report.sentAt)
            place.insert(QStringLiteral("sent_at"), formatIsoInstant(*report.sentAt));
        if (report.place.answeredAt)
            place.insert(QStringLiteral("answered_at"), formatIsoInstant(Instant::fromDateTime(*report.place.answeredAt)));
        places.append(place);
    }
    return places;
}

// Only a help in weighing the server's place: what does not read is left
// out, a time that does not read as none.
QList<EarlierReport> readEarlierReports(const QJsonValue& value)
{
    const auto instantIn = [](const QJsonObject& place, const QString& key) -> std::optional<Instant> {
        const QJsonValue time = place.value(key);
        return time.isString() ? parseIsoInstant(time.toString()) : std::nullopt;
    };
    QList<EarlierReport> reports;
    // A value that is not an array gives no elements, and an element that is not an object reads
    // as an empty one, which the check for track and position then skips.
    for (const QJsonValue& element : value.toArray()) {
        const QJsonObject place = element.toObject();
        const QJsonValue track = place.value(QStringLiteral("track_id"));
        const QJsonValue position = place.value(QStringLiteral("position_ms"));
        if (!track.isString() || !position.isDouble())
            continue;
        EarlierReport report;
        report.id = place.value(QStringLiteral("id")).toString();
        report.place = AudiobookPlace{track.toString(), position.toInteger(), std::nullopt};
        report.sentAt = instantIn(place, QStringLiteral("sent_at"));
        if (const std::optional<Instant> answered = instantIn(place, QStringLiteral("answered_at")))
            report.place.answeredAt = answered->toDateTime();
        reports.append(report);
    }
    // The stored text may hold more than the limit, so the limit is applied on reading as well as
    // on adding.
    keepBounded(reports);
    return reports;
}

// What of a report and the earlier ones it carried may still be on the
// server once its entry leaves: taken, it is there and those answered before
// it are older; refused, it is not, unless an earlier request of it got no
// answer.
QList<EarlierReport> reportsAfterLeaving(const AudiobookOutboxEntry& entry, const Instant& at, bool taken,
                                         bool answeredOnce)
{
    // Works on a copy; the entry itself stays as it is until the caller removes it.
    QList<EarlierReport> reports = entry.earlierReports;
    // What stays was sent and got no answer, and so may still arrive after this report. With A
    // answered, B sent but unanswered and C without a sending time, only B is kept, and this
    // report is added after it.
    if (taken)
        reports.removeIf([](const EarlierReport& report) { return report.place.answeredAt || !report.sentAt; });
    // A refusal of its only request means that the server does not have it, so the earlier reports
    // stand as they were.
    if (!taken && answeredOnce)
        return reports;
    // The time of settling fills in for a missing sending time. Without any, the next report taken
    // would drop this one as if it came from an older build.
    EarlierReport self{entry.id, AudiobookPlace{entry.trackId, entry.positionMs, std::nullopt},
                       entry.sentAt.value_or(at)};
    // The answer time is set only if no other request of this report is open. One without it
    // outlives the next report that is taken, since a copy may still reach the server late.
    if (taken && answeredOnce)
        self.place.answeredAt = at.toDateTime();
    reports.append(self);
    keepBounded(reports);
    return reports;
}

} // namespace

// The sending time is left unset, which marks the report as never sent until markSending fills it
// in.
AudiobookOutboxEntry AudiobookOutboxEntry::progress(QString bookId, QString trackId, qint64 positionMs,
                                                    qint64 durationMs, Instant madeAt)
{
    AudiobookOutboxEntry entry;
    entry.kind = Kind::progress;
    entry.id = randomEntryId();
    entry.bookId = std::move(bookId);
    entry.trackId = std::move(trackId);
    entry.positionMs = positionMs;
    entry.durationMs = durationMs;
    entry.madeAt = madeAt;
    return entry;
}

// Keeps the order from oldest to newest and drops the ids and sending times.
QList<AudiobookPlace> AudiobookOutboxEntry::earlierPlaces() const
{
    QList<AudiobookPlace> places;
    places.reserve(earlierReports.size());
    for (const EarlierReport& report : earlierReports)
        places.append(report.place);
    return places;
}

// There is none for an entry stored without its time or with one that does not parse.
std::optional<QDateTime> AudiobookOutboxEntry::madeAtTime() const
{
    if (!madeAt)
        return std::nullopt;
    return madeAt->toDateTime();
}

// The entry takes over the event's own id, so adding the same event twice can be noticed in the
// store. The id and book are copied out before the event is moved from.
AudiobookOutboxEntry AudiobookOutboxEntry::listening(AudiobookListeningEvent event)
{
    AudiobookOutboxEntry entry;
    entry.kind = Kind::listening;
    entry.id = event.eventId;
    entry.bookId = event.bookId;
    entry.event = std::move(event);
    return entry;
}

OrderedJsonObject AudiobookOutboxEntry::toJson() const
{
    // The book is not written on its own, as it is read back from the event. Sending times and
    // earlier reports are kept for progress only.
    if (kind == Kind::listening) {
        return OrderedJsonObject{{QStringLiteral("kind"), QStringLiteral("listening")},
                                 {QStringLiteral("id"), id},
                                 {QStringLiteral("event"), event.toJson()}};
    }
    OrderedJsonObject json{{QStringLiteral("kind"), QStringLiteral("progress")},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("book_id"), bookId},
                           {QStringLiteral("track_id"), trackId},
                           {QStringLiteral("position_ms"), positionMs},
                           {QStringLiteral("duration_ms"), durationMs}};
    if (madeAt)
        json.insert(QStringLiteral("made_at"), formatIsoInstant(*madeAt));
    // Null says "never sent": a build that did not note sending wrote nothing.
    if (sentAt)
        json.insert(QStringLiteral("sent_at"), formatIsoInstant(*sentAt));
    else
        json.insert(QStringLiteral("sent_at"), nullptr);
    if (!earlierReports.isEmpty())
        json.insert(QStringLiteral("earlier_places"), earlierReportsJson(earlierReports));
    return json;
}

// Throws for an unknown kind and for an entry without id or book, and decode then leaves out that
// one entry. Missing positions and durations read as 0, while a missing or unreadable time does
// not fail the entry.
AudiobookOutboxEntry AudiobookOutboxEntry::fromJson(const QJsonObject& json)
{
    const QString kind = readString(json.value(QStringLiteral("kind")), u"kind").value_or(QString());
    AudiobookOutboxEntry entry;
    if (kind == u"listening") {
        entry = listening(AudiobookListeningEvent::fromJson(readNestedObject(json.value(QStringLiteral("event")), u"event")));
    } else if (kind == u"progress") {
        entry.kind = Kind::progress;
        entry.bookId = readString(json.value(QStringLiteral("book_id")), u"book_id").value_or(QString());
        entry.trackId = readString(json.value(QStringLiteral("track_id")), u"track_id").value_or(QString());
        entry.positionMs = readExactInt(json.value(QStringLiteral("position_ms")), u"position_ms").value_or(0);
        entry.durationMs = readExactInt(json.value(QStringLiteral("duration_ms")), u"duration_ms").value_or(0);
        if (const std::optional<QString> made = readString(json.value(QStringLiteral("made_at")), u"made_at"))
            entry.madeAt = parseIsoInstant(*made);
        // Only a null says the report never left; a build that did not note
        // sending wrote nothing, also while its request was on its way.
        const QJsonValue sent = json.value(QStringLiteral("sent_at"));
        // A missing key is undefined in Qt's JSON, not null, so it takes this branch too. A null
        // gives never sent, a readable time is used as it is, and a missing or unreadable one
        // becomes the time the report was made, or the epoch if that is unknown as well.
        if (!sent.isNull()) {
            const std::optional<QString> text = readString(sent, u"sent_at");
            entry.sentAt = text ? parseIsoInstant(*text) : std::nullopt;
            if (!entry.sentAt)
                entry.sentAt = sentAtSomeTime(entry.madeAt);
        }
        entry.earlierReports = readEarlierReports(json.value(QStringLiteral("earlier_places")));
    } else {
        throw FormatError(QStringLiteral("Unknown outbox entry kind"));
    }
    // For both kinds the stored id decides; for a listening entry it replaces the one just taken
    // from the event.
    entry.id = readString(json.value(QStringLiteral("id")), u"id").value_or(QString());
    if (entry.id.isEmpty() || entry.bookId.isEmpty())
        throw FormatError(QStringLiteral("An outbox entry without its id or book"));
    return entry;
}

AudiobookOutboxStore::AudiobookOutboxStore(std::shared_ptr<SharedPreferences> preferences, ListeningOutboxScope scope)
    : m_preferences(std::move(preferences))
    , m_scope(std::move(scope))
{
}

// Gives none only when the text as a whole can't be read, which readAll handles apart from an
// empty list. A single entry that fails is skipped, and as writes replace the whole list, the next
// one leaves it out of the store.
std::optional<QList<AudiobookOutboxEntry>> AudiobookOutboxStore::decode(const QString& text)
{
    const std::optional<QList<QJsonObject>> objects = outboxObjects(text);
    if (!objects)
        return std::nullopt;
    QList<AudiobookOutboxEntry> entries;
    for (const QJsonObject& object : *objects) {
        try {
            entries.append(AudiobookOutboxEntry::fromJson(object));
        } catch (const AppException&) {
            continue;
        }
    }
    return entries;
}

// Reads leniently, unlike the outbox itself: text that is not a JSON array gives no books, and
// nothing is set aside, as no undelivered report is lost with it.
QList<AudiobookOutboxStore::ReportedBook> AudiobookOutboxStore::decodeReported(const QString& text)
{
    QList<ReportedBook> books;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    for (const QJsonValue& element : document.array()) {
        const QJsonObject book = element.toObject();
        const QJsonValue id = book.value(QStringLiteral("book_id"));
        if (!id.isString() || id.toString().isEmpty())
            continue;
        QList<EarlierReport> reports = readEarlierReports(book.value(QStringLiteral("places")));
        if (reports.isEmpty())
            continue;
        // If a book is listed twice, the later record wins and takes the later position. The order
        // decides which books go first when there are too many.
        books.removeIf([&](const ReportedBook& known) { return known.bookId == id.toString(); });
        books.append({id.toString(), std::move(reports)});
    }
    if (books.size() > kMaxReportedBooks)
        books.remove(0, books.size() - kMaxReportedBooks);
    return books;
}

// Does not queue itself, so it is to be called from within a queued change, as its callers here
// do; otherwise it could read the text from before a write still on its way.
QList<AudiobookOutboxStore::ReportedBook> AudiobookOutboxStore::readReported() const
{
    const std::optional<QString> text = m_preferences->getString(m_scope.storageKey(reportedKeyPrefix));
    return text ? decodeReported(*text) : QList<ReportedBook>{};
}

// Takes the list by reference, so the caller has to keep it alive until the task is done; settle
// holds it as a local while it waits.
QCoro::Task<void> AudiobookOutboxStore::writeReported(const QList<ReportedBook>& books)
{
    OrderedJsonArray json;
    for (const ReportedBook& book : books) {
        json.append(OrderedJsonObject{{QStringLiteral("book_id"), book.bookId},
                                      {QStringLiteral("places"), earlierReportsJson(book.reports)}});
    }
    const auto preferences = m_preferences;
    const QString key = m_scope.storageKey(reportedKeyPrefix);
    // Without books the key is removed rather than set to an empty list, and readReported takes a
    // missing key as no books.
    auto writing = books.isEmpty() ? preferences->remove(key)
                                   : preferences->setString(key, QString::fromUtf8(json.toCompactJson()));
    co_await writing;
}

// Waits its turn in the queue, so a settle asked for before is already in the answer. The captured
// pointer keeps the store alive until the change has run, which is why the store has to be owned
// by a shared_ptr.
QCoro::Task<QList<AudiobookPlace>> AudiobookOutboxStore::reportedPlaces(QString bookId)
{
    return m_changes.enqueue([self = shared_from_this(), bookId]() -> QCoro::Task<QList<AudiobookPlace>> {
        QList<AudiobookPlace> places;
        for (const ReportedBook& book : self->readReported()) {
            if (book.bookId != bookId)
                continue;
            for (const EarlierReport& report : book.reports)
                places.append(report.place);
        }
        co_return places;
    });
}

// Runs inside a queued change and does not queue itself, since a change that waits for a later one
// in the same queue would not finish.
QCoro::Task<QList<AudiobookOutboxEntry>> AudiobookOutboxStore::readAll()
{
    const auto preferences = m_preferences;
    const QString key = m_scope.storageKey(keyPrefix);
    const std::optional<QString> text = preferences->getString(key);
    if (!text)
        co_return QList<AudiobookOutboxEntry>{};
    if (const std::optional<QList<AudiobookOutboxEntry>> entries = decode(*text))
        co_return *entries;
    // Waited for before the empty list is returned, because the caller's next write replaces the
    // text under this key.
    auto settingAside = setAsideUnreadableOutbox(preferences, key, *text, kModule);
    co_await settingAside;
    co_return QList<AudiobookOutboxEntry>{};
}

// Replaces the whole stored list, so the entries passed must come from a readAll within the same
// change; anything stored in between would be lost. An empty list removes the key.
QCoro::Task<void> AudiobookOutboxStore::writeAll(const QList<AudiobookOutboxEntry>& entries)
{
    QByteArray json("[");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            json.append(',');
        json.append(entries.at(i).toJson().toCompactJson());
    }
    json.append(']');
    const auto preferences = m_preferences;
    const QString key = m_scope.storageKey(keyPrefix);
    auto writing = entries.isEmpty() ? preferences->remove(key) : preferences->setString(key, QString::fromUtf8(json));
    co_await writing;
}

// The list is a copy of that moment. A later add may already have replaced an entry in it, so the
// other operations look entries up by id again.
QCoro::Task<QList<AudiobookOutboxEntry>> AudiobookOutboxStore::entries()
{
    // After the changes asked for before.
    return m_changes.enqueue([self = shared_from_this()]() -> QCoro::Task<QList<AudiobookOutboxEntry>> {
        auto reading = self->readAll();
        const QList<AudiobookOutboxEntry> all = co_await reading;
        co_return all;
    });
}

// Keeps at most one progress entry per book, the newest, which takes on the history of the one it
// replaces. A listening event is kept once per id, and adding it again changes nothing.
QCoro::Task<void> AudiobookOutboxStore::add(AudiobookOutboxEntry entry)
{
    return m_changes.enqueue([self = shared_from_this(), entry]() -> QCoro::Task<void> {
        auto reading = self->readAll();
        QList<AudiobookOutboxEntry> all = co_await reading;
        AudiobookOutboxEntry added = entry;
        if (added.kind == AudiobookOutboxEntry::Kind::progress) {
            // What this device reported of the book before, its entry gone.
            for (const ReportedBook& book : self->readReported()) {
                if (book.bookId == added.bookId)
                    added.earlierReports = book.reports;
            }
            all.removeIf([&](const AudiobookOutboxEntry& stored) {
                if (stored.kind != AudiobookOutboxEntry::Kind::progress || stored.bookId != added.bookId)
                    return false;
                // The waiting entry got its history the same way when it was added and settle has
                // kept it current since, so its list takes the place of the one from the reported
                // books.
                added.earlierReports = stored.earlierReports;
                // Only a report that may have left is remembered. If P1 at 60000 ms was marked as
                // sent and P2 at 90000 ms replaces it, P2 carries P1 under its own id, so that a
                // late answer to P1 still finds it; if P1 was never sent, it goes without a trace.
                if (stored.sentAt) {
                    added.earlierReports.append(
                        {stored.id, AudiobookPlace{stored.trackId, stored.positionMs, std::nullopt}, stored.sentAt});
                }
                return true;
            });
            keepBounded(added.earlierReports);
        } else if (std::any_of(all.cbegin(), all.cend(),
                               [&](const AudiobookOutboxEntry& stored) { return stored.id == added.id; })) {
            co_return;
        }
        // New entries go last, so the list is in order of adding, and a replaced progress report
        // moves to the end.
        all.append(added);
        // Only listening events can pile up, as progress is held to one entry per book, so only
        // they are counted and dropped.
        const qsizetype events = std::count_if(all.cbegin(), all.cend(), [](const AudiobookOutboxEntry& stored) {
            return stored.kind == AudiobookOutboxEntry::Kind::listening;
        });
        if (events > kMaxEvents) {
            qsizetype excess = events - kMaxEvents;
            DiagLog::warn(kModule, QStringLiteral("audiobook_outbox_full"),
                          {.fields = {{QStringLiteral("dropped_events"), qint64(excess)},
                                      {QStringLiteral("kept_events"), kMaxEvents}}});
            // Goes from the front and stops dropping when the count is used up: with an excess of
            // 2 the two oldest events leave, and the progress entries between them stay.
            all.removeIf([&](const AudiobookOutboxEntry& stored) {
                if (excess == 0 || stored.kind != AudiobookOutboxEntry::Kind::listening)
                    return false;
                --excess;
                return true;
            });
        }
        auto writing = self->writeAll(all);
        co_await writing;
    });
}

// Takes the entry out without a record: its place is not added to the reported books, and entries
// that carry it as an earlier report are left alone. A progress report that was sent goes through
// settle for that.
QCoro::Task<void> AudiobookOutboxStore::remove(QString id)
{
    return m_changes.enqueue([self = shared_from_this(), id]() -> QCoro::Task<void> {
        auto reading = self->readAll();
        QList<AudiobookOutboxEntry> all = co_await reading;
        if (all.removeIf([&](const AudiobookOutboxEntry& stored) { return stored.id == id; }) == 0)
            co_return;
        auto writing = self->writeAll(all);
        co_await writing;
    });
}

// Gives the entry as it was before this call, so that the caller can see from its sending time
// whether an earlier request may have gone out. None means that the entry is gone, replaced or
// removed, and there is nothing to send.
QCoro::Task<std::optional<AudiobookOutboxEntry>> AudiobookOutboxStore::markSending(QString id, Instant at)
{
    return m_changes.enqueue([self = shared_from_this(), id, at]() -> QCoro::Task<std::optional<AudiobookOutboxEntry>> {
        auto reading = self->readAll();
        QList<AudiobookOutboxEntry> all = co_await reading;
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const AudiobookOutboxEntry& stored) { return stored.id == id; });
        if (found == all.end())
            co_return std::nullopt;
        // Copied before the change below, which alters the stored entry in place.
        const AudiobookOutboxEntry before = *found;
        // The first sending time stays. A report marked at 10:00 and again at 10:05 keeps 10:00;
        // the first call returns it without a time, the second with 10:00. The write is waited
        // for, so the mark is stored before the caller goes on.
        if (!found->sentAt) {
            found->sentAt = at;
            auto writing = self->writeAll(all);
            co_await writing;
        }
        co_return before;
    });
}

// Ends a report's time in the outbox and updates what is known of it in two places: the reported
// books, if its entry is still here, and any newer entry that carries it as an earlier report. A
// listening event is just removed.
QCoro::Task<void> AudiobookOutboxStore::settle(QString id, Instant at, bool taken, bool answeredOnce)
{
    return m_changes.enqueue([self = shared_from_this(), id, at, taken, answeredOnce]() -> QCoro::Task<void> {
        auto reading = self->readAll();
        QList<AudiobookOutboxEntry> all = co_await reading;
        // The iterator points into the list and is valid only until the removal further down, so
        // all that needs the leaving entry comes before that.
        const auto leaving = std::find_if(all.cbegin(), all.cend(),
                                          [&](const AudiobookOutboxEntry& stored) { return stored.id == id; });
        if (leaving != all.cend() && leaving->kind == AudiobookOutboxEntry::Kind::progress) {
            // Kept before the entry leaves: a stop in between sends it again
            // rather than forget it.
            QList<ReportedBook> books = self->readReported();
            // The book's old record can go, because the entry took over its reports when it was
            // added and the new record is built from them.
            books.removeIf([&](const ReportedBook& book) { return book.bookId == leaving->bookId; });
            QList<EarlierReport> reports = reportsAfterLeaving(*leaving, at, taken, answeredOnce);
            // A refused report without earlier ones leaves nothing that could be on the server, so
            // the book then has no record at all.
            if (!reports.isEmpty())
                books.append({leaving->bookId, std::move(reports)});
            if (books.size() > kMaxReportedBooks)
                books.remove(0, books.size() - kMaxReportedBooks);
            auto keeping = self->writeReported(books);
            co_await keeping;
        }
        // Removes nothing when a newer report has already replaced the entry; the loop below then
        // finds the id among that entry's earlier reports.
        bool changed = all.removeIf([&](const AudiobookOutboxEntry& stored) { return stored.id == id; }) > 0;
        for (AudiobookOutboxEntry& entry : all) {
            using Report = EarlierReport;
            const auto mine = [&](const Report& report) { return report.id == id; };
            if (!std::any_of(entry.earlierReports.cbegin(), entry.earlierReports.cend(), mine))
                continue;
            changed = true;
            if (!taken) {
                // Refused: it never reaches the server, unless an earlier
                // request of it got no answer.
                if (answeredOnce)
                    entry.earlierReports.removeIf(mine);
                continue;
            }
            // Those the server answered before it took this one are older
            // there (as are those of older builds, which kept every place).
            entry.earlierReports.removeIf(
                [&](const Report& report) { return !mine(report) && (report.place.answeredAt || !report.sentAt); });
            // With another request still unanswered the report stays without an answer time, so
            // that the next one taken does not drop it.
            if (!answeredOnce)
                continue;
            for (Report& report : entry.earlierReports) {
                // Say P3 waits and carries P1, answered, and P2, sent. When P2 is taken, P1 is
                // dropped and P2 gets its answer time; when P3 is taken later, P2 goes in the same
                // way.
                if (mine(report))
                    report.place.answeredAt = at.toDateTime();
            }
        }
        // An id that is neither stored nor carried by any entry costs no write.
        if (!changed)
            co_return;
        auto writing = self->writeAll(all);
        co_await writing;
    });
}

// An empty change that ends once all those asked for before it have ended; changes asked for later
// are not waited for.
QCoro::Task<void> AudiobookOutboxStore::settled()
{
    return m_changes.enqueue([]() -> QCoro::Task<void> { co_return; });
}

} // namespace velorune
