// The text console: the screen that printed lines reach while screen output
// is on, and the keyboard.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/keys.h"

namespace platform {

class Output;

// For read_key: wait as long as it takes.
inline constexpr std::chrono::milliseconds kWaitForever{-1};

class Console {
 public:
  virtual ~Console() = default;
  // Every cell blank in the console's current colours; the cursor stays.
  virtual void clear() = 0;
  // Rows and columns count from 0 at the top left.
  virtual void move_to(int row, int column) = 0;
  // A printed line's separator: column 0 of the next row, scrolling at the last.
  virtual void new_line() = 0;
  // Text at the cursor, exactly as given.
  virtual void write(std::string_view text) = 0;
  // A console may hold screen bytes back until it reads a key; this puts
  // them out now, at the end of an update that no key read follows.
  virtual void flush() {}
  // The oldest key in the keyboard buffer, or else the first to come within
  // `wait`: KeyId::none when none came, closed when none can come any more,
  // abort for the abort key.
  virtual Key read_key(std::chrono::milliseconds wait) = 0;
  // Waits are measured on a monotonic clock, which keeps their bound across
  // midnight and changes of the system clock.
  virtual std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now();
  }
};

// The process's console: standard output is the screen, standard input the
// keyboard. While it lives, a terminal on standard input is in raw mode (no
// line editing, no echo, so that keys typed early wait unseen in the buffer)
// with Ctrl+C left to raise the abort request (signals.h), which also ends
// any wait for a key; its end gives the terminal back as it was found, with
// the cursor on a fresh line. Only one may exist at a time.
// Standard output that is no terminal gets plain lines without control
// sequences; standard input that is none gives every byte as a key.
std::unique_ptr<Console> open_console();

inline constexpr std::string_view kPausePrompt = "Press any key to continue ... ";
inline constexpr std::chrono::milliseconds kPausePoll{30};
inline constexpr std::chrono::seconds kPauseBound{86340};

// The key pause: prints `prompt` as a line of its own, then reads keys, each
// bounded by kPauseBound, and echoes each behind the prompt while screen
// output is on. Function keys are echoed and ignored; any other key ends the
// pause and is returned (none when no key came). The abort key throws
// RunAborted and never ends the pause as a key.
Key wait_key(Output& out, Console& console, std::string_view prompt = kPausePrompt);

// The next key as one byte, for a one-key answer: its character code (13 for
// Return, 27 for Escape, 3 for the abort key), 0 for a key without a single
// byte, -1 when no key can come. Waits as long as it takes.
int read_key_byte(Console& console);

}  // namespace platform
