#pragma once

namespace velorune::host {

// The whole life of the host process: returns the exit code.
int runHost(int argc, char** argv);

} // namespace velorune::host
