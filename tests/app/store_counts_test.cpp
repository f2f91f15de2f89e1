/*
 * Checks the step that walks the entry table in area 3. For each entry whose name the category
 * index finds, it stores the numeric value of the count text in that category's six-character
 * `number` field of ovmp.dbf. prepare builds the tables the step starts from, and counts_on_disk
 * closes every table and reads the stored fields back from the file. only gives the 222 fields
 * expected when at most one count is set. Parameterised cases cover how count text becomes a
 * number, which name the index finds, and which of several entries for one category wins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/categories.h"
#include "app/steps.h"
#include "support/dbf_reader.h"
#include "support/faulty_os.h"
#include "support/recording_console.h"
#include "support/recording_display.h"
#include "support/tables.h"
#include "support/step_test.h"
#include "support/temp_dir.h"

namespace {

using testing_support::parse_dbf;
using testing_support::read_file;

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, count text

const std::string kBlank(6, ' ');

// The record number of a category in table order.
std::size_t record_of(std::string_view name) {
  // Position in category_names plus one; a name not in the list gives one past its size.
  const auto& names = app::category_names;
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
}

class StoreCountsTest : public testing_support::StepTest {
 protected:
  // The state splitting leaves: the indexed category table in area 1, the
  // entry table in area 3 on its last entry, the structure table closed.
  void prepare(const Entries& entries) {
    // Builds ovmp.dbf with its index in area 1, every count still blank.
    app::build_category_table(rt_);
    auto& db = rt_.tables;
    db.select(3);
    // Both fields are character fields, so any count text, numeric or not, can be stored in
    // `number`.
    testing_support::create_from_temp(db, "sc", {{"sc", "c", 80}, {"number", "c", 9}});
    for (const auto& [sc, number] : entries) {
      db.append_blank();
      db.store("sc", sc);
      db.store("number", number);
    }
    // Leaves area 2 selected, so the step must select area 3 itself, as the tests check
    // afterwards.
    db.select(2);
    // A report here means the preparation failed, and the step's own reports would be mixed with
    // it.
    ASSERT_TRUE(display_.reports.empty()) << display_.reports.front();
  }

  // The 222 stored `number` fields of "ovmp.dbf", in table order.
  std::vector<std::string> counts_on_disk() {
    // Closing writes out the changed records and header before the file is read back.
    rt_.tables.close_all();
    return counts_in_file();
  }
  static std::vector<std::string> counts_in_file() {
    std::vector<std::string> counts;
    for (const std::string& record : parse_dbf(read_file("ovmp.dbf")).records)
      counts.push_back(record.substr(81));
    return counts;
  }

  // Blank everywhere but at `recno` (none for 0).
  static std::vector<std::string> only(std::size_t recno, const std::string& stored) {
    // Six blanks are what an unset `number` field holds.
    std::vector<std::string> counts(app::kCategoryCount, kBlank);
    if (recno != 0) counts[recno - 1] = stored;
    return counts;
  }

};

TEST_F(StoreCountsTest, AnEmptyEntryTableChangesNoCount) {
  prepare({});
  app::store_counts(rt_);
  // After the walk the entry table stays selected, at its end.
  EXPECT_EQ(rt_.tables.selected(), 3);
  EXPECT_TRUE(rt_.tables.eof());
  EXPECT_TRUE(display_.reports.empty());
  EXPECT_EQ(counts_on_disk(), only(0, ""));
}

TEST_F(StoreCountsTest, EveryEntryCountsFromTheFirstOn) {
  // Entries out of table order: ACOUSTICS is record 1, ZOOLOGY record 222, the last.
  prepare({{"ACOUSTICS", "1"}, {"ZOOLOGY", "2"}, {"ECOLOGY", "3"}});
  app::store_counts(rt_);
  EXPECT_EQ(rt_.tables.selected(), 3);
  EXPECT_TRUE(rt_.tables.eof());
  std::vector<std::string> expected = only(1, "     1");
  expected[221] = "     2";
  expected[record_of("ECOLOGY") - 1] = "     3";
  EXPECT_EQ(counts_on_disk(), expected);
}

struct CountCase {
  std::string name;
  std::string count_text;
  std::string stored;  // the six characters of `number`
  // True when the value does not fit the field: one report is expected and the field stays blank.
  bool overflow;
};

class StoresCounts : public StoreCountsTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(StoresCounts, AsTheNumericValueOfTheCountText) {
  const CountCase& c = GetParam();
  prepare({{"ECOLOGY", c.count_text}});
  app::store_counts(rt_);
  if (c.overflow) {
    ASSERT_EQ(display_.reports.size(), 1u);
    // rfind from position 0 checks only that the report begins with this text.
    EXPECT_EQ(display_.reports[0].rfind("numeric field overflow in assign;", 0), 0u)
        << display_.reports[0];
  } else {
    EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  }
  EXPECT_EQ(counts_on_disk(), only(record_of("ECOLOGY"), c.stored));
}

// Text counts as far as it forms a number: leading blanks, a sign, digits, a point with its
// fraction, and an exponent only when digits follow the e. So 1,234 gives 1 and 1e+ gives 1.
// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Six characters hold -99999
// through 999999; 1000000, -100000 and values beyond a double overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoresCounts,
    testing::Values(CountCase{"Digits", "123", "   123", false},
                    CountCase{"LeadingBlanks", "  42", "    42", false},
                    CountCase{"Plus", "+7", "     7", false},
                    CountCase{"Minus", "-3", "    -3", false},
                    CountCase{"TrailingLetters", "12abc", "    12", false},
                    CountCase{"Comma", "1,234", "     1", false},
                    CountCase{"PointIsDecimal", "1.234", "     1", false},
                    CountCase{"InnerBlank", "1 234", "     1", false},
                    CountCase{"Letters", "abc", "     0", false},
                    CountCase{"Empty", "", "     0", false},
                    CountCase{"LoneMinus", "-", "     0", false},
                    CountCase{"HalfRoundsUp", "2.5", "     3", false},
                    CountCase{"BelowHalfRoundsDown", "2.4", "     2", false},
                    CountCase{"NegativeHalfRoundsAway", "-2.5", "    -3", false},
                    CountCase{"OnlyFraction", ".5", "     1", false},
                    CountCase{"TrailingPoint", "5.", "     5", false},
                    CountCase{"Exponent", "1e3", "  1000", false},
                    CountCase{"LetterWithoutExponent", "1e", "     1", false},
                    CountCase{"SignWithoutExponentDigits", "1e+", "     1", false},
                    CountCase{"FractionAndExponent", "1.5e1", "    15", false},
                    CountCase{"MostNegative", "-99999", "-99999", false},
                    CountCase{"SixNines", "999999", "999999", false},
                    CountCase{"OneMillion", "1000000", kBlank, true},
                    CountCase{"MinusHundredThousand", "-100000", kBlank, true},
                    CountCase{"BeyondADouble", "1e400", kBlank, true},
                    CountCase{"BeyondADoubleNegative", "-1e400", kBlank, true}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST_F(StoreCountsTest, OverflowReportShowsValueAndFieldShape) {
  prepare({{"ECOLOGY", "1000000"}});
  app::store_counts(rt_);
  ASSERT_EQ(display_.reports.size(), 1u);
  // The value with two decimals, the value rounded, then the field's type, width and decimals.
  EXPECT_EQ(display_.reports[0], "numeric field overflow in assign;1000000.00 = 1000000 > N6.0 field");
}

TEST_F(StoreCountsTest, AbortAtAnOverflowStopsTheStep) {
  // ECOLOGY, second of three, overflows: ACOUSTICS is stored already, and ZOOLOGY is never
  // reached.
  prepare({{"ACOUSTICS", "1"}, {"ECOLOGY", "1e400"}, {"ZOOLOGY", "2"}});
  testing_support::RecordingDisplay aborting(platform::Answer::abort);
  rt_.errors.set_display(aborting);
  EXPECT_THROW(app::store_counts(rt_), platform::RunAborted);
  EXPECT_EQ(aborting.reports.size(), 1u);
  rt_.tables.close_all_quietly();  // as the run's abort closes them
  // The ACOUSTICS count reaches the file though the step ended by an exception.
  EXPECT_EQ(counts_in_file(), only(1, "     1"));
}

struct LookupCase {
  std::string name;
  std::string sc;
  std::size_t recno;  // 0: not found
};

class LooksUp : public StoreCountsTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LooksUp, TheNameThroughTheIndex) {
  const LookupCase& c = GetParam();
  prepare({{c.sc, "5"}});
  app::store_counts(rt_);
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  EXPECT_EQ(counts_on_disk(), only(c.recno, "     5"));
}

// Lower-case names are found, trailing blanks are ignored and a name's beginning matches the first
// key in index order. So PSYCH finds PSYCHIATRY, and CELL finds CELL BIOLOGY, record 26, before
// CELL TISSUE ENGINEERING, record 25. Names are held cut to 40 characters, so the cut RADIOLOGY
// name is found and the full one is not. An apostrophe is stored as a blank, and an empty or
// blank-led name finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LooksUp,
    testing::Values(
        LookupCase{"LowerCase", "psychology", 177},
        LookupCase{"TrailingBlanks", "PSYCHOLOGY     ", 177},
        LookupCase{"WholeNameBeforeLongerOnes", "HISTORY", 97},
        LookupCase{"BeginningFindsFirstInIndexOrder", "PSYCH", record_of("PSYCHIATRY")},
        LookupCase{"IndexOrderNotTableOrder", "CELL", 26},
        LookupCase{"BeginningOfSeveral", "ENGINEERING", record_of("ENGINEERING AEROSPACE")},
        LookupCase{"FirstCategory", "ACOUSTICS", 1},
        LookupCase{"LeadingBlank", " PSYCHOLOGY", 0},
        LookupCase{"BeyondTheCutName", "RADIOLOGY NUCLEAR MEDICINE MEDICAL IMAGING", 0},
        LookupCase{"TheCutName", "RADIOLOGY NUCLEAR MEDICINE MEDICAL IMAGI", 190},
        LookupCase{"BeginningOfTheCutName", "RADIOLOGY", 190},
        LookupCase{"Apostrophe", "WOMEN'S STUDIES", 0},
        LookupCase{"ApostropheAsBlank", "WOMEN S STUDIES", 221},
        LookupCase{"EmptyName", "", 0}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

struct ReplaceCase {
  std::string name;
  Entries entries;
  std::string stored;
};

class Replaces : public StoreCountsTest, public ::testing::WithParamInterface<ReplaceCase> {};

// Each found entry overwrites the field, so the last one found decides, even when its text gives
// 0; an entry not found changes nothing.
TEST_P(Replaces, TheLastEntryFoundDecides) {
  const ReplaceCase& c = GetParam();
  prepare(c.entries);
  app::store_counts(rt_);
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  EXPECT_EQ(counts_on_disk(), only(record_of("ECOLOGY"), c.stored));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replaces,
    testing::Values(ReplaceCase{"LaterCount", {{"ECOLOGY", "5"}, {"ECOLOGY", "7"}}, "     7"},
                    ReplaceCase{"LaterNonNumber", {{"ECOLOGY", "7"}, {"ECOLOGY", "abc"}}, "     0"},
                    ReplaceCase{"LaterEmpty", {{"ECOLOGY", "7"}, {"ECOLOGY", ""}}, "     0"},
                    ReplaceCase{"OtherSpelling", {{"ECOLOGY", "7"}, {"ecology", "4"}}, "     4"},
                    ReplaceCase{"LaterNotFound", {{"ECOLOGY", "7"}, {" ECOLOGY", "9"}}, "     7"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return info.param.name; });

}  // namespace
