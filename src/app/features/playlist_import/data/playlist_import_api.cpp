/*
 * Sends the playlist import requests and turns their JSON answers into plain records. Each request
 * method posts or gets, waits for the response and hands its JSON to a parsing function that needs
 * no network. Those functions share two helpers, one insisting on an object at the top and one
 * reading text with an empty default. Missing keys mostly fall back to defaults, while wrongly
 * typed ones throw, and the exception reaches whoever awaits the task.
 */
#include "features/playlist_import/data/playlist_import_api.h"

#include "core/network/dio_provider.h"
#include "core/network/http_failure_text.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_exception.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velorune {

namespace {

QJsonObject answerObject(const QJsonValue& answer)
{
    if (!answer.isObject())
        throw TypeError(QStringLiteral("The playlist import answer is not a JSON object."));
    return answer.toObject();
}

// An absent key and an empty text look the same to the caller afterwards.
QString textOf(const QJsonObject& json, QStringView key)
{
    return readString(json.value(key), key).value_or(QString());
}

} // namespace

PlaylistImportProvider PlaylistImportProvider::fromJson(const QJsonObject& json)
{
    const std::optional<QString> displayName = readString(json.value(u"display_name"), u"display_name");
    // Read even when "display_name" is there, so a "kind" of the wrong type fails the entry either
    // way. The choice goes by presence: an empty "display_name" is kept and does not fall back.
    const std::optional<QString> kind = readString(json.value(u"kind"), u"kind");
    return {textOf(json, u"id"), displayName ? *displayName : kind.value_or(QString())};
}

PlaylistImportSong PlaylistImportSong::fromJson(const QJsonObject& json)
{
    // The values must stand in the order of the struct's fields. A song without "matched" counts
    // as not matched.
    return {textOf(json, u"title"), textOf(json, u"artist"),
            readStrictBool(json.value(u"matched"), u"matched").value_or(false), textOf(json, u"track_id")};
}

PlaylistImportResult PlaylistImportResult::fromAnswer(const QJsonValue& answer)
{
    // Without a "playlist" the result is an empty name, no songs and a count of 0, not an error.
    const QJsonObject playlist =
        readStrictObject(answerObject(answer).value(u"playlist"), u"playlist").value_or(QJsonObject());
    PlaylistImportResult result;
    result.name = textOf(playlist, u"name");
    for (const QJsonValue& song : readStrictArray(playlist.value(u"songs"), u"songs").value_or(QJsonArray())) {
        if (song.isObject())
            result.songs.append(PlaylistImportSong::fromJson(song.toObject()));
    }
    // Has to come after the loop, since the fallback counts the songs kept: three elements of
    // which one is a number give 2. A count sent by the server is taken as it is, even if it
    // differs from the list.
    result.songsCount = readStrictInt(playlist.value(u"songs_count"), u"songs_count").value_or(result.songs.size());
    // Checked for its type only: the callers count the matched songs themselves.
    readStrictInt(playlist.value(u"matched_count"), u"matched_count");
    return result;
}

// Keeps duplicates: two matched songs with the same id put that id in the list twice.
QStringList PlaylistImportResult::matchedTrackIds() const
{
    QStringList ids;
    for (const PlaylistImportSong& song : songs) {
        if (song.matched && !song.trackId.isEmpty())
            ids.append(song.trackId);
    }
    return ids;
}

PlaylistImportCommit PlaylistImportCommit::fromAnswer(const QJsonValue& answer)
{
    const QJsonObject json = answerObject(answer);
    return {textOf(json, u"playlist_id"), textOf(json, u"playlist_name")};
}

QList<PlaylistImportProvider> playlistImportProvidersFromAnswer(const QJsonValue& answer)
{
    QList<PlaylistImportProvider> providers;
    for (const QJsonValue& plugin :
         readStrictArray(answerObject(answer).value(u"plugins"), u"plugins").value_or(QJsonArray())) {
        if (plugin.isObject())
            providers.append(PlaylistImportProvider::fromJson(plugin.toObject()));
    }
    return providers;
}

QString playlistImportErrorText(const std::exception_ptr& failure)
{
    return httpFailureBodyText(failure);
}

PlaylistImportApi::PlaylistImportApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<QList<PlaylistImportProvider>> PlaylistImportApi::providers()
{
    // The local copy keeps the client alive while the request runs, even if this object is
    // destroyed in the meantime. No member is used after the wait.
    const std::shared_ptr<HttpClient> client = m_client;
    auto fetching = client->get(QStringLiteral("/api/v1/playlist-import/providers"));
    const HttpResponse response = co_await fetching;
    co_return playlistImportProvidersFromAnswer(response.json());
}

// The texts are taken by value because a coroutine outlives the call expression; references could
// dangle once it suspends.
QCoro::Task<PlaylistImportResult> PlaylistImportApi::fetch(QString pluginId, QString url)
{
    const std::shared_ptr<HttpClient> client = m_client;
    const QJsonObject body{{QStringLiteral("plugin_id"), pluginId},
                           {QStringLiteral("url"), url},
                           {QStringLiteral("detailed"), true}};
    auto sending = client->post(QStringLiteral("/api/v1/playlist-import/fetch"), QJsonValue(body));
    const HttpResponse response = co_await sending;
    co_return PlaylistImportResult::fromAnswer(response.json());
}

// The same record as from fetch comes back, so callers can treat a link and a file alike from here
// on.
QCoro::Task<PlaylistImportResult> PlaylistImportApi::parse(QString content, QString name)
{
    const std::shared_ptr<HttpClient> client = m_client;
    const QJsonObject body{{QStringLiteral("name"), name},
                           {QStringLiteral("format"), QStringLiteral("auto")},
                           {QStringLiteral("content"), content}};
    auto sending = client->post(QStringLiteral("/api/v1/playlist-import/parse"), QJsonValue(body));
    const HttpResponse response = co_await sending;
    co_return PlaylistImportResult::fromAnswer(response.json());
}

QCoro::Task<PlaylistImportCommit> PlaylistImportApi::commit(QString name, std::optional<QString> playlistId,
                                                            QStringList trackIds)
{
    const std::shared_ptr<HttpClient> client = m_client;
    QJsonObject body{{QStringLiteral("name"), name},
                     {QStringLiteral("track_ids"), QJsonArray::fromStringList(trackIds)}};
    // The key is left out altogether for a missing or blank id, so "  " means a new playlist, and
    // " 12 " is sent as "12".
    if (playlistId && !isBlank(*playlistId))
        body.insert(QStringLiteral("playlist_id"), trimText(*playlistId));
    auto sending = client->post(QStringLiteral("/api/v1/playlist-import/commit"), QJsonValue(body));
    const HttpResponse response = co_await sending;
    co_return PlaylistImportCommit::fromAnswer(response.json());
}

// Watching the client makes a replaced client produce a new api object; a task already running
// keeps the client it started with.
const Provider<std::shared_ptr<PlaylistImportApi>> playlistImportApiProvider(
    QStringLiteral("playlistImportApiProvider"),
    [](Ref& ref) { return std::make_shared<PlaylistImportApi>(ref.watch(dioProvider)); });

} // namespace velorune
