/*
 * Deflates a fixed, generated input with the linked zlib over a grid of raw-deflate parameter sets
 * and records each output's length and XXH64. The results can be compared with the committed table
 * or printed as that table's text. checkInput builds the input, measureZlib runs the grid in a
 * fixed order, checkZlib compares entry by entry, and zlibSelfCheck caches one comparison per
 * process.
 */
#include "stages/deflate/self_check.hpp"

#include <xxhash.h>
#include <zlib.h>

#include <cstdio>

#include "common/fail.hpp"

namespace ornik::stages::deflate {

namespace {

// The rows must follow measureZlib's order, because checkZlib compares the two by index.
constexpr CheckEntry committed[] = {
#include "stages/deflate/self_check_table.inc"
};

// Lines of text with numbers in them, then bytes of a small generator, then
// text again: matches near and far, literals of both kinds, and a run.
std::vector<std::uint8_t> checkInput() {
  std::vector<std::uint8_t> in;
  // A xorshift generator with a fixed seed, so every run builds the same input.
  std::uint32_t x = 0x9E3779B9u;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char* const words[] = {"deflate ", "stream ",   "block ", "member ",
                                      "window ",  "level ",    "the ",   "of ",
                                      "and ",     "strategy ", "a ",     "run "};
  const auto text = [&](std::size_t bytes) {
    const std::size_t end = in.size() + bytes;
    while (in.size() < end) {
      const char* w = words[next() % 12];
      while (*w != 0) in.push_back(static_cast<std::uint8_t>(*w++));
      if (next() % 7 == 0) {
        const std::string n = std::to_string(next() % 1000) + "\n";
        in.insert(in.end(), n.begin(), n.end());
      }
    }
  };
  text(800);
  // Each byte takes a different 8-bit slice of the generator's word (shift 0, 8 or 16 as i % 3
  // cycles), giving byte values that the word text lacks.
  for (int i = 0; i < 500; ++i) in.push_back(static_cast<std::uint8_t>(next() >> (i % 3 * 8)));
  in.insert(in.end(), 100, 0);
  text(700);
  return in;
}

}  // namespace

std::vector<CheckEntry> measureZlib() {
  const std::vector<std::uint8_t> in = checkInput();
  // compressBound plus slack lets a single Z_FINISH call end the stream; a run that does not end
  // keeps length 0.
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(in.size())) + 64);
  std::vector<CheckEntry> entries;
  for (int windowBits = 9; windowBits <= 15; ++windowBits) {
    for (int memLevel = 8; memLevel <= 9; ++memLevel) {
      z_stream z{};
      // A negative windowBits makes zlib write raw deflate, with no header or trailer; the level 6
      // given here is replaced by each run's deflateParams.
      if (deflateInit2(&z, 6, Z_DEFLATED, -windowBits, memLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail(ErrorCode::outOfMemory, "a deflate state");
      }
      const auto run = [&](int level, int strategy) {
        CheckEntry e{static_cast<std::uint8_t>(level),
                     static_cast<std::uint8_t>(strategy),
                     static_cast<std::uint8_t>(windowBits),
                     static_cast<std::uint8_t>(memLevel),
                     0,
                     0};
        // As the rebuilder does: a reset, then the level and strategy.
        if (deflateReset(&z) == Z_OK && deflateParams(&z, level, strategy) == Z_OK) {
          z.next_in = const_cast<Bytef*>(in.data());
          z.avail_in = static_cast<uInt>(in.size());
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          if (::deflate(&z, Z_FINISH) == Z_STREAM_END) {
            e.length = static_cast<std::uint32_t>(out.size() - z.avail_out);
            e.hash = XXH64(out.data(), e.length, 0);
          }
        }
        // Failed runs are still pushed, with length and hash 0, so positions stay aligned with the
        // table.
        entries.push_back(e);
      };
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
        // Each windowBits and memLevel pair gives 18 runs here and 2 below, 20 entries; 7 window
        // sizes times 2 memory levels make 280 in all.
        for (int level = 1; level <= 9; ++level) run(level, strategy);
      }
      for (int strategy : {Z_HUFFMAN_ONLY, Z_RLE}) run(6, strategy);
      deflateEnd(&z);
    }
  }
  return entries;
}

ZlibCheck checkZlib(std::span<const CheckEntry> table) {
  ZlibCheck check;
  check.zlibVersion = zlibVersion();
  const std::vector<CheckEntry> measured = measureZlib();
  check.agrees = measured.size() == table.size();
  // The loop stops at the first mismatch, and a size mismatch skips it entirely; a zero length
  // never agrees, even when the table also has zero.
  for (std::size_t i = 0; check.agrees && i < table.size(); ++i) {
    const CheckEntry &a = measured[i], &b = table[i];
    check.agrees = a.level == b.level && a.strategy == b.strategy && a.windowBits == b.windowBits &&
                   a.memLevel == b.memLevel && a.length == b.length && a.hash == b.hash &&
                   a.length != 0;
  }
  return check;
}

const ZlibCheck& zlibSelfCheck() {
  // A function-local static, computed on the first call under the language's thread-safe
  // initialisation and then reused.
  static const ZlibCheck check = checkZlib(committed);
  return check;
}

std::string selfCheckTable() {
  std::string text =
      "// What this build's zlib deflates for the self-check's input: level,\n"
      "// strategy, windowBits, memLevel, length, XXH64. Made by\n"
      "// bench/deflate_self_check.cpp; see self_check.hpp.\n";
  for (const CheckEntry& e : measureZlib()) {
    char line[96];
    // The fields come in CheckEntry's order, so the lines work as the aggregate initialisers in
    // the included table.
    std::snprintf(line, sizeof line, "{%u, %u, %u, %u, %u, 0x%016llxull},\n", e.level, e.strategy,
                  e.windowBits, e.memLevel, e.length, static_cast<unsigned long long>(e.hash));
    text += line;
  }
  return text;
}

}  // namespace ornik::stages::deflate
