// How the process meets the signals that would end it. While a
// ProcessSignals lives, Ctrl+C (SIGINT; on Windows the console's Ctrl+C and
// Ctrl+Break) requests the abort of the run, and so do SIGTERM and SIGHUP,
// which then end the process by that signal once the run's files are
// whole. A reader gone away (SIGPIPE) and a file grown past its limit
// (SIGXFSZ) end nothing: the write that meets them fails and is reported.
// A signal that whoever started the process ignored stays ignored.
//
// A request is never lost: it is a flag that every platform operation
// looks at, and a wake-up that every wait for input watches, so a request
// that comes just before a wait ends the wait as surely as one during it.
#pragma once

namespace platform {

// The exit code of a run that ended as an abort.
inline constexpr int kExitAborted = 2;

class ProcessSignals {
 public:
  ProcessSignals();
  // Restores what it found, the signal mask that end() changed included;
  // only one may live at a time.
  ~ProcessSignals();
  ProcessSignals(const ProcessSignals&) = delete;
  ProcessSignals& operator=(const ProcessSignals&) = delete;

  // The last word of the process, once the run is over and the console
  // has given the terminal back. A request to end the process ends it by
  // its signal here; an abort requested after the run's last operation
  // still makes the exit code kExitAborted. No signal that comes later,
  // while it lives, changes the outcome. Otherwise gives `exit_code` back.
  int end(int exit_code);
};

// True once an abort was requested while a ProcessSignals lives: the run
// ends as an abort at its next platform operation.
bool abort_requested();

#ifdef _WIN32
// An event that is set once an abort is requested and stays set, for a wait
// to wait on beside what it waits for; null while no ProcessSignals lives.
void* abort_event();
#else
// A descriptor that turns readable once an abort is requested and stays
// so, for a wait to watch beside what it waits for; -1 while no
// ProcessSignals lives.
int abort_descriptor();
#endif

}  // namespace platform
