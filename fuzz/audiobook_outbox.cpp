// The audiobook outbox as stored on the device: a JSON array text of
// progress reports and listening events, and the same text as the record of
// reports that left it. Any text gives entries or none; every entry kept has
// an id and a book; what the store writes back after a change reads back as
// the same entries; a report settled leaves its place in the record, which a
// new report of its book starts with.

#include "await_task.h"
#include "fuzz_support.h"

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/ordered_json.h"
#include "features/audiobooks/data/audiobook_outbox_store.h"

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

QList<QByteArray> texts(const QList<AudiobookOutboxEntry>& entries)
{
    QList<QByteArray> written;
    for (const AudiobookOutboxEntry& entry : entries)
        written.append(entry.toJson().toCompactJson());
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<AudiobookOutboxEntry>> decoded = AudiobookOutboxStore::decode(text);
    if (decoded) {
        for (const AudiobookOutboxEntry& entry : *decoded)
            FUZZ_CHECK(!entry.id.isEmpty() && !entry.bookId.isEmpty());
    }

    const ListeningOutboxScope scope(QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("listener"));
    const auto preferences =
        InMemorySharedPreferences::create({{scope.storageKey(AudiobookOutboxStore::keyPrefix), text},
                                           {scope.storageKey(AudiobookOutboxStore::reportedKeyPrefix), text}});
    const auto store = std::make_shared<AudiobookOutboxStore>(preferences, scope);
    auto reading = store->entries();
    const QList<AudiobookOutboxEntry> read = awaitTask(reading);
    FUZZ_CHECK(texts(read) == texts(decoded.value_or(QList<AudiobookOutboxEntry>{})));
    if (!read.isEmpty()) {
        // A removal writes the rest, which reads back unchanged.
        auto removing = store->remove(read.first().id);
        awaitTask(removing);
        auto again = store->entries();
        const QList<AudiobookOutboxEntry> rest = awaitTask(again);
        QList<AudiobookOutboxEntry> expected = read;
        expected.removeIf([&](const AudiobookOutboxEntry& entry) { return entry.id == read.first().id; });
        FUZZ_CHECK(texts(rest) == texts(expected), QStringLiteral("the outbox reads back otherwise"));
    }
    const QList<AudiobookOutboxStore::ReportedBook> reported = AudiobookOutboxStore::decodeReported(text);
    FUZZ_CHECK(reported.size() <= AudiobookOutboxStore::kMaxReportedBooks);
    for (const AudiobookOutboxStore::ReportedBook& book : reported) {
        auto asking = store->reportedPlaces(book.bookId);
        FUZZ_CHECK(awaitTask(asking).size() == book.reports.size(), QStringLiteral("a book's reports read otherwise"));
    }
    // A report taken at once is kept for its book once it has left.
    const AudiobookOutboxEntry report = AudiobookOutboxEntry::progress(
        QStringLiteral("fuzz-book"), QStringLiteral("fuzz-track"), 4200, 9000, Instant::fromMicroseconds(1));
    awaitTask(store->add(report));
    FUZZ_CHECK(awaitTask(store->markSending(report.id, Instant::fromMicroseconds(2))).has_value());
    awaitTask(store->settle(report.id, Instant::fromMicroseconds(3), true, true));
    auto asking = store->reportedPlaces(QStringLiteral("fuzz-book"));
    const QList<AudiobookPlace> places = awaitTask(asking);
    FUZZ_CHECK(!places.isEmpty() && places.last().positionMs == 4200 && places.last().answeredAt,
               QStringLiteral("a taken report left no place"));
    return 0;
}
