#pragma once

// The records of one user's collections: favourite track ids and ordered
// playlists, the pending local edits, and whose collections they are.
//
// Three JSON forms meet here: the local store's (camel case), the server's
// answer (snake or camel case, read by CollectionsSnapshot::fromJson) and the
// body of the server's import call (snake case). Every reader of outside JSON
// takes a QJsonObject and cleans what it reads; wrong kinds of values give the
// defaults, never a failure of the whole snapshot.

#include "core/util/iso_date_time.h"
#include "core/util/ordered_json.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

struct AuthSession;

struct Playlist {
    QString id;   // a local "playlist_..." id or one the server gave
    QString name;
    QStringList trackIds; // play order, no repeats when read from JSON
    std::optional<Instant> createdAt;
    std::optional<Instant> updatedAt;

    bool operator==(const Playlist&) const = default;

    // Each given value replaces the current one; the dates are always carried over.
    struct Changes {
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<QStringList> trackIds;
    };
    Playlist copyWith(const Changes& changes) const;

    // "id", "name", "trackIds", then "createdAt" and "updatedAt" when known.
    OrderedJsonObject toJson() const;
    // Snake case for the server's import call: "track_ids", "created_at", "updated_at".
    OrderedJsonObject toRemoteJson() const;
    // Throws FormatError "Playlist id must be a non-empty string." or
    // "Playlist name must be a non-empty string."; both are stored trimmed.
    static Playlist fromJson(const QJsonObject& json);
};

struct CollectionsSnapshot {
    // The server's revision; none for data that never came from it.
    std::optional<qint64> revision;
    QStringList favoriteTrackIds; // a set in insertion order
    QList<Playlist> playlists;    // display order, unique ids when read from JSON

    // No favourites and no playlists (the revision does not count).
    bool isEmpty() const { return favoriteTrackIds.isEmpty() && playlists.isEmpty(); }

    // Each given value replaces the current one; the revision is always
    // carried over (a copy cannot change it).
    struct Changes {
        std::optional<QStringList> favoriteTrackIds;
        std::optional<QList<Playlist>> playlists;
    };
    CollectionsSnapshot copyWith(const Changes& changes) const;

    // The store's form: "revision" when known, "favoriteTrackIds", "playlists".
    OrderedJsonObject toJson() const;
    // The import call's body: "revision" when known, "favorite_track_ids", "playlists".
    OrderedJsonObject toRemoteImportJson() const;
    // Reads the server's answer and the store's form alike; never fails.
    static CollectionsSnapshot fromJson(const QJsonObject& json);
};

// Declaration order matters: it is the order the names are listed in.
enum class CollectionsOutboxAction {
    addFavorite,
    removeFavorite,
    createPlaylist,
    renamePlaylist,
    deletePlaylist,
    addTrackToPlaylist,
    removeTrackFromPlaylist,
};

// "addFavorite", ...
QString collectionsOutboxActionName(CollectionsOutboxAction action);
// Exactly one of the names (case-sensitive); none otherwise.
std::optional<CollectionsOutboxAction> collectionsOutboxActionFromName(const QString& name);
// "CollectionsOutboxAction.addFavorite", ...
QString collectionsOutboxActionText(CollectionsOutboxAction action);

// One local edit the server has not confirmed yet.
struct CollectionsOutboxItem {
    QString id; // "outbox_<µs>_<playlist id>"; stored, never looked up
    CollectionsOutboxAction action = CollectionsOutboxAction::addFavorite;
    Instant createdAt;
    std::optional<QString> trackId;
    std::optional<QString> playlistId; // the local id for a playlist made here
    std::optional<QString> playlistName;
    // When the edit was first sent: an answer may have been lost since, so a
    // creation looks for what it made before sending again.
    std::optional<Instant> sentAt;
    // A creation's: the server's playlists of its name when it was first
    // sent. None of them is the one it made.
    QStringList namesakesBefore;

    bool operator==(const CollectionsOutboxItem&) const = default;

    // "id", "action", "createdAt", then the optional fields that are present
    // ("sentAt", then "namesakesBefore" when not empty, last).
    OrderedJsonObject toJson() const;
    // Throws FormatError "Invalid collections outbox item." unless "id" is a
    // non-blank string, "action" exactly a name and "createdAt" an instant
    // (not trimmed). The fields an action needs are checked when it is used.
    static CollectionsOutboxItem fromJson(const QJsonObject& json);
};

// The message of every outbox item that cannot be read or used.
QString invalidOutboxItemMessage();

// Whose collections: one user on one server, or nobody (signed out).
struct CollectionsScope {
    QString serverKey; // the session's base URL, trimmed; empty when signed out
    QString username;  // trimmed, case kept; empty when signed out
    bool isRemote = false;

    // Exact, case-sensitive comparison of the three fields.
    bool operator==(const CollectionsScope&) const = default;

    static CollectionsScope signedOut() { return {}; }
    // Throws ArgumentError "Invalid auth session." (named "session") when the
    // trimmed base URL or user name is empty.
    static CollectionsScope fromSession(const AuthSession& session);

    // "local" when signed out; otherwise the URL-safe, unpadded Base64 of the
    // UTF-8 of the lower-cased server key, U+0000 and the user name.
    QString storageKey() const;
};

size_t qHash(const CollectionsScope& scope, size_t seed = 0) noexcept;

// The ids of a JSON list: string elements only, trimmed, blank ones and
// repeats dropped (the first stays); anything that is not a list gives none.
QStringList readCollectionIds(const QJsonValue& value);

} // namespace velorune
