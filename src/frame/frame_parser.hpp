// Walks frames handed over in pieces, without seeking, and makes every check
// their layout allows without decoding: headers, bounds, index, footer and
// frame size. Restoring and listing forward both read through this one, and
// differ only in what they do with what it finds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frame/frame_format.hpp"

namespace ornik::frame {

class FrameParser {
 public:
  // What the parser has found, each once its checks have passed.
  class Handler {
   public:
    virtual void frameStarted(const FrameHeader& header) = 0;
    // `position`: of the block header, from the start of the input.
    virtual void blockStarted(const BlockHeader& header, std::uint64_t number,
                              std::uint64_t position) = 0;
    // The block's plain stream and then its block check, in pieces.
    virtual void blockBytes(const std::uint8_t* data, std::size_t n) = 0;
    virtual void blockEnded() = 0;
    // The index and the footer agree with the blocks read.
    virtual void frameEnded(const Footer& footer, std::uint64_t position) = 0;
    virtual void skippableFrame(int type, std::uint64_t position, std::uint64_t size) = 0;

   protected:
    ~Handler() = default;
  };

  // With `singleFrame`, stops taking input after the first data frame.
  FrameParser(Handler& handler, bool singleFrame);

  // Returns the bytes taken: all of them, unless a single frame has ended.
  std::size_t write(std::span<const std::uint8_t> in);
  // The input has ended: it must end with a whole frame.
  void finish();

  // Between frames, with at least one whole frame read; with `singleFrame`,
  // once its data frame is read.
  bool atFrameEnd() const;
  // Between frames, with at least one whole frame read, single or not.
  bool atFrameBoundary() const {
    return frames_ > 0 && state_ == State::frameStart && buffer_.empty();
  }
  // Frames read whole so far, skippable ones included.
  std::uint64_t frames() const { return frames_; }
  // The single data frame asked for is read.
  bool ended() const { return state_ == State::done; }
  std::uint64_t taken() const { return taken_; }

 private:
  enum class State {
    frameStart,
    frameHeader,
    blockHeader,
    blockPayload,
    trailer,
    skippableHeader,
    skippablePayload,
    skippableTrailer,
    done
  };

  std::size_t need() const;
  void absorb(const std::uint8_t* data, std::size_t n);
  void step();
  void endFrame();

  Handler& handler_;
  bool singleFrame_;
  State state_ = State::frameStart;
  std::vector<std::uint8_t> buffer_;  // the header or trailer being read
  std::uint64_t taken_ = 0;
  std::uint64_t frames_ = 0;  // data and skippable frames read whole

  // The frame being read.
  FrameHeader header_;
  std::uint64_t frameBytes_ = 0;
  std::uint64_t blocks_ = 0;
  std::uint64_t contentRead_ = 0;    // sum of U of the blocks read
  std::vector<std::uint8_t> index_;  // what the index must hold
  std::uint64_t payloadLeft_ = 0;    // of the block being read, its check included

  // A skippable frame being skipped.
  std::uint64_t skipLeft_ = 0;
  std::uint64_t skipPayload_ = 0;
  int skipType_ = 0;
  Xxh64 skipCheck_;
};

}  // namespace ornik::frame
