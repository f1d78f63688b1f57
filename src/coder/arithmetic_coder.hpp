// Carry-less binary arithmetic coder on a 32-bit range. It codes one bit at a
// time with the probability the caller gives; the model lives elsewhere.
#pragma once

#include <concepts>
#include <cstdint>

namespace ornik {

enum class CoderMode { Compress, Decompress };

// A stream the decoder reads: get() gives the next byte, or -1 at the end.
template <typename Stream>
concept ByteSource = requires(Stream& s) {
  { s.get() } -> std::convertible_to<int>;
};

// Stream needs put(int) when compressing and must be a ByteSource when
// decompressing. `p` is the probability 0..4095 that the bit is 1.
template <typename Stream>
class ArithmeticCoder {
 public:
  ArithmeticCoder(CoderMode mode, Stream& file) : mode_(mode), file_(file) {
    if constexpr (ByteSource<Stream>) {
      if (mode_ == CoderMode::Decompress) {
        for (int i = 0; i < 4; ++i) window_ = (window_ << 8) + nextByte();
      }
    }
  }

  void encode(int bit, int p) {
    narrow(bit, splitPoint(p));
    while (topBytesEqual()) {
      file_.put(static_cast<int>(high_ >> 24));
      shiftRange();
    }
  }

  int decode(int p) {
    const std::uint32_t split = splitPoint(p);
    const int bit = window_ <= split ? 1 : 0;
    narrow(bit, split);
    while (topBytesEqual()) {
      window_ = (window_ << 8) + nextByte();
      shiftRange();
    }
    return bit;
  }

  // Decoding input that arrives in pieces, whose end is not known yet: the
  // window may lack its last bytes, those not there yet. A bit is decided
  // when the bytes there settle it whatever the missing ones hold, so it is
  // the bit decode() gives for every continuation; else -1, and nothing
  // changes. Reads only what Stream::available() says is there.
  int decodeAvailable(int p) {
    fillWindow();
    const std::uint32_t split = splitPoint(p);
    // The window lies within [window_, window_ | missing], and within the
    // range: a missing byte never reaches the top.
    const auto missing = static_cast<std::uint32_t>((std::uint64_t{1} << (8 * missing_)) - 1);
    int bit;
    if ((window_ | missing) <= split) {
      bit = 1;
    } else if (window_ > split) {
      bit = 0;
    } else {
      return -1;
    }
    narrow(bit, split);
    while (topBytesEqual()) {
      window_ <<= 8;
      ++missing_;
      shiftRange();
    }
    fillWindow();
    return bit;
  }

  // Bytes the window still lacks.
  std::uint32_t missingBytes() const { return missing_; }

  // The input is complete: the window takes the bytes it lacks, the end
  // reading as 0xFF, and decode() may follow, as if used throughout.
  void settle() {
    while (missing_ > 0) {
      --missing_;
      window_ |= nextByte() << (8 * missing_);
    }
  }

  // One last byte: with the 0xFF the decoder reads past the end it lies
  // within the final range.
  void flush() {
    if (mode_ == CoderMode::Compress) file_.put(static_cast<int>(low_ >> 24));
  }

  // Reads the decoder made past the end of its stream; a complete body is
  // always read exactly three bytes past its end.
  std::uint32_t bytesPastEnd() const { return pastEnd_; }

  // After the last bit of a complete body the window holds the body's last
  // byte, which the encoder took from the top of `low`, and the three 0xFF
  // read past the end. Bytes appended to a body can make the decoder read
  // one byte more per byte appended, so the count alone misses them.
  bool atBodyEnd() const {
    return pastEnd_ == 3 && window_ == ((low_ & 0xFF000000u) | 0x00FFFFFFu);
  }

 private:
  std::uint32_t splitPoint(int probability) const {
    auto p = static_cast<std::uint32_t>(probability);
    if (p < 2048) ++p;  // 0 must still leave the 1 bit some room
    const std::uint32_t range = high_ - low_;
    return low_ + (range >> 12) * p + (((range & 0xFFF) * p) >> 12);
  }

  // A 1 takes the lower part of the range, a 0 the upper.
  void narrow(int bit, std::uint32_t split) {
    if (bit) {
      high_ = split;
    } else {
      low_ = split + 1;
    }
  }

  bool topBytesEqual() const { return ((low_ ^ high_) & 0xFF000000u) == 0; }

  // Ones enter high from the right, zeros enter low.
  void shiftRange() {
    low_ <<= 8;
    high_ = (high_ << 8) + 255;
  }

  void fillWindow() {
    while (missing_ > 0 && file_.available() > 0) {
      --missing_;
      window_ |= nextByte() << (8 * missing_);
    }
  }

  std::uint32_t nextByte() {
    const int c = file_.get();
    if (c >= 0) return static_cast<std::uint32_t>(c);
    ++pastEnd_;
    return 255;
  }

  CoderMode mode_;
  Stream& file_;
  std::uint32_t low_ = 0;
  std::uint32_t high_ = 0xFFFFFFFFu;
  std::uint32_t window_ = 0;
  std::uint32_t pastEnd_ = 0;
  std::uint32_t missing_ = 0;  // low bytes of window_ not read yet
};

}  // namespace ornik
