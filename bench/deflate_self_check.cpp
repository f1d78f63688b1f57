// Prints the deflate stage's self-check table for the zlib it is linked
// with: what src/stages/deflate/self_check_table.inc holds.
//
// Build (from the top, after the release build):
//   g++ -O2 -std=c++20 -Iinclude -Isrc bench/deflate_self_check.cpp \
//       build-release/libornik.a -lz -lxxhash
// Usage: ./a.out > src/stages/deflate/self_check_table.inc
#include <cstdio>

#include "stages/deflate/self_check.hpp"

int main() {
  std::fputs(ornik::stages::deflate::selfCheckTable().c_str(), stdout);
  return 0;
}
