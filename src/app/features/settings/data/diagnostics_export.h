#pragma once

#include "core/state/provider.h"

#include <memory>

namespace velorune {

class DiagnosticsPlatform;

// The diagnostics export over the host's channel; null without the engine's
// messenger (then there is no host to write the file).
extern const Provider<std::shared_ptr<DiagnosticsPlatform>> diagnosticsPlatformProvider;

} // namespace velorune
