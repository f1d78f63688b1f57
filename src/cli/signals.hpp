// What an interrupting signal must undo before the process ends: a partial
// OUTPUT, and the progress line on the terminal.
#pragma once

namespace ornik::cli {

// Catches SIGINT, SIGTERM and SIGHUP (those not ignored when the program
// started): the handler undoes what is registered below, then lets the signal
// end the process as it would have.
void installSignalHandlers();

// How a partial OUTPUT is undone: the name removed, or (when the name is not
// the file itself, e.g. a symbolic link) the file emptied through `fd`.
enum class Undo { nothing, unlinkName, truncateFile };

// `path` must stay valid until disarmed.
void armOutputUndo(Undo undo, const char* path, int fd);
void disarmOutputUndo();

// Whether a progress line is on the terminal and must be erased.
void setProgressLineShown(bool shown);

// Blocks the three signals for the lifetime of the object, so that an output
// is never created without being registered.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
};

}  // namespace ornik::cli
