#pragma once

// The client of the server's playlist import: the import plug-ins, a share
// link fetched by one of them or a playlist file parsed by the server, and
// the commit of the matched track ids into a new or an existing playlist.
//
// The records are read strictly: a key of the wrong type (a number where a
// text belongs, a "playlist" that is no object) or an answer that is no JSON
// object throws TypeError. Failures of the HTTP client reach the caller as
// they are; the import page renders them (playlistImportErrorText).

#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace velorune {

class HttpClient;

struct PlaylistImportProvider {
    QString id;
    QString displayName; // "display_name", else "kind"

    bool operator==(const PlaylistImportProvider&) const = default;
    static PlaylistImportProvider fromJson(const QJsonObject& json);
};

struct PlaylistImportSong {
    QString title;
    QString artist;
    bool matched = false;
    QString trackId; // may be empty for a matched song

    bool operator==(const PlaylistImportSong&) const = default;
    static PlaylistImportSong fromJson(const QJsonObject& json);
};

struct PlaylistImportResult {
    QString name;
    QList<PlaylistImportSong> songs; // the server's order
    qint64 songsCount = 0;           // "songs_count" truncated, else the number of songs

    bool operator==(const PlaylistImportResult&) const = default;
    // Reads the answer's "playlist" (an empty object when absent).
    static PlaylistImportResult fromAnswer(const QJsonValue& answer);

    // The songs that are matched and carry a track id, in order: what a
    // commit sends.
    QStringList matchedTrackIds() const;
};

struct PlaylistImportCommit {
    QString playlistId;
    QString playlistName;

    bool operator==(const PlaylistImportCommit&) const = default;
    static PlaylistImportCommit fromAnswer(const QJsonValue& answer);
};

// The plug-ins of a providers answer, in order; elements that are no
// objects are skipped.
QList<PlaylistImportProvider> playlistImportProvidersFromAnswer(const QJsonValue& answer);

// The text the import page shows for a failure: an HTTP failure's answer
// body as it came (a JSON body as compact JSON), else its message; any other
// failure's text form.
QString playlistImportErrorText(const std::exception_ptr& failure);

class PlaylistImportApi {
public:
    explicit PlaylistImportApi(std::shared_ptr<HttpClient> client);
    virtual ~PlaylistImportApi() = default;

    virtual QCoro::Task<QList<PlaylistImportProvider>> providers();
    virtual QCoro::Task<PlaylistImportResult> fetch(QString pluginId, QString url);
    virtual QCoro::Task<PlaylistImportResult> parse(QString content, QString name);
    // Without a (non-blank) playlist id the server makes a new playlist named
    // `name`; with one it extends that playlist. The id is sent trimmed.
    virtual QCoro::Task<PlaylistImportCommit> commit(QString name, std::optional<QString> playlistId,
                                                     QStringList trackIds);

private:
    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<PlaylistImportApi>> playlistImportApiProvider;

} // namespace velorune
