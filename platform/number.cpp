#include "platform/number.h"

#include <charconv>
#include <cmath>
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
  const double scaled_abs = std::fabs(round_half_away(value, decimals)) * std::pow(10.0, decimals);
  // The digits of the rounded value scaled to a whole number, then the point
  // put in, so that formatting never rounds a second time.
  char buffer[400];
  int len = std::snprintf(buffer, sizeof buffer, "%.0f", std::round(scaled_abs));
  std::string digits(buffer, static_cast<std::size_t>(len));
  std::string text;
  if (decimals > 0) {
    if (digits.size() <= static_cast<std::size_t>(decimals))
      digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    text = digits.substr(0, digits.size() - decimals) + "." + digits.substr(digits.size() - decimals);
  } else {
    text = digits;
  }
  if (round_half_away(value, decimals) < 0) text.insert(0, 1, '-');
  if (text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace platform
