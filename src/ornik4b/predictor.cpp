/*
 * Builds both stages; maps and estimators wait for allocate.
 */
#include "ornik4b/predictor.hpp"

namespace ornik::ornik4b {

// Hashed cursors rest on the order-1 table, built before them.
ContextStage::ContextStage(ModelMemory& memory, std::int32_t memUnit)
    : slots_(memory, 2 * static_cast<std::uint32_t>(memUnit)),
      contexts_(memory, order1Table_.data()),
      match_(memory, memUnit) {}

void MixingStage::allocate(ModelMemory& memory) { c_ = std::make_unique<Components>(memory); }

}  // namespace ornik::ornik4b
