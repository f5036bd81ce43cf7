// The audiobook outbox as stored on the device: a JSON array text of
// progress reports and listening events. Any text gives entries or none;
// every entry kept has an id and a book; what the store writes back after
// a change reads back as the same entries.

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
        InMemorySharedPreferences::create({{scope.storageKey(AudiobookOutboxStore::keyPrefix), text}});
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
    return 0;
}
