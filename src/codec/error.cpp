// Error codes, their messages, and the version.
#include <cstring>
#include <string>

#include "ornik/ornik.hpp"

namespace ornik {

// Both values come from build-time macros.
const char* version() noexcept { return ORNIK_VERSION_STRING; }
int versionNumber() noexcept { return ORNIK_VERSION_NUMBER; }

// Each enumerator has its own case and there is no default. Only an integer cast to ErrorCode
// outside the listed values reaches the fallback text; ok maps to an empty string.
const char* errorMessage(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::ok:
      return "";
    case ErrorCode::badHeader:
      return "Not a ornik4 file";
    case ErrorCode::badOption:
      return "Bad memory option (not 0..9)";
    case ErrorCode::badSize:
      return "Bad file size";
    case ErrorCode::tooBig:
      return "input file too big";
    case ErrorCode::truncated:
      return "Compressed data is truncated";
    case ErrorCode::trailingData:
      return "Trailing data after compressed data";
    case ErrorCode::inputChanged:
      return "Input file changed while it was read";
    case ErrorCode::outOfMemory:
      return "out of memory";
    case ErrorCode::memoryLimit:
      return "Compressed data needs more memory than allowed";
    case ErrorCode::cancelled:
      return "Cancelled";
    case ErrorCode::readFailed:
      return "read failed";
    case ErrorCode::writeFailed:
      return "write failed";
    case ErrorCode::bufferTooSmall:
      return "Output buffer too small";
    case ErrorCode::notAFrame:
      return "Not a ornik frame";
    case ErrorCode::plainStream:
      return "A plain stream, not a frame";
    case ErrorCode::unsupportedVersion:
      return "Frame needs a newer version of ornik";
    case ErrorCode::unknownCodec:
      return "Unknown codec";
    case ErrorCode::damagedHeader:
      return "Damaged frame header";
    case ErrorCode::checksumMismatch:
      return "Compressed data fails its check";
    case ErrorCode::badParameter:
      return "Invalid parameter";
    case ErrorCode::notSeekable:
      return "input is not seekable";
    case ErrorCode::misuse:
      return "Codec used out of order";
  }
  return "unknown error";
}

namespace {

// Read and write failures name the system's reason when there is one.
std::string describe(ErrorCode code, int systemError) {
  // For example, readFailed with a non-zero system error gives "read failed: " followed by the C
  // library's text for that error. Every other code, or a zero error, gives the plain message.
  std::string text = errorMessage(code);
  if ((code == ErrorCode::readFailed || code == ErrorCode::writeFailed) && systemError != 0) {
    text += ": ";
    text += std::strerror(systemError);
  }
  return text;
}

}  // namespace

// The code-only form builds what() through describe, and it keeps the system error for status().
Error::Error(ErrorCode code, int systemError)
    : std::runtime_error(describe(code, systemError)), code_(code), systemError_(systemError) {}

// Takes the caller's full text, as codecRow and checkThreads do to name the bad value. describe is
// skipped, so no system reason is appended.
Error::Error(ErrorCode code, const std::string& what, int systemError)
    : std::runtime_error(what), code_(code), systemError_(systemError) {}

}  // namespace ornik
