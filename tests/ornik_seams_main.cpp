// `ornik` with the seams of its tests set: it does what `ornik` does, and
// then what ORNIK_SEAM names at that point of the run.
//   append: once an output has reached the disk, a line is appended to its
//   input, as a writer still at work would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ornik_command.hpp"

int main(int argc, char** argv) {
  const char* seam = std::getenv("ORNIK_SEAM");
  if (seam != nullptr && std::strcmp(seam, "append") == 0) {
    ornik::cli::afterOutputSynced = [](const std::string& input) {
      std::FILE* f = std::fopen(input.c_str(), "ab");
      if (f != nullptr) {
        std::fputs("appended while the output was synced\n", f);
        std::fclose(f);
      }
    };
  }
  return ornik::cli::runOrnik(argc, argv);
}
