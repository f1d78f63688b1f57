// Encoding on two threads. The data is known before it is coded, so the
// context stage can run ahead on a thread of its own: it turns a batch of
// bytes into one message per bit, and the calling thread mixes and codes
// the batches in order. Batches pass through a small ring; threads meet once
// per batch, never per bit.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "common/threads.hpp"
#include "model/prefetch.hpp"
#include "model/staged_predictor.hpp"

namespace ornik {

// Counts the cores this process may run on, not those the machine has: under
// a CPU mask of one core a second thread only adds switching.
inline bool secondCoreAvailable() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) >= 2;
#endif
  return std::thread::hardware_concurrency() >= 2;
}

// Shorter content codes faster on one thread than it takes to start the
// second and fill the batches.
inline constexpr std::uint64_t pipelineMinBytes = 256 * 1024;

// The batches a block coded on two threads passes between its stages.
inline constexpr std::size_t pipelineBatchBytes = 8192;
inline constexpr std::size_t pipelineBatchCount = 4;
// What that holds beyond the model: each batch's bytes and their bits' messages.
template <TwoStagePredictor Predictor>
inline constexpr std::size_t pipelineBytes =
    pipelineBatchCount* pipelineBatchBytes*(1 + Predictor::messageBytesPerByte);

template <TwoStagePredictor Predictor, typename Coder>
class EncodePipeline {
 public:
  using ContextStage = typename Predictor::ContextStage;
  using MixingStage = typename Predictor::MixingStage;
  using Message = typename Predictor::Message;
  static constexpr std::size_t batchBytes = pipelineBatchBytes;
  static constexpr std::size_t batchCount = pipelineBatchCount;
  static constexpr std::size_t lookaheadBytes = 3;

  // `prediction` is the probability of the next bit, as the stages left it.
  EncodePipeline(ContextStage& context, MixingStage& mixing, Coder& coder, int prediction)
      : context_(context),
        mixing_(mixing),
        coder_(coder),
        prediction_(prediction),
        lookahead_(context.lookahead()) {
    for (Batch& b : batches_) {
      b.bytes.resize(batchBytes);
      b.messages.resize(8 * batchBytes);
    }
    worker_ = startLibraryThread([this] { runContextStage(); });
  }
  EncodePipeline(const EncodePipeline&) = delete;
  EncodePipeline& operator=(const EncodePipeline&) = delete;

  // Also when a failure cuts the run short: the worker stops after its batch.
  ~EncodePipeline() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  void encode(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      if (submitted_ - mixed_ == batchCount) mixOldest();
      Batch& b = batches_[submitted_ % batchCount];
      const std::size_t now = std::min(n, batchBytes - b.count);
      std::memcpy(b.bytes.data() + b.count, data, now);
      b.count += now;
      data += now;
      n -= now;
      if (b.count == batchBytes) submit();
    }
  }

  // Codes every byte handed in so far.
  void finish() {
    // With the ring full, the next slot still holds the oldest batch, not a
    // partial one: it must not be taken for one.
    if (submitted_ - mixed_ < batchCount && batches_[submitted_ % batchCount].count > 0) submit();
    while (mixed_ < submitted_) mixOldest();
  }

 private:
  struct Batch {
    std::vector<std::uint8_t> bytes;
    std::vector<Message> messages;
    std::size_t count = 0;
  };

  void submit() {
    {
      std::lock_guard lock(mutex_);
      ++submitted_;
    }
    wake_.notify_all();
  }

  // Waits for the context stage to finish the oldest batch, then mixes and
  // codes it in this thread.
  void mixOldest() {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return contextDone_ > mixed_ || failure_; });
      if (failure_) std::rethrow_exception(failure_);
    }
    Batch& b = batches_[mixed_ % batchCount];
    mixBatch(b);
    b.count = 0;
    ++mixed_;
  }

  void mixBatch(const Batch& b) {
    const Message* next = b.messages.data();
    int p = prediction_;
    for (std::size_t i = 0; i < b.count; ++i) {
      const int c = b.bytes[i];
      // What the next byte's bits will read is known already.
      if (i + 1 < b.count) mixing_.prefetchByte(b.bytes[i + 1], c);
      for (int k = 7; k >= 0; --k) {
        const int bit = (c >> k) & 1;
        coder_.encode(bit, p);
        p = mixing_.update(bit, *next++);
      }
    }
    prediction_ = p;
  }

  // The lookahead takes in every byte once, in order, `lookaheadBytes` in front
  // of the stage within a batch.
  void contextBatch(Batch& b) {
    const std::uint8_t* bytes = b.bytes.data();
    const std::size_t n = b.count;
    const auto ahead = [&](std::size_t j) {
      context_.prefetchAhead(lookahead_, bytes[j], j + 1 < n ? bytes[j + 1] : -1);
    };
    for (std::size_t j = 0; j < std::min(n, lookaheadBytes); ++j) ahead(j);
    Message* out = b.messages.data();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + lookaheadBytes < n) ahead(i + lookaheadBytes);
      const int c = bytes[i];
      context_.prefetchNext(c);
      for (int k = 7; k >= 0; --k) context_.update((c >> k) & 1, *out++);
    }
  }

  void runContextStage() {
    try {
      for (std::size_t done = 0;; ++done) {
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return submitted_ > done || stopping_; });
          if (stopping_) return;
        }
        contextBatch(batches_[done % batchCount]);
        {
          std::lock_guard lock(mutex_);
          ++contextDone_;
        }
        wake_.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      wake_.notify_all();
    }
  }

  ContextStage& context_;
  MixingStage& mixing_;
  Coder& coder_;
  int prediction_;
  // The worker's alone, written every byte: on lines of its own.
  alignas(cacheLineBytes) typename ContextStage::Lookahead lookahead_;
  alignas(cacheLineBytes) std::array<Batch, batchCount> batches_;
  std::size_t mixed_ = 0;  // batches coded; this thread's alone

  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t submitted_ = 0;
  std::size_t contextDone_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread worker_;  // last: starts once everything it reads exists
};

}  // namespace ornik
