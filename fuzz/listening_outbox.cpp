// The listening outbox as stored in the preferences: a JSON array text of
// events, in the account's own key or in the old shared one it is moved from.
// Any text gives events or none; every event kept has an id, a track and no
// negative time, and what the store writes back reads as the same events.

#include "await_task.h"
#include "fuzz_support.h"

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/playback/data/listening_outbox_store.h"

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

QList<ListeningEvent> readStore(SharedPreferencesListeningOutboxStore& store)
{
    auto reading = store.read(SharedPreferencesListeningOutboxStore::kMaxEvents * 2);
    return awaitTask(reading);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<ListeningEvent>> events = SharedPreferencesListeningOutboxStore::decodeEvents(text);
    if (events) {
        for (const ListeningEvent& event : *events)
            FUZZ_CHECK(!event.eventId.isEmpty() && !event.trackId.isEmpty() && event.listenedMs >= 0);
    }

    // The same text as the old shared outbox, moved into the account's own on
    // the first read: the store writes the events it read, and reads them back.
    const auto preferences =
        InMemorySharedPreferences::create({{SharedPreferencesListeningOutboxStore::legacyKey, text}});
    SharedPreferencesListeningOutboxStore store(preferences, QStringLiteral("http://127.0.0.1:8080"),
                                                QStringLiteral("listener"));
    const QList<ListeningEvent> moved = readStore(store);
    FUZZ_CHECK(moved == events.value_or(QList<ListeningEvent>{}));
    FUZZ_CHECK(readStore(store) == moved, QStringLiteral("the moved outbox reads back otherwise"));
    return 0;
}
