// The Windows console. A screen that is a console is drawn through the Win32
// console API on its visible window (the rows the user sees, not the whole
// scroll-back buffer); a keyboard that is a console gives key events, whose
// virtual key code and Shift, Ctrl and Alt state are named through the
// shared key table. Ctrl+C and Ctrl+Break are the abort key. A screen that
// is no console gets LF and the texts only; a keyboard that is none gives
// every byte as a key. Ctrl+C and Ctrl+Break reach the run as the abort
// request (signals.h), whose event ends every wait for a key.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/signals.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

namespace platform {

namespace {

using std::chrono::milliseconds;

// How often a keyboard that cannot be waited on (a pipe) is looked at.
constexpr milliseconds kPipePoll{10};
// The most one console write is given, so that its wide copy stays small.
constexpr std::size_t kWriteChunk = 4096;

// The C runtime opens the standard streams in text mode, which would turn
// every LF into CR LF; binary keeps the bytes the same as on POSIX.
struct BinaryStandardStreams {
  BinaryStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
};
const BinaryStandardStreams binary_standard_streams;

bool is_handle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

unsigned modifiers_of(DWORD state) {
  unsigned modifiers = 0;
  if (state & SHIFT_PRESSED) modifiers |= kShift;
  if (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) modifiers |= kCtrl;
  if (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) modifiers |= kAlt;
  return modifiers;
}

// Keys that are no key of their own: the modifiers and the locks.
bool is_modifier(WORD vk) {
  switch (vk) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT:
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
    case VK_MENU: case VK_LMENU: case VK_RMENU:
    case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// Punctuation keys, which give no character when they are dead keys: the
// character comes with the key after them.
bool is_punctuation(WORD vk) {
  return (vk >= VK_OEM_1 && vk <= VK_OEM_3) || (vk >= VK_OEM_4 && vk <= VK_OEM_8) ||
         vk == VK_OEM_102;
}

// The keys with a name of their own, with the modifiers a terminal conveys
// for them, so that a key is named as on POSIX.
std::optional<Key> named_key(WORD vk, unsigned modifiers) {
  if (vk >= VK_F1 && vk <= VK_F20) return function_key(vk - VK_F1 + 1, modifiers);
  switch (vk) {
    case VK_CANCEL: return key(KeyId::abort);  // Ctrl+Break
    case VK_RETURN: return key(KeyId::return_key, modifiers & kAlt);
    case VK_ESCAPE: return key(KeyId::escape);
    case VK_BACK: return key(KeyId::backspace, modifiers & kAlt);
    case VK_TAB: return key(KeyId::tab, modifiers & (kShift | kAlt));
    case VK_SPACE:
      if (modifiers & kCtrl) return key_from_byte(0);
      return key(KeyId::space, modifiers & kAlt);
    case VK_INSERT: return key(KeyId::insert, modifiers);
    case VK_DELETE: return key(KeyId::del, modifiers);
    case VK_HOME: return key(KeyId::home, modifiers);
    case VK_END: return key(KeyId::end, modifiers);
    case VK_PRIOR: return key(KeyId::page_up, modifiers);
    case VK_NEXT: return key(KeyId::page_down, modifiers);
    case VK_UP: return key(KeyId::up, modifiers);
    case VK_DOWN: return key(KeyId::down, modifiers);
    case VK_LEFT: return key(KeyId::left, modifiers);
    case VK_RIGHT: return key(KeyId::right, modifiers);
    default: return std::nullopt;
  }
}

std::string utf8(char32_t code) {
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes += static_cast<char>(0xE0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (code >> 18));
    bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
  return bytes;
}

// A character typed with `modifiers`, as a terminal would send it: Shift is
// in the character already, Ctrl makes a control byte, Alt is kept for the
// keys that the key table names with it; AltGr (Ctrl and Alt) only chooses
// the character.
Key character(char32_t code, unsigned modifiers) {
  if (code >= 0x80) return character_key(static_cast<int>(code), utf8(code));
  Key typed = key_from_byte(static_cast<unsigned char>(code));
  if ((modifiers & kAlt) && !(modifiers & kCtrl) && takes_alt(typed)) typed.modifiers |= kAlt;
  return typed;
}

class WindowsConsole final : public Console {
 public:
  WindowsConsole();
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  void clear() override;
  void move_to(int row, int column) override;
  void new_line() override;
  void write(std::string_view text) override;
  Key read_key(milliseconds wait) override;

 private:
  enum class Keyboard { console, pipe, stream, none };

  // Each gives the next key, none when `deadline` passes first.
  Key read_console_key(std::chrono::steady_clock::time_point deadline, bool forever);
  Key read_pipe_key(std::chrono::steady_clock::time_point deadline, bool forever);
  Key read_stream_key();
  // The key of one key event, if it is one.
  std::optional<Key> translate(const KEY_EVENT_RECORD& event);
  // Until the keyboard has input, the abort key came, or `wait` is over.
  void wait_for_input(milliseconds wait);
  void send(std::string_view bytes);
  void write_console(std::string_view text);

  HANDLE screen_ = nullptr;
  HANDLE keyboard_ = nullptr;
  bool screen_is_console_ = false;
  Keyboard keyboard_kind_ = Keyboard::none;
  bool mode_changed_ = false;
  DWORD saved_mode_ = 0;
  bool screen_mode_changed_ = false;
  DWORD saved_screen_mode_ = 0;
  wchar_t high_surrogate_ = 0;
  Key repeated_;  // a key event's repeat count gives the same key again
  unsigned repeats_left_ = 0;
};

WindowsConsole::WindowsConsole() {
  screen_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  screen_is_console_ = is_handle(screen_) && ::GetConsoleScreenBufferInfo(screen_, &info);
  // LF must be a line end, not a glyph.
  if (screen_is_console_ && ::GetConsoleMode(screen_, &saved_screen_mode_) &&
      !(saved_screen_mode_ & ENABLE_PROCESSED_OUTPUT)) {
    screen_mode_changed_ =
        ::SetConsoleMode(screen_, saved_screen_mode_ | ENABLE_PROCESSED_OUTPUT) != 0;
  }

  keyboard_ = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!is_handle(keyboard_)) return;
  if (::GetConsoleMode(keyboard_, &saved_mode_)) {
    keyboard_kind_ = Keyboard::console;
    // Key events only, no line editing, no echo, so that keys typed early
    // wait unseen in the buffer; Ctrl+C stays a control event, so that it
    // reaches the run in its silent steps too.
    const DWORD raw = (saved_mode_ | ENABLE_PROCESSED_INPUT) &
                      ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                          ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT |
                                          ENABLE_VIRTUAL_TERMINAL_INPUT);
    mode_changed_ = ::SetConsoleMode(keyboard_, raw) != 0;
    return;
  }
  keyboard_kind_ = ::GetFileType(keyboard_) == FILE_TYPE_PIPE ? Keyboard::pipe : Keyboard::stream;
}

WindowsConsole::~WindowsConsole() {
  // The prompt of the command line starts on a line of its own.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen_is_console_ && ::GetConsoleScreenBufferInfo(screen_, &info) &&
      info.dwCursorPosition.X != info.srWindow.Left) {
    new_line();
  }
  if (mode_changed_) ::SetConsoleMode(keyboard_, saved_mode_);
  if (screen_mode_changed_) ::SetConsoleMode(screen_, saved_screen_mode_);
}

void WindowsConsole::send(std::string_view bytes) {
  if (!is_handle(screen_)) return;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kWriteChunk));
    DWORD written = 0;
    // A screen that takes nothing more is no reason to stop the run.
    if (!::WriteFile(screen_, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void WindowsConsole::clear() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!screen_is_console_ || !::GetConsoleScreenBufferInfo(screen_, &info)) return;
  const SMALL_RECT window = info.srWindow;
  const DWORD width = static_cast<DWORD>(window.Right - window.Left + 1);
  for (SHORT row = window.Top; row <= window.Bottom; ++row) {
    const COORD start{window.Left, row};
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(screen_, L' ', width, start, &done);
    ::FillConsoleOutputAttribute(screen_, info.wAttributes, width, start, &done);
  }
}

void WindowsConsole::move_to(int row, int column) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!screen_is_console_ || !::GetConsoleScreenBufferInfo(screen_, &info)) return;
  const SMALL_RECT window = info.srWindow;
  const int x = window.Left + std::clamp(column, 0, window.Right - window.Left);
  const int y = window.Top + std::clamp(row, 0, window.Bottom - window.Top);
  ::SetConsoleCursorPosition(screen_, COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
}

void WindowsConsole::new_line() {
  if (!screen_is_console_) {
    send("\n");
    return;
  }
  // The console's own LF: on the window's last row it scrolls the screen up
  // by one row, as every console program's output does.
  DWORD written = 0;
  ::WriteConsoleW(screen_, L"\n", 1, &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(screen_, &info) &&
      info.dwCursorPosition.X != info.srWindow.Left) {
    ::SetConsoleCursorPosition(screen_, COORD{info.srWindow.Left, info.dwCursorPosition.Y});
  }
}

void WindowsConsole::write(std::string_view text) {
  if (!screen_is_console_) {
    send(text);
    return;
  }
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), kWriteChunk);
    // A chunk ends between characters, not inside one.
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    if (n == 0) n = std::min(text.size(), kWriteChunk);
    write_console(text.substr(0, n));
    text.remove_prefix(n);
  }
}

void WindowsConsole::write_console(std::string_view text) {
  // Texts are UTF-8 as on POSIX terminals; bytes that are not go out in the
  // console's own code page.
  const int length = static_cast<int>(text.size());
  const int units =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  DWORD written = 0;
  if (units <= 0) {
    ::WriteConsoleA(screen_, text.data(), static_cast<DWORD>(length), &written, nullptr);
    return;
  }
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), units);
  ::WriteConsoleW(screen_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void WindowsConsole::wait_for_input(milliseconds wait) {
  const DWORD timeout = wait.count() < 0 ? INFINITE : static_cast<DWORD>(wait.count());
  const HANDLE handles[] = {keyboard_, abort_event()};
  const DWORD count = handles[1] != nullptr ? 2 : 1;
  ::WaitForMultipleObjects(count, handles, FALSE, timeout);
}

Key WindowsConsole::read_key(milliseconds wait) {
  const bool forever = wait.count() < 0;
  const auto deadline = now() + (forever ? milliseconds::zero() : wait);
  if (abort_requested()) return key(KeyId::abort);
  if (repeats_left_ > 0) {
    --repeats_left_;
    return repeated_;
  }
  switch (keyboard_kind_) {
    case Keyboard::console: return read_console_key(deadline, forever);
    case Keyboard::pipe: return read_pipe_key(deadline, forever);
    case Keyboard::stream: return read_stream_key();
    case Keyboard::none: break;
  }
  return key(KeyId::closed);
}

Key WindowsConsole::read_console_key(std::chrono::steady_clock::time_point deadline,
                                     bool forever) {
  for (;;) {
    if (abort_requested()) return key(KeyId::abort);
    DWORD events = 0;
    if (!::GetNumberOfConsoleInputEvents(keyboard_, &events)) return key(KeyId::closed);
    if (events > 0) {
      INPUT_RECORD record{};
      DWORD read = 0;
      if (!::ReadConsoleInputW(keyboard_, &record, 1, &read) || read == 0)
        return key(KeyId::closed);
      if (record.EventType != KEY_EVENT) continue;
      std::optional<Key> typed = translate(record.Event.KeyEvent);
      if (!typed) continue;
      const WORD repeats = record.Event.KeyEvent.wRepeatCount;
      if (repeats > 1) {
        repeated_ = *typed;
        repeats_left_ = repeats - 1u;
      }
      return *typed;
    }
    milliseconds remaining{-1};
    if (!forever) {
      if (now() >= deadline) return key(KeyId::none);
      remaining = std::chrono::ceil<milliseconds>(deadline - now());
    }
    // Focus and mouse events wake the wait as well, and are passed over above.
    wait_for_input(remaining);
  }
}

std::optional<Key> WindowsConsole::translate(const KEY_EVENT_RECORD& event) {
  if (!event.bKeyDown) return std::nullopt;
  const WORD vk = event.wVirtualKeyCode;
  const unsigned modifiers = modifiers_of(event.dwControlKeyState);
  if (std::optional<Key> named = named_key(vk, modifiers)) return named;
  const wchar_t unit = event.uChar.UnicodeChar;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_surrogate_ = unit;  // the rest of the character comes with the next event
    return std::nullopt;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high_surrogate_ == 0) return key(KeyId::unknown);
    const char32_t code = 0x10000 + ((static_cast<char32_t>(high_surrogate_) - 0xD800) << 10) +
                          (static_cast<char32_t>(unit) - 0xDC00);
    high_surrogate_ = 0;
    return character(code, modifiers);
  }
  high_surrogate_ = 0;
  if (unit != 0) return character(unit, modifiers);
  if (is_modifier(vk) || is_punctuation(vk)) return std::nullopt;
  return key(KeyId::unknown, modifiers);
}

Key WindowsConsole::read_pipe_key(std::chrono::steady_clock::time_point deadline,
                                  bool forever) {
  for (;;) {
    if (abort_requested()) return key(KeyId::abort);
    DWORD available = 0;
    if (!::PeekNamedPipe(keyboard_, nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD err = ::GetLastError();
      // A pipe that cannot be looked into (wine's, from a POSIX pipe) is
      // read as a stream, each read waiting for its byte.
      if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) {
        keyboard_kind_ = Keyboard::stream;
        return read_stream_key();
      }
      // A pipe whose writer is gone fails the peek once it is drained.
      return key(KeyId::closed);
    }
    if (available > 0) return read_stream_key();
    if (!forever && now() >= deadline) return key(KeyId::none);
    milliseconds pause = kPipePoll;
    if (!forever) {
      pause = std::min(pause, std::chrono::ceil<milliseconds>(deadline - now()));
    }
    const DWORD pause_ms = static_cast<DWORD>(std::max<long long>(0, pause.count()));
    if (HANDLE event = abort_event()) {
      ::WaitForSingleObject(event, pause_ms);  // the abort key cuts the pause short
    } else {
      ::Sleep(pause_ms);
    }
  }
}

Key WindowsConsole::read_stream_key() {
  unsigned char byte = 0;
  DWORD read = 0;
  if (!::ReadFile(keyboard_, &byte, 1, &read, nullptr) || read != 1) return key(KeyId::closed);
  return key_from_byte(byte);
}

}  // namespace

std::unique_ptr<Console> open_console() { return std::make_unique<WindowsConsole>(); }

}  // namespace platform
