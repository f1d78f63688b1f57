// Writes one frame: cuts the content into blocks, codes them on the pool's
// workers and writes them in order with their headers, then the index and
// the footer. Files, buffers and the streaming class all drive this one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/byte_stream.hpp"
#include "frame/block_pool.hpp"
#include "frame/frame_format.hpp"
#include "ornik/frame.hpp"
#include "stages/deflate/self_check.hpp"
#include "stages/payload_chain.hpp"

namespace ornik::frame {

class FrameWriter {
 public:
  // Checks the options and plans threads and memory (throws badOption,
  // badParameter, memoryLimit) without writing anything: the caller may
  // open its output after this. `knownSize` helps the plan only.
  FrameWriter(const FrameOptions& options, std::optional<std::uint64_t> knownSize, OutputSink& out);
  ~FrameWriter();

  void feed(const std::uint8_t* data, std::size_t n);
  // Codes the rest and writes the trailer. Flushes the sink.
  void finish();

  const ThreadPlan& plan() const { return plan_; }
  // What zlib's self-check found, before the first feed(): a zlib that
  // deflates otherwise leaves the deflate stage out. Null: this process's.
  const stages::deflate::ZlibCheck* zlibCheck = nullptr;
  std::uint64_t fed() const { return fed_; }

 private:
  struct Block;
  void start(bool wholeContent);
  void submit(bool last);
  void collect(bool wait);
  void write(const std::uint8_t* data, std::size_t n);

  FrameOptions options_;
  FrameHeader header_;
  ThreadPlan plan_;
  int budget_;  // threads a last block may use on the pipeline
  OutputSink& out_;
  ProgressReporter progress_;
  std::deque<std::unique_ptr<Block>> inFlight_;
  std::vector<std::uint8_t> current_;
  std::vector<std::uint8_t> index_;
  Xxh64 content_;
  bool sizeKnown_ = false;
  std::uint64_t sizeHint_ = 0;  // the content expected, when known; 0 otherwise
  std::uint64_t fed_ = 0;
  std::uint64_t submitted_ = 0;  // content bytes handed to the workers
  std::uint64_t blocks_ = 0;
  std::uint64_t frameBytes_ = 0;
  bool started_ = false;
  std::uint64_t inFlightBytes_ = 0;  // content bytes of the blocks in flight
  std::unique_ptr<stages::PayloadChain> chain_;
  std::unique_ptr<BlockPool> pool_;  // last: its workers use the rest
};

}  // namespace ornik::frame
