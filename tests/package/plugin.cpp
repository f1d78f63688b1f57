// A shared object with the static library inside, as a plugin or a language
// binding would have it: it only links if the library is position-independent.
#include <cstdint>
#include <vector>

#include "ornik/frame.hpp"

extern "C" __attribute__((visibility("default"))) int plugin_roundtrip() {
  std::vector<std::uint8_t> data(100000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * i >> 7);
  ornik::FrameOptions options;
  options.memoryOption = 0;
  const auto frame = ornik::compressFrame(data, options);
  return ornik::decompressFrames(frame) == data ? 0 : 1;
}
