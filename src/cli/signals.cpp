#include "signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace ornik::cli {
namespace {

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler: only plain values, set with the signals blocked or in
// an order that leaves the handler a consistent view.
const char* volatile temporaryName = nullptr;
volatile sig_atomic_t temporaryDirectory = -1;
volatile sig_atomic_t progressShown = 0;

constexpr char eraseLine[] = "\r\033[K";

extern "C" void onSignal(int signal) {
  // Only async-signal-safe calls from here on.
  const char* const name = temporaryName;
  if (name != nullptr) ::unlinkat(temporaryDirectory, name, 0);
  if (progressShown != 0) (void)::write(2, eraseLine, sizeof eraseLine - 1);
  // SA_RESETHAND restored the default action; the signal stays blocked until
  // the handler returns, and then ends the process with its usual status.
  ::raise(signal);
}

sigset_t caughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : caught) sigaddset(&set, s);
  return set;
}

}  // namespace

void installSignalHandlers() {
  ::signal(SIGXFSZ, SIG_IGN);
  for (int s : caught) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // e.g. nohup
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_mask = caughtSet();
    action.sa_flags = SA_RESETHAND;
    ::sigaction(s, &action, nullptr);
  }
}

void armTemporaryFile(int directory, const char* name) {
  // The name last: the handler reads it first.
  temporaryDirectory = directory;
  temporaryName = name;
}

void disarmTemporaryFile() { temporaryName = nullptr; }

void setProgressLineShown(bool shown) { progressShown = shown ? 1 : 0; }

SignalsBlocked::SignalsBlocked() {
  const sigset_t set = caughtSet();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

SignalsBlocked::~SignalsBlocked() {
  const sigset_t set = caughtSet();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace ornik::cli
