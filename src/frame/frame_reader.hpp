// Restores frames from input handed over in pieces, without seeking: reads
// and checks each header as it arrives, gives each block to a worker, and
// writes blocks in order once their checks pass. Files, buffers and the
// streaming class all drive this one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/byte_stream.hpp"
#include "frame/block_pool.hpp"
#include "frame/frame_format.hpp"
#include "ornik/frame.hpp"

namespace ornik::frame {

class FrameReader {
 public:
  // With `listOnly`, blocks are skipped, not restored: frames() tells what
  // the headers, index and footer say, all of them checked.
  FrameReader(const FrameOptions& options, bool singleFrame, bool listOnly = false);
  ~FrameReader();

  // Called when a data frame's header has been accepted and planned, before
  // any of its output: the first call may open the output.
  std::function<void(const FrameHeader&, const ThreadPlan&)> onFrame;

  // Takes input and writes what is restored and checked; returns the bytes
  // taken (all of them, unless one frame is asked for and it has ended).
  std::size_t write(std::span<const std::uint8_t> in, OutputSink& out);
  // The input has ended: restores the rest and checks that it ends with a
  // whole frame.
  void finish(OutputSink& out);

  bool done() const;
  std::uint64_t taken() const { return taken_; }
  std::uint64_t restored() const { return restored_; }
  std::uint64_t memoryNeeded() const { return plan_.memoryNeeded; }
  // What the footers say, read before: the progress total, and each data
  // frame's content size for its plan. Before the first write.
  void setListing(const std::vector<FrameInfo>& frames);
  const std::vector<FrameInfo>& frames() const { return listed_; }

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
  struct Block;

  std::size_t need() const;
  void absorb(const std::uint8_t* data, std::size_t n);
  void step(OutputSink& out);
  template <typename F>
  void guard(OutputSink& out, F&& f);
  void startFrame();
  void startBlock(const BlockHeader& header);
  void submitBlock(OutputSink& out);
  void collectOne(OutputSink& out);
  void collectReady(OutputSink& out);
  void collectAll(OutputSink& out);
  void endFrame(OutputSink& out);

  FrameOptions options_;
  bool singleFrame_;
  bool listOnly_;
  std::vector<FrameInfo> listed_;
  std::vector<std::uint64_t> contentSizes_;  // of the data frames, when listed
  ProgressReporter progress_;
  State state_ = State::frameStart;
  std::vector<std::uint8_t> buffer_;  // the header or trailer being read
  std::uint64_t taken_ = 0;
  std::uint64_t restored_ = 0;
  std::uint64_t frames_ = 0;      // data and skippable frames read whole
  std::uint64_t dataFrames_ = 0;  // data frames begun
  bool blockFailed_ = false;      // nothing after a failed block goes out

  // The frame being read.
  FrameHeader header_;
  ThreadPlan plan_;
  std::uint64_t frameBytes_ = 0;
  std::uint64_t blocks_ = 0;
  std::uint64_t contentRead_ = 0;    // sum of U of the blocks read
  std::vector<std::uint8_t> index_;  // what the index must hold
  Xxh64 content_;
  std::vector<BlockInfo> blocksRead_;  // when listing
  std::unique_ptr<Block> reading_;
  std::deque<std::unique_ptr<Block>> inFlight_;

  // A skippable frame being skipped.
  std::uint64_t skipLeft_ = 0;
  std::uint64_t skipPayload_ = 0;
  int skipType_ = 0;
  Xxh64 skipCheck_;

  std::unique_ptr<BlockPool> pool_;  // last: its workers use the rest
};

}  // namespace ornik::frame
