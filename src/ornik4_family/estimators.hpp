// The two estimators after the mixer, as every predictor of the family has
// them: the first refines the mixer's logit under the partial byte and the
// last byte, the second refines that under a context of recent errors that
// each predictor makes its own way.
#pragma once

#include <cstdint>

#include "model/adaptive_map.hpp"
#include "model/model_memory.hpp"
#include "model/tables.hpp"
#include "ornik4_family/context_state.hpp"

namespace ornik {

template <typename Tuning>
class Estimators {
 public:
  static constexpr std::int32_t byteEntries = 65536 * SecondaryEstimator<Tuning>::buckets;
  static constexpr std::int32_t errorEntries = 2048 * SecondaryEstimator<Tuning>::buckets;
  static constexpr std::uint64_t modelBytes = SecondaryEstimator<Tuning>::modelBytes(byteEntries) +
                                              SecondaryEstimator<Tuning>::modelBytes(errorEntries);

  // The byte estimator's rows are filled a last byte at a time.
  explicit Estimators(ModelMemory& memory)
      : byte_(memory, byteEntries, 256), error_(memory, errorEntries) {}

  // At each byte's end, before its first refine.
  void startByte(int lastByte) { byte_.prepareGroup(static_cast<std::uint32_t>(lastByte)); }

  // Learns bit y, then refines the mixer's logit `d`.
  int refineByte(int y, std::int32_t d, int partialByte, int lastByte) {
    byte_.update(y);
    return byte_.refine(23 * (d + 2048), static_cast<std::uint32_t>(partialByte + 256 * lastByte));
  }
  // Learns bit y, then refines probability `p` under `context` (< 2048).
  int refineError(int y, int p, std::uint32_t context) {
    error_.update(y);
    return error_.refine(tables.estimatorPosition[p], context);
  }

  // Starts loading the byte estimator's row of `context` (partial byte + 256
  // * last byte) for a refine still to come.
  void prefetch(std::uint32_t context) const { byte_.prefetch(context); }
  // Encoding knows each byte before its bits are mixed: starts loading the
  // rows of its eight bits, after `lastByte`.
  void prefetchByte(int byte, int lastByte) const {
    const auto row = 256 * static_cast<std::uint32_t>(lastByte);
    for (int j = 0; j < 8; ++j) prefetch(row + static_cast<std::uint32_t>((256 | byte) >> (8 - j)));
  }
  // The next refine reads one of two rows of 6 MB, by the bit still to come:
  // starts loading both. (Four rows two bits ahead cost more than they saved.)
  void prefetchNext(int partialByte, int lastByte) const {
    for (std::uint32_t context : order1ContextsAfterNextBit(partialByte, lastByte))
      prefetch(context);
  }

 private:
  SecondaryEstimator<Tuning> byte_;
  SecondaryEstimator<Tuning> error_;
};

}  // namespace ornik
