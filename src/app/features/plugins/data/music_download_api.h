#pragma once

// Music download through the server's source plug-ins: the enabled sources,
// a search of outside catalogues, and the server's download jobs, which
// download into the server's own library (nothing is written here).
//
// The records are strict: a text must be a JSON string (or null), a number
// a JSON number, a list a list and an object an object; any other value
// fails the call with TypeError, as does an answer that is no JSON object.
// Failures of the HTTP client reach the caller as they are: the page shows
// a server's answer body (musicDownloadErrorText).

#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace velorune {

class HttpClient;
class OrderedJsonObject;

struct MusicDownloadProvider {
    QString id;
    QString displayName; // "display_name", else "kind"

    bool operator==(const MusicDownloadProvider&) const = default;
    static MusicDownloadProvider fromJson(const QJsonObject& json);
};

struct MusicDownloadQuality {
    QString id;
    QString label; // "label", else the id

    bool operator==(const MusicDownloadQuality&) const = default;
    static MusicDownloadQuality fromJson(const QJsonObject& json);
};

// The text form a payload value is kept and sent back in: a text as it is,
// an integer in decimal, a real in its shortest form that reads back as the
// same number (an integral one with ".0"), true/false, "null", and a list
// or an object as its compact JSON text.
QString musicDownloadPayloadText(const QJsonValue& value);

struct MusicDownloadTrack {
    QString id;
    QString title;
    QString artist;
    QString album;
    QString coverUrl;
    QString source;
    // The plug-in's own data in text form; opaque but for
    // "provider_plugin_id".
    QMap<QString, QString> payload;
    QList<MusicDownloadQuality> qualities;

    bool operator==(const MusicDownloadTrack&) const = default;
    static MusicDownloadTrack fromJson(const QJsonObject& json);
    // The object a new job carries as its "track".
    OrderedJsonObject toJson() const;
    // Artist, album and source, the non-empty ones joined by " · ".
    QString detailLine() const;
};

struct MusicDownloadJob {
    QString id;
    QString status;
    // The nested track's title, else the job's own.
    QString title;
    qint64 progressBytes = 0;
    qint64 totalBytes = 0;
    QString errorMessage;

    bool operator==(const MusicDownloadJob&) const = default;
    static MusicDownloadJob fromJson(const QJsonObject& json);

    // "queued", "resolving", "downloading" and "indexing": it can be
    // cancelled; any other status is final and its record can be removed.
    bool isActive() const;
    // The status; then " · " and the error message, else, with a total,
    // " · " and the rounded percentage.
    QString statusLine() const;
};

// The lists of the three answers; elements that are no objects are skipped.
QList<MusicDownloadProvider> musicDownloadProvidersFromAnswer(const QJsonValue& answer);
QList<MusicDownloadTrack> musicDownloadTracksFromAnswer(const QJsonValue& answer);
QList<MusicDownloadJob> musicDownloadJobsFromAnswer(const QJsonValue& answer);

// What the page shows of a failure: an HTTP failure's answer body as text
// (a JSON body as compact JSON), else its message; any other failure's text.
QString musicDownloadErrorText(const std::exception_ptr& failure);

class MusicDownloadApi {
public:
    explicit MusicDownloadApi(std::shared_ptr<HttpClient> client);
    virtual ~MusicDownloadApi() = default;

    // A provider id that is none searches every enabled source.
    virtual QCoro::Task<QList<MusicDownloadTrack>> search(QString query, std::optional<QString> providerId);
    virtual QCoro::Task<QList<MusicDownloadProvider>> providers();
    virtual QCoro::Task<QList<MusicDownloadJob>> jobs();
    virtual QCoro::Task<void> enqueue(MusicDownloadTrack track, MusicDownloadQuality quality);
    // The job id goes into the path as one encoded segment ("." and ".."
    // are refused before anything is sent).
    virtual QCoro::Task<void> remove(QString jobId);
    virtual QCoro::Task<void> cancel(QString jobId);

private:
    std::shared_ptr<HttpClient> m_client;
};

extern const Provider<std::shared_ptr<MusicDownloadApi>> musicDownloadApiProvider;

} // namespace velorune
