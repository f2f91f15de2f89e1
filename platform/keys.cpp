// Sequences decoded (ESC is the byte 27; n a number; m the xterm modifier
// parameter, 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8, Meta read as Alt):
//   ESC [ A/B/C/D  ESC O A/B/C/D  ESC [ 1;m A   cursor keys
//   ESC [ H/F      ESC O H/F      ESC [ 1;m H   Home, End
//   ESC O P/Q/R/S  ESC [ 1;m P    ESC O m P     F1 to F4
//   ESC [ n ~      ESC [ n;m ~                  n: 1 Home, 2 Insert,
//       3 Delete, 4 End, 5 PageUp, 6 PageDown, 7 Home, 8 End, 11-15 F1-F5,
//       17-21 F6-F10, 23-26 F11-F14, 28-29 F15-F16, 31-34 F17-F20
//   ESC [ n $ / ^ / @                           rxvt: the same n with
//       Shift, Ctrl, Ctrl+Shift
//   ESC [ [ A-E                                 Linux console F1 to F5
//   ESC [ Z                                     Shift+Tab
//   ESC O M                                     keypad Enter
//   ESC c                                       c with Alt
#include "platform/keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace platform {

namespace {

constexpr unsigned char kEsc = 27;
constexpr unsigned char kCtrlC = 3;
constexpr unsigned char kDel = 127;
constexpr unsigned kMeta = 8;
constexpr int kFunctionKeys = 20;
constexpr int kMaxParameter = 9999;

struct KeyNameEntry {
  KeyId id;
  std::string_view name;
};

// The key-name table. Function keys, Alt with a character and Ctrl with a
// control character are named by rule in key_name().
constexpr KeyNameEntry kKeyNames[] = {
    {KeyId::return_key, "Return"}, {KeyId::escape, "Escape"},
    {KeyId::space, "Space"},       {KeyId::backspace, "BackSpace"},
    {KeyId::tab, "Tab"},           {KeyId::insert, "Insert"},
    {KeyId::del, "Delete"},        {KeyId::home, "Home"},
    {KeyId::end, "End"},           {KeyId::page_up, "PageUp"},
    {KeyId::page_down, "PageDown"}, {KeyId::up, "CursorUp"},
    {KeyId::down, "CursorDown"},   {KeyId::left, "CursorLeft"},
    {KeyId::right, "CursorRight"},
};

std::string modifier_prefix(unsigned modifiers) {
  std::string prefix;
  if (modifiers & kCtrl) prefix += "Ctrl+";
  if (modifiers & kAlt) prefix += "Alt+";
  if (modifiers & kShift) prefix += "Shift+";
  return prefix;
}

// The number n of "ESC [ n ~" and its relatives, as a key.
std::optional<Key> tilde_key(int n, unsigned modifiers) {
  switch (n) {
    case 1: case 7: return key(KeyId::home, modifiers);
    case 2: return key(KeyId::insert, modifiers);
    case 3: return key(KeyId::del, modifiers);
    case 4: case 8: return key(KeyId::end, modifiers);
    case 5: return key(KeyId::page_up, modifiers);
    case 6: return key(KeyId::page_down, modifiers);
    default: break;
  }
  // The numbers skip 16, 22, 27 and 30, as the VT220 did.
  static constexpr std::array<int, kFunctionKeys> kFunctionCodes = {
      11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  const auto* at = std::find(kFunctionCodes.begin(), kFunctionCodes.end(), n);
  if (at == kFunctionCodes.end()) return std::nullopt;
  return function_key(static_cast<int>(at - kFunctionCodes.begin()) + 1, modifiers);
}

// The key of a letter final byte, shared by the CSI and SS3 forms.
std::optional<Key> letter_key(char final_byte, unsigned modifiers) {
  switch (final_byte) {
    case 'A': return key(KeyId::up, modifiers);
    case 'B': return key(KeyId::down, modifiers);
    case 'C': return key(KeyId::right, modifiers);
    case 'D': return key(KeyId::left, modifiers);
    case 'H': return key(KeyId::home, modifiers);
    case 'F': return key(KeyId::end, modifiers);
    case 'P': return function_key(1, modifiers);
    case 'Q': return function_key(2, modifiers);
    case 'R': return function_key(3, modifiers);
    case 'S': return function_key(4, modifiers);
    default: return std::nullopt;
  }
}

// xterm's modifier parameter as modifier bits; 0 when absent.
std::optional<unsigned> modifiers_of(int parameter) {
  if (parameter <= 1) return 0u;
  if (parameter > 16) return std::nullopt;
  unsigned bits = static_cast<unsigned>(parameter - 1);
  if (bits & kMeta) bits = (bits & ~kMeta) | kAlt;
  return bits;
}

// Up to three numeric parameters separated by ';'; an empty one is 0.
// Private parameter bytes ('<', '=', '>', '?', ':') make no key.
std::optional<std::array<int, 3>> parameters_of(std::string_view text, int& count) {
  std::array<int, 3> values{};
  count = text.empty() ? 0 : 1;
  for (char c : text) {
    if (c == ';') {
      if (count == static_cast<int>(values.size())) return std::nullopt;
      ++count;
    } else if (c >= '0' && c <= '9') {
      int& v = values[static_cast<std::size_t>(count - 1)];
      v = std::min(kMaxParameter, v * 10 + (c - '0'));
    } else {
      return std::nullopt;
    }
  }
  return values;
}

// A whole CSI (`ss3` false) or SS3 sequence: ESC, '[' or 'O', parameters and
// one final byte.
std::optional<Key> sequence_key(std::string_view seq, bool ss3) {
  const char final_byte = seq.back();
  if (!ss3 && seq.size() == 4 && seq[2] == '[') {
    if (final_byte >= 'A' && final_byte <= 'E') return function_key(final_byte - 'A' + 1);
    return std::nullopt;
  }
  int count = 0;
  const auto p = parameters_of(seq.substr(2, seq.size() - 3), count);
  if (!p) return std::nullopt;
  if (ss3) {
    // Older xterms put the modifier alone between O and the letter.
    const auto mods = modifiers_of(count >= 1 ? (*p)[0] : 0);
    if (!mods || count > 1) return std::nullopt;
    if (final_byte == 'M') return key(KeyId::return_key, *mods);
    return letter_key(final_byte, *mods);
  }
  const auto mods = modifiers_of(count >= 2 ? (*p)[1] : 0);
  if (!mods) return std::nullopt;
  switch (final_byte) {
    case '~': return tilde_key((*p)[0], *mods);
    case '$': return count == 1 ? tilde_key((*p)[0], kShift) : std::nullopt;
    case '^': return count == 1 ? tilde_key((*p)[0], kCtrl) : std::nullopt;
    case '@': return count == 1 ? tilde_key((*p)[0], kCtrl | kShift) : std::nullopt;
    case 'Z': return count == 0 ? std::optional<Key>(key(KeyId::tab, kShift)) : std::nullopt;
    default: return letter_key(final_byte, *mods);
  }
}

enum class Scan { complete, incomplete, broken, too_long };

// Finds the end of a CSI or SS3 sequence at the front of `bytes`; `length`
// is its size when complete, or where a byte breaks it off.
Scan scan_sequence(std::string_view bytes, std::size_t& length) {
  std::size_t i = 2;
  if (bytes[1] == '[' && bytes.size() > 2 && bytes[2] == '[') {
    // The Linux console's F1 to F5: one letter after a second '['.
    if (bytes.size() < 4) return Scan::incomplete;
    length = 4;
    return Scan::complete;
  }
  for (; i < bytes.size() && i < KeyDecoder::kMaxSequence; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // rxvt ends a key with '$', which ECMA-48 counts as an intermediate.
    if ((c >= 0x40 && c <= 0x7e) || c == '$') {
      length = i + 1;
      return Scan::complete;
    }
    if (c < 0x20 || c > 0x3f) {
      length = i;
      return Scan::broken;
    }
  }
  if (i >= KeyDecoder::kMaxSequence) {
    length = KeyDecoder::kMaxSequence;
    return Scan::too_long;
  }
  return Scan::incomplete;
}

// The length of the UTF-8 sequence that `lead` begins, or 0.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool utf8_continues(unsigned char lead, std::size_t index, unsigned char c) {
  if (c < 0x80 || c > 0xbf) return false;
  if (index != 1) return true;
  // No overlong forms, no surrogates, nothing beyond U+10FFFF.
  if (lead == 0xe0) return c >= 0xa0;
  if (lead == 0xed) return c <= 0x9f;
  if (lead == 0xf0) return c >= 0x90;
  if (lead == 0xf4) return c <= 0x8f;
  return true;
}

// A key that begins with a byte other than ESC.
KeyDecoder::Decoded decode_character(std::string_view bytes, bool more_may_come) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = utf8_length(lead);
  if (length == 0) return {1, key_from_byte(lead)};
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) {
      if (more_may_come) return {};
      return {1, key_from_byte(lead)};
    }
    if (!utf8_continues(lead, i, static_cast<unsigned char>(bytes[i]))) {
      return {1, key_from_byte(lead)};
    }
  }
  int code = lead & (0xff >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (bytes[i] & 0x3f);
  return {length, character_key(code, bytes.substr(0, length))};
}

}  // namespace

Key key(KeyId id, unsigned modifiers) { return Key{id, modifiers, 0, {}}; }

Key function_key(int number, unsigned modifiers) {
  return Key{KeyId::function, modifiers, number, {}};
}

Key character_key(int code, std::string_view bytes, unsigned modifiers) {
  return Key{KeyId::character, modifiers, code, std::string(bytes)};
}

std::string key_name(const Key& key) {
  if (key.id == KeyId::function) {
    return modifier_prefix(key.modifiers) + "F" + std::to_string(key.code);
  }
  if (key.id == KeyId::character) {
    if (key.code >= 0 && key.code < ' ') {
      // A control character is Ctrl with the character 64 places on.
      return modifier_prefix(key.modifiers | kCtrl) + static_cast<char>(key.code + '@');
    }
    if ((key.modifiers & kAlt) && key.code > ' ' && key.code < kDel) {
      return modifier_prefix(key.modifiers) +
             static_cast<char>(std::toupper(static_cast<unsigned char>(key.code)));
    }
    return "";
  }
  for (const KeyNameEntry& entry : kKeyNames) {
    if (entry.id == key.id) return modifier_prefix(key.modifiers) + std::string(entry.name);
  }
  return "";
}

std::string key_echo(const Key& key) {
  std::string name = key_name(key);
  if (!name.empty()) return name;
  if (key.id == KeyId::character && key.code >= 1 && key.code <= 254) return key.text;
  return "";
}

bool is_function_key(const Key& key) {
  return key.id == KeyId::function && key.code >= 1 && key.code <= kFunctionKeys;
}

bool takes_alt(const Key& key) {
  switch (key.id) {
    case KeyId::character: return key.code > ' ' && key.code < kDel;
    case KeyId::space: case KeyId::backspace: case KeyId::return_key: case KeyId::tab: return true;
    default: return false;
  }
}

Key key_from_byte(unsigned char byte) {
  switch (byte) {
    case kCtrlC: return key(KeyId::abort);
    case '\b': case kDel: return key(KeyId::backspace);
    case '\t': return key(KeyId::tab);
    case '\r': return key(KeyId::return_key);
    case kEsc: return key(KeyId::escape);
    case ' ': return key(KeyId::space);
    default: return character_key(byte, std::string_view(reinterpret_cast<const char*>(&byte), 1));
  }
}

std::vector<KeyCapability> key_capabilities() {
  static const char* const kFunctionNames[kFunctionKeys] = {
      "kf1",  "kf2",  "kf3",  "kf4",  "kf5",  "kf6",  "kf7",  "kf8",  "kf9",  "kf10",
      "kf11", "kf12", "kf13", "kf14", "kf15", "kf16", "kf17", "kf18", "kf19", "kf20"};
  std::vector<KeyCapability> capabilities = {
      {"kich1", key(KeyId::insert)},       {"kdch1", key(KeyId::del)},
      {"khome", key(KeyId::home)},         {"kend", key(KeyId::end)},
      {"kpp", key(KeyId::page_up)},        {"knp", key(KeyId::page_down)},
      {"kcuu1", key(KeyId::up)},           {"kcud1", key(KeyId::down)},
      {"kcub1", key(KeyId::left)},         {"kcuf1", key(KeyId::right)},
      {"kbs", key(KeyId::backspace)},      {"kcbt", key(KeyId::tab, kShift)},
      {"kent", key(KeyId::return_key)},    {"kIC", key(KeyId::insert, kShift)},
      {"kDC", key(KeyId::del, kShift)},    {"kHOM", key(KeyId::home, kShift)},
      {"kEND", key(KeyId::end, kShift)},   {"kPRV", key(KeyId::page_up, kShift)},
      {"kNXT", key(KeyId::page_down, kShift)}, {"kLFT", key(KeyId::left, kShift)},
      {"kRIT", key(KeyId::right, kShift)},
  };
  for (int n = 1; n <= kFunctionKeys; ++n) {
    capabilities.push_back({kFunctionNames[n - 1], function_key(n)});
  }
  return capabilities;
}

KeyDecoder::KeyDecoder(std::vector<KeyString> terminal_strings) {
  // Only sequences can be told apart from typed characters.
  for (KeyString& s : terminal_strings) {
    if (s.bytes.size() >= 2 && s.bytes.size() <= kMaxSequence &&
        static_cast<unsigned char>(s.bytes[0]) == kEsc) {
      terminal_strings_.push_back(std::move(s));
    }
  }
}

KeyDecoder::Decoded KeyDecoder::decode(std::string_view bytes, bool more_may_come) const {
  if (bytes.empty()) return {};
  if (static_cast<unsigned char>(bytes[0]) != kEsc) return decode_character(bytes, more_may_come);
  if (bytes.size() == 1) {
    if (more_may_come) return {};
    return {1, key(KeyId::escape)};
  }

  const bool sequence = bytes[1] == '[' || bytes[1] == 'O';
  Scan scan = Scan::incomplete;
  std::size_t length = 0;
  if (sequence) {
    scan = scan_sequence(bytes, length);
    if (scan == Scan::complete) {
      if (auto known = sequence_key(bytes.substr(0, length), bytes[1] == 'O')) {
        return {length, *known};
      }
    }
  }

  // The terminal's own strings, the longest that matches.
  const KeyString* match = nullptr;
  bool longer_may_match = false;
  for (const KeyString& s : terminal_strings_) {
    if (bytes.substr(0, s.bytes.size()) == s.bytes) {
      if (!match || s.bytes.size() > match->bytes.size()) match = &s;
    } else if (s.bytes.size() > bytes.size() && s.bytes.compare(0, bytes.size(), bytes) == 0) {
      longer_may_match = true;
    }
  }
  if (longer_may_match && more_may_come) return {};
  if (match) return {match->bytes.size(), match->key};

  if (sequence) {
    if (scan == Scan::incomplete) {
      if (more_may_come) return {};
      if (bytes.size() == 2) return {2, character_key(bytes[1], bytes.substr(1, 1), kAlt)};
      return {bytes.size(), key(KeyId::unknown)};
    }
    // What came up to a byte that breaks the sequence off is one key.
    return {length, key(KeyId::unknown)};
  }

  // Alt sends ESC before the key's own byte.
  const Key next = key_from_byte(static_cast<unsigned char>(bytes[1]));
  if (takes_alt(next)) {
    Key with_alt = next;
    with_alt.modifiers |= kAlt;
    return {2, with_alt};
  }
  return {1, key(KeyId::escape)};
}

}  // namespace platform
