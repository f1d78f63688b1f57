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

// The most bytes the stage hands on for a block of `blockSize` bytes: what the
// next stage and the codec must hold for it.
std::uint32_t deflateStageLimit(std::uint32_t blockSize);

class DeflateStage final : public Stage {
 public:
  // `limit`: the most bytes the stage hands on for one block.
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
