/*
 * Builds ornik4b's context and mixing stages, sizing their tables from memUnit and taking them
 * from the shared ModelMemory.
 */
#include "predictor_alt/predictor.hpp"

namespace ornik::ornik4b {

// One slot table, twice memUnit, serves the hashed orders and the word.
ContextStage::ContextStage(ModelMemory& memory, std::int32_t memUnit)
    : slots_(memory, 2 * static_cast<std::uint32_t>(memUnit)),
      order1Map_(memory, 256),
      contexts_(memory, order1Table_.data()),
      match_(memory, memUnit) {}

void MixingStage::allocate(ModelMemory& memory) {
  byteEstimator_ = std::make_unique<SecondaryEstimator<Tuning>>(memory, 65536 * 24);
  errorEstimator_ = std::make_unique<SecondaryEstimator<Tuning>>(memory, 2048 * 24);
}

}  // namespace ornik::ornik4b
