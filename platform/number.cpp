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

// 10 to the power of `decimals`: exact from a table as far as doubles hold
// powers of ten exactly, which is as far as fields have decimals.
double scale_for(int decimals) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (decimals >= 0 && decimals < static_cast<int>(std::size(kExact))) return kExact[decimals];
  return std::pow(10.0, decimals);
}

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
  const bool whole = i - number_start == digits;  // no point
  if (i + 1 < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (text[j] == '+' || text[j] == '-') ++j;
    if (j < n && is_digit(text[j])) {
      while (j < n && is_digit(text[j])) ++j;
      i = j;
    }
  }
  std::string_view number = text.substr(number_start, i - number_start);
  if (whole && number.size() == digits && digits <= 15) {
    // A plain count, by far the most common text: exact as an integer.
    std::uint64_t count = 0;
    for (char c : number) count = count * 10 + static_cast<std::uint64_t>(c - '0');
    return negative ? -static_cast<double>(count) : static_cast<double>(count);
  }
  // from_chars wants no sign and is exact and locale-free.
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
  const double scale = scale_for(decimals);
  double scaled = std::fabs(value) * scale;
  if (!std::isfinite(scaled)) return value;  // so large it is whole already
  double whole = std::floor(scaled);
  if (scaled - whole > kHalf) whole += 1;
  double rounded = whole / scale;
  if (rounded == 0) return 0;  // no minus zero
  return value < 0 ? -rounded : rounded;
}

NumberText number_text(double value, int width, int decimals) {
  NumberText text;
  if (!std::isfinite(value)) return text;
  decimals = std::clamp(decimals, 0, NumberText::kMaxDecimals);
  width = std::clamp(width, 0, NumberText::kMaxWidth);
  const double rounded = round_half_away(value, decimals);
  // The digits of the rounded value scaled to a whole number, then the point
  // put in, so that formatting never rounds a second time. A double's whole
  // digits fit 309 characters; fixed notation gives them exactly. They go
  // to the end of the buffer, the point, sign and blanks in front of them.
  char digits[330];
  const double scaled = std::round(std::fabs(rounded) * scale_for(decimals));
  if (!std::isfinite(scaled)) return text;  // more digits than any field holds
  // Every whole number below 2^63 is exact as an integer, and much quicker so.
  const auto written =
      scaled < 9.2e18 ? std::to_chars(digits, digits + sizeof digits,
                                      static_cast<std::int64_t>(scaled))
                      : std::to_chars(digits, digits + sizeof digits, scaled,
                                      std::chars_format::fixed, 0);
  const std::size_t length = static_cast<std::size_t>(written.ptr - digits);
  const std::size_t places = static_cast<std::size_t>(decimals);
  char* const end = text.bytes + sizeof text.bytes;
  char* first = end;
  const auto put_front = [&first](char c) { *--first = c; };
  if (places == 0) {
    first -= length;
    std::copy_n(digits, length, first);
  } else {
    // At least one digit before the point: 5 with 2 decimals is 0.05.
    for (std::size_t i = 0; i < places; ++i) put_front(i < length ? digits[length - 1 - i] : '0');
    put_front('.');
    if (length <= places) put_front('0');
    for (std::size_t i = places; i < length; ++i) put_front(digits[length - 1 - i]);
  }
  if (rounded < 0) put_front('-');
  while (end - first < width) put_front(' ');
  text.size = static_cast<std::size_t>(end - first);
  std::copy(first, end, text.bytes);
  return text;
}

std::string format_number(double value, int width, int decimals) {
  return std::string(number_text(value, width, decimals).view());
}

}  // namespace platform
