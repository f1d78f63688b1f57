// What an interrupting signal must undo before the process ends: a temporary
// OUTPUT, and the progress line on the terminal.
#pragma once

namespace ornik::cli {

// Catches SIGINT, SIGTERM and SIGHUP (those not ignored when the program
// started): the handler undoes what is registered below, then lets the signal
// end the process as it would have. SIGXFSZ is ignored, so that a write over
// the file size limit fails as an error and is cleaned up like one.
void installSignalHandlers();

// The temporary file the handler removes: `name` in the directory open as
// `directory`. Both must stay valid until disarmed.
void armTemporaryFile(int directory, const char* name);
void disarmTemporaryFile();

// Whether a progress line is on the terminal and must be erased.
void setProgressLineShown(bool shown);

// Blocks the three signals for the lifetime of the object, so that a
// temporary file is never created or renamed without the handler knowing.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
};

}  // namespace ornik::cli
