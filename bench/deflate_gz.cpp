// The deflate stage's expander over whole files, each as one block: how many
// of their bytes lie in streams it expands (by zlib's deflate and by our own
// re-encoder), the re-encoder's difference data, and the processor time to
// expand and to rebuild, checked against the file.
//
// Usage: deflate_gz FILE...
//
// Build (from the top):
//   g++ -O2 -std=c++20 -Iinclude -Isrc bench/deflate_gz.cpp
//   src/stages/deflate/{engine,recipe,reencode}.cpp
//     src/common/errors.cpp -lz -o deflate_gz
// With -DWITHOUT_OWN against a tree without the re-encoder, the figures before it.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "stages/deflate/engine.hpp"

namespace {

double seconds(std::clock_t since) { return double(std::clock() - since) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  using namespace ornik::stages::deflate;
  std::uint64_t total = 0, streamBytes = 0, remadeBytes = 0, ownBytes = 0, diffBytes = 0;
  std::uint64_t expanded = 0, failures = 0;
  double expandTime = 0, rebuildTime = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> block((std::istreambuf_iterator<char>(f)), {});
    if (block.empty() || block.size() > (1u << 30)) continue;
    const std::uint32_t limit = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{block.size()} * 80, 1u << 31));
    Expander expander(limit);
    std::vector<Recipe> recipes;
    std::vector<std::uint8_t> data, out;
    std::clock_t t = std::clock();
    expander.expand(block, recipes, data);
    expandTime += seconds(t);
    Deflater deflater;
    t = std::clock();
    rebuild(recipes, data, static_cast<std::uint32_t>(block.size()), deflater, out, 0, 0);
    rebuildTime += seconds(t);
    if (out != block) {
      ++failures;
      std::fprintf(stderr, "%s: not rebuilt\n", argv[i]);
    }
    const ExpandStats& s = expander.stats();
    total += block.size();
    streamBytes += s.streamBytes;
    remadeBytes += s.remadeBytes;
    expanded += s.expandedBytes;
#ifndef WITHOUT_OWN
    ownBytes += s.reencodedBytes;
    diffBytes += s.diffBytes;
#endif
  }
  const double mb = double(total) / 1e6;
  std::printf(
      "files %d  bytes %llu  in streams %llu  expanded %llu (%.2f%%)  by own %llu  "
      "differences %llu (%.3f%% of own)\n",
      argc - 1, (unsigned long long)total, (unsigned long long)streamBytes,
      (unsigned long long)remadeBytes, 100.0 * double(remadeBytes) / double(streamBytes),
      (unsigned long long)ownBytes, (unsigned long long)diffBytes,
      ownBytes ? 100.0 * double(diffBytes) / double(ownBytes) : 0.0);
  std::printf("expand %.2f s (%.3f s/MB)  rebuild %.2f s (%.3f s/MB)  output %llu  failures %llu\n",
              expandTime, expandTime / mb, rebuildTime, rebuildTime / mb,
              (unsigned long long)expanded, (unsigned long long)failures);
  return failures != 0;
}
