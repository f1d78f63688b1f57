// Adaptive probabilities: AdaptiveMap (one per context) and SecondaryEstimator
// (24 interpolated buckets per context). Both store MapEntry values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "model/model_memory.hpp"
#include "model/prefetch.hpp"
#include "model/tables.hpp"

namespace ornik {

// Bits 31..10: probability of a 1 in units of 2^-22; bits 9..0: training count.
using MapEntry = std::uint32_t;

// 1 while a count n is at most the limit, else 0: a load in place of a compare.
template <std::uint32_t CountLimit>
inline constexpr auto countStep = [] {
  std::array<std::uint32_t, 1024> steps{};
  for (std::uint32_t n = 0; n < 1024; ++n) steps[n] = n <= CountLimit ? 1 : 0;
  return steps;
}();

// Moves the entry's probability towards the bit by a step that shrinks with the
// count; the count saturates at countLimit + 1. Computed in unsigned arithmetic,
// which gives the two's-complement results without signed overflow.
template <std::uint32_t CountLimit, std::uint32_t RoundingTerm>
inline MapEntry trainEntry(MapEntry t, int bit) {
  const std::uint32_t n = t & 1023;
  const std::int32_t p = static_cast<std::int32_t>(t >> 10);
  const std::int32_t target = bit << 22;
  const std::int32_t step = (target - p) >> 3;
  std::uint32_t delta =
      static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(tables.reciprocalTable[n]) +
      RoundingTerm;
  delta &= ~1023u;
  return t + delta + countStep<CountLimit>[n];
}

template <typename Tuning>
class AdaptiveMap {
 public:
  AdaptiveMap(ModelMemory& memory, std::int32_t contexts)
      : entries_(reinterpret_cast<MapEntry*>(memory.allocateInts(contexts))) {
    for (std::int32_t i = 0; i < contexts; ++i) entries_[i] = 0x80000000u;
  }
  // What a map of `contexts` takes from the model memory.
  static constexpr std::uint64_t modelBytes(std::int32_t contexts) {
    return sizeof(MapEntry) * static_cast<std::uint64_t>(contexts);
  }

  // Trains the entry that served the latest prediction (entry 0 before any).
  void update(int bit) { *current_ = trainEntry<Tuning::mapCountLimit, 0>(*current_, bit); }

  // Probability 0..4095 of a 1 in `context`.
  int predict(std::uint32_t context) {
    current_ = entries_ + context;
    return static_cast<int>(*current_ >> 20);
  }

  MapEntry entry(std::uint32_t context) const { return entries_[context]; }

 private:
  MapEntry* entries_;
  MapEntry* current_ = entries_;
};

template <typename Tuning>
class SecondaryEstimator {
 public:
  static constexpr std::int32_t buckets = 24;

  // `entryCount` is the number of contexts times 24. With `groupContexts` > 0
  // the contexts come in groups of that many, each filled when prepareGroup()
  // first names it: a short input reaches few of them.
  SecondaryEstimator(ModelMemory& memory, std::int32_t entryCount, std::int32_t groupContexts = 0)
      : entries_(reinterpret_cast<MapEntry*>(memory.allocateInts(entryCount))),
        entryCount_(entryCount),
        groupEntries_(groupContexts > 0 ? buckets * groupContexts : entryCount) {
    if (groupContexts > 0) {
      filled_.assign(static_cast<std::size_t>((entryCount + groupEntries_ - 1) / groupEntries_), 0);
      prepareGroup(0);  // the first update trains entry 0
    } else {
      fill(0, entryCount);
    }
  }

  // What an estimator of `entryCount` takes from the model memory.
  static constexpr std::uint64_t modelBytes(std::int32_t entryCount) {
    return sizeof(MapEntry) * static_cast<std::uint64_t>(entryCount);
  }

  // Before the first refine in a context of `group`.
  void prepareGroup(std::uint32_t group) {
    if (filled_.empty() || filled_[group]) return;
    fillGroup(group);
  }

  void update(int bit) { *current_ = trainEntry<Tuning::estimatorCountLimit, 512>(*current_, bit); }

  // `position` is 23 * (d + 2048) for a logit d, or estimatorPosition[p] for a
  // probability p. Interpolates the two enclosing buckets; only the nearer one
  // is trained by the next update.
  int refine(std::int32_t position, std::uint32_t context) {
    const std::uint32_t lo = static_cast<std::uint32_t>(position) >> 12;
    const std::uint32_t w = static_cast<std::uint32_t>(position) & 4095;
    const MapEntry* pair = entries_ + buckets * context + lo;
    const std::uint32_t result = ((pair[0] >> 13) * (4096 - w) + (pair[1] >> 13) * w) >> 19;
    current_ = entries_ + buckets * context + lo + (w >> 11);
    return static_cast<int>(result);
  }

  // Starts loading the buckets of `context`, for a refine that is still to come.
  void prefetch(std::uint32_t context) const {
    const MapEntry* row = entries_ + buckets * context;
    prefetchLine(row);
    prefetchLine(row + buckets - 1);
  }

  MapEntry entry(std::uint32_t index) const { return entries_[index]; }
  std::uint32_t current() const { return static_cast<std::uint32_t>(current_ - entries_); }

 private:
  // Out of line: inlined, it kept the predictor's update out of the decoder's loop.
  [[gnu::noinline, gnu::cold]] void fillGroup(std::uint32_t group) {
    filled_[group] = 1;
    const std::int32_t first = static_cast<std::int32_t>(group) * groupEntries_;
    fill(first, std::min(first + groupEntries_, entryCount_));
  }

  void fill(std::int32_t from, std::int32_t to) {
    MapEntry initial[buckets];
    for (int j = 0; j < buckets; ++j) {
      initial[j] = (static_cast<MapEntry>(logistic((8192 * j + 4096) / 48 - 2048)) << 20) + 8;
    }
    // Row by row: a division per entry made this fill a visible part of
    // starting on a small input.
    for (std::int32_t i = from; i < to; i += buckets)
      std::copy_n(initial, std::min(buckets, to - i), entries_ + i);
  }

  MapEntry* entries_;
  MapEntry* current_ = entries_;
  std::int32_t entryCount_;
  std::int32_t groupEntries_;
  std::vector<std::uint8_t> filled_;  // by group; empty when filled whole at once
};

}  // namespace ornik
