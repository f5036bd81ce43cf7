#pragma once

// The screen tour of scripts/screens: when VELORUNE_SCREEN_TOUR names a
// folder, the program signs in to its default server, plays a track, and
// shows every page of the route table at 1440x900 and 800x600, dark and
// light, writing one picture of the window for each; then it quits.
// VELORUNE_SCREEN_TOUR_ROUTES (route names, comma-separated) narrows it.
//
// The browse tour of bench/startup: when VELORUNE_BROWSE_TOUR is set, the
// program signs in, opens the tracks page, scrolls its list to the last row
// as a user would, plays that row, logs "browsed N of M tracks; playing"
// (category velorune.tour) once it plays, and stays for its memory to be
// read. VELORUNE_BROWSE_TOUR=paused then pauses it and logs "paused; idle";
// =idle only signs in and logs "signed in; idle"; either with "-hidden"
// hides the window first (the idle wake-ups of bench/startup).
// VELORUNE_BROWSE_TOUR=queue plays the tracks page's first row instead (the
// library as the queue) and logs "queue of N tracks; playing": the sound
// benchmark drives it from there through the desktop's media controls.

#include "core/state/provider_override.h"

#include <vector>

class QQuickWindow;

namespace velorune {

class ProviderContainer;

// What the container of a screen tour replaces (none without a tour).
std::vector<Override> screenTourOverrides();

// Starts a tour when the environment asks for one; false otherwise.
bool startScreenTourIfAsked(ProviderContainer& container, QQuickWindow* window);

} // namespace velorune
