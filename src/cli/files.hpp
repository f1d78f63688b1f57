// INPUT and OUTPUT as the programs see them: names or "-" for the standard
// streams, spooling of inputs whose length cannot be known in advance, and
// removal of the OUTPUT of a failed run.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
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

class Input {
 public:
  // Opens INPUT; "-" is the standard input. Throws SystemError.
  explicit Input(const std::string& name);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& name() const { return name_; }
  bool regular() const { return S_ISREG(status_.st_mode); }
  const struct stat& status() const { return status_; }

  // The input read from where it stands, in one direction.
  std::FILE* stream();

  // The whole input from a stream that can be measured and read again from
  // its start. A regular file is used in place; anything else is read to
  // its end first, into memory while it is small and then into a temporary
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
  // A failed run's OUTPUT is removed unless keep() was called.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool isStandardOutput() const { return standardOutput_; }
  // Whether `status` describes the file OUTPUT names (or standard output).
  bool isFile(const struct stat& status) const;

  // Creates or truncates OUTPUT; a new file gets `mode` (less the umask).
  // Throws SystemError.
  std::FILE* open(mode_t mode);
  // Flushes and closes. Throws SystemError.
  void close();
  // Removes a regular file this run created or truncated, keeps anything else.
  void discard();
  // The run succeeded: OUTPUT stays.
  void keep();

 private:
  std::string name_;
  bool standardOutput_ = false;
  std::FILE* file_ = nullptr;
  Undo undo_ = Undo::nothing;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace ornik::cli
