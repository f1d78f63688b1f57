// The command line of both programs, run as real processes: usage, messages,
// exit statuses, the statistics line, and what is left of OUTPUT on failure.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;
using test::RunResult;

using test::Program;

// "IN -> OUT in S.SSS sec. using MB MB memory" and a line break, where the
// seconds are any whole number and exactly three decimals.
::testing::AssertionResult isStatsLine(const std::string& line, std::size_t in, std::size_t out,
                                       int megabytes) {
  // For in 300, out 120 and 102 MB the head is "300 -> 120 in " and the tail " sec. using 102 MB
  // memory\n", so the line "300 -> 120 in 0.012 sec. using 102 MB memory\n" leaves "0.012" between
  // them.
  const std::string head = std::to_string(in) + " -> " + std::to_string(out) + " in ";
  const std::string tail = " sec. using " + std::to_string(megabytes) + " MB memory\n";
  // The strict comparison makes the seconds at least one character long, and the start and end
  // checks then cannot overlap.
  bool ok =
      line.size() > head.size() + tail.size() && line.starts_with(head) && line.ends_with(tail);
  if (ok) {
    const std::string seconds = line.substr(head.size(), line.size() - head.size() - tail.size());
    const std::size_t point = seconds.find('.');
    // The point must have a digit before it and exactly three characters after it. For "0.012" the
    // point is at 1 and 5 - 1 == 4; "12.34" fails and so does ".123".
    ok = point != std::string::npos && point > 0 && seconds.size() - point == 4;
    // Every character but the point must be a digit, so a second point, a sign or a space ends the
    // check with a failure.
    for (std::size_t i = 0; ok && i < seconds.size(); ++i) {
      ok = i == point || std::isdigit(static_cast<unsigned char>(seconds[i])) != 0;
    }
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "statistics line: \"" << line << "\"";
}

// The model takes 3 << N MiB and a little over 6 MiB more.
int modelMegabytes(int option) { return 6 + (3 << option); }

// Eight bytes: three fixed ones, the option as an ASCII digit, then the length with its most
// significant byte first. Option 5 with length 300 gives '5', 0, 0, 1, 0x2C after the fixed three.
Bytes header(int option, std::uint32_t length) {
  return {0x7A,
          0x4A,
          0x04,
          static_cast<std::uint8_t>('0' + option),
          static_cast<std::uint8_t>(length >> 24),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length)};
}

// A fixed linear congruential sequence that keeps the top byte of each state, so every call with
// the same n returns the same bytes.
Bytes noise(std::size_t n) {
  Bytes data(n);
  std::uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return data;
}

// Printable text with both bytes of the swap pair all through it.
Bytes text(std::size_t n) {
  // The string is split after \x1F because a hex escape would otherwise also take in the 'f' of
  // "fox". The pattern is 19 bytes long.
  static const std::string words =
      "a \x1F"
      "fox and a  dog\x1F\n";
  Bytes data(n);
  // The pattern repeats, so data[19] is 'a' again and any length is filled.
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(words[i % words.size()]);
  return data;
}

// Takes a copy and returns it changed; at() throws for an index past the end, so a bad position
// fails the test rather than writing out of bounds.
Bytes with(Bytes data, std::size_t at, std::uint8_t value) {
  data.at(at) = value;
  return data;
}

// Runs once per program, each test with its own TempDir. The three names are built with dir.file,
// so dir has to be declared before them to be constructed first.
class CommandLine : public ::testing::TestWithParam<Program> {
 protected:
  RunResult ornik(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {GetParam().path};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run(argv);
  }

  // Compresses `data` at option 0 into a file and returns its name.
  std::string compressed(const Bytes& data) const {
    // Overwrites `in` and `packed`, so a test that calls this afterwards finds the same data in
    // `in`.
    test::writeFile(in, data);
    const RunResult r = ornik({"0", in, packed});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return packed;
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(name); }

  test::TempDir dir;
  const std::string in = dir.file("in");
  const std::string out = dir.file("out");
  const std::string packed = dir.file("packed");
};

TEST_P(CommandLine, UsageForBadArgumentsAndModes) {
  test::writeFile(in, text(100));
  // No arguments, too few, too many, an uppercase mode, an unknown letter and an empty mode: each
  // must print the five-line usage on standard output.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"5", in}, {"5", in, out, "extra"}, {"D", in, out}, {"x", in, out}, {"", in, out},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = ornik(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(out));

    std::vector<std::string> lines;
    std::istringstream stream(r.out);
    // getline drops the final line break, so five lines and a '\n' at the end are checked
    // separately.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_FALSE(lines[0].empty());
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "To compress:   ornik4 N input output  (N=0..9, uses 6+3*2^N MB)");
    EXPECT_EQ(lines[4], "To decompress: ornik4 d input output  (needs same memory)");
  }
}

// `in` is never written in this test, and the fresh directory makes sure it does not exist.
TEST_P(CommandLine, MissingInputIsReportedByName) {
  for (const char* mode : {"5", "d"}) {
    SCOPED_TRACE(mode);
    const RunResult r = ornik({mode, in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, in + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(out));
  }
}

TEST_P(CommandLine, HeaderFaultsLeaveOutputAlone) {
  struct Case {
    Bytes file;
    const char* message;
  };
  // Inputs shorter than a header are included, among them empty and single-byte files.
  const Case cases[] = {
      {{0x7A, 0x4A, 0x05, 0x35, 0, 0, 0, 0, 0}, "Not a ornik4 file"},
      {{0x7A, 0x4A, 0x04, 0x41, 0, 0, 0, 0, 0}, "Bad memory option (not 0..9)"},
      {{0x7A, 0x4A, 0x04, 0x33}, "Bad file size"},
      {{0x7A, 0x4A, 0x04, 0x33, 0x80, 0, 0, 0, 0}, "Bad file size"},
      {{}, "Not a ornik4 file"},
      {{0x7A}, "Not a ornik4 file"},
  };
  const Bytes previous = {'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.file));
    test::writeFile(in, c.file);
    for (bool outputExists : {false, true}) {
      // Each case runs first with no OUTPUT and then with an existing one that must come through
      // unchanged.
      if (outputExists) test::writeFile(out, previous);
      const RunResult r = ornik({"d", in, out});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, std::string(c.message) + "\n");
      EXPECT_EQ(r.err, "");
      if (outputExists) {
        EXPECT_EQ(test::readFile(out), previous);
        // Removed so the next case's first run again starts with no OUTPUT.
        std::filesystem::remove(out);
      } else {
        EXPECT_FALSE(exists(out));
      }
    }
  }
}

TEST_P(CommandLine, EmptyInputMakesHeaderAndOneByte) {
  test::writeFile(in, {});
  RunResult r = ornik({"5", in, packed});
  EXPECT_EQ(r.status, 0) << r.err;
  // Option 5 is asked for, yet the line shows 0 MB: for empty input the header and one byte are
  // written and the memory figure stays 0.
  EXPECT_TRUE(isStatsLine(r.out, 0, 9, 0));
  EXPECT_EQ(test::readFile(packed), (Bytes{0x7A, 0x4A, 0x04, 0x35, 0, 0, 0, 0, 0}));

  r = ornik({"d", packed, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(isStatsLine(r.out, 9, 0, 0));
  EXPECT_EQ(test::readFile(out), Bytes{});
}

// Header, statistics and exact restoration; the memory figure follows the
// option whichever way it reached the program.
TEST_P(CommandLine, RoundTrip) {
  struct Case {
    const char* name;
    Bytes data;
    const char* compressMode;
    const char* decompressMode;
    int option;
  };
  // "7x" and "dz" expect the first character alone to pick the mode. Positions 4095 and 4096 put a
  // high byte at the last byte of the first 4096 and at the first byte after them.
  const Case cases[] = {
      {"noise", noise(300), "5", "d", 5},
      {"modes with trailing characters", text(1000), "7x", "dz", 7},
      {"swap pair", {0x1F, 0x20, 0x41}, "0", "d", 0},
      {"high byte ends the probe", with(text(6000), 4095, 0xC3), "0", "d", 0},
      {"high byte just past the probe", with(text(6000), 4096, 0xC3), "0", "d", 0},
      {"text then noise",
       [] {
         Bytes d = text(5000);
         const Bytes tail = noise(3000);
         d.insert(d.end(), tail.begin(), tail.end());
         return d;
       }(),
       "0", "d", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(in, c.data);
    RunResult r = ornik({c.compressMode, in, packed});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Bytes body = test::readFile(packed);
    // More than 8 bytes means the header can be sliced off and a body follows it.
    ASSERT_GT(body.size(), 8u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 8),
              header(c.option, static_cast<std::uint32_t>(c.data.size())));
    EXPECT_TRUE(isStatsLine(r.out, c.data.size(), body.size(), modelMegabytes(c.option)));

    // The restoring run's line swaps the sizes and must show the same memory as compression, since
    // the option comes from the header.
    r = ornik({c.decompressMode, packed, out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(isStatsLine(r.out, body.size(), c.data.size(), modelMegabytes(c.option)));
    EXPECT_EQ(test::readFile(out), c.data);
  }
}

TEST_P(CommandLine, FullDiskIsAnError) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Writes text(300) into `in` for mode 0 and gives the packed file for mode d.
  const std::string source = compressed(text(300));
  for (const auto& [mode, input] : {std::pair{"0", in}, std::pair{"d", source}}) {
    SCOPED_TRACE(mode);
    const RunResult r = ornik({mode, input, "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/dev/full: No space left on device\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_P(CommandLine, DirectoryInputIsReportedByName) {
  const std::string input = dir.file("folder");
  std::filesystem::create_directory(input);
  for (const char* mode : {"5", "d"}) {
    SCOPED_TRACE(mode);
    const RunResult r = ornik({mode, input, out});
    EXPECT_EQ(r.status, 1);
    // Only the name prefix is checked, because the rest of the message is the system's error text.
    EXPECT_TRUE(r.err.starts_with(input + ": ")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(out));
  }
}

// Opening the output would truncate the input before it is read.
TEST_P(CommandLine, InputAndOutputTheSameFile) {
  namespace fs = std::filesystem;
  const std::string source = compressed(text(300));
  const std::string alias = dir.file("alias");
  enum class Kind { samePath, otherSpelling, hardLink, symlink };
  // Four ways of naming the input as OUTPUT: the same string, "./" in front of the name, a second
  // hard link and a symlink.
  const std::pair<const char*, Kind> kinds[] = {{"same path", Kind::samePath},
                                                {"other spelling", Kind::otherSpelling},
                                                {"hard link", Kind::hardLink},
                                                {"symlink", Kind::symlink}};
  for (const char* mode : {"0", "d"}) {
    const std::string input = mode[0] == 'd' ? source : in;
    const Bytes before = test::readFile(input);
    for (const auto& [name, kind] : kinds) {
      SCOPED_TRACE(std::string(mode) + ", " + name);
      // Removed before each kind so that the links can be created again.
      fs::remove(alias);
      std::string output = alias;
      switch (kind) {
        case Kind::samePath:
          output = input;
          break;
        case Kind::otherSpelling:
          output = dir.file("./" + fs::path(input).filename().string());
          break;
        case Kind::hardLink:
          fs::create_hard_link(input, alias);
          break;
        case Kind::symlink:
          fs::create_symlink(input, alias);
          break;
      }
      const RunResult r = ornik({mode, input, output});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "Input and output are the same file\n");
      EXPECT_EQ(test::readFile(input), before);
    }
  }
}

// Only cuts of more than a few bytes are caught: the coded body has no length
// or check of its own, so a body one byte short is often a valid body for
// other data of the same length.
TEST_P(CommandLine, TruncatedBodyIsAnError) {
  const std::string source = compressed(noise(3000));
  const Bytes whole = test::readFile(source);
  RunResult r = ornik({"d", source, out});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Half the file, and exactly 8 bytes, which is the header with no body at all.
  for (std::size_t keep : {whole.size() / 2, std::size_t{8}}) {
    SCOPED_TRACE(keep);
    test::writeFile(in, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
    r = ornik({"d", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Compressed data is truncated\n");
  }
}

// A limit far below the 1.5 GiB of option 9, far above what the program
// needs to start.
TEST_P(CommandLine, OutOfMemory) {
#ifdef ORNIK_SANITIZED
  GTEST_SKIP() << "sanitizers need a large address space";
#endif
  // 400000 KiB is about 390 MiB, while option 9 needs 6 + 1536 MB, so the model cannot be
  // allocated but the program can still start.
  constexpr long limitKib = 400000;
  const Bytes data = text(300);
  test::writeFile(in, data);
  RunResult r = test::runWithMemoryLimit(limitKib, {GetParam().path, "9", in, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "out of memory\n");
  // The header alone would promise data that is not there.
  EXPECT_FALSE(exists(out));

  // A valid header that promises five bytes at option 9, followed by five body bytes, so restoring
  // also has to allocate the large model.
  Bytes file = header(9, 5);
  file.insert(file.end(), {1, 2, 3, 4, 5});
  test::writeFile(packed, file);
  r = test::runWithMemoryLimit(limitKib, {GetParam().path, "d", packed, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "out of memory\n");
  EXPECT_FALSE(exists(out));
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine,
                         ::testing::Values(Program{"ornik4", ORNIK4_PATH},
                                           Program{"ornik4b", ORNIK4B_PATH}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           // The program's short name becomes the suffix of every test name.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ornik
