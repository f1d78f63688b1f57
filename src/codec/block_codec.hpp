// The one door from frames into the plain codec: a block's content to its
// plain stream and back, over spans. Frames include this header alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ornik/ornik.hpp"

namespace ornik::block {

// The smallest plain stream: its header and one body byte.
inline constexpr std::uint32_t minStreamSize = headerSize + 1;

// Whether `n` bytes at `p` begin a plain stream.
bool startsPlainStream(const std::uint8_t* p, std::size_t n);

// Codes `content` as one plain stream, appended to `out`. `threads` (1 or 2)
// are the stages of the pipeline inside the block; two hold
// twoStageBytes(codec) beside the model.
void encodeBlock(Variant codec, int memoryOption, int threads,
                 std::span<const std::uint8_t> content, std::vector<std::uint8_t>& out,
                 const ProgressCallback& progress);

std::uint64_t twoStageBytes(Variant codec);
// Whether a block of `size` bytes is long enough to pay for a second stage.
bool twoStagesPay(std::uint64_t size);

// Restores exactly content.size() bytes from `stream`, which must be a whole
// plain stream of that length at that memory option and nothing more. A
// header that disagrees is damagedHeader; a body that needs more bytes than
// the stream holds, or ends before it, is checksumMismatch: the caller
// knows the stream's exact size, so either is damage.
void decodeBlock(Variant codec, int memoryOption, std::span<const std::uint8_t> stream,
                 std::span<std::uint8_t> content, const ProgressCallback& progress);

}  // namespace ornik::block
