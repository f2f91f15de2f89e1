/*
 * Runs the category step, then app::import_lines on temp.txt, and checks the line table in area 2:
 * one C 120 field named LINE. A line is dropped when its first 120 characters contain "Record
 * Count" in that letter case or an opening parenthesis. The other lines are packed in input order,
 * with the first one current. Further cases cover the other areas and files left behind, an empty
 * or missing work file, abort, a full disk and a second run.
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
#include "support/step_test.h"
#include "support/temp_dir.h"

namespace {

using platform::Answer;
using testing_support::parse_dbf;
using testing_support::read_file;
using testing_support::write_file;

// A `line` as the table holds it: filled up with blanks to 120.
std::string field(std::string text) {
  // Longer texts would be cut too, but callers pass at most 120 characters.
  text.resize(120, ' ');
  return text;
}

class ImportLinesTest : public testing_support::StepTest {
 protected:
  // Runs the step on `work_file` from the state the category table leaves.
  void run(const std::string& work_file) {
    app::build_category_table(rt_);
    write_file("temp.txt", work_file);
    app::import_lines(rt_);
  }

  // The line table walked from where the step left it; no record is marked.
  std::vector<std::string> kept() {
    auto& db = rt_.tables;
    std::vector<std::string> lines;
    // The walk starts where the step left the table, so the list also shows that the first kept
    // line is current.
    for (; !db.eof(); db.skip()) {
      EXPECT_FALSE(db.table()->deleted());
      lines.emplace_back(db.text("line"));
    }
    return lines;
  }

};

struct FilterCase {
  const char* name;
  std::string work_file;
  std::vector<std::string> kept;  // before filling up to 120
};

class ImportLinesFilterTest : public ImportLinesTest,
                              public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ImportLinesFilterTest, KeepsTheOtherLinesInInputOrderFirstOneCurrent) {
  const FilterCase& c = GetParam();
  run(c.work_file);
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  ASSERT_EQ(rt_.tables.selected(), 2);
  ASSERT_NE(rt_.tables.table(), nullptr);
  std::vector<std::string> expected;
  for (const std::string& text : c.kept) expected.push_back(field(text));
  EXPECT_EQ(rt_.tables.table()->record_count(), expected.size());
  EXPECT_EQ(kept(), expected);
}

std::string xs(std::size_t n) { return std::string(n, 'x'); }

// A 1,147-byte buffer takes at most 1,146 bytes per read. So 1,146 a's and "(b" are two lines, and
// the second is dropped. The 1,153-byte c line splits after byte 1,146, with its '(' at column
// 1,101 beyond the cut, so 120 c's stay and "ccccc" is a line of its own. Likewise 119 x's then
// '(' is dropped, while 109 x's then Record Count keeps "Record Coun".
INSTANTIATE_TEST_SUITE_P(
    Filter, ImportLinesFilterTest,
    ::testing::Values(
        FilterCase{"EmptyWorkFile", "", {}},
        FilterCase{"RecordCountOnlyInItsOwnLetterCase",
                   "Record Count\r\nrecord count\r\nRECORD COUNT\r\nRecord  Count\r\n"
                   "RecordCount\r\nx\tRecord Count\ty\r\nRecord Countless\r\n",
                   {"record count", "RECORD COUNT", "Record  Count", "RecordCount"}},
        FilterCase{"OpeningParenthesis", "a (b\r\n(\r\nc)\r\nd\r\n", {"c)", "d"}},
        FilterCase{"MatchesBeyondColumn120AreCutAwayFirst",
                   xs(120) + "(\r\n" + xs(119) + "(\r\n" + xs(120) + "Record Count\r\n" +
                       xs(109) + "Record Count\r\n" + xs(108) + "Record Count\r\n",
                   {xs(120), xs(120), xs(109) + "Record Coun"}},
        FilterCase{"ALineMatchingBothGoesOnce", "a\r\nx\tRecord Count (all)\r\nb\r\n", {"a", "b"}},
        FilterCase{"BlankRecordsSurvive", "\r\n   \r\n\x1a\x1a\r\nx\r\n", {"", "", "", "x"}},
        FilterCase{"EachPieceOfALongLineIsJudgedAlone",
                   std::string(1146, 'a') + "(b\r\n" + std::string(1100, 'c') + "(" +
                       std::string(50, 'c') + "\r\n",
                   {std::string(120, 'a'), std::string(120, 'c'), "ccccc"}},
        FilterCase{"AnalysisAsWebOfScienceSavesIt",
                   "Field: Web of Science Categories\tRecord Count\t% of 57\tBar Chart\r\n"
                   "ACOUSTICS\t12\t21.053 %\t\r\n"
                   "CELL BIOLOGY\t7\t12.281 %\t\r\n"
                   "\r\n"
                   "(0 Web of Science Categories value(s) outside display options.)\r\n"
                   "(0 records (0.000%) do not contain data in the field being analyzed.)\r\n",
                   {"ACOUSTICS\t12\t21.053 %\t", "CELL BIOLOGY\t7\t12.281 %\t", ""}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST_F(ImportLinesTest, LeavesTheTablesAsTheSplittingExpectsThem) {
  run("Record Count\r\nACOUSTICS\t12\r\n(x)\r\nZOOLOGY\t3\r\n");
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  auto& db = rt_.tables;
  ASSERT_EQ(db.selected(), 2);
  const platform::Table& lines = *db.table();
  EXPECT_EQ(lines.path(), "lines.dbf");
  ASSERT_EQ(lines.fields().size(), 1u);
  EXPECT_EQ(lines.fields()[0].name, "LINE");
  EXPECT_EQ(lines.fields()[0].type, 'C');
  EXPECT_EQ(lines.fields()[0].length, 120u);
  // The line table stands on its first record, the category table in area 1 on its record 1, and
  // area 3 is empty.
  EXPECT_EQ(lines.recno(), 1u);

  db.select(1);
  ASSERT_NE(db.table(), nullptr);
  EXPECT_EQ(db.table()->path(), "ovmp.dbf");
  EXPECT_EQ(db.table()->recno(), 1u);
  db.select(3);
  EXPECT_EQ(db.table(), nullptr);
  db.close_all();

  // The structure table keeps the one description for the next step to reuse.
  const auto structure = parse_dbf(read_file("temp.dbf"));
  EXPECT_EQ(structure.header_count, 1u);
  // A length of 120 fills all three digits of the N3 FIELD_LEN column.
  EXPECT_EQ(structure.records, std::vector<std::string>{" line      c120    "});
  const auto table = parse_dbf(read_file("lines.dbf"));
  // Two records in the header show that dropped lines were packed away, not just marked.
  EXPECT_EQ(table.header_count, 2u);
  EXPECT_EQ(table.records, (std::vector<std::string>{" " + field("ACOUSTICS\t12"),
                                                      " " + field("ZOOLOGY\t3")}));
  EXPECT_TRUE(std::filesystem::exists("temp.txt"));
}

TEST_F(ImportLinesTest, AnEmptyWorkFileLeavesAnEmptyTableAtItsEnd) {
  run("");
  EXPECT_TRUE(display_.reports.empty());
  EXPECT_TRUE(rt_.tables.eof());
  EXPECT_EQ(rt_.tables.table()->record_count(), 0u);
  rt_.tables.close_all();
  // 65 bytes is the 32-byte header, one 32-byte descriptor and a terminator, with no records.
  EXPECT_EQ(read_file("lines.dbf").size(), 65u);
}

TEST_F(ImportLinesTest, AMissingWorkFileIsShownAndGoingOnGivesAnEmptyTable) {
  app::build_category_table(rt_);
  app::import_lines(rt_);
  EXPECT_EQ(display_.reports, std::vector<std::string>{"Open error 'temp.txt';Path name not found"});
  // Going on leaves the line table created but empty and at its end.
  ASSERT_EQ(rt_.tables.selected(), 2);
  ASSERT_NE(rt_.tables.table(), nullptr);
  EXPECT_EQ(rt_.tables.table()->path(), "lines.dbf");
  EXPECT_EQ(rt_.tables.table()->record_count(), 0u);
  EXPECT_TRUE(rt_.tables.eof());
}

TEST_F(ImportLinesTest, AbortingOnAMissingWorkFileEndsTheStep) {
  app::build_category_table(rt_);
  testing_support::RecordingDisplay abort(Answer::abort);
  rt_.errors.set_display(abort);
  EXPECT_THROW(app::import_lines(rt_), platform::RunAborted);
  EXPECT_EQ(abort.reports, std::vector<std::string>{"Open error 'temp.txt';Path name not found"});
}

TEST_F(ImportLinesTest, AFullDiskIsShownNotSwallowed) {
  // The empty table's header and two records fit; the third does not.
  os_.limit_writes("lines.dbf", 65 + 2 * 121 + 10);
  run("one\r\ntwo\r\nthree\r\nfour\r\n");
  // The import, then the pack, whose new header does not fit either.
  EXPECT_EQ(display_.reports, std::vector<std::string>(2, "Write error 'lines.dbf';Disk full"));
  // The two records that reached the disk stay and walk as usual.
  EXPECT_EQ(kept(), (std::vector<std::string>{field("one"), field("two")}));
}

TEST_F(ImportLinesTest, ReplacesTheLineTableOfAnEarlierRun) {
  run("old\r\nolder\r\n");
  rt_.tables.close_all();
  platform::Runtime again(os_, display_, console_);
  app::build_category_table(again);
  write_file("temp.txt", "new\r\n");
  app::import_lines(again);
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  again.tables.close_all();
  // Only the new run's line is left; the earlier table's two records do not carry over.
  EXPECT_EQ(parse_dbf(read_file("lines.dbf")).records, std::vector<std::string>{" " + field("new")});
}

}  // namespace
