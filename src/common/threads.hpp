// Threads the library starts for its own work.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

namespace ornik {

// Starts a thread with the signals a process is told to stop or notice by
// blocked, so that they reach the caller's own threads: a handler the caller
// installed (to remove a temporary file, say) then never runs on a library
// worker while the caller has them blocked. Faults and SIGPIPE stay with the
// thread that causes them.
template <typename F>
std::thread startLibraryThread(F&& run) {
  sigset_t blocked, old;
  sigemptyset(&blocked);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH}) {
    sigaddset(&blocked, s);
  }
  // The new thread inherits the mask in force when it starts.
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{old};
  return std::thread(std::forward<F>(run));
}

}  // namespace ornik
