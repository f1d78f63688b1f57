// The run paths of both directions: container header, text transform and the
// byte loops around the arithmetic coder.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "codec/body_coder.hpp"
#include "codec/byte_stream.hpp"
#include "codec/container.hpp"
#include "ornik/ornik.hpp"
#include "predictor_alt/predictor.hpp"
#include "predictor_main/predictor.hpp"

namespace ornik {
namespace {

[[noreturn]] void fail(ErrorCode code) { throw Error(code); }

[[noreturn]] void inputFailed() { throw Error(ErrorCode::readFailed, errno); }

bool hasHighByte(const std::uint8_t* data, std::size_t n) {
  return std::any_of(data, data + n, [](std::uint8_t c) { return c >= 0x80; });
}

template <typename Predictor>
Stats compressWith(int memoryOption, std::FILE* in, const OutputOpener& openOutput) {
  if (memoryOption < 0 || memoryOption > 9) fail(ErrorCode::badOption);
  const std::int32_t memUnit = memUnitFor(memoryOption);

  if (std::fseek(in, 0, SEEK_END) != 0) fail(ErrorCode::tooBig);
  const long size = std::ftell(in);
  if (size < 0 || static_cast<std::uint64_t>(size) > maxInputSize) fail(ErrorCode::tooBig);

  // Text is recognised by its first bytes alone, so the decoder can decide
  // the same from the first block it restores.
  std::uint8_t probe[textProbeSize];
  errno = 0;
  if (std::fseek(in, 0, SEEK_SET) != 0) inputFailed();
  const std::size_t probed = std::fread(probe, 1, sizeof probe, in);
  if (std::ferror(in)) inputFailed();
  const bool text = !hasHighByte(probe, probed);
  if (std::fseek(in, 0, SEEK_SET) != 0) inputFailed();

  std::FILE* out = openOutput();
  ByteWriter writer(out);
  for (std::uint8_t b : headerMagic) writer.put(b);
  writer.put('0' + memoryOption);
  for (int shift = 24; shift >= 0; shift -= 8) writer.put(static_cast<int>(size >> shift) & 0xFF);

  BodyEncoder<Predictor, ByteWriter> encoder(memUnit, 1, writer);
  ByteReader reader(in);
  std::int64_t coded = 0;
  for (int c; (c = reader.get()) >= 0; ++coded) {
    const auto byte = static_cast<std::uint8_t>(text ? textSwap(c) : c);
    encoder.encode(&byte, 1);
  }
  encoder.finish();
  // The header promised `size` bytes; any other count could never be restored.
  if (coded != size) fail(ErrorCode::inputChanged);
  writer.finish();
  return {reader.consumed(), writer.written(), encoder.allocatedBytes()};
}

template <typename Predictor>
Stats decompressWith(std::FILE* in, const OutputOpener& openOutput) {
  ByteReader reader(in);
  for (std::uint8_t magic : headerMagic) {
    if (reader.get() != magic) fail(ErrorCode::badHeader);
  }
  const int option = reader.get() - '0';
  if (option < 0 || option > 9) fail(ErrorCode::badOption);
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) {
    // The end of the file reads as all ones, which makes the length negative.
    stored = (stored << 8) | static_cast<std::uint32_t>(reader.get());
  }
  if (stored > 0x7FFFFFFFu) fail(ErrorCode::badSize);
  const std::int64_t length = stored;

  std::FILE* out = openOutput();
  ByteWriter writer(out);
  BodyDecoder<Predictor, ByteReader> decoder(memUnitFor(option), reader);
  const auto decodeByte = [&decoder] { return decoder.decodeByte(); };

  std::uint8_t block[textProbeSize];
  const auto first = static_cast<std::size_t>(std::min<std::int64_t>(length, textProbeSize));
  for (std::size_t i = 0; i < first; ++i) block[i] = static_cast<std::uint8_t>(decodeByte());
  const bool text = !hasHighByte(block, first);
  if (text) {
    for (std::size_t i = 0; i < first; ++i) block[i] = static_cast<std::uint8_t>(textSwap(block[i]));
  }
  writer.write(block, first);
  for (std::int64_t i = static_cast<std::int64_t>(first); i < length; ++i) {
    const int c = decodeByte();
    writer.put(text ? textSwap(c) : c);
  }
  // A complete body is read exactly three bytes past its end; more means the
  // body was cut short and what was restored is wrong.
  if (decoder.bytesPastEnd() > 3) fail(ErrorCode::truncated);
  writer.finish();
  return {reader.consumed(), writer.written(), decoder.allocatedBytes()};
}

OutputOpener given(std::FILE* out) {
  return [out] { return out; };
}

}  // namespace

Stats compress(Variant variant, int memoryOption, std::FILE* in, const OutputOpener& openOutput) {
  if (variant == Variant::ornik4b) {
    return compressWith<ornik4b::Predictor>(memoryOption, in, openOutput);
  }
  return compressWith<ornik4::Predictor>(memoryOption, in, openOutput);
}

Stats compress(Variant variant, int memoryOption, std::FILE* in, std::FILE* out) {
  return compress(variant, memoryOption, in, given(out));
}

Stats decompress(Variant variant, std::FILE* in, const OutputOpener& openOutput) {
  if (variant == Variant::ornik4b) return decompressWith<ornik4b::Predictor>(in, openOutput);
  return decompressWith<ornik4::Predictor>(in, openOutput);
}

Stats decompress(Variant variant, std::FILE* in, std::FILE* out) {
  return decompress(variant, in, given(out));
}

// Interim: the calls below land with the run paths that serve them.
namespace {
[[noreturn]] void notYet() { throw std::logic_error("not implemented yet"); }
template <typename F>
auto noThrow(Status& status, F&& f) noexcept -> decltype(f()) {
  status = {};
  try {
    return f();
  } catch (const Error& e) {
    status = e.status();
  } catch (...) {
    status = {ErrorCode::outOfMemory, 0};
  }
  if constexpr (!std::is_void_v<decltype(f())>) return {};
}
}  // namespace

std::uint64_t modelBytes(Variant, int) { notYet(); }
HeaderInfo readHeader(std::span<const std::uint8_t>) { notYet(); }
HeaderInfo readHeader(std::span<const std::uint8_t> d, Status& s) noexcept {
  return noThrow(s, [&] { return readHeader(d); });
}
std::vector<std::uint8_t> compress(Variant, std::span<const std::uint8_t>, const Options&) { notYet(); }
std::vector<std::uint8_t> compress(Variant v, std::span<const std::uint8_t> in, const Options& o,
                                   Status& s) noexcept {
  return noThrow(s, [&] { return compress(v, in, o); });
}
std::size_t compress(Variant, std::span<const std::uint8_t>, std::span<std::uint8_t>, const Options&) {
  notYet();
}
std::size_t compress(Variant v, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                     const Options& o, Status& s) noexcept {
  return noThrow(s, [&] { return compress(v, in, out, o); });
}
std::vector<std::uint8_t> decompress(Variant, std::span<const std::uint8_t>, const Options&) { notYet(); }
std::vector<std::uint8_t> decompress(Variant v, std::span<const std::uint8_t> in, const Options& o,
                                     Status& s) noexcept {
  return noThrow(s, [&] { return decompress(v, in, o); });
}
std::size_t decompress(Variant, std::span<const std::uint8_t>, std::span<std::uint8_t>, const Options&) {
  notYet();
}
std::size_t decompress(Variant v, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       const Options& o, Status& s) noexcept {
  return noThrow(s, [&] { return decompress(v, in, out, o); });
}
Stats compress(Variant v, std::FILE* in, const OutputOpener& open, const Options& o) {
  return compress(v, o.memoryOption, in, open);
}
Stats compress(Variant v, std::FILE* in, const OutputOpener& open, const Options& o, Status& s) noexcept {
  return noThrow(s, [&] { return compress(v, in, open, o); });
}
Stats compress(Variant v, std::FILE* in, std::FILE* out, const Options& o) {
  return compress(v, o.memoryOption, in, out);
}
Stats compress(Variant v, std::FILE* in, std::FILE* out, const Options& o, Status& s) noexcept {
  return noThrow(s, [&] { return compress(v, in, out, o); });
}
Stats decompress(Variant v, std::FILE* in, const OutputOpener& open, const Options&) {
  return decompress(v, in, open);
}
Stats decompress(Variant v, std::FILE* in, const OutputOpener& open, const Options& o, Status& s) noexcept {
  return noThrow(s, [&] { return decompress(v, in, open, o); });
}
Stats decompress(Variant v, std::FILE* in, std::FILE* out, const Options&) { return decompress(v, in, out); }
Stats decompress(Variant v, std::FILE* in, std::FILE* out, const Options& o, Status& s) noexcept {
  return noThrow(s, [&] { return decompress(v, in, out, o); });
}

struct Compressor::Impl {};
Compressor::Compressor(Variant, std::uint64_t, const Options&) {}
Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;
void Compressor::write(std::span<const std::uint8_t>, std::vector<std::uint8_t>&) { notYet(); }
void Compressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, Status& s) noexcept {
  noThrow(s, [&] { write(in, out); });
}
void Compressor::finish(std::vector<std::uint8_t>&) { notYet(); }
void Compressor::finish(std::vector<std::uint8_t>& out, Status& s) noexcept {
  noThrow(s, [&] { finish(out); });
}
Stats Compressor::stats() const noexcept { return {}; }

struct Decompressor::Impl {};
Decompressor::Decompressor(Variant, const Options&) {}
Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;
void Decompressor::setInputSize(std::uint64_t) { notYet(); }
std::size_t Decompressor::write(std::span<const std::uint8_t>, std::vector<std::uint8_t>&) { notYet(); }
std::size_t Decompressor::write(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                                Status& s) noexcept {
  return noThrow(s, [&] { return write(in, out); });
}
void Decompressor::finish(std::vector<std::uint8_t>&) { notYet(); }
void Decompressor::finish(std::vector<std::uint8_t>& out, Status& s) noexcept {
  noThrow(s, [&] { finish(out); });
}
bool Decompressor::done() const noexcept { return false; }
std::optional<HeaderInfo> Decompressor::header() const noexcept { return std::nullopt; }
Stats Decompressor::stats() const noexcept { return {}; }

}  // namespace ornik
