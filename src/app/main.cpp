// The app library's entry: the engine calls velorune_app_main once, with the
// window to render into and the messenger to the host.

#include "app/app_runtime.h"
#include "engine/app_entry.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT int velorune_app_main(const VeloruneAppEntryArgs* args)
{
    if (!args || args->abiVersion != velorune::engine::kVeloruneAppAbiVersion || !args->window
        || !args->lifetime)
        return 2;
    return velorune::AppRuntime::start(*args) ? 0 : 1;
}
