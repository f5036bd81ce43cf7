#pragma once

// The libraries the signed-in user can see, as far as the folders page
// lists them.

#include "core/state/future_provider.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace velorune {

struct LibrarySummary {
    QString id;
    QString name;
    qint64 trackCount = 0;
    // "music" or "audiobook" (others may come).
    QString kind;
    // How many directories are mounted into it.
    qint64 directoryCount = 0;

    static LibrarySummary fromJson(const QJsonObject& json);
};

// Every library whose kind, trimmed and lower-cased, is not "audiobook", in
// the given order.
QList<LibrarySummary> browsableMusicLibraries(const QList<LibrarySummary>& libraries);

// GET "/api/v1/libraries": the "libraries" list's objects; disposed when
// nothing watches it. Failures as ApiError.
extern const FutureProvider<QList<LibrarySummary>> librariesProvider;

} // namespace velorune
