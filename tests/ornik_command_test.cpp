// The everyday command `ornik`, run as a real process: names and suffixes,
// refusals and exit statuses, --rm, damaged files, --list, pipes, several
// files, signals and tar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ornik/frame.hpp"
#include "ornik/ornik.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunResult;
using test::spawn;
using test::waitFor;

std::vector<std::vector<std::string>> tabRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

std::string hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string xxh64Of(const Bytes& data) { return hex64(XXH64(data.data(), data.size(), 0)); }

class OrnikCommand : public ::testing::Test {
 protected:
  // Runs a shell script in the test's directory, with $2 the command.
  RunResult sh(const std::string& script) const {
    return test::run(
        {"/bin/sh", "-c", "cd \"$1\" && " + script, "sh", dir.path().string(), ORNIK_PATH});
  }
  // The command with these arguments, in the test's directory.
  RunResult ornik(const std::string& args) const { return sh("\"$2\" " + args); }

  std::string file(const std::string& name) const { return dir.file(name); }
  void put(const std::string& name, const Bytes& data) const { test::writeFile(file(name), data); }
  Bytes get(const std::string& name) const { return test::readFile(file(name)); }

  // Every name in the directory, hidden ones too.
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      all.insert(entry.path().filename().string());
    }
    return all;
  }

  test::TempDir dir;
  const Bytes text = test::textBytes(20000, 7);
};

TEST_F(OrnikCommand, HelpVersionAndUsageErrors) {
  RunResult r = ornik("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: ornik [OPTION]... [FILE]...\n")) << r.out;
  r = ornik("-V");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(std::string("ornik ") + version() + "\n")) << r.out;

  put("a", text);
  put("b", text);
  for (const char* args : {"--bogus a",
                           "-x a",
                           "-o a.z a b",
                           "--rm -c a",
                           "--rm -t a.ornik",
                           "-B 1K a",
                           "-B 2G a",
                           "-T 257 a",
                           "-M lots a",
                           "--codec=zip a",
                           "--plain=ornik4 a",
                           "-S a/b a",
                           "-o",
                           "--long=19 a",
                           "--long=33 a",
                           "--long=3M a",
                           "--long=8G a",
                           "--long=1048576 a",
                           "--long= a",
                           "--long=x a",
                           "--no-long=1 a"}) {
    SCOPED_TRACE(args);
    r = ornik(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("Try 'ornik --help' for more information.\n")) << r.err;
    EXPECT_EQ(names(), (std::set<std::string>{"a", "b"}));
  }
}

// --version: after the version line scripts match, what this build reads, a
// line for each kind of input. Every frame feature that a frame written at
// the defaults (or with an option) uses is named, since an older build
// refuses it; and every codec, in frames and as plain streams.
TEST_F(OrnikCommand, VersionTellsWhatItReads) {
  const RunResult r = ornik("--version");
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], std::string("ornik ") + version());
  const auto line = [&lines](const std::string& head) {
    for (const std::string& l : lines) {
      if (l.starts_with(head + ": ")) return l.substr(head.size() + 2);
    }
    return std::string("(no " + head + " line)");
  };
  // Each incompatible flag of the frame header, by its bit.
  struct Feature {
    std::uint8_t flag;
    const char* name;
  };
  const Feature features[] = {{0x01, "long-range references"},
                              {0x02, "bent references"},
                              {0x04, "coded sections"},
                              {0x08, "x86 stage"},
                              {0x10, "deflate stage"}};
  put("a", text);
  for (const char* options : {"", "--no-long", "--long=20 -B 1M", "--no-bend"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(ornik(std::string("-0 -f -k ") + options + " a").status, 0);
    const std::uint8_t flags = get("a.ornik").at(5);
    std::uint8_t named = 0;
    for (const Feature& f : features) {
      if ((flags & f.flag) == 0) continue;
      named |= f.flag;
      EXPECT_NE(line("frames").find(f.name), std::string::npos) << r.out;
    }
    EXPECT_EQ(flags & ~named, 0) << "a frame feature this test does not know";
  }
  EXPECT_TRUE(line("frames").starts_with("blocks")) << r.out;
  for (const CodecInfo& codec : codecs()) {
    SCOPED_TRACE(codec.name);
    EXPECT_NE(line("codecs").find(codec.name), std::string::npos) << r.out;
    EXPECT_NE(line("plain streams (--plain)").find(codec.name), std::string::npos) << r.out;
  }
}

// What the command says of codecs comes from the library's table: the
// completion's list, the help, and the refusal of a name it does not know.
TEST_F(OrnikCommand, CodecsComeFromTheTable) {
  std::string lines;
  for (const CodecInfo& codec : codecs()) {
    lines += std::string(codec.name) + " " + codec.plainSuffix + "\n";
  }
  RunResult r = ornik("--codec-names");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines);
  const std::string help = ornik("--help").out;
  r = ornik("--codec=zip -c");
  for (const CodecInfo& codec : codecs()) {
    SCOPED_TRACE(codec.name);
    EXPECT_NE(help.find(std::string(" ") + codec.name), std::string::npos) << help;
    EXPECT_NE(r.err.find(codec.name), std::string::npos) << r.err;
  }
}

// Compress by name and restore by name: the input is kept unless --rm, and
// the output takes its permission bits and modification time.
TEST_F(OrnikCommand, NamesSuffixesAndMetadata) {
  struct Case {
    const char* compress;
    const char* restore;
    const char* packed;
    bool removes;
  };
  const Case cases[] = {
      {"-0", "-d", "f.ornik", false},
      {"-0 --codec=ornik4b -k", "--decompress --keep", "f.ornik", false},
      {"-0 --rm", "-d --rm", "f.ornik", true},
      {"-z0 -S .ok", "--uncompress -S.ok", "f.ok", false},
  };
  const fs::file_time_type then = fs::file_time_type::clock::now() - std::chrono::hours(50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compress);
    put("f", text);
    fs::permissions(file("f"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::last_write_time(file("f"), then);

    RunResult r = ornik(std::string(c.compress) + " f");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::set<std::string> packedOnly = {c.packed};
    const std::set<std::string> both = {"f", c.packed};
    EXPECT_EQ(names(), c.removes ? packedOnly : both);
    EXPECT_EQ(fs::status(file(c.packed)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(file(c.packed)), then);

    if (!c.removes) fs::remove(file("f"));
    r = ornik(std::string(c.restore) + " " + c.packed);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("f"), text);
    EXPECT_EQ(names(), c.removes ? std::set<std::string>({"f"}) : both);
    EXPECT_EQ(fs::last_write_time(file("f")), then);
    fs::remove(file("f"));
    fs::remove(file(c.packed));
  }
}

// Each refusal names its file, leaves every file as it was and makes no
// temporary file.
TEST_F(OrnikCommand, RefusalsNameTheFileAndTouchNothing) {
  const Bytes old = {'o', 'l', 'd'};
  put("in", text);
  put("in.ornik", old);
  ASSERT_EQ(test::run({ORNIK4_PATH, "0", file("in"), file("plain.ornik")}).status, 0);
  ASSERT_EQ(ornik("-0 -c in > good.ornik").status, 0);
  put("tail.ornik", [&] {
    Bytes b = get("good.ornik");
    b.push_back(0);
    return b;
  }());
  fs::create_directory(file("dir"));
  fs::create_symlink("in", file("link"));
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  const std::set<std::string> before = names();
  const auto snapshot = [&] {
    std::vector<Bytes> all;
    for (const std::string& n : before) {
      if (fs::is_regular_file(fs::symlink_status(file(n)))) all.push_back(get(n));
    }
    return all;
  };
  const std::vector<Bytes> contents = snapshot();

  struct Case {
    const char* args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"-0 in", 1, "ornik: in.ornik: already exists (-f overwrites it)\n"},
      {"-d good.ornik -o in.ornik", 1, "ornik: in.ornik: already exists (-f overwrites it)\n"},
      {"-0 -f -o in in", 1, "ornik: in: input and output are the same file\n"},
      {"-0 -c in >> in", 1, "ornik: in: input and output are the same file\n"},
      {"-0 dir", 1, "ornik: dir: Is a directory\n"},
      {"-0 fifo", 1, "ornik: fifo: is not a regular file (-c reads it)\n"},
      {"-0 link", 1, "ornik: link: is a symbolic link (-f follows it)\n"},
      {"-0 missing", 1, "ornik: missing: No such file or directory\n"},
      {"-0 -o nodir/x in", 1, "ornik: nodir/x: No such file or directory\n"},
      {"-0 -c in > /dev/full", 1, "ornik: (stdout): No space left on device\n"},
      {"-d in", 2, "ornik: in: has no .ornik suffix, skipped\n"},
      {"-0 good.ornik", 2, "ornik: good.ornik: already has the suffix .ornik, skipped\n"},
      {"-q -d in", 2, ""},
      {"-dc tail.ornik > /dev/null", 1, "ornik: tail.ornik: Trailing data after compressed data\n"},
      {"-t plain.ornik", 1,
       "ornik: plain.ornik: A plain stream, not a frame (restore it with --plain=ornik4, "
       "--plain=ornik4b or --plain=ornik5)\n"},
      {"-dc in.ornik > /dev/null", 1, "ornik: in.ornik: Not a ornik frame\n"},
      // The model's share: the default window gives way to the limit.
      {"-0 -M 1M -c in > /dev/null", 1,
       "ornik: in: Compressing needs more memory than allowed: needs 10 MiB, the limit is "
       "1 MiB\n"},
      {"-d -M 1M -c good.ornik > /dev/null", 1,
       "ornik: good.ornik: Compressed data needs more memory than allowed: needs 11 MiB, the "
       "limit is 1 MiB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = ornik(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(names(), before);
    EXPECT_EQ(snapshot(), contents);
  }
}

// Compressed data never goes to or comes from a terminal unless forced.
TEST_F(OrnikCommand, TerminalsAreRefused) {
  put("in", text);
  ASSERT_EQ(ornik("-0 in").status, 0);
  const test::PseudoTerminal terminal;
  const std::string& tty = terminal.name;
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"-0 < in > \"$3\"",
       "ornik: (stdout): compressed data is not written to a terminal "
       "(-f writes it)\n"},
      {"-0 -c in > \"$3\"",
       "ornik: (stdout): compressed data is not written to a terminal "
       "(-f writes it)\n"},
      {"-d < \"$3\"",
       "ornik: (stdin): compressed data is not read from a terminal (-f reads it)\n"},
      {"-l < \"$3\"",
       "ornik: (stdin): compressed data is not read from a terminal (-f reads it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = test::run({"/bin/sh", "-c", "cd \"$1\" && \"$2\" " + std::string(c.args),
                                   "sh", dir.path().string(), ORNIK_PATH, tty});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
  }
}

// A damaged file fails -t and -d with the library's reason; an existing
// output survives a failed -f run, and nothing temporary stays behind.
TEST_F(OrnikCommand, DamagedFilesFailAndKeepTheOldOutput) {
  put("in", text);
  ASSERT_EQ(ornik("-0 -c in > good").status, 0);
  const Bytes good = get("good");
  const auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b.at(at) ^= 0x10;
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  const Case cases[] = {
      {"body", flipped(good.size() / 2), nullptr},  // whichever check sees it first
      {"block check", flipped(good.size() - 4 - 8 - 40 - 1), "Compressed data fails its check"},
      {"frame header", flipped(10), "Damaged frame header"},
      {"footer", flipped(good.size() - 10), "Damaged frame header"},
      {"cut in half", Bytes(good.begin(), good.begin() + good.size() / 2),
       "Compressed data is truncated"},
      {"last byte cut", Bytes(good.begin(), good.end() - 1), "Compressed data is truncated"},
      {"one byte more",
       [&] {
         Bytes b = good;
         b.push_back(0x7A);
         return b;
       }(),
       "Trailing data after compressed data"},
  };
  const Bytes old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("bad.ornik", c.file);
    put("bad", old);
    for (const char* mode : {"-t", "-d -f --rm"}) {
      const RunResult r = ornik(std::string(mode) + " bad.ornik");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("ornik: bad.ornik: ")) << r.err;
      if (c.reason != nullptr) {
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      }
      EXPECT_EQ(get("bad"), old);
      EXPECT_EQ(names(), (std::set<std::string>{"in", "good", "bad", "bad.ornik"}));
    }
  }
  const RunResult r = ornik("-t -v good");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("every check passed"), std::string::npos) << r.err;
}

// A symbolic link at an output name the command makes (FILE.ornik, or FILE
// restored, also under -r) is an existing output: refused without -f,
// replaced by the new file with it, and never written through to the file it
// names, wherever that is.
TEST_F(OrnikCommand, LinkAtAMadeUpOutputNameIsReplacedNeverFollowed) {
  const Bytes original = {'O', 'R', 'I', 'G', 'I', 'N', 'A', 'L', '\n'};
  fs::create_directories(file("t"));
  fs::create_directories(file("outside"));
  put("chosen", text);
  ASSERT_EQ(ornik("-0 -c chosen > t/chosen.ornik").status, 0);
  const Bytes packed = get("t/chosen.ornik");
  struct Case {
    const char* args;
    const char* input;  // put there before the run
    const char* link;   // the output name the link is planted at
    bool dangling;
  };
  const Case cases[] = {
      {"-0 t/chosen", "t/chosen", "t/chosen.ornik", false},
      {"-d t/chosen.ornik", "t/chosen.ornik", "t/chosen", false},
      {"-0 -r t", "t/chosen", "t/chosen.ornik", false},
      {"-d -r t", "t/chosen.ornik", "t/chosen", false},
      {"-d -r t", "t/chosen.ornik", "t/chosen", true},
  };
  for (const Case& c : cases) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.args) + (force ? " -f" : "") + (c.dangling ? ", dangling" : ""));
      fs::remove_all(file("t"));
      fs::remove_all(file("outside"));
      fs::create_directories(file("t"));
      fs::create_directories(file("outside"));
      const bool compressing = std::string(c.input) == "t/chosen";
      put(c.input, compressing ? text : packed);
      if (!c.dangling) put("outside/victim", original);
      fs::create_symlink(file("outside/victim"), file(c.link));

      const RunResult r = ornik(std::string(c.args) + (force ? " -f" : ""));
      if (c.dangling) {
        EXPECT_FALSE(fs::exists(file("outside/victim")));
      } else {
        EXPECT_EQ(get("outside/victim"), original);
      }
      if (!force) {
        EXPECT_EQ(r.status, 1);
        // -r notes the link it does not take as an input first.
        EXPECT_TRUE(r.err.ends_with("ornik: " + std::string(c.link) +
                                    ": already exists (-f overwrites it)\n"))
            << r.err;
        EXPECT_TRUE(fs::is_symlink(file(c.link)));
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file(c.link))));
        EXPECT_EQ(get(c.link), compressing ? packed : text);
      }
      EXPECT_EQ(fs::directory_iterator(file("outside")) == fs::directory_iterator(), c.dangling);
    }
  }
}

// An output named with -o that is a symbolic link is the user's own choice:
// with -f the file it names is replaced, also when nothing is there yet, and
// the link stays.
TEST_F(OrnikCommand, ForcedNamedOutputThroughASymlink) {
  put("in", text);
  for (bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    fs::remove(file("target"));
    fs::remove(file("out.ornik"));
    if (!dangling) put("target", {'o', 'l', 'd'});
    fs::create_symlink("target", file("out.ornik"));
    RunResult r = ornik("-0 -f -o out.ornik in");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(file("out.ornik")));
    EXPECT_EQ(names(), (std::set<std::string>{"in", "out.ornik", "target"}));
    r = ornik("-dc target > restored");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("restored"), text);
    fs::remove(file("restored"));
  }
}

// --rm removes only what the output holds: bytes appended to the input while
// the output was reaching the disk keep it, and the run says so.
TEST_F(OrnikCommand, RemoveKeepsAnInputAppendedToWhileTheOutputIsSynced) {
  const std::string appended = "appended while the output was synced\n";
  put("in", text);
  ASSERT_EQ(ornik("-0 -c in > in.ornik.keep").status, 0);
  const Bytes packed = get("in.ornik.keep");
  struct Case {
    const char* args;
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"-0 --rm in", "in", "in.ornik"},
      {"-d --rm in.ornik", "in.ornik", "in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(file("in"));
    put(c.input, std::string(c.input) == "in" ? text : packed);
    const RunResult r =
        test::run({"/bin/sh", "-c", "cd \"$1\" && ORNIK_SEAM=append \"$2\" " + std::string(c.args),
                   "sh", dir.path().string(), ORNIK_SEAMS_PATH});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ornik: " + std::string(c.input) + ": changed during the run, not removed\n");
    ASSERT_TRUE(fs::exists(file(c.input)));
    Bytes expected = std::string(c.input) == "in" ? text : packed;
    expected.insert(expected.end(), appended.begin(), appended.end());
    EXPECT_EQ(get(c.input), expected);
    fs::remove(file(c.output));
  }
}

// --rm refuses a file that has other hard links: removing one name would
// keep its content under the others. -f removes that name all the same.
TEST_F(OrnikCommand, RemoveRefusesAFileWithOtherLinks) {
  put("in", text);
  fs::create_hard_link(file("in"), file("other"));
  RunResult r = ornik("-0 --rm in");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ornik: in: has 1 other hard link, not removed with --rm (-f removes it)\n");
  EXPECT_EQ(names(), (std::set<std::string>{"in", "other"}));
  fs::create_hard_link(file("in"), file("third"));
  r = ornik("-0 --rm in");
  EXPECT_EQ(r.err, "ornik: in: has 2 other hard links, not removed with --rm (-f removes it)\n");
  r = ornik("-0 in");
  EXPECT_EQ(r.status, 0) << r.err;
  r = ornik("-0 --rm -f in");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names(), (std::set<std::string>{"in.ornik", "other", "third"}));
  EXPECT_EQ(get("other"), text);
}

// Over the file size limit the write fails with its reason, and the old
// output stays.
TEST_F(OrnikCommand, FileSizeLimitKeepsTheOldOutput) {
  put("in", text);
  put("in.ornik", {'o', 'l', 'd'});
  const RunResult r = sh("ulimit -f 2; \"$2\" -0 -f in");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ornik: in.ornik: File too large\n");
  EXPECT_EQ(get("in.ornik"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(names(), (std::set<std::string>{"in", "in.ornik"}));
}

// The listing: sizes, codec, option and the content's XXH64 per frame as
// xxhsum prints it; two frames of one file are one content.
TEST_F(OrnikCommand, ListShowsFramesBlocksAndChecks) {
  const Bytes big = test::textBytes((std::size_t{3} << 19) + 5, 3);  // two blocks of 1 MiB
  put("a", text);
  put("b", big);
  ASSERT_EQ(ornik("-0 --codec=ornik4b -c a > two.ornik && \"$2\" -0 -B1M -c b >> two.ornik").status,
            0);
  ASSERT_EQ(ornik("-0 a").status, 0);
  const std::uint64_t twoSize = fs::file_size(file("two.ornik"));
  const std::uint64_t aSize = fs::file_size(file("a.ornik"));

  RunResult r = ornik("-l --robot -vv two.ornik a.ornik");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = tabRows(r.out);
  const std::vector<std::vector<std::string>> expected = {
      {"file", "two.ornik", "2", "3", std::to_string(twoSize),
       std::to_string(text.size() + big.size())},
      {"frame", "two.ornik", "0", "0"},
      {"block", "two.ornik", "0", "0", "20"},
      {"frame", "two.ornik", "1"},
      {"block", "two.ornik", "1", "0"},
      {"block", "two.ornik", "1", "1"},
      {"file", "a.ornik", "1", "1", std::to_string(aSize), std::to_string(text.size())},
      {"frame", "a.ornik", "0", "0", std::to_string(aSize), std::to_string(text.size()), "1",
       "67108864", "ornik4", "0", xxh64Of(text)},
      {"block", "a.ornik", "0", "0", "20"},
      {"totals", "2", "3", "4", std::to_string(twoSize + aSize),
       std::to_string(2 * text.size() + big.size())},
  };
  ASSERT_EQ(rows.size(), expected.size()) << r.out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(r.out);
    ASSERT_GE(rows[i].size(), expected[i].size());
    EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), rows[i].begin())) << i;
  }
  EXPECT_EQ(rows[0].size(), 10u);
  EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 7, rows[0].end()),
            (std::vector<std::string>{"ornik4b,ornik4", "0", "XXH64"}));
  EXPECT_EQ(rows[1][8], "ornik4b");
  EXPECT_EQ(rows[1][10], xxh64Of(text));
  EXPECT_EQ(rows[3][5], std::to_string(big.size()));
  EXPECT_EQ(rows[3][6], "2");
  EXPECT_EQ(rows[3][7], "1048576");
  EXPECT_EQ(rows[3][10], xxh64Of(big));
  // The second block holds the rest, from 1 MiB on.
  EXPECT_EQ(rows[5][6], std::to_string(big.size() - (1 << 20)));
  EXPECT_EQ(rows[5][7], "1048576");

  // For people: a header, a line per file, a total; -v adds the checks.
  r = ornik("-l two.ornik a.ornik");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream stream(r.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("Frames")) << r.out;
  EXPECT_TRUE(lines[1].ends_with("  XXH64  two.ornik")) << r.out;
  EXPECT_TRUE(lines[3].ends_with("2 files")) << r.out;
  r = ornik("-lv two.ornik");
  EXPECT_NE(r.out.find("XXH64 " + xxh64Of(big)), std::string::npos) << r.out;

  // The same from a pipe, read forward; and the content restores whole.
  r = ornik("-l --robot < two.ornik");
  EXPECT_EQ(tabRows(r.out).at(0).at(4), std::to_string(twoSize)) << r.out << r.err;
  r = ornik("-dc two.ornik > restored");
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes both = text;
  both.insert(both.end(), big.begin(), big.end());
  EXPECT_EQ(get("restored"), both);
}

// -v names the features the frame's header flags, for people and, as the
// frame line's last field, for programs; the other columns stay where they were.
TEST_F(OrnikCommand, ListNamesTheFrameFeatures) {
  struct Case {
    const char* options;
    std::string person;
    std::string program;
    unsigned stages;  // named after the rest, in the table's order
  };
  const Case cases[] = {
      {"", "long-range references, bent references, coded sections", "long,bend,coded", allStages},
      {"--no-bend --no-x86", "long-range references, coded sections", "long,coded",
       allStages & ~stageX86},
      {"--no-long", "", "", allStages},
      {"--no-long --no-stages", "", "", 0},
  };
  put("a", text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(ornik(std::string("-0 -f -k ") + c.options + " a").status, 0);
    RunResult r = ornik("-lv a.ornik");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string person = c.person, program = c.program;
    for (const StageName& stage : stageNames) {
      if ((c.stages & stage.stage) == 0) continue;
      person += (person.empty() ? "" : ", ") + std::string(stage.name) + " stage";
      program += (program.empty() ? "" : ",") + std::string(stage.name);
    }
    EXPECT_NE(r.out.find("\n    features: " + (person.empty() ? "none" : person) + "\n"),
              std::string::npos)
        << r.out;
    r = ornik("-l --robot -v a.ornik");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = tabRows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    ASSERT_EQ(rows[1].size(), 13u) << r.out;
    EXPECT_EQ(rows[1][10], xxh64Of(text));
    EXPECT_EQ(rows[1][12], program.empty() ? "-" : program);
  }
}

// Standard streams: no FILE or "-", -c, -o, and a compressed stream that does
// not depend on how it was read, the threads, or the environment.
TEST_F(OrnikCommand, PipesAndOptionsGiveTheSameBytes) {
  put("in", text);
  ASSERT_EQ(ornik("-0 -c in > ref").status, 0);
  const Bytes reference = get("ref");
  const char* const ways[] = {
      "-0 < in > out",
      "-0 - < in > out",
      "cat in | \"$2\" -0T1 | cat > out",
      "-0cT2 in > out",
      "-0 -T 2 -o out in",
      "--threads=1 -0 --memory=50% --stdout in > out",
      "-B 64M -0 -- in && mv in.ornik out",
      "-9 -1 -0 --block-size=64M -c in > out",
      "ORNIK_THREADS=2 ORNIK_MEMLIMIT=1G \"$2\" -0 -c in > out",
  };
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    const std::string script = way[0] == '-' ? "\"$2\" " + std::string(way) : std::string(way);
    const RunResult r = sh(script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out"), reference);
    fs::remove(file("out"));
  }
  // Restoring through pipes.
  for (const char* way : {"-d < ref > out", "-dc ref > out", "cat ref | \"$2\" -d - > out",
                          "-d -o out ref", "-d -o out < ref"}) {
    SCOPED_TRACE(way);
    const std::string script = way[0] == '-' ? "\"$2\" " + std::string(way) : std::string(way);
    const RunResult r = sh(script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out"), text);
    fs::remove(file("out"));
  }
  // A bad variable is ignored with a warning that fails nothing (tar -I
  // would stop); the command line wins over it.
  RunResult r = sh("ORNIK_THREADS=many \"$2\" -0 -c in > out");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "ornik: ORNIK_THREADS: invalid value 'many', ignored\n");
  EXPECT_EQ(get("out"), reference);
  r = sh("ORNIK_MEMLIMIT=1 ORNIK_THREADS=many \"$2\" -0 -T1 -M 0 -c in > out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("out"), reference);
}

// A memory limit that the command line did not set is refused with the way
// to raise it; one given with -M is the user's own.
TEST_F(OrnikCommand, MemoryRefusalTellsHowToRaiseTheLimit) {
  put("in", text);
  ASSERT_EQ(ornik("-0 in").status, 0);
  const std::string refusal =
      "ornik: in: Compressing needs more memory than allowed: needs 10 MiB, the limit is "
      "1 MiB";
  const std::string restoring =
      "ornik: in.ornik: Compressed data needs more memory than allowed: needs 11 MiB, the limit "
      "is 1 MiB";
  struct Case {
    const char* script;
    std::string message;
  };
  const Case cases[] = {
      {"ORNIK_MEMLIMIT=1M \"$2\" -0 -c in", refusal + " (-M raises it)\n"},
      {"ORNIK_MEMLIMIT=1M \"$2\" -t in.ornik", restoring + " (-M raises it)\n"},
      {"\"$2\" -M 1M -t in.ornik", restoring + "\n"},
      {"ORNIK_MEMLIMIT=1M \"$2\" -M 20M -t in.ornik", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const RunResult r = sh(std::string(c.script) + " > /dev/null");
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.message);
  }
}

// A refusal to compress for memory names what fits the same limit, from the
// memory plan: a smaller window for one asked for, else the highest lower
// option; nothing when nothing fits. Each named run then fits.
TEST_F(OrnikCommand, MemoryRefusalNamesWhatFits) {
  put("big", test::textBytes(std::size_t{3} << 19, 5));  // 1.5 MiB: a window costs more
  const std::string needs = "Compressing needs more memory than allowed: needs ";
  struct Case {
    const char* args;
    std::string message;
    const char* fitting;  // the run the message names, which must succeed
  };
  // Content past 1 MiB keeps option 5 (smaller content would be fitted down).
  const Case cases[] = {
      {"-5 -M 20M big", "big: " + needs + "107 MiB, the limit is 20 MiB (-1 fits the limit)",
       "-1 -M 20M big"},
      {"-0 --long=32 -M 18M big",
       "big: " + needs + "20 MiB, the limit is 18 MiB (--long=21 fits the limit)",
       "-0 --long=21 -M 18M big"},
      {"-0 --long=32 -M 15M big",
       "big: " + needs + "20 MiB, the limit is 15 MiB (--no-long fits the limit)",
       "-0 --no-long -M 15M big"},
      {"-0 --long=32 -M 13M big", "big: " + needs + "20 MiB, the limit is 13 MiB", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = ornik(std::string(c.args) + " -c > /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ornik: " + c.message + "\n");
    if (c.fitting != nullptr) {
      r = ornik(std::string(c.fitting) + " -c > /dev/null");
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  const RunResult r = sh("ORNIK_MEMLIMIT=20M \"$2\" -5 -c big > /dev/null");
  EXPECT_EQ(r.err, "ornik: big: " + needs +
                       "107 MiB, the limit is 20 MiB (-M raises it; -1 fits the limit)\n");
}

// A share given to -M is of the memory this process may have, which an
// address-space limit lowers below the machine's RAM.
TEST_F(OrnikCommand, MemoryShareFollowsTheProcessLimit) {
#ifdef ORNIK_SANITIZED
  GTEST_SKIP() << "sanitizers need a large address space";
#endif
  // Past 1 MiB, content keeps option 5 (smaller content would get an option
  // that fits under the share); the plan refuses before anything is coded.
  put("in", test::textBytes(std::size_t{2} << 20, 3));
  const std::uint64_t limit = std::uint64_t{1} << 30;
  const std::uint64_t share = std::min(usableMemory(), limit) / 100 * 2;
  for (const char* args : {"-M 2%", "--memory=2%"}) {
    SCOPED_TRACE(args);
    const RunResult r = test::runWithMemoryLimit(
        static_cast<long>(limit >> 10),
        {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" -5 " + std::string(args) + " -c in", "sh",
         dir.path().string(), ORNIK_PATH});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(", the limit is " + std::to_string(share >> 20) + " MiB"),
              std::string::npos)
        << r.err;
  }
}

// A file that shrinks, grows or is rewritten while it is compressed is
// refused, and its partial output goes.
TEST_F(OrnikCommand, InputChangedDuringTheRunIsRefused) {
  const Bytes big = test::textBytes(std::size_t{3} << 20, 11);
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
  };
  const Case cases[] = {
      {"cut", [](const std::string& path) { fs::resize_file(path, 5000); }},
      {"grown",
       [](const std::string& path) {
         std::FILE* f = std::fopen(path.c_str(), "ab");
         std::fputs("more", f);
         std::fclose(f);
       }},
      {"rewritten in place",
       [](const std::string& path) {
         fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("in", big);
    std::FILE* err = std::tmpfile();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::fileno(err), 2);
      ::execl(ORNIK_PATH, ORNIK_PATH, "-0", "-B1M", "-T1", file("in").c_str(), nullptr);
      ::_exit(127);
    }
    // The input has been measured once the temporary output shows; the
    // change lands while the run is held.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (names().size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGSTOP);
    ASSERT_EQ(names().size(), 2u);
    c.change(file("in"));
    ::kill(pid, SIGCONT);
    EXPECT_EQ(waitFor(pid), 1);
    EXPECT_EQ(test::detail::readAll(err),
              "ornik: " + file("in") + ": Input file changed while it was read\n");
    EXPECT_EQ(names(), std::set<std::string>{"in"});
  }
}

// Long-range references: on with the default window unless --no-long; the
// window by log2 or by size, the last option winning. Each run writes the
// library's frame for the window it names, and restores.
TEST_F(OrnikCommand, LongRangeWindowReachesTheFrame) {
  put("in", text);
  struct Case {
    const char* args;
    int windowLog;
    bool bends = true;
  };
  const Case cases[] = {
      {"", defaultWindowLog},
      {"--long", defaultWindowLog},
      {"--long=20", 20},
      {"--long=27", 27},
      {"--long=128M", 27},
      {"--long=1MiB", 20},
      {"--long=4G", 32},
      {"--no-long", 0},
      {"--long --no-long", 0},
      {"--no-long --long=21", 21},
      {"--no-bend", defaultWindowLog, false},
      {"--no-bend --long=21", 21, false},
      {"--no-bend --bend", defaultWindowLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FrameOptions options;
    options.memoryOption = 0;
    options.windowLog = c.windowLog;
    options.bentReferences = c.bends;
    options.codedSections = true;
    options.stages = allStages;
    RunResult r = ornik("-0 " + std::string(c.args) + " -c in > out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out"), compressFrame(text, options));
    r = ornik("-dc out > back");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("back"), text);
  }
  // The message names the value and the forms it may take.
  const RunResult r = ornik("--long=3M in");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("ornik: invalid window '3M' (20 to 32, or a power of two from 1M "
                        "to 4G)\n"))
      << r.err;
}

// Under a memory limit the user set, the default window shrinks to the
// largest that fits, or goes; a window asked for stays and is refused. Here
// 1.25 MiB in 1 MiB blocks at -0 needs 13 MiB without references, 15 MiB
// with a 1 MiB window and 16 MiB with a 2 MiB one.
TEST_F(OrnikCommand, DefaultWindowGivesWayToTheMemoryLimit) {
  // Repeats, so that with a window the model codes a fifth of it.
  const Bytes part = test::randomBytes(1 << 18, 7);
  Bytes content;
  for (int i = 0; i < 5; ++i) content.insert(content.end(), part.begin(), part.end());
  put("in", content);
  struct Case {
    const char* args;
    int windowLog;  // -1: refused
    unsigned stages;
  };
  // The deflate stage gives way first, then the window.
  const unsigned noDeflate = allStages & ~stageDeflate;
  const Case cases[] = {{"-M 32M", defaultWindowLog, allStages},
                        {"-M 20M", defaultWindowLog, noDeflate},
                        {"-M 15M", 20, noDeflate},
                        {"-M 14M", 0, noDeflate},
                        {"--long -M 14M", -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = ornik("-0 -B 1M " + std::string(c.args) + " -c in > out");
    if (c.windowLog < 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.find("Compressing needs more memory than allowed") != std::string::npos)
          << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    FrameOptions options;
    options.memoryOption = 0;
    options.blockSize = 1 << 20;
    options.windowLog = c.windowLog;
    options.bentReferences = true;
    options.codedSections = true;
    options.stages = c.stages;
    EXPECT_EQ(get("out"), compressFrame(content, options));
  }
}

// The stages are on unless turned off, all or one by one; the frame is the
// library's for the same set.
TEST_F(OrnikCommand, StagesReachTheFrame) {
  put("in", text);
  struct Case {
    const char* args;
    unsigned stages;
  };
  const Case cases[] = {{"", allStages},
                        {"--no-x86", allStages & ~stageX86},
                        {"--no-deflate", allStages & ~stageDeflate},
                        {"--no-stages", 0},
                        {"--no-stages --no-x86", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FrameOptions options;
    options.memoryOption = 0;
    options.windowLog = defaultWindowLog;
    options.bentReferences = true;
    options.codedSections = true;
    options.stages = c.stages;
    const RunResult r = ornik("-0 " + std::string(c.args) + " -c in > out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("out"), compressFrame(text, options));
  }
  const RunResult r = ornik("--no-x86=1 in");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ornik: option '--no-x86' takes no value\n")) << r.err;
}

// -lv shows what the frame records of its window, for people and, as the
// last field of a frame row, for programs (0: none).
TEST_F(OrnikCommand, ListShowsTheWindow) {
  put("in", text);
  struct Case {
    const char* args;
    int windowLog;
    const char* shown;
  };
  const Case cases[] = {
      {"", 29, ", window 512 MiB"},
      {"--long=20", 20, ", window 1 MiB"},
      {"--long=4G", 32, ", window 4 GiB"},
      {"--no-long", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(ornik("-0 " + std::string(c.args) + " -c in > in.ornik").status, 0);
    // All or nothing: a library without the stage records no window.
    const int recorded = listFrames(get("in.ornik")).at(0).windowLog;
    ASSERT_TRUE(recorded == 0 || recorded == c.windowLog) << recorded;
    RunResult r = ornik("-lv --robot in.ornik");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = tabRows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    ASSERT_GE(rows[1].size(), 12u) << r.out;
    EXPECT_EQ(rows[1][11], std::to_string(recorded));
    r = ornik("-lv in.ornik");
    const std::string shown = recorded == 0 ? "" : c.shown;
    EXPECT_NE(r.out.find(xxh64Of(text) + shown + "\n"), std::string::npos) << r.out;
  }
}

// A default run asks for the default window; what reaches the frame shows
// once the library records it.
TEST_F(OrnikCommand, DefaultRunRecordsTheDefaultWindow) {
  FrameOptions probe;
  probe.memoryOption = 0;
  probe.windowLog = minWindowLog;
  if (listFrames(compressFrame(text, probe)).at(0).windowLog == 0) {
    GTEST_SKIP() << "the library does not record a window yet";
  }
  put("in", text);
  ASSERT_EQ(ornik("-0 in").status, 0);
  EXPECT_EQ(listFrames(get("in.ornik")).at(0).windowLog, defaultWindowLog);
  ASSERT_EQ(ornik("-0 --no-long -f in").status, 0);
  EXPECT_EQ(listFrames(get("in.ornik")).at(0).windowLog, 0);
  const RunResult r = ornik("-lv in.ornik");
  EXPECT_EQ(r.out.find(", window "), std::string::npos) << r.out;
}

// Threads change nothing in the bytes, and -v tells the plan and the result.
TEST_F(OrnikCommand, ThreadsAndVerboseLines) {
  put("in", test::textBytes((std::size_t{3} << 19), 5));  // 1.5 MiB: two blocks of 1 MiB
  RunResult r = ornik("-0 -B1M -T1 -c in > one");
  ASSERT_EQ(r.status, 0) << r.err;
  r = ornik("-0 -B1M -T2 -v -c in > two");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("one"), get("two"));
  EXPECT_NE(r.err.find("ornik: in: 2 threads of "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ornik: in: 1572864 -> " + std::to_string(get("one").size()) + " bytes ("),
            std::string::npos)
      << r.err;
  r = ornik("-t -T2 one");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Several files: a failure does not stop the others, and the status tells
// the worst; with -c their frames follow each other in one stream.
TEST_F(OrnikCommand, SeveralFilesGoOnAfterAFailure) {
  const Bytes other = test::textBytes(3000, 9);
  put("a", text);
  put("c", other);
  RunResult r = ornik("-0 a missing c");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ornik: missing: No such file or directory\n"
            "ornik: 1 of 3 files failed\n");
  EXPECT_EQ(names(), (std::set<std::string>{"a", "a.ornik", "c", "c.ornik"}));

  fs::remove(file("a"));
  fs::remove(file("c"));
  r = ornik("-d --rm a.ornik a c.ornik");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ornik: a: has no .ornik suffix, skipped\n");
  EXPECT_EQ(names(), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(get("a"), text);
  EXPECT_EQ(get("c"), other);

  r = ornik("-0 -c a c > ac.ornik && \"$2\" -dc ac.ornik > ac");
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes both = text;
  both.insert(both.end(), other.begin(), other.end());
  EXPECT_EQ(get("ac"), both);
}

// A plain stream restores and tests with --plain, under the plain program's
// suffix.
TEST_F(OrnikCommand, PlainStreamsWithPlain) {
  put("f", text);
  ASSERT_EQ(test::run({ORNIK4B_PATH, "0", file("f"), file("f.ok4b")}).status, 0);
  fs::remove(file("f"));
  RunResult r = ornik("-t --plain=ornik4b f.ok4b");
  EXPECT_EQ(r.status, 0) << r.err;
  r = ornik("-d --plain=ornik4b f.ok4b");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("f"), text);
  EXPECT_EQ(names(), (std::set<std::string>{"f", "f.ok4b"}));
}

// -r compresses and restores each regular file of a tree beside itself;
// links and special files are skipped with a note, a rerun refuses the
// existing outputs, and a damaged file fails alone.
TEST_F(OrnikCommand, RecursiveTrees) {
  fs::create_directories(file("tree/sub/deeper"));
  const Bytes other = test::textBytes(3000, 9);
  put("tree/a", text);
  put("tree/sub/b", other);
  put("tree/sub/empty", {});
  put("tree/sub/deeper/c", text);
  fs::create_symlink("../a", file("tree/sub/link"));
  fs::create_directory_symlink("sub", file("tree/dirlink"));
  ASSERT_EQ(::mkfifo(file("tree/fifo").c_str(), 0600), 0);
  const std::string notes =
      "ornik: tree/dirlink: is a symbolic link, skipped\n"
      "ornik: tree/fifo: is not a regular file, skipped\n"
      "ornik: tree/sub/link: is a symbolic link, skipped\n";
  const std::vector<std::string> regular = {"tree/a", "tree/sub/b", "tree/sub/deeper/c",
                                            "tree/sub/empty"};

  RunResult r = ornik("-0 -r tree");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, notes);
  for (const std::string& name : regular) EXPECT_TRUE(fs::exists(file(name + ".ornik"))) << name;
  for (const char* name : {"tree/sub/link.ornik", "tree/fifo.ornik", "tree/dirlink.ornik"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(file(name)))) << name;
  }
  r = ornik("-q -t -r tree");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // A rerun finds every output there; the compressed files are not taken
  // for inputs.
  const Bytes packed = get("tree/a.ornik");
  r = ornik("-0 -r tree");
  EXPECT_EQ(r.status, 1);
  std::string refusals = notes;
  for (const std::string& name : regular) {
    refusals += "ornik: " + name + ".ornik: already exists (-f overwrites it)\n";
  }
  EXPECT_EQ(r.err, refusals + "ornik: 4 of 4 files failed\n");
  EXPECT_EQ(get("tree/a.ornik"), packed);

  // Restoring takes only the compressed files; the damaged one fails alone.
  for (const std::string& name : regular) fs::remove(file(name));
  Bytes damaged = get("tree/sub/b.ornik");
  damaged.at(damaged.size() / 2) ^= 0x10;
  put("tree/sub/b.ornik", damaged);
  r = ornik("-d -r --rm tree");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(notes + "ornik: tree/sub/b.ornik: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("ornik: 1 of 4 files failed\n")) << r.err;
  EXPECT_EQ(get("tree/a"), text);
  EXPECT_EQ(get("tree/sub/deeper/c"), text);
  EXPECT_EQ(get("tree/sub/empty"), Bytes{});
  EXPECT_FALSE(fs::exists(file("tree/sub/b")));
  EXPECT_TRUE(fs::exists(file("tree/sub/b.ornik")));
  EXPECT_FALSE(fs::exists(file("tree/a.ornik")));

  // Files named beside a tree go as without -r; -o names one output only.
  r = ornik("-0 -r -c tree/a > a.ornik");
  EXPECT_EQ(r.status, 0) << r.err;
  r = ornik("-0 -r -o x tree");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ornik: -o cannot be used with -r\nTry 'ornik --help' for more information.\n");
}

// -r leaves alone the hidden temporary outputs of other runs, beside the
// files they are made from: taken as inputs they would be coded half-written,
// or removed under that run by --rm. A hidden name beside nothing it could be
// made from is an ordinary file.
TEST_F(OrnikCommand, RecursiveSkipsTheTemporariesOfRuns) {
  fs::create_directories(file("tree"));
  put("tree/a", text);
  put("tree/.a.ornik.Xy12Ab", {'h', 'a', 'l', 'f'});  // a run compressing a
  put("tree/b.ornik", {});
  put("tree/.b.q9Rt5Z", {'h', 'a', 'l', 'f'});  // a run restoring b.ornik
  put("tree/.profile.backup", text);
  const RunResult r = ornik("-0 -r --rm tree");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "ornik: tree/.a.ornik.Xy12Ab: is the temporary output of a run, skipped\n"
            "ornik: tree/.b.q9Rt5Z: is the temporary output of a run, skipped\n");
  EXPECT_EQ(get("tree/.a.ornik.Xy12Ab"), (Bytes{'h', 'a', 'l', 'f'}));
  EXPECT_EQ(get("tree/.b.q9Rt5Z"), (Bytes{'h', 'a', 'l', 'f'}));
  EXPECT_TRUE(fs::exists(file("tree/a.ornik")));
  EXPECT_TRUE(fs::exists(file("tree/.profile.backup.ornik")));
  EXPECT_FALSE(fs::exists(file("tree/.a.ornik.Xy12Ab.ornik")));
}

// A directory of the tree that a link to somewhere else takes the place of
// after the walk: its files are skipped, and nothing out there is read,
// written or removed.
TEST_F(OrnikCommand, RecursiveSkipsADirectorySwappedForALink) {
  fs::create_directories(file("tree/sub"));
  fs::create_directories(file("outside"));
  put("tree/sub/x", text);
  put("outside/x", text);
  const RunResult r =
      test::run({"/bin/sh", "-c", "cd \"$1\" && ORNIK_SEAM=swap \"$2\" -0 -r --rm tree", "sh",
                 dir.path().string(), ORNIK_SEAMS_PATH});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ornik: tree/sub/x: its directory changed during the run, skipped\n");
  EXPECT_EQ(get("outside/x"), text);
  EXPECT_FALSE(fs::exists(file("outside/x.ornik")));
  EXPECT_EQ(get("tree/away/x"), text);
}

// Called as unornik the command restores, as ornikcat it restores to
// standard output; options still apply.
TEST_F(OrnikCommand, NamesThatRestore) {
  put("f", text);
  ASSERT_EQ(ornik("-0 f").status, 0);
  fs::remove(file("f"));
  fs::create_symlink(ORNIK_PATH, file("unornik"));
  fs::create_symlink(ORNIK_PATH, file("ornikcat"));
  struct Case {
    const char* script;
    const char* restored;
  };
  const Case cases[] = {
      {"./unornik f.ornik", "f"},
      {"./unornik -c f.ornik > out", "out"},
      {"./ornikcat f.ornik > out", "out"},
      {"./ornikcat < f.ornik > out", "out"},
      {"\"$PWD/ornikcat\" -- f.ornik > out", "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const RunResult r = sh(c.script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get(c.restored), text);
    fs::remove(file(c.restored));
  }
  const RunResult r = sh("./ornikcat -t f.ornik");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(names(), (std::set<std::string>{"f.ornik", "unornik", "ornikcat"}));
}

// A run ended by a signal, while its temporary output exists, ends by that
// signal and leaves the old output as it was and nothing else.
TEST_F(OrnikCommand, SignalLeavesNoPartialOutput) {
  const Bytes old = {'o', 'l', 'd'};
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    put("out", old);
    const pid_t pid = spawn({ORNIK_PATH, "-0f", file("fifo"), "-o", file("out")});
    const int writer = ::open(file("fifo").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The output is open once its temporary file shows; the input never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (names().size() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(names().size(), 3u);
    ::kill(pid, signal);
    EXPECT_EQ(waitFor(pid), -signal);
    ::close(writer);
    EXPECT_EQ(names(), (std::set<std::string>{"fifo", "out"}));
    EXPECT_EQ(get("out"), old);
  }
}

TEST_F(OrnikCommand, TarFilterBothWays) {
  if (test::run({"/bin/sh", "-c", "command -v tar"}).status != 0) GTEST_SKIP() << "no tar";
  fs::create_directories(file("tree/sub"));
  put("tree/sub/a", text);
  put("tree/b", test::textBytes(500, 1));
  RunResult r =
      sh("tar -I \"$2 -0\" -cf x.tar.ornik tree && mv tree was && "
         "tar -I \"$2 -d\" -xf x.tar.ornik");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("tree/sub/a"), text);
  EXPECT_EQ(get("tree/b"), test::textBytes(500, 1));
  r = ornik("-t x.tar.ornik");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace ornik
