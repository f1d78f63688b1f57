// INPUT and OUTPUT as the programs see them: names or "-" for the standard
// streams, spooling of inputs whose length cannot be known in advance, and
// outputs written under a temporary name and renamed over the final one only
// when the run has succeeded.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "signals.hpp"

namespace ornik::cli {

// A failed system call, reported as "name: reason".
struct SystemError {
  std::string name;
  int error;
};

// A failure with a fixed message.
struct Failure {
  const char* message;
};

// Largest input the format can hold.
inline constexpr std::int64_t maxInputSize = 0x7FFFFFFE;

// The process's umask; first called before any thread starts.
mode_t processUmask();

// Whether `name` is a terminal: opened without waiting and without becoming
// the controlling terminal.
bool namesTerminal(const std::string& name);

// The file that writing to `name` reaches: symbolic links followed to their
// end, also when that end does not exist yet. Throws SystemError.
std::string linkTarget(const std::string& name);

// A file written under a hidden name beside `place`, which takes its place
// only once complete. Until then the signal handler removes it, and so does
// the destructor.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string place) : place_(std::move(place)) {}
  ~ReplacementFile() { abandon(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Its descriptor (mode 0600, close-on-exec), or -1 with errno.
  int create();
  // Renames it over `place` (or, without `replace`, only where nothing is
  // there yet). Returns 0 or errno.
  int install(bool replace);
  // Removes it, if it is still there.
  void abandon();

 private:
  std::string place_;
  std::string temporary_;  // its name while it exists
};

class Input {
 public:
  // Opens INPUT; "-" is the standard input. Throws SystemError.
  explicit Input(const std::string& name);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& name() const { return name_; }
  bool regular() const { return S_ISREG(status_.st_mode); }
  bool isTerminal() const;
  const struct stat& status() const { return status_; }

  // The input read from where it stands, in one direction.
  std::FILE* stream();

  // The whole input from a stream that can be measured and read again from
  // its start. A regular file is used in place; anything else, and a file
  // whose size says nothing of its content (0, or that of /proc and /sys),
  // is read to its end first, into memory while it is small and then into a temporary
  // file that has no name. Throws Failure("input file too big") past the
  // format's limit, SystemError on a failed read or spool.
  std::FILE* seekable();

 private:
  void spool();

  std::string name_;
  int fd_ = -1;
  struct stat status_ {};
  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> memory_;
};

class Output {
 public:
  // Opens nothing yet; finds out whether `name` is the standard output
  // ("-", or the same file or pipe as it).
  explicit Output(const std::string& name);
  // A failed run leaves no temporary file and OUTPUT as it was.
  ~Output() { discard(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool isStandardOutput() const { return standardOutput_; }
  // Whether `status` describes the file OUTPUT names (or standard output).
  bool isFile(const struct stat& status) const;
  bool isTerminal() const;

  // The standard output, an existing device or FIFO are written where they
  // are; a file (a symbolic link's target) under a temporary name beside it.
  // Throws Error(writeFailed).
  std::FILE* open();
  // Flushes and closes. A file gets the permission bits `mode` (less the
  // umask) and, when given, the access and modification times of `times`.
  // Throws SystemError.
  void close(mode_t mode, const struct stat* times);
  // The run failed: the temporary file goes, nothing else is touched.
  void discard();
  // The run succeeded: the file goes under its final name. Throws SystemError.
  void keep();

 private:
  std::string name_;
  bool standardOutput_ = false;
  std::FILE* file_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<ReplacementFile> replacement_;
};

}  // namespace ornik::cli
