// The public frame calls: buffers, C streams, descriptors and the streaming
// classes, all over FrameWriter and FrameReader.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "common/byte_stream.hpp"
#include "common/reporting.hpp"
#include "common/resources.hpp"
#include "frame/frame_reader.hpp"
#include "frame/frame_writer.hpp"
#include "frame/listing.hpp"
#include "frame/memory_plan.hpp"
#include "ornik/frame.hpp"
#include "stages/deflate/stage.hpp"
#include "stages/long_range/finder.hpp"
#include "stages/x86/stage.hpp"

namespace ornik {

using frame::FrameReader;
using frame::FrameWriter;

namespace {

// Every stage has its row of names, in the order of the bits.
constexpr bool stageNamesCoverStages() {
  unsigned seen = 0;
  for (const StageName& s : stageNames) {
    if (s.stage <= seen || (s.stage & (s.stage - 1)) != 0) return false;
    seen |= s.stage;
  }
  return seen == allStages;
}
static_assert(stageNamesCoverStages(), "a stage without its row in stageNames");

// The input is read in pieces of this size.
constexpr std::size_t pieceSize = std::size_t{1} << 20;

// A piece buffer left uncleared: a small input writes only the pages it fills.
std::unique_ptr<std::uint8_t[]> pieceBuffer() {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[pieceSize]);
}

// Reads up to n bytes; 0 only at the end. Throws readFailed.
using Reader = std::function<std::size_t(std::uint8_t*, std::size_t)>;

Reader fileReader(std::FILE* in) {
  return [in](std::uint8_t* out, std::size_t n) {
    errno = 0;
    const std::size_t got = std::fread(out, 1, n, in);
    if (got == 0 && std::ferror(in)) throw Error(ErrorCode::readFailed, errno);
    return got;
  };
}

Reader fdReader(int fd) {
  return [fd](std::uint8_t* out, std::size_t n) {
    for (;;) {
      const ssize_t got = ::read(fd, out, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw Error(ErrorCode::readFailed, errno);
    }
  };
}

// Bytes from the current position to the end of a regular file.
std::optional<std::uint64_t> sizeLeft(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || pos > st.st_size) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size - pos);
}

Stats compressFrom(const Reader& read, std::optional<std::uint64_t> known, OutputSink& sink,
                   const std::function<void()>& openOutput, const FrameOptions& options) {
  FrameWriter writer(options, known, sink);
  if (openOutput) openOutput();
  const auto piece = pieceBuffer();
  for (;;) {
    const std::size_t n = read(piece.get(), pieceSize);
    if (n == 0) break;
    writer.feed(piece.get(), n);
  }
  writer.finish();
  return {static_cast<std::int64_t>(writer.fed()), sink.written(), writer.plan().memoryNeeded};
}

// `listing`, when the input is a file whose footers read cleanly, gives the
// sizes at once: the progress total and each frame's plan.
Stats decompressFrom(const Reader& read, const std::optional<std::vector<FrameInfo>>& listing,
                     OutputSink& sink, const std::function<void()>& openOutput,
                     const FrameOptions& options) {
  FrameReader reader(options, false);
  if (listing) reader.setListing(*listing);
  bool opened = false;
  auto open = [&] {
    if (!opened && openOutput) openOutput();
    opened = true;
  };
  reader.onFrame = [&](const frame::FrameHeader&, const ThreadPlan&) { open(); };
  const auto piece = pieceBuffer();
  for (;;) {
    const std::size_t n = read(piece.get(), pieceSize);
    if (n == 0) break;
    reader.write({piece.get(), n}, sink);
  }
  reader.finish(sink);
  open();  // skippable frames only: an empty output
  return {static_cast<std::int64_t>(reader.taken()), sink.written(), reader.memoryNeeded()};
}

// Counts the bytes read, for a failure to report.
Reader counting(Reader read, std::uint64_t& total) {
  return [read = std::move(read), &total](std::uint8_t* out, std::size_t n) {
    const std::size_t got = read(out, n);
    total += got;
    return got;
  };
}

// `handsOut`: what went to the sink stays the caller's after a failure.
void compressSpan(std::span<const std::uint8_t> in, OutputSink& sink, const FrameOptions& options,
                  bool handsOut) {
  std::size_t at = 0;
  counted(
      handsOut ? &sink : nullptr, [&] { return at; },
      [&] {
        FrameWriter writer(options, in.size(), sink);
        for (; at < in.size(); at += std::min(pieceSize, in.size() - at)) {
          writer.feed(in.data() + at, std::min(pieceSize, in.size() - at));
        }
        writer.finish();
      });
}

// The content size the footers claim, when they read cleanly; the reader
// plans and reports progress with them.
std::optional<std::uint64_t> claimedSize(std::span<const std::uint8_t> in, FrameReader& reader) {
  Status status;
  const std::vector<FrameInfo> frames = listFrames(in, status);
  if (!status.ok()) return std::nullopt;
  reader.setListing(frames);
  std::uint64_t total = 0;
  for (const FrameInfo& f : frames) total += f.contentSize;
  return total;
}

void decompressSpan(std::span<const std::uint8_t> in, OutputSink& sink, FrameReader& reader,
                    bool handsOut) {
  counted(
      handsOut ? &sink : nullptr, [&] { return reader.taken(); },
      [&] {
        for (std::size_t at = 0; at < in.size(); at += pieceSize) {
          reader.write(in.subspan(at, std::min(pieceSize, in.size() - at)), sink);
        }
        reader.finish(sink);
      });
}

void readFully(int fd, std::uint64_t pos, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error(ErrorCode::readFailed, errno);
    if (got == 0) throw Error(ErrorCode::truncated);  // the file shrank
    out += got;
    pos += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
}

// Backwards where the descriptor is a regular file, from where it stands.
std::vector<FrameInfo> listDescriptor(int fd, const Reader& forward) {
  const std::optional<std::uint64_t> size = sizeLeft(fd);
  if (!size) return frame::listForward(forward);
  const auto base = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_CUR));
  return frame::listSeekable([&](std::uint64_t pos, std::uint8_t* out,
                                 std::size_t n) { readFully(fd, base + pos, out, n); },
                             *size);
}

// The frames of a regular file, when its footers read cleanly; reading
// forward names any fault exactly.
template <typename Input>
std::optional<std::vector<FrameInfo>> listedFile(Input in) {
  int fd;
  if constexpr (std::is_same_v<Input, int>) {
    fd = in;
  } else {
    fd = ::fileno(in);
  }
  if (!sizeLeft(fd)) return std::nullopt;
  Status status;
  std::vector<FrameInfo> frames = listFrames(in, status);
  if (!status.ok()) return std::nullopt;
  return frames;
}

}  // namespace

// ---- Planning ----------------------------------------------------------------------

ThreadPlan planFrameThreads(const FrameOptions& options, std::uint64_t contentSize,
                            bool compressing) {
  if (compressing && findCodec(options.codec) == nullptr) {
    frame::fail(ErrorCode::badParameter,
                "codec " + std::to_string(static_cast<int>(options.codec)));
  }
  if (options.memoryOption < 0 || options.memoryOption > 9) throw Error(ErrorCode::badOption);
  if (options.threads < 0 || options.threads > 256) {
    frame::fail(ErrorCode::badParameter, "threads " + std::to_string(options.threads));
  }
  const std::uint64_t blockSize = options.blockSize == 0 ? defaultBlockSize : options.blockSize;
  if (blockSize < minBlockSize || blockSize > maxBlockSize) {
    frame::fail(ErrorCode::badParameter, "block size " + std::to_string(blockSize));
  }
  if (options.windowLog != 0 &&
      (options.windowLog < minWindowLog || options.windowLog > maxWindowLog)) {
    frame::fail(ErrorCode::badParameter, "window 2^" + std::to_string(options.windowLog));
  }
  if ((options.stages & ~allStages) != 0) {
    frame::fail(ErrorCode::badParameter, "stages " + std::to_string(options.stages));
  }
  const bool known = contentSize != unknownSize;
  const std::uint64_t blocks =
      known ? std::max<std::uint64_t>(1, (contentSize + blockSize - 1) / blockSize) : 0;
  ThreadPlan plan;
  plan.cores = usableCores();
  // Content known to end within the first block is written at the option
  // that fits it (the writer settles it again from the content itself).
  const int option = compressing && known && contentSize <= blockSize
                         ? frame::fittedMemoryOption(options.memoryOption, contentSize)
                         : options.memoryOption;
  const std::uint64_t model = modelBytes(options.codec, option);
  // What a run holds (see frame::planMemory): a restore of unknown size
  // counts each block's buffers when its header gives them, so only its
  // thread count assumes full blocks.
  std::uint64_t buffers = known ? std::min(blockSize, contentSize) : blockSize;
  const auto blockBytes = static_cast<std::uint32_t>(buffers);
  // With the deflate stage a block's bytes grow to its bound after it, held
  // beside the block's own (being expanded, or rebuilt).
  const bool deflate = (options.stages & stageDeflate) != 0;
  const std::uint64_t staged =
      deflate ? stages::deflateBlockLimit(blockBytes, static_cast<std::uint32_t>(blockSize))
              : buffers;
  if (deflate) buffers += staged;
  const std::uint64_t counted = known || compressing ? buffers : 0;
  // The long-range stage, held once beside the workers: the writer's finder,
  // or the reader's history and the block it resolves into.
  std::uint64_t stage = 0;
  if (options.windowLog != 0) {
    const std::uint64_t held =
        deflate ? stages::deflateStageLimit(static_cast<std::uint32_t>(blockSize)) : blockSize;
    stage = compressing
                ? stages::RepeatFinder::memory(options.windowLog, static_cast<std::uint32_t>(held),
                                               stages::finderTuning(option), contentSize)
                : stages::historyBytes(options.windowLog, contentSize) + staged;
  }
  if (deflate) {
    stage +=
        stages::deflateStageMemory(compressing, blockBytes, static_cast<std::uint32_t>(blockSize));
  }
  // The x86 stage's finder; a reader's parts are counted with each block.
  if (compressing && (options.stages & stageX86) != 0) stage += stages::X86Stage::encoderMemory();
  // From a pipe the reader counts the history as it grows, like the blocks'
  // buffers: only the thread count assumes the whole window.
  const std::uint64_t stageCounted = known || compressing ? stage : 0;
  const int wanted = options.threads > 0 ? options.threads : plan.cores;
  std::uint64_t threads = static_cast<std::uint64_t>(wanted);
  if (known) threads = std::min(threads, blocks);
  // Restoring always has a hard limit: the caller's, or the default, so that
  // a small forged file cannot claim gigabytes. noMemoryLimit leaves only the
  // soft limit, as compressing has without a limit.
  const std::uint64_t given = compressing ? options.memoryLimit : restoreLimit(options.memoryLimit);
  plan.hardLimit = given != 0 && given != noMemoryLimit;
  plan.memoryLimit = plan.hardLimit ? given : usableMemory() / 4;
  // A soft limit lowers only the threads chosen here, never those asked for.
  if (plan.hardLimit || options.threads == 0) {
    while (threads > 1 && frame::planMemory(threads, model, buffers) + stage > plan.memoryLimit) {
      --threads;
    }
  }
  // Restoring under a hard limit, the reader makes room for each block by
  // letting the ones before it go out first: one block must fit.
  const std::uint64_t least =
      (compressing ? frame::planMemory(1, model, counted) : model + 2 * counted) + stageCounted;
  if (plan.hardLimit && least > plan.memoryLimit) {
    throw memoryLimitError(least, plan.memoryLimit, compressing);
  }
  plan.threads = static_cast<int>(threads);
  plan.memoryNeeded = frame::planMemory(threads, model, counted) + stageCounted;
  // The last block takes the second stage where it is long enough to pay.
  plan.pipelined = compressing && known && blocks < static_cast<std::uint64_t>(wanted) &&
                   block::twoStagesPay(contentSize - (blocks - 1) * blockSize);
  return plan;
}

std::uint64_t frameCompressBound(std::uint64_t inputSize, std::uint32_t blockSize) {
  const std::uint64_t b = blockSize == 0 ? defaultBlockSize : blockSize;
  const std::uint64_t blocks = (inputSize + b - 1) / b;
  return frame::dataFrameSize(blocks, blocks * compressBound(0) + 32 * inputSize);
}

std::vector<std::uint8_t> skippableFrame(int type, std::span<const std::uint8_t> payload) {
  if (type < 0x80 || type > 0xFF) frame::fail(ErrorCode::badParameter, "skippable frame type");
  return guarded([&] { return frame::writeSkippableFrame(type, payload); });
}

// ---- Listing -------------------------------------------------------------------------

std::vector<FrameInfo> listFrames(std::span<const std::uint8_t> data) {
  return guarded([&] {
    return frame::listSeekable([&](std::uint64_t pos, std::uint8_t* out,
                                   std::size_t n) { std::copy_n(data.data() + pos, n, out); },
                               data.size());
  });
}

std::vector<FrameInfo> listFrames(std::FILE* in) {
  return guarded([&] {
    // What the stream has buffered is ahead of the descriptor.
    if (std::fflush(in) != 0) throw Error(ErrorCode::readFailed, errno);
    const int fd = ::fileno(in);
    if (sizeLeft(fd)) {
      const off_t pos = ::ftello(in);
      if (pos >= 0 && ::lseek(fd, pos, SEEK_SET) == pos) return listDescriptor(fd, fileReader(in));
    }
    return frame::listForward(fileReader(in));
  });
}

std::vector<FrameInfo> listFrames(int fd) {
  return guarded([&] { return listDescriptor(fd, fdReader(fd)); });
}

std::vector<FrameInfo> listFrames(std::span<const std::uint8_t> data, Status& status) noexcept {
  return reporting(status, [&] { return listFrames(data); });
}

std::vector<FrameInfo> listFrames(std::FILE* in, Status& status) noexcept {
  return reporting(status, [&] { return listFrames(in); });
}

std::vector<FrameInfo> listFrames(int fd, Status& status) noexcept {
  return reporting(status, [&] { return listFrames(fd); });
}

// ---- Buffers -------------------------------------------------------------------------

std::vector<std::uint8_t> compressFrame(std::span<const std::uint8_t> in,
                                        const FrameOptions& options) {
  return guarded([&] {
    std::vector<std::uint8_t> out;
    out.reserve(in.size() / 3 + 256);
    VectorSink sink(&out);
    compressSpan(in, sink, options, false);
    return out;
  });
}

std::vector<std::uint8_t> compressFrame(std::span<const std::uint8_t> in,
                                        const FrameOptions& options, Status& status) noexcept {
  return reporting(status, [&] { return compressFrame(in, options); });
}

std::size_t compressFrame(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                          const FrameOptions& options) {
  return guarded([&] {
    SpanSink sink(out);
    compressSpan(in, sink, options, true);
    return static_cast<std::size_t>(sink.written());
  });
}

std::size_t compressFrame(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                          const FrameOptions& options, Status& status) noexcept {
  return reporting(status, [&] { return compressFrame(in, out, options); });
}

std::vector<std::uint8_t> decompressFrames(std::span<const std::uint8_t> in,
                                           const FrameOptions& options) {
  return guarded([&] {
    std::vector<std::uint8_t> out;
    FrameReader reader(options, false);
    if (const auto total = claimedSize(in, reader)) {
      // A forged footer must not make a small input reserve a lot.
      out.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(*total, std::max<std::uint64_t>(64 << 20, 16 * in.size()))));
    }
    VectorSink sink(&out);
    decompressSpan(in, sink, reader, false);
    return out;
  });
}

std::vector<std::uint8_t> decompressFrames(std::span<const std::uint8_t> in,
                                           const FrameOptions& options, Status& status) noexcept {
  return reporting(status, [&] { return decompressFrames(in, options); });
}

std::size_t decompressFrames(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const FrameOptions& options) {
  return guarded([&] {
    FrameReader reader(options, false);
    if (const auto total = claimedSize(in, reader)) {
      if (*total > out.size()) throw Error(ErrorCode::bufferTooSmall);
    }
    SpanSink sink(out);
    decompressSpan(in, sink, reader, true);
    return static_cast<std::size_t>(sink.written());
  });
}

std::size_t decompressFrames(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const FrameOptions& options, Status& status) noexcept {
  return reporting(status, [&] { return decompressFrames(in, out, options); });
}

// ---- C streams and descriptors ---------------------------------------------------

Stats compressFrame(std::FILE* in, const OutputOpener& openOutput, const FrameOptions& options) {
  FileSink sink;
  std::uint64_t read = 0;
  return counted(
      &sink, [&] { return read; },
      [&] {
        const Stats stats = compressFrom(
            counting(fileReader(in), read), sizeLeft(::fileno(in)), sink,
            [&] { sink.setFile(openOutput()); }, options);
        sink.finish();
        return stats;
      });
}

Stats compressFrame(std::FILE* in, std::FILE* out, const FrameOptions& options) {
  return compressFrame(
      in, [out] { return out; }, options);
}

Stats compressFrame(std::FILE* in, std::FILE* out, const FrameOptions& options,
                    Status& status) noexcept {
  return reporting(status, [&] { return compressFrame(in, out, options); });
}

Stats compressFrame(int inFd, int outFd, const FrameOptions& options) {
  FdSink sink(outFd);
  std::uint64_t read = 0;
  return counted(
      &sink, [&] { return read; },
      [&] {
        return compressFrom(counting(fdReader(inFd), read), sizeLeft(inFd), sink, nullptr, options);
      });
}

Stats decompressFrames(std::FILE* in, const OutputOpener& openOutput, const FrameOptions& options) {
  FileSink sink;
  std::uint64_t read = 0;
  return counted(
      &sink, [&] { return read; },
      [&] {
        const Stats stats = decompressFrom(
            counting(fileReader(in), read), listedFile(in), sink,
            [&] { sink.setFile(openOutput()); }, options);
        sink.finish();
        return stats;
      });
}

Stats decompressFrames(std::FILE* in, std::FILE* out, const FrameOptions& options) {
  return decompressFrames(
      in, [out] { return out; }, options);
}

Stats decompressFrames(std::FILE* in, std::FILE* out, const FrameOptions& options,
                       Status& status) noexcept {
  return reporting(status, [&] { return decompressFrames(in, out, options); });
}

Stats decompressFrames(int inFd, int outFd, const FrameOptions& options) {
  FdSink sink(outFd);
  std::uint64_t read = 0;
  return counted(
      &sink, [&] { return read; },
      [&] {
        return decompressFrom(counting(fdReader(inFd), read), listedFile(inFd), sink, nullptr,
                              options);
      });
}

// ---- Streaming ---------------------------------------------------------------------

namespace {

constexpr const char* afterFinish = "input after finish";

// What both streaming classes share: a sink that appends to the caller's
// vector during a call, and a failure that every later call reports again,
// with the totals of input taken and output handed out when it happened.
struct StreamingState {
  VectorSink sink;
  std::optional<Error> failure;
  std::function<std::int64_t()> taken;

  // A callback's own exception ends the run like a cancel (see guarded).
  template <typename F>
  auto step(std::vector<std::uint8_t>& out, F&& f) -> decltype(f()) {
    if (failure) throw Error(*failure);
    sink.setTarget(&out);
    try {
      return guarded([&] {
        if constexpr (std::is_void_v<decltype(f())>) {
          f();
          sink.flush();
          sink.setTarget(nullptr);
        } else {
          auto result = f();
          sink.flush();
          sink.setTarget(nullptr);
          return result;
        }
      });
    } catch (Error& e) {
      fail(e);
      throw;
    }
  }

  // Only checked bytes reach the sink: what it holds still goes out.
  void fail(Error& e) {
    try {
      sink.flush();
    } catch (...) {
    }
    sink.setTarget(nullptr);
    e.setBytes(taken ? taken() : 0, sink.delivered());
    failure = e;
  }
};

template <typename Impl>
Impl& use(const std::unique_ptr<Impl>& impl) {
  if (!impl) frame::fail(ErrorCode::misuse, "the codec was moved from");
  return *impl;
}

}  // namespace

struct FrameCompressor::Impl {
  explicit Impl(const FrameOptions& options) {
    state.taken = [this] { return writer ? static_cast<std::int64_t>(writer->fed()) : 0; };
    try {
      writer = std::make_unique<FrameWriter>(options, std::nullopt, state.sink);
    } catch (const Error& e) {
      state.failure = e;
    } catch (const std::bad_alloc&) {
      state.failure = Error(ErrorCode::outOfMemory);
    }
  }
  StreamingState state;
  std::unique_ptr<FrameWriter> writer;
  bool finished = false;
};

FrameCompressor::FrameCompressor(const FrameOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}
FrameCompressor::~FrameCompressor() = default;
FrameCompressor::FrameCompressor(FrameCompressor&&) noexcept = default;
FrameCompressor& FrameCompressor::operator=(FrameCompressor&&) noexcept = default;

void FrameCompressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  Impl& impl = use(impl_);
  if (impl.finished && !in.empty()) frame::fail(ErrorCode::misuse, afterFinish);
  impl.state.step(out, [&] {
    for (std::size_t at = 0; at < in.size(); at += pieceSize) {
      impl.writer->feed(in.data() + at, std::min(pieceSize, in.size() - at));
    }
  });
}

void FrameCompressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                            Status& status) noexcept {
  reporting(status, [&] { write(in, out); });
}

void FrameCompressor::finish(std::vector<std::uint8_t>& out) {
  Impl& impl = use(impl_);
  impl.state.step(out, [&] {
    if (!impl.finished) impl.writer->finish();
    impl.finished = true;
  });
}

void FrameCompressor::finish(std::vector<std::uint8_t>& out, Status& status) noexcept {
  reporting(status, [&] { finish(out); });
}

Stats FrameCompressor::stats() const noexcept {
  if (!impl_ || !impl_->writer) return {};
  return {static_cast<std::int64_t>(impl_->writer->fed()), impl_->state.sink.written(),
          impl_->writer->plan().memoryNeeded};
}

struct FrameDecompressor::Impl {
  Impl(const FrameOptions& options, bool singleFrame) : reader(options, singleFrame) {
    state.taken = [this] { return static_cast<std::int64_t>(reader.taken()); };
  }
  StreamingState state;
  FrameReader reader;
  bool finished = false;
};

FrameDecompressor::FrameDecompressor(const FrameOptions& options, bool singleFrame)
    : impl_(std::make_unique<Impl>(options, singleFrame)) {}
FrameDecompressor::~FrameDecompressor() = default;
FrameDecompressor::FrameDecompressor(FrameDecompressor&&) noexcept = default;
FrameDecompressor& FrameDecompressor::operator=(FrameDecompressor&&) noexcept = default;

std::size_t FrameDecompressor::write(std::span<const std::uint8_t> in,
                                     std::vector<std::uint8_t>& out) {
  Impl& impl = use(impl_);
  // What follows the end the caller declared is no part of these frames.
  if (impl.finished && !in.empty()) frame::fail(ErrorCode::misuse, afterFinish);
  return impl.state.step(out, [&] { return impl.reader.write(in, impl.state.sink); });
}

std::size_t FrameDecompressor::write(std::span<const std::uint8_t> in,
                                     std::vector<std::uint8_t>& out, Status& status) noexcept {
  return reporting(status, [&] { return write(in, out); });
}

void FrameDecompressor::finish(std::vector<std::uint8_t>& out) {
  Impl& impl = use(impl_);
  impl.state.step(out, [&] {
    if (!impl.finished) impl.reader.finish(impl.state.sink);
    impl.finished = true;
  });
}

void FrameDecompressor::finish(std::vector<std::uint8_t>& out, Status& status) noexcept {
  reporting(status, [&] { finish(out); });
}

bool FrameDecompressor::done() const noexcept { return impl_ && impl_->reader.done(); }

bool FrameDecompressor::atFrameBoundary() const noexcept {
  return impl_ && impl_->reader.atFrameBoundary();
}

Stats FrameDecompressor::stats() const noexcept {
  if (!impl_) return {};
  return {static_cast<std::int64_t>(impl_->reader.taken()),
          static_cast<std::int64_t>(impl_->reader.restored()), impl_->reader.memoryNeeded()};
}

}  // namespace ornik
