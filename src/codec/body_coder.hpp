// The coded body in both directions: bytes in, model and arithmetic coder,
// bytes out. The run paths (files, buffers, streams) sit on top of these two
// classes and never see the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "codec/encode_pipeline.hpp"
#include "coder/arithmetic_coder.hpp"

namespace ornik {

// Whether a run of `length` bytes codes on two threads: always with `threads`
// 2, never with 1; with 0 (choose) when the process may run on a second core
// and the run is long enough to pay for it.
inline bool codeOnTwoThreads(int threads, std::uint64_t length) {
  if (threads != 0) return threads >= 2;
  return length >= pipelineMinBytes && secondCoreAvailable();
}

// Codes bytes (already text-swapped) into Sink::put(int); `length` is the
// number of bytes the caller will hand in. With two threads the context
// stage runs ahead on the second; one way or the other, the bytes are the
// same.
template <BitPredictor Predictor, typename Sink>
class BodyEncoder {
 public:
  BodyEncoder(std::int32_t memUnit, int threads, std::uint64_t length, Sink& sink)
      : predictor_(std::make_unique<Predictor>(memUnit, length)),
        coder_(CoderMode::Compress, sink),
        twoThreads_(codeOnTwoThreads(threads, length)) {}

  void encode(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    predictor_->allocate();
    if constexpr (!TwoStagePredictor<Predictor>) {
      encodeHere(data, n);
    } else {
      encodeInStages(data, n);
    }
  }

  // Codes what is still pending and writes the last byte of the body.
  void finish() {
    if constexpr (TwoStagePredictor<Predictor>) {
      if (pipeline_) pipeline_->finish();
    }
    coder_.flush();
  }

  std::uint64_t allocatedBytes() const { return predictor_->allocatedBytes(); }

 private:
  template <typename P, bool = TwoStagePredictor<P>>
  struct PipelineOf {
    using type = EncodePipeline<P, ArithmeticCoder<Sink>>;
  };
  template <typename P>
  struct PipelineOf<P, false> {
    struct type {};
  };
  using Pipeline = typename PipelineOf<Predictor>::type;

  void encodeInStages(const std::uint8_t* data, std::size_t n) {
    if (!twoThreads_) {
      encodeHere(data, n);
      return;
    }
    if (!pipeline_) {
      try {
        pipeline_ =
            std::make_unique<Pipeline>(predictor_->contextStage(), predictor_->mixingStage(),
                                       coder_, predictor_->probability());
      } catch (const std::system_error&) {
        // No second thread to be had: the same bytes on this one.
        twoThreads_ = false;
        encodeHere(data, n);
        return;
      }
    }
    pipeline_->encode(data, n);
  }

  // Both stages bit by bit in this thread.
  void encodeHere(const std::uint8_t* data, std::size_t n) {
    Predictor& predictor = *predictor_;
    for (std::size_t i = 0; i < n; ++i) {
      const int c = data[i];
      for (int b = 7; b >= 0; --b) {
        const int bit = (c >> b) & 1;
        coder_.encode(bit, predictor.probability());
        predictor.update(bit);
      }
    }
  }

  std::unique_ptr<Predictor> predictor_;
  ArithmeticCoder<Sink> coder_;
  bool twoThreads_;
  std::unique_ptr<Pipeline> pipeline_;  // last: stops its thread before the rest goes
};

// Decodes bytes from Source::get() (the next byte, or -1 at the end). Reads the
// first four body bytes on construction; one decoded byte reads at most 32.
template <BitPredictor Predictor, typename Source>
class BodyDecoder {
 public:
  static constexpr int maxReadsPerByte = 32;

  // `length`: the bytes the body holds, as its header says.
  BodyDecoder(std::int32_t memUnit, std::uint64_t length, Source& source)
      : predictor_(std::make_unique<Predictor>(memUnit, length)),
        coder_(CoderMode::Decompress, source) {}

  // Reads as decode() of the coder does; after decodeAvailable(), settle()
  // first.
  int decodeByte() {
    if (partial_ != 1) return finishByte();
    Predictor& predictor = *predictor_;
    int c = 0;
    for (int i = 0; i < 8; ++i) {
      const int bit = coder_.decode(predictor.probability());
      predictor.update(bit);
      c = c * 2 + bit;
    }
    return c;
  }

  // Input whose end is not known yet: decodes bit by bit as far as the bytes
  // there settle the bits. Returns the byte, or -1 when it is not complete
  // (its bits so far are kept for the next call).
  int decodeAvailable() {
    Predictor& predictor = *predictor_;
    while (partial_ < 256) {
      const int bit = coder_.decodeAvailable(predictor.probability());
      if (bit < 0) return -1;
      predictor.update(bit);
      partial_ = partial_ * 2 + bit;
    }
    const int c = partial_ - 256;
    partial_ = 1;
    return c;
  }

  // The input is complete: see ArithmeticCoder::settle.
  void settle() { coder_.settle(); }
  // The window is whole and no byte is half decoded: decodeByte() may run
  // on input known to hold maxReadsPerByte bytes.
  bool settled() const { return coder_.missingBytes() == 0 && partial_ == 1; }
  // Reads the coder still owes to its window.
  std::uint32_t missingBytes() const { return coder_.missingBytes(); }

  // Reads made past the end of the source; a complete body followed by
  // nothing is read exactly three bytes past its end.
  std::uint32_t bytesPastEnd() const { return coder_.bytesPastEnd(); }
  // The source ended exactly where a complete body ends.
  bool atBodyEnd() const { return coder_.atBodyEnd(); }

  std::uint64_t allocatedBytes() const { return predictor_->allocatedBytes(); }

 private:
  int finishByte() {
    Predictor& predictor = *predictor_;
    int c = partial_;
    while (c < 256) {
      const int bit = coder_.decode(predictor.probability());
      predictor.update(bit);
      c = c * 2 + bit;
    }
    partial_ = 1;
    return c - 256;
  }

  std::unique_ptr<Predictor> predictor_;
  ArithmeticCoder<Source> coder_;
  int partial_ = 1;  // the bits of a byte decoded so far, after a leading 1
};

}  // namespace ornik
