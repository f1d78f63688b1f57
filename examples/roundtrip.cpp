// Compresses a buffer with the installed library and restores it.
#include <cstdio>
#include <ornik/ornik.hpp>
#include <string>
#include <vector>

int main() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 97) + " of a small example\n";
  const std::vector<std::uint8_t> data(text.begin(), text.end());

  ornik::Options options;
  options.memoryOption = 0;  // 9 MiB of model is plenty for this
  try {
    // Failures arrive as ornik::Error and are caught below.
    const std::vector<std::uint8_t> packed = ornik::compress(ornik::Codec::ornik4, data, options);
    // The header is read without decoding, so the option printed is the one the stream records.
    const ornik::HeaderInfo header = ornik::readHeader(packed);
    // Decompressed with default options, and compared byte for byte with the input.
    const std::vector<std::uint8_t> restored = ornik::decompress(ornik::Codec::ornik4, packed);
    std::printf("ornik %s: %zu -> %zu bytes (option %d), restored %s\n", ornik::version(),
                data.size(), packed.size(), header.memoryOption,
                restored == data ? "exactly" : "WRONG");
    return restored == data ? 0 : 1;
  } catch (const ornik::Error& e) {
    std::fprintf(stderr, "ornik: %s\n", e.what());
    return 1;
  }
}
