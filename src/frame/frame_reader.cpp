#include "frame/frame_reader.hpp"

#include <algorithm>

#include "codec/block_codec.hpp"
#include "common/resources.hpp"
#include "frame/memory_plan.hpp"
#include "stages/deflate/stage.hpp"
#include "stages/long_range/stage.hpp"
#include "stages/x86/stage.hpp"

namespace ornik::frame {

struct FrameReader::Block {
  BlockHeader header;
  stages::BlockPlace place;
  std::vector<std::uint8_t> payload;  // the payload, then the block check
  stages::DecodedBlock decoded;       // the content, once restored
  std::uint64_t held = 0;             // its buffers, as counted
};

namespace {

std::string where(const BlockHeader& header) {
  return " (content bytes from " + std::to_string(header.offset) + ")";
}

// Decodes one block on a worker. Without stages to restore in order it is
// whole here and checked; else only its check is kept for later.
void decodeBlock(const stages::PayloadChain& chain, const ProgressCallback& progress,
                 FrameReader::Block& b) {
  const std::uint32_t c = b.header.compressedSize;
  b.decoded = chain.decode(b.place, {b.payload.data(), c}, progress);
  if (chain.hasStages()) {
    b.payload.erase(b.payload.begin(), b.payload.begin() + c);
    b.payload.shrink_to_fit();
    return;
  }
  const std::vector<std::uint8_t>& content = b.decoded.data;
  if (xxh64(content.data(), content.size()) != load64(b.payload.data() + c)) {
    fail(ErrorCode::checksumMismatch, "block " + std::to_string(b.place.number) + where(b.header));
  }
  b.payload = {};
}

}  // namespace

FrameReader::FrameReader(const FrameOptions& options, bool singleFrame)
    : options_(options), parser_(*this, singleFrame), progress_(options_.progress, 0) {}

FrameReader::~FrameReader() {
  if (pool_) pool_->requestStop();
  pool_.reset();
}

void FrameReader::setListing(const std::vector<FrameInfo>& frames) {
  std::uint64_t total = 0;
  contentSizes_.clear();
  for (const FrameInfo& f : frames) {
    if (f.skippable) continue;
    contentSizes_.push_back(f.contentSize);
    total += f.contentSize;
  }
  progress_.setTotal(total);
}

// At a frame boundary with nothing owed; or after finish(), which a reader
// that has seen only skippable frames needs to end.
bool FrameReader::done() const { return finished_ || (parser_.atFrameEnd() && inFlight_.empty()); }

// A fault in the input: what was restored before it goes out first, and a
// fault in an earlier block takes precedence, being first in the data.
template <typename F>
void FrameReader::guard(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    if (blockFailed_) throw;
    switch (e.code()) {
      case ErrorCode::notAFrame:
      case ErrorCode::plainStream:
      case ErrorCode::unsupportedVersion:
      case ErrorCode::unknownCodec:
      case ErrorCode::damagedHeader:
      case ErrorCode::truncated:
      case ErrorCode::trailingData:
        collectAll();
        break;
      default:
        break;
    }
    throw;
  }
}

std::size_t FrameReader::write(std::span<const std::uint8_t> in, OutputSink& out) {
  out_ = &out;
  std::size_t taken = 0;
  guard([&] { taken = parser_.write(in); });
  collectReady();
  progress_.poll();
  return taken;
}

void FrameReader::finish(OutputSink& out) {
  out_ = &out;
  guard([&] { parser_.finish(); });
  collectAll();
  out.flush();
  progress_.end();
  finished_ = true;
}

void FrameReader::frameStarted(const FrameHeader& header) {
  if (header.deflate) {
    const stages::deflate::ZlibCheck& zlib =
        zlibCheck != nullptr ? *zlibCheck : stages::deflate::zlibSelfCheck();
    if (!zlib.agrees) {
      fail(ErrorCode::unsupportedVersion,
           "the deflate stage: zlib " + zlib.zlibVersion +
               " deflates otherwise than the one this build checked");
    }
  }
  header_ = header;
  FrameOptions options = options_;
  options.stages = (header.x86 ? stageX86 : 0u) | (header.deflate ? stageDeflate : 0u);
  options.codec = header.codec;
  options.memoryOption = header.memoryOption;
  options.blockSize = header.blockSize;
  options.windowLog = header.windowLog;
  const std::uint64_t size =
      dataFrames_ < contentSizes_.size() ? contentSizes_[dataFrames_] : unknownSize;
  plan_ = planFrameThreads(options, size, false);
  if (options_.planned) options_.planned(plan_);
  if (onFrame) onFrame(header_, plan_);
  models_ =
      static_cast<std::uint64_t>(plan_.threads) * modelBytes(header.codec, header.memoryOption);
  chain_ = std::make_shared<stages::PayloadChain>(header.codec, header.memoryOption);
  sizeKnown_ = size != unknownSize;
  historyHeld_ = 0;
  historyEnd_ = 0;
  if (header.deflate) {
    chain_->add(stages::DeflateStage::decoder(stages::deflateStageLimit(header.blockSize)));
    models_ += stages::deflateStageMemory(false, header.blockSize, header.blockSize);
  }
  if (header.x86) chain_->add(std::make_unique<stages::X86Stage>());
  if (header.windowLog != 0) {
    // Of a known size, the history and the block it resolves into are
    // counted at once, as the plan did; from a pipe, or when the deflate
    // stage changes the bytes' number, as blocks arrive.
    if (sizeKnown_ && !header.deflate) {
      models_ += stages::historyBytes(header.windowLog, size) +
                 std::min<std::uint64_t>(header.blockSize, size);
    }
    chain_->add(stages::LongRangeStage::decoder(header.windowLog, size == unknownSize ? 0 : size,
                                                header.bends, header.coded, header.deflate));
  }
  if (!pool_ || pool_->wanted() != plan_.threads) {
    pool_.reset();
    pool_ = std::make_unique<BlockPool>(plan_.threads, options_.threads == 0);
  }
  ++dataFrames_;
  content_.reset();
}

void FrameReader::blockStarted(const BlockHeader& header, std::uint64_t number, std::uint64_t) {
  // Its sizes are checked and known now: its buffers count from here, and
  // under a hard limit the blocks before it go out first to make room.
  // With the deflate stage the stages and the codec hold up to its bound, and
  // it rebuilds the block into a buffer of its own.
  const std::uint64_t staged =
      header_.deflate ? stages::deflateBlockLimit(header.size, header_.blockSize) : header.size;
  std::uint64_t need = std::uint64_t{header.compressedSize} + blockCheckSize + staged +
                       (header_.deflate ? header.size : 0);
  historyEnd_ += staged;
  // From a pipe, the history grows to what this block's end needs, and the
  // block is resolved into a buffer of its own.
  std::uint64_t grown = 0;
  if (header_.windowLog != 0 && (!sizeKnown_ || header_.deflate)) {
    need += staged;
    grown = stages::historyBytes(header_.windowLog, historyEnd_) - historyHeld_;
  }
  makeRoom(need + grown);
  models_ += grown;
  historyHeld_ += grown;
  held_ += need;
  peak_ = std::max(peak_, models_ + held_);
  reading_ = std::make_unique<Block>();
  reading_->header = header;
  reading_->place = {number, header.offset, header.size, false};
  reading_->held = need;
  reading_->payload.reserve(std::size_t{header.compressedSize} + blockCheckSize);
}

// Under a hard limit, the blocks before go out first until `need` more fits.
void FrameReader::makeRoom(std::uint64_t need) {
  if (!plan_.hardLimit) return;
  while (!inFlight_.empty() && models_ + held_ + need > plan_.memoryLimit) collectOne();
  if (models_ + held_ + need > plan_.memoryLimit) {
    throw memoryLimitError(models_ + held_ + need, plan_.memoryLimit);
  }
}

void FrameReader::blockBytes(const std::uint8_t* data, std::size_t n) {
  reading_->payload.insert(reading_->payload.end(), data, data + n);
}

void FrameReader::blockEnded() {
  // One block in flight per worker, as the plan counts: the oldest goes out
  // first.
  while (inFlight_.size() >= static_cast<std::size_t>(plan_.threads)) collectOne();
  Block* b = reading_.get();
  // What the stages will parse is known from the payload's front now.
  const std::uint64_t parsed =
      chain_->parsedBytes(b->place, {b->payload.data(), b->header.compressedSize});
  if (parsed > 0) {
    makeRoom(parsed);
    held_ += parsed;
    b->held += parsed;
    peak_ = std::max(peak_, models_ + held_);
  }
  pool_->submit([b, chain = chain_, progress = blockProgress(progress_, *pool_)] {
    decodeBlock(*chain, progress, *b);
  });
  inFlight_.push_back(std::move(reading_));
  collectReady();
}

void FrameReader::collectOne() {
  const std::unique_ptr<Block> block = std::move(inFlight_.front());
  inFlight_.pop_front();
  try {
    pool_->collectOldest([this] { progress_.poll(); });
  } catch (...) {
    blockFailed_ = true;
    throw;
  }
  if (chain_->hasStages()) restore(*block);
  held_ -= block->held;
  const std::vector<std::uint8_t>& content = block->decoded.data;
  out_->write(content.data(), content.size());
  content_.update(content.data(), content.size());
  restored_ += content.size();
}

// With stages, on the collector: the content before is known now.
void FrameReader::restore(Block& block) {
  try {
    chain_->restore(block.place, block.decoded);
    const std::vector<std::uint8_t>& content = block.decoded.data;
    if (xxh64(content.data(), content.size()) != load64(block.payload.data())) {
      fail(ErrorCode::checksumMismatch,
           "block " + std::to_string(block.place.number) + where(block.header));
    }
  } catch (...) {
    blockFailed_ = true;
    throw;
  }
}

void FrameReader::collectReady() {
  while (!inFlight_.empty() && pool_->oldestDone()) collectOne();
}

void FrameReader::collectAll() {
  while (!inFlight_.empty()) collectOne();
}

void FrameReader::frameEnded(const Footer& footer, std::uint64_t) {
  collectAll();
  if (content_.digest() != footer.contentChecksum) {
    fail(ErrorCode::checksumMismatch, "content of frame " + std::to_string(parser_.frames()));
  }
}

}  // namespace ornik::frame
