// The numeric text rules, in one place: how a text reads as a number, how a
// number is rounded, and how it is written into a fixed width.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A number read from a numeric field keeps the field's shape, which the
// number-as-text function uses as its default width and decimals.
struct Numeric {
  double value = 0;
  int width = 10;
  int decimals = 0;
};

// The value of the number the text begins with: leading blanks and TABs
// skipped, an optional sign, digits, an optional point and digits, and an
// exponent (e/E, optional sign, digits) only after at least one digit and
// only when a digit or sign follows the letter. 0 when no digit was taken.
// A value beyond the range of a double is infinite.
double numeric_value(std::string_view text);

// Rounded to `decimals` places, halves away from zero; minus zero becomes 0.
double round_half_away(double value, int decimals);

// Right-aligned decimal text of at least `width` characters with `decimals`
// digits after the point, rounded as above; wider when the value needs it.
// Empty for a value that is not finite. Made without allocating, for the
// field stores; widths above kMaxWidth and decimals above kMaxDecimals
// count as those.
struct NumberText {
  static constexpr int kMaxWidth = 64;
  static constexpr int kMaxDecimals = 30;
  char bytes[1 + 309 + 1 + kMaxDecimals + kMaxWidth];
  std::size_t size = 0;
  std::string_view view() const { return {bytes, size}; }
};
NumberText number_text(double value, int width, int decimals);
std::string format_number(double value, int width, int decimals);

// The number as text in the field's own width and decimals.
inline std::string number_as_text(const Numeric& n) {
  return format_number(n.value, n.width, n.decimals);
}

}  // namespace platform
