// The x86 stage's pieces: where linked x86-64 code lies in a block, the
// E8/E9 conversion over such a region and its inverse, and the stage's part
// of a block's payload:
//
//   N        regions, unsigned LEB128 (at most U / 5)
//   N × 12   { start u32, length u32, origin u32 }: `length` (at least 5)
//            bytes from `start` in the block, in order and apart; `origin` is
//            the address of the region's first byte
//
// In a region, a byte E8 (call) or E9 (jmp) whose 4-byte operand lies in the
// region takes that operand, and the scan goes on after it. An operand that
// ends in 00 or FF (a displacement within ±16 MiB) is replaced by the
// target's address, origin + its offset + 5 plus the displacement, modulo
// 2^25 and sign-extended again (so it ends in 00 or FF too). The opcodes and
// the operands' sign bytes stay as they were, so the inverse makes the same
// choices: any bytes come back exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ornik::stages::x86 {

struct Region {
  std::uint32_t start = 0;   // in the block
  std::uint32_t length = 0;  // at least minRegion
  std::uint32_t origin = 0;  // address of its first byte, modulo 2^32

  bool operator==(const Region&) const = default;
};

// A region holds at least one call.
inline constexpr std::uint32_t minRegion = 5;
inline constexpr std::size_t regionRecordSize = 12;

// In place, over `region` of `block`: to addresses (forward) or back.
void convert(std::span<std::uint8_t> block, const Region& region, bool forward);

void writeRegions(std::span<const Region> regions, std::vector<std::uint8_t>& out);
// What parseRegions() holds for the part at the front of `payload`, at most,
// and the part's length (all of `payload` when its count cannot be read).
std::uint64_t regionsMemory(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                            std::size_t& taken);
// Reads and checks the part at the front of block `block`'s payload against
// its U bytes; `taken` is its length. A fault is checksumMismatch naming the
// block, as the block check covers the part.
std::vector<Region> parseRegions(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                                 std::uint64_t block, std::uint64_t offset, std::size_t& taken);

// Linked x86-64 code found in content: ELF executables and shared objects
// (never relocatable objects, whose call operands are placeholders) wherever
// their headers lie, their executable segments as regions. Fed the blocks in
// order; a program's code may run on into later blocks.
class CodeFinder {
 public:
  // A header and its program headers lie within this many bytes of its
  // start; the end of each block is kept to read those across blocks.
  static constexpr std::size_t headerWindow = 4096;
  // Regions waiting for later blocks, at most.
  static constexpr std::size_t maxPending = 4096;
  // What a finder holds, beside the block.
  static constexpr std::uint64_t memory() {
    return headerWindow + maxPending * 24 + maxPending * sizeof(Region);
  }

  // The regions of the block at content offset `offset`, in order and apart;
  // `last`: no content follows it.
  std::vector<Region> find(std::span<const std::uint8_t> block, std::uint64_t offset, bool last);

 private:
  struct Span {
    std::uint64_t start, end;  // in the content
    std::uint32_t origin;
  };
  void readHeader(const std::uint8_t* p, std::size_t available, std::uint64_t at);

  std::vector<Span> pending_;
  std::vector<std::uint8_t> tail_;  // the last bytes of the block before
};

}  // namespace ornik::stages::x86
