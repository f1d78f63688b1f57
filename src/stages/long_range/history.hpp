// The content a long-range stage refers back to: the last `window` bytes of
// the frame's content.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace ornik::stages {

// 2^windowLog; badParameter outside the frame's range of windows.
std::uint64_t windowBytes(int windowLog);

// What a reader holds for the history of a frame of `contentSize` bytes
// (unknownSize: the whole window).
std::uint64_t historyBytes(int windowLog, std::uint64_t contentSize);

// The last `window` bytes of the frame's content, in a ring that grows up to
// the window as content arrives (a small frame never holds a large one).
class History {
 public:
  // `sizeHint`: the content expected, when known, to size the ring at once.
  explicit History(int windowLog, std::uint64_t sizeHint = 0);

  std::uint64_t window() const { return window_; }
  // Content bytes appended so far: the frame offset of the next one.
  std::uint64_t end() const { return end_; }
  // The first offset still held.
  std::uint64_t begin() const { return end_ > capacity_ ? end_ - capacity_ : 0; }
  void append(std::span<const std::uint8_t> content);
  // Bytes from `from` on, up to the ring's wrap or end(); begin() <= from < end().
  std::span<const std::uint8_t> run(std::uint64_t from) const;
  std::uint8_t at(std::uint64_t offset) const { return ring_[offset & (capacity_ - 1)]; }
  // Bytes held now.
  std::uint64_t memory() const { return capacity_; }

 private:
  std::uint64_t window_;
  std::uint64_t capacity_ = 0;  // a power of two, at most the window
  std::uint64_t end_ = 0;
  std::unique_ptr<std::uint8_t[]> ring_;
};

}  // namespace ornik::stages
