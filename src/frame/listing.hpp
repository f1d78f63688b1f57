// Listing frames without decoding them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ornik/frame.hpp"

namespace ornik::frame {

// Forward, from a reader that returns 0 at the end: every block header is
// read and checked, payloads are skipped.
std::vector<FrameInfo> listForward(
    const std::function<std::size_t(std::uint8_t*, std::size_t)>& read);

// Backward from the end of `size` bytes readable at any place; when that
// fails, forward, which names the fault where it is.
std::vector<FrameInfo> listSeekable(
    const std::function<void(std::uint64_t, std::uint8_t*, std::size_t)>& readAt,
    std::uint64_t size);

}  // namespace ornik::frame
