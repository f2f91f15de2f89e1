// Keys: what a keyboard sends, decoded into keys, and the one table of key
// names that the echo of the key pause shows. Shared by every console, so
// that a key has the same name whatever the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Modifier bits, numbered as xterm numbers them (its parameter minus one).
inline constexpr unsigned kShift = 1;
inline constexpr unsigned kAlt = 2;
inline constexpr unsigned kCtrl = 4;

enum class KeyId : std::uint8_t {
  none,       // no key came
  closed,     // no key can come any more: the input is at its end
  abort,      // the platform's abort key, Ctrl+C
  character,  // `code` is its character code, `text` its bytes as typed
  return_key,
  escape,
  space,
  backspace,
  tab,
  insert,
  del,
  home,
  end,
  page_up,
  page_down,
  up,
  down,
  left,
  right,
  function,  // F1 to F20: `code` is the number
  unknown,   // a key with neither a name nor a character
};

struct Key {
  KeyId id = KeyId::none;
  unsigned modifiers = 0;
  int code = 0;
  std::string text;

  bool operator==(const Key&) const = default;
};

Key key(KeyId id, unsigned modifiers = 0);
Key function_key(int number, unsigned modifiers = 0);
// A character typed as `bytes` (one byte, or one UTF-8 sequence) with code `code`.
Key character_key(int code, std::string_view bytes, unsigned modifiers = 0);

// The name from the key-name table ("Return", "Shift+F1", "Alt+A" ...), or
// empty for a key that has none.
std::string key_name(const Key& key);
// What the key pause shows for a key: its name, else its character when the
// code is from 1 to 254, else nothing.
std::string key_echo(const Key& key);
// F1 to F20, plain or with any modifiers: the key pause ignores them.
bool is_function_key(const Key& key);
// The keys named with Alt when it is held ("Alt+A", "Alt+Return"): a
// printable character, Space, BackSpace, Return and Tab.
bool takes_alt(const Key& key);

// The key of one byte from an input that is not a terminal, where every byte
// is a key of its own.
Key key_from_byte(unsigned char byte);

// A key string of the terminal's own, from the terminfo database.
struct KeyString {
  std::string bytes;
  Key key;
};

// The terminfo string capabilities that name keys, with the key each means.
struct KeyCapability {
  const char* name;
  Key key;
};
std::vector<KeyCapability> key_capabilities();

// Turns the bytes a terminal sends into keys: the xterm-compatible CSI and
// SS3 sequences with their modifier parameters (xterm, tmux, screen, VTE,
// rxvt, the Linux console), then the terminal's own key strings where those
// differ, then single bytes and UTF-8 characters. A lone Esc is Escape; an
// Esc before a printable character is that character with Alt.
class KeyDecoder {
 public:
  // No sequence is longer; a longer one is taken whole as an unknown key.
  static constexpr std::size_t kMaxSequence = 32;

  explicit KeyDecoder(std::vector<KeyString> terminal_strings = {});

  struct Decoded {
    std::size_t used = 0;  // 0: the bytes may begin a longer key; wait for more
    Key key;
  };
  // The key at the front of `bytes`. Used is 0 only when `more_may_come` and
  // the bytes so far are the start of a longer sequence.
  Decoded decode(std::string_view bytes, bool more_may_come) const;

 private:
  std::vector<KeyString> terminal_strings_;
};

}  // namespace platform
