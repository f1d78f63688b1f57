// The coded body in both directions: bytes in, model and arithmetic coder,
// bytes out. The run paths (files, buffers, streams) sit on top of these two
// classes and never see the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "coder/arithmetic_coder.hpp"

namespace ornik {

// Codes bytes (already text-swapped) into Sink::put(int). `threads` is 1 or 2;
// 0 lets the encoder choose.
template <typename Predictor, typename Sink>
class BodyEncoder {
 public:
  BodyEncoder(std::int32_t memUnit, int threads, Sink& sink)
      : predictor_(std::make_unique<Predictor>(memUnit)), coder_(CoderMode::Compress, sink) {
    (void)threads;
  }

  void encode(const std::uint8_t* data, std::size_t n) {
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

  // Codes what is still pending and writes the last byte of the body.
  void finish() { coder_.flush(); }

  std::uint32_t allocatedBytes() const { return predictor_->allocatedBytes(); }

 private:
  std::unique_ptr<Predictor> predictor_;
  ArithmeticCoder<Sink> coder_;
};

// Decodes bytes from Source::get() (the next byte, or -1 at the end). Reads the
// first four body bytes on construction; one decoded byte reads at most 32.
template <typename Predictor, typename Source>
class BodyDecoder {
 public:
  static constexpr int maxReadsPerByte = 32;

  BodyDecoder(std::int32_t memUnit, Source& source)
      : predictor_(std::make_unique<Predictor>(memUnit)), coder_(CoderMode::Decompress, source) {}

  int decodeByte() {
    Predictor& predictor = *predictor_;
    int c = 0;
    for (int i = 0; i < 8; ++i) {
      const int bit = coder_.decode(predictor.probability());
      predictor.update(bit);
      c = c * 2 + bit;
    }
    return c;
  }

  // Reads made past the end of the source; a complete body followed by
  // nothing is read exactly three bytes past its end.
  std::uint32_t bytesPastEnd() const { return coder_.bytesPastEnd(); }

  std::uint32_t allocatedBytes() const { return predictor_->allocatedBytes(); }

 private:
  std::unique_ptr<Predictor> predictor_;
  ArithmeticCoder<Source> coder_;
};

}  // namespace ornik
