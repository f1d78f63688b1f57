// What a plain stream with bytes appended restores to. For each input and
// tail length: compress once, append tails, decompress, classify the result.
// With 256 trials or more a 1-byte tail is tried with all 256 values; other
// tails are random bytes from a fixed seed, so every run gives the same table.
//
// Usage: appended [-v ornik4|ornik4b] [-o OPTION] [-n TRIALS] [-l 1,2,8,16] NAME=FILE...
// Prints CSV on standard output, one line per input and tail length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ornik/ornik.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "appended: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct Counts {
  int trials = 0, wrongOk = 0, rightOk = 0, trailing = 0, truncated = 0, other = 0;
  int reencodes = 0;         // wrong data whose compressed form is exactly body + tail
  long long wrongBytes = 0;  // restored bytes that differ, summed over wrongOk
};

}  // namespace

int main(int argc, char** argv) {
  auto variant = ornik::Variant::ornik4;
  int option = 0, trials = 300;
  std::vector<int> lengths{1, 2, 8, 16};
  std::vector<std::pair<std::string, std::string>> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "-v" && hasValue) {
      const std::string v = argv[++i];
      variant = v == "ornik4b" ? ornik::Variant::ornik4b : ornik::Variant::ornik4;
    } else if (a == "-o" && hasValue) {
      option = std::atoi(argv[++i]);
    } else if (a == "-n" && hasValue) {
      trials = std::atoi(argv[++i]);
    } else if (a == "-l" && hasValue) {
      lengths.clear();
      for (const char* p = argv[++i]; *p;) {
        char* end;
        lengths.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = *end ? end + 1 : end;
      }
    } else if (const auto eq = a.find('='); eq != std::string::npos) {
      inputs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else {
      std::fprintf(stderr,
                   "usage: appended [-v ornik4|ornik4b] [-o OPTION] [-n TRIALS] "
                   "[-l 1,2,8,16] NAME=FILE...\n");
      return 2;
    }
  }
  const char* variantName = variant == ornik::Variant::ornik4b ? "ornik4b" : "ornik4";

  ornik::Options opts;
  opts.memoryOption = option;
  opts.threads = 1;

  std::printf(
      "variant,option,input,input_bytes,stream_bytes,tail_bytes,trials,"
      "wrong_status0,right_status0,trailing,truncated,other,wrong_reencodes,mean_wrong_bytes\n");
  for (const auto& [name, path] : inputs) {
    const Bytes data = readFile(path);
    ornik::Status st;
    const Bytes stream = ornik::compress(variant, data, opts, st);
    if (!st.ok()) {
      std::fprintf(stderr, "appended: %s: compress failed: %s\n", name.c_str(),
                   ornik::errorMessage(st.code));
      return 1;
    }
    // The untouched stream must restore, or every figure below is meaningless.
    if (ornik::decompress(variant, stream, opts, st) != data || !st.ok()) {
      std::fprintf(stderr, "appended: %s: does not round-trip\n", name.c_str());
      return 1;
    }
    for (const int len : lengths) {
      // One seed per cell: a cell is reproducible on its own.
      std::uint64_t seed = 0xcbf29ce484222325ULL;  // FNV-1a of the name: the same everywhere
      for (const char ch : name) seed = (seed ^ static_cast<std::uint8_t>(ch)) * 0x100000001b3ULL;
      std::mt19937_64 rng(seed ^ (static_cast<std::uint64_t>(len) << 32) ^
                          static_cast<std::uint64_t>(option));
      const bool every = len == 1 && trials >= 256;
      const int n = every ? 256 : trials;
      Counts c;
      Bytes in = stream;
      in.resize(stream.size() + static_cast<std::size_t>(len));
      for (int t = 0; t < n; ++t) {
        for (int k = 0; k < len; ++k) {
          in[stream.size() + k] =
              every ? static_cast<std::uint8_t>(t) : static_cast<std::uint8_t>(rng() >> 56);
        }
        ++c.trials;
        const Bytes out = ornik::decompress(variant, in, opts, st);
        if (st.ok()) {
          if (out == data) {
            ++c.rightOk;
          } else {
            ++c.wrongOk;
            for (std::size_t k = 0; k < out.size() && k < data.size(); ++k)
              c.wrongBytes += out[k] != data[k];
            ornik::Status st2;
            if (ornik::compress(variant, out, opts, st2) == in) ++c.reencodes;
          }
        } else if (st.code == ornik::ErrorCode::trailingData) {
          ++c.trailing;
        } else if (st.code == ornik::ErrorCode::truncated) {
          ++c.truncated;
        } else {
          ++c.other;
        }
      }
      std::printf("%s,%d,%s,%zu,%zu,%d,%d,%d,%d,%d,%d,%d,%d,%.0f\n", variantName, option,
                  name.c_str(), data.size(), stream.size(), len, c.trials, c.wrongOk, c.rightOk,
                  c.trailing, c.truncated, c.other, c.reencodes,
                  c.wrongOk ? static_cast<double>(c.wrongBytes) / c.wrongOk : 0.0);
      std::fflush(stdout);
    }
  }
  return 0;
}
