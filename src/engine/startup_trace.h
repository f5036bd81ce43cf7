#pragma once

// Steps of the program's start-up, logged under the debug category
// "velorune.startup" (QT_LOGGING_RULES="velorune.startup.debug=true"): each
// line names the step and the milliseconds since the process started, so a
// slow start shows where its time went. The benchmark in bench/ reads them.

namespace velorune::engine {

// One line per call; nothing when the category is off.
void markStartup(const char* step);

// Milliseconds since the process started (its start time as the kernel
// keeps it, in clock ticks).
double msSinceProcessStart();

} // namespace velorune::engine
