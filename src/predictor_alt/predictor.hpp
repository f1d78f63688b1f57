// The predictor of ornik4b: orders 2, 3, 4 and 6 and the word in one shared
// slot table, an order-1 direct context, and the two-hash match predictor; the
// mixer output passes two estimators, the second under the errors of the last
// eight bits and the bit position.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "model/hashed_contexts.hpp"
#include "model/mixer.hpp"
#include "model/model_memory.hpp"
#include "model/tuning.hpp"

namespace ornik::ornik4b {

using Tuning = Ornik4bTuning;

class Predictor {
 public:
  explicit Predictor(std::int32_t memUnit);
  Predictor(const Predictor&) = delete;
  Predictor& operator=(const Predictor&) = delete;
  ~Predictor();

  int probability() const { return prediction_; }
  void update(int bit);

  std::uint32_t allocatedBytes() const { return memory_.allocatedBytes(); }

  // Context state, for tests.
  const HashedContexts<Tuning>& contexts() const { return contexts_; }
  const std::uint8_t* order1Table() const { return order1Table_.data(); }
  int errorHistory() const { return errorHistory_; }
  const Mixer<Tuning>& mixer() const { return mixer_; }

 private:
  struct Components;

  ModelMemory memory_;  // first member: released after everything that points into it
  std::int32_t memUnit_;
  Mixer<Tuning> mixer_;
  std::unique_ptr<Components> components_;  // created on the first update
  std::array<std::uint8_t, 65536> order1Table_{};
  std::uint8_t* order1Cursor_ = order1Table_.data();
  HashedContexts<Tuning> contexts_{order1Table_.data()};
  int errorHistory_ = 0;  // never reset: the last eight bits, across bytes
  int prStage1_ = 2048;
  int prediction_ = 2048;
};

}  // namespace ornik::ornik4b
