// The predictor of ornik4: orders 2, 3, 4 and 6 and the word in three slot
// tables, a direct context over the high nibbles of the last two bytes, and the
// three-hash match predictor; the mixer output passes two estimators, the
// second under the errors of this byte's bits and a summary of the last byte's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "model/hashed_contexts.hpp"
#include "model/mixer.hpp"
#include "model/model_memory.hpp"
#include "model/tuning.hpp"

namespace ornik::ornik4 {

using Tuning = Ornik4Tuning;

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
  const std::uint8_t* directTable() const { return directTable_.data(); }
  std::uint32_t directRow() const { return directRow_; }
  int errorHistory() const { return errorHistory_; }
  int byteErrorSummary() const { return byteErrorSummary_; }
  const Mixer<Tuning>& mixer() const { return mixer_; }

 private:
  struct Components;

  ModelMemory memory_;  // first member: released after everything that points into it
  std::int32_t memUnit_;
  Mixer<Tuning> mixer_;
  std::unique_ptr<Components> components_;  // created on the first update
  std::array<std::uint8_t, 65536> directTable_{};
  std::uint8_t* directCursor_ = directTable_.data();
  HashedContexts<Tuning> contexts_{directTable_.data()};
  std::uint32_t directRow_ = 0;
  int errorHistory_ = 0;
  int byteErrorSummary_ = 0;
  int prStage1_ = 2048;
  int prediction_ = 2048;
};

}  // namespace ornik::ornik4
