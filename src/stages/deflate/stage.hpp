// The deflate stage in a payload chain: encoding, the block's deflate streams
// that zlib makes again exactly are replaced by their expanded bytes and
// their recipes go into the stage's part; decoding, the recipes are parsed on
// the worker and the streams deflated again in order.
#pragma once

#include <cstdint>
#include <memory>

#include "stages/deflate/engine.hpp"
#include "stages/payload_chain.hpp"

namespace ornik::stages {

// The most bytes the stage hands on for any block of a frame whose block size
// is `blockSize`: what the next stage and the codec must hold.
std::uint32_t deflateStageLimit(std::uint32_t blockSize);
// The most it hands on for a block of `size` content bytes in such a frame.
std::uint32_t deflateBlockLimit(std::uint32_t size, std::uint32_t blockSize);
// What the stage holds beside the blocks' buffers: a writer's expander and
// its scratch for blocks of up to `size` bytes in a frame whose block size
// is `blockSize`; a reader's deflate states.
std::uint64_t deflateStageMemory(bool encoding, std::uint32_t size, std::uint32_t blockSize);

class DeflateStage final : public Stage {
 public:
  // `limit`: the most bytes the stage hands on for one block
  // (deflateStageLimit()); a block of U bytes takes at most 8 U of it.
  static std::unique_ptr<DeflateStage> encoder(std::uint32_t limit);
  static std::unique_ptr<DeflateStage> decoder(std::uint32_t limit);

  void encode(const BlockPlace& block, std::vector<std::uint8_t>& data,
              std::vector<std::uint8_t>& payload) override;
  std::unique_ptr<StageState> parse(const BlockPlace& block, std::span<const std::uint8_t> payload,
                                    std::size_t& taken, std::uint32_t& size) const override;
  void restore(const BlockPlace& block, StageState& state,
               std::vector<std::uint8_t>& data) override;
  std::uint64_t parsedBytes(const BlockPlace& block, std::span<const std::uint8_t> payload,
                            std::size_t& taken) const override;
  std::uint32_t maxOutput(std::uint32_t size) const override;

  // Encoding: what the stage found so far.
  const deflate::ExpandStats& stats() const;

 private:
  explicit DeflateStage(std::uint32_t limit) : limit_(limit) {}

  std::uint32_t limit_;
  std::unique_ptr<deflate::Expander> expander_;  // encoding
  std::unique_ptr<deflate::Deflater> deflater_;  // decoding
  std::vector<deflate::Recipe> recipes_;
};

}  // namespace ornik::stages
