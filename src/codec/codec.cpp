// The public calls: files, buffers and streams, all over EncodeRun and
// DecodeRun.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "codec/byte_stream.hpp"
#include "codec/reporting.hpp"
#include "codec/runs.hpp"
#include "ornik/ornik.hpp"

namespace ornik {
namespace {

constexpr std::uint64_t fixedModelBytes(Variant variant) {
  return variant == Variant::ornik4 ? 6'572'544 : 6'571'520;
}

// Restored data is reserved up front, but no more than this: a forged header
// may claim 2 GiB.
constexpr std::uint64_t maxReserve = std::uint64_t{1} << 26;

Options withOption(int memoryOption) {
  Options options;
  options.memoryOption = memoryOption;
  return options;
}

OutputOpener given(std::FILE* out) {
  return [out] { return out; };
}

Stats compressFile(Variant variant, std::FILE* in, const OutputOpener& openOutput,
                   const Options& options) {
  if (options.memoryOption < 0 || options.memoryOption > 9) throw Error(ErrorCode::badOption);
  if (std::fseek(in, 0, SEEK_END) != 0) throw Error(ErrorCode::tooBig);
  const long size = std::ftell(in);
  if (size < 0 || static_cast<std::uint64_t>(size) > maxInputSize) throw Error(ErrorCode::tooBig);
  errno = 0;
  if (std::fseek(in, 0, SEEK_SET) != 0) throw Error(ErrorCode::readFailed, errno);

  FileSink sink(openOutput());
  EncodeRun run(variant, static_cast<std::uint64_t>(size), options, sink);
  std::vector<std::uint8_t> buffer(OutputSink::blockSize);
  // Exactly the measured length is read: an input that keeps growing (or
  // never ends) must not run on past what the header promised.
  for (std::uint64_t left = static_cast<std::uint64_t>(size); left > 0;) {
    errno = 0;
    const std::size_t n =
        std::fread(buffer.data(), 1,
                   static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())), in);
    if (n == 0) {
      if (std::ferror(in)) throw Error(ErrorCode::readFailed, errno);
      throw Error(ErrorCode::inputChanged);
    }
    run.feed(buffer.data(), n);
    left -= n;
  }
  errno = 0;
  if (std::fgetc(in) != EOF) throw Error(ErrorCode::inputChanged);
  if (std::ferror(in)) throw Error(ErrorCode::readFailed, errno);
  run.finish();
  sink.finish();
  return {size, sink.written(), run.modelBytes()};
}

Stats decompressFile(Variant variant, std::FILE* in, const OutputOpener& openOutput,
                     const Options& options) {
  FileSink sink;
  DecodeRun run(variant, options);
  run.onHeader = [&](const HeaderInfo&) { sink.setFile(openOutput()); };
  std::vector<std::uint8_t> buffer(OutputSink::blockSize);
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n == 0) break;
    run.write({buffer.data(), n}, sink);
  }
  if (std::ferror(in)) throw Error(ErrorCode::readFailed, errno);
  run.finish(sink);
  sink.finish();
  return {static_cast<std::int64_t>(run.taken()), sink.written(), run.modelBytes()};
}

void encodeAll(Variant variant, std::span<const std::uint8_t> in, const Options& options,
               OutputSink& sink) {
  EncodeRun run(variant, in.size(), options, sink);
  run.feed(in.data(), in.size());
  run.finish();
}

void decodeAll(DecodeRun& run, std::span<const std::uint8_t> in, OutputSink& sink) {
  run.setInputSize(in.size());
  run.write(in, sink);
  run.finish(sink);
  sink.flush();
}

}  // namespace

std::uint64_t modelBytes(Variant variant, int memoryOption) {
  if (memoryOption < 0 || memoryOption > 9) throw Error(ErrorCode::badOption);
  return 3 * static_cast<std::uint64_t>(memUnitFor(memoryOption)) + fixedModelBytes(variant);
}

HeaderInfo readHeader(std::span<const std::uint8_t> data) {
  InputSource source;
  source.setPiece(data);
  return parseHeader(source);
}

HeaderInfo readHeader(std::span<const std::uint8_t> data, Status& status) noexcept {
  return reporting(status, [&] { return readHeader(data); });
}

// ---- Buffers -------------------------------------------------------------------

std::vector<std::uint8_t> compress(Variant variant, std::span<const std::uint8_t> in,
                                   const Options& options) {
  return guarded([&] {
    std::vector<std::uint8_t> out;
    out.reserve(headerSize + 1 + in.size() / 2);
    VectorSink sink(&out);
    encodeAll(variant, in, options, sink);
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
    encodeAll(variant, in, options, sink);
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
    run.onHeader = [&](const HeaderInfo& header) {
      out.reserve(static_cast<std::size_t>(std::min(header.length, maxReserve)));
    };
    decodeAll(run, in, sink);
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
    run.onHeader = [&](const HeaderInfo& header) {
      if (header.length > out.size()) throw Error(ErrorCode::bufferTooSmall);
    };
    decodeAll(run, in, sink);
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

Stats decompress(Variant variant, std::FILE* in, const OutputOpener& openOutput) {
  return decompress(variant, in, openOutput, Options{});
}

Stats decompress(Variant variant, std::FILE* in, std::FILE* out) {
  return decompress(variant, in, given(out), Options{});
}

// ---- Streaming compressor ------------------------------------------------------

struct Compressor::Impl {
  Impl(Variant variant, std::uint64_t length, const Options& options) {
    try {
      run = std::make_unique<EncodeRun>(variant, length, options, sink);
    } catch (const Error& e) {
      failure = e.status();
    } catch (const std::bad_alloc&) {
      failure = {ErrorCode::outOfMemory, 0};
    }
  }

  // Every call after a failure reports it again.
  template <typename F>
  void step(F&& f) {
    if (!failure.ok()) throw Error(failure.code, failure.systemError);
    try {
      guarded(f);
    } catch (const Error& e) {
      failure = e.status();
      throw;
    }
  }

  void give(std::vector<std::uint8_t>& out) {
    sink.flush();
    bytesOut += sink.takeInto(out);
  }

  CollectingSink sink;
  std::unique_ptr<EncodeRun> run;
  Status failure;
  std::int64_t bytesOut = 0;
  bool finished = false;
};

Compressor::Compressor(Variant variant, std::uint64_t length, const Options& options)
    : impl_(std::make_unique<Impl>(variant, length, options)) {}
Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;

void Compressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  impl_->step([&] {
    if (impl_->finished && !in.empty()) throw Error(ErrorCode::inputChanged);
    impl_->run->feed(in.data(), in.size());
    impl_->give(out);
  });
}

void Compressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                       Status& status) noexcept {
  reporting(status, [&] { write(in, out); });
}

void Compressor::finish(std::vector<std::uint8_t>& out) {
  impl_->step([&] {
    if (!impl_->finished) impl_->run->finish();
    impl_->finished = true;
    impl_->give(out);
  });
}

void Compressor::finish(std::vector<std::uint8_t>& out, Status& status) noexcept {
  reporting(status, [&] { finish(out); });
}

Stats Compressor::stats() const noexcept {
  if (!impl_->run) return {};
  return {static_cast<std::int64_t>(impl_->run->fed()), impl_->bytesOut,
          impl_->finished ? impl_->run->modelBytes() : 0};
}

// ---- Streaming decompressor ----------------------------------------------------

struct Decompressor::Impl {
  Impl(Variant variant, const Options& options) : run(variant, options) {}

  template <typename F>
  auto step(F&& f) -> decltype(f()) {
    if (!failure.ok()) throw Error(failure.code, failure.systemError);
    try {
      return guarded(f);
    } catch (const Error& e) {
      failure = e.status();
      throw;
    }
  }

  DecodeRun run;
  VectorSink sink;
  Status failure;
  std::int64_t bytesOut = 0;
  bool started = false;
};

Decompressor::Decompressor(Variant variant, const Options& options)
    : impl_(std::make_unique<Impl>(variant, options)) {}
Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;

void Decompressor::setInputSize(std::uint64_t size) {
  if (impl_->started) throw std::logic_error("ornik::Decompressor::setInputSize after write");
  impl_->run.setInputSize(size);
}

std::size_t Decompressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  return impl_->step([&] {
    impl_->started = true;
    const std::size_t before = out.size();
    impl_->sink.setTarget(&out);
    std::size_t taken = 0;
    try {
      taken = impl_->run.write(in, impl_->sink);
      impl_->sink.flush();
    } catch (...) {
      impl_->sink.setTarget(nullptr);
      throw;
    }
    impl_->sink.setTarget(nullptr);
    impl_->bytesOut += static_cast<std::int64_t>(out.size() - before);
    return taken;
  });
}

std::size_t Decompressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                                Status& status) noexcept {
  return reporting(status, [&] { return write(in, out); });
}

void Decompressor::finish(std::vector<std::uint8_t>& out) {
  impl_->step([&] {
    impl_->started = true;
    const std::size_t before = out.size();
    impl_->sink.setTarget(&out);
    try {
      impl_->run.finish(impl_->sink);
      impl_->sink.flush();
    } catch (...) {
      impl_->sink.setTarget(nullptr);
      throw;
    }
    impl_->sink.setTarget(nullptr);
    impl_->bytesOut += static_cast<std::int64_t>(out.size() - before);
  });
}

void Decompressor::finish(std::vector<std::uint8_t>& out, Status& status) noexcept {
  reporting(status, [&] { finish(out); });
}

bool Decompressor::done() const noexcept { return impl_->run.done(); }

std::optional<HeaderInfo> Decompressor::header() const noexcept { return impl_->run.header(); }

Stats Decompressor::stats() const noexcept {
  return {static_cast<std::int64_t>(impl_->run.taken()), impl_->bytesOut, impl_->run.modelBytes()};
}

}  // namespace ornik
