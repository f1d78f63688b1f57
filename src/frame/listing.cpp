// Listing without decoding: backwards through footers and indexes where the
// input can be read at any place, forwards through block headers where not.
#include "frame/listing.hpp"

#include <algorithm>
#include <functional>

#include "frame/frame_format.hpp"
#include "frame/frame_parser.hpp"

namespace ornik::frame {
namespace {

// Reads exactly n bytes at pos, or throws.
using ReadAt = std::function<void(std::uint64_t pos, std::uint8_t* out, std::size_t n)>;

// What the parser finds, as the listing tells it.
class Lister final : public FrameParser::Handler {
 public:
  // Filled in input order: a data frame is added when its footer is reached, and a skippable frame
  // as soon as it is met.
  std::vector<FrameInfo> frames;

 private:
  // Resets current_ first, so blocks of the previous frame never carry over; frameEnded leaves it
  // moved-from until this call.
  void frameStarted(const FrameHeader& header) override {
    current_ = {};
    current_.codec = header.codec;
    current_.memoryOption = header.memoryOption;
    current_.blockSize = header.blockSize;
    current_.windowLog = header.windowLog;
    current_.bentReferences = header.bends;
    current_.codedSections = header.coded;
    current_.stages = headerStages(header);
  }
  // The block number is not stored: a block's place in the vector gives it.
  void blockStarted(const BlockHeader& header, std::uint64_t, std::uint64_t position) override {
    current_.blocks.push_back({header.compressedSize, header.size, header.offset, position});
  }
  void blockBytes(const std::uint8_t*, std::size_t) override {}
  void blockEnded() override {}
  // The footer supplies the totals. The frame is then moved into the list, so only frames with a
  // footer ever appear.
  void frameEnded(const Footer& footer, std::uint64_t position) override {
    current_.position = position;
    current_.frameSize = footer.frameSize;
    current_.contentSize = footer.contentSize;
    current_.contentChecksum = footer.contentChecksum;
    current_.blockCount = footer.blockCount;
    frames.push_back(std::move(current_));
  }
  // Skippable frames carry no blocks, only their kind, place and size.
  void skippableFrame(int type, std::uint64_t position, std::uint64_t size) override {
    FrameInfo info;
    info.skippable = true;
    info.type = type;
    info.position = position;
    info.frameSize = size;
    frames.push_back(std::move(info));
  }

  FrameInfo current_;
};

// Reads the data frame that ends at end. The footer gives the block count and frame size, the
// index lies just before the footer, the frame header sits at end - frameSize, and the end marker
// lies just before the index.
FrameInfo dataFrameBefore(const ReadAt& read, std::uint64_t base, std::uint64_t end) {
  const std::uint64_t room = end - base;
  std::uint8_t footer[footerSize];
  // Without room for the fixed parts, reading the footer would reach below base.
  if (room < frameHeaderSize + endMarkerSize + footerSize) fail(ErrorCode::damagedHeader, "size");
  read(end - footerSize, footer, footerSize);
  const std::uint64_t blocks = load64(footer + footerAt::blockCount);
  const std::uint64_t frameSize = load64(footer + footerAt::frameSize);
  // Bounds before any allocation: each block takes at least 45 bytes.
  const std::uint64_t fixed = frameHeaderSize + endMarkerSize + footerSize;
  // Checks frameSize >= fixed before subtracting, so the subtraction cannot wrap. With the 45
  // bytes per block, 100 spare bytes allow at most 2 blocks, so a damaged count cannot size a huge
  // index.
  if (frameSize > room || frameSize < fixed ||
      blocks > (frameSize - fixed) /
                   (blockHeaderSize + minPayloadSize + blockCheckSize + indexRecordSize)) {
    fail(ErrorCode::damagedHeader, "frame size");
  }
  std::vector<std::uint8_t> index(static_cast<std::size_t>(blocks * indexRecordSize));
  // The block bound keeps the index inside the frame, so this never goes below the frame's start.
  const std::uint64_t indexAt = end - footerSize - index.size();
  read(indexAt, index.data(), index.size());
  // Content size and checksum come from f. The block count and frame size were taken from the raw
  // footer above.
  const Footer f = readFooter(index, footer);

  FrameInfo info;
  // Cannot pass base, since frameSize <= room.
  info.position = end - frameSize;
  std::uint8_t header[frameHeaderSize];
  read(info.position, header, sizeof header);
  if (frameKind(header, sizeof header) != FrameKind::data) {
    fail(ErrorCode::damagedHeader, "frame start");
  }
  const FrameHeader h = readFrameHeader(header);
  std::uint8_t marker[endMarkerSize];
  // The marker must be all zero bytes.
  read(indexAt - endMarkerSize, marker, sizeof marker);
  if (load32(marker) != 0) fail(ErrorCode::damagedHeader, "end marker");

  info.codec = h.codec;
  info.memoryOption = h.memoryOption;
  info.blockSize = h.blockSize;
  info.windowLog = h.windowLog;
  info.bentReferences = h.bends;
  info.codedSections = h.coded;
  info.stages = headerStages(h);
  info.frameSize = frameSize;
  info.contentSize = f.contentSize;
  info.contentChecksum = f.contentChecksum;
  info.blockCount = blocks;
  info.blocks.reserve(static_cast<std::size_t>(blocks));
  // A block starts after the previous one's header, payload and check. Its offset is the content
  // before it.
  std::uint64_t position = info.position + frameHeaderSize, offset = 0, payload = 0;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint8_t* record = &index[i * indexRecordSize];
    const BlockInfo b{load32(record + indexRecordAt::compressedSize),
                      load32(record + indexRecordAt::size), offset, position};
    // Each record is checked as reading forward would check it: enough payload for the frame's
    // stages, and a size from 1 to the block size.
    if (b.compressedSize < minBlockPayload(h) || b.size == 0 || b.size > h.blockSize) {
      fail(ErrorCode::damagedHeader, "index");
    }
    info.blocks.push_back(b);
    position += blockHeaderSize + b.compressedSize + blockCheckSize;
    offset += b.size;
    payload += b.compressedSize;
  }
  // The sizes must add up to the footer's content size, and the sizes the count and payloads imply
  // must equal the frame size. This keeps each computed block position inside the frame.
  if (offset != f.contentSize || dataFrameSize(blocks, payload) != frameSize) {
    fail(ErrorCode::damagedHeader, "index disagrees with the frame size");
  }
  // Each block header, read where the index puts it (inside the frame, now
  // that the sizes add up), must pass the checks reading forward makes and
  // agree with its record: a file lists as a pipe does, and fails alike.
  for (const BlockInfo& b : info.blocks) {
    // The block's index, taken by pointer difference within info.blocks.
    const std::uint64_t number = static_cast<std::uint64_t>(&b - info.blocks.data());
    std::uint8_t bytes[blockHeaderSize];
    read(b.position, bytes, sizeof bytes);
    const BlockHeader found = readBlockHeader(bytes, h, b.offset, number);
    if (found.compressedSize != b.compressedSize || found.size != b.size) {
      fail(ErrorCode::damagedHeader, "index disagrees with block " + std::to_string(number));
    }
  }
  return info;
}

// The caller has already read and recognised the tail. The frame size it holds decides where the
// frame starts.
FrameInfo skippableFrameBefore(const ReadAt& read, std::uint64_t base, std::uint64_t end,
                               const std::uint8_t tail[frameTailSize]) {
  const std::uint64_t frameSize = load64(tail + tailAt::frameSize);
  // The lower bound covers the header and trailer. The upper bound keeps end - frameSize at or
  // above base.
  if (frameSize < skippableHeaderSize + skippableTrailerSize || frameSize > end - base) {
    fail(ErrorCode::damagedHeader, "skippable frame size");
  }
  FrameInfo info;
  info.skippable = true;
  info.position = end - frameSize;
  info.frameSize = frameSize;
  std::uint8_t header[skippableHeaderSize];
  read(info.position, header, sizeof header);
  if (frameKind(header, sizeof header) != FrameKind::skippable) {
    fail(ErrorCode::damagedHeader, "skippable frame start");
  }
  const SkippableHeader h = readSkippableHeader(header);
  // Its payload size and the size at its end must agree before any payload
  // is read.
  if (h.payloadSize != frameSize - skippableHeaderSize - skippableTrailerSize) {
    fail(ErrorCode::damagedHeader, "skippable frame size");
  }
  info.type = h.type;
  Xxh64 check;
  // The check covers the header from its type field on, then the payload. checkSkippableTrailer
  // compares it with the tail.
  check.update(header + skippableAt::type, skippableHeaderSize - skippableAt::type);
  // The payload is read in 64 KiB pieces, so a large frame needs no buffer of its size.
  std::vector<std::uint8_t> piece(64 << 10);
  for (std::uint64_t at = info.position + skippableHeaderSize, left = h.payloadSize; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    read(at, piece.data(), n);
    check.update(piece.data(), n);
    at += n;
    left -= n;
  }
  checkSkippableTrailer(tail, check, h.payloadSize);
  return info;
}

// Walks frames from the end back to base, choosing each frame's kind by its end magic. The walk
// must land exactly on base: any bytes left that cannot end a frame fail it.
std::vector<FrameInfo> listBackward(const ReadAt& read, std::uint64_t base, std::uint64_t end) {
  std::vector<FrameInfo> frames;
  while (end > base) {
    std::uint8_t tail[frameTailSize];
    // Leftover bytes shorter than a tail mean the input does not begin on a frame.
    if (end - base < frameTailSize) fail(ErrorCode::damagedHeader, "frame end");
    read(end - frameTailSize, tail, sizeof tail);
    if (std::equal(frameEndMagic, frameEndMagic + 4, tail + tailAt::endMagic)) {
      frames.push_back(dataFrameBefore(read, base, end));
    } else if (std::equal(skippableEndMagic, skippableEndMagic + 4, tail + tailAt::endMagic)) {
      frames.push_back(skippableFrameBefore(read, base, end, tail));
    } else {
      fail(ErrorCode::damagedHeader, "frame end");
    }
    // Each frame is at least its fixed size, so end strictly falls and the loop ends.
    end = frames.back().position;
  }
  // Only happens when the range is empty.
  if (frames.empty()) fail(ErrorCode::notAFrame, "empty input");
  // The walk found frames last first. Reversing puts them in input order, as listForward gives
  // them.
  std::reverse(frames.begin(), frames.end());
  for (FrameInfo& f : frames) {
    // Positions become relative to base.
    for (BlockInfo& b : f.blocks) b.position -= base;
    f.position -= base;
  }
  return frames;
}

}  // namespace

// Feeds the parser in 64 KiB pieces until read returns 0, then lets finish judge how the input
// ended.
std::vector<FrameInfo> listForward(
    const std::function<std::size_t(std::uint8_t*, std::size_t)>& read) {
  Lister lister;
  FrameParser parser(lister, false);
  std::vector<std::uint8_t> buffer(64 << 10);
  for (;;) {
    const std::size_t n = read(buffer.data(), buffer.size());
    if (n == 0) break;
    parser.write({buffer.data(), n});
  }
  parser.finish();
  return std::move(lister.frames);
}

std::vector<FrameInfo> listSeekable(
    const std::function<void(std::uint64_t, std::uint8_t*, std::size_t)>& readAt,
    std::uint64_t size) {
  // Only faults in the frames' structure fall back to walking forward. Any other error is rethrown
  // as it came.
  try {
    return listBackward(readAt, 0, size);
  } catch (const Error& e) {
    if (e.code() != ErrorCode::damagedHeader && e.code() != ErrorCode::notAFrame &&
        e.code() != ErrorCode::unsupportedVersion && e.code() != ErrorCode::unknownCodec) {
      throw;
    }
  }
  // Walking forward names the fault where it is: a cut, trailing bytes, a
  // damaged block header.
  std::uint64_t pos = 0;
  return listForward([&](std::uint8_t* out, std::size_t n) {
    // Clamped to what is left, so the read at the end returns 0 and stops listForward.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - pos));
    readAt(pos, out, n);
    pos += n;
    return n;
  });
}

}  // namespace ornik::frame
