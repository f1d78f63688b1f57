#pragma once

#include "ornik/ornik.hpp"

namespace ornik {

// The whole program: parses the arguments, runs one file in one direction,
// prints the statistics line or the failure, and returns the exit status.
int runCommandLine(Variant variant, int argc, char** argv);

}  // namespace ornik
