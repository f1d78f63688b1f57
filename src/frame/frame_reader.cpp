#include "frame/frame_reader.hpp"

#include <algorithm>
#include <cstring>

namespace ornik::frame {

struct FrameReader::Block {
  std::uint64_t number = 0;
  BlockHeader header;
  std::vector<std::uint8_t> payload;  // the plain stream, then the block check
  std::uint64_t received = 0;         // of the payload's bytes
  std::vector<std::uint8_t> content;
};

namespace {

// Restores one block and checks it; runs on a worker.
void restoreBlock(Variant codec, int memoryOption, const Options& options,
                  std::vector<std::uint8_t>& payload, const BlockHeader& header,
                  std::uint64_t number, std::vector<std::uint8_t>& content) {
  const std::string name = "block " + std::to_string(number);
  const std::span<const std::uint8_t> stream(payload.data(), header.compressedSize);
  Status status;
  const HeaderInfo plain = readHeader(stream, status);
  if (!status.ok() || plain.memoryOption != memoryOption || plain.length != header.size) {
    fail(ErrorCode::damagedHeader, name + " stream header");
  }
  content.resize(header.size);
  try {
    decompress(codec, stream, content, options);
  } catch (const Error& e) {
    // Where a plain decoder's own end checks fail, name the block.
    if (e.code() == ErrorCode::cancelled) throw;
    throw Error(e.code(), std::string(e.what()) + " (" + name + ")", e.systemError());
  }
  if (xxh64(content.data(), content.size()) != load64(payload.data() + header.compressedSize)) {
    throw Error(ErrorCode::checksumMismatch,
                std::string(errorMessage(ErrorCode::checksumMismatch)) + ": " + name +
                    " (content bytes from " + std::to_string(header.offset) + ")");
  }
  payload = {};
}

bool isMagicPrefix(const std::vector<std::uint8_t>& bytes) {
  return std::equal(bytes.begin(), bytes.end(), frameMagic) ||
         std::equal(bytes.begin(), bytes.end(), skippableMagic);
}

}  // namespace

FrameReader::FrameReader(const FrameOptions& options, bool singleFrame, bool listOnly)
    : options_(options),
      singleFrame_(singleFrame),
      listOnly_(listOnly),
      progress_(options_.progress, 0) {}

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

bool FrameReader::done() const {
  if (singleFrame_) return state_ == State::done;
  return state_ == State::frameStart && buffer_.empty() && frames_ > 0 && inFlight_.empty();
}

// Bytes the current state still wants before it can go on.
std::size_t FrameReader::need() const {
  switch (state_) {
    case State::frameStart:
      return 4 - buffer_.size();
    case State::frameHeader:
      return frameHeaderSize - buffer_.size();
    case State::blockHeader:
      if (buffer_.size() < 4) return 4 - buffer_.size();
      return load32(buffer_.data()) == 0 ? 0 : blockHeaderSize - buffer_.size();
    case State::blockPayload:
      return static_cast<std::size_t>(reading_->header.compressedSize + blockCheckSize -
                                      reading_->received);
    case State::trailer:
      return blocks_ * indexRecordSize + footerSize - buffer_.size();
    case State::skippableHeader:
      return skippableHeaderSize - buffer_.size();
    case State::skippablePayload:
      return static_cast<std::size_t>(std::min<std::uint64_t>(skipLeft_, SIZE_MAX));
    case State::skippableTrailer:
      return skippableTrailerSize - buffer_.size();
    case State::done:
      return 0;
  }
  return 0;
}

void FrameReader::absorb(const std::uint8_t* data, std::size_t n) {
  frameBytes_ += n;
  switch (state_) {
    case State::blockPayload:
      if (!listOnly_) reading_->payload.insert(reading_->payload.end(), data, data + n);
      reading_->received += n;
      return;
    case State::skippablePayload:
      skipCheck_.update(data, n);
      skipLeft_ -= n;
      return;
    default:
      buffer_.insert(buffer_.end(), data, data + n);
  }
}

// A fault in the input: what was restored before it goes out first, and a
// fault in an earlier block takes precedence, being first in the data.
template <typename F>
void FrameReader::guard(OutputSink& out, F&& f) {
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
        collectAll(out);
        break;
      default:
        break;
    }
    throw;
  }
}

std::size_t FrameReader::write(std::span<const std::uint8_t> in, OutputSink& out) {
  std::size_t taken = 0;
  guard(out, [&] {
    while (taken < in.size() && state_ != State::done) {
      const std::size_t n = std::min(need(), in.size() - taken);
      absorb(in.data() + taken, n);
      taken += n;
      taken_ += n;
      if (need() == 0) step(out);
    }
  });
  collectReady(out);
  progress_.poll();
  return taken;
}

void FrameReader::finish(OutputSink& out) {
  guard(out, [&] {
    if (state_ == State::frameStart) {
      if (buffer_.empty()) {
        if (frames_ == 0) fail(ErrorCode::notAFrame, "empty input");
      } else if (isMagicPrefix(buffer_)) {
        throw Error(ErrorCode::truncated);
      } else {
        step(out);  // names what the bytes are
      }
    } else if (state_ != State::done) {
      throw Error(ErrorCode::truncated);
    }
  });
  collectAll(out);
  out.flush();
  progress_.end();
}

void FrameReader::step(OutputSink& out) {
  switch (state_) {
    case State::frameStart: {
      frameBytes_ = buffer_.size();
      switch (frameKind(buffer_.data(), buffer_.size())) {
        case FrameKind::data:
          state_ = State::frameHeader;
          return;
        case FrameKind::skippable:
          state_ = State::skippableHeader;
          return;
        case FrameKind::plain:
          if (frames_ == 0) throw Error(ErrorCode::plainStream);
          [[fallthrough]];
        case FrameKind::other:
          throw Error(frames_ == 0 ? ErrorCode::notAFrame : ErrorCode::trailingData);
      }
      return;
    }
    case State::frameHeader:
      header_ = readFrameHeader(buffer_.data());
      buffer_.clear();
      startFrame();
      state_ = State::blockHeader;
      return;
    case State::blockHeader:
      if (load32(buffer_.data()) == 0) {
        buffer_.clear();
        state_ = State::trailer;
        return;
      }
      startBlock(readBlockHeader(buffer_.data(), header_, contentRead_, blocks_));
      buffer_.clear();
      state_ = State::blockPayload;
      return;
    case State::blockPayload:
      if (listOnly_) {
        reading_.reset();
      } else {
        submitBlock(out);
      }
      state_ = State::blockHeader;
      return;
    case State::trailer:
      endFrame(out);
      return;
    case State::skippableHeader: {
      const SkippableHeader header = readSkippableHeader(buffer_.data());
      skipCheck_.reset();
      skipCheck_.update(buffer_.data() + 4, skippableHeaderSize - 4);
      skipLeft_ = skipPayload_ = header.payloadSize;
      skipType_ = header.type;
      buffer_.clear();
      state_ = State::skippablePayload;
      return;
    }
    case State::skippablePayload:
      state_ = State::skippableTrailer;
      return;
    case State::skippableTrailer:
      checkSkippableTrailer(buffer_.data(), skipCheck_, skipPayload_);
      buffer_.clear();
      if (listOnly_) {
        FrameInfo info;
        info.skippable = true;
        info.type = skipType_;
        info.position = taken_ - frameBytes_;
        info.frameSize = frameBytes_;
        listed_.push_back(std::move(info));
      }
      ++frames_;
      state_ = State::frameStart;
      return;
    case State::done:
      return;
  }
}

void FrameReader::startFrame() {
  FrameOptions options = options_;
  options.codec = header_.codec;
  options.memoryOption = header_.memoryOption;
  options.blockSize = header_.blockSize;
  if (!listOnly_) {
    const std::uint64_t size =
        dataFrames_ < contentSizes_.size() ? contentSizes_[dataFrames_] : unknownSize;
    plan_ = planFrameThreads(options, size, false);
    if (options_.planned) options_.planned(plan_);
    if (onFrame) onFrame(header_, plan_);
    if (!pool_ || pool_->workers() != plan_.threads) {
      pool_.reset();
      pool_ = std::make_unique<BlockPool>(plan_.threads);
    }
  }
  ++dataFrames_;
  blocks_ = 0;
  contentRead_ = 0;
  index_.clear();
  content_.reset();
  blocksRead_.clear();
}

void FrameReader::startBlock(const BlockHeader& header) {
  reading_ = std::make_unique<Block>();
  reading_->number = blocks_;
  reading_->header = header;
  std::uint8_t record[indexRecordSize];
  store32(record, header.compressedSize);
  store32(record + 4, header.size);
  index_.insert(index_.end(), record, record + sizeof record);
  if (listOnly_) {
    blocksRead_.push_back(
        {header.compressedSize, header.size, header.offset, taken_ - blockHeaderSize});
  }
  contentRead_ += header.size;
  ++blocks_;
}

void FrameReader::submitBlock(OutputSink& out) {
  // At most threads + 2 blocks in flight: the oldest goes out first.
  while (inFlight_.size() >= static_cast<std::size_t>(plan_.threads) + 2) collectOne(out);
  Block* b = reading_.get();
  Options options;
  options.memoryOption = header_.memoryOption;
  options.progress = blockProgress(progress_, *pool_);
  const Variant codec = header_.codec;
  const int option = header_.memoryOption;
  pool_->submit([b, codec, option, options] {
    restoreBlock(codec, option, options, b->payload, b->header, b->number, b->content);
  });
  inFlight_.push_back(std::move(reading_));
  collectReady(out);
}

void FrameReader::collectOne(OutputSink& out) {
  const std::unique_ptr<Block> block = std::move(inFlight_.front());
  inFlight_.pop_front();
  try {
    pool_->collectOldest([this] { progress_.poll(); });
  } catch (...) {
    blockFailed_ = true;
    throw;
  }
  out.write(block->content.data(), block->content.size());
  content_.update(block->content.data(), block->content.size());
  restored_ += block->content.size();
}

void FrameReader::collectReady(OutputSink& out) {
  while (!inFlight_.empty() && pool_->oldestDone()) collectOne(out);
}

void FrameReader::collectAll(OutputSink& out) {
  while (!inFlight_.empty()) collectOne(out);
}

void FrameReader::endFrame(OutputSink& out) {
  const std::span<const std::uint8_t> index(buffer_.data(), blocks_ * indexRecordSize);
  const Footer footer = readFooter(index, buffer_.data() + index.size());
  if (footer.blockCount != blocks_ || footer.contentSize != contentRead_ ||
      footer.frameSize != frameBytes_ || !std::equal(index.begin(), index.end(), index_.begin())) {
    fail(ErrorCode::damagedHeader, "index and footer disagree with the frame");
  }
  if (listOnly_) {
    FrameInfo info;
    info.codec = header_.codec;
    info.memoryOption = header_.memoryOption;
    info.blockSize = header_.blockSize;
    info.position = taken_ - frameBytes_;
    info.frameSize = footer.frameSize;
    info.contentSize = footer.contentSize;
    info.contentChecksum = footer.contentChecksum;
    info.blockCount = footer.blockCount;
    info.blocks = std::move(blocksRead_);
    listed_.push_back(std::move(info));
  } else {
    collectAll(out);
    if (content_.digest() != footer.contentChecksum) {
      fail(ErrorCode::checksumMismatch, "content of frame " + std::to_string(frames_));
    }
  }
  buffer_.clear();
  ++frames_;
  state_ = singleFrame_ ? State::done : State::frameStart;
}

}  // namespace ornik::frame
