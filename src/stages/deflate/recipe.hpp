// The deflate stage's part at the start of a block's payload:
//
//   0  4  S        bytes of the recipes that follow, u32
//   4  S  recipes  one per expanded stream, in block order:
//                  gap, expanded E, packed P  as unsigned LEB128
//                  level | wrapper << 4       one byte (level 1..9, wrapper 0..3)
//                  windowBits | strategy << 4 one byte (9..15, strategy 0..4)
//                  memLevel                   one byte (1..9)
//                  png only: first, chunk     as unsigned LEB128
//                  level 0 only: D as unsigned LEB128, then D bytes
//
// Level 0 is our own re-encoder's: the second byte is its matcher's row
// (1..9), the third its hash bits (9..16), and the D bytes its difference
// data (reencode.hpp), which makes the region's P bytes from the E bytes.
// The stage's output is the block with each stream's region replaced by its
// E expanded bytes; `gap` counts the bytes kept as they are before it. A
// region is the P bytes that zlib's raw deflate of the E bytes makes, then
// what the wrapper adds: nothing; a gzip trailer (CRC-32 and length, 8
// bytes); a zlib trailer (Adler-32, 4 bytes); or, for image data split over
// IDAT chunks, the zlib trailer with the chunks' framing: `first` bytes of
// the stream end the chunk whose type and two header bytes come just before
// the region, then its CRC, then chunks of `chunk` bytes (the last one
// shorter or equal), each with its length, type and CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ornik::stages::deflate {

inline constexpr std::size_t partHeaderSize = 4;
// A stream that expands more than this many times stays as it is.
inline constexpr std::uint32_t maxRatio = 64;
// Shorter streams cost more in recipe than they save; a reader refuses them,
// as each costs a deflate state's reset.
inline constexpr std::uint32_t minPacked = 24;

enum class Wrapper : std::uint8_t { none = 0, gzip = 1, zlib = 2, png = 3 };

// zlib's deflateInit2() parameters; windowBits as for a raw stream (9..15).
struct Params {
  std::uint8_t level = 6;
  std::uint8_t memLevel = 8;
  std::uint8_t windowBits = 15;
  std::uint8_t strategy = 0;
  bool operator==(const Params&) const = default;
};

struct Recipe {
  std::uint32_t gap = 0;
  std::uint32_t expanded = 0;
  std::uint32_t packed = 0;
  Params params;
  Wrapper wrapper = Wrapper::none;
  std::uint32_t first = 0;  // png
  std::uint32_t chunk = 0;  // png
  // Level 0: our own re-encoder's matcher and differences.
  std::uint8_t row = 0;
  std::uint8_t hashBits = 0;
  std::vector<std::uint8_t> diff;
  bool operator==(const Recipe&) const = default;
};

// The bytes a recipe's region takes in the block; 0 for framing that cannot be.
std::uint64_t regionSize(const Recipe& r);

void writeRecipes(std::span<const Recipe> recipes, std::vector<std::uint8_t>& out);

struct Recipes {
  std::vector<Recipe> recipes;
  std::size_t bytes = 0;     // of the part, its length field included
  std::uint32_t output = 0;  // the stage's output: what the next stage restores
};

// What parseRecipes() holds for a part of `bytes` bytes (its length field not
// included) in a block of `blockSize` bytes, at most.
std::uint64_t recipesMemory(std::uint64_t bytes, std::uint32_t blockSize);

// Reads the part at the front of block `block`'s payload and checks every
// recipe against the block's `blockSize` bytes and the stage's output bound
// `limit`. A fault is checksumMismatch naming the block.
Recipes parseRecipes(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                     std::uint32_t limit, std::uint64_t block, std::uint64_t offset);

[[noreturn]] void damagedRecipes(std::uint64_t block, std::uint64_t offset,
                                 const std::string& what);

}  // namespace ornik::stages::deflate
