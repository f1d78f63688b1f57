#include "frame/frame_reader.hpp"

#include <algorithm>

#include "codec/block_codec.hpp"
#include "common/resources.hpp"
#include "frame/memory_plan.hpp"

namespace ornik::frame {

struct FrameReader::Block {
  std::uint64_t number = 0;
  BlockHeader header;
  std::vector<std::uint8_t> payload;  // the plain stream, then the block check
  std::vector<std::uint8_t> content;  // with references: the literals
  Section section;                    // with references
  std::uint64_t held = 0;             // its buffers, as counted
};

namespace {

std::string where(const BlockHeader& header) {
  return " (content bytes from " + std::to_string(header.offset) + ")";
}

// Restores one block and checks it; runs on a worker. With references it
// restores the literals only: the check waits for the content before.
void restoreBlock(const FrameHeader& frame, const ProgressCallback& progress,
                  std::vector<std::uint8_t>& payload, const BlockHeader& header,
                  std::uint64_t number, std::vector<std::uint8_t>& content, Section& section) {
  const std::string name = "block " + std::to_string(number);
  std::span<const std::uint8_t> stream(payload.data(), header.compressedSize);
  if (frame.windowLog != 0) {
    section = parseSection(stream, header.size, header.offset, frame.windowLog, number);
    stream = stream.subspan(section.bytes);
  }
  content.resize(frame.windowLog != 0 ? section.literals : header.size);
  try {
    block::decodeBlock(frame.codec, frame.memoryOption, stream, content, progress);
  } catch (const Error& e) {
    if (e.code() == ErrorCode::damagedHeader) fail(e.code(), name + " " + e.what());
    if (e.code() == ErrorCode::checksumMismatch) {
      fail(e.code(), name + where(header) + ": " + e.what());
    }
    throw;
  }
  if (frame.windowLog != 0) {
    // Only the block check is wanted now.
    payload.erase(payload.begin(), payload.begin() + header.compressedSize);
    payload.shrink_to_fit();
    return;
  }
  if (xxh64(content.data(), content.size()) != load64(payload.data() + header.compressedSize)) {
    fail(ErrorCode::checksumMismatch, name + where(header));
  }
  payload = {};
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
  header_ = header;
  FrameOptions options = options_;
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
  history_.reset();
  if (header.windowLog != 0) {
    models_ +=
        historyBytes(header.windowLog, size) + std::min<std::uint64_t>(header.blockSize, size);
    history_ = std::make_unique<History>(header.windowLog, size == unknownSize ? 0 : size);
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
  const std::uint64_t need = std::uint64_t{header.compressedSize} + blockCheckSize + header.size;
  if (plan_.hardLimit) {
    while (!inFlight_.empty() && models_ + held_ + need > plan_.memoryLimit) collectOne();
    if (models_ + held_ + need > plan_.memoryLimit) {
      throw memoryLimitError(models_ + held_ + need, plan_.memoryLimit);
    }
  }
  held_ += need;
  peak_ = std::max(peak_, models_ + held_);
  reading_ = std::make_unique<Block>();
  reading_->number = number;
  reading_->header = header;
  reading_->held = need;
  reading_->payload.reserve(std::size_t{header.compressedSize} + blockCheckSize);
}

void FrameReader::blockBytes(const std::uint8_t* data, std::size_t n) {
  reading_->payload.insert(reading_->payload.end(), data, data + n);
}

void FrameReader::blockEnded() {
  // One block in flight per worker, as the plan counts: the oldest goes out
  // first.
  while (inFlight_.size() >= static_cast<std::size_t>(plan_.threads)) collectOne();
  Block* b = reading_.get();
  pool_->submit([b, frame = header_, progress = blockProgress(progress_, *pool_)] {
    restoreBlock(frame, progress, b->payload, b->header, b->number, b->content, b->section);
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
  if (history_) resolve(*block);
  held_ -= block->held;
  out_->write(block->content.data(), block->content.size());
  content_.update(block->content.data(), block->content.size());
  restored_ += block->content.size();
}

// With references, on the collector: the content before is known now.
void FrameReader::resolve(Block& block) {
  try {
    std::vector<std::uint8_t> content(block.header.size);
    resolveBlock(*history_, block.section.sequences, block.content, content, block.number);
    if (xxh64(content.data(), content.size()) != load64(block.payload.data())) {
      fail(ErrorCode::checksumMismatch,
           "block " + std::to_string(block.number) + where(block.header));
    }
    block.content = std::move(content);
  } catch (...) {
    blockFailed_ = true;
    throw;
  }
  history_->append(block.content);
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
