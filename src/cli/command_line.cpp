#include "command_line.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "files.hpp"
#include "progress.hpp"
#include "signals.hpp"

namespace ornik {
namespace {

using cli::Failure;
using cli::SystemError;

void printUsage(Variant variant) {
  std::printf(
      "%s: lossless file compressor (context mixing)\n"
      "Decompression needs as much memory as compression used.\n"
      "\n"
      "To compress:   ornik4 N input output  (N=0..9, uses 6+3*2^N MB)\n"
      "To decompress: ornik4 d input output  (needs same memory)\n",
      findCodec(variant)->name);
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

void refuseTerminal(const std::string& name, const char* standardName, const char* direction) {
  std::fprintf(stderr, "%s: Compressed data is not %s a terminal\n",
               name == "-" ? standardName : name.c_str(), direction);
}

}  // namespace

int runCommandLine(Variant variant, int argc, char** argv) {
  if (argc != 4) {
    printUsage(variant);
    return 1;
  }
  const char mode = argv[1][0];
  const bool compressing = std::isdigit(static_cast<unsigned char>(mode)) != 0;
  if (!compressing && mode != 'd') {
    printUsage(variant);
    return 1;
  }
  // Elapsed time, not processor time: the codec may run more than one thread.
  const auto start = std::chrono::steady_clock::now();
  cli::installSignalHandlers();
  cli::processUmask();

  cli::Output output(argv[3]);
  // The standard output may carry the data; then every line goes elsewhere.
  std::FILE* const messages = output.isStandardOutput() ? stderr : stdout;
  // Only for a person watching: never into a pipe or a log, never over the
  // data when that goes to the same terminal.
  const bool watched =
      ::isatty(STDERR_FILENO) == 1 && !(output.isStandardOutput() && ::isatty(STDOUT_FILENO) == 1);
  cli::ProgressLine progress(watched, stderr, start);
  Stats stats;
  try {
    cli::Input input(argv[2]);
    // Compressed data is no use on a terminal, and reading it from one waits
    // for typing that will never be right.
    if (!compressing && input.isTerminal()) {
      refuseTerminal(argv[2], "standard input", "read from");
      return 1;
    }
    // Opening the output would truncate the input before it is read.
    if (input.regular() && output.isFile(input.status())) {
      std::fprintf(messages, "Input and output are the same file\n");
      return 1;
    }
    if (compressing && output.isTerminal()) {
      refuseTerminal(argv[3], "standard output", "written to");
      return 1;
    }
    // The output is no more readable than its input, and as old.
    const mode_t outputMode = input.regular() ? input.status().st_mode & 0777 : 0666;
    const struct stat* const outputTimes = input.regular() ? &input.status() : nullptr;
    const OutputOpener openOutput = [&output] { return output.open(); };
    Options options;
    options.threads = threadsFromEnvironment();
    options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
      progress.update(done, total);
      return true;
    };
    try {
      if (compressing) {
        options.memoryOption = mode - '0';
        stats = compress(variant, input.seekable(), openOutput, options);
      } else {
        // The plain programs restore whatever their own compression wrote.
        options.memoryLimit = noMemoryLimit;
        stats = decompress(variant, input.stream(), openOutput, options);
      }
      output.close(outputMode, outputTimes);
    } catch (const Error& e) {
      progress.erase();
      output.discard();
      switch (e.code()) {
        case ErrorCode::readFailed:
          reportSystemError(input.name(), e.systemError());
          break;
        case ErrorCode::writeFailed:
          reportSystemError(argv[3], e.systemError());
          break;
        default:
          std::fprintf(messages, "%s\n", e.what());
          break;
      }
      return 1;
    }
  } catch (const SystemError& e) {
    progress.erase();
    output.discard();
    reportSystemError(e.name, e.error);
    return 1;
  } catch (const Failure& e) {
    progress.erase();
    output.discard();
    std::fprintf(messages, "%s\n", e.message);
    return 1;
  } catch (const std::bad_alloc&) {
    progress.erase();
    output.discard();
    std::fprintf(messages, "out of memory\n");
    return 1;
  }

  progress.erase();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  errno = 0;
  const bool printed =
      std::fprintf(messages, "%ld -> %ld in %1.3f sec. using %d MB memory\n",
                   static_cast<long>(stats.bytesIn), static_cast<long>(stats.bytesOut),
                   seconds.count(), static_cast<int>(stats.modelBytes >> 20)) > 0 &&
      std::fflush(messages) == 0;
  if (!printed) {
    // A run whose report was lost is not a success.
    const int error = errno != 0 ? errno : EIO;
    output.discard();
    reportSystemError(messages == stdout ? "standard output" : "standard error", error);
    return 1;
  }
  try {
    output.keep();
  } catch (const SystemError& e) {
    reportSystemError(e.name, e.error);
    return 1;
  }
  return 0;
}

}  // namespace ornik
