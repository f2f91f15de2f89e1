/*
 * Checks app::parse_lines, which walks the line table from its current record and writes one entry
 * to sc.dbf per line holding a TAB. The text before the first TAB becomes the name, C 80, and the
 * text up to the second TAB becomes the count, C 9. The count is blank when no second TAB lies
 * within the 120 stored characters. prepare_line_table builds the starting state without running
 * the import. Other cases cover the structure table, the final position, an overlong count with
 * going on and with abort, and a second run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

std::string pad(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// An entry record as "sc.dbf" holds it: live flag, name 80, count text 9.
std::string entry(const std::string& sc, const std::string& number) {
  // 1 + 80 + 9 = 90 bytes, the record_length the structure test expects; pad cuts as well as
  // fills, as the fields do.
  return " " + pad(sc, 80) + pad(number, 9);
}

// The state the import leaves: the category table in area 1, the line table
// in area 2 on its first line, the structure table closed holding the line
// table's one field. Lines are cut to the field as the import cuts them.
void prepare_line_table(platform::Runtime& rt, const std::vector<std::string>& lines) {
  app::build_category_table(rt);
  auto& db = rt.tables;
  db.select(2);
  testing_support::create_from_temp(db, "lines", {{"line", "c", 120}});
  for (const std::string& line : lines) {
    db.append_blank();
    // Cutting to 120 first keeps the store from overflowing, so preparing reports nothing.
    db.store("line", line.substr(0, 120));
  }
  // go_top puts the line table on its first line, where the import leaves it.
  db.go_top();
}

class ParseLinesTest : public testing_support::StepTest {
 protected:
  void prepare(const std::vector<std::string>& lines) {
    prepare_line_table(rt_, lines);
    ASSERT_TRUE(display_.reports.empty()) << display_.reports.front();
  }

  std::vector<std::string> entries_on_disk() {
    rt_.tables.close_all();
    const auto dbf = parse_dbf(read_file("sc.dbf"));
    // A header count equal to the records found shows the file is consistent on disk.
    EXPECT_EQ(dbf.header_count, dbf.records.size());
    return dbf.records;
  }

};

struct SplitCase {
  std::string name;
  std::vector<std::string> lines;
  std::vector<std::string> entries;
};

class SplitsLines : public ParseLinesTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitsLines, IntoEntriesInLineOrder) {
  const SplitCase& c = GetParam();
  prepare(c.lines);
  app::parse_lines(rt_);
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  EXPECT_EQ(rt_.tables.selected(), 2);
  EXPECT_TRUE(rt_.tables.eof());
  EXPECT_EQ(entries_on_disk(), c.entries);
}

const std::string kTab = "\t";
const std::string kLongName(100, 'N');

// In SecondTabBeyondColumn120 the line is 110 N's, a TAB at 111, "42" and 11 blanks up to 124,
// then a TAB at 125. The stored 120 characters hold no second TAB, so the count is blank.
// FirstTabBeyondColumn120 has its TAB at 126, so the line has none and gives no entry. Long names
// are cut to 80 without a report, and a count followed by blanks fits C 9 silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitsLines,
    testing::Values(
        SplitCase{"NameCountAndMore", {"ACOUSTICS\t12\tmore"}, {entry("ACOUSTICS", "12")}},
        SplitCase{"LeadingTabGivesABlankName", {"\t12\t3.5"}, {entry("", "12")}},
        SplitCase{"OnlyTabAtColumn120",
                  {std::string(119, 'X') + kTab},
                  {entry(std::string(80, 'X'), "")}},
        SplitCase{"OnlyTabThenDigits", {"ECOLOGY\t12"}, {entry("ECOLOGY", "")}},
        SplitCase{"TabsSideBySide", {"ECOLOGY\t\t12\t"}, {entry("ECOLOGY", "")}},
        SplitCase{"ThreeOrMoreTabs", {"ECOLOGY\t7\t1.5%\tx\ty"}, {entry("ECOLOGY", "7")}},
        SplitCase{"BlanksAndCaseKept",
                  {"  psychology  \t 42 \t"},
                  {entry("  psychology  ", " 42 ")}},
        SplitCase{"LongNameCutWithoutError", {kLongName + "\t3\t"}, {entry(kLongName, "3")}},
        // The second TAB at column 125 is gone with the import's cut.
        SplitCase{"SecondTabBeyondColumn120",
                  {std::string(110, 'N') + "\t42" + std::string(11, ' ') + "\t"},
                  {entry(std::string(110, 'N'), "")}},
        SplitCase{"FirstTabBeyondColumn120", {std::string(125, 'B') + "\t5\t"}, {}},
        SplitCase{"TrailingBlanksOfTheCountCutSilently",
                  {"ECOLOGY\t123456789   \t"},
                  {entry("ECOLOGY", "123456789")}},
        SplitCase{"LinesWithoutTabSkipped",
                  {"Field: Web of Science Categories", "ACOUSTICS\t1\t", "no tab here",
                   "", "ZOOLOGY\t2\t"},
                  {entry("ACOUSTICS", "1"), entry("ZOOLOGY", "2")}},
        SplitCase{"OneNameSeveralTimes",
                  {"ECOLOGY\t5\t", "ECOLOGY\t7\t"},
                  {entry("ECOLOGY", "5"), entry("ECOLOGY", "7")}},
        SplitCase{"EmptyLineTable", {}, {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST_F(ParseLinesTest, DescribesTheEntryTableInTheStructureTable) {
  prepare({"ACOUSTICS\t1\t"});
  app::parse_lines(rt_);
  rt_.tables.close_all();
  const auto structure = parse_dbf(read_file("temp.dbf"));
  ASSERT_EQ(structure.records.size(), 2u);
  EXPECT_EQ(structure.records[0], " sc        c 80    ");
  EXPECT_EQ(structure.records[1], " number    c  9    ");
  const std::string sc = read_file("sc.dbf");
  const auto dbf = parse_dbf(sc);
  // 97 is the 32-byte header, two 32-byte descriptors and a terminator. The descriptors start at
  // 32 and 64, with the type byte at offset 11 and the length at offset 16 of each.
  EXPECT_EQ(dbf.header_length, 97u);
  EXPECT_EQ(dbf.record_length, 90u);
  EXPECT_EQ(sc.substr(32 + 11, 1), "C");
  EXPECT_EQ(sc.substr(64, 7), std::string("NUMBER\0", 7));
  EXPECT_EQ(sc.substr(64 + 11, 1), "C");
  EXPECT_EQ(sc[64 + 16], 9);
  EXPECT_EQ(sc.size(), 97u + 90u);
}

TEST_F(ParseLinesTest, LeavesTheEntryTableOnItsLastEntry) {
  prepare({"ACOUSTICS\t1\t", "ZOOLOGY\t2\t"});
  app::parse_lines(rt_);
  rt_.tables.select(3);
  ASSERT_NE(rt_.tables.table(), nullptr);
  // The entry table is in area 3, standing on the entry written last.
  EXPECT_EQ(rt_.tables.table()->recno(), 2u);
  EXPECT_EQ(rt_.tables.text("sc"), pad("ZOOLOGY", 80));
}

TEST_F(ParseLinesTest, WalksOnFromWhereTheLineTableStands) {
  prepare({"ACOUSTICS\t1\t", "ZOOLOGY\t2\t"});
  // Skipping to the second line first shows the step does not go back to the top.
  rt_.tables.skip();
  app::parse_lines(rt_);
  EXPECT_EQ(entries_on_disk(), std::vector<std::string>{entry("ZOOLOGY", "2")});
}

TEST_F(ParseLinesTest, AnOverlongCountIsReportedAndCutOnGoingOn) {
  prepare({"ACOUSTICS\t1234567890\t", "ZOOLOGY\t2\t"});
  app::parse_lines(rt_);
  ASSERT_EQ(display_.reports.size(), 1u);
  EXPECT_EQ(display_.reports[0],
            "Character field overflow, loosing data;'1234567890...' trimmed lenght=10 > C9.0 field");
  // Going on keeps the first nine characters, and the walk continues with ZOOLOGY.
  EXPECT_EQ(entries_on_disk(),
            (std::vector<std::string>{entry("ACOUSTICS", "123456789"), entry("ZOOLOGY", "2")}));
}

TEST_F(ParseLinesTest, AbortAtAnOverlongCountStopsTheWalkAndLeavesValidWorkFiles) {
  prepare({"ACOUSTICS\t1\t", "ECOLOGY\t1234567890\t", "ZOOLOGY\t2\t"});
  testing_support::RecordingDisplay aborting(platform::Answer::abort);
  rt_.errors.set_display(aborting);
  EXPECT_THROW(app::parse_lines(rt_), platform::RunAborted);
  EXPECT_EQ(aborting.reports.size(), 1u);
  // As the process start does after an abort.
  rt_.tables.close_all_quietly();
  EXPECT_TRUE(std::filesystem::exists("lines.dbf"));
  EXPECT_TRUE(std::filesystem::exists("temp.dbf"));
  // Two records are left: ACOUSTICS and the one appended for the ECOLOGY line, whose count was
  // refused; the ZOOLOGY line is never reached.
  const auto dbf = parse_dbf(read_file("sc.dbf"));
  EXPECT_EQ(dbf.header_count, dbf.records.size());
  ASSERT_EQ(dbf.records.size(), 2u);
  EXPECT_EQ(dbf.records[0], entry("ACOUSTICS", "1"));
}

TEST_F(ParseLinesTest, ReplacesTheEntryTableOfAnEarlierRun) {
  prepare({"ACOUSTICS\t1\t", "ZOOLOGY\t2\t"});
  app::parse_lines(rt_);
  rt_.tables.close_all();

  platform::Runtime again(os_, display_, console_);
  prepare_line_table(again, {"ECOLOGY\t3\t"});
  app::parse_lines(again);
  again.tables.close_all();
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  // Only the second run's entry is left.
  EXPECT_EQ(parse_dbf(read_file("sc.dbf")).records, std::vector<std::string>{entry("ECOLOGY", "3")});
}

}  // namespace
