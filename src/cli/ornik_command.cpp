// One run per FILE: the output it gets, the refusals, the run itself into a
// temporary file that is renamed over the final name only on success, and
// what the output takes over from the input.
#include "ornik_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "files.hpp"
#include "progress.hpp"
#include "signals.hpp"

namespace ornik::cli {
namespace {

const std::string standardInput = "(stdin)";
const std::string standardOutput = "(stdout)";

// A refusal or failure of one file: it is reported and the next file goes on.
struct Problem {
  std::string name;
  std::string reason;
  bool warning = false;
};

[[noreturn]] void failSystem(const std::string& name, int error) {
  throw Problem{name, std::strerror(error)};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// NAME ends in SUFFIX and has more before it than a directory.
bool hasSuffix(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() && name.ends_with(suffix) &&
         name[name.size() - suffix.size() - 1] != '/';
}

// What -t restores goes nowhere.
std::FILE* nothing() {
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, std::size_t n) { return static_cast<ssize_t>(n); };
  return ::fopencookie(nullptr, "wb", io);
}

// Where one run writes.
class OutputFile {
 public:
  enum class Kind {
    none,            // -t
    standardOutput,  // -c, no FILE, or a name for it such as /dev/stdout
    inPlace,         // an existing device or FIFO, written where it is
    temporary,       // beside `place`, renamed over it on success
  };

  // `shown` is the name messages use; `place` the file that is replaced.
  OutputFile(Kind kind, std::string shown, std::string place)
      : kind_(kind), shown_(std::move(shown)), place_(std::move(place)) {}
  ~OutputFile() { abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& shown() const { return shown_; }

  // Called once the input has been accepted. Throws writeFailed.
  std::FILE* open() {
    switch (kind_) {
      case Kind::none:
        file_ = nothing();
        break;
      case Kind::standardOutput:
        return stdout;
      case Kind::inPlace:
        fd_ = ::open(place_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ >= 0) file_ = ::fdopen(fd_, "wb");
        break;
      case Kind::temporary:
        fd_ = replacement_.create();
        if (fd_ >= 0) file_ = ::fdopen(fd_, "wb");
        break;
    }
    if (file_ == nullptr) throw Error(ErrorCode::writeFailed, errno);
    return file_;
  }

  // Everything succeeded: the output takes the input's metadata (`from`, or
  // none for a pipe), reaches the disk, and goes under its name.
  void commit(const struct stat* from, bool replace) {
    if (kind_ == Kind::standardOutput) {
      if (std::fflush(stdout) != 0) failSystem(shown_, errno);
      return;
    }
    if (file_ == nullptr) return;
    if (std::fflush(file_) != 0) failSystem(shown_, errno);
    if (kind_ == Kind::temporary) {
      carryOver(from);
      if (::fsync(fd_) != 0) failSystem(shown_, errno);
    }
    const int closed = std::fclose(file_);
    file_ = nullptr;
    fd_ = -1;
    if (closed != 0) failSystem(shown_, errno);
    if (kind_ != Kind::temporary) return;
    if (const int error = replacement_.install(replace)) {
      if (error == EEXIST) throw Problem{shown_, "already exists (-f overwrites it)"};
      failSystem(shown_, error);
    }
  }

  // A failed run: a temporary file goes; nothing else is touched.
  void abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    fd_ = -1;
    replacement_.abandon();
  }

 private:
  void carryOver(const struct stat* from) {
    if (from == nullptr) {
      if (::fchmod(fd_, 0666 & ~processUmask()) != 0) failSystem(shown_, errno);
      return;
    }
    // The owner where allowed, else the group where allowed; never fatal.
    if (::fchown(fd_, from->st_uid, from->st_gid) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), from->st_gid) != 0) {
    }
    if (::fchmod(fd_, from->st_mode & 0777) != 0) failSystem(shown_, errno);
    const decltype(from->st_mtim) times[2] = {from->st_atim, from->st_mtim};
    if (::futimens(fd_, times) != 0) failSystem(shown_, errno);
  }

  Kind kind_;
  std::string shown_;
  std::string place_;
  ReplacementFile replacement_{place_};
  int fd_ = -1;
  std::FILE* file_ = nullptr;
};

// The descriptor of a named input, closed when it goes.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() {
    if (file_ != nullptr && file_ != stdin) {
      std::fclose(file_);
    } else if (fd_ > STDIN_FILENO) {
      ::close(fd_);
    }
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  void open(const std::string& name, const std::string& shown) {
    if (name == "-") return;
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) failSystem(shown, errno);
  }
  int fd() const { return fd_; }
  std::FILE* stream(const std::string& shown) {
    if (fd_ == STDIN_FILENO) return stdin;
    if (file_ == nullptr) file_ = ::fdopen(fd_, "rb");
    if (file_ == nullptr) failSystem(shown, errno);
    return file_;
  }

 private:
  int fd_ = STDIN_FILENO;
  std::FILE* file_ = nullptr;
};

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

std::string describePlan(const ThreadPlan& plan) {
  std::string text = std::to_string(plan.threads) + (plan.threads == 1 ? " thread" : " threads") +
                     " of " + std::to_string(plan.cores) + (plan.cores == 1 ? " core" : " cores");
  if (plan.pipelined) text += ", blocks coded in two stages";
  return text + ", " + megabytes(plan.memoryNeeded) + " of memory (" +
         (plan.hardLimit ? "limit " : "soft limit ") + megabytes(plan.memoryLimit) + ")";
}

std::string format(const char* pattern, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

// The library's failure as a message about the file it concerns.
Problem problemOf(const Error& e, const std::string& input, const std::string& output) {
  const std::string reason = e.systemError() != 0 ? std::strerror(e.systemError()) : e.what();
  switch (e.code()) {
    case ErrorCode::readFailed:
      return {input, reason};
    case ErrorCode::writeFailed:
      return {output, reason};
    case ErrorCode::plainStream:
      return {input, reason + " (restore it with --plain=ornik4 or --plain=ornik4b)"};
    default:
      return {input, e.what()};
  }
}

// The suffix of the files this run reads or writes.
std::string suffixOf(const Settings& s) {
  if (s.suffix) return *s.suffix;
  if (s.plain) return findCodec(*s.plain)->plainSuffix;
  return ".ornik";
}

// The output named after the input; a name it cannot come from is skipped.
std::string derivedName(const Settings& s, const std::string& suffix, const std::string& name) {
  if (s.mode == Mode::compress) {
    if (hasSuffix(name, suffix) && !s.force) {
      throw Problem{name, "already has the suffix " + suffix + ", skipped", true};
    }
    return name + suffix;
  }
  if (!hasSuffix(name, suffix)) throw Problem{name, "has no " + suffix + " suffix, skipped", true};
  return name.substr(0, name.size() - suffix.size());
}

// Opens a named input after checking it by name: opening a FIFO would wait
// for a writer. `strict` when its output is named after it.
void openInput(InputFile& input, const std::string& name, bool strict, bool force) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) failSystem(name, errno);
  if (S_ISLNK(st.st_mode) && strict && !force) {
    throw Problem{name, "is a symbolic link (-f follows it)"};
  }
  if (::stat(name.c_str(), &st) != 0) failSystem(name, errno);
  if (S_ISDIR(st.st_mode)) failSystem(name, EISDIR);
  if (!S_ISREG(st.st_mode) && strict) throw Problem{name, "is not a regular file (-c reads it)"};
  input.open(name, name);
}

struct Target {
  OutputFile::Kind kind = OutputFile::Kind::none;
  std::string place;  // the file replaced, when it is one
};

// Where a named output goes, refused before anything runs.
Target namedOutput(const std::string& name, const struct stat& in, const std::string& shown,
                   bool compressing, bool force) {
  struct stat named {};
  if (::lstat(name.c_str(), &named) != 0) {
    if (errno != ENOENT) failSystem(name, errno);
    return {OutputFile::Kind::temporary, name};
  }
  struct stat target {};
  struct stat current {};
  const bool followed = ::stat(name.c_str(), &target) == 0;
  if (followed && ::fstat(STDOUT_FILENO, &current) == 0 && sameFile(target, current)) {
    // /dev/stdout, or the file the shell opened for it.
    return {OutputFile::Kind::standardOutput, {}};
  }
  if (followed && sameFile(target, in)) throw Problem{shown, "input and output are the same file"};
  if (followed && S_ISDIR(target.st_mode)) failSystem(name, EISDIR);
  if (followed && !S_ISREG(target.st_mode)) {
    // A device or a FIFO: written where it is.
    if (compressing && !force && namesTerminal(name)) {
      throw Problem{name, "compressed data is not written to a terminal (-f writes it)"};
    }
    return {OutputFile::Kind::inPlace, name};
  }
  if (!force) throw Problem{name, "already exists (-f overwrites it)"};
  // A link stays; the file it names is replaced, or created when it names
  // nothing yet, as writing through the link would.
  try {
    return {OutputFile::Kind::temporary, linkTarget(name)};
  } catch (const SystemError& e) {
    failSystem(name, e.error);
  }
}

void checkStandardOutput(const struct stat& in, bool regular, const std::string& shown,
                         bool compressing, bool force) {
  if (compressing && ::isatty(STDOUT_FILENO) == 1 && !force) {
    throw Problem{standardOutput, "compressed data is not written to a terminal (-f writes it)"};
  }
  struct stat out {};
  if (regular && ::fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, in)) {
    throw Problem{shown, "input and output are the same file"};
  }
}

// The -v line after the run.
std::string summary(Mode mode, const Stats& stats, double seconds) {
  const auto packed = mode == Mode::compress ? stats.bytesOut : stats.bytesIn;
  const auto content = mode == Mode::compress ? stats.bytesIn : stats.bytesOut;
  std::string line = format("%lld -> %lld bytes", static_cast<long long>(stats.bytesIn),
                            static_cast<long long>(stats.bytesOut));
  if (content > 0) {
    line += format(" (%.3f bits/byte)",
                   8.0 * static_cast<double>(packed) / static_cast<double>(content));
  }
  line += format(" in %.2f s", seconds);
  if (mode == Mode::test) line += ", every check passed";
  return line;
}

void runFile(const Settings& s, const std::string& suffix, const std::string& name,
             Reporter& report) {
  const bool fromStdin = name == "-";
  const std::string shown = fromStdin ? standardInput : name;
  const bool compressing = s.mode == Mode::compress;
  const bool writes = compressing || s.mode == Mode::decompress;
  const bool toStdout = writes && (s.toStdout || (fromStdin && !s.output));
  const bool derived = writes && !toStdout && !s.output;
  const std::string outName = derived ? derivedName(s, suffix, name) : s.output.value_or("");

  InputFile input;
  if (!fromStdin) openInput(input, name, derived, s.force);
  struct stat in {};
  if (::fstat(input.fd(), &in) != 0) failSystem(shown, errno);
  if (S_ISDIR(in.st_mode)) failSystem(shown, EISDIR);
  const bool regular = S_ISREG(in.st_mode);
  if (!compressing && ::isatty(input.fd()) == 1 && !s.force) {
    throw Problem{shown, "compressed data is not read from a terminal (-f reads it)"};
  }

  Target target;
  if (toStdout) {
    target.kind = OutputFile::Kind::standardOutput;
  } else if (writes) {
    target = namedOutput(outName, in, shown, compressing, s.force);
  }
  if (target.kind == OutputFile::Kind::standardOutput) {
    checkStandardOutput(in, regular, shown, compressing, s.force);
  }
  const bool toFile =
      target.kind == OutputFile::Kind::temporary || target.kind == OutputFile::Kind::inPlace;
  OutputFile output(target.kind, toFile ? outName : standardOutput, target.place);

  const auto start = std::chrono::steady_clock::now();
  // For a person watching: never over data that goes to the same terminal.
  const bool watched =
      !s.quiet && ::isatty(STDERR_FILENO) == 1 &&
      !(target.kind == OutputFile::Kind::standardOutput && ::isatty(STDOUT_FILENO) == 1);
  ProgressLine progress(watched, stderr, start);

  FrameOptions options;
  options.codec = s.codec;
  options.memoryOption = s.memoryOption;
  options.blockSize = s.blockSize;
  options.threads = s.threads.value_or(0);
  options.memoryLimit = s.memoryLimit.value_or(0);
  // The -v line of the plan: once, before any output.
  bool planShown = false;
  if (s.verbose > 0) {
    options.planned = [&](const ThreadPlan& plan) {
      if (!planShown) report.note(shown, describePlan(plan));
      planShown = true;
    };
  }
  options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
    if (total >= done && total > 0) {
      progress.update(done, total);
    } else {
      progress.updateWithoutTotal(done);
    }
    return true;
  };

  Stats stats;
  try {
    std::FILE* const from = input.stream(shown);
    const OutputOpener open = [&output] { return output.open(); };
    if (s.plain) {
      Options plainOptions;
      plainOptions.memoryLimit = options.memoryLimit;
      plainOptions.progress = options.progress;
      stats = decompress(*s.plain, from, open, plainOptions);
    } else if (compressing) {
      stats = compressFrame(from, open, options);
    } else {
      stats = decompressFrames(from, open, options);
    }
  } catch (const Error& e) {
    progress.erase();
    throw problemOf(e, shown, output.shown());
  }
  progress.erase();
  output.commit(regular ? &in : nullptr, s.force);

  // Only now is the output complete under its name and every check passed.
  if (s.removeInput && !fromStdin) {
    struct stat now {};
    if (::stat(name.c_str(), &now) != 0 || !sameFile(now, in)) {
      throw Problem{shown, "changed during the run, not removed"};
    }
    if (::unlink(name.c_str()) != 0) failSystem(shown, errno);
  }
  if (s.verbose > 0) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    report.note(shown, summary(s.mode, stats, seconds.count()) + (toFile ? ", to " + outName : ""));
  }
}

}  // namespace

int runOrnik(int argc, char** argv) {
  int status = 0;
  std::optional<Settings> settings = parseArguments(argc, argv, status);
  if (!settings) return status;
  Settings& s = *settings;
  Reporter report(s.quiet);
  applyEnvironment(s, report);
  if (s.files.empty()) s.files.push_back("-");

  installSignalHandlers();
  processUmask();

  if (s.mode == Mode::list) {
    listFiles(s, report);
  } else {
    const std::string suffix = suffixOf(s);
    for (const std::string& name : s.files) {
      try {
        runFile(s, suffix, name, report);
      } catch (const Problem& p) {
        if (p.warning) {
          report.warning(p.name, p.reason);
        } else {
          report.error(p.name, p.reason);
        }
      } catch (const std::bad_alloc&) {
        report.error(name == "-" ? standardInput : name, "out of memory");
      }
    }
  }
  if (std::fflush(stdout) != 0) report.error(standardOutput, std::strerror(errno));
  // The failures of a long run may have scrolled away.
  if (s.files.size() > 1 && report.errors() > 0) {
    std::fprintf(stderr, "ornik: %d of %zu files failed\n",
                 std::min(report.errors(), static_cast<int>(s.files.size())), s.files.size());
  }
  return report.status();
}

}  // namespace ornik::cli
