#pragma once

// Everything a feature needs from the state container.

#include "core/state/async_notifier.h"
#include "core/state/async_value.h"
#include "core/state/future_provider.h"
#include "core/async/liveness.h"
#include "core/state/notifier.h"
#include "core/state/provider.h"
#include "core/state/provider_container.h"
#include "core/state/provider_override.h"
#include "core/state/ref.h"
#include "core/state/state_provider.h"
#include "core/state/view_model_ref.h"
