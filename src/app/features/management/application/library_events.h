#pragma once

#include "core/state/provider.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace velorune {

// One event of the server's library event stream.
struct LibraryEvent {
    QString name;
    QVariantMap data;
};

// The server's library events as they arrive. Until the event stream is
// built nothing arrives.
class LibraryEventStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void eventReceived(const QString& name, const QVariantMap& data);
};

inline const auto libraryEventsProvider = Provider<std::shared_ptr<LibraryEventStream>>(
    QStringLiteral("libraryEventsProvider"), [](Ref&) { return std::make_shared<LibraryEventStream>(); });

// Kept alive while somebody is signed in: the refreshes after a library scan
// and after library events. Nothing to refresh until the library is built.
inline const auto initialLibraryScanRefreshProvider =
    Provider<int>::autoDispose(QStringLiteral("initialLibraryScanRefreshProvider"), [](Ref&) { return 0; });
inline const auto libraryEventRefreshProvider =
    Provider<int>::autoDispose(QStringLiteral("libraryEventRefreshProvider"), [](Ref&) { return 0; });

} // namespace velorune
