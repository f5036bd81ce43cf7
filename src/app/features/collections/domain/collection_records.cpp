/*
 * Turns snapshots, playlists and pending edits into JSON and back, and scopes into storage keys.
 * Writing goes through shared helpers whose remote flag changes only the spelling of keys. Reading
 * a snapshot drops what it cannot use piece by piece: a bad id costs that id, a bad playlist that
 * playlist. A playlist or outbox item read on its own throws FormatError when a required field is
 * unusable, and the snapshot reader relies on that to skip damaged playlists.
 */
#include "features/collections/domain/collection_records.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"
#include "features/auth/domain/auth_session.h"

#include <QJsonArray>
#include <QSet>

#include <array>

namespace velorune {

namespace {

// Indexed by the enum's numeric value, so the order must match CollectionsOutboxAction:
// createPlaylist has value 2 and is the third name. The names are also written into outbox items,
// so renaming one would make CollectionsOutboxItem::fromJson reject items already stored.
constexpr std::array kActionNames{
    u"addFavorite",    u"removeFavorite",     u"createPlaylist",          u"renamePlaylist",
    u"deletePlaylist", u"addTrackToPlaylist", u"removeTrackFromPlaylist",
};

// A playlist date: a non-blank string, trimmed and parsed; none otherwise.
std::optional<Instant> readInstant(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = trimText(value.toString());
    if (text.isEmpty())
        return std::nullopt;
    return parseIsoInstant(text);
}

// A JSON integer as it is; a numeric text trimmed and parsed; none otherwise.
std::optional<qint64> readRevision(const QJsonValue& value)
{
    // The number 7 and the text "7" give the same revision, while a boolean or a missing key gives
    // none.
    if (isJsonInt(value))
        return value.toInteger();
    if (value.isString())
        return parseIntText(value.toString());
    return std::nullopt;
}

OrderedJsonArray idArray(const QStringList& ids)
{
    OrderedJsonArray array;
    for (const QString& id : ids)
        array.append(id);
    return array;
}

// A non-blank string, trimmed; none for anything else.
std::optional<QString> trimmedString(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return trimmedOrNone(value.toString());
}

// Only the keys of several words differ between the two forms; "id" and "name" are spelled alike.
// An unknown date is left out rather than written as null.
OrderedJsonObject playlistJson(const Playlist& playlist, bool remote)
{
    OrderedJsonObject json{
        {QStringLiteral("id"), playlist.id},
        {QStringLiteral("name"), playlist.name},
        {remote ? QStringLiteral("track_ids") : QStringLiteral("trackIds"), idArray(playlist.trackIds)},
    };
    if (playlist.createdAt)
        json.insert(remote ? QStringLiteral("created_at") : QStringLiteral("createdAt"),
                    formatIsoInstant(*playlist.createdAt));
    if (playlist.updatedAt)
        json.insert(remote ? QStringLiteral("updated_at") : QStringLiteral("updatedAt"),
                    formatIsoInstant(*playlist.updatedAt));
    return json;
}

OrderedJsonObject snapshotJson(const CollectionsSnapshot& snapshot, bool remote)
{
    OrderedJsonObject json;
    // Without a revision the key is left out, and readRevision turns the missing key back into
    // none.
    if (snapshot.revision)
        json.insert(QStringLiteral("revision"), *snapshot.revision);
    json.insert(remote ? QStringLiteral("favorite_track_ids") : QStringLiteral("favoriteTrackIds"),
                idArray(snapshot.favoriteTrackIds));
    OrderedJsonArray playlists;
    for (const Playlist& playlist : snapshot.playlists)
        playlists.append(playlistJson(playlist, remote));
    json.insert(QStringLiteral("playlists"), playlists);
    return json;
}

} // namespace

QStringList readCollectionIds(const QJsonValue& value)
{
    QStringList ids;
    if (!value.isArray())
        return ids;
    const QJsonArray array = value.toArray();
    // The set answers the repeat test while the list keeps the order. Trimming comes before the
    // test, so ["b", " a ", "b", 3, "a"] gives b, a.
    QSet<QString> seen;
    seen.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString())
            continue;
        const QString id = trimText(element.toString());
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    return ids;
}

// Playlist ------------------------------------------------------------------

Playlist Playlist::copyWith(const Changes& changes) const
{
    Playlist next = *this;
    if (changes.id)
        next.id = *changes.id;
    if (changes.name)
        next.name = *changes.name;
    // A given but empty list clears the tracks; only an absent one keeps them.
    if (changes.trackIds)
        next.trackIds = *changes.trackIds;
    return next;
}

OrderedJsonObject Playlist::toJson() const
{
    return playlistJson(*this, false);
}

OrderedJsonObject Playlist::toRemoteJson() const
{
    return playlistJson(*this, true);
}

Playlist Playlist::fromJson(const QJsonObject& json)
{
    // Id and name are the only required fields. CollectionsSnapshot::fromJson catches the errors
    // thrown here, so there a failure costs one playlist, whereas a direct caller gets the
    // exception.
    const std::optional<QString> id = trimmedString(json.value(QStringLiteral("id")));
    if (!id)
        throw FormatError(QStringLiteral("Playlist id must be a non-empty string."));
    const std::optional<QString> name = trimmedString(json.value(QStringLiteral("name")));
    if (!name)
        throw FormatError(QStringLiteral("Playlist name must be a non-empty string."));
    Playlist playlist;
    playlist.id = *id;
    playlist.name = *name;
    // Accepting both spellings lets one reader serve the server's answer and the store. A missing
    // key becomes a null value, which gives no tracks here and no date below.
    playlist.trackIds = readCollectionIds(firstPresent(json, {"track_ids", "trackIds"}).value_or(QJsonValue()));
    playlist.createdAt = readInstant(firstPresent(json, {"created_at", "createdAt"}).value_or(QJsonValue()));
    playlist.updatedAt = readInstant(firstPresent(json, {"updated_at", "updatedAt"}).value_or(QJsonValue()));
    return playlist;
}

// CollectionsSnapshot -------------------------------------------------------

CollectionsSnapshot CollectionsSnapshot::copyWith(const Changes& changes) const
{
    CollectionsSnapshot next = *this;
    if (changes.favoriteTrackIds)
        next.favoriteTrackIds = *changes.favoriteTrackIds;
    // As with the favourites, a given empty list is a real change and removes all playlists.
    if (changes.playlists)
        next.playlists = *changes.playlists;
    return next;
}

OrderedJsonObject CollectionsSnapshot::toJson() const
{
    return snapshotJson(*this, false);
}

OrderedJsonObject CollectionsSnapshot::toRemoteImportJson() const
{
    return snapshotJson(*this, true);
}

CollectionsSnapshot CollectionsSnapshot::fromJson(const QJsonObject& json)
{
    CollectionsSnapshot snapshot;
    snapshot.favoriteTrackIds =
        readCollectionIds(firstPresent(json, {"favorite_track_ids", "favoriteTrackIds"}).value_or(QJsonValue()));
    // This key is spelled the same in both forms. Anything but an array leaves the list empty
    // without touching the favourites or the revision.
    const QJsonValue playlists = json.value(QStringLiteral("playlists"));
    if (playlists.isArray()) {
        QSet<QString> seen;
        for (const QJsonValue& element : playlists.toArray()) {
            if (!element.isObject())
                continue;
            try {
                Playlist playlist = Playlist::fromJson(element.toObject());
                // The first playlist with an id wins. A later one is dropped whole, even if its
                // name or tracks differ; nothing is merged.
                if (seen.contains(playlist.id))
                    continue;
                // Marked only after a successful read, so a damaged playlist does not block a
                // later good one with the same id. It must also come before the move below, which
                // gives the id away.
                seen.insert(playlist.id);
                snapshot.playlists.append(std::move(playlist));
            } catch (const FormatError&) {
                // One bad playlist does not spoil the others.
            }
        }
    }
    snapshot.revision = readRevision(json.value(QStringLiteral("revision")));
    return snapshot;
}

// Outbox --------------------------------------------------------------------

QString collectionsOutboxActionName(CollectionsOutboxAction action)
{
    // The names are zero-terminated, so no length is passed. The checked at() throws for a value
    // outside the table instead of reading past its end.
    return QString::fromUtf16(kActionNames.at(static_cast<size_t>(action)));
}

std::optional<CollectionsOutboxAction> collectionsOutboxActionFromName(const QString& name)
{
    // The index of the matching name is the enum value itself: "deletePlaylist" is found at index
    // 4, which is CollectionsOutboxAction::deletePlaylist.
    for (size_t i = 0; i < kActionNames.size(); ++i) {
        if (name == QStringView(kActionNames.at(i)))
            return static_cast<CollectionsOutboxAction>(i);
    }
    return std::nullopt;
}

QString collectionsOutboxActionText(CollectionsOutboxAction action)
{
    return QStringLiteral("CollectionsOutboxAction.") + collectionsOutboxActionName(action);
}

QString invalidOutboxItemMessage()
{
    return QStringLiteral("Invalid collections outbox item.");
}

OrderedJsonObject CollectionsOutboxItem::toJson() const
{
    OrderedJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("action"), collectionsOutboxActionName(action)},
        {QStringLiteral("createdAt"), formatIsoInstant(createdAt)},
    };
    // Absent optionals get no key, and fromJson reads a missing key back as none, so an item keeps
    // the difference between absent and present.
    if (trackId)
        json.insert(QStringLiteral("trackId"), *trackId);
    if (playlistId)
        json.insert(QStringLiteral("playlistId"), *playlistId);
    if (playlistName)
        json.insert(QStringLiteral("playlistName"), *playlistName);
    if (sentAt)
        json.insert(QStringLiteral("sentAt"), formatIsoInstant(*sentAt));
    // An empty list is left out; fromJson gets an empty list back from the missing key.
    if (!namesakesBefore.isEmpty()) {
        OrderedJsonArray ids;
        for (const QString& namesake : namesakesBefore)
            ids.append(namesake);
        json.insert(QStringLiteral("namesakesBefore"), ids);
    }
    return json;
}

CollectionsOutboxItem CollectionsOutboxItem::fromJson(const QJsonObject& json)
{
    const std::optional<QString> id = trimmedString(json.value(QStringLiteral("id")));
    const QJsonValue actionValue = json.value(QStringLiteral("action"));
    const std::optional<CollectionsOutboxAction> action =
        actionValue.isString() ? collectionsOutboxActionFromName(actionValue.toString()) : std::nullopt;
    const QJsonValue createdValue = json.value(QStringLiteral("createdAt"));
    const std::optional<Instant> createdAt =
        createdValue.isString() ? parseIsoInstant(createdValue.toString()) : std::nullopt;
    // One check and one message cover all three required fields, so the error does not tell which
    // of them was bad.
    if (!id || !action || !createdAt)
        throw FormatError(invalidOutboxItemMessage());
    CollectionsOutboxItem item;
    item.id = *id;
    item.action = *action;
    item.createdAt = *createdAt;
    item.trackId = trimmedString(json.value(QStringLiteral("trackId")));
    item.playlistId = trimmedString(json.value(QStringLiteral("playlistId")));
    item.playlistName = trimmedString(json.value(QStringLiteral("playlistName")));
    const QJsonValue sentValue = json.value(QStringLiteral("sentAt"));
    // An unreadable time does not reject the item; it then reads as one that has not been sent.
    item.sentAt = sentValue.isString() ? parseIsoInstant(sentValue.toString()) : std::nullopt;
    // toArray gives an empty array for a missing key or another kind of value, so no test is
    // needed first. Unlike readCollectionIds, this keeps repeats.
    for (const QJsonValue& namesake : json.value(QStringLiteral("namesakesBefore")).toArray()) {
        if (const std::optional<QString> namesakeId = trimmedString(namesake))
            item.namesakesBefore.append(*namesakeId);
    }
    return item;
}

// CollectionsScope ----------------------------------------------------------

CollectionsScope CollectionsScope::fromSession(const AuthSession& session)
{
    const QString serverKey = trimText(session.baseUrl);
    const QString username = trimText(session.username);
    if (serverKey.isEmpty() || username.isEmpty())
        throw ArgumentError(QStringLiteral("Invalid argument (session): Invalid auth session."));
    // Filled by position: swapping the two strings in the struct's declaration would still compile
    // but would exchange server and user.
    return CollectionsScope{serverKey, username, true};
}

QString CollectionsScope::storageKey() const
{
    // Cannot collide with a signed-in key: unpadded Base64 never has a length of one more than a
    // multiple of four, and "local" has five letters.
    if (!isRemote)
        return QStringLiteral("local");
    // The U+0000 marks where the server key ends; without it "ab" with "c" and "a" with "bc" would
    // join alike. Only the server key is lower-cased, so scopes that differ just in its letter
    // case share one stored entry although operator== tells them apart. Stored entries are found
    // by this text, so joining it differently would leave existing ones unreachable.
    const QString joined = serverKey.toLower() + QChar(u'\0') + username;
    return encodeBase64UrlUnpadded(joined.toUtf8());
}

size_t qHash(const CollectionsScope& scope, size_t seed) noexcept
{
    // Uses the same three fields, in their exact case, as operator==. A field dropped from that
    // comparison must go from here too, or equal scopes could hash differently.
    return qHashMulti(seed, scope.serverKey, scope.username, scope.isRemote);
}

} // namespace velorune
