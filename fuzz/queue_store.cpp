// The music queue as stored in the preferences: a JSON array text of tracks
// and one of track ids. Any text gives a queue (empty when it does not read);
// every queued track and id is there once with an id, and the queue the store
// writes back reads as the same tracks.

#include "await_task.h"
#include "fuzz_support.h"

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/text_parse.h"
#include "features/playback/data/queue_repository.h"

#include <QSet>

using namespace velorune;
using velorune::testing::awaitTask;

namespace {

QList<QByteArray> storedForms(const QList<Track>& tracks)
{
    QList<QByteArray> forms;
    for (const Track& track : tracks)
        forms.append(SharedPreferencesQueueRepository::trackToJson(track));
    return forms;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto preferences = InMemorySharedPreferences::create();
    SharedPreferencesQueueRepository repository(preferences);
    const QString scope = QStringLiteral("account");
    preferences->setStoredValues({{repository.tracksKey(scope), text},
                                  {SharedPreferencesQueueRepository::trackIdsKey(scope), text}});
    auto reloading = preferences->reload();
    awaitTask(reloading);

    auto loadingIds = repository.loadQueueTrackIds(scope);
    const QStringList ids = awaitTask(loadingIds);
    FUZZ_CHECK(QSet<QString>(ids.cbegin(), ids.cend()).size() == ids.size(), QStringLiteral("an id is queued twice"));
    for (const QString& id : ids)
        FUZZ_CHECK(!isBlank(id));

    auto loading = repository.loadQueue(scope);
    const QList<Track> tracks = awaitTask(loading);
    for (const Track& track : tracks)
        FUZZ_CHECK(!isBlank(track.id));
    auto saving = repository.saveQueue(tracks, scope);
    awaitTask(saving);
    auto loadingAgain = repository.loadQueue(scope);
    FUZZ_CHECK(storedForms(awaitTask(loadingAgain)) == storedForms(tracks),
               QStringLiteral("%1 queued tracks read back otherwise").arg(tracks.size()));
    return 0;
}
