// ornik5's plain streams through the interface of the plain programs
// (`OPTION IN OUT`, `d IN OUT`), for the vector checks: codec 3 has no
// program of its own.
#include "command_line.hpp"

int main(int argc, char** argv) { return ornik::runCommandLine(ornik::Codec::ornik5, argc, argv); }
