// The parts of ornik5 that see structure beyond the last bytes: a record
// length found from the gaps between repeats of a byte, the byte one record
// above, and hashed contexts of their own in a slot table.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "model/adaptive_map.hpp"
#include "model/bit_history.hpp"
#include "model/model_memory.hpp"
#include "model/slot_hash_table.hpp"
#include "model/tables.hpp"

namespace ornik::ornik5 {

// A table of probabilities, one per context, held as MapEntry ^ 2^31: fresh
// model memory (zeros) reads as one half with no count, and a short input
// touches only the pages of the contexts it meets.
template <typename Tuning>
class DirectMap {
 public:
  static constexpr std::uint64_t modelBytes(std::int32_t contexts) {
    return sizeof(MapEntry) * static_cast<std::uint64_t>(contexts);
  }
  DirectMap(ModelMemory& memory, std::int32_t contexts)
      : entries_(reinterpret_cast<MapEntry*>(memory.allocateInts(contexts))), current_(entries_) {}

  void update(int bit) {
    *current_ = trainEntry<Tuning::mapCountLimit, 0>(*current_ ^ flip, bit) ^ flip;
  }
  // The logit of a 1 in `context`.
  std::int32_t predict(std::uint32_t context) {
    current_ = entries_ + context;
    return tables.logit[(*current_ ^ flip) >> 20];
  }

 private:
  static constexpr MapEntry flip = 0x80000000u;
  MapEntry* entries_;
  MapEntry* current_;
};

// Record length: a byte that comes back three times at the same gap proposes
// that gap; a gap proposed twice in a row (by any bytes) becomes the length.
// Gaps under 8 are left to the sparse contexts (flat runs in images would
// otherwise win every time).
class RecordFinder {
 public:
  static constexpr std::uint32_t historyBytes = 1u << 17;
  static constexpr std::uint32_t maxLength = historyBytes / 2;
  static constexpr std::uint64_t modelBytes = historyBytes + 3 * 4 * 256;

  explicit RecordFinder(ModelMemory& memory)
      : history_(memory.allocateBytes(historyBytes)),
        lastSeen_(reinterpret_cast<std::uint32_t*>(memory.allocateInts(256))),
        gap_(reinterpret_cast<std::uint32_t*>(memory.allocateInts(256))),
        repeats_(reinterpret_cast<std::uint32_t*>(memory.allocateInts(256))) {}

  void append(int c) {
    history_[position_ & (historyBytes - 1)] = static_cast<std::uint8_t>(c);
    ++position_;
    const std::uint32_t gap = position_ - lastSeen_[c];
    lastSeen_[c] = position_;
    if (gap == gap_[c]) {
      if (++repeats_[c] >= 2 && gap >= 8 && gap <= maxLength) {
        if (gap == proposed_) {
          length_ = gap;
        } else {
          proposed_ = gap;
        }
      }
    } else {
      gap_[c] = gap;
      repeats_[c] = 0;
    }
    if (length_ != 0) {
      if (++column_ >= length_) column_ = 0;
    }
  }

  std::uint32_t length() const { return length_; }
  std::uint32_t column() const { return column_; }
  // The byte one record above the next one (0 before there is a length);
  // `ahead` bytes further on, for a prefetch.
  int above(std::uint32_t ahead = 0) const {
    if (length_ == 0 || position_ + ahead < length_) return 0;
    return history_[(position_ + ahead - length_) & (historyBytes - 1)];
  }
  // The byte `distance` back (1: the last).
  int back(std::uint32_t distance) const {
    return history_[(position_ - distance) & (historyBytes - 1)];
  }

 private:
  std::uint8_t* history_;
  std::uint32_t* lastSeen_;
  std::uint32_t* gap_;
  std::uint32_t* repeats_;
  std::uint32_t position_ = 0;
  std::uint32_t proposed_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t column_ = 0;
};

// Count hashed contexts in one slot table: cursors on bit-history states, a
// lookup per nibble, and a map from state to logit for each.
template <typename Tuning, int Count>
class SlotContexts {
 public:
  static constexpr int count = Count;
  static constexpr std::uint64_t modelBytes = Count * AdaptiveMap<Tuning>::modelBytes(256);

  SlotContexts(ModelMemory& memory, SlotHashTable& table, std::uint8_t* restingByte)
      : table_(table), maps_(makeMaps(memory, std::make_integer_sequence<int, Count>{})) {
    cursors_.fill(restingByte);
  }

  void trainStates(int y) {
    for (std::uint8_t* cursor : cursors_) *cursor = nextState(*cursor, y);
  }

  // At a byte's end: the contexts' hashes for the next byte.
  void startByte(const std::uint32_t (&hashes)[Count]) {
    for (int i = 0; i < Count; ++i) hashes_[i] = hashes[i];
    lookUp(0);
  }
  // Within a byte, after bit y: a lookup at the second nibble, else a step.
  void advance(int y, int bitPosition, int partialByte) {
    if (bitPosition == 4) {
      lookUp(static_cast<std::uint32_t>(partialByte));
    } else {
      for (std::uint8_t*& cursor : cursors_) cursor = advanceCursor(cursor, y, bitPosition);
    }
  }
  // Starts loading the first-nibble slots of `hashes`.
  void prefetch(const std::uint32_t (&hashes)[Count]) const {
    for (int i = 0; i < Count; ++i) table_.prefetch(hashes[i]);
  }
  // Decoding, a bit before the second nibble: both ways it can go.
  void prefetchNibbles(int partialByte) const {
    for (int rest = 0; rest < 2; ++rest) {
      const auto nibble = static_cast<std::uint32_t>(2 * partialByte + rest);
      for (int i = 0; i < Count; ++i) table_.prefetch(nibbleHash(hashes_[i], nibble));
    }
  }

  void setInputs(int y, std::int32_t* inputs) {
    for (int i = 0; i < Count; ++i) {
      maps_[i].update(y);
      inputs[i] = tables.logit[maps_[i].predict(*cursors_[i])];
    }
  }

 private:
  template <int... I>
  static std::array<AdaptiveMap<Tuning>, Count> makeMaps(ModelMemory& memory,
                                                         std::integer_sequence<int, I...>) {
    return {((void)I, AdaptiveMap<Tuning>(memory, 256))...};
  }
  static std::uint32_t nibbleHash(std::uint32_t hash, std::uint32_t nibble) {
    return nibble == 0 ? hash : std::rotl((hash + nibble) * 0x2F0B4C1Du, 15);
  }
  void lookUp(std::uint32_t nibble) {
    std::uint32_t h[Count];
    for (int i = 0; i < Count; ++i) {
      h[i] = nibbleHash(hashes_[i], nibble);
      table_.prefetch(h[i]);
    }
    for (int i = 0; i < Count; ++i) cursors_[i] = table_.lookup(h[i]);
  }

  SlotHashTable& table_;
  std::array<AdaptiveMap<Tuning>, Count> maps_;
  std::array<std::uint8_t*, Count> cursors_;
  std::uint32_t hashes_[Count] = {};
};

}  // namespace ornik::ornik5
