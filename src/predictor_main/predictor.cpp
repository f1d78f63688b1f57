/*
 * Builds ornik4's context stage over three slot tables and allocates the mixing stage's two
 * secondary estimators from the shared ModelMemory.
 */
#include "predictor_main/predictor.hpp"

namespace ornik::ornik4 {

// Halves round down: memUnit 5 gives 2, 2 and 5 to orders 2 and 3, order 6, and order 4 with the
// word.
ContextStage::ContextStage(ModelMemory& memory, std::int32_t memUnit)
    : slotsOrder23_(memory, static_cast<std::uint32_t>(memUnit / 2)),
      slotsOrder6_(memory, static_cast<std::uint32_t>(memUnit / 2)),
      slotsOrder4Word_(memory, static_cast<std::uint32_t>(memUnit)),
      directMap_(memory, 256),
      contexts_(memory, directTable_.data()),
      match_(memory, memUnit) {}

void MixingStage::allocate(ModelMemory& memory) {
  byteEstimator_ = std::make_unique<SecondaryEstimator<Tuning>>(memory, 65536 * 24);
  errorEstimator_ = std::make_unique<SecondaryEstimator<Tuning>>(memory, 2048 * 24);
}

}  // namespace ornik::ornik4
