// ornik frames: plain streams in checked, self-describing blocks.
//
// A frame cuts its content into blocks of a fixed size; each block is coded
// on its own, as the plain stream that compress() writes for those bytes, so
// blocks are coded and restored on every core. Every header, the index and
// every block's content carry an XXH64 check; the frame names its codec and
// memory option; sizes are 64-bit. Frames written one after the other form
// one valid file whose content is the concatenation. docs/frame.md gives the
// layout byte by byte.
//
// The bytes of a frame depend on the codec, the memory option, the block size
// and the content only: never on the thread count, a memory limit, the
// machine, or whether the input was a file or a pipe.
//
// Restoring hands out a block's bytes only once its check has passed, in
// order: a caller never receives bytes that failed their check. After a
// failure, what came before the damaged block has been delivered.
//
// Thread safety as for the plain calls. A codec may run worker threads of its
// own; callbacks run on the caller's thread.
#pragma once

// First: it stops an older compiler with a plain message.
#include "ornik/ornik.hpp"

#if __cplusplus >= 202002L
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace ornik {

// Blocks hold at least this many content bytes (but the last)...
inline constexpr std::uint32_t minBlockSize = std::uint32_t{1} << 20;
// ...and at most this many, the longest plain stream.
inline constexpr std::uint32_t maxBlockSize = 0x7FFFFFFE;
// The default: a measured trade of ratio for parallelism (README).
inline constexpr std::uint32_t defaultBlockSize = std::uint32_t{64} << 20;

// How a run uses the machine; see planFrameThreads.
struct ThreadPlan {
  int threads = 1;                 // workers, each with its own model
  bool pipelined = false;          // a block compresses on two threads
  int cores = 1;                   // cores this process may run on
  std::uint64_t memoryNeeded = 0;  // for `threads` workers
  std::uint64_t memoryLimit = 0;   // the limit that applied
  bool hardLimit = false;          // the caller gave it
};

// Long-range references: the window, as log2 of bytes, within which a frame
// may point back at earlier content of its own (see FrameOptions::windowLog).
inline constexpr int minWindowLog = 20;
inline constexpr int maxWindowLog = 32;
// 512 MiB: a frame of the default options with it restores within 1 GiB.
inline constexpr int defaultWindowLog = 29;

// Stages that undo what hides structure from the model, each a bit of
// FrameOptions::stages. They run on each block's content before long-range
// references and the codec, and are undone after them; a frame records those
// it used, and only readers that know them restore it.
// Branch addresses in linked x86-64 programs (ELF executables and shared
// objects, wherever they lie in the content; never relocatable objects).
inline constexpr unsigned stageX86 = 1u << 0;
// Deflate streams (gzip members, zlib streams, PNG image data, zip entries)
// that zlib makes again exactly, coded as their expanded bytes. Restoring
// deflates them again with the zlib the reader is linked with.
inline constexpr unsigned stageDeflate = 1u << 1;
inline constexpr unsigned allStages = stageX86 | stageDeflate;

// Each stage's bit and name: the name options take (the ornik command's
// --no-NAME, the bindings' stage names) and listings show ("x86 stage").
// A new stage is a new row, in the order of its bit.
struct StageName {
  unsigned stage;
  const char* name;
};
inline constexpr StageName stageNames[] = {{stageX86, "x86"}, {stageDeflate, "deflate"}};

struct FrameOptions {
  Codec codec = Codec::ornik4;  // compression; restoring reads it from the frame
  // Compression: 0..9, as Options::memoryOption. Content that ends within
  // its first block is written at the smallest option N, never above this
  // one, with at most 2^(N + 16) bytes; the frame records the option used.
  int memoryOption = 5;
  std::uint32_t blockSize = 0;  // compression: 0 for defaultBlockSize
  // Compression: 0 for none, or minWindowLog..maxWindowLog: repeats of content
  // up to 2^windowLog bytes back are coded as references, and only the rest
  // goes through the blocks' codec. Versions, copies and backups then cost
  // little more than their changes. Restoring such a frame needs a reader
  // that knows them, and holds up to the window of content (from a pipe).
  int windowLog = 0;
  // Compression, with a window: references may also bend, covering content
  // that repeats earlier content but for scattered bytes (a program's next
  // release, its addresses moved), coded as the differences. Only readers
  // that know them restore such a frame; without it frames stay as before.
  bool bentReferences = false;
  // Compression, with a window: the references' sections are arithmetic-coded
  // rather than written as plain numbers, smaller where there are many. Only
  // readers that know them restore such a frame; without it frames stay as
  // before.
  bool codedSections = false;
  // Compression: the stages to run, a set of the bits above (0: none, frames
  // as before them; allStages, as the ornik command does by default).
  unsigned stages = 0;
  // Threads to use: 0 chooses from the cores this process may run on and the
  // memory there is; otherwise exactly this many (at most 256).
  int threads = 0;
  // A hard limit on the memory of the run, in bytes: fewer threads first,
  // then memoryLimit before any output, naming the need and the limit.
  // 0: when restoring, the default hard limit (restoreLimit(0)); when
  // compressing, a soft limit of 25% of usableMemory() that only lowers
  // automatic threads and never refuses. noMemoryLimit: that soft limit in
  // both directions.
  std::uint64_t memoryLimit = 0;
  // Content bytes done so far of the total (0 when the total is not known),
  // summed over the workers; return false to stop with cancelled.
  ProgressCallback progress;
  // How the run uses the machine, once it is planned: before any output when
  // compressing, at each data frame's header when restoring.
  std::function<void(const ThreadPlan&)> planned;
};

// A content size that is not known in advance (a pipe).
inline constexpr std::uint64_t unknownSize = UINT64_MAX;

// The plan for coding `contentSize` bytes in blocks of `options.blockSize`
// with the codec and option given: as many workers as cores and blocks allow,
// each needing its model and two blocks of buffers (no larger than the
// content). Throws memoryLimit, naming need and limit, when even one worker
// does not fit a hard limit; badOption or badParameter for options out of
// range.
ORNIK_API ThreadPlan planFrameThreads(const FrameOptions& options, std::uint64_t contentSize,
                                      bool compressing);

// Largest frame `inputSize` bytes can make with this block size (0: default).
ORNIK_API std::uint64_t frameCompressBound(std::uint64_t inputSize, std::uint32_t blockSize = 0);

// ---- Listing without decoding --------------------------------------------------

struct BlockInfo {
  std::uint32_t compressedSize = 0;  // C: bytes of the block's plain stream
  std::uint32_t size = 0;            // U: content bytes
  std::uint64_t offset = 0;          // of its first byte in the frame's content
  std::uint64_t position = 0;        // of its block header in the file
};

struct FrameInfo {
  bool skippable = false;
  int type = 0;                 // skippable frames: their type byte
  Codec codec = Codec::ornik4;  // data frames from here on
  int memoryOption = 0;
  std::uint32_t blockSize = 0;
  int windowLog = 0;            // long-range references: their window, or 0
  bool bentReferences = false;  // the references may bend
  bool codedSections = false;   // the references' sections are arithmetic-coded
  unsigned stages = 0;          // the stages it was written with, as FrameOptions::stages
  std::uint64_t position = 0;   // of the frame's first byte in the file
  std::uint64_t frameSize = 0;  // bytes of the whole frame
  std::uint64_t contentSize = 0;
  std::uint64_t contentChecksum = 0;  // XXH64 of the content, as xxhsum prints it
  std::uint64_t blockCount = 0;
  std::vector<BlockInfo> blocks;
};

// The frames of a file, first to last. A seekable input is read backwards
// from its end through each frame's footer and index, a few bytes per frame;
// anything else is read forward, block header by block header, without
// decoding. Every header, index and footer is checked.
ORNIK_API std::vector<FrameInfo> listFrames(std::span<const std::uint8_t> data);
ORNIK_API std::vector<FrameInfo> listFrames(std::FILE* in);
ORNIK_API std::vector<FrameInfo> listFrames(int fd);
ORNIK_API std::vector<FrameInfo> listFrames(std::span<const std::uint8_t> data,
                                            Status& status) noexcept;
ORNIK_API std::vector<FrameInfo> listFrames(std::FILE* in, Status& status) noexcept;
ORNIK_API std::vector<FrameInfo> listFrames(int fd, Status& status) noexcept;

// A skippable frame carrying the caller's metadata; readers skip it. `type`
// is 0x80..0xFF (the rest is kept for this format). Write it after a data
// frame, not first, so that tools that look at a file's first bytes see a
// frame.
ORNIK_API std::vector<std::uint8_t> skippableFrame(int type, std::span<const std::uint8_t> payload);

// ---- One-shot calls over memory --------------------------------------------------

ORNIK_API std::vector<std::uint8_t> compressFrame(std::span<const std::uint8_t> in,
                                                  const FrameOptions& options = {});
ORNIK_API std::vector<std::uint8_t> compressFrame(std::span<const std::uint8_t> in,
                                                  const FrameOptions& options,
                                                  Status& status) noexcept;
// Into the caller's buffer (frameCompressBound bytes always fit); returns
// the bytes written.
ORNIK_API std::size_t compressFrame(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    const FrameOptions& options = {});
ORNIK_API std::size_t compressFrame(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    const FrameOptions& options, Status& status) noexcept;

// Restores every frame of `in` (skippable ones are skipped); bytes after the
// last frame are trailingData.
ORNIK_API std::vector<std::uint8_t> decompressFrames(std::span<const std::uint8_t> in,
                                                     const FrameOptions& options = {});
ORNIK_API std::vector<std::uint8_t> decompressFrames(std::span<const std::uint8_t> in,
                                                     const FrameOptions& options,
                                                     Status& status) noexcept;
ORNIK_API std::size_t decompressFrames(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out,
                                       const FrameOptions& options = {});
ORNIK_API std::size_t decompressFrames(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out, const FrameOptions& options,
                                       Status& status) noexcept;

// ---- C streams and file descriptors ----------------------------------------------

// Compresses from the current position of `in` to its end, file or pipe.
// The output is opened only once the run is planned, so a refused run never
// creates or truncates a file. Stats::modelBytes is the plan's memory.
ORNIK_API Stats compressFrame(std::FILE* in, const OutputOpener& openOutput,
                              const FrameOptions& options);
ORNIK_API Stats compressFrame(std::FILE* in, std::FILE* out, const FrameOptions& options);
ORNIK_API Stats compressFrame(std::FILE* in, std::FILE* out, const FrameOptions& options,
                              Status& status) noexcept;
ORNIK_API Stats compressFrame(int inFd, int outFd, const FrameOptions& options);

// Restores every frame from the current position of `in` to its end. The
// output is opened once the first frame's header has been accepted.
ORNIK_API Stats decompressFrames(std::FILE* in, const OutputOpener& openOutput,
                                 const FrameOptions& options);
ORNIK_API Stats decompressFrames(std::FILE* in, std::FILE* out, const FrameOptions& options);
ORNIK_API Stats decompressFrames(std::FILE* in, std::FILE* out, const FrameOptions& options,
                                 Status& status) noexcept;
ORNIK_API Stats decompressFrames(int inFd, int outFd, const FrameOptions& options);

// ---- Streaming -------------------------------------------------------------------

// Writes one frame of content handed over in pieces; no length is needed up
// front. Output comes block by block as blocks are coded. After an error
// every further call reports it again.
class ORNIK_API FrameCompressor {
 public:
  explicit FrameCompressor(const FrameOptions& options = {});
  ~FrameCompressor();
  FrameCompressor(FrameCompressor&&) noexcept;
  FrameCompressor& operator=(FrameCompressor&&) noexcept;

  // Takes the next piece and appends the frame bytes ready so far.
  void write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
  void write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
             Status& status) noexcept;
  // After the last piece: appends the rest of the frame.
  void finish(std::vector<std::uint8_t>& out);
  void finish(std::vector<std::uint8_t>& out, Status& status) noexcept;

  Stats stats() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Restores frames handed over in pieces, block by block as their checks pass;
// needs no seeking. All input is taken, as frames follow each other in one
// file, unless `singleFrame` is set: then the decoder stops after the first
// data frame and write() returns how many bytes it took, so the caller's own
// data can follow. Input after finish() is misuse, in both streaming classes.
// A failure's Status carries the totals taken and handed out so far.
class ORNIK_API FrameDecompressor {
 public:
  explicit FrameDecompressor(const FrameOptions& options = {}, bool singleFrame = false);
  ~FrameDecompressor();
  FrameDecompressor(FrameDecompressor&&) noexcept;
  FrameDecompressor& operator=(FrameDecompressor&&) noexcept;

  std::size_t write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
  std::size_t write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                    Status& status) noexcept;
  // No more input: restores the rest; the input must end with a whole frame.
  void finish(std::vector<std::uint8_t>& out);
  void finish(std::vector<std::uint8_t>& out, Status& status) noexcept;

  // At a frame boundary with at least one frame read (with singleFrame: the
  // data frame is done and checked), or once finish() has succeeded: so a
  // decoder that has read only skippable frames to the end of its input ends.
  bool done() const noexcept;
  // Everything taken so far is whole frames, at least one: a caller that
  // knows its input has ended may finish() here without it being truncated
  // (a single-frame decoder that has read only skippable frames, say).
  bool atFrameBoundary() const noexcept;
  Stats stats() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ornik

#endif  // C++20
