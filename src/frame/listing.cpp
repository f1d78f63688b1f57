// Listing without decoding: backwards through footers and indexes where the
// input can be read at any place, forwards through block headers where not.
#include "frame/listing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "common/byte_stream.hpp"
#include "frame/frame_format.hpp"
#include "frame/frame_reader.hpp"

namespace ornik::frame {
namespace {

// Reads exactly n bytes at pos, or throws.
using ReadAt = std::function<void(std::uint64_t pos, std::uint8_t* out, std::size_t n)>;

// Nothing is written while listing.
class NullSink final : public OutputSink {
  void drain(const std::uint8_t*, std::size_t) override {}
};

FrameInfo dataFrameBefore(const ReadAt& read, std::uint64_t base, std::uint64_t end) {
  const std::uint64_t room = end - base;
  std::uint8_t footer[footerSize];
  if (room < frameHeaderSize + endMarkerSize + footerSize) fail(ErrorCode::damagedHeader, "size");
  read(end - footerSize, footer, footerSize);
  const std::uint64_t blocks = load64(footer);
  const std::uint64_t frameSize = load64(footer + 24);
  // Bounds before any allocation: each block takes at least 45 bytes.
  const std::uint64_t fixed = frameHeaderSize + endMarkerSize + footerSize;
  if (frameSize > room || frameSize < fixed ||
      blocks > (frameSize - fixed) /
                   (blockHeaderSize + minPayloadSize + blockCheckSize + indexRecordSize)) {
    fail(ErrorCode::damagedHeader, "frame size");
  }
  std::vector<std::uint8_t> index(static_cast<std::size_t>(blocks * indexRecordSize));
  const std::uint64_t indexAt = end - footerSize - index.size();
  read(indexAt, index.data(), index.size());
  const Footer f = readFooter(index, footer);

  FrameInfo info;
  info.position = end - frameSize;
  std::uint8_t header[frameHeaderSize];
  read(info.position, header, sizeof header);
  if (frameKind(header, sizeof header) != FrameKind::data) {
    fail(ErrorCode::damagedHeader, "frame start");
  }
  const FrameHeader h = readFrameHeader(header);
  std::uint8_t marker[endMarkerSize];
  read(indexAt - endMarkerSize, marker, sizeof marker);
  if (load32(marker) != 0) fail(ErrorCode::damagedHeader, "end marker");

  info.codec = h.codec;
  info.memoryOption = h.memoryOption;
  info.blockSize = h.blockSize;
  info.frameSize = frameSize;
  info.contentSize = f.contentSize;
  info.contentChecksum = f.contentChecksum;
  info.blockCount = blocks;
  info.blocks.reserve(static_cast<std::size_t>(blocks));
  std::uint64_t position = info.position + frameHeaderSize, offset = 0, payload = 0;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const BlockInfo b{load32(&index[i * indexRecordSize]), load32(&index[i * indexRecordSize + 4]),
                      offset, position};
    if (b.compressedSize < minPayloadSize || b.size == 0 || b.size > h.blockSize) {
      fail(ErrorCode::damagedHeader, "index");
    }
    info.blocks.push_back(b);
    position += blockHeaderSize + b.compressedSize + blockCheckSize;
    offset += b.size;
    payload += b.compressedSize;
  }
  if (offset != f.contentSize || dataFrameSize(blocks, payload) != frameSize) {
    fail(ErrorCode::damagedHeader, "index disagrees with the frame size");
  }
  return info;
}

FrameInfo skippableFrameBefore(const ReadAt& read, std::uint64_t base, std::uint64_t end,
                               const std::uint8_t tail[frameTailSize]) {
  const std::uint64_t frameSize = load64(tail);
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
  check.update(header + 4, skippableHeaderSize - 4);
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

std::vector<FrameInfo> listBackward(const ReadAt& read, std::uint64_t base, std::uint64_t end) {
  std::vector<FrameInfo> frames;
  while (end > base) {
    std::uint8_t tail[frameTailSize];
    if (end - base < frameTailSize) fail(ErrorCode::damagedHeader, "frame end");
    read(end - frameTailSize, tail, sizeof tail);
    if (std::equal(tail + 12, tail + 16, frameEndMagic)) {
      frames.push_back(dataFrameBefore(read, base, end));
    } else if (std::equal(tail + 12, tail + 16, skippableEndMagic)) {
      frames.push_back(skippableFrameBefore(read, base, end, tail));
    } else {
      fail(ErrorCode::damagedHeader, "frame end");
    }
    end = frames.back().position;
  }
  if (frames.empty()) fail(ErrorCode::notAFrame, "empty input");
  std::reverse(frames.begin(), frames.end());
  for (FrameInfo& f : frames) {
    for (BlockInfo& b : f.blocks) b.position -= base;
    f.position -= base;
  }
  return frames;
}

}  // namespace

std::vector<FrameInfo> listForward(
    const std::function<std::size_t(std::uint8_t*, std::size_t)>& read) {
  FrameReader reader({}, false, true);
  NullSink sink;
  std::vector<std::uint8_t> buffer(64 << 10);
  for (;;) {
    const std::size_t n = read(buffer.data(), buffer.size());
    if (n == 0) break;
    reader.write({buffer.data(), n}, sink);
  }
  reader.finish(sink);
  return reader.frames();
}

std::vector<FrameInfo> listSeekable(
    const std::function<void(std::uint64_t, std::uint8_t*, std::size_t)>& readAt,
    std::uint64_t size) {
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
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - pos));
    readAt(pos, out, n);
    pos += n;
    return n;
  });
}

}  // namespace ornik::frame
