// Restores frames from input handed over in pieces, without seeking: the
// parser checks each header as it arrives, each block goes to a worker, and
// blocks are written in order once their checks pass. Files, buffers and the
// streaming class all drive this one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/byte_stream.hpp"
#include "frame/block_pool.hpp"
#include "frame/frame_parser.hpp"
#include "ornik/frame.hpp"
#include "stages/deflate/self_check.hpp"
#include "stages/payload_chain.hpp"

namespace ornik::frame {

class FrameReader final : private FrameParser::Handler {
 public:
  struct Block;

  FrameReader(const FrameOptions& options, bool singleFrame);
  ~FrameReader();

  // Called when a data frame's header has been accepted and planned, before
  // any of its output: the first call may open the output.
  std::function<void(const FrameHeader&, const ThreadPlan&)> onFrame;
  // What zlib's self-check found: a frame with the deflate stage is refused
  // when this zlib deflates otherwise. Null: this process's.
  const stages::deflate::ZlibCheck* zlibCheck = nullptr;

  // Takes input and writes what is restored and checked; returns the bytes
  // taken (all of them, unless one frame is asked for and it has ended).
  std::size_t write(std::span<const std::uint8_t> in, OutputSink& out);
  // The input has ended: restores the rest and checks that it ends with a
  // whole frame.
  void finish(OutputSink& out);

  bool done() const;
  bool atFrameBoundary() const { return parser_.atFrameBoundary(); }
  std::uint64_t taken() const { return parser_.taken(); }
  std::uint64_t restored() const { return restored_; }
  // What the plan counts, or more where the blocks read needed it.
  std::uint64_t memoryNeeded() const { return std::max(plan_.memoryNeeded, peak_); }
  // What the footers say, read before: the progress total, and each data
  // frame's content size for its plan. Before the first write.
  void setListing(const std::vector<FrameInfo>& frames);

 private:
  void frameStarted(const FrameHeader& header) override;
  void blockStarted(const BlockHeader& header, std::uint64_t number,
                    std::uint64_t position) override;
  void blockBytes(const std::uint8_t* data, std::size_t n) override;
  void blockEnded() override;
  void frameEnded(const Footer& footer, std::uint64_t position) override;
  void skippableFrame(int, std::uint64_t, std::uint64_t) override {}

  template <typename F>
  void guard(F&& f);
  void makeRoom(std::uint64_t need);
  void collectOne();
  void restore(Block& block);
  void collectReady();
  void collectAll();

  FrameOptions options_;
  FrameParser parser_;
  OutputSink* out_ = nullptr;                // during write() and finish()
  std::vector<std::uint64_t> contentSizes_;  // of the data frames, when listed
  ProgressReporter progress_;
  std::uint64_t restored_ = 0;
  std::uint64_t dataFrames_ = 0;  // data frames begun
  bool blockFailed_ = false;      // nothing after a failed block goes out
  bool finished_ = false;

  // The frame being read.
  FrameHeader header_;
  ThreadPlan plan_;
  Xxh64 content_;
  std::uint64_t models_ = 0;  // of the workers, and the long-range stage's history and block
  std::shared_ptr<stages::PayloadChain> chain_;  // its workers' too
  bool sizeKnown_ = false;                       // the frame's content size, from its footer
  std::uint64_t historyHeld_ = 0;                // counted for the history, when not at once
  std::uint64_t historyEnd_ = 0;                 // the most bytes the history may have taken so far
  std::uint64_t held_ = 0;                       // buffers of the blocks in flight and being read
  std::uint64_t peak_ = 0;                       // of models_ + held_
  std::unique_ptr<Block> reading_;
  std::deque<std::unique_ptr<Block>> inFlight_;

  std::unique_ptr<BlockPool> pool_;  // last: its workers use the rest
};

}  // namespace ornik::frame
