#pragma once

#include "core/state/provider.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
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

extern const Provider<std::shared_ptr<LibraryEventStream>> libraryEventsProvider;

// Kept alive while somebody is signed in: the refreshes after a library scan
// and after library events.
extern const Provider<int> initialLibraryScanRefreshProvider;

// How long the event refresh waits for further events (750 ms).
extern const Provider<std::chrono::milliseconds> libraryEventRefreshDelayProvider;

// Turns "library.updated" events into one refresh after the delay (the last
// event of a burst decides): unless the event's reason is "download", the
// paged track list is invalidated; the collections' track lists fetch again
// in any case (their revision moves). A pending refresh is dropped when the
// provider is disposed.
extern const Provider<int> libraryEventRefreshProvider;

} // namespace velorune
