// SlotHashTable: maps a context hash to a 16-byte slot holding a checksum and
// the 15 bit-history states of one nibble.
#pragma once

#include <cstdint>

#include "model/model_memory.hpp"
#include "model/prefetch.hpp"

namespace ornik {

class SlotHashTable {
 public:
  static constexpr std::uint32_t slotSize = 16;

  // Bytes a table takes beyond its size: see the constructor.
  static constexpr std::uint64_t alignmentBytes = 512;

  // `size` is a power of two, at least 64. The 512 extra bytes leave room to
  // align the storage, so each probe group lies in one 64-byte block.
  SlotHashTable(ModelMemory& memory, std::uint32_t size)
      : offsetMask_(size - slotSize), sparse_(memory.sparse(size)) {
    std::uint8_t* block = memory.allocateBytes(size + alignmentBytes);
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    storage_ = block + ((512 - (address & 511)) & 511);
  }

  // Cursor on the first state byte of the slot of `hash`, claiming (and
  // clearing) the least used of three candidate slots when none matches.
  std::uint8_t* lookup(std::uint32_t hash) {
    const std::uint32_t v = scramble(hash);
    const auto checksum = static_cast<std::uint8_t>(v >> 24);
    const std::uint32_t o = offsetOf(v);
    if (sparse_) touchForWrite(storage_ + o);  // the three share a page
    std::uint8_t* candidates[3] = {storage_ + o, storage_ + (o ^ 16), storage_ + (o ^ 32)};
    for (std::uint8_t* slot : candidates) {
      if (slot[0] == checksum) return slot + 1;
    }
    std::uint8_t* victim = candidates[0];
    if (candidates[1][1] < victim[1]) victim = candidates[1];
    if (candidates[2][1] < victim[1]) victim = candidates[2];
    victim[0] = checksum;
    for (std::uint32_t i = 1; i < slotSize; ++i) victim[i] = 0;
    return victim + 1;
  }

  // Starts loading the probe group of `hash`, so that the lookups of several
  // contexts wait for memory at the same time rather than one after another.
  void prefetch(std::uint32_t hash) const { prefetchLine(storage_ + offsetOf(scramble(hash))); }

  std::uint32_t offsetMask() const { return offsetMask_; }
  const std::uint8_t* storage() const { return storage_; }

 private:
  static std::uint32_t scramble(std::uint32_t hash) { return hash * 987654323u; }
  // Offset of the first slot probed; the checksum is the scrambled hash's top byte.
  std::uint32_t offsetOf(std::uint32_t scrambled) const { return (scrambled * 16) & offsetMask_; }

  std::uint8_t* storage_;
  std::uint32_t offsetMask_;
  bool sparse_;
};

// Moves a cursor from a node's state to its child's after `bit`; bitPosition
// counts the bits of the byte coded so far, that bit included (1..3 or 5..7).
inline std::uint8_t* advanceCursor(std::uint8_t* cursor, int bit, int bitPosition) {
  return cursor + ((bit + 1) << ((bitPosition & 3) - 1));
}

}  // namespace ornik
