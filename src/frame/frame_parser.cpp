/*
 * Walks concatenated frames as a state machine fed in pieces: write() hands each piece to absorb()
 * in chunks no larger than need() for the current state, and step() runs whenever need() reaches
 * zero. Headers and trailers collect in buffer_ until whole, while block payloads stream straight
 * to the handler and skippable payloads only into the running check skipCheck_. For each data
 * frame it keeps blocks_, contentRead_, frameBytes_ and a rebuilt index, which endFrame() compares
 * with the footer before reporting frameEnded. finish() must be called when the input ends, to
 * tell a clean end from a cut one.
 */
#include "frame/frame_parser.hpp"

#include <algorithm>

namespace ornik::frame {

namespace {

bool isMagicPrefix(const std::vector<std::uint8_t>& bytes) {
  // std::equal over the buffer's own range compares only its length, so 1 to 3 bytes matching the
  // start of either magic count as a prefix.
  return std::equal(bytes.begin(), bytes.end(), frameMagic) ||
         std::equal(bytes.begin(), bytes.end(), skippableMagic);
}

}  // namespace

FrameParser::FrameParser(Handler& handler, bool singleFrame)
    : handler_(handler), singleFrame_(singleFrame) {}

bool FrameParser::atFrameEnd() const {
  // With a single frame, only reaching done counts; a skippable frame before it does not end the
  // input.
  if (singleFrame_) return ended();
  return atFrameBoundary();
}

// Bytes the current state still wants before it can go on.
std::size_t FrameParser::need() const {
  switch (state_) {
    case State::frameStart:
      return 4 - buffer_.size();
    case State::frameHeader:
      return frameHeaderSize - buffer_.size();
    case State::blockHeader:
      if (buffer_.size() < endMarkerSize) return endMarkerSize - buffer_.size();
      // Reads 4 bytes first; if they are zero it is the end marker and needs nothing more, else
      // the other 16 header bytes follow.
      return load32(buffer_.data()) == 0 ? 0 : blockHeaderSize - buffer_.size();
    case State::blockPayload:
      // Clamped so a payload larger than size_t can hold still streams.
      return static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, SIZE_MAX));
    case State::trailer:
      // The trailer's length depends on the blocks read: 3 blocks need 24 index bytes plus 40
      // footer bytes.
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

void FrameParser::absorb(const std::uint8_t* data, std::size_t n) {
  // Counts every byte of the current frame, for the footer's frame size and the positions
  // reported.
  frameBytes_ += n;
  switch (state_) {
    case State::blockPayload:
      // The payload and its 8-byte block check go to the handler unbuffered.
      handler_.blockBytes(data, n);
      payloadLeft_ -= n;
      return;
    case State::skippablePayload:
      skipCheck_.update(data, n);
      skipLeft_ -= n;
      return;
    default:
      buffer_.insert(buffer_.end(), data, data + n);
  }
}

std::size_t FrameParser::write(std::span<const std::uint8_t> in) {
  std::size_t taken = 0;
  while (taken < in.size() && state_ != State::done) {
    // A state that needs nothing, such as an empty skippable payload, takes zero bytes here and
    // steps on at once.
    const std::size_t n = std::min(need(), in.size() - taken);
    absorb(in.data() + taken, n);
    taken += n;
    taken_ += n;
    if (need() == 0) step();
  }
  return taken;
}

void FrameParser::finish() {
  // At a frame start: nothing buffered is a clean end after at least one frame; part of a magic is
  // a cut frame; other bytes go to step() to be named.
  if (state_ == State::frameStart) {
    if (buffer_.empty()) {
      if (frames_ == 0) fail(ErrorCode::notAFrame, "empty input");
    } else if (isMagicPrefix(buffer_)) {
      throw Error(ErrorCode::truncated);
    } else {
      step();  // names what the bytes are
    }
  } else if (state_ != State::done) {
    throw Error(ErrorCode::truncated);
  }
}

void FrameParser::step() {
  switch (state_) {
    case State::frameStart: {
      // The magic stays in buffer_, so the frame header state reads 16 more bytes and
      // readFrameHeader sees all 20 at their offsets.
      frameBytes_ = buffer_.size();
      switch (frameKind(buffer_.data(), buffer_.size())) {
        case FrameKind::data:
          state_ = State::frameHeader;
          return;
        case FrameKind::skippable:
          state_ = State::skippableHeader;
          return;
        case FrameKind::plain:
          // A plain stream is named only as the first input; after a frame it falls through to
          // trailing data.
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
      blocks_ = 0;
      contentRead_ = 0;
      index_.clear();
      handler_.frameStarted(header_);
      state_ = State::blockHeader;
      return;
    case State::blockHeader: {
      if (load32(buffer_.data()) == 0) {
        buffer_.clear();
        state_ = State::trailer;
        return;
      }
      // The running total of U is the offset the next block must claim.
      const BlockHeader header = readBlockHeader(buffer_.data(), header_, contentRead_, blocks_);
      buffer_.clear();
      std::uint8_t record[indexRecordSize];
      // The index record this block implies, compared later byte for byte with the index the
      // trailer holds.
      writeIndexRecord(header.compressedSize, header.size, record);
      index_.insert(index_.end(), record, record + sizeof record);
      contentRead_ += header.size;
      payloadLeft_ = std::uint64_t{header.compressedSize} + blockCheckSize;
      // taken_ already includes the 20 header bytes, so subtracting them gives the header's
      // position.
      handler_.blockStarted(header, blocks_, taken_ - blockHeaderSize);
      ++blocks_;
      state_ = State::blockPayload;
      return;
    }
    case State::blockPayload:
      handler_.blockEnded();
      state_ = State::blockHeader;
      return;
    case State::trailer:
      endFrame();
      return;
    case State::skippableHeader: {
      const SkippableHeader header = readSkippableHeader(buffer_.data());
      skipCheck_.reset();
      // The running check starts at the type byte, matching the range writeSkippableFrame covers.
      skipCheck_.update(buffer_.data() + skippableAt::type,
                        skippableHeaderSize - skippableAt::type);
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
      // frameBytes_ is the whole frame here, so this is where the frame began.
      handler_.skippableFrame(skipType_, taken_ - frameBytes_, frameBytes_);
      ++frames_;
      state_ = State::frameStart;
      return;
    case State::done:
      return;
  }
}

void FrameParser::endFrame() {
  // buffer_ holds the index records and then the footer, as need() sized it.
  const std::span<const std::uint8_t> index(buffer_.data(), blocks_ * indexRecordSize);
  const Footer footer = readFooter(index, buffer_.data() + index.size());
  // Only once every byte is taken can frameBytes_ be compared with the footer's frame size.
  if (footer.blockCount != blocks_ || footer.contentSize != contentRead_ ||
      footer.frameSize != frameBytes_ || !std::equal(index.begin(), index.end(), index_.begin())) {
    fail(ErrorCode::damagedHeader, "index and footer disagree with the frame");
  }
  buffer_.clear();
  handler_.frameEnded(footer, taken_ - frameBytes_);
  ++frames_;
  // A single-frame parser stops here and takes no further input.
  state_ = singleFrame_ ? State::done : State::frameStart;
}

}  // namespace ornik::frame
