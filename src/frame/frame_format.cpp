#include "frame/frame_format.hpp"

#include <algorithm>
#include <cstring>

#include "codec/container.hpp"

namespace ornik::frame {

void fail(ErrorCode code, const std::string& detail) {
  throw Error(code, std::string(errorMessage(code)) + ": " + detail);
}

// ---- Frame header ----------------------------------------------------------------

void writeFrameHeader(const FrameHeader& header, std::uint8_t out[frameHeaderSize]) {
  std::memset(out, 0, frameHeaderSize);
  std::memcpy(out, frameMagic, 4);
  out[4] = formatVersion;
  out[7] = static_cast<std::uint8_t>(header.codec);
  out[8] = static_cast<std::uint8_t>(header.memoryOption);
  store32(out + 12, header.blockSize);
  store32(out + 16, check32(out, 16));
}

FrameHeader readFrameHeader(const std::uint8_t in[frameHeaderSize]) {
  if (in[4] != formatVersion) {
    fail(ErrorCode::unsupportedVersion, "layout version " + std::to_string(in[4]));
  }
  if (load32(in + 16) != check32(in, 16)) fail(ErrorCode::damagedHeader, "frame header check");
  if (in[5] != 0) {
    fail(ErrorCode::unsupportedVersion, "incompatible flags " + std::to_string(in[5]));
  }
  FrameHeader header;
  const auto codec = static_cast<Variant>(in[7]);
  if (findCodec(codec) == nullptr) {
    throw Error(ErrorCode::unknownCodec, "Unknown codec " + std::to_string(in[7]));
  }
  header.codec = codec;
  if (in[8] > 9) fail(ErrorCode::damagedHeader, "memory option " + std::to_string(in[8]));
  header.memoryOption = in[8];
  if (in[9] != 0 || in[10] != 0 || in[11] != 0) fail(ErrorCode::damagedHeader, "reserved bytes");
  header.blockSize = load32(in + 12);
  if (header.blockSize < minBlockSize || header.blockSize > maxBlockSize) {
    fail(ErrorCode::damagedHeader, "block size " + std::to_string(header.blockSize));
  }
  return header;
}

FrameKind frameKind(const std::uint8_t* p, std::size_t n) {
  if (n >= 4 && std::equal(p, p + 4, frameMagic)) return FrameKind::data;
  if (n >= 4 && std::equal(p, p + 4, skippableMagic)) return FrameKind::skippable;
  if (n >= 3 && std::equal(p, p + 3, headerMagic)) return FrameKind::plain;
  return FrameKind::other;
}

// ---- Blocks ------------------------------------------------------------------------

void writeBlockHeader(const BlockHeader& header, std::uint8_t out[blockHeaderSize]) {
  store32(out, header.compressedSize);
  store32(out + 4, header.size);
  store64(out + 8, header.offset);
  store32(out + 16, check32(out, 16));
}

BlockHeader readBlockHeader(const std::uint8_t in[blockHeaderSize], const FrameHeader& frame,
                            std::uint64_t expectedOffset, std::uint64_t block) {
  const std::string name = "block " + std::to_string(block);
  if (load32(in + 16) != check32(in, 16)) fail(ErrorCode::damagedHeader, name + " header check");
  BlockHeader header{load32(in), load32(in + 4), load64(in + 8)};
  if (header.compressedSize < minPayloadSize || header.size == 0 || header.size > frame.blockSize ||
      header.offset != expectedOffset || header.compressedSize > compressBound(header.size)) {
    fail(ErrorCode::damagedHeader, name + " sizes");
  }
  return header;
}

// ---- Footer ------------------------------------------------------------------------

namespace {

std::uint32_t trailerCheck(std::span<const std::uint8_t> index, const std::uint8_t* footer) {
  Xxh64 h;
  h.update(index.data(), index.size());
  h.update(footer, 32);
  return static_cast<std::uint32_t>(h.digest());
}

}  // namespace

void writeTrailer(std::span<const std::uint8_t> index, const Footer& footer, std::uint8_t* out) {
  if (!index.empty()) std::memcpy(out, index.data(), index.size());
  std::uint8_t* f = out + index.size();
  store64(f, footer.blockCount);
  store64(f + 8, footer.contentSize);
  store64(f + 16, footer.contentChecksum);
  store64(f + 24, footer.frameSize);
  store32(f + 32, trailerCheck(index, f));
  std::memcpy(f + 36, frameEndMagic, 4);
}

Footer readFooter(std::span<const std::uint8_t> index, const std::uint8_t footer[footerSize]) {
  if (!std::equal(footer + 36, footer + 40, frameEndMagic)) {
    fail(ErrorCode::damagedHeader, "frame end magic");
  }
  if (load32(footer + 32) != trailerCheck(index, footer)) {
    fail(ErrorCode::damagedHeader, "index and footer check");
  }
  return {load64(footer), load64(footer + 8), load64(footer + 16), load64(footer + 24)};
}

std::uint64_t dataFrameSize(std::uint64_t blockCount, std::uint64_t payloadBytes) {
  return frameHeaderSize + blockCount * (blockHeaderSize + blockCheckSize) + payloadBytes +
         endMarkerSize + blockCount * indexRecordSize + footerSize;
}

// ---- Skippable frames ----------------------------------------------------------

SkippableHeader readSkippableHeader(const std::uint8_t in[skippableHeaderSize]) {
  if (in[5] != 0 || in[6] != 0 || in[7] != 0) {
    fail(ErrorCode::damagedHeader, "skippable frame reserved bytes");
  }
  const std::uint64_t payload = load64(in + 8);
  // The frame size field must be able to hold the whole frame.
  if (payload > UINT64_MAX - skippableHeaderSize - skippableTrailerSize) {
    fail(ErrorCode::damagedHeader, "skippable frame size");
  }
  return {in[4], payload};
}

void checkSkippableTrailer(const std::uint8_t in[skippableTrailerSize], Xxh64& check,
                           std::uint64_t payloadSize) {
  check.update(in, 8);
  if (load64(in) != skippableHeaderSize + payloadSize + skippableTrailerSize ||
      load32(in + 8) != static_cast<std::uint32_t>(check.digest()) ||
      !std::equal(in + 12, in + 16, skippableEndMagic)) {
    fail(ErrorCode::damagedHeader, "skippable frame trailer");
  }
}

std::vector<std::uint8_t> writeSkippableFrame(int type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(skippableHeaderSize + payload.size() + skippableTrailerSize);
  std::uint8_t* p = out.data();
  std::memcpy(p, skippableMagic, 4);
  p[4] = static_cast<std::uint8_t>(type);
  store64(p + 8, payload.size());
  if (!payload.empty()) std::memcpy(p + 16, payload.data(), payload.size());
  std::uint8_t* t = p + 16 + payload.size();
  store64(t, out.size());
  store32(t + 8, check32(p + 4, 20 + payload.size()));
  std::memcpy(t + 12, skippableEndMagic, 4);
  return out;
}

}  // namespace ornik::frame
