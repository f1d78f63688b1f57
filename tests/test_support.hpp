// Small helpers for tests that work with real files and processes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ornik::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ornik-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A C stream over a temporary file, closed when it goes.
struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// A temporary file holding `data`, positioned at its start.
inline File fileWith(const Bytes& data) {
  File f(std::tmpfile());
  if (!f) throw std::runtime_error("tmpfile failed");
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) {
    throw std::runtime_error("write failed");
  }
  std::rewind(f.get());
  return f;
}

// Everything in a stream, from its start.
inline Bytes contents(std::FILE* f) {
  std::rewind(f);
  Bytes data;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

// Words, spaces, line breaks and now and then a 0x1F.
inline Bytes textBytes(std::size_t n, std::uint32_t seed) {
  static const char* const words[] = {"alpha", "beta", "Gamma", "delta", "of", "the", "1999", "x"};
  std::mt19937 r(seed);
  Bytes data;
  while (data.size() < n) {
    const std::string w = words[r() % std::size(words)];
    data.insert(data.end(), w.begin(), w.end());
    data.push_back(r() % 9 == 0 ? '\n' : r() % 11 == 0 ? 0x1F : ' ');
  }
  data.resize(n);
  return data;
}

// Resident bytes of this process, from /proc; 0 where it cannot be read.
inline std::uint64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * 4096;
}

inline Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 r(seed);
  Bytes data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(r() >> 24);
  return data;
}

// One of the two programs, for tests run against both.
struct Program {
  const char* name;
  const char* path;
};

inline void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

inline Bytes readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& name, const Bytes& data) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

// A pseudo-terminal: its controlling side and the name of the terminal end
// that programs see. Throws if the system has none to give.
struct PseudoTerminal {
  int master = -1;
  std::string name;
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    name = ::ptsname(master);
  }
  ~PseudoTerminal() { ::close(master); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
};

struct RunResult {
  int status = -1;  // exit status, or minus the signal that ended the process
  std::string out;
  std::string err;
};

namespace detail {

inline std::string readAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace detail

// Runs argv[0] (a path, not searched) with stdin from /dev/null and captures
// both output streams. Files rather than pipes, so neither stream can block.
inline RunResult run(const std::vector<std::string>& argv) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
  // Everything the child needs exists before the fork.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(::fileno(out), 1) < 0 ||
        ::dup2(::fileno(err), 2) < 0) {
      ::_exit(127);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  result.out = detail::readAll(out);
  result.err = detail::readAll(err);
  return result;
}

// Starts argv with no standard input and its output streams discarded, with
// the default action for every signal a test sends.
inline pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status of a spawned process, or minus the signal that ended it.
inline int waitFor(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
}

// The same under the shell's address-space limit, in KiB.
inline RunResult runWithMemoryLimit(long kib, const std::vector<std::string>& argv) {
  std::vector<std::string> shell = {"/bin/sh", "-c",
                                    "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return run(shell);
}

}  // namespace ornik::test
