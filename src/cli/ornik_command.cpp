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
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "files.hpp"
#include "progress.hpp"
#include "signals.hpp"

namespace ornik::cli {
namespace {

const std::string standardInput = "(stdin)";
const std::string standardOutput = "(stdout)";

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

  // `base` in `directory`; `flags` adds to reading.
  void open(int directory, const std::string& base, int flags, const std::string& shown) {
    fd_ = ::openat(directory, base.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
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
// `limitGiven`: -M set the memory limit, so the user knows how to raise it;
// `fits`: options under which the run would fit the limit, if any.
Failure problemOf(const Error& e, const std::string& input, const std::string& output,
                  bool limitGiven, const std::string& fits) {
  const std::string reason = e.systemError() != 0 ? std::strerror(e.systemError()) : e.what();
  switch (e.code()) {
    case ErrorCode::readFailed:
      return {input, reason};
    case ErrorCode::writeFailed:
      return {output, reason};
    case ErrorCode::plainStream:
      return {input, reason + " (restore it with " + codecNames("--plain=") + ")"};
    case ErrorCode::memoryLimit: {
      std::string ways = limitGiven ? "" : "-M raises it";
      if (!fits.empty()) ways += (ways.empty() ? "" : "; ") + fits + " fits the limit";
      return {input, std::string(e.what()) + (ways.empty() ? "" : " (" + ways + ")")};
    }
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
      throw Failure{name, "already has the suffix " + suffix + ", skipped", true};
    }
    return name + suffix;
  }
  if (!hasSuffix(name, suffix)) throw Failure{name, "has no " + suffix + " suffix, skipped", true};
  return name.substr(0, name.size() - suffix.size());
}

// The file of a FILE given by name, and the directory it is in: that
// directory is opened once, and the input, its output named after it and
// its removal by --rm are all reached from there.
struct Place {
  Descriptor directory;
  std::string base;
};

// Opens a named input after checking it by name: opening a FIFO would wait
// for a writer. `strict` when its output is named after it; `inTree` when
// -r found it a regular file, so that a link there now is no longer it.
void openInput(InputFile& input, const Place& at, const std::string& name, bool strict, bool force,
               bool inTree) {
  const int dir = at.directory.get();
  struct stat st {};
  if (::fstatat(dir, at.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) failSystem(name, errno);
  if (S_ISLNK(st.st_mode) && inTree) throw Failure{name, "is a symbolic link, skipped", true};
  if (S_ISLNK(st.st_mode) && strict && !force) {
    throw Failure{name, "is a symbolic link (-f follows it)"};
  }
  if (::fstatat(dir, at.base.c_str(), &st, 0) != 0) failSystem(name, errno);
  if (S_ISDIR(st.st_mode)) failSystem(name, EISDIR);
  if (!S_ISREG(st.st_mode) && strict) throw Failure{name, "is not a regular file (-c reads it)"};
  input.open(dir, at.base, inTree ? O_NOFOLLOW : 0, name);
}

struct Target {
  Output::Kind kind = Output::Kind::none;
  std::string place;  // the file replaced, when it is one
};

// Where an output named after its input goes, `base` in the input's
// directory. A link there is an existing output like any other: refused
// without -f, replaced with it, never written through.
Target derivedOutput(const Place& at, const std::string& base, const std::string& name,
                     const struct stat& in, const std::string& shown, bool compressing,
                     bool force) {
  struct stat st {};
  if (::fstatat(at.directory.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) failSystem(name, errno);
    return {Output::Kind::temporary, {}};
  }
  if (!S_ISLNK(st.st_mode)) {
    struct stat current {};
    if (::fstat(STDOUT_FILENO, &current) == 0 && sameFile(st, current)) {
      // The file the shell opened for the standard output.
      return {Output::Kind::standardOutput, {}};
    }
    if (sameFile(st, in)) throw Failure{shown, "input and output are the same file"};
    if (S_ISDIR(st.st_mode)) failSystem(name, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A device or a FIFO: written where it is.
      if (compressing && !force && namesTerminal(name)) {
        throw Failure{name, "compressed data is not written to a terminal (-f writes it)"};
      }
      return {Output::Kind::inPlace, {}};
    }
  }
  if (!force) throw Failure{name, "already exists (-f overwrites it)"};
  return {Output::Kind::temporary, {}};
}

// Where an output named with -o goes, refused before anything runs.
Target namedOutput(const std::string& name, const struct stat& in, const std::string& shown,
                   bool compressing, bool force) {
  struct stat named {};
  if (::lstat(name.c_str(), &named) != 0) {
    if (errno != ENOENT) failSystem(name, errno);
    return {Output::Kind::temporary, name};
  }
  struct stat target {};
  struct stat current {};
  const bool followed = ::stat(name.c_str(), &target) == 0;
  if (followed && ::fstat(STDOUT_FILENO, &current) == 0 && sameFile(target, current)) {
    // /dev/stdout, or the file the shell opened for it.
    return {Output::Kind::standardOutput, {}};
  }
  if (followed && sameFile(target, in)) throw Failure{shown, "input and output are the same file"};
  if (followed && S_ISDIR(target.st_mode)) failSystem(name, EISDIR);
  if (followed && !S_ISREG(target.st_mode)) {
    // A device or a FIFO: written where it is.
    if (compressing && !force && namesTerminal(name)) {
      throw Failure{name, "compressed data is not written to a terminal (-f writes it)"};
    }
    return {Output::Kind::inPlace, name};
  }
  if (!force) throw Failure{name, "already exists (-f overwrites it)"};
  // A link stays; the file it names is replaced, or created when it names
  // nothing yet, as writing through the link would.
  const std::optional<std::string> place = linkTarget(name);
  if (!place) failSystem(name, errno);
  return {Output::Kind::temporary, *place};
}

void checkStandardOutput(const struct stat& in, bool regular, const std::string& shown,
                         bool compressing, bool force) {
  if (compressing && ::isatty(STDOUT_FILENO) == 1 && !force) {
    throw Failure{standardOutput, "compressed data is not written to a terminal (-f writes it)"};
  }
  struct stat out {};
  if (regular && ::fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, in)) {
    throw Failure{shown, "input and output are the same file"};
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

// One FILE as it is about to run: its input open, its output decided and
// nothing written yet.
struct FileRun {
  std::string name;
  std::string shown;
  std::string outName;  // when the output is a named file
  // The directory -r found the input in, which it must still be in.
  std::optional<struct stat> treeDirectory;
  Place place;  // of a named input
  InputFile input;
  struct stat in {};
  std::unique_ptr<Output> output;

  bool fromStdin() const { return name == "-"; }
  bool regular() const { return S_ISREG(in.st_mode); }
  bool toFile() const {
    return output->kind() == Output::Kind::temporary || output->kind() == Output::Kind::inPlace;
  }
};

// Opens the input and decides the output: every refusal comes from here.
void prepare(FileRun& run, const Settings& s, const std::string& suffix) {
  const bool compressing = s.mode == Mode::compress;
  const bool writes = compressing || s.mode == Mode::decompress;
  const bool toStdout = writes && (s.toStdout || (run.fromStdin() && !s.output));
  const bool derived = writes && !toStdout && !s.output;
  run.outName = derived ? derivedName(s, suffix, run.name) : s.output.value_or("");

  if (!run.fromStdin()) {
    run.place.directory.reset(openDirectoryOf(run.name, run.place.base));
    if (run.place.directory.get() < 0) failSystem(run.shown, errno);
    if (run.place.base.empty()) run.place.base.assign(1, '.');
    struct stat dir {};
    if (run.treeDirectory &&
        (::fstat(run.place.directory.get(), &dir) != 0 || !sameFile(dir, *run.treeDirectory))) {
      throw Failure{run.shown, "its directory changed during the run, skipped", true};
    }
    openInput(run.input, run.place, run.name, derived, s.force, run.treeDirectory.has_value());
  }
  if (::fstat(run.input.fd(), &run.in) != 0) failSystem(run.shown, errno);
  if (S_ISDIR(run.in.st_mode)) failSystem(run.shown, EISDIR);
  if (s.removeInput && writes && run.regular() && run.in.st_nlink > 1 && !s.force) {
    // Removing one name would keep the content under the others.
    const auto others = static_cast<unsigned long long>(run.in.st_nlink - 1);
    throw Failure{run.shown, "has " + std::to_string(others) +
                                 (others == 1 ? " other hard link" : " other hard links") +
                                 ", not removed with --rm (-f removes it)"};
  }
  if (!compressing && ::isatty(run.input.fd()) == 1 && !s.force) {
    throw Failure{run.shown, "compressed data is not read from a terminal (-f reads it)"};
  }

  Target target;
  // The output's own name in the input's directory.
  const std::string outBase =
      derived ? run.outName.substr(run.name.size() - run.place.base.size()) : std::string();
  if (toStdout) {
    target.kind = Output::Kind::standardOutput;
  } else if (derived) {
    target =
        derivedOutput(run.place, outBase, run.outName, run.in, run.shown, compressing, s.force);
  } else if (writes) {
    target = namedOutput(run.outName, run.in, run.shown, compressing, s.force);
  }
  if (target.kind == Output::Kind::standardOutput) {
    checkStandardOutput(run.in, run.regular(), run.shown, compressing, s.force);
  }
  const bool toFile =
      target.kind == Output::Kind::temporary || target.kind == Output::Kind::inPlace;
  if (toFile && derived) {
    run.output =
        std::make_unique<Output>(target.kind, run.outName, run.place.directory.get(), outBase);
  } else {
    run.output =
        std::make_unique<Output>(target.kind, toFile ? run.outName : standardOutput, target.place);
  }
}

FrameOptions frameOptions(const Settings& s) {
  FrameOptions options;
  options.codec = s.codec;
  options.memoryOption = s.memoryOption;
  options.blockSize = s.blockSize;
  options.windowLog = s.windowLog;
  options.bentReferences = s.bends;
  // Wherever it writes references: smaller than plain numbers but in blocks of
  // one to three sequences, where they cost a byte or two.
  options.codedSections = true;
  options.stages = s.stages;
  options.threads = s.threads.value_or(0);
  options.memoryLimit = s.memoryLimit.value_or(0);
  return options;
}

// The default window gives way to a memory limit the user set: the largest
// window that fits it, or none, rather than a refusal to compress what
// fitted before references existed. A window asked for with --long is kept.
int windowWithinLimit(FrameOptions options, const struct stat& input) {
  const std::uint64_t size = S_ISREG(input.st_mode) && input.st_size > 0
                                 ? static_cast<std::uint64_t>(input.st_size)
                                 : unknownSize;
  for (; options.windowLog >= minWindowLog; --options.windowLog) {
    try {
      planFrameThreads(options, size, true);
      return options.windowLog;
    } catch (const Error& e) {
      if (e.code() != ErrorCode::memoryLimit) throw;
    }
  }
  return 0;
}

bool fitsLimit(const FrameOptions& options, std::uint64_t size) {
  try {
    planFrameThreads(options, size, true);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// After a refusal to compress for memory: what would fit the same limit, from
// the memory plan ("--long=24", "--no-long", "-3"), or "" when nothing does.
// The plan has already gone down to one thread, so fewer threads never fit.
// A window asked for is kept at the option asked for, so a smaller one comes
// first; the highest lower option that fits comes next.
std::string fittingOptions(FrameOptions options, const FileRun& run, bool windowChosen) {
  options.progress = nullptr;
  options.planned = nullptr;
  const std::uint64_t size = S_ISREG(run.in.st_mode) && run.in.st_size > 0
                                 ? static_cast<std::uint64_t>(run.in.st_size)
                                 : unknownSize;
  if (windowChosen && options.windowLog != 0) {
    FrameOptions smaller = options;
    for (smaller.windowLog = options.windowLog - 1; smaller.windowLog >= minWindowLog;
         --smaller.windowLog) {
      if (fitsLimit(smaller, size)) return "--long=" + std::to_string(smaller.windowLog);
    }
    smaller.windowLog = 0;
    if (fitsLimit(smaller, size)) return "--no-long";
  }
  for (int option = options.memoryOption - 1; option >= 0; --option) {
    options.memoryOption = option;
    if (fitsLimit(options, size)) return "-" + std::to_string(option);
  }
  return {};
}

// Runs the codec into the output, which is complete but not yet closed.
Stats code(FileRun& run, const Settings& s, Reporter& report) {
  const auto start = std::chrono::steady_clock::now();
  // For a person watching: never over data that goes to the same terminal.
  const bool watched =
      !s.quiet && ::isatty(STDERR_FILENO) == 1 &&
      !(run.output->kind() == Output::Kind::standardOutput && ::isatty(STDOUT_FILENO) == 1);
  ProgressLine progress(watched, stderr, start);

  FrameOptions options = frameOptions(s);
  const bool userLimit = options.memoryLimit != 0 && options.memoryLimit != noMemoryLimit;
  // The deflate stage gives way first: its bound doubles the blocks' buffers.
  if (s.mode == Mode::compress && !s.plain && userLimit && (options.stages & stageDeflate) != 0 &&
      !fitsLimit(options, S_ISREG(run.in.st_mode) && run.in.st_size > 0
                              ? static_cast<std::uint64_t>(run.in.st_size)
                              : unknownSize)) {
    options.stages &= ~stageDeflate;
    if (s.verbose > 0) report.note(run.shown, "no deflate stage within the memory limit");
  }
  if (s.mode == Mode::compress && !s.plain && !s.windowChosen && options.windowLog != 0 &&
      userLimit) {
    options.windowLog = windowWithinLimit(options, run.in);
    if (s.verbose > 0 && options.windowLog != s.windowLog) {
      report.note(run.shown, options.windowLog == 0 ? "no long-range window fits the memory limit"
                                                    : "long-range window lowered to " +
                                                          windowSizeText(options.windowLog) +
                                                          " to fit the memory limit");
    }
  }
  // The -v line of the plan: once, before any output.
  bool planShown = false;
  if (s.verbose > 0) {
    options.planned = [&](const ThreadPlan& plan) {
      if (!planShown) report.note(run.shown, describePlan(plan));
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

  try {
    std::FILE* const from = run.input.stream(run.shown);
    const OutputOpener open = [&run] { return run.output->open(); };
    if (s.plain) {
      Options plainOptions;
      plainOptions.memoryLimit = options.memoryLimit;
      plainOptions.progress = options.progress;
      return decompress(*s.plain, from, open, plainOptions);
    }
    if (s.mode == Mode::compress) return compressFrame(from, open, options);
    return decompressFrames(from, open, options);
  } catch (const Error& e) {
    progress.erase();
    const std::string fits =
        e.code() == ErrorCode::memoryLimit && s.mode == Mode::compress && !s.plain
            ? fittingOptions(options, run, s.windowChosen)
            : std::string();
    throw problemOf(e, run.shown, run.output->shown(), s.memoryLimitOnCommandLine, fits);
  }
}

// A file that changed while it was read may have given some of the old
// content and some of the new, or only part of either.
void checkUnchanged(const FileRun& run) {
  if (!run.regular()) return;
  struct stat now {};
  if (::fstat(run.input.fd(), &now) != 0) failSystem(run.shown, errno);
  if (now.st_size != run.in.st_size || now.st_mtim.tv_sec != run.in.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != run.in.st_mtim.tv_nsec) {
    throw Failure{run.shown, errorMessage(ErrorCode::inputChanged)};
  }
}

// The output takes the input's metadata (none for a pipe), reaches the disk
// and goes under its name; then --rm may remove the input.
void conclude(FileRun& run, const Settings& s) {
  Output::Metadata metadata;
  metadata.mode = run.regular() ? run.in.st_mode & 0777 : 0666 & ~processUmask();
  if (run.regular()) metadata.times = metadata.owner = &run.in;
  run.output->close(metadata);
  if (afterOutputSynced != nullptr) afterOutputSynced(run.name);
  run.output->install(s.force);

  // Only now is the output complete under its name and every check passed.
  // What was appended or rewritten since the input was read, even while the
  // output was reaching the disk, is not in the output: the input stays.
  if (s.removeInput && !run.fromStdin()) {
    const char* const base = run.place.base.c_str();
    struct stat now {};
    if (::fstatat(run.place.directory.get(), base, &now, 0) != 0 || !sameFile(now, run.in) ||
        now.st_size != run.in.st_size || now.st_mtim.tv_sec != run.in.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != run.in.st_mtim.tv_nsec) {
      throw Failure{run.shown, "changed during the run, not removed"};
    }
    if (::unlinkat(run.place.directory.get(), base, 0) != 0) failSystem(run.shown, errno);
  }
}

void runFile(const Settings& s, const std::string& suffix, const TreeFile& file, Reporter& report) {
  FileRun run;
  run.name = file.name;
  run.treeDirectory = file.directory;
  run.shown = run.fromStdin() ? standardInput : run.name;
  prepare(run, s, suffix);
  const auto start = std::chrono::steady_clock::now();
  const Stats stats = code(run, s, report);
  checkUnchanged(run);
  conclude(run, s);
  if (s.verbose > 0) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    report.note(run.shown, summary(s.mode, stats, seconds.count()) +
                               (run.toFile() ? ", to " + run.outName : ""));
  }
}

}  // namespace

void (*afterOutputSynced)(const std::string& input) = nullptr;
void (*afterTreesWalked)() = nullptr;

bool hasSuffix(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() && name.ends_with(suffix) &&
         name[name.size() - suffix.size() - 1] != '/';
}

int runOrnik(int argc, char** argv) {
  int status = 0;
  std::optional<Settings> settings = parseArguments(argc, argv, status);
  if (!settings) return status;
  Settings& s = *settings;
  Reporter report(s.quiet);
  applyEnvironment(s, report);
  if (s.files.empty()) s.files.push_back("-");
  std::vector<TreeFile> files;
  if (s.recursive) {
    files = filesOfTrees(s, suffixOf(s), report);
    s.files.clear();
    for (const TreeFile& file : files) s.files.push_back(file.name);
    if (afterTreesWalked != nullptr) afterTreesWalked();
  } else {
    for (const std::string& name : s.files) files.push_back({name, std::nullopt});
  }

  installSignalHandlers();
  processUmask();

  if (s.mode == Mode::list) {
    listFiles(s, report);
  } else {
    const std::string suffix = suffixOf(s);
    for (const TreeFile& file : files) {
      const std::string& name = file.name;
      try {
        runFile(s, suffix, file, report);
      } catch (const Failure& p) {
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
