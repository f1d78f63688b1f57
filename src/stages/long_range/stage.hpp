// The long-range stage in a payload chain: encoding, the repeat finder takes
// the block's repeats out as references (the section) and leaves the
// literals; decoding, the section is parsed on the worker and the block is
// rebuilt in order from its literals and the history.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "stages/long_range/finder.hpp"
#include "stages/long_range/history.hpp"
#include "stages/payload_chain.hpp"

namespace ornik::stages {

class LongRangeStage final : public Stage {
 public:
  // A writer's stage: `sizeHint` is the content expected, 0 when unknown.
  // `bends`: the frame lets references bend; `coded`: it codes its sections.
  static std::unique_ptr<LongRangeStage> encoder(int windowLog, std::uint32_t blockSize,
                                                 int memoryOption, std::uint64_t sizeHint,
                                                 bool bends = false, bool coded = false);
  // A reader's stage. `resized`: a stage before it changes the bytes' number,
  // so its offsets are its own and not the content's.
  static std::unique_ptr<LongRangeStage> decoder(int windowLog, std::uint64_t sizeHint,
                                                 bool bends = false, bool coded = false,
                                                 bool resized = false);

  void encode(const BlockPlace& block, std::vector<std::uint8_t>& data,
              std::vector<std::uint8_t>& payload) override;
  std::unique_ptr<StageState> parse(const BlockPlace& block, std::span<const std::uint8_t> payload,
                                    std::size_t& taken, std::uint32_t& size) const override;
  void restore(const BlockPlace& block, StageState& state,
               std::vector<std::uint8_t>& data) override;
  std::uint64_t parsedBytes(const BlockPlace& block, std::span<const std::uint8_t> payload,
                            std::size_t& taken) const override;

 private:
  LongRangeStage(int windowLog, bool bends, bool coded)
      : windowLog_(windowLog), bends_(bends), coded_(coded) {}

  int windowLog_;
  bool bends_;
  bool coded_;
  bool resized_ = false;
  std::unique_ptr<RepeatFinder> finder_;  // encoding
  std::unique_ptr<History> history_;      // decoding
};

}  // namespace ornik::stages
