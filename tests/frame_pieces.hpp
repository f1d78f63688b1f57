// Frames written and read through the streaming classes in pieces, as from
// a pipe, for tests that compare them with the one-call frame.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ornik/frame.hpp"

namespace ornik::test {

inline std::vector<std::uint8_t> compressInPieces(const std::vector<std::uint8_t>& content,
                                                  const FrameOptions& options, std::size_t piece) {
  FrameCompressor writer(options);
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < content.size(); at += piece) {
    writer.write(std::span(content).subspan(at, std::min(piece, content.size() - at)), out);
  }
  writer.finish(out);
  return out;
}

inline std::vector<std::uint8_t> restoreInPieces(const std::vector<std::uint8_t>& frame,
                                                 std::size_t piece) {
  FrameDecompressor reader;
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < frame.size(); at += piece) {
    reader.write(std::span(frame).subspan(at, std::min(piece, frame.size() - at)), out);
  }
  reader.finish(out);
  return out;
}

}  // namespace ornik::test
