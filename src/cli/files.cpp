#include "files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ornik/ornik.hpp"
#include "signals.hpp"

namespace ornik::cli {
namespace {

// Inputs up to this size are spooled in memory, larger ones to a file.
constexpr std::size_t memorySpoolLimit = std::size_t{2} << 20;
constexpr std::size_t chunkSize = std::size_t{1} << 20;

// The random end of a temporary file's name, and what it is made of.
constexpr char temporaryTail[] = "XXXXXX";
constexpr char temporaryLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Reads up to `n` bytes, less only at the end. Throws Failure.
std::size_t readFully(int fd, std::uint8_t* data, std::size_t n, const std::string& name) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, data + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      failSystem(name, errno);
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
      failSystem(name, errno);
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
      failSystem(name, errno);
    }
  }
}

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The kernel's own file systems make up a file's content when it is read;
// the size they give is 0 or a page, whatever the content.
bool sizeIsMadeUp(int fd, const struct stat& status) {
  if (status.st_size == 0) return true;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (fs.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// What -t restores goes nowhere.
std::FILE* nothing() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, std::size_t n) { return static_cast<ssize_t>(n); };
  return ::fopencookie(nullptr, "wb", io);
}

}  // namespace

Failure systemFailure(const std::string& name, int error) { return {name, std::strerror(error)}; }

void failSystem(const std::string& name, int error) { throw systemFailure(name, error); }

Input::Input(const std::string& name) : name_(name) {
  if (name == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) failSystem(name, errno);
  }
  if (::fstat(fd_, &status_) != 0) failSystem(name, errno);
  // Reading a directory fails later in ways that would be reported as
  // something else.
  if (S_ISDIR(status_.st_mode)) failSystem(name, EISDIR);
}

Input::~Input() {
  if (file_ != nullptr) {
    std::fclose(file_);
  } else if (fd_ > STDIN_FILENO) {
    ::close(fd_);
  }
}

bool Input::isTerminal() const { return ::isatty(fd_) == 1; }

std::FILE* Input::stream() {
  if (file_ == nullptr) {
    file_ = ::fdopen(fd_, "rb");
    if (file_ == nullptr) failSystem(name_, errno);
  }
  return file_;
}

std::FILE* Input::seekable() {
  // A redirected file read from its start is as good as a named one.
  if (regular() && !sizeIsMadeUp(fd_, status_) && ::lseek(fd_, 0, SEEK_CUR) == 0) return stream();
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
    if (file_ == nullptr) failSystem(name_, errno);
    return;
  }

  const std::string dir = temporaryDirectory();
  std::string path = dir + "/ornik-spool-XXXXXX";
  const int spool = ::mkstemp(path.data());
  if (spool < 0) failSystem(dir, errno);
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
      if (total > maxInputSize) throw Failure{{}, "input file too big"};
      writeSparse(spool, chunk.data(), n, dir);
      if (n < chunk.size()) break;
    }
    if (::ftruncate(spool, static_cast<off_t>(total)) != 0 || ::lseek(spool, 0, SEEK_SET) != 0) {
      failSystem(dir, errno);
    }
    if (fd_ > STDIN_FILENO) ::close(fd_);
    fd_ = spool;
    file_ = ::fdopen(spool, "rb");
    if (file_ == nullptr) failSystem(dir, errno);
  } catch (...) {
    if (file_ == nullptr) ::close(spool);
    throw;
  }
}

mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

bool namesTerminal(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const bool terminal = fd >= 0 && ::isatty(fd) == 1;
  if (fd >= 0) ::close(fd);
  return terminal;
}

std::optional<std::string> linkTarget(const std::string& name) {
  std::string path = name;
  // As many links as the system itself follows.
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    errno = ELOOP;
    if (hops == 40) return std::nullopt;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    errno = ENAMETOOLONG;
    if (static_cast<std::size_t>(n) == target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = target.starts_with('/') || slash == std::string::npos
               ? target
               : path.substr(0, slash + 1) + target;
  }
}

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int openDirectoryOf(const std::string& path, std::string& base) {
  const std::size_t slash = path.rfind('/');
  base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool temporaryPattern(const std::string& name) {
  constexpr std::size_t tail = sizeof temporaryTail - 1;
  if (name.size() < tail + 3 || name[0] != '.' || name[name.size() - tail - 1] != '.') {
    return false;
  }
  return std::all_of(name.end() - tail, name.end(), [](char c) {
    return std::memchr(temporaryLetters, c, sizeof temporaryLetters - 1) != nullptr;
  });
}

int ReplacementFile::create() {
  // Hidden, and short enough for any file system's names.
  std::string stem = ".";
  stem.append(base_, 0, 200);
  stem += '.';
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, sizeof temporaryTail - 1> random{};
    if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(random.size())) {
      // Without the kernel's randomness, names still differ by process and try.
      std::uint32_t mix = static_cast<std::uint32_t>(::getpid()) * 0x9E3779B1u +
                          static_cast<std::uint32_t>(attempt) * 0x85EBCA77u;
      for (unsigned char& r : random) {
        mix = mix * 0x2C1B3C6Du + 0x297A2D39u;
        r = static_cast<unsigned char>(mix >> 24);
      }
    }
    std::string name = stem;
    for (const unsigned char r : random)
      name += temporaryLetters[r % (sizeof temporaryLetters - 1)];
    // Registered before a signal can see it. O_EXCL never follows a link.
    SignalsBlocked blocked;
    const int fd = ::openat(directory_.get(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    temporary_ = std::move(name);
    armTemporaryFile(directory_.get(), temporary_.c_str());
    return fd;
  }
  errno = EEXIST;
  return -1;
}

int ReplacementFile::install(bool replace) {
  // A signal now would leave a complete output and report a failure.
  SignalsBlocked blocked;
  const int dir = directory_.get();
  int error = 0;
  if (replace) {
    // A link at the name is replaced by the file, as any other entry.
    if (::renameat(dir, temporary_.c_str(), dir, base_.c_str()) != 0) error = errno;
  } else if (::renameat2(dir, temporary_.c_str(), dir, base_.c_str(), RENAME_NOREPLACE) != 0) {
    error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without it: a link refuses an existing name just the same.
      error = ::linkat(dir, temporary_.c_str(), dir, base_.c_str(), 0) == 0 ? 0 : errno;
      if (error == 0) ::unlinkat(dir, temporary_.c_str(), 0);
    }
  }
  if (error == 0) {
    disarmTemporaryFile();
    temporary_.clear();
  }
  return error;
}

void ReplacementFile::abandon() {
  if (temporary_.empty()) return;
  SignalsBlocked blocked;
  disarmTemporaryFile();
  ::unlinkat(directory_.get(), temporary_.c_str(), 0);
  temporary_.clear();
}

Output::Output(Kind kind, std::string shown, int directory, std::string base)
    : kind_(kind),
      shown_(std::move(shown)),
      directory_(::fcntl(directory, F_DUPFD_CLOEXEC, 0)),
      base_(std::move(base)),
      madeUp_(true) {}

std::FILE* Output::open() {
  switch (kind_) {
    case Kind::none:
      file_ = nothing();
      if (file_ == nullptr) throw Error(ErrorCode::writeFailed, errno);
      return file_;
    case Kind::standardOutput:
      // Written where the standard output stands, never truncated or removed.
      fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
      break;
    case Kind::inPlace: {
      // Opening a FIFO waits for a reader, and a signal may end that wait:
      // nothing has been created yet.
      fd_ = !madeUp_ ? ::open(place_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)
                     : ::openat(directory_.get(), base_.c_str(),
                                O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
      struct stat st {};
      if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        // Became a regular file meanwhile: that one is replaced, not written.
        ::close(fd_);
        kind_ = Kind::temporary;
        fd_ = openTemporary();
      }
      break;
    }
    case Kind::temporary:
      fd_ = openTemporary();
      break;
  }
  if (fd_ < 0) throw Error(ErrorCode::writeFailed, errno);
  file_ = ::fdopen(fd_, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw Error(ErrorCode::writeFailed, error);
  }
  return file_;
}

int Output::openTemporary() {
  // The place was decided with the input: the name is not looked up again.
  if (!madeUp_) directory_.reset(openDirectoryOf(place_, base_));
  if (directory_.get() < 0) return -1;
  const int directory = ::fcntl(directory_.get(), F_DUPFD_CLOEXEC, 0);
  if (directory < 0) return -1;
  replacement_ = std::make_unique<ReplacementFile>(directory, base_);
  return replacement_->create();
}

void Output::close(const Metadata& metadata) {
  if (file_ == nullptr) return;
  int error = std::fflush(file_) == 0 ? 0 : errno;
  if (error == 0 && kind_ == Kind::temporary) {
    if (metadata.owner != nullptr &&
        ::fchown(fd_, metadata.owner->st_uid, metadata.owner->st_gid) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), metadata.owner->st_gid) != 0) {
      // Never fatal: the file is the user's own then.
    }
    // Times last: no write may follow them. Synced before the rename, so that
    // a crash leaves the old file or the whole new one.
    if (::fchmod(fd_, metadata.mode & 0777) != 0) error = errno;
    if (error == 0 && metadata.times != nullptr) {
      const std::array<timespec, 2> both = {metadata.times->st_atim, metadata.times->st_mtim};
      if (::futimens(fd_, both.data()) != 0) error = errno;
    }
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
  }
  if (std::fclose(file_) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  file_ = nullptr;
  fd_ = -1;
  if (error != 0) failSystem(shown_, error);
}

void Output::install(bool replace) {
  if (replacement_ == nullptr) return;
  if (const int error = replacement_->install(replace)) {
    if (error == EEXIST) throw Failure{shown_, "already exists (-f overwrites it)"};
    failSystem(shown_, error);
  }
}

void Output::abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  fd_ = -1;
  if (replacement_ != nullptr) replacement_->abandon();
}

}  // namespace ornik::cli
