// POSIX signals: the ending signals are caught by one handler that sets the
// flags and writes a byte into a pipe of our own, which every wait watches
// (a pipe, unlike a flag, cannot be missed between a look and a wait).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/signals.h"

namespace platform {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_abort = 0;
// The request to end the process (SIGTERM, SIGHUP) that ended the run; the
// process ends by it once the run's files are whole.
volatile std::sig_atomic_t g_ending_signal = 0;
// Read end watched by waits, write end written by the handler.
int g_wake[2] = {-1, -1};
// The ending signals that end() blocked and that were not blocked before.
sigset_t g_blocked_by_end;
bool g_end_blocked = false;

void request_abort(int signal_number) {
  const int saved = errno;
  if (signal_number != SIGINT) g_ending_signal = signal_number;
  g_abort = 1;
  // Once is enough: the pipe stays readable; a full one is readable too.
  const char byte = 1;
  if (g_wake[1] >= 0 && ::write(g_wake[1], &byte, 1) < 0) {
  }
  errno = saved;
}

// Keeps a descriptor of ours off 0, 1 and 2: standard input or output that
// the process was started without must not turn out to be our pipe.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

struct Saved {
  int signal_number;
  struct sigaction action;
};
std::vector<Saved> g_saved;

void catch_ending(int signal_number) {
  struct sigaction saved {};
  if (::sigaction(signal_number, nullptr, &saved) != 0) return;
  // A signal ignored by whoever started the process stays ignored.
  if (saved.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = request_abort;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a call that waits returns to see the request
  if (::sigaction(signal_number, &action, nullptr) == 0) g_saved.push_back({signal_number, saved});
}

// Ignoring an ignored signal changes nothing, so one call sets and saves.
void ignore(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  struct sigaction saved {};
  if (::sigaction(signal_number, &action, &saved) == 0 && saved.sa_handler != SIG_IGN)
    g_saved.push_back({signal_number, saved});
}

bool caught(int signal_number) {
  for (const Saved& saved : g_saved)
    if (saved.signal_number == signal_number) return true;
  return false;
}

}  // namespace

ProcessSignals::ProcessSignals() {
  g_abort = 0;
  g_ending_signal = 0;
  sigemptyset(&g_blocked_by_end);
  g_end_blocked = false;
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake[0] = above_standard(wake[0]);
    wake[1] = above_standard(wake[1]);
    // Both ends or none: a read end without its writer reads as hung up,
    // which would end every wait at once.
    if (wake[0] < 0 || wake[1] < 0) {
      for (int& fd : wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
  }
  g_wake[0] = wake[0];
  g_wake[1] = wake[1];
  for (int signal_number : kEndingSignals) catch_ending(signal_number);
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
}

ProcessSignals::~ProcessSignals() {
  // Unblocked while the handler is still ours: one that came after the end
  // reaches the handler, which changes nothing any more, instead of the
  // action found, which might end the process.
  if (g_end_blocked) ::sigprocmask(SIG_UNBLOCK, &g_blocked_by_end, nullptr);
  g_end_blocked = false;
  // The handler goes before its pipe, which it may still be writing.
  for (auto it = g_saved.rbegin(); it != g_saved.rend(); ++it)
    ::sigaction(it->signal_number, &it->action, nullptr);
  g_saved.clear();
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  g_abort = 0;
  g_ending_signal = 0;
}

int ProcessSignals::end(int exit_code) {
  // From here the ending signals wait, blocked; the ones already waiting
  // count as if they had been caught. Those that come later are dropped
  // with the process, as after its exit.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : kEndingSignals) sigaddset(&ending, signal_number);
  sigset_t before;
  if (::sigprocmask(SIG_BLOCK, &ending, &before) == 0) {
    for (int signal_number : kEndingSignals) {
      if (!sigismember(&before, signal_number)) {
        sigaddset(&g_blocked_by_end, signal_number);
        g_end_blocked = true;
      }
    }
  }
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  for (int signal_number : kEndingSignals)
    if (sigismember(&pending, signal_number) && caught(signal_number)) request_abort(signal_number);

  if (const int signal_number = g_ending_signal; signal_number != 0) {
    // As if nothing had caught it: its default action, which ends the process.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }
  return g_abort ? kExitAborted : exit_code;
}

bool abort_requested() { return g_abort != 0; }

int abort_descriptor() { return g_wake[0]; }

}  // namespace platform
