#pragma once

#include "core/state/provider.h"

#include <QString>

namespace velorune {

// The signed-in account the audiobook data and player belong to: its
// server and user; empty while nobody is signed in. Changes only when the
// account does, not with every new session state.
extern const Provider<QString> audiobookAccountProvider;

} // namespace velorune
