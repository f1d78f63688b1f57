// The run paths of both directions: container header, text transform and the
// byte loops around the arithmetic coder.
#include <algorithm>
#include <cerrno>
#include <memory>

#include "codec/body_coder.hpp"
#include "driver/byte_stream.hpp"
#include "driver/container.hpp"
#include "ornik/ornik.hpp"
#include "predictor_alt/predictor.hpp"
#include "predictor_main/predictor.hpp"

namespace ornik {
namespace {

[[noreturn]] void fail(const char* message) { throw Error(Error::Kind::message, message); }

[[noreturn]] void inputFailed() { throw Error(Error::Kind::inputFailed, "read failed", errno); }

bool hasHighByte(const std::uint8_t* data, std::size_t n) {
  return std::any_of(data, data + n, [](std::uint8_t c) { return c >= 0x80; });
}

template <typename Predictor>
Stats compressWith(int memoryOption, std::FILE* in, const OutputOpener& openOutput) {
  if (memoryOption < 0 || memoryOption > 9) fail("Bad memory option (not 0..9)");
  const std::int32_t memUnit = memUnitFor(memoryOption);

  if (std::fseek(in, 0, SEEK_END) != 0) fail("input file too big");
  const long size = std::ftell(in);
  if (size < 0 || size > maxInputSize) fail("input file too big");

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
  if (coded != size) fail("Input file changed while it was read");
  writer.finish();
  return {reader.consumed(), writer.written(), encoder.allocatedBytes()};
}

template <typename Predictor>
Stats decompressWith(std::FILE* in, const OutputOpener& openOutput) {
  ByteReader reader(in);
  for (std::uint8_t magic : headerMagic) {
    if (reader.get() != magic) fail("Not a ornik4 file");
  }
  const int option = reader.get() - '0';
  if (option < 0 || option > 9) fail("Bad memory option (not 0..9)");
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) {
    // The end of the file reads as all ones, which makes the length negative.
    stored = (stored << 8) | static_cast<std::uint32_t>(reader.get());
  }
  if (stored > 0x7FFFFFFFu) fail("Bad file size");
  const std::int64_t length = stored;

  std::FILE* out = openOutput();
  ByteWriter writer(out);
  BodyDecoder<Predictor, ByteReader> decoder(memUnitFor(option), reader);
  const auto decodeByte = [&decoder] { return decoder.decodeByte(); };

  std::uint8_t block[textProbeSize];
  const auto first = static_cast<std::size_t>(std::min(length, textProbeSize));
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
  if (decoder.bytesPastEnd() > 3) fail("Compressed data is truncated");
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

}  // namespace ornik
