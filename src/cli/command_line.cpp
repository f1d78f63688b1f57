#include "command_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "files.hpp"
#include "progress.hpp"
#include "signals.hpp"

namespace ornik {
namespace {

using cli::Failure;
using cli::Output;

void printUsage(Variant variant) {
  // Both programs give the family's first name.
  const char* const family = codecs().front().name;
  std::printf(
      "%s: lossless file compressor (context mixing)\n"
      "Decompression needs as much memory as compression used.\n"
      "\n"
      "To compress:   %s N input output  (N=0..9, uses 6+3*2^N MB)\n"
      "To decompress: %s d input output  (needs same memory)\n",
      findCodec(variant)->name, family, family);
}

// ORNIK_THREADS=1 or 2 overrides the library's own choice (0).
int threadsFromEnvironment() {
  const char* value = std::getenv("ORNIK_THREADS");
  if (value == nullptr) return 0;
  const std::string threads = value;
  return threads == "1" ? 1 : threads == "2" ? 2 : 0;
}

void reportSystemError(const std::string& name, int error) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(error));
}

struct Run {
  Variant variant;
  bool compressing;
  int memoryOption;
  std::string inName;
  std::string outName;
  bool toStdout;        // OUTPUT is "-", or the same file or pipe as it
  std::FILE* messages;  // where the lines go: not into the data
};

bool namesStandardOutput(const std::string& name) {
  if (name == "-") return true;
  struct stat out {};
  struct stat named {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(name.c_str(), &named) == 0 &&
         cli::sameFile(out, named);
}

// Whether OUTPUT is the file `status` describes.
bool outputIs(const Run& run, const struct stat& status) {
  struct stat out {};
  const int r = run.toStdout ? ::fstat(STDOUT_FILENO, &out) : ::stat(run.outName.c_str(), &out);
  return r == 0 && cli::sameFile(status, out);
}

bool outputIsTerminal(const Run& run) {
  return run.toStdout ? ::isatty(STDOUT_FILENO) == 1 : cli::namesTerminal(run.outName);
}

// Refusals before anything is written; false after reporting one.
bool accepted(const Run& run, cli::Input& input) {
  // Compressed data is no use on a terminal, and reading it from one waits
  // for typing that will never be right.
  const auto refuseTerminal = [](const std::string& name, const char* standardName,
                                 const char* direction) {
    std::fprintf(stderr, "%s: Compressed data is not %s a terminal\n",
                 name == "-" ? standardName : name.c_str(), direction);
    return false;
  };
  if (!run.compressing && input.isTerminal()) {
    return refuseTerminal(run.inName, "standard input", "read from");
  }
  // Opening the output would truncate the input before it is read.
  if (input.regular() && outputIs(run, input.status())) {
    std::fprintf(run.messages, "Input and output are the same file\n");
    return false;
  }
  if (run.compressing && outputIsTerminal(run)) {
    return refuseTerminal(run.outName, "standard output", "written to");
  }
  return true;
}

// Where OUTPUT goes, found once the input has been accepted: a device or a
// FIFO is written where it is, a file (a link's target, in `place`) replaced
// whole.
Output::Kind outputKind(const Run& run, std::string& place) {
  if (run.toStdout) return Output::Kind::standardOutput;
  const std::optional<std::string> target = cli::linkTarget(run.outName);
  if (!target) throw Error(ErrorCode::writeFailed, errno);
  place = *target;
  struct stat st {};
  if (::stat(place.c_str(), &st) != 0) return Output::Kind::temporary;
  if (!S_ISREG(st.st_mode)) return Output::Kind::inPlace;
  // A file this user may not write stays protected, as it would be if it
  // were written in place.
  if (::faccessat(AT_FDCWD, place.c_str(), W_OK, AT_EACCESS) != 0) {
    throw Error(ErrorCode::writeFailed, errno);
  }
  return Output::Kind::temporary;
}

// Codes INPUT into OUTPUT; the output is complete but not yet in place.
Stats code(const Run& run, cli::Input& input, std::optional<Output>& output,
           cli::ProgressLine& progress) {
  const OutputOpener openOutput = [&run, &output] {
    std::string place;
    const Output::Kind kind = outputKind(run, place);
    output.emplace(kind, run.outName, place);
    return output->open();
  };
  Options options;
  options.threads = threadsFromEnvironment();
  options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
    progress.update(done, total);
    return true;
  };
  Stats stats;
  if (run.compressing) {
    options.memoryOption = run.memoryOption;
    stats = compress(run.variant, input.seekable(), openOutput, options);
  } else {
    // The plain programs restore whatever their own compression wrote.
    options.memoryLimit = noMemoryLimit;
    stats = decompress(run.variant, input.stream(), openOutput, options);
  }
  // The output is no more readable than its input, and as old.
  Output::Metadata metadata;
  metadata.mode = (input.regular() ? input.status().st_mode & 0777 : 0666) & ~cli::processUmask();
  if (input.regular()) metadata.times = &input.status();
  if (output) output->close(metadata);
  return stats;
}

// The library's failure, named after the file it concerns.
void reportError(const Run& run, const Error& e) {
  switch (e.code()) {
    case ErrorCode::readFailed:
      reportSystemError(run.inName, e.systemError());
      break;
    case ErrorCode::writeFailed:
      reportSystemError(run.outName, e.systemError());
      break;
    default:
      std::fprintf(run.messages, "%s\n", e.what());
      break;
  }
}

// The statistics line; a run whose report was lost is not a success.
bool printStatistics(const Run& run, const Stats& stats, std::chrono::duration<double> seconds) {
  errno = 0;
  const bool printed =
      std::fprintf(run.messages, "%ld -> %ld in %1.3f sec. using %d MB memory\n",
                   static_cast<long>(stats.bytesIn), static_cast<long>(stats.bytesOut),
                   seconds.count(), static_cast<int>(stats.modelBytes >> 20)) > 0 &&
      std::fflush(run.messages) == 0;
  if (!printed) {
    reportSystemError(run.messages == stdout ? "standard output" : "standard error",
                      errno != 0 ? errno : EIO);
  }
  return printed;
}

}  // namespace

int runCommandLine(Variant variant, int argc, char** argv) {
  const char mode = argc == 4 ? argv[1][0] : '\0';
  const bool compressing = std::isdigit(static_cast<unsigned char>(mode)) != 0;
  if (!compressing && mode != 'd') {
    printUsage(variant);
    return 1;
  }
  // Elapsed time, not processor time: the codec may run more than one thread.
  const auto start = std::chrono::steady_clock::now();
  cli::installSignalHandlers();
  cli::processUmask();

  Run run{variant, compressing, mode - '0', argv[2], argv[3], namesStandardOutput(argv[3]),
          nullptr};
  // The standard output may carry the data; then every line goes elsewhere.
  run.messages = run.toStdout ? stderr : stdout;
  // Only for a person watching: never into a pipe or a log, never over the
  // data when that goes to the same terminal.
  const bool watched =
      ::isatty(STDERR_FILENO) == 1 && !(run.toStdout && ::isatty(STDOUT_FILENO) == 1);
  cli::ProgressLine progress(watched, stderr, start);
  std::optional<Output> output;
  Stats stats;
  try {
    cli::Input input(run.inName);
    if (!accepted(run, input)) return 1;
    stats = code(run, input, output, progress);
  } catch (const Error& e) {
    progress.erase();
    output.reset();
    reportError(run, e);
    return 1;
  } catch (const Failure& e) {
    progress.erase();
    output.reset();
    if (e.name.empty()) {
      std::fprintf(run.messages, "%s\n", e.reason.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", e.name.c_str(), e.reason.c_str());
    }
    return 1;
  } catch (const std::bad_alloc&) {
    progress.erase();
    output.reset();
    std::fprintf(run.messages, "out of memory\n");
    return 1;
  }

  progress.erase();
  if (!printStatistics(run, stats, std::chrono::steady_clock::now() - start)) return 1;
  try {
    if (output) output->install(true);
  } catch (const Failure& e) {
    std::fprintf(stderr, "%s: %s\n", e.name.c_str(), e.reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace ornik
