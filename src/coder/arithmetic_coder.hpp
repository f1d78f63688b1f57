// Carry-less binary arithmetic coder on a 32-bit range. It owns the predictor
// and drives it: every coded bit is handed back for training.
#pragma once

#include <concepts>
#include <cstdint>
#include <utility>

namespace ornik {

enum class CoderMode { Compress, Decompress };

// A stream the decoder reads: get() gives the next byte, or -1 at the end.
template <typename Stream>
concept ByteSource = requires(Stream& s) {
  { s.get() } -> std::convertible_to<int>;
};

// Stream needs put(int) when compressing and must be a ByteSource when
// decompressing.
template <typename Predictor, typename Stream>
class ArithmeticCoder {
 public:
  template <typename... PredictorArgs>
  ArithmeticCoder(CoderMode mode, Stream& file, PredictorArgs&&... args)
      : predictor_(std::forward<PredictorArgs>(args)...), mode_(mode), file_(file) {
    if constexpr (ByteSource<Stream>) {
      if (mode_ == CoderMode::Decompress) {
        for (int i = 0; i < 4; ++i) window_ = (window_ << 8) + nextByte();
      }
    }
  }

  void encode(int bit) {
    narrow(bit, splitPoint());
    while (topBytesEqual()) {
      file_.put(static_cast<int>(high_ >> 24));
      shiftRange();
    }
  }

  int decode() {
    const std::uint32_t split = splitPoint();
    const int bit = window_ <= split ? 1 : 0;
    narrow(bit, split);
    while (topBytesEqual()) {
      window_ = (window_ << 8) + nextByte();
      shiftRange();
    }
    return bit;
  }

  // One last byte: with the 0xFF the decoder reads past the end it lies
  // within the final range.
  void flush() {
    if (mode_ == CoderMode::Compress) file_.put(static_cast<int>(low_ >> 24));
  }

  // Reads the decoder made past the end of its stream; a complete body is
  // always read exactly three bytes past its end.
  std::uint32_t bytesPastEnd() const { return pastEnd_; }

  Predictor& predictor() { return predictor_; }

 private:
  std::uint32_t splitPoint() const {
    std::uint32_t p = static_cast<std::uint32_t>(predictor_.probability());
    if (p < 2048) ++p;  // 0 must still leave the 1 bit some room
    const std::uint32_t range = high_ - low_;
    return low_ + (range >> 12) * p + (((range & 0xFFF) * p) >> 12);
  }

  // A 1 takes the lower part of the range, a 0 the upper; then the predictor
  // learns the bit.
  void narrow(int bit, std::uint32_t split) {
    if (bit) {
      high_ = split;
    } else {
      low_ = split + 1;
    }
    predictor_.update(bit);
  }

  bool topBytesEqual() const { return ((low_ ^ high_) & 0xFF000000u) == 0; }

  // Ones enter high from the right, zeros enter low.
  void shiftRange() {
    low_ <<= 8;
    high_ = (high_ << 8) + 255;
  }

  std::uint32_t nextByte() {
    const int c = file_.get();
    if (c >= 0) return static_cast<std::uint32_t>(c);
    ++pastEnd_;
    return 255;
  }

  Predictor predictor_;
  CoderMode mode_;
  Stream& file_;
  std::uint32_t low_ = 0;
  std::uint32_t high_ = 0xFFFFFFFFu;
  std::uint32_t window_ = 0;
  std::uint32_t pastEnd_ = 0;
};

}  // namespace ornik
