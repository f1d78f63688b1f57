#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ornik::cli {
namespace {

// Inputs up to this size are spooled in memory, larger ones to a file.
constexpr std::size_t memorySpoolLimit = std::size_t{2} << 20;
constexpr std::size_t chunkSize = std::size_t{1} << 20;

// Reads up to `n` bytes, less only at the end. Throws SystemError.
std::size_t readFully(int fd, std::uint8_t* data, std::size_t n, const std::string& name) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, data + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw SystemError{name, errno};
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void writeFully(int fd, const std::uint8_t* data, std::size_t n, const std::string& name) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw SystemError{name, errno};
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

bool allZero(const std::uint8_t* data, std::size_t n) {
  return n == 0 || (data[0] == 0 && std::memcmp(data, data + 1, n - 1) == 0);
}

// Runs of zeros become holes: an endless /dev/zero costs no disk.
void writeSparse(int fd, const std::uint8_t* data, std::size_t n, const std::string& name) {
  for (std::size_t at = 0; at < n; at += chunkSize) {
    const std::size_t piece = std::min(chunkSize, n - at);
    if (!allZero(data + at, piece)) {
      writeFully(fd, data + at, piece, name);
    } else if (::lseek(fd, static_cast<off_t>(piece), SEEK_CUR) < 0) {
      throw SystemError{name, errno};
    }
  }
}

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Input::Input(const std::string& name) : name_(name) {
  if (name == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw SystemError{name, errno};
  }
  if (::fstat(fd_, &status_) != 0) throw SystemError{name, errno};
  // Reading a directory fails later in ways that would be reported as
  // something else.
  if (S_ISDIR(status_.st_mode)) throw SystemError{name, EISDIR};
}

Input::~Input() {
  if (file_ != nullptr) {
    std::fclose(file_);
  } else if (fd_ > STDIN_FILENO) {
    ::close(fd_);
  }
}

std::FILE* Input::stream() {
  if (file_ == nullptr) {
    file_ = ::fdopen(fd_, "rb");
    if (file_ == nullptr) throw SystemError{name_, errno};
  }
  return file_;
}

std::FILE* Input::seekable() {
  // A redirected file read from its start is as good as a named one.
  if (regular() && ::lseek(fd_, 0, SEEK_CUR) == 0) return stream();
  spool();
  return file_;
}

void Input::spool() {
  // One byte more than the limit tells whether the input ends within it.
  memory_.resize(memorySpoolLimit + 1);
  const std::size_t inMemory = readFully(fd_, memory_.data(), memory_.size(), name_);
  if (inMemory <= memorySpoolLimit) {
    memory_.resize(inMemory);
    // A buffer of size 0 is fine for the stream; its data pointer need not be.
    static std::uint8_t none = 0;
    file_ = ::fmemopen(inMemory > 0 ? memory_.data() : &none, inMemory, "rb");
    if (file_ == nullptr) throw SystemError{name_, errno};
    return;
  }

  const std::string dir = temporaryDirectory();
  std::string path = dir + "/ornik-spool-XXXXXX";
  const int spool = ::mkstemp(path.data());
  if (spool < 0) throw SystemError{dir, errno};
  // Nameless from the start, the spool goes with the process however it ends.
  ::unlink(path.c_str());
  try {
    writeSparse(spool, memory_.data(), memory_.size(), dir);
    std::int64_t total = static_cast<std::int64_t>(memory_.size());
    std::vector<std::uint8_t>().swap(memory_);
    std::vector<std::uint8_t> chunk(chunkSize);
    for (;;) {
      const std::size_t n = readFully(fd_, chunk.data(), chunk.size(), name_);
      if (n == 0) break;
      total += static_cast<std::int64_t>(n);
      if (total > maxInputSize) throw Failure{"input file too big"};
      writeSparse(spool, chunk.data(), n, dir);
      if (n < chunk.size()) break;
    }
    if (::ftruncate(spool, static_cast<off_t>(total)) != 0 || ::lseek(spool, 0, SEEK_SET) != 0) {
      throw SystemError{dir, errno};
    }
    if (fd_ > STDIN_FILENO) ::close(fd_);
    fd_ = spool;
    file_ = ::fdopen(spool, "rb");
    if (file_ == nullptr) throw SystemError{dir, errno};
  } catch (...) {
    if (file_ == nullptr) ::close(spool);
    throw;
  }
}

Output::Output(const std::string& name) : name_(name) {
  if (name == "-") {
    standardOutput_ = true;
    return;
  }
  struct stat out {};
  struct stat named {};
  standardOutput_ = ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(name.c_str(), &named) == 0 &&
                    sameFile(out, named);
}

Output::~Output() {
  if (!kept_) discard();
}

bool Output::isFile(const struct stat& status) const {
  struct stat out {};
  const int r = standardOutput_ ? ::fstat(STDOUT_FILENO, &out) : ::stat(name_.c_str(), &out);
  return r == 0 && sameFile(status, out);
}

std::FILE* Output::open(mode_t mode) {
  if (standardOutput_) {
    // Written where the standard output stands, never truncated or removed.
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) throw SystemError{name_, errno};
  } else {
    // Registered before a signal can see it.
    SignalsBlocked blocked;
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd_ < 0) throw SystemError{name_, errno};
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd_, &opened) == 0 && S_ISREG(opened.st_mode)) {
      const bool nameIsFile =
          ::lstat(name_.c_str(), &named) == 0 && S_ISREG(named.st_mode) && sameFile(opened, named);
      undo_ = nameIsFile ? Undo::unlinkName : Undo::truncateFile;
      armOutputUndo(undo_, name_.c_str(), fd_);
    }
  }
  file_ = ::fdopen(fd_, "wb");
  if (file_ == nullptr) throw SystemError{name_, errno};
  return file_;
}

void Output::close() {
  if (file_ == nullptr) return;
  errno = 0;
  const bool failed = std::fclose(file_) != 0;
  file_ = nullptr;
  // The descriptor is gone; a late undo reopens the file by name instead.
  if (undo_ == Undo::truncateFile) disarmOutputUndo();
  if (failed) throw SystemError{name_, errno};
}

void Output::discard() {
  disarmOutputUndo();
  if (file_ != nullptr) {
    // Whatever is still buffered goes out before the file is undone, not after.
    std::fflush(file_);
  }
  if (undo_ == Undo::unlinkName) {
    ::unlink(name_.c_str());
  } else if (undo_ == Undo::truncateFile) {
    if (file_ != nullptr) {
      (void)::ftruncate(fd_, 0);
    } else {
      const int fd = ::open(name_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  undo_ = Undo::nothing;
}

void Output::keep() {
  disarmOutputUndo();
  kept_ = true;
}

}  // namespace ornik::cli
