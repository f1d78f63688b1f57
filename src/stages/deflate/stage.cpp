#include "stages/deflate/stage.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "common/fail.hpp"
#include "ornik/frame.hpp"

namespace ornik::stages {

namespace {

struct ParsedRecipes final : StageState {
  deflate::Recipes recipes;
  std::uint32_t size = 0;  // the bytes the stage restores
};

}  // namespace

namespace {

// A small block may grow this many times: a few streams of text in it.
constexpr std::uint64_t smallBlockGrowth = 8;
// zlib's deflate state at window 2^15 and memory level 9 (zlib.h's figure),
// and its inflate state with its window, with room to spare.
constexpr std::uint64_t deflateStateBytes = (1u << 17) + (1u << 18) + 16 * 1024;
constexpr std::uint64_t inflateStateBytes = (1u << 15) + 16 * 1024;

}  // namespace

std::uint32_t deflateStageLimit(std::uint32_t blockSize) {
  // Twice the block: text deflates to about a third, so a block of nothing
  // but deflate streams has most of them expanded.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(2 * std::uint64_t{blockSize}, maxBlockSize));
}

std::uint32_t deflateBlockLimit(std::uint32_t size, std::uint32_t blockSize) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(smallBlockGrowth * size, deflateStageLimit(blockSize)));
}

std::uint64_t deflateStageMemory(bool encoding, std::uint32_t size, std::uint32_t blockSize) {
  // Two deflate states, and the piece deflated into.
  const std::uint64_t states = 2 * deflateStateBytes + 16 * 1024;
  if (!encoding) return states;
  // The stream inflated and the block's output, each up to the bound; image
  // data joined from its chunks and a region rebuilt, each up to the block.
  const std::uint64_t limit = deflateBlockLimit(size, blockSize);
  return states + inflateStateBytes + 2 * limit + 2 * std::uint64_t{size};
}

std::uint32_t DeflateStage::maxOutput(std::uint32_t size) const {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(smallBlockGrowth * size, limit_));
}

std::unique_ptr<DeflateStage> DeflateStage::encoder(std::uint32_t limit) {
  std::unique_ptr<DeflateStage> stage(new DeflateStage(limit));
  stage->expander_ = std::make_unique<deflate::Expander>(limit);
  return stage;
}

std::unique_ptr<DeflateStage> DeflateStage::decoder(std::uint32_t limit) {
  std::unique_ptr<DeflateStage> stage(new DeflateStage(limit));
  stage->deflater_ = std::make_unique<deflate::Deflater>();
  return stage;
}

const deflate::ExpandStats& DeflateStage::stats() const {
  if (!expander_) fail(ErrorCode::misuse, "a reader's stage has no finds");
  return expander_->stats();
}

void DeflateStage::encode(const BlockPlace&, std::vector<std::uint8_t>& data,
                          std::vector<std::uint8_t>& payload) {
  if (!expander_) fail(ErrorCode::misuse, "a reader's stage encoding");
  if (data.size() > limit_) fail(ErrorCode::misuse, "block larger than the stage's bound");
  // Fresh each block, so that the block before is not held beside it.
  std::vector<std::uint8_t> out;
  expander_->setLimit(maxOutput(static_cast<std::uint32_t>(data.size())));
  expander_->expand(data, recipes_, out);
  deflate::writeRecipes(recipes_, payload);
  data.swap(out);
}

std::unique_ptr<StageState> DeflateStage::parse(const BlockPlace& block,
                                                std::span<const std::uint8_t> payload,
                                                std::size_t& taken, std::uint32_t& size) const {
  auto state = std::make_unique<ParsedRecipes>();
  state->recipes =
      deflate::parseRecipes(payload, size, maxOutput(size), block.number, block.offset);
  state->size = size;
  taken = state->recipes.bytes;
  size = state->recipes.output;
  return state;
}

std::uint64_t DeflateStage::parsedBytes(const BlockPlace& block,
                                        std::span<const std::uint8_t> payload,
                                        std::size_t& taken) const {
  if (payload.size() < deflate::partHeaderSize) {
    taken = payload.size();
    return 0;
  }
  const std::uint32_t bytes = load32(payload.data());
  taken = bytes > payload.size() - deflate::partHeaderSize ? payload.size()
                                                           : deflate::partHeaderSize + bytes;
  return deflate::recipesMemory(bytes, block.size);
}

void DeflateStage::restore(const BlockPlace& block, StageState& state,
                           std::vector<std::uint8_t>& data) {
  if (!deflater_) fail(ErrorCode::misuse, "a writer's stage restoring");
  const auto& parsed = static_cast<ParsedRecipes&>(state);
  std::vector<std::uint8_t> out;
  deflate::rebuild(parsed.recipes.recipes, data, parsed.size, *deflater_, out, block.number,
                   block.offset);
  data.swap(out);
}

}  // namespace ornik::stages
