// Decompresses arbitrary bytes: must never crash or touch memory out of bounds.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ornik/ornik.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  // Mostly valid headers, so the model is what gets exercised; a low memory
  // option and a stated length below 64 KiB keep runs short.
  if ((data[0] & 2) == 0) {
    file[0] = 0x7A;
    file[1] = 0x4A;
    file[2] = 0x04;
  }
  file[3] = static_cast<std::uint8_t>('0' + file[3] % 3);
  file[4] = 0;
  file[5] = 0;
  const auto variant = (data[0] & 1) ? ornik::Variant::ornik4b : ornik::Variant::ornik4;
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), in);
  std::rewind(in);
  try {
    ornik::decompress(variant, in, out);
  } catch (const ornik::Error&) {
  }
  std::fclose(in);
  std::fclose(out);
  return 0;
}
