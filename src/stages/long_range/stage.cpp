/*
 * Fits the long-range stage into the payload chain. Encoding feeds each block whole to the repeat
 * finder, writes the found sequences as the section and passes on the literals. Decoding parses
 * the section on a worker into a ParsedSection. Restore then resolves its sequences against the
 * history in block order. An encoder holds only a finder and a decoder only a history, so encode
 * and restore fail as misuse on the wrong side.
 */
#include "stages/long_range/stage.hpp"

#include "common/bytes.hpp"
#include "common/fail.hpp"
#include "stages/long_range/resolver.hpp"
#include "stages/long_range/section.hpp"

namespace ornik::stages {

namespace {

// Carries a parsed section from the parallel parse to the ordered restore, with the byte count the
// rebuild must reach.
struct ParsedSection final : StageState {
  Section section;
  std::uint32_t size = 0;  // the bytes the stage restores
};

}  // namespace

std::unique_ptr<LongRangeStage> LongRangeStage::encoder(int windowLog, std::uint32_t blockSize,
                                                        int memoryOption, std::uint64_t sizeHint,
                                                        bool bends, bool coded) {
  std::unique_ptr<LongRangeStage> stage(new LongRangeStage(windowLog, bends, coded));
  const FinderTuning tuning = finderTuning(memoryOption, bends);
  stage->finder_ = std::make_unique<RepeatFinder>(windowLog, blockSize, tuning, sizeHint);
  return stage;
}

std::unique_ptr<LongRangeStage> LongRangeStage::decoder(int windowLog, std::uint64_t sizeHint,
                                                        bool bends, bool coded, bool resized) {
  std::unique_ptr<LongRangeStage> stage(new LongRangeStage(windowLog, bends, coded));
  stage->resized_ = resized;
  stage->history_ = std::make_unique<History>(windowLog, sizeHint);
  return stage;
}

void LongRangeStage::encode(const BlockPlace& block, std::vector<std::uint8_t>& data,
                            std::vector<std::uint8_t>& payload) {
  if (!finder_) fail(ErrorCode::misuse, "a reader's stage encoding");
  FoundBlock found;
  // Fewer bytes taken than given means the block is larger than the finder accepts.
  if (finder_->feed(data) != data.size()) fail(ErrorCode::misuse, "block larger than B");
  // Each block is whole as fed, whatever its size after the stages before.
  finder_->endBlock();
  if (block.last) finder_->finish();
  // After endBlock, and finish for the last block, the finder must yield this block's result at
  // once.
  if (!finder_->next(found)) fail(ErrorCode::misuse, "block not whole");
  writeSection(found.sequences, payload, bends_, coded_);
  // The literals become the next stage's input; the original bytes leave with `found`.
  data.swap(found.literals);
}

std::unique_ptr<StageState> LongRangeStage::parse(const BlockPlace& block,
                                                  std::span<const std::uint8_t> payload,
                                                  std::size_t& taken, std::uint32_t& size) const {
  auto state = std::make_unique<ParsedSection>();
  state->section = parseSection(payload, size, block.offset, windowLog_, block.number, bends_,
                                coded_, !resized_);
  // `size` still holds the bytes this stage restores here; below it becomes the literal count the
  // next stage must restore.
  state->size = size;
  taken = state->section.bytes;
  size = state->section.literals;
  return state;
}

std::uint64_t LongRangeStage::parsedBytes(const BlockPlace& block,
                                          std::span<const std::uint8_t> payload,
                                          std::size_t& taken) const {
  if (payload.size() < sectionHeaderSize) {
    taken = payload.size();
    return 0;
  }
  const std::uint32_t bytes = load32(payload.data());
  // A length past the payload's end takes all of it: with 100 bytes after the header and a length
  // of 200, `taken` is the whole payload.
  taken = bytes > payload.size() - sectionHeaderSize ? payload.size() : sectionHeaderSize + bytes;
  return sectionMemory(payload, block.size, coded_);
}

void LongRangeStage::restore(const BlockPlace& block, StageState& state,
                             std::vector<std::uint8_t>& data) {
  if (!history_) fail(ErrorCode::misuse, "a writer's stage restoring");
  const auto& parsed = static_cast<ParsedSection&>(state);
  std::vector<std::uint8_t> content(parsed.size);
  resolveBlock(*history_, parsed.section.sequences, data, content, block.number);
  data = std::move(content);
  // The rebuilt block joins the history only after it is resolved, so the next block's references
  // can reach into it.
  history_->append(data);
}

}  // namespace ornik::stages
