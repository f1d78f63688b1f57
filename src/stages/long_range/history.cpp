/*
 * Keeps the frame's content in a power-of-two ring addressed by frame offset, where offset o sits
 * in slot o & (capacity - 1). The ring starts at the size hint's size, or empty, and append()
 * grows it by copying into a larger one until it reaches the window. From then on it overwrites
 * the oldest bytes. run() hands out contiguous stretches that stop at the wrap, so callers copy a
 * span in at most two pieces.
 */
#include "stages/long_range/history.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "common/fail.hpp"
#include "ornik/frame.hpp"

namespace ornik::stages {

std::uint64_t windowBytes(int windowLog) {
  if (windowLog < minWindowLog || windowLog > maxWindowLog) {
    fail(ErrorCode::badParameter, "window 2^" + std::to_string(windowLog));
  }
  return std::uint64_t{1} << windowLog;
}

std::uint64_t historyBytes(int windowLog, std::uint64_t contentSize) {
  const std::uint64_t window = windowBytes(windowLog);
  // Content that fills the window holds the whole window; smaller content rounds up to a power of
  // two of at least 4096, e.g. 5000 bytes under a 2^20 window holds 8192.
  return contentSize >= window
             ? window
             : std::min(window, std::bit_ceil(std::max<std::uint64_t>(contentSize, 4096)));
}

// ---- History --------------------------------------------------------------------

History::History(int windowLog, std::uint64_t sizeHint) : window_(windowBytes(windowLog)) {
  if (sizeHint > 0) {
    capacity_ = std::min(window_, std::bit_ceil(std::max<std::uint64_t>(sizeHint, 4096)));
    ring_.reset(new std::uint8_t[capacity_]);
  }
}

void History::append(std::span<const std::uint8_t> content) {
  const std::uint64_t total = end_ + content.size();
  // While the capacity is below the window, every append that would overflow grows it first, so
  // end_ never passes capacity_ and no byte has wrapped.
  if (total > capacity_ && capacity_ < window_) {
    // Nothing has wrapped yet: the ring holds offsets 0..end_ in place.
    const std::uint64_t grown =
        std::min(window_, std::bit_ceil(std::max<std::uint64_t>(total, 4096)));
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
    if (end_ > 0) std::memcpy(bigger.get(), ring_.get(), end_);
    ring_ = std::move(bigger);
    capacity_ = grown;
  }
  // Only the last capacity_ bytes can stay.
  if (content.size() > capacity_) content = content.subspan(content.size() - capacity_);
  std::uint64_t at = total - content.size();
  while (!content.empty()) {
    const std::uint64_t slot = at & (capacity_ - 1);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(content.size(), capacity_ - slot));
    std::memcpy(ring_.get() + slot, content.data(), n);
    content = content.subspan(n);
    at += n;
  }
  end_ = total;
}

std::span<const std::uint8_t> History::run(std::uint64_t from) const {
  const std::uint64_t slot = from & (capacity_ - 1);
  // Stops at the wrap or at end(), whichever comes first.
  const std::uint64_t n = std::min(capacity_ - slot, end_ - from);
  return {ring_.get() + slot, static_cast<std::size_t>(n)};
}

}  // namespace ornik::stages
