/*
 * Implements the output sinks and the decoder's input source. OutputSink gathers bytes into one
 * block and hands it to a subclass's drain(), which on failure reports the part that went through
 * accepted() and then throws, so delivered() tells how far the output got. InputSource reads first
 * from the bytes it copied earlier and then from the piece the caller set; keepRest() copies
 * whatever is still unread, so the caller may drop the piece.
 */
#include "common/byte_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ornik/ornik.hpp"

namespace ornik {

void OutputSink::write(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    // A full block is drained only when another byte arrives, so a full buffer waits in memory
    // until the next write or an explicit flush().
    if (len_ == blockSize) flush();
    const std::size_t chunk = std::min(n, blockSize - len_);
    std::memcpy(buffer_.get() + len_, data, chunk);
    len_ += chunk;
    data += chunk;
    n -= chunk;
  }
}

void OutputSink::flush() {
  const std::size_t n = len_;
  if (n == 0) return;
  // len_ is cleared before drain() runs, so a throwing drain leaves nothing buffered and a later
  // flushAfterFailure() cannot hand the same bytes over twice.
  len_ = 0;
  drain(buffer_.get(), n);
  // This is reached only when drain() succeeds; on failure drain() has already counted the part
  // that went.
  accepted(n);
}

void OutputSink::flushAfterFailure() noexcept {
  try {
    flush();
  } catch (...) {
  }
}

void FileSink::drain(const std::uint8_t* data, std::size_t n) {
  if (file_ == nullptr) throw Error(ErrorCode::writeFailed);
  // errno is cleared first, so a failure that fwrite leaves without an errno is reported as 0, and
  // the message then carries no system reason.
  errno = 0;
  const std::size_t done = std::fwrite(data, 1, n, file_);
  if (done != n || std::ferror(file_)) {
    const int error = errno;
    accepted(done);
    throw Error(ErrorCode::writeFailed, error);
  }
}

void FileSink::finish() {
  flush();
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) throw Error(ErrorCode::writeFailed, errno);
}

FileSink::~FileSink() {
  if (file_ != nullptr) flushAfterFailure();
}

void FdSink::drain(const std::uint8_t* data, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    // A short write is followed by another for the rest; EINTR retries without giving up the bytes
    // already sent.
    const ssize_t done = ::write(fd_, data + sent, n - sent);
    if (done < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      accepted(sent);
      throw Error(ErrorCode::writeFailed, error);
    }
    sent += static_cast<std::size_t>(done);
  }
}

void VectorSink::drain(const std::uint8_t* data, std::size_t n) {
  target_->insert(target_->end(), data, data + n);
}

void SpanSink::drain(const std::uint8_t* data, std::size_t n) {
  // Copies what still fits: with 10 bytes of space, used_ at 8 and n at 5, 2 bytes go, used_
  // becomes 10, accepted(2) runs and bufferTooSmall is thrown.
  const std::size_t fits = std::min(n, target_.size() - used_);
  // An empty span may have no storage at all.
  if (fits > 0) std::memcpy(target_.data() + used_, data, fits);
  used_ += fits;
  if (fits < n) {
    accepted(fits);
    throw Error(ErrorCode::bufferTooSmall);
  }
}

void CollectingSink::drain(const std::uint8_t* data, std::size_t n) {
  ready_.insert(ready_.end(), data, data + n);
}

std::size_t CollectingSink::takeInto(std::vector<std::uint8_t>& out) {
  const std::size_t n = ready_.size();
  out.insert(out.end(), ready_.begin(), ready_.end());
  ready_.clear();
  return n;
}

void InputSource::setPiece(std::span<const std::uint8_t> piece) {
  piece_ = piece.data();
  pieceEnd_ = piece.data() + piece.size();
  // Unread kept bytes are read first and the piece waits behind them; otherwise reads go straight
  // into the piece.
  if (pos_ != end_) {
    onKept_ = true;
  } else {
    pos_ = piece_;
    end_ = pieceEnd_;
    onKept_ = false;
  }
}

void InputSource::keepRest() {
  // The leftover is built in a new vector before the swap because pos_ may point into kept_; a
  // piece still waiting is appended whole.
  std::vector<std::uint8_t> rest(pos_, end_);
  if (onKept_) rest.insert(rest.end(), piece_, pieceEnd_);
  kept_.swap(rest);
  pos_ = kept_.data();
  end_ = kept_.data() + kept_.size();
  onKept_ = false;
  piece_ = pieceEnd_ = nullptr;
}

bool InputSource::nextSegment() {
  // Returns false when no piece is waiting or the waiting piece is empty, which get() turns into
  // -1.
  if (!onKept_) return false;
  onKept_ = false;
  pos_ = piece_;
  end_ = pieceEnd_;
  return pos_ != end_;
}

}  // namespace ornik
