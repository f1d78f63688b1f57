// The maps of the first family's deferred contexts.
#pragma once

#include <array>
#include <cstdint>

#include "model/adaptive_map.hpp"
#include "model/model_memory.hpp"
#include "model/tables.hpp"

namespace ornik {

// The maps of mixer inputs 4..6 (order 6, the word, and the direct or order-1
// context) run in the mixing stage: there they even out the two stages of the
// encoder. Lanes 4..6 of the BitContext carry their bit-history states.
template <typename Tuning>
class DeferredMaps {
 public:
  static constexpr int count = 3;
  static constexpr int firstLane = 4;
  static constexpr std::uint64_t modelBytes = count * AdaptiveMap<Tuning>::modelBytes(256);

  explicit DeferredMaps(ModelMemory& memory)
      : maps_{AdaptiveMap<Tuning>(memory, 256), AdaptiveMap<Tuning>(memory, 256),
              AdaptiveMap<Tuning>(memory, 256)} {}

  // Each map trains on y, then maps the state in its lane.
  void apply(int y, const std::int16_t (&lanes)[7], std::int32_t (&logits)[count]) {
    for (int j = 0; j < count; ++j) {
      maps_[j].update(y);
      logits[j] = tables.logit[maps_[j].predict(static_cast<std::uint8_t>(lanes[firstLane + j]))];
    }
  }

  const AdaptiveMap<Tuning>& map(int j) const { return maps_[j]; }

 private:
  std::array<AdaptiveMap<Tuning>, count> maps_;
};

}  // namespace ornik
