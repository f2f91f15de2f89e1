// The text functions. Texts are byte strings: NUL is an ordinary byte, no
// locale takes part, and only byte 32 counts as a blank.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A text of n blanks (none for n <= 0).
std::string blanks(long n);
// Every occurrence of `from` replaced by `to`, left to right; the scan goes
// on behind each replacement, so inserted bytes are never looked at again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// The one-byte text of a character code (taken modulo 256).
std::string chr(int code);
inline std::size_t len(std::string_view text) { return text.size(); }
std::string_view rtrim(std::string_view text);  // trailing blanks removed
std::string_view ltrim(std::string_view text);  // leading blanks removed
std::string_view trim(std::string_view text);   // both
// a-z to A-Z; every other byte unchanged.
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string upper(std::string_view text);
// The same into `into`, in the room it has: a text refilled over and over
// costs no new memory.
void upper(std::string_view text, std::string& into);
// 1-based position of the first occurrence of `needle` in `text`; 0 when
// absent (and for an empty needle).
std::size_t at(std::string_view needle, std::string_view text);
// Substring from the 1-based `start`: at most `length` bytes; empty for a
// start behind the end, and for a zero or negative length.
std::string_view substr(std::string_view text, long start, long length);
// From `start` to the end.
std::string_view substr(std::string_view text, long start);
// Whether `needle` occurs anywhere in `text`, compared byte for byte.
bool occurs_in(std::string_view needle, std::string_view text);

}  // namespace platform
