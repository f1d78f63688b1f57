// A block's payload as a chain of stages in front of the codec. Encoding,
// each stage takes the block's bytes, writes its own part of the payload and
// hands what is left to the next; the codec's plain stream comes last.
// Decoding goes back: the stages read their parts from the front on a
// worker, the codec restores its bytes there too, and the stages rebuild
// the block from them in block order, where the content before it is known.
// The frame writer and reader know blocks and checks; what a payload holds
// is known here alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "ornik/ornik.hpp"

namespace ornik::stages {

// Where a block sits in its frame.
struct BlockPlace {
  std::uint64_t number = 0;  // from 0, for messages
  std::uint64_t offset = 0;  // of its first content byte in the frame's content
  std::uint32_t size = 0;    // its U content bytes
  bool last = false;         // encoding: no content follows it
};

// What a stage read from a block's payload, kept from the parallel half of a
// decode to the ordered one.
class StageState {
 public:
  virtual ~StageState() = default;
};

class Stage {
 public:
  virtual ~Stage() = default;
  // Encoding, for the blocks in order, one at a time: appends the stage's part
  // to `payload` and replaces `data` (the block's bytes as the stage before
  // left them) by what the next stage codes.
  virtual void encode(const BlockPlace& block, std::vector<std::uint8_t>& data,
                      std::vector<std::uint8_t>& payload) = 0;
  // Decoding, on any worker at once: reads and checks the stage's part at the
  // front of `payload`. `size` comes in as the bytes this stage restores and
  // goes out as those the next one must; `taken` is its part's length. A
  // fault is checksumMismatch naming the block (the block check covers it).
  virtual std::unique_ptr<StageState> parse(const BlockPlace& block,
                                            std::span<const std::uint8_t> payload,
                                            std::size_t& taken, std::uint32_t& size) const = 0;
  // Decoding, for the blocks in order: rebuilds this stage's bytes from those
  // the next one restored.
  virtual void restore(const BlockPlace& block, StageState& state,
                       std::vector<std::uint8_t>& data) = 0;
  // What parse() will hold for this payload at most, from a glance at its
  // front, so that a reader counts it before the block goes to a worker;
  // `taken` is its part's length as far as the glance tells (all of
  // `payload` when it cannot).
  virtual std::uint64_t parsedBytes(const BlockPlace& block, std::span<const std::uint8_t> payload,
                                    std::size_t& taken) const = 0;
  // The most bytes the stage hands on for `size` it takes, whatever its part.
  virtual std::uint32_t maxOutput(std::uint32_t size) const { return size; }
};

// A block decoded on a worker, waiting for its turn to be restored.
struct DecodedBlock {
  std::vector<std::uint8_t> data;                   // the codec's bytes, then the content
  std::vector<std::unique_ptr<StageState>> states;  // one per stage
};

class PayloadChain {
 public:
  PayloadChain(Variant codec, int memoryOption) : codec_(codec), memoryOption_(memoryOption) {}
  void add(std::unique_ptr<Stage> stage) { stages_.push_back(std::move(stage)); }
  // Without stages a payload is exactly the codec's plain stream.
  bool hasStages() const { return !stages_.empty(); }
  // The stage added at `i`, for what only it knows (its memory).
  Stage& stage(std::size_t i) const { return *stages_[i]; }

  // Encoding, on any worker: the stages run when the blocks before this one
  // have had their turn (the blocks must start in order, so a turn never
  // waits on one not yet started), then the codec, on `codecThreads` (1 or
  // 2). `staged`, where given, hears how many bytes are left for the codec.
  void encode(const BlockPlace& block, std::vector<std::uint8_t>& content, int codecThreads,
              std::vector<std::uint8_t>& payload, const ProgressCallback& progress,
              const std::function<void(std::size_t)>& staged = {});
  // A stopped run: turns waiting, and those asked for later, are cancelled.
  void stop();

  // Decoding, on any worker: `payload` is exactly the block's C bytes.
  DecodedBlock decode(const BlockPlace& block, std::span<const std::uint8_t> payload,
                      const ProgressCallback& progress) const;
  // What decode() holds beside the codec's bytes for this payload, at most.
  std::uint64_t parsedBytes(const BlockPlace& block, std::span<const std::uint8_t> payload) const;
  // Decoding, for the blocks in order: `decoded.data` becomes the content.
  void restore(const BlockPlace& block, DecodedBlock& decoded);

 private:
  Variant codec_;
  int memoryOption_;
  std::vector<std::unique_ptr<Stage>> stages_;
  // Encoding turns.
  std::mutex mutex_;
  std::condition_variable turnDone_;
  std::uint64_t turn_ = 0;
  bool broken_ = false;
};

}  // namespace ornik::stages
