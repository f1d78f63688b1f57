// Compresses arbitrary bytes and restores them: the result must be identical.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ornik/ornik.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto variant = (data[0] & 1) ? ornik::Variant::ornik4b : ornik::Variant::ornik4;
  const int option = (data[0] >> 1) % 3;
  std::FILE* in = std::tmpfile();
  std::FILE* packed = std::tmpfile();
  std::FILE* restored = std::tmpfile();
  std::fwrite(data + 1, 1, size - 1, in);
  ornik::compress(variant, option, in, packed);
  std::rewind(packed);
  const ornik::Stats stats = ornik::decompress(variant, packed, restored);
  if (stats.bytesOut != static_cast<std::int64_t>(size - 1)) std::abort();
  std::rewind(restored);
  std::vector<std::uint8_t> back(size);
  if (std::fread(back.data(), 1, size, restored) != size - 1) std::abort();
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (back[i] != data[i + 1]) std::abort();
  }
  std::fclose(in);
  std::fclose(packed);
  std::fclose(restored);
  return 0;
}
