// The byte streams of the body coder. Each is a single type, so the model is
// compiled once per predictor for every run path: files, buffers and streams
// differ only in how a block is drained or where the next piece comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

namespace ornik {

// Where coded or restored bytes go. Buffers 64 KiB and hands each full block
// to drain(), which may throw (a failed write, a full buffer).
class OutputSink {
 public:
  OutputSink() : buffer_(std::make_unique<std::uint8_t[]>(blockSize)) {}
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;
  virtual ~OutputSink() = default;

  void put(int byte) {
    if (len_ == blockSize) flush();
    buffer_[len_++] = static_cast<std::uint8_t>(byte);
  }
  void write(const std::uint8_t* data, std::size_t n);
  // Hands over what is buffered.
  void flush();
  // After a failure: hands over what is buffered if it can, so the output
  // keeps what was coded before it.
  void flushAfterFailure() noexcept;
  // Bytes taken so far, buffered ones included.
  std::int64_t written() const { return delivered_ + static_cast<std::int64_t>(len_); }
  // Bytes the output has accepted: what a failed call reports as written.
  std::int64_t delivered() const { return delivered_; }

  static constexpr std::size_t blockSize = 1 << 16;

 protected:
  // Throws when not all n bytes can go; then calls accepted() first with
  // those that went.
  virtual void drain(const std::uint8_t* data, std::size_t n) = 0;
  void accepted(std::size_t n) { delivered_ += static_cast<std::int64_t>(n); }

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t len_ = 0;
  std::int64_t delivered_ = 0;
};

// To a C stream; a failed write throws writeFailed with errno. The stream can
// be given late, once the input has been accepted.
class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::FILE* file = nullptr) : file_(file) {}
  // After a failure the file keeps what was coded before it.
  ~FileSink() override;
  void setFile(std::FILE* file) { file_ = file; }
  // Flushes this sink and the stream.
  void finish();

 private:
  void drain(const std::uint8_t* data, std::size_t n) override;
  std::FILE* file_;
};

// To a file descriptor, written whole whatever the signals; a failed write
// throws writeFailed with errno.
class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd = -1) : fd_(fd) {}
  void setFd(int fd) { fd_ = fd; }

 private:
  void drain(const std::uint8_t* data, std::size_t n) override;
  int fd_;
};

// Appends to a vector, which can change between runs of a streaming call.
class VectorSink final : public OutputSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>* target = nullptr) : target_(target) {}
  void setTarget(std::vector<std::uint8_t>* target) { target_ = target; }

 private:
  void drain(const std::uint8_t* data, std::size_t n) override;
  std::vector<std::uint8_t>* target_;
};

// Into a caller's buffer; bufferTooSmall when it is full.
class SpanSink final : public OutputSink {
 public:
  explicit SpanSink(std::span<std::uint8_t> target) : target_(target) {}

 private:
  void drain(const std::uint8_t* data, std::size_t n) override;
  std::span<std::uint8_t> target_;
  std::size_t used_ = 0;
};

// Collects what was drained until the caller takes it. The encoder writes
// only on the caller's thread, also when its model runs on a second one.
class CollectingSink final : public OutputSink {
 public:
  // Appends the drained bytes to `out`; returns how many.
  std::size_t takeInto(std::vector<std::uint8_t>& out);

 private:
  void drain(const std::uint8_t* data, std::size_t n) override;
  std::vector<std::uint8_t> ready_;
};

// What the decoder reads: first the bytes kept from earlier input, then the
// piece being written, then the end (-1). The caller lets the decoder read
// only as far as the bytes it knows to be there, or to the known end.
class InputSource {
 public:
  int get() {
    if (pos_ == end_ && !nextSegment()) return -1;
    return *pos_++;
  }

  // Bytes left to read.
  std::size_t available() const {
    return static_cast<std::size_t>(end_ - pos_) +
           (onKept_ ? static_cast<std::size_t>(pieceEnd_ - piece_) : 0);
  }

  // Reads continue into `piece` once the kept bytes are used up. The piece
  // must stay valid until keepRest().
  void setPiece(std::span<const std::uint8_t> piece);
  // Copies what is left unread, so the piece may go away.
  void keepRest();

 private:
  bool nextSegment();

  std::vector<std::uint8_t> kept_;
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool onKept_ = false;
  const std::uint8_t* piece_ = nullptr;
  const std::uint8_t* pieceEnd_ = nullptr;
};

}  // namespace ornik
