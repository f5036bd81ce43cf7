#pragma once

// Audiobook download through the server's download plug-ins: the enabled
// plug-ins, a search, a found book's chapters, and the server's download
// jobs. The records are strict: a text must be a JSON string (or null) and
// a number a JSON number; anything else fails the call with TypeError.
// Failures of the request pass on as the HTTP client gives them.

#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune {

class HttpClient;

struct AudiobookDownloadProvider {
    QString id;
    QString name;

    static AudiobookDownloadProvider fromJson(const QJsonObject& json);
};

// The plug-in's own data is kept as the JSON object it came as, and sent
// back as it is; payloadTexts is its text form, for display and for reading
// "provider_plugin_id" (a number 7 reads "7", null reads "null").
struct AudiobookDownloadBook {
    QString id;
    QString title;
    QString author;
    QString narrator;
    QString coverUrl;
    qint64 chapterCount = 0;
    QString source;
    QJsonObject payload;

    QHash<QString, QString> payloadTexts() const;

    static AudiobookDownloadBook fromJson(const QJsonObject& json);
};

struct AudiobookDownloadChapter {
    QString id;
    qint64 chapterIndex = 0;
    QString title;
    qint64 durationSeconds = 0;
    QStringList qualities;
    QJsonObject payload;

    QHash<QString, QString> payloadTexts() const;

    static AudiobookDownloadChapter fromJson(const QJsonObject& json);
};

struct AudiobookDownloadJob {
    QString id;
    QString status;
    // The track's title when the job has one, else the job's own.
    QString title;
    qint64 progressBytes = 0;
    qint64 totalBytes = 0;
    QString errorMessage;

    // "queued", "resolving", "downloading" and "indexing" are still running.
    bool isRunning() const;

    static AudiobookDownloadJob fromJson(const QJsonObject& json);
};

class AudiobookDownloadApi {
public:
    explicit AudiobookDownloadApi(std::shared_ptr<HttpClient> client);
    virtual ~AudiobookDownloadApi() = default;

    virtual QCoro::Task<QList<AudiobookDownloadProvider>> providers();
    // The first page of 20 results only.
    virtual QCoro::Task<QList<AudiobookDownloadBook>> search(QString query, std::optional<QString> providerId);
    virtual QCoro::Task<QList<AudiobookDownloadChapter>> chapters(QString bookId, QString providerId, QString source);
    // The number of jobs the server queued; the chapters sent when it does
    // not say.
    virtual QCoro::Task<qint64> enqueue(AudiobookDownloadBook book, QList<AudiobookDownloadChapter> chapters,
                                        QString providerId, QString quality);
    virtual QCoro::Task<QList<AudiobookDownloadJob>> jobs();
    virtual QCoro::Task<void> cancel(QString jobId);
    virtual QCoro::Task<void> remove(QString jobId);

private:
    std::shared_ptr<HttpClient> m_client;
};

// Rebuilt with the shared HTTP client.
extern const Provider<std::shared_ptr<AudiobookDownloadApi>> audiobookDownloadApiProvider;

} // namespace velorune
