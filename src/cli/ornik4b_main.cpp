/*
 * Entry point of the ornik4b variant: the command line runs, and its status becomes the exit code.
 */
#include "command_line.hpp"

int main(int argc, char** argv) {
  return ornik::runCommandLine(ornik::Variant::ornik4b, argc, argv);
}
