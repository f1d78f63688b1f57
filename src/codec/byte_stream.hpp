// Buffered byte input and output over C streams, with failures reported as
// ornik::Error rather than hidden.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace ornik {

class ByteReader {
 public:
  explicit ByteReader(std::FILE* file) : file_(file), buffer_(bufferSize) {}

  // The next byte, or -1 at the end of the stream. Throws on a read error.
  int get() {
    if (pos_ == len_ && !refill()) return -1;
    return buffer_[pos_++];
  }

  // Bytes delivered so far.
  std::int64_t consumed() const { return consumed_ + static_cast<std::int64_t>(pos_); }

 private:
  static constexpr std::size_t bufferSize = 1 << 16;
  bool refill();

  std::FILE* file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::int64_t consumed_ = 0;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::FILE* file) : file_(file), buffer_(bufferSize) {}
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;
  // Hands over what is buffered even when a failure cut the run short, so the
  // output keeps everything written before it.
  ~ByteWriter();

  void put(int byte) {
    if (len_ == buffer_.size()) drain();
    buffer_[len_++] = static_cast<std::uint8_t>(byte);
  }
  void write(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(data[i]);
  }
  // Pushes everything to the system. Throws if any write failed.
  void finish();

  std::int64_t written() const { return written_ + static_cast<std::int64_t>(len_); }

 private:
  static constexpr std::size_t bufferSize = 1 << 16;
  void drain();

  std::FILE* file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t len_ = 0;
  std::int64_t written_ = 0;
};

}  // namespace ornik
