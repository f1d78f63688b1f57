// The body coders of every codec behind one virtual call per piece, so that
// each predictor instantiates BodyEncoder and BodyDecoder exactly once (in
// the codec table, where its row names it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/body_coder.hpp"
#include "common/byte_stream.hpp"

namespace ornik {

// The body coders behind one virtual call per piece, so that each predictor
// instantiates BodyEncoder and BodyDecoder exactly once.
struct BodyEncoding {
  virtual ~BodyEncoding() = default;
  virtual void encode(const std::uint8_t* data, std::size_t n) = 0;
  virtual void finish() = 0;
  virtual std::uint64_t allocatedBytes() const = 0;
};

struct BodyDecoding {
  virtual ~BodyDecoding() = default;
  // Decodes up to n bytes and returns how many. With the end of the input
  // known, all n, reading past the end as the format has it, but none from
  // the one that reads more than three bytes past it, which no complete body
  // does: the caller then reports truncated. Otherwise as far as the input
  // there settles them.
  virtual std::size_t decode(std::uint8_t* out, std::size_t n, bool endKnown) = 0;
  // The end is known: reads what the last decoded bit still owes.
  virtual void settle() = 0;
  virtual std::uint32_t missingBytes() const = 0;
  virtual std::uint32_t bytesPastEnd() const = 0;
  virtual bool atBodyEnd() const = 0;
  virtual std::uint64_t allocatedBytes() const = 0;
};

template <typename Predictor>
struct BodyEncodingFor final : BodyEncoding {
  BodyEncodingFor(std::int32_t memUnit, int threads, std::uint64_t length, OutputSink& sink)
      : encoder(memUnit, threads, length, sink) {}
  void encode(const std::uint8_t* data, std::size_t n) override { encoder.encode(data, n); }
  void finish() override { encoder.finish(); }
  std::uint64_t allocatedBytes() const override { return encoder.allocatedBytes(); }
  BodyEncoder<Predictor, OutputSink> encoder;
};

inline constexpr std::size_t maxReadsPerByte = 32;

template <typename Predictor>
struct BodyDecodingFor final : BodyDecoding {
  static_assert(static_cast<std::size_t>(BodyDecoder<Predictor, InputSource>::maxReadsPerByte) ==
                maxReadsPerByte);

  BodyDecodingFor(std::int32_t memUnit, std::uint64_t length, InputSource& source)
      : source(source), decoder(memUnit, length, source) {}
  std::size_t decode(std::uint8_t* out, std::size_t n, bool endKnown) override {
    if (endKnown) decoder.settle();
    for (std::size_t i = 0; i < n; ++i) {
      int c;
      // Whole bytes while the input surely holds what they read.
      if (endKnown || (decoder.settled() && source.available() >= maxReadsPerByte)) {
        c = decoder.decodeByte();
      } else {
        c = decoder.decodeAvailable();
        if (c < 0) return i;
      }
      if (decoder.bytesPastEnd() > 3) return i;
      out[i] = static_cast<std::uint8_t>(c);
    }
    return n;
  }
  void settle() override { decoder.settle(); }
  std::uint32_t missingBytes() const override { return decoder.missingBytes(); }
  std::uint32_t bytesPastEnd() const override { return decoder.bytesPastEnd(); }
  bool atBodyEnd() const override { return decoder.atBodyEnd(); }
  std::uint64_t allocatedBytes() const override { return decoder.allocatedBytes(); }
  InputSource& source;
  BodyDecoder<Predictor, InputSource> decoder;
};

}  // namespace ornik
