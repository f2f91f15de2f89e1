#include "platform/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The fraction above which a half rounds up, so that 0.5 computed a hair
// low still rounds away from zero.
constexpr double kHalf = 0.4999999999999999;

}  // namespace

double numeric_value(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t number_start = i;
  std::size_t digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i + 1 < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (text[j] == '+' || text[j] == '-') ++j;
    if (j < n && is_digit(text[j])) {
      while (j < n && is_digit(text[j])) ++j;
      i = j;
    }
  }
  // from_chars wants no sign and is exact and locale-free.
  std::string_view number = text.substr(number_start, i - number_start);
  double value = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                 std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Out of range both ways; strtod tells overflow (HUGE_VAL) from underflow.
    std::string copy(number);
    value = std::strtod(copy.c_str(), nullptr);
    if (!std::isinf(value)) value = 0;
  }
  return negative ? -value : value;
}

double round_half_away(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  const double scale = std::pow(10.0, decimals);
  double scaled = std::fabs(value) * scale;
  double whole = std::floor(scaled);
  if (scaled - whole > kHalf) whole += 1;
  double rounded = whole / scale;
  if (rounded == 0) return 0;  // no minus zero
  return value < 0 ? -rounded : rounded;
}

std::string format_number(double value, int width, int decimals) {
  if (!std::isfinite(value)) return {};
  if (decimals < 0) decimals = 0;
  const double rounded = round_half_away(value, decimals);
  // The digits of the rounded value scaled to a whole number, then the point
  // put in, so that formatting never rounds a second time. A double's whole
  // digits fit 309 characters; fixed notation gives them exactly.
  char digits[330];
  const double scaled = std::round(std::fabs(rounded) * std::pow(10.0, decimals));
  // Every whole number below 2^63 is exact as an integer, and much quicker so.
  const auto written =
      scaled < 9.2e18 ? std::to_chars(digits, digits + sizeof digits,
                                      static_cast<std::int64_t>(scaled))
                      : std::to_chars(digits, digits + sizeof digits, scaled,
                                      std::chars_format::fixed, 0);
  std::string text(digits, written.ptr);
  const std::size_t places = static_cast<std::size_t>(decimals);
  if (places > 0) {
    if (text.size() <= places) text.insert(0, places + 1 - text.size(), '0');
    text.insert(text.size() - places, 1, '.');
  }
  if (rounded < 0) text.insert(0, 1, '-');
  if (text.size() < static_cast<std::size_t>(std::max(width, 0)))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace platform
