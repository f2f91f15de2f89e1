// The POSIX console. What it sends to a terminal screen (ECMA-48, as xterm,
// tmux, screen, VTE and the Linux console understand it):
//   ESC [ 2 J      every cell blank; the cursor stays
//   ESC [ r ; c H  the cursor to row r, column c, counted from 1
//   CR LF          a new line; LF on the last row scrolls the screen up
// Nothing else: no alternate screen, no colours, no keypad mode. A screen
// that is no terminal, or a "dumb" one, gets LF and the texts only.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/signals.h"

namespace platform {

namespace {

using std::chrono::milliseconds;

// The bytes of one key sequence arrive together; a longer gap after an ESC
// means the Esc key itself.
constexpr milliseconds kSequenceGap{100};
constexpr unsigned char kCtrlC = 3;

// The terminal as found, for an end that does not unwind.
termios g_saved_terminal{};
volatile std::sig_atomic_t g_terminal_raw = 0;

// An exception that nothing catches ends the process without unwinding.
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void restore_then_terminate() {
  if (g_terminal_raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

std::vector<KeyString> terminal_key_strings();  // from terminfo, at the end of this file

// A closed standard descriptor would be taken by the next file opened, and
// keys or screen output would then go to or come from that file.
void keep_standard_descriptors_open() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
  }
}

class PosixConsole final : public Console {
 public:
  PosixConsole();
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  void clear() override;
  void move_to(int row, int column) override;
  void new_line() override;
  void write(std::string_view text) override;
  void flush() override;
  Key read_key(milliseconds wait) override;

 private:
  enum class Ready { readable, timeout, interrupted, ended };
  Ready wait_readable(milliseconds wait);
  // Appends one byte to pending_; false when the input has ended.
  bool read_byte();
  // Screen bytes wait here and go out in one write when a key is read, on
  // flush and at the end: one write per screen update.
  void send(std::string_view bytes) { unsent_ += bytes; }

  bool screen_is_terminal_ = false;
  bool keyboard_is_terminal_ = false;
  bool raw_ = false;
  termios saved_terminal_{};
  KeyDecoder decoder_;
  std::string pending_;  // bytes read that are no whole key yet
  std::string unsent_;   // screen bytes not yet written
  bool input_ended_ = false;
  bool at_line_start_ = true;
};

PosixConsole::PosixConsole() {
  keep_standard_descriptors_open();
  keyboard_is_terminal_ =
      ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_terminal_) == 0;
  const char* term = std::getenv("TERM");
  screen_is_terminal_ = ::isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' &&
                        std::strcmp(term, "dumb") != 0;

  if (!keyboard_is_terminal_) return;

  decoder_ = KeyDecoder(terminal_key_strings());
  termios raw = saved_terminal_;
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  // Ctrl+C stays a signal (see signals.h), so that it reaches the run in
  // its silent steps too; the other signal keys become plain keys.
  raw.c_lflag |= ISIG;
  raw.c_cc[VINTR] = kCtrlC;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  raw.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_saved_terminal = saved_terminal_;
  g_terminal_raw = 1;
  g_previous_terminate = std::set_terminate(restore_then_terminate);
  // TCSANOW, not TCSAFLUSH: keys typed before the start stay in the buffer.
  raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

PosixConsole::~PosixConsole() {
  // The shell's prompt starts on a line of its own.
  if (screen_is_terminal_ && !at_line_start_) send("\r\n");
  flush();
  // A signal may cut the drain short; the terminal is given back all the same.
  while (raw_ && ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_terminal_) != 0 && errno == EINTR) {
  }
  if (keyboard_is_terminal_) std::set_terminate(g_previous_terminate);
  g_terminal_raw = 0;
}

void PosixConsole::flush() {
  std::string_view bytes = unsent_;
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR && !abort_requested()) continue;
    if (n <= 0) break;  // a screen that takes nothing more is no reason to stop the run
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  unsent_.clear();
}

void PosixConsole::clear() {
  if (screen_is_terminal_) send("\x1b[2J");
}

void PosixConsole::move_to(int row, int column) {
  if (!screen_is_terminal_) return;
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", std::max(row, 0) + 1,
                std::max(column, 0) + 1);
  send(sequence);
  at_line_start_ = column <= 0;
}

void PosixConsole::new_line() {
  send(screen_is_terminal_ ? "\r\n" : "\n");
  at_line_start_ = true;
}

void PosixConsole::write(std::string_view text) {
  if (text.empty()) return;
  send(text);
  at_line_start_ = false;
}

PosixConsole::Ready PosixConsole::wait_readable(milliseconds wait) {
  // The abort's descriptor beside the keyboard: a request that came at any
  // time before the wait ends it at once.
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {abort_descriptor(), POLLIN, 0}};
  const int timeout = wait.count() < 0 ? -1 : static_cast<int>(wait.count());
  const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
  if (n == 0) return Ready::timeout;
  if (n < 0) return errno == EINTR ? Ready::interrupted : Ready::ended;
  if (fds[1].fd >= 0 && fds[1].revents != 0) return Ready::interrupted;
  if (fds[0].revents & POLLNVAL) return Ready::ended;
  return Ready::readable;  // the read tells data from a hang-up
}

bool PosixConsole::read_byte() {
  unsigned char byte = 0;
  const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
  if (n == 1) {
    pending_.push_back(static_cast<char>(byte));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

Key PosixConsole::read_key(milliseconds wait) {
  flush();
  const bool forever = wait.count() < 0;
  const auto deadline = now() + (forever ? milliseconds::zero() : wait);
  for (;;) {
    if (abort_requested()) return key(KeyId::abort);
    if (!keyboard_is_terminal_ && !pending_.empty()) {
      // Not a terminal: every byte is a key.
      const Key byte_key = key_from_byte(static_cast<unsigned char>(pending_[0]));
      pending_.erase(0, 1);
      return byte_key;
    }
    if (!pending_.empty()) {
      auto decoded = decoder_.decode(pending_, !input_ended_);
      if (decoded.used == 0) {
        // A sequence has begun; a gap before its next byte ends it here.
        switch (wait_readable(kSequenceGap)) {
          case Ready::interrupted: continue;
          case Ready::readable:
            if (!read_byte()) input_ended_ = true;
            continue;
          case Ready::ended:
            input_ended_ = true;
            [[fallthrough]];
          case Ready::timeout:
            decoded = decoder_.decode(pending_, false);
            break;
        }
      }
      pending_.erase(0, decoded.used);
      return decoded.key;
    }
    if (input_ended_) return key(KeyId::closed);
    milliseconds remaining{-1};
    if (!forever) {
      remaining = std::max(milliseconds::zero(),
                           std::chrono::ceil<milliseconds>(deadline - now()));
    }
    switch (wait_readable(remaining)) {
      case Ready::timeout: return key(KeyId::none);
      case Ready::interrupted: continue;
      case Ready::ended: input_ended_ = true; continue;
      case Ready::readable:
        if (!read_byte()) input_ended_ = true;
        continue;
    }
  }
}

}  // namespace

std::unique_ptr<Console> open_console() { return std::make_unique<PosixConsole>(); }

}  // namespace platform

// Last in this file: <term.h> defines a macro for every capability name.
#include <term.h>

namespace platform {
namespace {

std::vector<KeyString> terminal_key_strings() {
  std::vector<KeyString> strings;
  int error = 0;
  if (setupterm(nullptr, STDIN_FILENO, &error) != 0) return strings;
  for (const KeyCapability& capability : key_capabilities()) {
    const char* value = tigetstr(capability.name);
    if (value != nullptr && value != reinterpret_cast<char*>(-1)) {
      strings.push_back({value, capability.key});
    }
  }
  del_curterm(cur_term);
  return strings;
}

}  // namespace
}  // namespace platform
