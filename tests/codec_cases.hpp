// The codecs the tests run over: those of the codec table, whatever their number.
#pragma once

#include <string>
#include <vector>

#include "ornik/ornik.hpp"

namespace ornik::test {

// Every codec, in the order of their numbers.
inline std::vector<Codec> allCodecs() {
  std::vector<Codec> all;
  for (const CodecInfo& c : codecs()) all.push_back(c.variant);
  return all;
}

// The first number past the last codec: a codec that does not exist.
inline Codec pastLastCodec() { return static_cast<Codec>(codecs().size() + 1); }

// The codec after `c`, the first after the last.
inline Codec nextCodec(Codec c) {
  return static_cast<Codec>(static_cast<std::size_t>(c) % codecs().size() + 1);
}

inline std::string nameOf(Codec c) {
  const CodecInfo* info = findCodec(c);
  return info != nullptr ? info->name : "codec " + std::to_string(static_cast<int>(c));
}

}  // namespace ornik::test
