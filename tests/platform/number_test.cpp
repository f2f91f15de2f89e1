/*
 * Tests two number routines. numeric_value reads the number a text begins with and gives 0 when no
 * number begins it. format_number rounds half away from zero and right-aligns the result in a
 * width that it never cuts it to. Parameterised cases pair an input with its expected result, and
 * separate tests cover overflow, non-finite input and views that end before their backing string.
 */
#include "platform/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using platform::format_number;
using platform::numeric_value;
using platform::round_half_away;

// EXPECT_EQ compares doubles exactly, so each value must be the very double the text parses to.
struct ValueCase {
  const char* text;
  double value;
};

class NumericValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(NumericValueTest, ReadsTheNumberTheTextBeginsWith) {
  // The guillemets make leading blanks in the text visible in a failure message.
  EXPECT_EQ(numeric_value(GetParam().text), GetParam().value) << "«" << GetParam().text << "»";
}

// "12\0" "5" is split so that the 5 is not taken into an octal escape, and the const char* ends at
// the NUL, so only 12 is read. "1e" and "1e+" give 1 because an exponent without digits is not
// taken.
INSTANTIATE_TEST_SUITE_P(
    Rule, NumericValueTest,
    ::testing::Values(ValueCase{"123", 123}, ValueCase{"  42", 42}, ValueCase{"\t 42", 42},
                      ValueCase{"+7", 7}, ValueCase{"-3", -3}, ValueCase{"12abc", 12},
                      ValueCase{"1,234", 1}, ValueCase{"1.234", 1.234}, ValueCase{"1 234", 1},
                      ValueCase{"abc", 0}, ValueCase{"", 0}, ValueCase{"   ", 0},
                      ValueCase{"-", 0}, ValueCase{"+", 0}, ValueCase{".", 0},
                      ValueCase{"2.5", 2.5}, ValueCase{".5", 0.5}, ValueCase{"5.", 5},
                      ValueCase{"1e3", 1000}, ValueCase{"1E3", 1000}, ValueCase{"1e", 1},
                      ValueCase{"1e+", 1}, ValueCase{"1e-2", 0.01}, ValueCase{"1.5e1", 15},
                      ValueCase{"-99999", -99999}, ValueCase{"e5", 0}, ValueCase{"-.5e1x", -5},
                      ValueCase{"1e-400", 0}, ValueCase{"12\0" "5", 12}));

TEST(NumericValue, BeyondTheRangeOfADoubleIsInfinite) {
  EXPECT_TRUE(std::isinf(numeric_value("1e400")));
  EXPECT_LT(numeric_value("-1e400"), 0);
}

TEST(NumericValue, NeverReadsPastTheView) {
  const std::string text = "12345";
  // The view holds "12" while "345" follows in memory, and "1e5" cut to two characters is "1e",
  // read as 1.
  EXPECT_EQ(numeric_value(std::string_view(text).substr(0, 2)), 12);
  EXPECT_EQ(numeric_value(std::string_view("1e5", 2)), 1);
}

struct FormatCase {
  double value;
  int width;
  int decimals;
  const char* text;
};

class FormatNumberTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatNumberTest, RightAlignedRoundedNeverCut) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(format_number(c.value, c.width, c.decimals), c.text);
}

// -0.4 and -0.001 give no minus sign once rounded to zero, 0.5 and -2.5 round away from zero, and
// 1234567 and 1e20 overflow their width whole.
INSTANTIATE_TEST_SUITE_P(
    Rule, FormatNumberTest,
    ::testing::Values(FormatCase{0, 6, 0, "     0"}, FormatCase{13, 6, 0, "    13"},
                      FormatCase{-5, 6, 0, "    -5"}, FormatCase{-0.4, 6, 0, "     0"},
                      FormatCase{0.5, 6, 0, "     1"}, FormatCase{-2.5, 6, 0, "    -3"},
                      FormatCase{2.4999, 1, 0, "2"}, FormatCase{1234567, 6, 0, "1234567"},
                      FormatCase{0.05, 5, 1, "  0.1"},
                      FormatCase{-0.001, 6, 2, "  0.00"}, FormatCase{1e20, 3, 0, "100000000000000000000"}));

TEST(FormatNumber, NotFiniteGivesNoText) {
  EXPECT_EQ(format_number(INFINITY, 6, 0), "");
  EXPECT_EQ(format_number(NAN, 6, 0), "");
}

// Its decimals scaled to a whole number, 1e300 is beyond a double: it must not
// come out as the digits of infinity, nor lose its value when rounded.
TEST(FormatNumber, DecimalsBeyondTheRangeOfADoubleGiveNoText) {
  EXPECT_EQ(format_number(1e300, 19, 15), "");
  EXPECT_EQ(format_number(-1e300, 19, 15), "");
  EXPECT_EQ(round_half_away(1e300, 15), 1e300);
  EXPECT_EQ(round_half_away(-1e300, 15), -1e300);
}

}  // namespace
