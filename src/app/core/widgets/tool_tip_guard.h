#pragma once

#include <chrono>

class QQmlEngine;

namespace velorune {

struct ToolTipGuardTimings {
    // How long a tooltip stays up while the pointer rests on its control.
    std::chrono::milliseconds timeout{5000};
    // How soon after the install the engine's tooltip is made (tooltips show
    // after a hover delay; nothing of it before the first frame).
    std::chrono::milliseconds creationDelay{1000};
};

// Every control's tooltip is the engine's one shared ToolTip. Qt 6.4 keeps a
// control hovered when it is disabled under the pointer, so its tooltip stayed
// up for good, wherever the pointer went. The guard closes that tooltip once
// its control is disabled, hidden or gone, and after the timeout (not while the
// control is held pressed: a slider's value). Installed once per engine.
void installToolTipGuard(QQmlEngine& engine, ToolTipGuardTimings timings = {});

} // namespace velorune
