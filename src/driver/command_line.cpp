/*
 * Runs the command line: checks the arguments, opens the input, refuses a directory or an output
 * that is the input, then compresses or decompresses. The output is opened only when the codec
 * calls the opener, so a run that fails before that point leaves any existing output file
 * untouched. Failures print one line and return 1; success prints the byte counts, the CPU time
 * and the model's memory.
 */
#include "driver/command_line.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

namespace ornik {
namespace {

void printUsage(Variant variant) {
  std::printf(
      "%s: lossless file compressor (context mixing)\n"
      "Decompression needs as much memory as compression used.\n"
      "\n"
      "To compress:   ornik4 N input output  (N=0..9, uses 6+3*2^N MB)\n"
      "To decompress: ornik4 d input output  (needs same memory)\n",
      variant == Variant::ornik4b ? "ornik4b" : "ornik4");
}

void reportSystemError(const char* name, int error) {
  std::fprintf(stderr, "%s: %s\n", name, std::strerror(error));
}

// Writing over the input would truncate it before it is read.
bool sameFile(const char* input, const char* output) {
  std::error_code ec;
  // An input that is not a regular file, or an output that does not exist yet, counts as
  // different; errors go to ec instead of throwing.
  if (!std::filesystem::is_regular_file(input, ec)) return false;
  return std::filesystem::equivalent(input, output, ec);
}

}  // namespace

int runCommandLine(Variant variant, int argc, char** argv) {
  if (argc != 4) {
    printUsage(variant);
    return 1;
  }
  // Only the first character counts: "5x" compresses with option 5 and "dx" decompresses.
  const char mode = argv[1][0];
  const bool compressing = std::isdigit(static_cast<unsigned char>(mode)) != 0;
  if (!compressing && mode != 'd') {
    printUsage(variant);
    return 1;
  }
  const char* inputName = argv[2];
  const char* outputName = argv[3];
  const std::clock_t start = std::clock();

  std::FILE* in = std::fopen(inputName, "rb");
  if (in == nullptr) {
    std::perror(inputName);
    return 1;
  }
  // A directory opens like a file on some systems and then fails in ways
  // that would be reported as something else.
  std::error_code ec;
  if (std::filesystem::is_directory(inputName, ec)) {
    reportSystemError(inputName, EISDIR);
    return 1;
  }
  if (sameFile(inputName, outputName)) {
    std::printf("Input and output are the same file\n");
    return 1;
  }

  std::FILE* out = nullptr;
  // The opener throws writeFailed with errno, which the catch below reports under the output's
  // name.
  const OutputOpener openOutput = [&out, outputName] {
    out = std::fopen(outputName, "wb");
    if (out == nullptr) throw Error(ErrorCode::writeFailed, errno);
    return out;
  };
  Stats stats;
  try {
    // For compression, mode - '0' turns the digit into the memory option 0..9.
    stats = compressing ? compress(variant, mode - '0', in, openOutput)
                        : decompress(variant, in, openOutput);
    // fclose's result is checked because buffered bytes reach the file only when it closes.
    if (std::fclose(out) != 0) {
      out = nullptr;
      throw Error(ErrorCode::writeFailed, errno);
    }
  } catch (const Error& e) {
    // Read and write failures name the file they concern together with the system's reason; any
    // other error prints its own message.
    switch (e.code()) {
      case ErrorCode::readFailed:
        reportSystemError(inputName, e.systemError());
        break;
      case ErrorCode::writeFailed:
        reportSystemError(outputName, e.systemError());
        break;
      default:
        std::printf("%s\n", e.what());
        break;
    }
    return 1;
  } catch (const std::bad_alloc&) {
    std::printf("out of memory\n");
    return 1;
  }
  std::fclose(in);
  const std::clock_t end = std::clock();
  // modelBytes >> 20 gives whole MiB rounded down: 25 165 824 bytes prints as 24.
  std::printf("%ld -> %ld in %1.3f sec. using %d MB memory\n", static_cast<long>(stats.bytesIn),
              static_cast<long>(stats.bytesOut),
              static_cast<double>(end - start) / CLOCKS_PER_SEC,
              static_cast<int>(stats.modelBytes >> 20));
  return 0;
}

}  // namespace ornik
