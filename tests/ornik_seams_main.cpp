// `ornik` with the seams of its tests set: it does what `ornik` does, and
// then what ORNIK_SEAM names at that point of the run.
//   append: once an output has reached the disk, a line is appended to its
//   input, as a writer still at work would.
//   swap: once -r has walked the trees, the directory tree/sub gives its
//   place to a link to ../outside, as someone who may write the tree could.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ornik_command.hpp"

int main(int argc, char** argv) {
  const char* seam = std::getenv("ORNIK_SEAM");
  const std::string name = seam != nullptr ? seam : "";
  if (name == "append") {
    ornik::cli::afterOutputSynced = [](const std::string& input) {
      std::FILE* f = std::fopen(input.c_str(), "ab");
      if (f != nullptr) {
        std::fputs("appended while the output was synced\n", f);
        std::fclose(f);
      }
    };
  } else if (name == "swap") {
    ornik::cli::afterTreesWalked = [] {
      if (std::rename("tree/sub", "tree/away") != 0 || ::symlink("../outside", "tree/sub") != 0) {
        std::perror("swap");
      }
    };
  }
  return ornik::cli::runOrnik(argc, argv);
}
