// Compresses a buffer into a frame with the installed library, lists it
// without decoding, and restores it on every core.
#include <cstdio>
#include <ornik/frame.hpp>
#include <string>
#include <vector>

int main() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "record " + std::to_string(i * 7919 % 1009) + " ok\n";
  const std::vector<std::uint8_t> data(text.begin(), text.end());

  ornik::FrameOptions options;
  options.memoryOption = 0;  // 9 MiB of model is plenty for this
  try {
    const std::vector<std::uint8_t> frame = ornik::compressFrame(data, options);
    const std::vector<ornik::FrameInfo> frames = ornik::listFrames(frame);
    const std::vector<std::uint8_t> restored = ornik::decompressFrames(frame);
    std::printf("ornik %s: %zu -> %zu bytes in %zu frame(s), content %016llx, restored %s\n",
                ornik::version(), data.size(), frame.size(), frames.size(),
                static_cast<unsigned long long>(frames.at(0).contentChecksum),
                restored == data ? "exactly" : "WRONG");
    return restored == data ? 0 : 1;
  } catch (const ornik::Error& e) {
    std::fprintf(stderr, "ornik: %s\n", e.what());
    return 1;
  }
}
