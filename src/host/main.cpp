/*
 * Hands the command line to runHost and returns its result.
 */
#include "host/host_runner.h"

int main(int argc, char** argv)
{
    return velorune::host::runHost(argc, argv);
}
