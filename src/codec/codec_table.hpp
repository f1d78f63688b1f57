// The one table of codecs: what the public CodecInfo says of each, the fixed
// part of its model memory, and how its body coders are made. Frames, the
// run paths and the public look-ups all read it; a new codec is its
// predictor folder and one row in codec_table.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "common/byte_stream.hpp"
#include "ornik/ornik.hpp"

namespace ornik {

struct BodyEncoding;
struct BodyDecoding;

struct CodecRow {
  CodecInfo info;
  // Model bytes beyond 3 * memUnit: the direct tables, maps and mixer.
  std::uint64_t fixedModelBytes;
  std::unique_ptr<BodyEncoding> (*makeEncoding)(int memoryOption, int threads, std::uint64_t length,
                                                OutputSink& sink);
  // `length`, the content's, lets the model take memory as the content can
  // touch it.
  std::unique_ptr<BodyDecoding> (*makeDecoding)(int memoryOption, std::uint64_t length,
                                                InputSource& source);
};

// The row of a codec; nullptr for a value outside the table.
const CodecRow* findCodecRow(Variant variant) noexcept;
// The same, for a variant a caller gave: badParameter, naming the value, when
// there is no such codec.
const CodecRow& codecRow(Variant variant);

}  // namespace ornik
