#include "codec/byte_stream.hpp"

#include <cerrno>

#include "ornik/ornik.hpp"

namespace ornik {

bool ByteReader::refill() {
  consumed_ += static_cast<std::int64_t>(len_);
  pos_ = 0;
  errno = 0;
  len_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (len_ == 0 && std::ferror(file_)) {
    throw Error(ErrorCode::readFailed, errno);
  }
  return len_ > 0;
}

void ByteWriter::drain() {
  const std::size_t n = len_;
  if (n == 0) return;
  len_ = 0;
  written_ += static_cast<std::int64_t>(n);
  errno = 0;
  if (std::fwrite(buffer_.data(), 1, n, file_) != n || std::ferror(file_)) {
    throw Error(ErrorCode::writeFailed, errno);
  }
}

void ByteWriter::finish() {
  drain();
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    throw Error(ErrorCode::writeFailed, errno);
  }
}

ByteWriter::~ByteWriter() {
  if (len_ > 0) std::fwrite(buffer_.data(), 1, len_, file_);
}

}  // namespace ornik
