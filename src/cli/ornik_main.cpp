/*
 * Passes the arguments to runOrnik, whose result becomes the process exit status.
 */
#include "ornik_command.hpp"

int main(int argc, char** argv) { return ornik::cli::runOrnik(argc, argv); }
