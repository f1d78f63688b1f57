// The references' sections of a file, plain against coded: for exact and for
// bent references, the blocks, sequences, section bytes each way and the
// processor time to write and to parse them (the finder's own time apart).
// With -f DIR it also writes the four frames of each file (plain or coded
// sections, exact or bent references) to DIR, for their sizes and restores.
//
// Usage: sections [-o OPTION] [-w WINDOWLOG] [-B BLOCK] [-f DIR] FILE...
//
// Build (from the top, after the release build):
//   g++ -O2 -std=c++20 -Iinclude -Isrc bench/sections.cpp build-release/libornik.a
//     $(pkg-config --libs libxxhash) -pthread -o sections
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ornik/frame.hpp"
#include "stages/long_range/finder.hpp"
#include "stages/long_range/section.hpp"

namespace {

namespace st = ornik::stages;

// Processor time: the machine may be shared.
double seconds(std::clock_t since) {
  return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
  int option = 5;
  int windowLog = ornik::defaultWindowLog;
  std::uint32_t blockSize = ornik::defaultBlockSize;
  std::string frames;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    const std::string a = argv[arg];
    if (a == "-o") {
      option = std::atoi(argv[arg + 1]);
    } else if (a == "-w") {
      windowLog = std::atoi(argv[arg + 1]);
    } else if (a == "-B") {
      blockSize = static_cast<std::uint32_t>(std::strtoul(argv[arg + 1], nullptr, 0));
    } else if (a == "-f") {
      frames = argv[arg + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::printf(
      "file,references,blocks,sequences,plain,coded,write_plain_s,write_coded_s,"
      "parse_plain_s,parse_coded_s\n");
  for (; arg < argc; ++arg) {
    std::ifstream in(argv[arg], std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    for (const bool bends : {false, true}) {
      st::FinderTuning tuning = st::finderTuning(option);
      tuning.bend = bends;
      st::RepeatFinder finder(windowLog, blockSize, tuning, data.size());
      std::uint64_t blocks = 0, sequences = 0, bytes[2] = {};
      double write[2] = {}, parse[2] = {};
      st::FoundBlock block;
      const auto take = [&] {
        for (int coded = 0; coded < 2; ++coded) {
          std::vector<std::uint8_t> section;
          std::clock_t t = std::clock();
          st::writeSection(block.sequences, section, bends, coded != 0);
          write[coded] += seconds(t);
          t = std::clock();
          const st::Section s =
              st::parseSection(section, static_cast<std::uint32_t>(block.content.size()),
                               block.offset, windowLog, blocks, bends, coded != 0);
          parse[coded] += seconds(t);
          if (s.sequences != block.sequences) {
            std::fprintf(stderr, "%s: block %llu parses to other sequences\n", argv[arg],
                         static_cast<unsigned long long>(blocks));
            std::exit(1);
          }
          bytes[coded] += section.size();
        }
        sequences += block.sequences.size();
        ++blocks;
      };
      for (std::size_t fed = 0; fed < data.size();) {
        fed += finder.feed({data.data() + fed, data.size() - fed});
        while (finder.next(block)) take();
      }
      finder.finish();
      while (finder.next(block)) take();
      std::printf(
          "%s,%s,%llu,%llu,%llu,%llu,%.3f,%.3f,%.3f,%.3f\n", argv[arg], bends ? "bent" : "exact",
          static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(sequences),
          static_cast<unsigned long long>(bytes[0]), static_cast<unsigned long long>(bytes[1]),
          write[0], write[1], parse[0], parse[1]);
      std::fflush(stdout);
      if (frames.empty()) continue;
      for (const bool coded : {false, true}) {
        ornik::FrameOptions o;
        o.memoryOption = option;
        o.windowLog = windowLog;
        o.blockSize = blockSize;
        o.bentReferences = bends;
        o.codedSections = coded;
        const std::vector<std::uint8_t> f = ornik::compressFrame(data, o);
        std::string name = argv[arg];
        name = frames + "/" + name.substr(name.find_last_of('/') + 1) +
               (bends ? ".bent" : ".exact") + (coded ? ".coded" : ".plain") + ".ornik";
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        std::printf("# %s %zu\n", name.c_str(), f.size());
        std::fflush(stdout);
      }
    }
  }
}
