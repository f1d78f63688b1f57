// INPUT and OUTPUT as the programs see them: names or "-" for the standard
// streams, spooling of inputs whose length cannot be known in advance, and
// outputs written under a temporary name and renamed over the final one only
// when the run has succeeded.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ornik::cli {

// A failure of one file, reported as "name: reason", or as the reason alone
// when no file is named. A warning skips the file without failing the run.
struct Failure {
  std::string name;
  std::string reason;
  bool warning = false;
};

// The failure of a system call on `name`, with errno's text.
Failure systemFailure(const std::string& name, int error);
[[noreturn]] void failSystem(const std::string& name, int error);

// Largest input the format can hold.
inline constexpr std::int64_t maxInputSize = 0x7FFFFFFE;

inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process's umask; first called before any thread starts.
mode_t processUmask();

// Whether `name` is a terminal: opened without waiting and without becoming
// the controlling terminal.
bool namesTerminal(const std::string& name);

// The file that writing to `name` reaches: symbolic links followed to their
// end, also when that end does not exist yet; nullopt with errno on failure.
std::optional<std::string> linkTarget(const std::string& name);

// A descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1);

 private:
  int fd_;
};

// The directory that holds `path` (links on the way followed), open for the
// *at calls, and the last part of `path` in `base`; -1 with errno on failure.
int openDirectoryOf(const std::string& path, std::string& base);

// Whether `name` is made as the hidden temporary file of an output is:
// ".NAME.XXXXXX", six letters or digits at the end.
bool temporaryPattern(const std::string& name);

// A file written under a hidden name in `directory`, which takes the place
// of `base` there only once complete. Until then the signal handler removes
// it, and so does the destructor. Every call is relative to the directory
// opened once, and a link at `base` is replaced, never followed.
class ReplacementFile {
 public:
  // Takes `directory`, a descriptor it closes.
  ReplacementFile(int directory, std::string base)
      : directory_(directory), base_(std::move(base)) {}
  ~ReplacementFile() { abandon(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Its descriptor (mode 0600, close-on-exec), or -1 with errno.
  int create();
  // Renames it over `base` (or, without `replace`, only where nothing is
  // there yet). Returns 0 or errno.
  int install(bool replace);
  // Removes it, if it is still there.
  void abandon();

 private:
  Descriptor directory_;
  std::string base_;
  std::string temporary_;  // its name while it exists
};

class Input {
 public:
  // Opens INPUT; "-" is the standard input. Throws Failure.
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
  // format's limit, Failure on a failed read or spool.
  std::FILE* seekable();

 private:
  void spool();

  std::string name_;
  int fd_ = -1;
  struct stat status_ {};
  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> memory_;
};

// Where a run writes. Nothing is opened before the input has been accepted.
class Output {
 public:
  enum class Kind {
    none,            // -t: what is restored goes nowhere
    standardOutput,  // written where the standard output stands
    inPlace,         // an existing device or FIFO, written where it is
    temporary,       // a hidden file beside `place`, renamed over it on success
  };

  // `shown` is the name messages use; `place` the file written or replaced,
  // reached as named (a link on the way is followed; see linkTarget for one
  // at its end).
  Output(Kind kind, std::string shown, std::string place = {})
      : kind_(kind), shown_(std::move(shown)), place_(std::move(place)) {}
  // `base` in `directory` (a descriptor it duplicates): a name the program
  // made up. A link there is never followed: a device or FIFO is opened
  // only as itself, and a file replaced by renaming over the name.
  Output(Kind kind, std::string shown, int directory, std::string base);
  // A failed run leaves no temporary file and the old output as it was.
  ~Output() { abandon(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Kind kind() const { return kind_; }
  const std::string& shown() const { return shown_; }

  // Throws Error(writeFailed), which the library passes on as it is.
  std::FILE* open();

  // What the output takes over from its input once complete.
  struct Metadata {
    mode_t mode = 0666;                  // permission bits, as given
    const struct stat* times = nullptr;  // access and modification times
    const struct stat* owner = nullptr;  // owner, else group, where allowed
  };
  // Flushes and closes; a temporary file first takes `metadata` and reaches
  // the disk. Throws Failure.
  void close(const Metadata& metadata);
  // Renames a closed temporary file over its place (without `replace`, only
  // where nothing is there yet). Throws Failure.
  void install(bool replace);
  // The run failed: the temporary file goes, nothing else is touched.
  void abandon();

 private:
  int openTemporary();

  Kind kind_;
  std::string shown_;
  std::string place_;
  Descriptor directory_;  // with base_, when the place is known by its directory
  std::string base_;
  bool madeUp_ = false;  // the second constructor's
  std::unique_ptr<ReplacementFile> replacement_;
  std::FILE* file_ = nullptr;
  int fd_ = -1;
};

}  // namespace ornik::cli
