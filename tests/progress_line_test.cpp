// The progress line, seen through a pseudo-terminal as a person would see it,
// and its absence when the standard error is not a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;

Bytes text(std::size_t n) {
  static const std::string words = "slowly through the pipe, one line at a time\n";
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(words[i % words.size()]);
  return data;
}

struct Transcript {
  int status = -1;
  std::string screen;  // all the terminal received
};

// Runs a shell script with standard output and standard error on a new
// pseudo-terminal, standard input from /dev/null.
Transcript onTerminal(const std::vector<std::string>& argv) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slave = ::ptsname(master);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);
    const int null = ::open("/dev/null", O_RDONLY);
    if (tty < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(tty, 1) < 0 || ::dup2(tty, 2) < 0) {
      ::_exit(127);
    }
    ::close(master);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Transcript t;
  char buffer[4096];
  // Read until every holder of the terminal has gone (EIO on Linux).
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      t.screen.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(master);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  t.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return t;
}

class ProgressLine : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(in, text(std::size_t{1} << 20));
    // One thread: this is about the progress line, not the encoder's stages.
    const test::RunResult r =
        test::run({"/usr/bin/env", "ORNIK_THREADS=1", ORNIK4_PATH, "0", in, packed});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Restores through a pipe that stalls halfway, so the run lasts well over a
  // second however fast the machine is.
  std::vector<std::string> slowRestore() const {
    return {"/bin/sh",
            "-c",
            R"(size=$(wc -c < "$2"); half=$((size / 2));)"
            R"( { head -c $half "$2"; sleep 2; tail -c +$((half + 1)) "$2"; } | "$1" d - "$3")",
            "sh",
            ORNIK4_PATH,
            packed,
            out};
  }

  test::TempDir dir;
  const std::string in = dir.file("in");
  const std::string packed = dir.file("packed");
  const std::string out = dir.file("out");
};

// Whether the text that ends at `pos` is a cleared line followed by `lead`'s
// characters only: what a line drawn over the progress line starts with.
::testing::AssertionResult clearedBefore(const std::string& screen, std::size_t pos,
                                         const char* lead = "0123456789") {
  const std::string erase = "\r\033[K";
  const std::size_t at = screen.rfind(erase, pos);
  if (at != std::string::npos) {
    const std::string between = screen.substr(at + erase.size(), pos - at - erase.size());
    if (between.find_first_not_of(lead) == std::string::npos) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "no cleared line before " << pos << " in " << ::testing::PrintToString(screen);
}

bool pseudoTerminalsAvailable() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  ::close(master);
  return true;
}

TEST_F(ProgressLine, ShownOnATerminalAndErasedBeforeTheStatistics) {
  if (!pseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  const Transcript t = onTerminal(slowRestore());
  ASSERT_EQ(t.status, 0) << t.screen;
  EXPECT_EQ(test::readFile(out), text(std::size_t{1} << 20));

  // In units a person reads: KiB, MiB, GiB.
  const std::size_t line = t.screen.find(" of 1.0 MiB, ");
  ASSERT_NE(line, std::string::npos) << ::testing::PrintToString(t.screen);
  EXPECT_TRUE(clearedBefore(t.screen, line, "0123456789. BKMGi"));
  EXPECT_NE(t.screen.find("%, ", line), std::string::npos);
  EXPECT_NE(t.screen.find("iB/s, ", line), std::string::npos);
  EXPECT_NE(t.screen.find(" left", line), std::string::npos);

  const std::size_t stats = t.screen.find(" -> 1048576 in ");
  ASSERT_NE(stats, std::string::npos) << ::testing::PrintToString(t.screen);
  EXPECT_GT(stats, line);
  EXPECT_TRUE(clearedBefore(t.screen, stats));
  EXPECT_TRUE(t.screen.ends_with(" MB memory\r\n")) << ::testing::PrintToString(t.screen);
}

TEST_F(ProgressLine, NeverWhenTheStandardErrorIsNotATerminal) {
  const test::RunResult r = test::run(slowRestore());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with(std::to_string(test::readFile(packed).size()) + " -> 1048576 in "))
      << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ornik
