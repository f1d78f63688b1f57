// The public calls: files, buffers and streams, all over EncodeRun and
// DecodeRun.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "codec/codec_table.hpp"
#include "codec/runs.hpp"
#include "common/byte_stream.hpp"
#include "common/reporting.hpp"
#include "ornik/ornik.hpp"

namespace ornik {
namespace {

// Restored data is reserved up front, but no more than this: a forged header
// may claim 2 GiB.
constexpr std::uint64_t maxReserve = std::uint64_t{1} << 26;

// Default options except the memory option, for the overloads that take only that.
Options withOption(int memoryOption) {
  Options options;
  options.memoryOption = memoryOption;
  return options;
}

// Wraps an already open stream as an opener that returns it on each call.
OutputOpener given(std::FILE* out) {
  return [out] { return out; };
}

// A regular file whose size says nothing of its content: 0 (/proc), or a
// page whatever it holds (/sys).
bool sizeIsNotContent(int fd, const struct stat& st) {
  // A stated size of 0 is never trusted, so an empty-looking regular file is read until fread
  // stops.
  if (st.st_size == 0) return true;
#if defined(__linux__)
  struct statfs fs {};
  // On Linux, files on proc and sysfs report sizes unrelated to what reading yields, so those are
  // read to their end too.
  if (::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)) {
    return true;
  }
#endif
  return false;
}

// All of `in` from where it stands, up to one byte more than the largest
// input.
std::vector<std::uint8_t> readToEnd(std::FILE* in, std::uint64_t& read) {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> buffer(OutputSink::blockSize);
  for (;;) {
    errno = 0;
    // Stops at the first fread that returns 0, which is either the end or an error; ferror after
    // the loop tells them apart.
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) break;
    data.insert(data.end(), buffer.data(), buffer.data() + n);
    // `read` is the caller's counter, so it keeps the count of bytes taken even when this function
    // throws.
    read += n;
    // tooBig is thrown as soon as the collected bytes pass maxInputSize.
    if (data.size() > maxInputSize) throw Error(ErrorCode::tooBig);
  }
  if (std::ferror(in)) throw Error(ErrorCode::readFailed, errno);
  return data;
}

Stats compressFile(Variant variant, std::FILE* in, const OutputOpener& openOutput,
                   const Options& options) {
  FileSink sink;
  std::uint64_t read = 0;
  // counted receives the sink and a running count of input bytes alongside the work.
  return counted(
      &sink, [&] { return read; },
      [&]() -> Stats {
        checkOptions(variant, options);
        struct stat st {};
        const int fd = ::fileno(in);
        // Only regular files whose size cannot be trusted take this path. Pipes and other
        // non-regular inputs fall to the seek below, which throws notSeekable when they cannot
        // seek.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sizeIsNotContent(fd, st)) {
          // Read like a stream: the header needs the length before the body.
          std::fseek(in, 0, SEEK_SET);
          const std::vector<std::uint8_t> data = readToEnd(in, read);
          // The output is opened only after the whole input has been read and checked against
          // maxInputSize.
          sink.setFile(openOutput());
          EncodeRun run(variant, data.size(), options, sink);
          run.feed(data.data(), data.size());
          run.finish();
          sink.finish();
          return {static_cast<std::int64_t>(data.size()), sink.written(), run.modelBytes()};
        }
        // The length comes from seeking to the end and reading the position, and it is checked
        // against maxInputSize before any output is opened.
        if (std::fseek(in, 0, SEEK_END) != 0) throw Error(ErrorCode::notSeekable);
        const long size = std::ftell(in);
        if (size < 0) throw Error(ErrorCode::notSeekable);
        if (static_cast<std::uint64_t>(size) > maxInputSize) throw Error(ErrorCode::tooBig);
        errno = 0;
        // Failing to seek back after a successful measurement is a read failure, not notSeekable.
        if (std::fseek(in, 0, SEEK_SET) != 0) throw Error(ErrorCode::readFailed, errno);

        sink.setFile(openOutput());
        EncodeRun run(variant, static_cast<std::uint64_t>(size), options, sink);
        std::vector<std::uint8_t> buffer(OutputSink::blockSize);
        // Exactly the measured length is read: an input that keeps growing (or
        // never ends) must not run on past what the header promised.
        for (std::uint64_t left = static_cast<std::uint64_t>(size); left > 0;) {
          errno = 0;
          const std::size_t n = std::fread(
              buffer.data(), 1,
              static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())), in);
          // A zero read before the measured length is reached means an error or a file that
          // shrank. For example, a file measured at 5000 bytes with only 4096 readable gives
          // inputChanged.
          if (n == 0) {
            if (std::ferror(in)) throw Error(ErrorCode::readFailed, errno);
            throw Error(ErrorCode::inputChanged);
          }
          read += n;
          run.feed(buffer.data(), n);
          left -= n;
        }
        errno = 0;
        // One more byte after the measured length means the file grew; the error comes before
        // run.finish.
        if (std::fgetc(in) != EOF) throw Error(ErrorCode::inputChanged);
        if (std::ferror(in)) throw Error(ErrorCode::readFailed, errno);
        run.finish();
        sink.finish();
        // bytesIn is the measured size, which the loop above has confirmed byte for byte.
        return {size, sink.written(), run.modelBytes()};
      });
}

Stats decompressFile(Variant variant, std::FILE* in, const OutputOpener& openOutput,
                     const Options& options) {
  FileSink sink;
  DecodeRun run(variant, options);
  return counted(
      &sink, [&] { return run.taken(); },
      [&]() -> Stats {
        // The output is opened from onHeader, so only once a header has parsed.
        run.onHeader = [&](const HeaderInfo&) { sink.setFile(openOutput()); };
        std::vector<std::uint8_t> buffer(OutputSink::blockSize);
        // Feeds the input in blocks until fread returns 0, whether at the end or on an error.
        for (;;) {
          errno = 0;
          const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
          if (n == 0) break;
          run.write({buffer.data(), n}, sink);
        }
        if (std::ferror(in)) throw Error(ErrorCode::readFailed, errno);
        // run.finish checks the end of the stream after the last block; sink.finish pushes
        // buffered bytes and flushes the file.
        run.finish(sink);
        sink.finish();
        // Totals come from the input the run took and the bytes the sink wrote.
        return {static_cast<std::int64_t>(run.taken()), sink.written(), run.modelBytes()};
      });
}

// `handsOut`: what went to the sink stays the caller's after a failure (a
// buffer, not a vector that is dropped).
void encodeAll(Variant variant, std::span<const std::uint8_t> in, const Options& options,
               OutputSink& sink, bool handsOut) {
  // The run is held through a pointer so the count lambda reports 0 when construction itself
  // fails.
  std::unique_ptr<EncodeRun> run;
  counted(
      handsOut ? &sink : nullptr, [&] { return run ? run->fed() : 0; },
      [&] {
        run = std::make_unique<EncodeRun>(variant, in.size(), options, sink);
        run->feed(in.data(), in.size());
        run->finish();
      });
}

void decodeAll(DecodeRun& run, std::span<const std::uint8_t> in, OutputSink& sink, bool handsOut) {
  counted(
      handsOut ? &sink : nullptr, [&] { return run.taken(); },
      [&] {
        // The whole input is one piece, so its size is known before the first write.
        run.setInputSize(in.size());
        run.write(in, sink);
        run.finish(sink);
        // Flushes the block the sink still holds, so the last bytes reach the target before
        // return.
        sink.flush();
      });
}

}  // namespace

std::uint64_t modelBytes(Variant variant, int memoryOption) {
  // Options outside 0 to 9 throw badOption.
  if (memoryOption < 0 || memoryOption > 9) throw Error(ErrorCode::badOption);
  const CodecRow& row = codecRow(variant);
  // The codec's unit count times the unit size for this option, plus its fixed bytes.
  return row.memUnits * static_cast<std::uint64_t>(memUnitFor(memoryOption)) + row.fixedModelBytes;
}

HeaderInfo readHeader(std::span<const std::uint8_t> data) {
  InputSource source;
  source.setPiece(data);
  // No codec is required, so the header is parsed for whichever codec it names.
  return parseHeader(source, std::nullopt);
}

HeaderInfo readHeader(std::span<const std::uint8_t> data, Status& status) noexcept {
  // The same parse, with a failure written to `status` instead of thrown.
  return reporting(status, [&] { return readHeader(data); });
}

// ---- Buffers -------------------------------------------------------------------

std::vector<std::uint8_t> compress(Variant variant, std::span<const std::uint8_t> in,
                                   const Options& options) {
  return guarded([&] {
    std::vector<std::uint8_t> out;
    // Reserves headerSize + 1 + in.size() / 2 bytes, for example headerSize + 501 for 1000 input
    // bytes; the vector still grows if the output is larger.
    out.reserve(headerSize + 1 + in.size() / 2);
    VectorSink sink(&out);
    // handsOut is false because the vector is local and is dropped on failure.
    encodeAll(variant, in, options, sink, false);
    return out;
  });
}

std::vector<std::uint8_t> compress(Variant variant, std::span<const std::uint8_t> in,
                                   const Options& options, Status& status) noexcept {
  return reporting(status, [&] { return compress(variant, in, options); });
}

std::size_t compress(Variant variant, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                     const Options& options) {
  return guarded([&] {
    SpanSink sink(out);
    // handsOut is true because the span is the caller's, so bytes already copied there stay after
    // a failure.
    encodeAll(variant, in, options, sink, true);
    return static_cast<std::size_t>(sink.written());
  });
}

std::size_t compress(Variant variant, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                     const Options& options, Status& status) noexcept {
  return reporting(status, [&] { return compress(variant, in, out, options); });
}

std::vector<std::uint8_t> decompress(Variant variant, std::span<const std::uint8_t> in,
                                     const Options& options) {
  return guarded([&] {
    std::vector<std::uint8_t> out;
    VectorSink sink(&out);
    DecodeRun run(variant, options);
    // The reservation waits for the header's length, capped at maxReserve. For example, a header
    // claiming 2^31 bytes reserves 2^26, and the vector grows further only as bytes are restored.
    run.onHeader = [&](const HeaderInfo& header) {
      out.reserve(static_cast<std::size_t>(std::min(header.length, maxReserve)));
    };
    decodeAll(run, in, sink, false);
    return out;
  });
}

std::vector<std::uint8_t> decompress(Variant variant, std::span<const std::uint8_t> in,
                                     const Options& options, Status& status) noexcept {
  return reporting(status, [&] { return decompress(variant, in, options); });
}

std::size_t decompress(Variant variant, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out, const Options& options) {
  return guarded([&] {
    SpanSink sink(out);
    DecodeRun run(variant, options);
    // The declared length is checked against `out` before any body byte is decoded, so a short
    // buffer fails at the header.
    run.onHeader = [&](const HeaderInfo& header) {
      if (header.length > out.size()) throw Error(ErrorCode::bufferTooSmall);
    };
    decodeAll(run, in, sink, true);
    return static_cast<std::size_t>(sink.written());
  });
}

std::size_t decompress(Variant variant, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out, const Options& options,
                       Status& status) noexcept {
  return reporting(status, [&] { return decompress(variant, in, out, options); });
}

// ---- C streams -----------------------------------------------------------------

Stats compress(Variant variant, std::FILE* in, const OutputOpener& openOutput,
               const Options& options) {
  return guarded([&] { return compressFile(variant, in, openOutput, options); });
}

Stats compress(Variant variant, std::FILE* in, const OutputOpener& openOutput,
               const Options& options, Status& status) noexcept {
  return reporting(status, [&] { return compressFile(variant, in, openOutput, options); });
}

Stats compress(Variant variant, std::FILE* in, std::FILE* out, const Options& options) {
  return compress(variant, in, given(out), options);
}

Stats compress(Variant variant, std::FILE* in, std::FILE* out, const Options& options,
               Status& status) noexcept {
  return reporting(status, [&] { return compressFile(variant, in, given(out), options); });
}

// Shorthand taking only the memory option; every other option keeps its default.
Stats compress(Variant variant, int memoryOption, std::FILE* in, const OutputOpener& openOutput) {
  return compress(variant, in, openOutput, withOption(memoryOption));
}

Stats compress(Variant variant, int memoryOption, std::FILE* in, std::FILE* out) {
  return compress(variant, in, given(out), withOption(memoryOption));
}

Stats decompress(Variant variant, std::FILE* in, const OutputOpener& openOutput,
                 const Options& options) {
  return guarded([&] { return decompressFile(variant, in, openOutput, options); });
}

Stats decompress(Variant variant, std::FILE* in, const OutputOpener& openOutput,
                 const Options& options, Status& status) noexcept {
  return reporting(status, [&] { return decompressFile(variant, in, openOutput, options); });
}

Stats decompress(Variant variant, std::FILE* in, std::FILE* out, const Options& options) {
  return decompress(variant, in, given(out), options);
}

Stats decompress(Variant variant, std::FILE* in, std::FILE* out, const Options& options,
                 Status& status) noexcept {
  return reporting(status, [&] { return decompressFile(variant, in, given(out), options); });
}

// Decompression with default options.
Stats decompress(Variant variant, std::FILE* in, const OutputOpener& openOutput) {
  return decompress(variant, in, openOutput, Options{});
}

Stats decompress(Variant variant, std::FILE* in, std::FILE* out) {
  return decompress(variant, in, given(out), Options{});
}

// ---- Streaming ------------------------------------------------------------------

namespace {

// Message for input handed to a Compressor after finish.
constexpr const char* afterFinish = "Codec used out of order: input after finish";

template <typename Impl>
Impl& use(const std::unique_ptr<Impl>& impl) {
  if (!impl) throw Error(ErrorCode::misuse, "Codec used out of order: the codec was moved from");
  return *impl;
}

// What both streaming classes share: a failure that every later call reports
// again, carrying the totals so far.
struct Failure {
  Status status;

  template <typename F, typename Totals>
  auto step(const Totals& totals, F&& f) -> decltype(f()) {
    // Once a step has failed, each later step rethrows the same code, system error and byte totals
    // without running.
    if (!status.ok()) {
      Error e(status.code, status.systemError);
      e.setBytes(status.bytesIn, status.bytesOut);
      throw e;
    }
    try {
      return guarded(f);
    } catch (Error& e) {
      // A new failure takes the totals at that moment into both the thrown error and `status`, so
      // later calls report the same numbers.
      const Stats now = totals();
      e.setBytes(now.bytesIn, now.bytesOut);
      status = e.status();
      throw;
    }
  }
};

}  // namespace

struct Compressor::Impl {
  // Construction errors are stored rather than thrown. The Compressor then exists with no run, and
  // its first write or finish reports the error through failure.
  Impl(Variant variant, std::uint64_t length, const Options& options) {
    try {
      run = std::make_unique<EncodeRun>(variant, length, options, sink);
    } catch (const Error& e) {
      failure.status = e.status();
    } catch (const std::bad_alloc&) {
      failure.status = {ErrorCode::outOfMemory, 0};
    }
  }

  template <typename F>
  void step(F&& f) {
    failure.step([this] { return stats(); }, f);
  }

  // Flushes the sink's block into its holding vector, then moves all of it to `out` and adds the
  // count to bytesOut.
  void give(std::vector<std::uint8_t>& out) {
    sink.flush();
    bytesOut += static_cast<std::int64_t>(sink.takeInto(out));
  }

  Stats stats() const {
    if (!run) return {};
    // Model bytes are reported only after finish.
    return {static_cast<std::int64_t>(run->fed()), bytesOut, finished ? run->modelBytes() : 0};
  }

  CollectingSink sink;
  std::unique_ptr<EncodeRun> run;
  Failure failure;
  std::int64_t bytesOut = 0;
  bool finished = false;
};

Compressor::Compressor(Variant variant, std::uint64_t length, const Options& options)
    : impl_(guarded([&] { return std::make_unique<Impl>(variant, length, options); })) {}
Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;

void Compressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  Impl& impl = use(impl_);
  // After finish, only empty writes are accepted.
  if (impl.finished && !in.empty()) throw Error(ErrorCode::misuse, afterFinish);
  impl.step([&] {
    impl.run->feed(in.data(), in.size());
    impl.give(out);
  });
}

void Compressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                       Status& status) noexcept {
  reporting(status, [&] { write(in, out); });
}

void Compressor::finish(std::vector<std::uint8_t>& out) {
  Impl& impl = use(impl_);
  impl.step([&] {
    // A second finish does not finish the run again; it only hands over what the sink still holds.
    if (!impl.finished) impl.run->finish();
    impl.finished = true;
    impl.give(out);
  });
}

void Compressor::finish(std::vector<std::uint8_t>& out, Status& status) noexcept {
  reporting(status, [&] { finish(out); });
}

Stats Compressor::stats() const noexcept { return impl_ ? impl_->stats() : Stats{}; }

struct Decompressor::Impl {
  Impl(Variant variant, const Options& options) : run(variant, options) {}

  template <typename F>
  auto step(std::vector<std::uint8_t>& out, F&& f) -> decltype(f()) {
    // into attaches `out` to the sink for this call only, inside the failure bookkeeping.
    return failure.step([this] { return stats(); }, [&] { return into(out, f); });
  }

  // Appends to `out` what `f` restores; what reached `out` before a failure
  // is counted too.
  template <typename F>
  auto into(std::vector<std::uint8_t>& out, F& f) -> decltype(f()) {
    // Marks the codec started, so setInputSize is refused from now on, even after a finish.
    started = true;
    struct Target {
      Impl& impl;
      std::vector<std::uint8_t>& out;
      const std::size_t before = out.size();
      // The destructor runs both on return and on throw: it detaches `out` and counts whatever was
      // appended to it, including bytes flushed before a failure.
      ~Target() {
        impl.sink.setTarget(nullptr);
        impl.bytesOut += static_cast<std::int64_t>(out.size() - before);
      }
    } target{*this, out};
    sink.setTarget(&out);
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      // Moves the block the sink still holds into `out` before returning; without it, up to one
      // block would wait for the next call.
      sink.flush();
    } else {
      auto result = f();
      sink.flush();
      return result;
    }
  }

  Stats stats() const {
    // Unlike Compressor, model bytes come from the run at any point, not only after finish.
    return {static_cast<std::int64_t>(run.taken()), bytesOut, run.modelBytes()};
  }

  DecodeRun run;
  VectorSink sink;
  Failure failure;
  std::int64_t bytesOut = 0;
  bool started = false;
};

Decompressor::Decompressor(Variant variant, const Options& options)
    : impl_(guarded([&] { return std::make_unique<Impl>(variant, options); })) {}
Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;

void Decompressor::setInputSize(std::uint64_t size) {
  Impl& impl = use(impl_);
  // The input size must be set before the first write or finish, since both go through into.
  if (impl.started)
    throw Error(ErrorCode::misuse, "Codec used out of order: setInputSize after write");
  impl.run.setInputSize(size);
}

std::size_t Decompressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  Impl& impl = use(impl_);
  return impl.step(out, [&] { return impl.run.write(in, impl.sink); });
}

std::size_t Decompressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                                Status& status) noexcept {
  return reporting(status, [&] { return write(in, out); });
}

void Decompressor::finish(std::vector<std::uint8_t>& out) {
  Impl& impl = use(impl_);
  impl.step(out, [&] { impl.run.finish(impl.sink); });
}

void Decompressor::finish(std::vector<std::uint8_t>& out, Status& status) noexcept {
  reporting(status, [&] { finish(out); });
}

// False for a moved-from Decompressor.
bool Decompressor::done() const noexcept { return impl_ && impl_->run.done(); }

std::optional<HeaderInfo> Decompressor::header() const noexcept {
  // Empty for a moved-from object; otherwise whatever the run reports.
  if (!impl_) return std::nullopt;
  return impl_->run.header();
}

Stats Decompressor::stats() const noexcept { return impl_ ? impl_->stats() : Stats{}; }

}  // namespace ornik
