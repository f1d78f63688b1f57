// ornik: lossless compression by bit-level context mixing.
//
// Two codecs share one container format: ornik4 and ornik4b. A file written by
// one is accepted by the other but does not restore correctly, since the model
// is not stored: it is rebuilt in lockstep while decoding. The format has no
// checksum and nothing that names the codec, so the caller must remember which
// one wrote a stream.
//
// A compressed stream is an 8-byte header (magic, memory option, restored
// length) followed by the coded body. The body has no end marker: the decoder
// must be told where it ends (the end of a file or buffer, a size given to
// Decompressor::setInputSize, or Decompressor::finish), because it reads three
// bytes past the end of a complete body and takes them as 0xFF. Feeding it the
// bytes of whatever follows the body changes the restored data.
//
// Thread safety: every call and every Compressor or Decompressor works on its
// own state; separate codecs in separate threads share nothing mutable, and
// the fixed tables are built at compile time. One codec object must not be
// used from two threads at once. A compressor may code on a second thread of
// its own (Options::threads); callbacks still run on the caller's thread.
//
// Errors: every failure is an ornik::Error carrying an ErrorCode (an
// exception thrown by a callback of the caller's becomes cancelled, with the
// original nested: std::rethrow_if_nested), and every call has a twin taking a
// Status& that reports instead of throwing. After a failure the buffer and
// FILE* calls tell how far they got (Status::bytesIn and bytesOut, or the same
// accessors of Error). A moved-from Compressor or Decompressor reports misuse
// from every call.
#pragma once

// First of all, so that an older compiler's first message says what is wrong;
// the rest is left out then, to keep what follows it short.
#if __cplusplus < 202002L
#error "ornik's C++ headers need C++20 (-std=c++20); older C++ can use the C one, <ornik/ornik.h>"
#else

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ornik/export.hpp"
#include "ornik/version.hpp"

namespace ornik {

// The library's version, "MAJOR.MINOR.PATCH", and ORNIK_VERSION_NUMBER of the
// build that is linked (the macros give the one compiled against).
ORNIK_API const char* version() noexcept;
ORNIK_API int versionNumber() noexcept;

// A codec. Its number is the same wherever one shows: a frame's codec byte,
// ornik_codec in the C interface, and the bindings. codecs() lists them all.
enum class Codec { ornik4 = 1, ornik4b = 2, ornik5 = 3 };
// The name it had before there were more than two.
using Variant = Codec;

// What a caller may want to know of a codec.
struct CodecInfo {
  Codec variant;
  const char* name;         // "ornik4": its name in options and listings
  const char* plainSuffix;  // ".ok4": the suffix of its plain streams
  bool plainProgram;        // a program of that name writes its plain streams
};

// Every codec, in the order of their numbers.
ORNIK_API std::span<const CodecInfo> codecs() noexcept;
// The codec of a number or a name; nullptr when there is none (a value
// outside the enum, an unknown name).
ORNIK_API const CodecInfo* findCodec(Codec codec) noexcept;
ORNIK_API const CodecInfo* findCodec(std::string_view name) noexcept;

// One value per failure. The comment gives the message what() carries.
enum class ErrorCode {
  ok = 0,
  badHeader,       // "Not a ornik4 file"
  badOption,       // "Bad memory option (not 0..9)"
  badSize,         // "Bad file size": the header's length is unreadable
  tooBig,          // "input file too big": over 2,147,483,646 bytes
  truncated,       // "Compressed data is truncated"
  trailingData,    // "Trailing data after compressed data"
  inputChanged,    // "Input file changed while it was read", or input of another length
                   // than the one declared to a Compressor
  outOfMemory,     // "out of memory"
  memoryLimit,     // "Compressed data needs more memory than allowed" (Options::memoryLimit)
  cancelled,       // "Cancelled": the progress callback returned false
  readFailed,      // "read failed"; Error::systemError() holds errno
  writeFailed,     // "write failed"; Error::systemError() holds errno
  bufferTooSmall,  // "Output buffer too small"
  // Frames (ornik/frame.hpp):
  notAFrame,           // "Not a ornik frame"
  plainStream,         // "A plain stream, not a frame": restore it naming its program
  unsupportedVersion,  // "Frame needs a newer version of ornik"
  unknownCodec,        // "Unknown codec": what() names the value
  damagedHeader,       // "Damaged frame header": a header, index or footer fails its
                       // check or disagrees with the frame; what() says which
  checksumMismatch,    // "Compressed data fails its check": what() names the block
  badParameter,        // "Invalid parameter": an option out of its range
  notSeekable,         // "input is not seekable": its size cannot be measured
  misuse,              // "Codec used out of order": a moved-from object, or a call
                       // its state does not allow
};

// The message of a code, as above ("" for ok; "unknown error" out of range).
ORNIK_API const char* errorMessage(ErrorCode code) noexcept;
// The code's name as spelled above ("badHeader"; "unknown" out of range), and
// how many codes there are: the codes are 0 .. errorCount() - 1. Bindings
// take their names from these.
ORNIK_API const char* errorName(ErrorCode code) noexcept;
ORNIK_API int errorCount() noexcept;

// What a no-throw call reports: ok, or the code and errno of the failure,
// and how far the call got.
struct Status {
  ErrorCode code = ErrorCode::ok;
  int systemError = 0;  // errno for readFailed and writeFailed (0 if unknown)
  // After a failure of a buffer or FILE* call: the input bytes consumed and
  // the bytes written to the caller's buffer or file (a call that returns a
  // vector hands out none). The streaming classes give their totals so far.
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;
  bool ok() const noexcept { return code == ErrorCode::ok; }
};

class ORNIK_API Error : public std::runtime_error {
 public:
  explicit Error(ErrorCode code, int systemError = 0);
  Error(ErrorCode code, const std::string& what, int systemError = 0);
  ErrorCode code() const noexcept { return code_; }
  int systemError() const noexcept { return systemError_; }
  // As Status::bytesIn and bytesOut; set by the call that fails.
  std::int64_t bytesIn() const noexcept { return bytesIn_; }
  std::int64_t bytesOut() const noexcept { return bytesOut_; }
  void setBytes(std::int64_t bytesIn, std::int64_t bytesOut) noexcept {
    bytesIn_ = bytesIn;
    bytesOut_ = bytesOut;
  }
  Status status() const noexcept { return {code_, systemError_, bytesIn_, bytesOut_}; }

 private:
  ErrorCode code_;
  int systemError_;
  std::int64_t bytesIn_ = 0;
  std::int64_t bytesOut_ = 0;
};

// Uncompressed bytes done so far of the total; return false to stop the run
// with ErrorCode::cancelled. Called on the caller's thread about every 64 KiB
// and once at the end.
using ProgressCallback = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct Options {
  // Compression: memory option 0..9; the model takes 3 * 2^N MiB and about
  // 6.3 MiB more, and decompression needs the same (the header records N).
  int memoryOption = 5;
  // Compression: 0 chooses, 1 codes on the caller's thread, 2 lets the model
  // run ahead on a second thread (a plain stream is coded in two stages, so
  // there is no use for more). The output is the same. Anything outside 0..2
  // is badParameter, in both directions.
  int threads = 0;
  // Decompression: refuse (ErrorCode::memoryLimit) a header whose model would
  // take more than this many bytes (see modelBytes). 0: the default limit,
  // restoreLimit(0); noMemoryLimit: none.
  std::uint64_t memoryLimit = 0;
  ProgressCallback progress;
};

// The figures of the statistics line.
struct Stats {
  std::int64_t bytesIn = 0;      // bytes consumed from the input
  std::int64_t bytesOut = 0;     // bytes written to the output
  std::uint64_t modelBytes = 0;  // model memory requested by the codec
};

// What the header of a compressed stream says. Which codec wrote it cannot be
// told.
struct HeaderInfo {
  int memoryOption = 0;      // 0..9
  std::uint64_t length = 0;  // bytes of restored data
};

inline constexpr std::size_t headerSize = 8;
// Largest input the compressor accepts.
inline constexpr std::uint64_t maxInputSize = 0x7FFFFFFE;

// Memory this process may have: physical RAM, lowered to the cgroup's
// memory.max and RLIMIT_AS where they are set. Automatic plans take their
// share of this; a limit given as a share of memory should too.
ORNIK_API std::uint64_t usableMemory() noexcept;

// Restoring takes a limit whether or not the caller gives one, so that a
// small file cannot claim gigabytes: with memoryLimit 0 a model (and, for
// frames, the workers' buffers) may take the larger of defaultRestoreLimit
// and a quarter of usableMemory(). This restores every file written with
// the default options on a machine of 4 GiB. noMemoryLimit lifts the limit.
inline constexpr std::uint64_t defaultRestoreLimit = std::uint64_t{1} << 30;
inline constexpr std::uint64_t noMemoryLimit = UINT64_MAX;
// The limit restoring applies when given `memoryLimit` (0: the default).
ORNIK_API std::uint64_t restoreLimit(std::uint64_t memoryLimit) noexcept;

// Memory option 0..9 to the model's base memory size in bytes.
constexpr std::int32_t memUnitFor(int memoryOption) { return 1 << (memoryOption + 20); }

// Model memory a codec takes for a non-empty input with this option.
ORNIK_API std::uint64_t modelBytes(Codec codec, int memoryOption);

// Reads the header at the start of `data` without decoding anything. Throws
// what the decoder would: badHeader, badOption or badSize (also when `data`
// ends inside the header).
ORNIK_API HeaderInfo readHeader(std::span<const std::uint8_t> data);
ORNIK_API HeaderInfo readHeader(std::span<const std::uint8_t> data, Status& status) noexcept;

// Largest compressed size of `inputSize` bytes, header included. This is a
// guaranteed worst case, not a typical figure: the format stores nothing
// uncoded, and the coder may emit up to four bytes for one badly predicted
// bit. Incompressible data grows by well under one percent in practice.
constexpr std::uint64_t compressBound(std::uint64_t inputSize) {
  return headerSize + 1 + 32 * inputSize;
}

// ---- One-shot calls over memory ------------------------------------------

ORNIK_API std::vector<std::uint8_t> compress(Codec codec, std::span<const std::uint8_t> in,
                                             const Options& options = {});
ORNIK_API std::vector<std::uint8_t> compress(Codec codec, std::span<const std::uint8_t> in,
                                             const Options& options, Status& status) noexcept;
// Into the caller's buffer; returns the bytes written. bufferTooSmall when
// they do not fit (the buffer then holds a partial stream; an empty span is
// never touched).
ORNIK_API std::size_t compress(Codec codec, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out, const Options& options = {});
ORNIK_API std::size_t compress(Codec codec, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out, const Options& options,
                               Status& status) noexcept;

// `in` must hold exactly one compressed stream: bytes after its body are
// trailingData.
ORNIK_API std::vector<std::uint8_t> decompress(Codec codec, std::span<const std::uint8_t> in,
                                               const Options& options = {});
ORNIK_API std::vector<std::uint8_t> decompress(Codec codec, std::span<const std::uint8_t> in,
                                               const Options& options, Status& status) noexcept;
// Into the caller's buffer (bufferTooSmall, before decoding, when the
// header's length does not fit); returns the bytes written.
ORNIK_API std::size_t decompress(Codec codec, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, const Options& options = {});
ORNIK_API std::size_t decompress(Codec codec, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, const Options& options,
                                 Status& status) noexcept;

// ---- C streams ---------------------------------------------------------------

// Opens the output only once the input has been accepted, so that a rejected
// input never creates or truncates an output file. May throw Error (e.g.
// writeFailed with errno when the file cannot be created).
using OutputOpener = std::function<std::FILE*()>;

// Compresses `in` from its start to the end it has when the call begins; `in`
// must be seekable (its size goes into the header), else notSeekable. Exactly
// that many bytes are read: if the input then has more, or had fewer, the
// result is inputChanged. A regular file whose size does not tell its content
// (those of /proc and /sys, whose size reads 0 or a page) is read to its end
// first, in memory, up to maxInputSize. `out` is written from its current
// position and flushed, not closed.
ORNIK_API Stats compress(Codec codec, std::FILE* in, const OutputOpener& openOutput,
                         const Options& options);
ORNIK_API Stats compress(Codec codec, std::FILE* in, const OutputOpener& openOutput,
                         const Options& options, Status& status) noexcept;
ORNIK_API Stats compress(Codec codec, std::FILE* in, std::FILE* out, const Options& options);
ORNIK_API Stats compress(Codec codec, std::FILE* in, std::FILE* out, const Options& options,
                         Status& status) noexcept;
ORNIK_API Stats compress(Codec codec, int memoryOption, std::FILE* in,
                         const OutputOpener& openOutput);
ORNIK_API Stats compress(Codec codec, int memoryOption, std::FILE* in, std::FILE* out);

// Restores one compressed stream that runs from the current position of `in`
// to its end; bytes after the body are trailingData, a body cut short is
// truncated (reported as soon as decoding runs past the end). A cut of the
// last few bytes can go unnoticed: the format carries no checksum.
ORNIK_API Stats decompress(Codec codec, std::FILE* in, const OutputOpener& openOutput,
                           const Options& options);
ORNIK_API Stats decompress(Codec codec, std::FILE* in, const OutputOpener& openOutput,
                           const Options& options, Status& status) noexcept;
ORNIK_API Stats decompress(Codec codec, std::FILE* in, std::FILE* out, const Options& options);
ORNIK_API Stats decompress(Codec codec, std::FILE* in, std::FILE* out, const Options& options,
                           Status& status) noexcept;
ORNIK_API Stats decompress(Codec codec, std::FILE* in, const OutputOpener& openOutput);
ORNIK_API Stats decompress(Codec codec, std::FILE* in, std::FILE* out);

// ---- Streaming ---------------------------------------------------------------

// Compresses input handed over in pieces. The header holds the length, so it
// is given up front; exactly that many bytes must follow (else inputChanged
// from write or finish). Output comes as it is ready: the header at once, the
// body after the first 4096 bytes (or all of a shorter input) have arrived.
// Errors in the constructor's arguments are reported by the first write or
// finish (the constructor itself throws only outOfMemory). After an error
// every further call reports it again and gives out nothing more. Input
// after finish() is misuse.
class ORNIK_API Compressor {
 public:
  Compressor(Codec codec, std::uint64_t length, const Options& options = {});
  ~Compressor();
  Compressor(Compressor&&) noexcept;
  Compressor& operator=(Compressor&&) noexcept;

  // Takes the next piece and appends the compressed bytes ready so far.
  void write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
  void write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
             Status& status) noexcept;
  // After the last piece: appends the rest of the stream.
  void finish(std::vector<std::uint8_t>& out);
  void finish(std::vector<std::uint8_t>& out, Status& status) noexcept;

  // Bytes taken and given so far, and the model memory.
  Stats stats() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Restores a stream handed over in pieces, giving output as it goes. Each
// write() gives out every byte that the input so far determines: a byte waits
// only while its value still depends on input not yet written (the bits
// coded in the last four bytes written, and, among the first 4096 bytes, a
// 0x1F or 0x20 until those bytes decide the text transform). The end is
// known:
//   - after setInputSize(n): the stream is the next n bytes (header included);
//     write() takes no byte beyond them and returns how many it took, so a
//     body embedded in a larger stream restores exactly and the caller's own
//     data resumes after it. The body is done (done() is true) as soon as the
//     n-th byte has arrived;
//   - or when finish() is called: everything written was the stream.
// Without either, never write bytes that are not part of this stream: the
// decoder would take them for the body's end.
class ORNIK_API Decompressor {
 public:
  explicit Decompressor(Codec codec, const Options& options = {});
  ~Decompressor();
  Decompressor(Decompressor&&) noexcept;
  Decompressor& operator=(Decompressor&&) noexcept;

  // The whole stream, header included, is `size` bytes. Before the first
  // write or finish (else misuse).
  void setInputSize(std::uint64_t size);

  // Takes input and appends the restored bytes ready so far. Returns the bytes
  // taken: all of `in`, except those past the size given to setInputSize.
  std::size_t write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
  std::size_t write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                    Status& status) noexcept;
  // No more input: restores the rest and checks that the body ended exactly
  // there (truncated, trailingData).
  void finish(std::vector<std::uint8_t>& out);
  void finish(std::vector<std::uint8_t>& out, Status& status) noexcept;

  // The whole body is restored and checked.
  bool done() const noexcept;
  // The header, once its 8 bytes have arrived.
  std::optional<HeaderInfo> header() const noexcept;
  Stats stats() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ornik

#endif  // C++20
