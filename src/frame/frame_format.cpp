/*
 * Writes and checks the fixed layouts of a frame: the frame header, block headers, index records
 * with the footer, and skippable frames. Each writer fills fields at the offsets of the
 * frameHeaderAt, blockHeaderAt, footerAt, skippableAt and tailAt tables, and writes a check32 over
 * the bytes before the check field last. Each reader recomputes that check and throws through
 * fail() or Error when a field is out of its bounds. readBlockHeader takes its payload bounds from
 * minBlockPayload and maxBlockPayload, which derive them from the frame header's flags. The footer
 * check also covers the index records, so writeTrailer and readFooter must be handed the same
 * index bytes.
 */
#include "frame/frame_format.hpp"

#include <algorithm>
#include <cstring>

#include "stages/deflate/recipe.hpp"
#include "stages/deflate/stage.hpp"
#include "stages/x86/branches.hpp"

namespace ornik::frame {

// ---- Frame header ----------------------------------------------------------------

int fittedMemoryOption(int asked, std::uint64_t contentSize) {
  int option = 0;
  while (option < asked && contentSize > std::uint64_t{1} << (option + fittedOptionLog)) ++option;
  return option;
}

unsigned headerStages(const FrameHeader& header) {
  // Maps the two stage booleans onto the stageX86 and stageDeflate bits; references are not a
  // stage and add nothing here.
  return (header.x86 ? stageX86 : 0) | (header.deflate ? stageDeflate : 0);
}

void writeFrameHeader(const FrameHeader& header, std::uint8_t out[frameHeaderSize]) {
  namespace at = frameHeaderAt;
  // Zeroing first leaves the compatible flags, the window byte and the reserved bytes 0 when
  // unset, which readFrameHeader requires of the window and reserved bytes.
  std::memset(out, 0, frameHeaderSize);
  std::memcpy(out + at::magic, frameMagic, sizeof frameMagic);
  out[at::version] = formatVersion;
  out[at::codec] = static_cast<std::uint8_t>(header.codec);
  out[at::memoryOption] = static_cast<std::uint8_t>(header.memoryOption);
  std::uint8_t flags = (header.x86 ? x86Flag : 0) | (header.deflate ? deflateFlag : 0);
  // The bends and coded bits go out only together with the references flag, matching the reader's
  // rule that neither may appear without it.
  if (header.windowLog != 0) {
    flags |= referencesFlag | (header.bends ? bentReferencesFlag : 0) |
             (header.coded ? codedSectionsFlag : 0);
    out[at::windowLog] = static_cast<std::uint8_t>(header.windowLog);
  }
  out[at::incompatibleFlags] = flags;
  store32(out + at::blockSize, header.blockSize);
  // The check covers bytes 0..15, block size included, so it must be stored after every other
  // field.
  store32(out + at::check, check32(out, at::check));
}

FrameHeader readFrameHeader(const std::uint8_t in[frameHeaderSize]) {
  namespace at = frameHeaderAt;
  // The version is tested before the check, so a header of another layout is reported as
  // unsupported rather than damaged.
  if (in[at::version] != formatVersion) {
    fail(ErrorCode::unsupportedVersion, "layout version " + std::to_string(in[at::version]));
  }
  if (load32(in + at::check) != check32(in, at::check)) {
    fail(ErrorCode::damagedHeader, "frame header check");
  }
  const std::uint8_t flags = in[at::incompatibleFlags];
  // Any flag bit outside the five known ones marks a layout this reader cannot handle.
  if ((flags &
       ~(referencesFlag | bentReferencesFlag | codedSectionsFlag | x86Flag | deflateFlag)) != 0) {
    fail(ErrorCode::unsupportedVersion, "incompatible flags " + std::to_string(flags));
  }
  if ((flags & bentReferencesFlag) != 0 && (flags & referencesFlag) == 0) {
    fail(ErrorCode::damagedHeader, "bent references without references");
  }
  if ((flags & codedSectionsFlag) != 0 && (flags & referencesFlag) == 0) {
    fail(ErrorCode::damagedHeader, "coded sections without references");
  }
  FrameHeader header;
  header.x86 = (flags & x86Flag) != 0;
  header.deflate = (flags & deflateFlag) != 0;
  const int window = in[at::windowLog];
  // Reads the same byte as `flags`; the window byte is meaningful only with the references flag
  // and must be 0 without it.
  if ((in[at::incompatibleFlags] & referencesFlag) != 0) {
    // A larger window may be a later writer's; a smaller one no writer's.
    if (window > maxWindowLog) {
      fail(ErrorCode::unsupportedVersion, "window 2^" + std::to_string(window));
    }
    // Windows above maxWindowLog count as unsupported, below minWindowLog as damage.
    if (window < minWindowLog) fail(ErrorCode::damagedHeader, "window 2^" + std::to_string(window));
    header.windowLog = window;
    header.bends = (flags & bentReferencesFlag) != 0;
    header.coded = (flags & codedSectionsFlag) != 0;
  } else if (window != 0) {
    fail(ErrorCode::damagedHeader, "reserved bytes");
  }
  const auto codec = static_cast<Variant>(in[at::codec]);
  // An unknown codec throws Error directly with its own code rather than going through fail().
  if (findCodec(codec) == nullptr) {
    throw Error(ErrorCode::unknownCodec, "Unknown codec " + std::to_string(in[at::codec]));
  }
  header.codec = codec;
  // Only options 0 through 9 are accepted.
  if (in[at::memoryOption] > 9) {
    fail(ErrorCode::damagedHeader, "memory option " + std::to_string(in[at::memoryOption]));
  }
  header.memoryOption = in[at::memoryOption];
  // Bytes 10 and 11, between the window byte and the block size, must be zero.
  if (std::any_of(in + at::reserved, in + at::blockSize, [](std::uint8_t b) { return b != 0; })) {
    fail(ErrorCode::damagedHeader, "reserved bytes");
  }
  header.blockSize = load32(in + at::blockSize);
  // The block size must lie in [minBlockSize, maxBlockSize], which also bounds every block's U in
  // readBlockHeader.
  if (header.blockSize < minBlockSize || header.blockSize > maxBlockSize) {
    fail(ErrorCode::damagedHeader, "block size " + std::to_string(header.blockSize));
  }
  return header;
}

FrameKind frameKind(const std::uint8_t* p, std::size_t n) {
  // Either magic needs four bytes; with fewer, only the plain-stream test can still match.
  if (n >= 4 && std::equal(p, p + 4, frameMagic)) return FrameKind::data;
  if (n >= 4 && std::equal(p, p + 4, skippableMagic)) return FrameKind::skippable;
  if (block::startsPlainStream(p, n)) return FrameKind::plain;
  return FrameKind::other;
}

// ---- Blocks ------------------------------------------------------------------------

void writeBlockHeader(const BlockHeader& header, std::uint8_t out[blockHeaderSize]) {
  namespace at = blockHeaderAt;
  store32(out + at::compressedSize, header.compressedSize);
  store32(out + at::size, header.size);
  store64(out + at::offset, header.offset);
  // The check covers the 16 bytes of sizes and offset written just above.
  store32(out + at::check, check32(out, at::check));
}

// Example: references off, x86 on, deflate off gives minPayloadSize + 1.
std::uint32_t minBlockPayload(const FrameHeader& frame) {
  // The x86 part holds at least its count, the deflate part its length.
  return (frame.windowLog != 0 ? minReferencesPayloadSize : minPayloadSize) + (frame.x86 ? 1 : 0) +
         (frame.deflate ? static_cast<std::uint32_t>(stages::deflate::partHeaderSize) : 0);
}

std::uint64_t maxBlockPayload(const FrameHeader& frame, std::uint32_t content) {
  // The deflate part: a recipe of at most 28 bytes per stream, each stream
  // at least minPacked bytes of the block. The stages after it and the codec
  // take what it hands on.
  const std::uint64_t recipes =
      frame.deflate ? stages::deflate::partHeaderSize + 28 * (content / stages::deflate::minPacked)
                    : 0;
  // With deflate, the bytes handed to the later stages and the codec can exceed the content, up to
  // deflateBlockLimit; every later bound is taken from this size.
  const std::uint32_t size =
      frame.deflate ? stages::deflateBlockLimit(content, frame.blockSize) : content;
  // A section holds at most one sequence per content byte, each of three
  // varints of at most 5 bytes (no field reaches 2^35); coded, of at most 32
  // modelled bits (12 bits each at worst) and 87 even ones, with the count
  // and the coder's last byte.
  const std::uint64_t section = frame.windowLog == 0 ? 0
                                : frame.coded        ? 10 + std::uint64_t{64} * size
                                                     : 4 + std::uint64_t{15} * size;
  // The x86 part: its count and a record per region of at least 5 bytes.
  const std::uint64_t regions =
      frame.x86 ? 5 + stages::x86::regionRecordSize * (size / stages::x86::minRegion) : 0;
  // Example: references on, not coded, no stages, 1000 content bytes: section is 4 + 15 * 1000 =
  // 15004, so the bound is compressBound(1000) + 15004. The 64-bit sums keep 64 * size from
  // overflowing.
  return compressBound(size) + section + regions + recipes;
}

BlockHeader readBlockHeader(const std::uint8_t in[blockHeaderSize], const FrameHeader& frame,
                            std::uint64_t expectedOffset, std::uint64_t block) {
  namespace at = blockHeaderAt;
  // Built once, before any test, for every message about this block.
  const std::string name = "block " + std::to_string(block);
  if (load32(in + at::check) != check32(in, at::check)) {
    fail(ErrorCode::damagedHeader, name + " header check");
  }
  const BlockHeader header{load32(in + at::compressedSize), load32(in + at::size),
                           load64(in + at::offset)};
  // A C of 0, the end marker, fails the minimum here; the parser catches the marker before
  // calling. The offset must equal the running total of earlier U, so blocks cannot be dropped or
  // reordered.
  if (header.compressedSize < minBlockPayload(frame) || header.size == 0 ||
      header.size > frame.blockSize || header.offset != expectedOffset ||
      header.compressedSize > maxBlockPayload(frame, header.size)) {
    fail(ErrorCode::damagedHeader, name + " sizes");
  }
  return header;
}

void writeIndexRecord(std::uint32_t compressedSize, std::uint32_t size,
                      std::uint8_t out[indexRecordSize]) {
  store32(out + indexRecordAt::compressedSize, compressedSize);
  store32(out + indexRecordAt::size, size);
}

// ---- Footer ------------------------------------------------------------------------

namespace {

// One running hash over the index and the footer's first 32 bytes gives the same value as hashing
// them as the contiguous bytes writeTrailer lays out.
std::uint32_t trailerCheck(std::span<const std::uint8_t> index, const std::uint8_t* footer) {
  Xxh64 h;
  h.update(index.data(), index.size());
  h.update(footer, footerAt::check);
  return static_cast<std::uint32_t>(h.digest());
}

}  // namespace

void writeTrailer(std::span<const std::uint8_t> index, const Footer& footer, std::uint8_t* out) {
  namespace at = footerAt;
  // An empty index is not copied, since its data pointer may be null.
  if (!index.empty()) std::memcpy(out, index.data(), index.size());
  std::uint8_t* f = out + index.size();
  store64(f + at::blockCount, footer.blockCount);
  store64(f + at::contentSize, footer.contentSize);
  store64(f + at::contentChecksum, footer.contentChecksum);
  store64(f + at::frameSize, footer.frameSize);
  // Computed after the four fields are stored, since the check covers them.
  store32(f + at::check, trailerCheck(index, f));
  std::memcpy(f + at::endMagic, frameEndMagic, sizeof frameEndMagic);
}

Footer readFooter(std::span<const std::uint8_t> index, const std::uint8_t footer[footerSize]) {
  namespace at = footerAt;
  // The end magic is tested before the check.
  if (!std::equal(frameEndMagic, frameEndMagic + 4, footer + at::endMagic)) {
    fail(ErrorCode::damagedHeader, "frame end magic");
  }
  if (load32(footer + at::check) != trailerCheck(index, footer)) {
    fail(ErrorCode::damagedHeader, "index and footer check");
  }
  // The fields are returned unchecked against the blocks; the caller compares them with what it
  // read.
  return {load64(footer + at::blockCount), load64(footer + at::contentSize),
          load64(footer + at::contentChecksum), load64(footer + at::frameSize)};
}

std::uint64_t dataFrameSize(std::uint64_t blockCount, std::uint64_t payloadBytes) {
  // Example: 2 blocks, 1000 payload bytes: 20 + 2 * 28 + 1000 + 4 + 2 * 8 + 40 = 1136.
  return frameHeaderSize + blockCount * (blockHeaderSize + blockCheckSize) + payloadBytes +
         endMarkerSize + blockCount * indexRecordSize + footerSize;
}

// ---- Skippable frames ----------------------------------------------------------

SkippableHeader readSkippableHeader(const std::uint8_t in[skippableHeaderSize]) {
  namespace at = skippableAt;
  // Bytes 5..7, between the type and the payload size, must be zero.
  if (std::any_of(in + at::reserved, in + at::payloadSize, [](std::uint8_t b) { return b != 0; })) {
    fail(ErrorCode::damagedHeader, "skippable frame reserved bytes");
  }
  const std::uint64_t payload = load64(in + at::payloadSize);
  // The frame size field must be able to hold the whole frame.
  if (payload > UINT64_MAX - skippableHeaderSize - skippableTrailerSize) {
    fail(ErrorCode::damagedHeader, "skippable frame size");
  }
  return {in[at::type], payload};
}

void checkSkippableTrailer(const std::uint8_t in[skippableTrailerSize], Xxh64& check,
                           std::uint64_t payloadSize) {
  namespace at = tailAt;
  // Adds the trailer's 8-byte frame size field to the hash the caller has run over bytes 4 onward,
  // completing the range the writer covered.
  check.update(in, at::check);
  if (load64(in + at::frameSize) != skippableHeaderSize + payloadSize + skippableTrailerSize ||
      load32(in + at::check) != static_cast<std::uint32_t>(check.digest()) ||
      !std::equal(skippableEndMagic, skippableEndMagic + 4, in + at::endMagic)) {
    fail(ErrorCode::damagedHeader, "skippable frame trailer");
  }
}

std::vector<std::uint8_t> writeSkippableFrame(int type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(skippableHeaderSize + payload.size() + skippableTrailerSize);
  std::uint8_t* p = out.data();
  std::memcpy(p + skippableAt::magic, skippableMagic, sizeof skippableMagic);
  p[skippableAt::type] = static_cast<std::uint8_t>(type);
  store64(p + skippableAt::payloadSize, payload.size());
  if (!payload.empty()) std::memcpy(p + skippableAt::payload, payload.data(), payload.size());
  std::uint8_t* t = p + skippableHeaderSize + payload.size();
  // The frame size counts the whole frame, both magics included.
  store64(t + tailAt::frameSize, out.size());
  // The check covers everything after the magic up to itself.
  store32(t + tailAt::check,
          check32(p + skippableAt::type, static_cast<std::size_t>(t + tailAt::check - p) - 4));
  std::memcpy(t + tailAt::endMagic, skippableEndMagic, sizeof skippableEndMagic);
  return out;
}

}  // namespace ornik::frame
