// The frame layout, version 1: the headers, the block header, the footer and
// the skippable frame, written and checked. docs/frame.md is the reference;
// nothing here codes a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/block_codec.hpp"
#include "common/bytes.hpp"
#include "common/fail.hpp"
#include "frame/xxh64.hpp"
#include "ornik/frame.hpp"

namespace ornik::frame {

inline constexpr std::uint8_t frameMagic[4] = {0xF7, 0x4F, 0x52, 0x4E};
inline constexpr std::uint8_t skippableMagic[4] = {0xF7, 0x4F, 0x52, 0x53};
inline constexpr std::uint8_t frameEndMagic[4] = {0x4E, 0x52, 0x4F, 0xF7};
inline constexpr std::uint8_t skippableEndMagic[4] = {0x53, 0x52, 0x4F, 0xF7};
inline constexpr std::uint8_t formatVersion = 1;

inline constexpr std::size_t frameHeaderSize = 20;
inline constexpr std::size_t blockHeaderSize = 20;
inline constexpr std::size_t blockCheckSize = 8;
inline constexpr std::size_t endMarkerSize = 4;
inline constexpr std::size_t indexRecordSize = 8;
inline constexpr std::size_t footerSize = 40;
inline constexpr std::size_t skippableHeaderSize = 16;
inline constexpr std::size_t skippableTrailerSize = 16;
// Every frame ends with [frame size u64][check u32][end magic u32].
inline constexpr std::size_t frameTailSize = 16;
inline constexpr std::uint32_t minPayloadSize = block::minStreamSize;
// Incompatible flag bit 0: blocks begin with long-range references (their
// section's length field first, so C is at least 13) and byte 9 holds the window.
inline constexpr std::uint8_t referencesFlag = 0x01;
inline constexpr std::uint32_t minReferencesPayloadSize = 4 + minPayloadSize;
// Incompatible flag bit 1, only with bit 0: references may bend (a match
// length's lowest bit says so), their differences taken from the literals.
inline constexpr std::uint8_t bentReferencesFlag = 0x02;
// Incompatible flag bit 2, only with bit 0: the sections' sequences are
// arithmetic-coded, not LEB128.
inline constexpr std::uint8_t codedSectionsFlag = 0x04;
// Incompatible flag bit 3: the x86 stage, whose part (its regions) comes
// first in each block's payload, at least 1 byte.
inline constexpr std::uint8_t x86Flag = 0x08;
// Incompatible flag bit 4: the deflate stage, whose part (its recipes) comes
// first in each block's payload, at least its 4-byte length.
inline constexpr std::uint8_t deflateFlag = 0x10;

// Where each field starts, in the tables of docs/frame.md.
namespace frameHeaderAt {
inline constexpr std::size_t magic = 0, version = 4, incompatibleFlags = 5, compatibleFlags = 6,
                             codec = 7, memoryOption = 8, windowLog = 9, reserved = 10,
                             blockSize = 12, check = 16;
}
namespace blockHeaderAt {
inline constexpr std::size_t compressedSize = 0, size = 4, offset = 8, check = 16;
}
namespace indexRecordAt {
inline constexpr std::size_t compressedSize = 0, size = 4;
}
namespace footerAt {
inline constexpr std::size_t blockCount = 0, contentSize = 8, contentChecksum = 16, frameSize = 24,
                             check = 32, endMagic = 36;
}
// The frame tail, the last 16 bytes of either kind of frame.
namespace tailAt {
inline constexpr std::size_t frameSize = 0, check = 8, endMagic = 12;
}
namespace skippableAt {
inline constexpr std::size_t magic = 0, type = 4, reserved = 5, payloadSize = 8, payload = 16;
}

// The byte loads and fail() are common to the stages; frame code names them here.
using ornik::fail;
using ornik::load32;
using ornik::load64;
using ornik::store32;
using ornik::store64;

// The low 32 bits of XXH64: the check of every header and trailer.
inline std::uint32_t check32(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(xxh64(p, n));
}

// ---- Frame header ----------------------------------------------------------------

struct FrameHeader {
  Variant codec = Variant::ornik4;
  int memoryOption = 5;
  std::uint32_t blockSize = defaultBlockSize;
  int windowLog = 0;     // 0: no references
  bool bends = false;    // references may bend
  bool coded = false;    // sections are coded
  bool x86 = false;      // the x86 stage
  bool deflate = false;  // the deflate stage
};

// The memory option a frame is written with. Content known whole (it ends
// within the first block) that is too short to fill the tables of the option
// asked for gets the smallest option whose tables it fills: option N takes up
// to 2^(N + fittedOptionLog) bytes. What lowering saves is setting up and
// clearing tables the content never reaches; it costs well under 1% in size.
// Larger content, or content whose end is not known yet, keeps the option.
inline constexpr int fittedOptionLog = 16;
int fittedMemoryOption(int asked, std::uint64_t contentSize);

// The header's stages as FrameOptions::stages bits.
unsigned headerStages(const FrameHeader& header);

void writeFrameHeader(const FrameHeader& header, std::uint8_t out[frameHeaderSize]);
// Checks in an order that names the real fault: a later layout as such before
// its check is tried. Throws unsupportedVersion, damagedHeader, unknownCodec.
FrameHeader readFrameHeader(const std::uint8_t in[frameHeaderSize]);

// What the first four bytes of a frame say.
enum class FrameKind { data, skippable, plain, other };
FrameKind frameKind(const std::uint8_t* p, std::size_t n);

// ---- Blocks ------------------------------------------------------------------------

struct BlockHeader {
  std::uint32_t compressedSize = 0;  // 0 only as the end marker
  std::uint32_t size = 0;
  std::uint64_t offset = 0;
};

void writeBlockHeader(const BlockHeader& header, std::uint8_t out[blockHeaderSize]);
// The bounds on a block's C in this frame (with references, the section too).
std::uint32_t minBlockPayload(const FrameHeader& frame);
std::uint64_t maxBlockPayload(const FrameHeader& frame, std::uint32_t size);
// Checks the header's own check and its bounds against the frame: U in
// 1..blockSize, O the running total, C within the bounds above.
// `block` numbers blocks from 0 for the messages.
BlockHeader readBlockHeader(const std::uint8_t in[blockHeaderSize], const FrameHeader& frame,
                            std::uint64_t expectedOffset, std::uint64_t block);

// One record of the index: a block's C and U.
void writeIndexRecord(std::uint32_t compressedSize, std::uint32_t size,
                      std::uint8_t out[indexRecordSize]);

// ---- Footer ------------------------------------------------------------------------

struct Footer {
  std::uint64_t blockCount = 0;
  std::uint64_t contentSize = 0;
  std::uint64_t contentChecksum = 0;
  std::uint64_t frameSize = 0;
};

// The index records and the footer go out together, under one check.
// `index` holds blockCount records; `out` has room for them and the footer.
void writeTrailer(std::span<const std::uint8_t> index, const Footer& footer, std::uint8_t* out);
// Checks the trailer check (over `index` and the footer's first 32 bytes) and
// the end magic; throws damagedHeader.
Footer readFooter(std::span<const std::uint8_t> index, const std::uint8_t footer[footerSize]);

// The frame size a frame of these blocks must have.
std::uint64_t dataFrameSize(std::uint64_t blockCount, std::uint64_t payloadBytes);

// ---- Skippable frames ----------------------------------------------------------

struct SkippableHeader {
  int type = 0;
  std::uint64_t payloadSize = 0;
};

// Throws damagedHeader on nonzero reserved bytes.
SkippableHeader readSkippableHeader(const std::uint8_t in[skippableHeaderSize]);
// `check` is the running XXH64 over bytes 4 .. 15 + P; the trailer is checked
// against it and the payload size.
void checkSkippableTrailer(const std::uint8_t in[skippableTrailerSize], Xxh64& check,
                           std::uint64_t payloadSize);
// A whole skippable frame of any type.
std::vector<std::uint8_t> writeSkippableFrame(int type, std::span<const std::uint8_t> payload);

}  // namespace ornik::frame
