// What the long-range stage takes out of a frame's blocks. For each file and
// each tuning: the literal bytes, sequences and section bytes per block, and
// with -c the plain stream (ornik4) of the literals against that of the whole
// block. Every run also resolves the blocks back and compares them.
//
// Usage: long_range_probe [-c [-W]] [-k BLOCK] [-o OPTION] [-t THREADS] [-B BLOCK] [-a ANCHORLOG]
// [-r MIN]
//          [-w LOG,...] [-m MIN,...] [-n DISTANCE:MIN,...] FILE...
// -n takes near-match rules (0:0 for none). Prints one line per block and a
// total per file and tuning.
//
// Build (from the top, after the release build):
//   g++ -O2 -std=c++20 -Iinclude -Isrc bench/long_range_probe.cpp build-release/libornik.a
//     $(pkg-config --libs libxxhash) -pthread -o long_range_probe
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ornik/ornik.hpp"
#include "stages/long_range/finder.hpp"
#include "stages/long_range/resolver.hpp"

namespace {

using ornik::stages::FinderTuning;
using ornik::stages::FoundBlock;

// Splits a comma list; base 0 also takes hex such as 0x40, and an empty or unparsable item gives
// 0, so "29,30" yields {29, 30}.
std::vector<std::uint64_t> numbers(const char* list) {
  std::vector<std::uint64_t> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::strtoull(item.c_str(), nullptr, 0));
  return out;
}

// Processor time: the machine may be shared.
double seconds(std::clock_t since) {
  return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
  bool coded = false;
  // Cleared by -W, which leaves every whole-block coded size at 0.
  bool codeWhole = true;
  ornik::Options options;
  options.threads = 1;
  // 64 MiB blocks unless -B says otherwise.
  std::uint32_t blockSize = 64u << 20;
  int anchorLog = 4;
  // Repeat settings start from a default FinderTuning, so the finder sees its own defaults unless
  // -r or -g is given.
  std::uint32_t repeatMin = FinderTuning{}.repeatMinMatch;
  std::uint64_t repeatGap = FinderTuning{}.repeatMaxGap;
  // -1 means every block; -d writes only when -k names a block number.
  long onlyBlock = -1;
  std::string dump;  // the literals of block -k go to this file
  // One value each, so a file gets a single tuning unless -w, -m or -n gives lists.
  std::vector<std::uint64_t> windows{29}, mins{64};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> nears{{0, 0}};
  int arg = 1;
  // -c and -W take no value; every other flag takes the next argument as its value.
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    const std::string a = argv[arg];
    // v is empty when a flag is last; atoi gives 0, and the ++arg below carries arg past argc, so
    // no file is read.
    const char* v = arg + 1 < argc ? argv[arg + 1] : "";
    if (a == "-c") {
      coded = true;
      continue;
    }
    if (a == "-W") {  // the whole blocks' sizes are known from an earlier run
      codeWhole = false;
      continue;
    }
    ++arg;
    if (a == "-o")
      options.memoryOption = std::atoi(v);
    else if (a == "-t")
      options.threads = std::atoi(v);
    else if (a == "-B")
      blockSize = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    else if (a == "-a")
      anchorLog = std::atoi(v);
    else if (a == "-r")
      repeatMin = static_cast<std::uint32_t>(std::atoi(v));
    else if (a == "-g")
      repeatGap = std::strtoull(v, nullptr, 0);
    else if (a == "-k")
      onlyBlock = std::atol(v);
    else if (a == "-d")
      dump = v;
    else if (a == "-w")
      windows = numbers(v);
    else if (a == "-m")
      mins = numbers(v);
    else if (a == "-n") {
      // -n replaces the default 0:0 rule instead of adding to it.
      nears.clear();
      std::stringstream in(v);
      std::string item;
      while (std::getline(in, item, ',')) {
        const auto colon = item.find(':');
        // An item with no colon gives the same number twice: npos + 1 wraps to 0, so "5" becomes
        // 5:5.
        nears.emplace_back(std::strtoull(item.substr(0, colon).c_str(), nullptr, 0),
                           std::strtoull(item.substr(colon + 1).c_str(), nullptr, 0));
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // U holds each block's content size; the coded columns are 0 unless -c applies to that block.
  std::printf(
      "file,window,min,near,anchor,block,U,literals,sequences,section,coded_literals,coded_"
      "whole\n");
  // An unreadable file gives empty data: no feed, only finish and the total line.
  for (; arg < argc; ++arg) {
    std::ifstream f(argv[arg], std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(f), {}};
    // Keyed by block number and filled on first sight, so later tunings of this file reuse the
    // first tuning's figure for a block of that number.
    std::map<std::uint64_t, std::uint64_t> whole;  // coded size of each block alone
    // Each combination of window, minimum and near rule gets its own finder and history, so none
    // carries state into the next.
    for (const std::uint64_t w : windows) {
      for (const std::uint64_t m : mins) {
        for (const auto& [nearDistance, nearMin] : nears) {
          FinderTuning tuning;
          tuning.minMatch = static_cast<std::uint32_t>(m);
          tuning.nearDistance = nearDistance;
          tuning.nearMinMatch = static_cast<std::uint32_t>(nearMin);
          tuning.anchorLog = anchorLog;
          tuning.repeatMinMatch = repeatMin;
          tuning.repeatMaxGap = repeatGap;
          ornik::stages::RepeatFinder finder(static_cast<int>(w), blockSize, tuning);
          ornik::stages::History history(static_cast<int>(w));
          FoundBlock block;
          // Summed in the order of row below: content, literals, sequences, section, coded
          // literals, coded whole.
          std::uint64_t totals[6] = {};
          double findTime = 0, resolveTime = 0;
          std::size_t fed = 0;
          std::uint64_t number = 0;
          // Writes the block's section, parses it back and resolves it against the history. Blocks
          // must come in order, since the history holds everything earlier ones restored.
          auto report = [&] {
            const auto t1 = std::clock();
            std::vector<std::uint8_t> section;
            ornik::stages::writeSection(block.sequences, section);
            const auto parsed = ornik::stages::parseSection(
                section, static_cast<std::uint32_t>(block.content.size()), block.offset,
                static_cast<int>(w), number);
            std::vector<std::uint8_t> out(block.content.size());
            ornik::stages::resolveBlock(history, parsed.sequences, block.literals, out, number);
            // Appended only after this block resolves, so later blocks can refer back into it.
            history.append(out);
            resolveTime += seconds(t1);
            // Any mismatch ends the run with 1 instead of printing figures for a broken round
            // trip.
            if (std::memcmp(out.data(), block.content.data(), out.size()) != 0) {
              std::fprintf(stderr, "%s: block %llu does not resolve\n", argv[arg],
                           static_cast<unsigned long long>(number));
              std::exit(1);
            }
            std::uint64_t codedLiterals = 0, codedWhole = 0;
            if (!dump.empty() && static_cast<std::uint64_t>(onlyBlock) == number) {
              std::ofstream(dump, std::ios::binary)
                  .write(reinterpret_cast<const char*>(block.literals.data()),
                         static_cast<std::streamsize>(block.literals.size()));
            }
            // With -k set, only that block is compressed; the rest print 0 in both coded columns.
            if (coded && (onlyBlock < 0 || static_cast<std::uint64_t>(onlyBlock) == number)) {
              codedLiterals =
                  ornik::compress(ornik::Variant::ornik4, block.literals, options).size();
              auto [it, fresh] = whole.try_emplace(number, 0);
              // The block alone is compressed once per file; with -W the entry stays 0.
              if (fresh && codeWhole)
                it->second = ornik::compress(ornik::Variant::ornik4, block.content, options).size();
              codedWhole = it->second;
            }
            std::printf("%s,%llu,%llu,%llu:%llu,%d,%llu,%zu,%zu,%zu,%zu,%llu,%llu\n", argv[arg],
                        static_cast<unsigned long long>(w), static_cast<unsigned long long>(m),
                        static_cast<unsigned long long>(nearDistance),
                        static_cast<unsigned long long>(nearMin), anchorLog,
                        static_cast<unsigned long long>(number), block.content.size(),
                        block.literals.size(), block.sequences.size(), section.size(),
                        static_cast<unsigned long long>(codedLiterals),
                        static_cast<unsigned long long>(codedWhole));
            // Flushed per row, so a long run shows progress and an exit at a later block keeps the
            // rows already printed.
            std::fflush(stdout);
            const std::uint64_t row[6] = {block.content.size(),   block.literals.size(),
                                          block.sequences.size(), section.size(),
                                          codedLiterals,          codedWhole};
            for (int i = 0; i < 6; ++i) totals[i] += row[i];
            // Numbers start at 0 and advance only after a block is reported.
            ++number;
          };
          // Time in the finder only: feed() and next().
          auto timed = [&](auto&& call) {
            // Only the clock around the call counts; the time spent in report() is kept out of the
            // find time.
            const auto t = std::clock();
            const auto result = call();
            findTime += seconds(t);
            return result;
          };
          // feed may take less than it is offered, so the loop resumes at fed and drains every
          // finished block after each feed.
          while (fed < data.size()) {
            fed += timed([&] { return finder.feed({data.data() + fed, data.size() - fed}); });
            while (timed([&] { return finder.next(block); })) report();
          }
          // finish releases what remains buffered as final blocks, drained the same way.
          finder.finish();
          while (timed([&] { return finder.next(block); })) report();
          std::printf("%s,%llu,%llu,%llu:%llu,%d,total,%llu,%llu,%llu,%llu,%llu,%llu\n", argv[arg],
                      static_cast<unsigned long long>(w), static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(nearDistance),
                      static_cast<unsigned long long>(nearMin), anchorLog,
                      static_cast<unsigned long long>(totals[0]),
                      static_cast<unsigned long long>(totals[1]),
                      static_cast<unsigned long long>(totals[2]),
                      static_cast<unsigned long long>(totals[3]),
                      static_cast<unsigned long long>(totals[4]),
                      static_cast<unsigned long long>(totals[5]));
          // Times go to standard error, so standard output stays plain CSV.
          std::fprintf(
              stderr, "%s window 2^%llu min %llu near %llu:%llu: find %.2f s, resolve %.3f s\n",
              argv[arg], static_cast<unsigned long long>(w), static_cast<unsigned long long>(m),
              static_cast<unsigned long long>(nearDistance),
              static_cast<unsigned long long>(nearMin), findTime, resolveTime);
        }
      }
    }
  }
  return 0;
}
