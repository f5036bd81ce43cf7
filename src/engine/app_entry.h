#pragma once

// The one boundary between the engine and the app library: the engine loads the
// library and calls this entry; the app talks back only through the messenger.

#include <QStringList>

class QObject;
class QQuickWindow;

namespace velorune::engine {
class BinaryMessenger;
}

extern "C" {

struct VeloruneAppEntryArgs {
    int abiVersion;                                   // kVeloruneAppAbiVersion
    const QStringList* arguments;                     // the program's arguments after its name
    velorune::engine::BinaryMessenger* messenger;
    QQuickWindow* window;                             // the view the app renders into
    QObject* lifetime;                                // parent of everything the app creates;
                                                      // deleted when the engine stops
    void* frameContext;                               // both valid until lifetime is deleted
    void (*notifyFirstFrame)(void* frameContext);     // the app's first frame is ready
};

// Returns 0 when the app is running; anything else is a failure to start.
typedef int (*VeloruneAppEntry)(const VeloruneAppEntryArgs* args);
}

namespace velorune::engine {
inline constexpr int kVeloruneAppAbiVersion = 1;
inline constexpr const char* kAppEntrySymbol = "velorune_app_main";
inline constexpr const char* kAppLibraryBaseName = "app";
} // namespace velorune::engine
