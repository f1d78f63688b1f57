// ornik: lossless compression by bit-level context mixing.
//
// Two codecs share one container format: ornik4 and ornik4b. A file written by
// one is accepted by the other but does not restore correctly, since the model
// is not stored: it is rebuilt in lockstep while decoding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace ornik {

enum class Variant { ornik4, ornik4b };

// The figures of the statistics line.
struct Stats {
  std::int64_t bytesIn = 0;   // bytes consumed from the input stream
  std::int64_t bytesOut = 0;  // bytes written to the output stream
  std::uint32_t modelBytes = 0;  // model memory requested by the codec
};

class Error : public std::runtime_error {
 public:
  enum class Kind {
    message,      // a fault with a fixed message, e.g. "Not a ornik4 file"
    inputFailed,  // the input stream failed; systemError holds errno
    outputFailed, // the output stream failed; systemError holds errno
  };
  Error(Kind kind, const std::string& what, int systemError = 0)
      : std::runtime_error(what), kind_(kind), systemError_(systemError) {}
  Kind kind() const { return kind_; }
  int systemError() const { return systemError_; }

 private:
  Kind kind_;
  int systemError_;
};

// Opens the output only once the input has been accepted, so that a rejected
// input never creates or truncates an output file. Throws Error on failure.
using OutputOpener = std::function<std::FILE*()>;

// Compresses `in` (read from its start to its end; it must be seekable) with
// memory option 0..9. Throws Error on any failure.
Stats compress(Variant variant, int memoryOption, std::FILE* in, const OutputOpener& openOutput);
Stats compress(Variant variant, int memoryOption, std::FILE* in, std::FILE* out);

// Restores a compressed stream. Throws Error on any failure. A body cut short
// is reported ("Compressed data is truncated") whenever decoding needs more of
// it than a complete body would; a cut of a few bytes can go unnoticed, since
// the format carries no checksum.
Stats decompress(Variant variant, std::FILE* in, const OutputOpener& openOutput);
Stats decompress(Variant variant, std::FILE* in, std::FILE* out);

// Memory option 0..9 to the model's base memory size in bytes.
constexpr std::int32_t memUnitFor(int memoryOption) { return 1 << (memoryOption + 20); }

}  // namespace ornik
