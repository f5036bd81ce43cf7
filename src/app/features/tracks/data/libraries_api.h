#pragma once

// The libraries as the server lists them to users (the library picker, the
// folders page) and to administrators (the management page).

#include "core/state/future_provider.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace velorune {

class HttpClient;

// One directory mounted into a library.
struct LibraryDirectory {
    qint64 id = 0;
    QString path;

    // Throws TypeError when "id" is there but not a number.
    static LibraryDirectory fromJson(const QJsonObject& json);
    friend bool operator==(const LibraryDirectory&, const LibraryDirectory&) = default;
};

// A "directories" value: its objects, each read as a directory; none or
// null gives none; anything but a list throws TypeError.
QList<LibraryDirectory> readLibraryDirectories(const QJsonValue& value);

struct LibrarySummary {
    QString id;
    QString name;
    qint64 trackCount = 0;
    // "music" or "audiobook" (others may come).
    QString kind;
    QList<LibraryDirectory> directories;

    // "track_count" must be a number (a numeric text throws TypeError), and
    // "directories" a list (its elements that are objects are read).
    static LibrarySummary fromJson(const QJsonObject& json);
    friend bool operator==(const LibrarySummary&, const LibrarySummary&) = default;
};

// The elements of a body's list under `key`, each read as a library; the
// body must be a JSON object (else FormatError).
QList<LibrarySummary> librariesFromBody(const QJsonValue& body, const QString& key = QStringLiteral("libraries"));

// Every library whose kind, trimmed and lower-cased, is not "audiobook", in
// the given order.
QList<LibrarySummary> browsableMusicLibraries(const QList<LibrarySummary>& libraries);

// GET "/api/v1/libraries": the libraries the signed-in user may see.
// Failures as ApiError.
QCoro::Task<QList<LibrarySummary>> fetchVisibleLibraries(std::shared_ptr<HttpClient> client);

// fetchVisibleLibraries over the shared client; disposed when nothing
// watches it.
extern const FutureProvider<QList<LibrarySummary>> librariesProvider;

} // namespace velorune
