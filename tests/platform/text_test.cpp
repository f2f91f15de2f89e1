/*
 * Checks the string helpers on edge cases: negative counts, NUL bytes inside strings, trimming
 * that removes only blanks, upper-casing of ASCII letters only, left-to-right replacement, and
 * 1-based positions for substrings and searches.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;
using namespace std::string_literals;

TEST(Text, BlanksAndChr) {
  EXPECT_EQ(blanks(3), "   ");
  EXPECT_EQ(blanks(0), "");
  // A negative count gives an empty string rather than an error.
  EXPECT_EQ(blanks(-4), "");
  EXPECT_EQ(chr(9), "\t");
  EXPECT_EQ(chr(0), "\0"s);
  // len counts the NUL, so strings are measured by their size, not by a terminator.
  EXPECT_EQ(len("a\0b"s), 3u);
}

TEST(Text, TrimsOnlyBlanks) {
  // Only spaces are trimmed: the tab before the trailing blank stays, and so does a NUL.
  EXPECT_EQ(rtrim(" a \t "), " a \t");
  EXPECT_EQ(rtrim("a\0 "s), "a\0"s);
  EXPECT_EQ(rtrim("   "), "");
  EXPECT_EQ(ltrim("  a "), "a ");
  EXPECT_EQ(ltrim("   "), "");
  EXPECT_EQ(trim("  -5  "), "-5");
}

TEST(Text, UpperTouchesOnlyAsciiLetters) {
  // Bytes outside a to z pass through unchanged, including the two-byte é and the single high
  // byte.
  EXPECT_EQ(upper("psychology & co, 5é\xE4"), "PSYCHOLOGY & CO, 5é\xE4");
}

struct ReplaceCase {
  std::string text, from, to, result;
};

class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, LeftToRightWithoutOverlap) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(replace_all(c.text, c.from, c.to), c.result);
}

// Matches are consumed left to right and not rescanned. In "\r\r\r" the first two CR become one
// and the third has no partner, giving two CR. Four CR form two pairs and so also give two.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTest,
    ::testing::Values(ReplaceCase{"a\nb\n", "\n", "\r\n", "a\r\nb\r\n"},
                      ReplaceCase{"\r\r\r", "\r\r", "\r", "\r\r"},
                      ReplaceCase{"\r\r\r\r", "\r\r", "\r", "\r\r"},
                      ReplaceCase{"\0\n"s, "\n", "\r\n", "\0\r\n"s},
                      ReplaceCase{"none", "x", "y", "none"},
                      ReplaceCase{"", "\n", "\r\n", ""}));

struct SubstrCase {
  long start, length;
  std::string result;
};

class SubstrTest : public ::testing::TestWithParam<SubstrCase> {};

TEST_P(SubstrTest, ByStartAndLength) {
  const SubstrCase& c = GetParam();
  EXPECT_EQ(substr("ACOUSTICS", c.start, c.length), c.result);
}

// start is 1-based and a range past the end is cut. So start 8 with length 5 on the nine letters
// gives "CS", start 10 gives "", and a zero or negative length gives "".
INSTANTIATE_TEST_SUITE_P(Cases, SubstrTest,
                         ::testing::Values(SubstrCase{1, 3, "ACO"}, SubstrCase{3, 2, "OU"},
                                           SubstrCase{8, 5, "CS"}, SubstrCase{10, 1, ""},
                                           SubstrCase{1, 0, ""}, SubstrCase{1, -1, ""},
                                           SubstrCase{1, 80, "ACOUSTICS"}));

TEST(Text, SubstrToTheEnd) {
  // Without a length the result runs from start to the end. Start 3 of a two-character string is
  // just past the end and gives "".
  EXPECT_EQ(substr("a\tb", 3), "b");
  EXPECT_EQ(substr("a\t", 3), "");
}

TEST(Text, PositionAndOccurrence) {
  // at returns the 1-based position of the first match, or 0 when there is none; here the tab is
  // the tenth character.
  EXPECT_EQ(at("\t", "ACOUSTICS\t12\t"), 10u);
  EXPECT_EQ(at("\t", "ACOUSTICS"), 0u);
  EXPECT_EQ(at("b", "a\0b"s), 3u);
  EXPECT_TRUE(occurs_in("Record Count", "x Record Count y"));
  // occurs_in compares case-sensitively.
  EXPECT_FALSE(occurs_in("Record Count", "RECORD COUNT"));
  EXPECT_TRUE(occurs_in("(", "(18 records"));
}

}  // namespace
