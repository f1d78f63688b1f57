// The command line in pipelines and under stress, run as real processes
// through the shell: the standard streams and terminals as INPUT and OUTPUT,
// inputs that are not regular files, how OUTPUT is replaced and what a failed,
// limited or interrupted run leaves behind, and the permissions and time
// OUTPUT takes from INPUT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace ornik {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunResult;
using test::spawn;
using test::waitFor;

using test::Program;

// Piped inputs up to this size stay in memory; larger ones go to a file.
constexpr std::size_t memorySpoolLimit = std::size_t{2} << 20;

Bytes noise(std::size_t n, std::uint32_t seed = 12345) {
  Bytes data(n);
  std::uint32_t x = seed;
  for (auto& b : data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return data;
}

Bytes text(std::size_t n) {
  static const std::string words = "the fox\x1F and the dog \n";
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(words[i % words.size()]);
  return data;
}

std::size_t countOf(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class Streams : public ::testing::TestWithParam<Program> {
 protected:
  // Runs a shell script with $P the program, $D the test's directory, $IN,
  // $OUT and $PACKED files in it.
  RunResult sh(const std::string& script) const {
    return test::run(
        {"/bin/sh", "-c", script, "sh", GetParam().path, dir.path().string(), in, out, packed});
  }
  static std::string prelude() { return R"(P=$1 D=$2 IN=$3 OUT=$4 PACKED=$5; )"; }
  RunResult script(const std::string& body) const { return sh(prelude() + body); }

  // The compressed form of `data` made the plain way, from a named file.
  Bytes reference(const Bytes& data, const char* option = "0") const {
    const std::string source = dir.file("reference-in");
    const std::string target = dir.file("reference-out");
    test::writeFile(source, data);
    const RunResult r = test::run({GetParam().path, option, source, target});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return test::readFile(target);
  }

  test::TempDir dir;
  const std::string in = dir.file("in");
  const std::string out = dir.file("out");
  const std::string packed = dir.file("packed");
};

// When OUTPUT is the standard output, the data goes there alone and every
// line the program prints goes to the standard error.
TEST_P(Streams, StandardOutputAsOutput) {
  const Bytes data = text(5000);
  const Bytes compressed = reference(data);
  test::writeFile(in, data);
  test::writeFile(packed, compressed);
  struct Case {
    const char* name;
    const char* script;
    const Bytes& expected;
  };
  const Case cases[] = {
      {"compress to -", R"("$P" 0 "$IN" - > "$OUT")", compressed},
      {"compress to /dev/stdout", R"("$P" 0 "$IN" /dev/stdout > "$OUT")", compressed},
      {"compress to the file standard output is", R"("$P" 0 "$IN" "$OUT" > "$OUT")", compressed},
      {"restore to -", R"("$P" d "$PACKED" - > "$OUT")", data},
      {"restore to /dev/stdout", R"("$P" d "$PACKED" /dev/stdout > "$OUT")", data},
      {"restore to the file standard output is", R"("$P" d "$PACKED" "$OUT" > "$OUT")", data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    const RunResult r = script(c.script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(countOf(r.err, " MB memory\n"), 1u) << r.err;
    EXPECT_EQ(test::readFile(out), c.expected);
  }
}

TEST_P(Streams, PipeBetweenTheTwoDirections) {
  const Bytes data = noise(3000);
  test::writeFile(in, data);
  struct Case {
    const char* pipeline;
    std::size_t linesOnStdout;  // the restoring run's, when its OUTPUT is a file
  };
  for (const Case& c : {Case{R"("$P" 0 "$IN" /dev/stdout | "$P" d /dev/stdin "$OUT")", 1},
                        Case{R"("$P" 0 "$IN" - | "$P" d - - > "$OUT")", 0}}) {
    SCOPED_TRACE(c.pipeline);
    fs::remove(out);
    const RunResult r = script(c.pipeline);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(countOf(r.out, " MB memory\n"), c.linesOnStdout) << r.out;
    EXPECT_EQ(countOf(r.err, " MB memory\n"), 2 - c.linesOnStdout) << r.err;
    EXPECT_EQ(test::readFile(out), data);
  }
}

// Whatever way the input arrives, the compressed bytes are those of the file.
TEST_P(Streams, InputsThatAreNotRegularFiles) {
  for (const Bytes& data : {text(5000), Bytes{}}) {
    SCOPED_TRACE(data.size());
    const Bytes compressed = reference(data);
    test::writeFile(in, data);
    const char* scripts[] = {
        R"("$P" 0 - "$OUT" < "$IN")",
        R"(cat "$IN" | "$P" 0 - "$OUT")",
        R"(cat "$IN" | "$P" 0 /dev/stdin "$OUT")",
        R"(rm -f "$D/fifo"; mkfifo "$D/fifo" && { cat "$IN" > "$D/fifo" & "$P" 0 "$D/fifo" "$OUT"; })",
    };
    for (const char* s : scripts) {
      SCOPED_TRACE(s);
      fs::remove(out);
      const RunResult r = script(s);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(r.out.starts_with(std::to_string(data.size()) + " -> " +
                                    std::to_string(compressed.size()) + " in "))
          << r.out;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(test::readFile(out), compressed);
    }
    test::writeFile(packed, compressed);
    fs::remove(out);
    const RunResult r = script(R"(cat "$PACKED" | "$P" d - "$OUT")");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(out), data);
  }
}

// Files whose size reads 0 although they have content are read like pipes.
TEST_P(Streams, FilesThatReadSizeZeroButHaveContent) {
  for (const char* source :
       {"/proc/version", "/proc/filesystems", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    if (!fs::exists(source)) continue;
    SCOPED_TRACE(source);
    const Bytes data = test::readFile(source);
    ASSERT_FALSE(data.empty());
    for (const std::string how : {R"("$P" 0 "$1" "$PACKED")", R"("$P" 0 - "$PACKED" < "$1")"}) {
      SCOPED_TRACE(how);
      fs::remove(packed);
      fs::remove(out);
      RunResult r = test::run({"/bin/sh", "-c", prelude() + "shift 5; " + how, "sh",
                               GetParam().path, dir.path().string(), in, out, packed, source});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(r.out.starts_with(std::to_string(data.size()) + " -> ")) << r.out;
      r = script(R"("$P" d "$PACKED" "$OUT")");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(test::readFile(out), data);
    }
  }
}

// Compressed data is neither written to nor read from a terminal; restored
// data may go to one.
TEST_P(Streams, TerminalsAreRefused) {
  const Bytes data = text(20);
  test::writeFile(in, data);
  test::writeFile(packed, reference(data));
  const test::PseudoTerminal terminal;
  const int master = terminal.master;
  const std::string& tty = terminal.name;
  struct Case {
    const char* script;
    int status;
    std::string message;
  };
  const std::string written = ": Compressed data is not written to a terminal\n";
  const std::string read = ": Compressed data is not read from a terminal\n";
  const Case cases[] = {
      {R"("$P" 0 "$IN" "$TTY")", 1, tty + written},
      {R"("$P" 0 "$IN" - > "$TTY")", 1, "standard output" + written},
      {R"("$P" 0 "$IN" /dev/stdout > "$TTY")", 1, "/dev/stdout" + written},
      {R"("$P" d "$TTY" "$OUT")", 1, tty + read},
      {R"("$P" d - "$OUT" < "$TTY")", 1, "standard input" + read},
      {R"("$P" d "$PACKED" "$TTY")", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // An end of input waits on the terminal, should the program read it.
    ASSERT_EQ(::write(master, "\x04", 1), 1);
    fs::remove(out);
    const RunResult r = script("TTY=" + tty + "; " + c.script);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.message);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(out));
  }
}

// A file named "-" is still reachable by another spelling.
TEST_P(Streams, FileNamedDash) {
  const Bytes data = text(700);
  test::writeFile(dir.file("-"), data);
  const RunResult r = script(R"(cd "$D" && "$P" 0 ./- packed && "$P" d packed ./-copy)");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::readFile(dir.file("-copy")), data);
}

TEST_P(Streams, TarPipeline) {
  fs::create_directories(dir.file("tree/sub"));
  test::writeFile(dir.file("tree/a.txt"), text(3000));
  test::writeFile(dir.file("tree/sub/b.bin"), noise(2000));
  test::writeFile(dir.file("tree/sub/empty"), {});
  const RunResult r =
      script(R"(cd "$D" && tar cf - tree | "$P" 0 - tree.ok4 && mkdir restored &&)"
             R"( "$P" d tree.ok4 - | (cd restored && tar xf -) && diff -r tree restored/tree)");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::readFile(dir.file("restored/tree/sub/b.bin")), noise(2000));
}

// An endless input stops at the format's limit, before OUTPUT is touched.
TEST_P(Streams, EndlessInputIsTooBig) {
  const Bytes previous = {'k', 'e', 'e', 'p'};
  for (const char* s : {R"("$P" 0 /dev/zero "$OUT")", R"("$P" 9 - "$OUT" < /dev/zero)"}) {
    SCOPED_TRACE(s);
    for (bool outputExists : {false, true}) {
      if (outputExists) test::writeFile(out, previous);
      // The limits on file size and processor time turn endless reading,
      // coding and writing into a quick failure.
      const RunResult r = script(std::string("ulimit -f 16384; ulimit -t 30; TMPDIR=$D ") + s);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "input file too big\n");
      EXPECT_EQ(r.err, "");
      if (outputExists) {
        EXPECT_EQ(test::readFile(out), previous);
        fs::remove(out);
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
    }
  }
}

// A new OUTPUT is no more readable than its INPUT; the umask still applies.
TEST_P(Streams, NewOutputTakesThePermissionsOfTheInput) {
  struct Case {
    const char* umask;
    fs::perms input;
    fs::perms expected;
  };
  using P = fs::perms;
  const Case cases[] = {
      {"022", P::owner_read | P::owner_write, P::owner_read | P::owner_write},
      {"022", P::owner_read | P::owner_write | P::group_read,
       P::owner_read | P::owner_write | P::group_read},
      {"077", P::owner_read | P::owner_write | P::group_read | P::others_read,
       P::owner_read | P::owner_write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    test::writeFile(in, text(300));
    fs::permissions(in, c.input);
    fs::remove(packed);
    fs::remove(out);
    const RunResult r = script(std::string("umask ") + c.umask +
                               R"(; "$P" 0 "$IN" "$PACKED" && "$P" d "$PACKED" "$OUT")");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fs::status(packed).permissions(), c.expected);
    EXPECT_EQ(fs::status(out).permissions(), c.expected);
  }
}

// OUTPUT, new or replaced, has INPUT's permission bits (less the umask) and
// modification time, in both directions.
TEST_P(Streams, OutputKeepsTheTimeAndPermissionsOfTheInput) {
  using P = fs::perms;
  const P mode = P::owner_read | P::owner_write | P::group_read;
  const auto at = [](long seconds) {
    return fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds{std::chrono::seconds{seconds}});
  };
  for (bool outputsExist : {false, true}) {
    SCOPED_TRACE(outputsExist ? "existing" : "new");
    for (const std::string& name : {packed, out}) {
      fs::remove(name);
      if (outputsExist) {
        test::writeFile(name, {'o', 'l', 'd'});
        fs::permissions(name, P::all);
      }
    }
    test::writeFile(in, text(300));
    fs::permissions(in, mode);
    fs::last_write_time(in, at(1000000000));
    RunResult r = script(R"(umask 022; "$P" 0 "$IN" "$PACKED")");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fs::status(packed).permissions(), mode);
    EXPECT_EQ(fs::last_write_time(packed), at(1000000000));

    fs::last_write_time(packed, at(1200000000));
    r = script(R"(umask 022; "$P" d "$PACKED" "$OUT")");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fs::status(out).permissions(), mode);
    EXPECT_EQ(fs::last_write_time(out), at(1200000000));
  }
}

// ORNIK_THREADS chooses how compression runs, never what it writes. Text of
// short repeated lines keeps the match model busy across the stages' batches.
TEST_P(Streams, ThreadCountNeverChangesTheBytes) {
  Bytes data;
  const std::string line = "slowly through the pipe, one line at a time\n";
  while (data.size() < (std::size_t{1} << 20)) data.insert(data.end(), line.begin(), line.end());
  test::writeFile(in, data);
  const Bytes expected = reference(data);
  for (const char* threads : {"1", "2", "2", "2", "2", "x"}) {
    SCOPED_TRACE(threads);
    fs::remove(packed);
    const RunResult r =
        script(std::string("ORNIK_THREADS=") + threads + R"( "$P" 0 "$IN" "$PACKED")");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(packed), expected);
  }
}

// Names in the directory that start with a dot: the temporary files.
std::vector<std::string> hiddenNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) names.push_back(name);
  }
  return names;
}

// OUTPUT as it was before the run: nothing, a file, a file with a second
// name, a link to a file, or a link to nothing yet.
enum class Existing { nothing, file, hardLink, symlink, danglingSymlink };

struct ExistingCase {
  const char* name;
  Existing kind;
};

constexpr ExistingCase existingOutputs[] = {
    {"new", Existing::nothing},
    {"existing file", Existing::file},
    {"second hard link", Existing::hardLink},
    {"symlink", Existing::symlink},
    {"dangling symlink", Existing::danglingSymlink},
};

// A failed run leaves OUTPUT, its other names and whatever its link points
// at exactly as they were, and no temporary file; a successful one replaces
// the file at the end of the link (the link stays) and only under that name.
TEST_P(Streams, OutputIsReplacedWholeOrNotAtAll) {
  const Bytes data = noise(3000);
  const Bytes whole = reference(data);
  const std::string truncated = dir.file("truncated");
  test::writeFile(truncated, Bytes(whole.begin(), whole.begin() + 100));
  test::writeFile(packed, whole);
  const std::string other = dir.file("other");
  const std::string target = dir.file("target");
  const Bytes old = {'o', 'l', 'd'};
  for (const ExistingCase& c : existingOutputs) {
    for (bool succeeds : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (succeeds ? ", success" : ", failure"));
      for (const std::string& name : {out, other, target}) fs::remove(name);
      switch (c.kind) {
        case Existing::nothing:
          break;
        case Existing::file:
          test::writeFile(out, old);
          break;
        case Existing::hardLink:
          test::writeFile(out, old);
          fs::create_hard_link(out, other);
          break;
        case Existing::symlink:
          test::writeFile(target, old);
          fs::create_symlink("target", out);
          break;
        case Existing::danglingSymlink:
          fs::create_symlink("target", out);
          break;
      }
      const RunResult r = test::run({GetParam().path, "d", succeeds ? packed : truncated, out});
      EXPECT_EQ(r.status, succeeds ? 0 : 1) << r.out << r.err;
      if (!succeeds) {
        EXPECT_EQ(r.out, "Compressed data is truncated\n");
      }
      EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});

      const bool linked = c.kind == Existing::symlink || c.kind == Existing::danglingSymlink;
      EXPECT_EQ(fs::is_symlink(out), linked);
      const std::string written = linked ? target : out;
      if (succeeds) {
        EXPECT_EQ(test::readFile(written), data);
      } else if (c.kind == Existing::nothing || c.kind == Existing::danglingSymlink) {
        EXPECT_FALSE(fs::exists(written));
      } else {
        EXPECT_EQ(test::readFile(written), old);
      }
      // The other name keeps the old file whatever happens to OUTPUT.
      if (c.kind == Existing::hardLink) {
        EXPECT_EQ(test::readFile(other), old);
      }
    }
  }

  // The same failure writing to the standard output or a device leaves that
  // alone.
  RunResult r = script(R"("$P" d "$D/truncated" - > "$OUT")");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Compressed data is truncated\n");
  EXPECT_TRUE(fs::exists(out));

  r = script(R"("$P" d "$D/truncated" /dev/null)");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists("/dev/null"));
}

// Two runs writing one OUTPUT at once: a failing one never touches the
// other's files, and the last to finish wins whole.
TEST_P(Streams, ConcurrentRunsOnOneOutput) {
  const Bytes big = noise(std::size_t{3} << 20);
  test::writeFile(in, big);
  const Bytes small = text(2000);
  const Bytes smallPacked = reference(small);
  const std::string truncated = dir.file("truncated");
  test::writeFile(truncated, Bytes(smallPacked.begin(), smallPacked.begin() + 12));
  test::writeFile(packed, smallPacked);

  const pid_t slow = spawn({GetParam().path, "0", in, out});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (hiddenNames(dir.path()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(hiddenNames(dir.path()).size(), 1u);

  RunResult r = test::run({GetParam().path, "d", truncated, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(hiddenNames(dir.path()).size(), 1u);  // the slow run's own

  r = test::run({GetParam().path, "d", packed, out});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::readFile(out), small);

  r = test::run({GetParam().path, "d", truncated, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::readFile(out), small);

  ASSERT_EQ(waitFor(slow), 0);
  EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});
  const std::string restored = dir.file("restored");
  r = test::run({GetParam().path, "d", out, restored});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::readFile(restored), big);
}

// Over the file size limit a write fails as an error, not by the signal, and
// OUTPUT is left as it was.
TEST_P(Streams, FileSizeLimitIsAWriteError) {
  const Bytes data = noise(std::size_t{1} << 20);
  test::writeFile(in, data);
  test::writeFile(packed, reference(data));
  const Bytes old = {'o', 'l', 'd'};
  // 64 blocks of 512 bytes.
  for (const char* s :
       {R"(ulimit -f 64; "$P" 0 "$IN" "$OUT")", R"(ulimit -f 64; "$P" d "$PACKED" "$OUT")"}) {
    for (bool outputExists : {false, true}) {
      SCOPED_TRACE(std::string(s) + (outputExists ? ", existing" : ", new"));
      fs::remove(out);
      if (outputExists) test::writeFile(out, old);
      const RunResult r = script(s);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, out + ": File too large\n");
      EXPECT_EQ(r.out, "");
      if (outputExists) {
        EXPECT_EQ(test::readFile(out), old);
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
      EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});
    }
  }
}

// Damaged files that used to restore to wrong bytes, or to gigabytes of junk,
// with status 0.
TEST_P(Streams, DamagedFilesFailWithoutOutput) {
  const Bytes whole = reference(noise(3000));
  Bytes claims2GiB = {0x7A, 0x4A, 0x04, '0', 0x7F, 0xFF, 0xFF, 0xFF, 0x00};
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  const auto appended = [&whole](Bytes extra) {
    Bytes file = whole;
    file.insert(file.end(), extra.begin(), extra.end());
    return file;
  };
  const Case cases[] = {
      {"one byte appended", appended({'\n'}), "Trailing data after compressed data"},
      {"four zero bytes appended", appended({0, 0, 0, 0}), "Trailing data after compressed data"},
      {"9 bytes claiming 2 GiB", claims2GiB, "Compressed data is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(packed, c.file);
    // The file size limit turns endless junk into a quick failure.
    const RunResult r = script(R"(ulimit -f 16384; "$P" d "$PACKED" "$OUT")");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(c.message) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(out));
  }
}

// A run whose statistics line cannot be written has not succeeded.
TEST_P(Streams, LostStatisticsLineIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  test::writeFile(in, text(300));
  const RunResult r = script(R"("$P" 0 "$IN" "$OUT" > /dev/full)");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "standard output: No space left on device\n");
  EXPECT_FALSE(fs::exists(out));
}

// Waits until a temporary file shows in `dir`; false after a generous while.
bool temporaryAppears(const fs::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (hiddenNames(dir).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The status of `pid`, or 0 after killing it when it has not ended within
// `seconds`.
int waitWithin(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      waitFor(pid);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
}

// An interrupted run ends by the signal and leaves OUTPUT as it was: never
// a partial file under its name, and no temporary file unless the signal
// cannot be caught.
TEST_P(Streams, InterruptedRunLeavesOutputAsItWas) {
  // Long enough to be caught in the middle on any machine.
  test::writeFile(in, noise(std::size_t{3} << 20));
  const Bytes old = {'o', 'l', 'd'};
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    for (bool outputExists : {false, true}) {
      SCOPED_TRACE(std::to_string(signal) + (outputExists ? ", existing" : ", new"));
      fs::remove(out);
      if (outputExists) test::writeFile(out, old);
      const pid_t pid = spawn({GetParam().path, "0", in, out});
      ASSERT_TRUE(temporaryAppears(dir.path()));
      ::kill(pid, signal);
      EXPECT_EQ(waitFor(pid), -signal);
      if (outputExists) {
        EXPECT_EQ(test::readFile(out), old);
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
      const std::vector<std::string> left = hiddenNames(dir.path());
      if (signal != SIGKILL) {
        EXPECT_EQ(left, std::vector<std::string>{});
      }
      for (const std::string& name : left) fs::remove(dir.path() / name);
    }
  }
}

// A FIFO OUTPUT that nobody reads: the signals that end a run end the wait
// for a reader too, and nothing is created.
TEST_P(Streams, WaitForAFifoReaderCanBeInterrupted) {
  test::writeFile(in, text(300));
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t pid = spawn({GetParam().path, "0", in, fifo});
    // Time to reach the open; a signal before it ends the run the same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, signal);
    EXPECT_EQ(waitWithin(pid, 20), -signal);
    EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_fifo(fifo));
  }
}

// An input that grows while it is compressed is refused, and the partial
// OUTPUT goes with it.
TEST_P(Streams, InputThatGrowsIsRefused) {
  test::writeFile(in, noise(std::size_t{3} << 20));
  test::RunResult r;
  std::thread program([&] { r = test::run({GetParam().path, "0", in, out}); });
  // The output is opened once the input has been measured.
  const bool opened = temporaryAppears(dir.path());
  {
    std::FILE* grow = std::fopen(in.c_str(), "ab");
    ASSERT_NE(grow, nullptr);
    std::fputs("more", grow);
    std::fclose(grow);
  }
  program.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Input file changed while it was read\n");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(hiddenNames(dir.path()), std::vector<std::string>{});
}

// Past the memory bound a piped input is spooled to a file, which never shows
// in the temporary directory, not even when the run is interrupted.
TEST_P(Streams, SpoolFileIsNeverLeftBehind) {
  const std::string tmp = dir.file("tmp");
  const std::string fifo = dir.file("fifo");
  fs::create_directory(tmp);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::setenv("TMPDIR", tmp.c_str(), 1), 0);
  const pid_t pid = spawn({GetParam().path, "0", fifo, out});
  ::unsetenv("TMPDIR");
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // Blocks until the program has taken all but what the pipe buffers.
  const Bytes data = noise(memorySpoolLimit + (std::size_t{1} << 20));
  ASSERT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitFor(pid), -SIGTERM);
  ::close(writer);
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Programs, Streams,
                         ::testing::Values(Program{"ornik4", ORNIK4_PATH},
                                           Program{"ornik4b", ORNIK4B_PATH}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ornik

namespace ornik {
namespace {

// The memory bound of the spool, seen from outside: an input that fits needs
// no temporary directory, one byte more needs one and restores exactly. (One
// thread: the encoder's stages are tested on their own.)
TEST(Spool, MemoryBoundAndFileSpool) {
  test::TempDir dir;
  const std::string in = dir.file("in");
  const std::string out = dir.file("out");
  const std::string missing = dir.file("missing");
  const auto run = [&](const std::string& tmpdir, const std::string& target) {
    return test::run({"/bin/sh", "-c", R"(cat "$3" | TMPDIR=$2 ORNIK_THREADS=1 "$1" 0 - "$4")",
                      "sh", ORNIK4_PATH, tmpdir, in, target});
  };

  test::writeFile(in, text(memorySpoolLimit));
  RunResult r = run(missing, out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with(std::to_string(memorySpoolLimit) + " -> ")) << r.out;

  const Bytes data = text(memorySpoolLimit + 1);
  test::writeFile(in, data);
  fs::remove(out);
  r = run(missing, out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, missing + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(out));

  const std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  r = run(tmp, out);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_empty(tmp));
  const std::string restored = dir.file("restored");
  r = test::run({ORNIK4_PATH, "d", out, restored});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::readFile(restored), data);
}

}  // namespace
}  // namespace ornik
