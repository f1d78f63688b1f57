// The reference section at the start of a block's payload in a frame with
// long-range references:
//
//   0  4  S          bytes of the sequences that follow, u32
//   4  S  sequences  { literal run, match length, distance } as unsigned LEB128;
//                    distance 0 repeats the block's previous one
//   4+S   plain      the plain stream of the block's L literal bytes
//
// Where the frame lets references bend, the match length field holds
// 2 * length + bent: a bent match takes `length` literals after its copy and
// adds them to it. The literals after the last sequence fill the block to
// its U bytes, so L = U - the sum of the exact match lengths. A match lies inside its block, starts
// `distance` bytes back (1 .. window, never before the frame's first byte) and
// may overlap itself.
//
// Where the frame codes its sections, S is 0 for a block without sequences;
// else the sequences are their count N (1..U, unsigned LEB128), then the
// arithmetic-coded fields of section_coder.hpp to the section's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ornik::stages {

// The section's length field.
inline constexpr std::size_t sectionHeaderSize = 4;

struct Sequence {
  std::uint32_t literals = 0;  // bytes copied from the literals first
  std::uint32_t length = 0;    // then bytes copied from `distance` back
  std::uint64_t distance = 0;
  // The copy is a base: as many literals as its length are added to it, byte
  // by byte modulo 256 (the differences of an edited copy, mostly zeros).
  bool bent = false;

  bool operator==(const Sequence&) const = default;
};

// A fault in block `block`'s references: checksumMismatch naming it, as the
// section is part of what the block check covers.
[[noreturn]] void damagedReferences(std::uint64_t block, std::uint64_t offset,
                                    const std::string& what);

// `bends`: the frame lets references bend (else no sequence may); `coded`:
// the frame codes its sections.
void writeSection(std::span<const Sequence> sequences, std::vector<std::uint8_t>& out,
                  bool bends = false, bool coded = false);

struct Section {
  std::vector<Sequence> sequences;
  std::size_t bytes = 0;       // of the section, its length field included
  std::uint32_t literals = 0;  // L: what the plain stream after it must restore
};

// What parseSection() holds for the section at the front of `payload` in a
// block of `blockSize` bytes, at most, from its length field (and, coded, its
// count): a block of one-byte matches holds 16 bytes per content byte, more
// than the block and its payload together.
std::uint64_t sectionMemory(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                            bool coded = false);

// Parses the section at the start of block `block`'s payload (the plain stream
// and anything after it may follow) and checks every sequence against the
// block's U bytes at content offset `offset` and the window. A fault is
// checksumMismatch naming the block: the section is part of what the block
// check covers. Without `reachKnown` (a stage before changed the bytes'
// number, so the block's place among them is known only in order) the reach
// is left to the resolver.
Section parseSection(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                     std::uint64_t offset, int windowLog, std::uint64_t block, bool bends = false,
                     bool coded = false, bool reachKnown = true);

}  // namespace ornik::stages
