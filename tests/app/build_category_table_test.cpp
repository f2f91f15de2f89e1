/*
 * Checks the fixed category-name list and what app::build_category_table leaves behind. That is
 * ovmp.dbf with the 222 names in list order and blank counts, the descriptions in temp.dbf, and
 * the name index open in area 1 on record 1, walking in byte order. A second run must replace
 * tables and index without a report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/categories.h"
#include "app/steps.h"
#include "support/dbf_reader.h"
#include "support/faulty_os.h"
#include "support/recording_console.h"
#include "support/recording_display.h"
#include "support/step_test.h"
#include "support/temp_dir.h"

namespace {

using testing_support::parse_dbf;
using testing_support::read_file;

class BuildCategoryTableTest : public testing_support::StepTest {
 protected:
};

TEST(Categories, NamesKeepTheirFixedOrderAndForm) {
  const auto& names = app::category_names;
  EXPECT_EQ(names[0], "ACOUSTICS");
  EXPECT_EQ(names[24], "CELL TISSUE ENGINEERING");
  EXPECT_EQ(names[25], "CELL BIOLOGY");
  EXPECT_EQ(names[97], "HISTORY PHILOSOPHY OF SCIENCE");
  EXPECT_EQ(names[98], "HISTORY OF SOCIAL SCIENCES");
  EXPECT_EQ(names[189], "RADIOLOGY NUCLEAR MEDICINE MEDICAL IMAGI");
  EXPECT_EQ(names[189].size(), 40u);
  EXPECT_EQ(names[39].size(), 47u);
  EXPECT_EQ(names[109], "LAW");
  EXPECT_EQ(names[221], "ZOOLOGY");
  // Exactly two neighbours break byte order: CELL TISSUE ENGINEERING before CELL BIOLOGY, and
  // HISTORY PHILOSOPHY before HISTORY OF, as 'P' sorts after 'O'.
  int out_of_order = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (char c : names[i]) ASSERT_TRUE((c >= 'A' && c <= 'Z') || c == ' ') << names[i];
    ASSERT_EQ(names[i].find("  "), std::string_view::npos);
    if (i > 0 && names[i - 1] >= names[i]) ++out_of_order;
  }
  EXPECT_EQ(out_of_order, 2);
}

TEST_F(BuildCategoryTableTest, WritesTheNamesInOrderWithBlankCounts) {
  app::build_category_table(rt_);
  EXPECT_TRUE(display_.reports.empty());
  EXPECT_EQ(rt_.tables.selected(), 1);
  ASSERT_NE(rt_.tables.table(), nullptr);
  EXPECT_EQ(rt_.tables.table()->recno(), 1u);  // ACOUSTICS, first in both orders
  rt_.tables.close_all();

  const auto dbf = parse_dbf(read_file("ovmp.dbf"));
  // The header is 97 bytes: 32, two 32-byte descriptors and a terminator. Each record is 87 bytes,
  // 1 + 80 + 6, and 97 + 222 × 87 = 19,411.
  EXPECT_EQ(read_file("ovmp.dbf").size(), 19411u);
  EXPECT_EQ(dbf.header_count, 222u);
  ASSERT_EQ(dbf.records.size(), 222u);
  for (std::size_t i = 0; i < 222; ++i) {
    // Blank deletion flag, the name padded to 80, then the six-character count left blank.
    std::string expected = " " + std::string(app::category_names[i]);
    expected.resize(81, ' ');
    expected += "      ";
    ASSERT_EQ(dbf.records[i], expected) << i + 1;
  }

  const auto structure = parse_dbf(read_file("temp.dbf"));
  ASSERT_EQ(structure.records.size(), 2u);
  // Each description is a flag, a name of 10, a type of 1, the length in 3 digits and the decimals
  // in 4 left blank.
  EXPECT_EQ(structure.records[0], " sc        c 80    ");
  EXPECT_EQ(structure.records[1], " number    n  6    ");
}

TEST_F(BuildCategoryTableTest, TheIndexWalksInByteOrder) {
  app::build_category_table(rt_);
  auto& db = rt_.tables;
  std::vector<std::uint32_t> order;
  for (db.go_top(); !db.eof(); db.skip()) order.push_back(db.table()->recno());
  std::vector<std::uint32_t> expected;
  for (std::uint32_t r = 1; r <= 222; ++r) expected.push_back(r);
  // Index order is record order with the two out-of-order pairs of the name list swapped.
  std::swap(expected[24], expected[25]);
  std::swap(expected[97], expected[98]);
  EXPECT_EQ(order, expected);
}

TEST_F(BuildCategoryTableTest, ASecondRunReplacesTablesAndIndex) {
  testing_support::write_file("temp.dbf", "");  // stale leftovers of an aborted run
  app::build_category_table(rt_);
  // This count must be blank again after the second run, because each run builds the table anew.
  rt_.tables.store("number", 42);
  rt_.tables.close_all();
  platform::Runtime again(os_, display_, console_);
  app::build_category_table(again);
  again.tables.close_all();
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  const auto dbf = parse_dbf(read_file("ovmp.dbf"));
  ASSERT_EQ(dbf.records.size(), 222u);
  for (const auto& record : dbf.records) ASSERT_EQ(record.substr(81), "      ");
  EXPECT_EQ(read_file("sc.idx").size(), 29696u);
}

}  // namespace
