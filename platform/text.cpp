/*
 * Implements the byte-string helpers of the header; every view returned points into the caller's
 * text, so it lives only as long as that text. Positions given and returned are 1-based, turned
 * into std::string_view offsets here.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform {

std::string blanks(long n) { return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : ""; }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without advancing, so the text comes back
  // unchanged.
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  // The scan resumes behind each hit: "aaa" with "aa" replaced by "b" gives "ba".
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    result.append(text.substr(pos, hit - pos));
    result.append(to);
  }
  result.append(text.substr(pos));
  return result;
}

std::string chr(int code) { return std::string(1, static_cast<char>(code & 0xFF)); }

std::string_view rtrim(std::string_view text) {
  // Fields end in long runs of blanks: eight at a time, then one by one.
  constexpr std::uint64_t kEightBlanks = 0x2020202020202020;
  std::size_t end = text.size();
  // memcpy avoids a misaligned load; byte order does not matter, since all eight bytes are equal.
  // "ab" plus ten blanks: one word drops end from 12 to 4, then two single steps give 2.
  for (std::uint64_t word; end >= 8; end -= 8) {
    std::memcpy(&word, text.data() + end - 8, 8);
    if (word != kEightBlanks) break;
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

std::string_view ltrim(std::string_view text) {
  std::size_t begin = text.find_first_not_of(' ');
  // An all-blank text yields an empty view at its own end.
  return begin == std::string_view::npos ? text.substr(text.size()) : text.substr(begin);
}

std::string_view trim(std::string_view text) { return ltrim(rtrim(text)); }

std::string upper(std::string_view text) {
  std::string result;
  upper(text, result);
  return result;
}

void upper(std::string_view text, std::string& into) {
  into.resize(text.size());
  std::transform(text.begin(), text.end(), into.begin(), [](char c) { return upper(c); });
}

std::size_t at(std::string_view needle, std::string_view text) {
  if (needle.empty()) return 0;
  std::size_t hit = text.find(needle);
  return hit == std::string_view::npos ? 0 : hit + 1;
}

std::string_view substr(std::string_view text, long start, long length) {
  // Returned early: a negative length cast to std::size_t would become huge.
  if (length <= 0) return text.substr(0, 0);
  std::string_view rest = substr(text, start);
  return rest.substr(0, static_cast<std::size_t>(length));
}

std::string_view substr(std::string_view text, long start) {
  // A start below 1 counts as 1: substr("abc", 0, 2) is "ab".
  if (start < 1) start = 1;
  if (static_cast<std::size_t>(start) > text.size()) return text.substr(text.size());
  return text.substr(static_cast<std::size_t>(start) - 1);
}

bool occurs_in(std::string_view needle, std::string_view text) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace platform
