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
      : coder_(std::make_unique<ArithmeticCoder<Predictor, Sink>>(CoderMode::Compress, sink,
                                                                  memUnit)) {
    (void)threads;
  }

  void encode(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const int c = data[i];
      for (int b = 7; b >= 0; --b) coder_->encode((c >> b) & 1);
    }
  }

  // Codes what is still pending and writes the last byte of the body.
  void finish() { coder_->flush(); }

  std::uint32_t allocatedBytes() const { return coder_->predictor().allocatedBytes(); }

 private:
  std::unique_ptr<ArithmeticCoder<Predictor, Sink>> coder_;
};

// Decodes bytes from Source::get() (the next byte, or -1 at the end). Reads the
// first four body bytes on construction; one decoded byte reads at most 32.
template <typename Predictor, typename Source>
class BodyDecoder {
 public:
  static constexpr int maxReadsPerByte = 32;

  BodyDecoder(std::int32_t memUnit, Source& source)
      : coder_(std::make_unique<ArithmeticCoder<Predictor, Source>>(CoderMode::Decompress,
                                                                    source, memUnit)) {}

  int decodeByte() {
    int c = 0;
    for (int i = 0; i < 8; ++i) c = c * 2 + coder_->decode();
    return c;
  }

  // Reads made past the end of the source; a complete body followed by
  // nothing is read exactly three bytes past its end.
  std::uint32_t bytesPastEnd() const { return coder_->bytesPastEnd(); }

  std::uint32_t allocatedBytes() const { return coder_->predictor().allocatedBytes(); }

 private:
  std::unique_ptr<ArithmeticCoder<Predictor, Source>> coder_;
};

}  // namespace ornik
