#pragma once

#include "core/state/notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace velorune {

// The selected library: "all" for every library (any id that
// isAllLibrariesId accepts means the same). Kept in the preferences under
// "current_library_id".
class CurrentLibraryController final : public Notifier<QString> {
public:
    static const QString storageKey; // "current_library_id"
    static const QString allLibraries; // "all"

    // The stored id, as stored (untrimmed; the tracks API trims it when it
    // sends it); "all" when none is stored or it cannot be read. The store
    // is read synchronously, so the list never starts on every library when
    // another one was chosen.
    QString build() override;

    // Selects the trimmed id ("all" when it is blank) at once, then stores it.
    // A failed write is logged; the selection stays for this run.
    QCoro::Task<void> select(QString id);
};

// Lives as long as the application.
extern const NotifierProvider<CurrentLibraryController> currentLibraryIdProvider;

} // namespace velorune
