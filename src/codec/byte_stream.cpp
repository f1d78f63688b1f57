/*
 * Implements the buffered output sinks and the piecewise input source that the codec runs use.
 * OutputSink::write gathers bytes in a fixed block and hands each full block to the subclass's
 * drain. The drain goes to a C stream, a file descriptor, a growing vector, a fixed span, or a
 * holding vector that the caller empties with takeInto. InputSource reads a caller's piece of
 * memory. When a new piece arrives before the old one is used up, reading finishes the old bytes
 * first, and nextSegment switches over. keepRest copies unread bytes so the caller's memory may
 * go.
 */
#include "codec/byte_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ornik/ornik.hpp"

namespace ornik {

void OutputSink::write(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    // A full block is drained only when more bytes wait, so a write that exactly fills the block
    // leaves the drain to the next write or flush.
    if (len_ == blockSize) flush();
    const std::size_t chunk = std::min(n, blockSize - len_);
    std::memcpy(buffer_.get() + len_, data, chunk);
    len_ += chunk;
    data += chunk;
    n -= chunk;
  }
}

void OutputSink::flush() {
  // len_ is reset and drained_ counted before drain runs, so a drain that throws still leaves the
  // block empty and those bytes counted.
  const std::size_t n = len_;
  if (n == 0) return;
  len_ = 0;
  drained_ += static_cast<std::int64_t>(n);
  drain(buffer_.get(), n);
}

void FileSink::drain(const std::uint8_t* data, std::size_t n) {
  // errno is cleared first, so the error carries 0 rather than a stale value when fwrite fails
  // without setting it.
  errno = 0;
  if (std::fwrite(data, 1, n, file_) != n || std::ferror(file_)) {
    throw Error(ErrorCode::writeFailed, errno);
  }
}

void FileSink::finish() {
  flush();
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) throw Error(ErrorCode::writeFailed, errno);
}

FileSink::~FileSink() {
  // A destructor must not throw: buffered bytes go to the file where possible, and a failure here
  // is dropped.
  if (file_ == nullptr) return;
  try {
    flush();
  } catch (const Error&) {
  }
}

void FdSink::drain(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd_, data, n);
    if (done < 0) {
      // A write interrupted by a signal is retried; a short write continues from where it stopped.
      if (errno == EINTR) continue;
      throw Error(ErrorCode::writeFailed, errno);
    }
    data += done;
    n -= static_cast<std::size_t>(done);
  }
}

void VectorSink::drain(const std::uint8_t* data, std::size_t n) {
  target_->insert(target_->end(), data, data + n);
}

void SpanSink::drain(const std::uint8_t* data, std::size_t n) {
  // Copies what still fits, then throws. For example, with 10 bytes free, a 16-byte drain writes
  // the first 10 and leaves used_ at the span's end.
  const std::size_t fits = std::min(n, target_.size() - used_);
  std::memcpy(target_.data() + used_, data, fits);
  used_ += fits;
  if (fits < n) throw Error(ErrorCode::bufferTooSmall);
}

void CollectingSink::drain(const std::uint8_t* data, std::size_t n) {
  ready_.insert(ready_.end(), data, data + n);
}

std::size_t CollectingSink::takeInto(std::vector<std::uint8_t>& out) {
  // Returns only bytes already drained; bytes still in the block wait for a flush.
  const std::size_t n = ready_.size();
  out.insert(out.end(), ready_.begin(), ready_.end());
  ready_.clear();
  return n;
}

void InputSource::setPiece(std::span<const std::uint8_t> piece) {
  piece_ = piece.data();
  pieceEnd_ = piece.data() + piece.size();
  // If the current range is not used up, the new piece waits behind it and onKept_ marks that it
  // follows.
  if (pos_ != end_) {
    onKept_ = true;
  } else {
    pos_ = piece_;
    end_ = pieceEnd_;
    onKept_ = false;
  }
}

void InputSource::keepRest() {
  // The unread bytes, and any waiting piece after them, are copied into kept_, so reading no
  // longer depends on the caller's memory.
  std::vector<std::uint8_t> rest(pos_, end_);
  if (onKept_) rest.insert(rest.end(), piece_, pieceEnd_);
  kept_.swap(rest);
  pos_ = kept_.data();
  end_ = kept_.data() + kept_.size();
  onKept_ = false;
  piece_ = pieceEnd_ = nullptr;
}

bool InputSource::nextSegment() {
  // Called when the current range is exhausted; returns false when no piece waits or the waiting
  // piece is empty.
  if (!onKept_) return false;
  onKept_ = false;
  pos_ = piece_;
  end_ = pieceEnd_;
  return pos_ != end_;
}

}  // namespace ornik
